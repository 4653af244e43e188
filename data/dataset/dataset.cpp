// The dataset: lifecycle, the buffer ring and navigation, data events and controls.
#include "data/dataset/dataset.h"

#include "core/format.h"
#include "data/dataset/datasource.h"
#include "data/dataset/handlerdoor.h"

#include <algorithm>
#include <cstring>

namespace data {

namespace {

[[noreturn]] void Abstract()
{
    throw core::EAbstractError(u"Abstract Error");
}

bool IsEditState(TDataSetState state)
{
    return state == dsEdit || state == dsInsert || state == dsSetKey;
}

} // namespace

#define TEMP_STATE(state) TempStateGuard temp_state_guard(*this, (state))

TDataSet::TDataSet(core::Component* owner)
    : core::Component(owner), m_fields(std::make_unique<TFields>(this)),
      m_field_defs(std::make_unique<TFieldDefs>(this)),
      m_field_def_list(std::make_unique<TFieldDefList>(*m_field_defs))
{
}

TDataSet::~TDataSet()
{
    // Descendants close in their own destructor: the hooks that release their buffers are gone here.
    BeforeDestruction();
    ListenerWalk::OwnerDestroyed(m_walks);
    while (!m_data_sources.empty())
        m_data_sources.back()->SetDataSet(nullptr);
    if (m_dataset_field)
        m_dataset_field->SetNestedDataSet(nullptr);
    for (TDataSet* nested : std::vector<TDataSet*>(m_nested_datasets))
        nested->m_dataset_field = nullptr;
    m_nested_datasets.clear();
    m_fields->Clear();
}

// ---- Lifecycle ----

void TDataSet::CheckActive() const
{
    if (!Active())
        DatabaseError(texts::DataSetClosed);
}

void TDataSet::CheckInactive() const
{
    if (Active())
        DatabaseError(texts::DataSetOpen);
}

void TDataSet::SetActive(bool value)
{
    HandlerDoor::Road(*this, [&] {
        if (HasState(core::csReading) || HasState(core::csLoading)) {
            m_streamed_active = value;
            return;
        }
        // A close whose state change is told but whose cursor is still open (a handler of that change
        // closes again, or frees the dataset) finishes here.
        const bool closing = !value && m_state == dsInactive && m_internal_open_complete;
        if (Active() == value && !closing)
            return;
        if (value) {
            if (m_state == dsInactive && m_internal_open_complete) {
                // A handler of the close's own steps (the end of its lock) would open over the cursor the
                // close is ending, which the close then ends under it.
                if (m_closing != 0)
                    DatabaseError(texts::OpenedInClose);
                // A close stopped half-way (a handler raised) left the cursor open: it ends first.
                Lifeline alive(*this);
                SetActive(false);
                if (alive.Gone() || Active())
                    return;
            }
            if (!Notify(BeforeOpen))
                return;  // freed by the handler
            // A use's end in the open may end an implicit transaction, whose handler may free this dataset.
            Lifeline alive(*this);
            try {
                StartCursor(false);
            } catch (...) {
                if (alive.Gone())
                    throw;
                if (m_state != dsOpening) {
                    SetState(dsInactive);
                    StopCursor();
                }
                throw;
            }
            if (alive.Gone())
                return;
            if (m_state != dsOpening)
                OpenCursorComplete();
        } else {
            bool destroying = HasState(core::csDestroying);
            if (!destroying && !closing && !Notify(BeforeClose))
                return;  // freed by the handler
            Lifeline alive(*this);
            // The close is under way until it ends, also by a raise; a freed dataset is left alone.
            struct UnderWay {
                TDataSet& dataset;
                const Lifeline& alive;
                ~UnderWay()
                {
                    if (!alive.Gone())
                        --dataset.m_closing;
                }
            } underWay{*this, alive};
            ++m_closing;
            SetState(dsInactive);
            if (alive.Gone() || !m_internal_open_complete)
                return;  // freed or closed by a handler
            const unsigned closes = m_closes_finished;
            StopCursor();
            // The cursor's end may end an implicit transaction, whose handler may free this dataset; a
            // handler of the cursor's end (its lock's rollback) that closed it again finished the close;
            // one that opened it again (a last use's disconnect) has the last word, as on the open's road.
            if (alive.Gone() || m_closes_finished != closes || Active())
                return;
            ++m_closes_finished;
            if (!destroying)
                Notify(AfterClose);
        }
    });
}

void TDataSet::Loaded()
{
    core::Component::Loaded();
    if (m_streamed_active) {
        m_streamed_active = false;
        SetActive(true);
    }
}

void TDataSet::StartCursor(bool infoQuery)
{
    if (infoQuery)
        InitStoreFieldDefs();
    else if (m_state != dsOpening)
        DoInternalOpen();
}

void TDataSet::DoInternalOpen()
{
    m_default_fields = FieldCount() == 0;
    Lifeline alive(*this);
    OpenStore();
    if (alive.Gone())
        return;
    m_internal_open_complete = true;
    UpdateBufferCount();
    m_bof = true;
}

void TDataSet::OpenCursorComplete()
{
    Lifeline alive(*this);
    try {
        if (m_state == dsOpening)
            DoInternalOpen();
    } catch (...) {
        if (alive.Gone())
            throw;
        SetState(dsInactive);
        StopCursor();
        throw;
    }
    if (alive.Gone())
        return;
    if (m_internal_open_complete) {
        SetState(dsBrowse);
        if (alive.Gone())
            return;
        HandleAfterOpen();
        if (!alive.Gone() && !IsEmpty())
            DoAfterScroll();
    } else {
        SetState(dsInactive);
        StopCursor();
    }
}

void TDataSet::StopCursor()
{
    ++m_cursor_stops;
    ++m_records_begun;
    if (m_block_read_size != 0)
        m_block_read_size = 0;
    bool opened = m_internal_open_complete;
    m_internal_open_complete = false;
    ClearBuffers();
    SetBufListSize(0);
    m_buffer_count = 0;
    m_calc_variants.clear();
    if (opened || StoreIsOpen())
        CloseStore();
    // Fields made for this opening go with it, also when the store failed before taking them back:
    // left behind, the next opening would take them for persistent fields.
    if (m_default_fields)
        DestroyFields();
    m_default_fields = false;
}

void TDataSet::HandleAfterOpen()
{
    Notify(AfterOpen);
}

namespace {

// An edit or insert ended (posted, cancelled or closed): what its fields wrote is the record's now,
// and a blob written from here on is checked for an edit again, like any other field.
void EndFieldChanges(const TFields& fields)
{
    for (int i = 0; i < fields.Count(); ++i) {
        TField* field = fields.Fields(i);
        field->SetModified(false);
        if (auto* object = dynamic_cast<TObjectField*>(field))
            EndFieldChanges(object->Fields());
    }
}

}  // namespace

void TDataSet::SetState(TDataSetState state)
{
    if (m_state == state)
        return;
    if ((m_state == dsEdit || m_state == dsInsert) && (state == dsBrowse || state == dsInactive))
        EndFieldChanges(*m_fields);
    m_state = state;
    m_modified = false;
    DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::EnterTempState(TDataSetState state)
{
    TDataSetState saved = m_state;
    m_state = state;
    ++m_disable_count;
    ++m_temp_states;
    ++m_temp_states_entered;
    return saved;
}

void TDataSet::LeaveTempState(TDataSetState state)
{
    m_state = state;
    --m_disable_count;
    --m_temp_states;
}

void TDataSet::CheckNoTempState(StringView Action) const
{
    if (m_temp_states > 0)
        DatabaseErrorFmt(texts::InTempState, Action);
}

void TDataSet::CheckNoRecordStore(StringView Action) const
{
    if (m_record_store.TempStates >= 0 && m_temp_states > m_record_store.TempStates &&
        m_cursor_stops == m_record_store.CursorStops)
        DatabaseErrorFmt(texts::InTempState, Action);
}

// ---- Default hooks ----

void TDataSet::OpenStore() { Abstract(); }
void TDataSet::CloseStore() { Abstract(); }
bool TDataSet::StoreIsOpen() const { return false; }
void TDataSet::InitStoreFieldDefs() { Abstract(); }
void TDataSet::RefreshStore() { Abstract(); }
int TDataSet::StoreRecordSize() const { Abstract(); }
RecordBuffer TDataSet::NewRecordBuffer() { Abstract(); }
void TDataSet::DisposeRecordBuffer(RecordBuffer& buffer) { (void)buffer; Abstract(); }
TGetResult TDataSet::FetchRecord(RecordBuffer, TGetMode, bool) { Abstract(); }
void TDataSet::ClearRecordBuffer(RecordBuffer) { Abstract(); }
void TDataSet::ReadBookmark(RecordBuffer, void*) const { Abstract(); }
void TDataSet::WriteBookmark(RecordBuffer, const void*) { Abstract(); }
TBookmarkFlag TDataSet::ReadBookmarkFlag(RecordBuffer) const { Abstract(); }
void TDataSet::WriteBookmarkFlag(RecordBuffer, TBookmarkFlag) { Abstract(); }
void TDataSet::SeekBookmark(const void*) { Abstract(); }
void TDataSet::SeekRecordBuffer(RecordBuffer) { Abstract(); }
void TDataSet::MoveToBegin() { Abstract(); }
void TDataSet::MoveToEnd() { Abstract(); }
void TDataSet::StoreAddRecord(RecordBuffer, bool) { Abstract(); }
void TDataSet::DeleteCurrentRecord() { Abstract(); }
bool TDataSet::GetFieldData(TField*, void*) { Abstract(); }
void TDataSet::StoreFieldData(TField*, const void*) { Abstract(); }

void TDataSet::PrepareNewRecord(RecordBuffer buffer)
{
    ++m_records_shown;
    ClearRecordBuffer(buffer);
    ClearCalculatedPart(buffer);
    WriteBookmarkFlag(buffer, bfInserted);
}

void TDataSet::ClearCalculatedPart(RecordBuffer buffer)
{
    if (m_calc_fields_size > 0)
        std::memset(buffer + StoreRecordSize(), 0, size_t(m_calc_fields_size));
}

void TDataSet::PostRecordEdit()
{
    CheckRequiredFields();
}

void TDataSet::HandleNewRecord()
{
    Notify(OnNewRecord);
}

bool TDataSet::Notify(const DataSetNotify& handler)
{
    if (!handler)
        return true;
    Lifeline alive(*this);
    HandlerDoor::Pass([&] { handler(*this); });
    return !alive.Gone();
}

bool TDataSet::NotifyBefore(const DataSetNotify& handler)
{
    const TDataSetState state = m_state;
    return Notify(handler) && m_state == state;
}

void TDataSet::ReportException(const std::exception&)
{
    core::HandleException();
}

FieldFactory TDataSet::FieldClassOf(TFieldType type)
{
    return DefaultFieldClass(type);
}

bool TDataSet::FindFilteredRecord(bool, bool)
{
    return false;
}

bool TDataSet::Locate(StringView, const Variant&, TLocateOptions)
{
    CheckActive();
    return false;
}

Variant TDataSet::Lookup(StringView, const Variant&, StringView)
{
    CheckActive();
    return Variant::Null();
}

std::unique_ptr<core::Stream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode)
{
    return nullptr;
}

// ---- Buffers ----

void TDataSet::SetBufListSize(int size)
{
    int current = int(m_buffers.size());
    if (size == current)
        return;
    ++m_records_shown;
    if (size < current) {
        for (int i = size; i < current; ++i)
            DisposeRecordBuffer(m_buffers[size_t(i)]);
        m_buffers.resize(size_t(size));
    } else {
        m_buffers.reserve(size_t(size));
        while (int(m_buffers.size()) < size)
            m_buffers.push_back(NewRecordBuffer());
    }
    if (size > 0 && !m_temp_buffer) {
        m_temp_buffer = NewRecordBuffer();
    } else if (size == 0 && m_temp_buffer) {
        DisposeRecordBuffer(m_temp_buffer);
        m_temp_buffer = nullptr;
        m_calc_buffer = nullptr;
    }
}

void TDataSet::AdjustFirstRecords(int delta)
{
    if (delta == 0)
        return;
    for (TDataSource* source : m_data_sources)
        for (TDataLink* link : source->m_links)
            if (link->m_active)
                link->m_first_record += delta;
}

void TDataSet::SetBufferCount(int count)
{
    constexpr int MaxBufferCount = 1024;
    count = std::clamp(count, 1, MaxBufferCount);
    if (count == m_buffer_count)
        return;
    // Reached from a link or a source (its buffer count, a link joining, the dataset given to it):
    // the records read into the new buffers calculate their fields and fetch, and those handlers may
    // free this dataset, or the link or source whose call this is (held by that call's own door).
    HandlerDoor::Road(*this, [&] {
        if (m_buffer_count > count && m_record_count > 0) {
            // Keep the active record and the windows of the links that stay.
            int delta = m_active_record;
            for (TDataSource* source : m_data_sources)
                for (TDataLink* link : source->m_links)
                    if (link->m_active && link->m_first_record < delta)
                        delta = link->m_first_record;
            delta = std::min(delta, m_buffer_count - count);
            delta = std::max(delta, m_active_record - count + 1);
            for (int i = 0; i < count; ++i)
                MoveBuffer(i + delta, i);
            m_active_record -= delta;
            // The cursor's buffer may have been among those moved out: then where it stands is unknown.
            if (m_current_record >= delta && m_current_record < delta + count)
                m_current_record -= delta;
            else
                m_current_record = -1;
            // The records before delta left the ring, and a buffer moved in from past the last record
            // holds no record (after a delete it still holds the old one's data).
            m_record_count = std::clamp(m_record_count - delta, 0, count);
            AdjustFirstRecords(-delta);
        }
        SetBufListSize(count + 1);
        m_buffer_count = count;
        GetNextRecords();
        AdjustFirstRecords(GetPriorRecords());
    });
}

void TDataSet::UpdateBufferCount()
{
    if (!StoreIsOpen())
        return;
    int count = 1;
    for (TDataSource* source : m_data_sources)
        for (TDataLink* link : source->m_links)
            count = std::max(count, link->m_buffer_count);
    SetBufferCount(count);
}

void TDataSet::ClearBuffers()
{
    m_ring_lost = false;
    m_record_count = 0;
    m_active_record = 0;
    m_current_record = -1;
    m_bof = true;
    m_eof = true;
}

void TDataSet::ActivateBuffers()
{
    m_ring_lost = false;
    m_record_count = 1;
    m_active_record = 0;
    m_current_record = 0;
    m_bof = false;
    m_eof = false;
}

void TDataSet::MoveBuffer(int from, int to)
{
    if (from == to)
        return;
    ++m_records_shown;
    RecordBuffer buffer = m_buffers[size_t(from)];
    if (from < to)
        std::move(m_buffers.begin() + from + 1, m_buffers.begin() + to + 1, m_buffers.begin() + from);
    else
        std::move_backward(m_buffers.begin() + to, m_buffers.begin() + from, m_buffers.begin() + from + 1);
    m_buffers[size_t(to)] = buffer;
}

void TDataSet::SetCurrentRecord(int index)
{
    if (m_current_record == index)
        return;
    RecordBuffer buffer = m_buffers[size_t(index)];
    switch (ReadBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: SeekRecordBuffer(buffer); break;
    case bfBOF: MoveToBegin(); break;
    case bfEOF: MoveToEnd(); break;
    }
    m_current_record = index;
}

void TDataSet::UpdateCursorPos()
{
    if (m_record_count > 0)
        SetCurrentRecord(m_active_record);
}

bool TDataSet::GetNextRecord()
{
    TGetMode mode = gmNext;
    if (m_record_count > 0) {
        SetCurrentRecord(m_record_count - 1);
        // An inserted record not yet posted is where the cursor stands: fetch what follows it.
        if (m_state == dsInsert && m_current_record == m_active_record &&
            ReadBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    ++m_records_shown;
    bool ok = FetchRecord(m_buffers[size_t(m_record_count)], mode, true) == grOK;
    if (ok) {
        if (m_record_count == 0)
            ActivateBuffers();
        else if (m_record_count < m_buffer_count)
            ++m_record_count;
        else
            MoveBuffer(0, m_record_count);
        m_current_record = m_record_count - 1;
    } else {
        CursorPosChanged();
    }
    return ok;
}

bool TDataSet::GetPriorRecord()
{
    if (m_record_count > 0)
        SetCurrentRecord(0);
    ++m_records_shown;
    bool ok = FetchRecord(m_buffers[size_t(m_record_count)], gmPrior, true) == grOK;
    if (ok) {
        if (m_record_count == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(m_record_count, 0);
            if (m_record_count < m_buffer_count) {
                ++m_record_count;
                ++m_active_record;
            }
        }
        m_current_record = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

int TDataSet::GetNextRecords()
{
    int count = 0;
    while (m_record_count < m_buffer_count && GetNextRecord())
        ++count;
    return count;
}

int TDataSet::GetPriorRecords()
{
    int count = 0;
    while (m_record_count < m_buffer_count && GetPriorRecord())
        ++count;
    return count;
}

// ---- Navigation ----

bool TDataSet::IsEmpty() const
{
    return m_active_record >= m_record_count;
}

void TDataSet::First()
{
    HandlerDoor::Road(*this, [&] {
        if (!CheckBrowseMode() || !DoBeforeScroll())
            return;
        ClearBuffers();
        // A handler of a fetched block may free this dataset.
        const Lifeline alive(*this);
        try {
            MoveToBegin();
            GetNextRecord();
            GetNextRecords();
        } catch (...) {
            if (alive.Gone())
                throw;
            m_bof = true;
            m_ring_lost = m_record_count == 0;
            DataEvent(deDataSetChange, 0);
            throw;
        }
        m_bof = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
    });
}

void TDataSet::Last()
{
    HandlerDoor::Road(*this, [&] {
        if (!CheckBrowseMode() || !DoBeforeScroll())
            return;
        ClearBuffers();
        const Lifeline alive(*this);
        try {
            MoveToLast();
            GetPriorRecord();
            GetPriorRecords();
        } catch (...) {
            if (alive.Gone())
                throw;
            m_eof = true;
            m_ring_lost = m_record_count == 0;
            DataEvent(deDataSetChange, 0);
            throw;
        }
        m_eof = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
    });
}

int TDataSet::MoveBy(int distance)
{
    return HandlerDoor::Road(*this, [&] {
        int result = 0;
        if (!CheckBrowseMode() || !DoBeforeScroll())
            return result;
        if ((distance > 0 && !m_eof) || (distance < 0 && !m_bof)) {
            m_bof = false;
            m_eof = false;
            int oldRecordCount = m_record_count;
            int scrollDistance = 0;
            const Lifeline alive(*this);
            auto tell = [&] {
                if (m_record_count != oldRecordCount)
                    DataEvent(deDataSetChange, 0);
                else
                    DataEvent(deDataSetScroll, scrollDistance);
            };
            try {
                while (distance > 0) {
                    if (m_active_record < m_record_count - 1) {
                        ++m_active_record;
                    } else {
                        int shift = m_record_count < m_buffer_count ? 0 : 1;
                        if (!GetNextRecord()) {
                            m_eof = true;
                            break;
                        }
                        scrollDistance -= shift;
                        if (m_active_record < m_record_count - 1)
                            ++m_active_record;
                    }
                    --distance;
                    ++result;
                }
                while (distance < 0) {
                    if (m_active_record > 0) {
                        --m_active_record;
                    } else {
                        int shift = m_record_count < m_buffer_count ? 0 : 1;
                        if (!GetPriorRecord()) {
                            m_bof = true;
                            break;
                        }
                        scrollDistance += shift;
                        if (m_active_record > 0)
                            --m_active_record;
                    }
                    ++distance;
                    --result;
                }
            } catch (...) {
                if (!alive.Gone())
                    tell();
                throw;
            }
            tell();
            DoAfterScroll();
        }
        return result;
    });
}

void TDataSet::Resync(TResyncModes mode)
{
    // Public too: the fetch calculates fields and the controls are told, and either may free this dataset.
    HandlerDoor::Road(*this, [&] {
        CheckNoRecordStore(u"resync");
        ++m_records_shown;
        const Lifeline alive(*this);
        const unsigned stops = m_cursor_stops;
        const RecordBuffer first = m_buffers[size_t(m_record_count)];
        bool found = false;
        try {
            if (mode & rmExact) {
                CursorPosChanged();
                found = FetchRecord(first, gmCurrent, true) == grOK;
            } else {
                found = FetchRecord(first, gmCurrent, false) == grOK || FetchRecord(first, gmNext, false) == grOK ||
                        FetchRecord(first, gmPrior, false) == grOK;
            }
        } catch (...) {
            // The ring is read anew because what it shows may be gone (a record dropped, an insert
            // cancelled): a reading that failed before the first record leaves it showing nothing.
            if (!alive.Gone() && m_state == dsBrowse && m_cursor_stops == stops) {
                ClearBuffers();
                m_ring_lost = true;
                DataEvent(deDataSetChange, 0);
            }
            throw;
        }
        if (!found && (mode & rmExact))
            DatabaseError(texts::RecordNotFound);
        if (!found) {
            ClearBuffers();
            DataEvent(deDataSetChange, 0);
            return;
        }
        int count = (mode & rmCenter) ? (m_buffer_count - 1) / 2 : m_active_record;
        MoveBuffer(m_record_count, 0);
        ActivateBuffers();
        try {
            while (count > 0 && GetPriorRecord())
                --count;
            GetNextRecords();
            GetPriorRecords();
        } catch (...) {
            if (!alive.Gone())
                DataEvent(deDataSetChange, 0);
            throw;
        }
        DataEvent(deDataSetChange, 0);
    });
}

void TDataSet::Refresh()
{
    HandlerDoor::Road(*this, [&] {
        // A descendant may hold the dataset for the whole road, from BeforeRefresh on.
        RunRefresh([&] {
            // A refresh reopens the store, which frees every record and buffer that a calculation, a
            // filter or a read of values under way holds (a handler of it, or a call that handler made,
            // refreshing its own dataset).
            CheckNoTempState(u"refresh");
            if (!Notify(BeforeRefresh) || !CheckBrowseMode())
                return;
            UpdateCursorPos();
            // The store's refresh runs handlers that may free this dataset.
            const Lifeline alive(*this);
            try {
                RefreshStore();
            } catch (...) {
                // A dataset the refresh's handlers closed has no records to show again.
                if (!alive.Gone() && Active())
                    Resync(0);
                throw;
            }
            // A handler of the store's reopen that closed this dataset left nothing to show.
            if (alive.Gone() || !Active())
                return;
            Resync(0);
            Notify(AfterRefresh);
        });
    });
}

// ---- Bookmarks ----

bool TDataSet::BookmarkAvailable() const
{
    return (m_state == dsBrowse || m_state == dsEdit || m_state == dsInsert || m_state == dsBlockRead) &&
           !IsEmpty() && ReadBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const
{
    if (!BookmarkAvailable())
        return {};
    TBookmark bookmark(static_cast<size_t>(m_bookmark_size));
    ReadBookmark(ActiveBuffer(), bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    HandlerDoor::Road(*this, [&] {
        if (bookmark.empty() || !CheckBrowseMode() || !DoBeforeScroll())
            return;
        SeekBookmark(bookmark.data());
        Resync(rmExact | rmCenter);
        DoAfterScroll();
    });
}

// ---- Editing ----

void TDataSet::CheckCanModify() const
{
    if (!CanModify())
        DatabaseError(texts::DataSetReadOnly);
}

bool TDataSet::CheckBrowseMode()
{
    return HandlerDoor::Road(*this, [&] {
        CheckActive();
        // The controls, the post or the cancel may free this dataset (its form closed from a handler).
        Lifeline alive(*this);
        DataEvent(deCheckBrowseMode, 0);
        if (alive.Gone())
            return false;
        switch (m_state) {
        case dsEdit:
        case dsInsert:
            UpdateRecord();
            if (alive.Gone())
                return false;
            if (m_modified)
                Post();
            else
                Cancel();
            break;
        case dsSetKey: Post(); break;
        default: break;
        }
        // A handler of the post or cancel that closed this dataset, or began another edit, leaves the
        // caller's road nothing to go on over.
        return !alive.Gone() && m_state != dsInactive && m_state != dsEdit && m_state != dsInsert && m_state != dsSetKey;
    });
}

void TDataSet::UpdateRecord()
{
    HandlerDoor::Road(*this, [&] {
        if (!IsEditState(m_state))
            DatabaseError(texts::NotEditing);
        DataEvent(deUpdateRecord, 0);
    });
}

template <class Operation>
void TDataSet::CheckOperation(Operation operation, const DataSetErrorEvent& errorEvent)
{
    // A handler of the operation's statements, or the error handler, may free this dataset: the
    // operation then stops here, cut short (a silent abort, or what the handler raised).
    Lifeline alive(*this);
    for (;;) {
        try {
            UpdateCursorPos();
            HandlerDoor::Sending(*this, operation);
            return;
        } catch (const EDataSetFreedInApply&) {
            throw;  // ended by Sending around the operation
        } catch (EDatabaseError& error) {
            if (alive.Gone())
                throw;
            TDataAction action = daFail;
            if (errorEvent) {
                const std::exception_ptr failure = std::current_exception();
                try {
                    HandlerDoor::Pass([&] { errorEvent(*this, error, action); }, failure);
                } catch (const EDataSetFreedInApply& freed) {
                    if (!alive.Gone())
                        throw;
                    // The error handler freed the dataset: what it raised goes on, else the failure
                    // when it answered so, else the operation ends as aborted.
                    if (freed.Cause && freed.Cause != failure)
                        std::rethrow_exception(freed.Cause);
                    if (action == daFail)
                        std::rethrow_exception(failure);
                    core::Abort();
                }
            }
            if (action == daFail)
                throw;
            if (action == daAbort || alive.Gone())
                core::Abort();
            // daRetry: once more.
        }
    }
}

void TDataSet::Edit()
{
    HandlerDoor::Road(*this, [&] {
        CheckNoRecordStore(u"edit");
        if (m_state == dsEdit || m_state == dsInsert)
            return;
        // A dataset that shows no record inserts one; but where a failed reading left it showing none,
        // the records are read anew first (the edit then takes the record at the cursor), so that an
        // edit is never turned into an insert beside records the store holds.
        if (m_record_count == 0 && m_ring_lost && m_state == dsBrowse) {
            const Lifeline alive(*this);
            Resync(0);
            if (alive.Gone() || m_state != dsBrowse)
                return;  // freed or closed by a handler of the reading
            // A control told of the reading whose own step failed to read the records again.
            if (m_ring_lost)
                DatabaseError(texts::RecordsNotRead);
        }
        if (m_record_count == 0) {
            Insert();
            return;
        }
        if (!CheckBrowseMode())
            return;  // freed by a handler of the post
        CheckCanModify();
        if (!NotifyBefore(BeforeEdit))
            return;  // freed or closed by the handler
        CheckOperation([this] { BeginRecordEdit(); }, OnEditError);
        ++m_records_begun;
        Lifeline alive(*this);
        const unsigned stops = m_cursor_stops;
        try {
            GetCalcFields(ActiveBuffer());
        } catch (...) {
            // The record's edit began in the store: a calculation that fails ends it there, as a
            // cancel does, rather than leave the store editing a record the dataset browses; and as
            // a cancel does, the records are read anew, the edit's values in the buffer being gone.
            if (!alive.Gone() && m_state == dsBrowse && m_cursor_stops == stops)
                try {
                    CancelRecordEdit();
                    if (!alive.Gone() && m_state == dsBrowse && m_cursor_stops == stops)
                        Resync(0);
                } catch (...) {
                    // The calculation's failure is the one the caller needs to see.
                }
            throw;
        }
        if (alive.Gone() || m_state != dsBrowse)
            return;  // freed or closed by OnCalcFields
        SetState(dsEdit);
        if (alive.Gone())
            return;  // freed by a control told of the state
        DataEvent(deRecordChange, 0);
        if (!alive.Gone())
            Notify(AfterEdit);
    });
}

bool TDataSet::BeginInsertAppend()
{
    CheckNoRecordStore(u"add a record to");
    if (!CheckBrowseMode())
        return false;
    CheckCanModify();
    CheckRecordAdd();
    return NotifyBefore(BeforeInsert) && DoBeforeScroll();
}

void TDataSet::EndInsertAppend()
{
    Lifeline alive(*this);
    SetState(dsInsert);
    if (alive.Gone())
        return;  // freed by a control told of the state
    try {
        HandleNewRecord();
    } catch (...) {
        if (!alive.Gone()) {
            UpdateCursorPos();
            SetState(dsBrowse);
            Resync(0);
        }
        throw;
    }
    if (alive.Gone())
        return;  // freed by OnNewRecord
    m_modified = false;
    DataEvent(deDataSetChange, 0);
    if (Notify(AfterInsert))
        DoAfterScroll();
}

void TDataSet::Insert()
{
    HandlerDoor::Road(*this, [&] {
        if (!BeginInsertAppend())
            return;  // freed by the handler
        TBookmark current = GetBookmark();
        AddingRecord([&] {
            MoveBuffer(m_record_count, m_active_record);
            RecordBuffer buffer = m_buffers[size_t(m_active_record)];
            PrepareNewRecord(buffer);
            // No record shown, or none the cursor can come back to (the ring's buffer is a bound, or
            // a record whose reading failed half way): the new one goes first.
            if (m_record_count == 0 || current.empty())
                WriteBookmarkFlag(buffer, bfBOF);
            else
                WriteBookmark(buffer, current.data());
            if (m_record_count < m_buffer_count)
                ++m_record_count;
            BeginRecordInsert();
        });
        ++m_records_begun;
        EndInsertAppend();
    });
}

void TDataSet::Append()
{
    HandlerDoor::Road(*this, [&] {
        if (!BeginInsertAppend())
            return;  // freed by the handler
        AddingRecord([&] {
            ClearBuffers();
            RecordBuffer buffer = m_buffers[0];
            PrepareNewRecord(buffer);
            WriteBookmarkFlag(buffer, bfEOF);
            m_record_count = 1;
            m_bof = false;
            GetPriorRecords();
            BeginRecordInsert();
        });
        ++m_records_begun;
        EndInsertAppend();
    });
}

void TDataSet::AddingRecord(const std::function<void()>& Steps)
{
    const Lifeline alive(*this);
    const unsigned stops = m_cursor_stops;
    try {
        Steps();
    } catch (...) {
        // The new record's buffer is in the ring, the dataset still browsing (a calculation of the
        // records read before it, or the store's start of the insert, failed): the records are read
        // anew, so that no buffer shows a record that is not there. The first failure is reported.
        if (!alive.Gone() && m_state == dsBrowse && m_cursor_stops == stops)
            try {
                UpdateCursorPos();
                Resync(0);
            } catch (...) {
            }
        throw;
    }
}

void TDataSet::Post()
{
    RunRecordChange([this] {
        HandlerDoor::Road(*this, [&] {
            // The controls and handlers told of each step may free this dataset: nothing of it is read after.
            Lifeline alive(*this);
            UpdateRecord();
            if (alive.Gone() || (m_state != dsEdit && m_state != dsInsert))
                return;
            const TDataSetState editing = m_state;
            DataEvent(deCheckBrowseMode, 0);
            if (alive.Gone() || m_state != editing || !NotifyBefore(BeforePost))
                return;  // freed, closed or its edit ended by a control or the handler
            // The store kept the record although a failure came after (EndChangeAsMade): the post
            // ends as written, since the application's next post would store the record again and
            // its cancel would show values the store no longer has; the failure is raised after it,
            // in place of AfterPost. A later step of the descendant's that stops too (the road's stop
            // again) is raised so. The steps that show the record may stop on the same failure.
            std::exception_ptr late;
            m_post_failure = nullptr;
            try {
                CheckOperation([this] { PostRecordEdit(); }, OnPostError);
                late = std::exchange(m_post_failure, nullptr);
            } catch (...) {
                if (alive.Gone() || !std::exchange(m_post_failure, nullptr))
                    throw;
                late = std::current_exception();
            }
            if (late)
                ShowRecordThenRaise(alive, std::move(late));
            SetState(dsBrowse);
            if (alive.Gone())
                return;
            Resync(0);
            if (!alive.Gone())
                Notify(AfterPost);
        });
    });
}

void TDataSet::ShowRecordThenRaise(const Lifeline& alive, std::exception_ptr late)
{
    // The failure may be the stop of an outer road whose ground went: the record is shown apart from
    // that road. The state is browsing already after an add.
    try {
        HandlerDoor::Apart([&] {
            SetState(dsBrowse);
            if (!alive.Gone())
                Resync(0);
        });
    } catch (...) {
    }
    std::rethrow_exception(late);
}

void TDataSet::Cancel()
{
    HandlerDoor::Road(*this, [&] {
        if (m_state != dsEdit && m_state != dsInsert)
            return;
        // The controls and handlers told of each step may free this dataset: nothing of it is read after.
        Lifeline alive(*this);
        DataEvent(deCheckBrowseMode, 0);
        if (alive.Gone() || !Notify(BeforeCancel))
            return;
        bool scrollEvents = m_state == dsInsert;
        if (scrollEvents && !DoBeforeScroll())
            return;
        UpdateCursorPos();
        CancelRecordEdit();
        // A handler of the cancel that closed this dataset (its connection freed) ended the edit too.
        if (alive.Gone() || m_state == dsInactive)
            return;
        SetState(dsBrowse);
        if (alive.Gone())
            return;
        Resync(0);
        if (!alive.Gone() && Notify(AfterCancel) && scrollEvents)
            DoAfterScroll();
    });
}

void TDataSet::Delete()
{
    RunRecordChange([this] {
        HandlerDoor::Road(*this, [&] {
            CheckActive();
            // The store drops the record (or, for a cached insertion, the change that made it).
            CheckNoTempState(u"delete a record of");
            if (m_state == dsInsert || m_state == dsSetKey) {
                Cancel();
                return;
            }
            if (m_record_count == 0)
                DatabaseError(texts::DataSetEmpty);
            // The controls and handlers told of each step may free this dataset: nothing of it is read after.
            Lifeline alive(*this);
            const TDataSetState state = m_state;
            DataEvent(deCheckBrowseMode, 0);
            if (alive.Gone() || m_state != state || !NotifyBefore(BeforeDelete) || !DoBeforeScroll())
                return;  // freed, closed or put in another state by a control or the handler
            const unsigned stops = m_cursor_stops;
            // The store deleted the record although a failure came after (EndChangeAsMade): the
            // delete ends as done, an edit of the record with it, and is not tried again; the records
            // are shown anew and the failure is raised after, in place of AfterDelete.
            std::exception_ptr late;
            m_post_failure = nullptr;
            try {
                CheckOperation([this] { DeleteCurrentRecord(); }, OnDeleteError);
                late = std::exchange(m_post_failure, nullptr);
            } catch (...) {
                if (alive.Gone() || !std::exchange(m_post_failure, nullptr)) {
                    // A failure before the delete: the ring is read anew, so that the next step
                    // starts from the record the store's cursor is on. The failure is the one reported.
                    if (!alive.Gone() && m_state == dsBrowse && m_cursor_stops == stops)
                        try {
                            Resync(0);
                        } catch (...) {
                        }
                    throw;
                }
                late = std::current_exception();
            }
            if (late)
                ShowRecordThenRaise(alive, std::move(late));
            SetState(dsBrowse);
            if (alive.Gone())
                return;
            Resync(0);
            if (!alive.Gone() && Notify(AfterDelete))
                DoAfterScroll();
        });
    });
}

void TDataSet::AddRecordValues(const std::vector<Variant>& values, bool append)
{
    RunRecordChange([&] {
        HandlerDoor::Road(*this, [&] {
            if (!BeginInsertAppend())
                return;  // freed by the handler
            if (!append)
                UpdateCursorPos();
            // Once a handler freed the dataset, nothing of it is touched: no state, buffer or control is
            // put back. Once one closed it, its ended cursor's state and buffers are not put back either.
            Lifeline alive(*this);
            const unsigned stops = m_cursor_stops;
            const auto held = [&] { return !alive.Gone() && m_cursor_stops == stops; };
            // The store kept the record although a failure came after (EndChangeAsMade): the add ends
            // as written, as a post does, and the failure is raised after it in place of AfterPost.
            std::exception_ptr late;
            DisableControls();
            try {
                MoveBuffer(m_record_count, m_active_record);
                try {
                    RecordBuffer buffer = ActiveBuffer();
                    PrepareNewRecord(buffer);
                    ++m_records_begun;
                    m_state = dsInsert;
                    try {
                        // A handler that closed this dataset left it no buffers to move back: the add
                        // ends quietly there.
                        const auto closed = [&] {
                            if (alive.Gone())
                                return true;
                            if (Active())
                                return false;
                            EnableControls();
                            return true;
                        };
                        HandleNewRecord();
                        if (closed() || !Notify(AfterInsert) || closed())
                            return;
                        SetCurrentRecord(m_active_record);
                        int count = std::min(int(values.size()), FieldCount());
                        for (int i = 0; i < count; ++i)
                            if (!values[size_t(i)].IsEmpty())
                                m_fields->Fields(i)->SetAsVariant(values[size_t(i)]);
                        if (closed() || !Notify(BeforePost) || closed())
                            return;
                        m_post_failure = nullptr;
                        HandlerDoor::Sending(*this, [&] { StoreAddRecord(buffer, append); });
                        late = std::exchange(m_post_failure, nullptr);
                    } catch (...) {
                        if (held()) {
                            EndFieldChanges(*m_fields);
                            m_state = dsBrowse;
                            m_modified = false;
                        }
                        throw;
                    }
                    EndFieldChanges(*m_fields);
                    m_state = dsBrowse;
                    m_modified = false;
                } catch (...) {
                    if (held())
                        MoveBuffer(m_active_record, m_record_count);
                    throw;
                }
                MoveBuffer(m_active_record, m_record_count);
                if (late)
                    ShowRecordThenRaise(alive, std::move(late));  // the add left the state browsing
                Resync(0);
                if (!Notify(AfterPost))
                    return;
            } catch (const EDataSetFreedInApply&) {
                // A handler freed this dataset: the add ends at its road's frame. Another dataset's
                // stop goes on untouched to that dataset's frame.
                if (!alive.Gone())
                    EnableControls();
                throw;
            } catch (...) {
                if (!alive.Gone())
                    EnableControls();
                throw;
            }
            EnableControls();
        });
    });
}

void TDataSet::ClearFields()
{
    HandlerDoor::Road(*this, [&] {
        CheckNoRecordStore(u"clear the fields of");
        if (!IsEditState(m_state))
            DatabaseError(texts::NotEditing);
        DataEvent(deCheckBrowseMode, 0);
        ClearRecordBuffer(ActiveBuffer());
        if (m_state != dsSetKey)
            GetCalcFields(ActiveBuffer());
        DataEvent(deRecordChange, 0);
    });
}

void TDataSet::CheckRequiredFields()
{
    for (TField* field : FieldList())
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
            field->FocusControl();
            DatabaseErrorFmt(texts::FieldRequired, field->DisplayName());
        }
}

// ---- Fields ----

TFieldDefList& TDataSet::FieldDefList()
{
    return *m_field_def_list;
}

std::vector<TField*> TDataSet::FieldList() const
{
    std::vector<TField*> list;
    auto add = [&](auto& self, const TFields& fields) -> void {
        for (int i = 0; i < fields.Count(); ++i) {
            TField* field = fields.Fields(i);
            if (std::find(list.begin(), list.end(), field) != list.end())
                continue;
            list.push_back(field);
            if (auto* object = dynamic_cast<TObjectField*>(field))
                self(self, object->Fields());
        }
    };
    add(add, *m_fields);
    return list;
}

TField* TDataSet::FindField(StringView name) const
{
    if (TField* field = m_fields->FindField(name))
        return field;
    for (TField* field : FieldList())
        if (core::AnsiSameText(field->FullName(), name))
            return field;
    return nullptr;
}

TField* TDataSet::FieldByName(StringView name) const
{
    TField* field = FindField(name);
    if (!field)
        DatabaseErrorFmt(texts::FieldNotFound, name);
    return field;
}

TField* TDataSet::FieldByNumber(int fieldNo) const
{
    for (TField* field : FieldList())
        if (field->FieldNo() == fieldNo)
            return field;
    return nullptr;
}

Variant TDataSet::FieldValues(StringView names) const
{
    std::vector<String> list = SplitFieldNames(names);
    if (list.size() == 1)
        return FieldByName(list[0])->AsVariant();
    Variant::Items items;
    for (const String& name : list)
        items.push_back(FieldByName(name)->AsVariant());
    return Variant::ArrayOf(std::move(items));
}

void TDataSet::SetFieldValues(StringView names, const Variant& value)
{
    std::vector<String> list = SplitFieldNames(names);
    if (list.size() == 1) {
        FieldByName(list[0])->SetAsVariant(value);
        return;
    }
    for (size_t i = 0; i < list.size(); ++i)
        FieldByName(list[i])->SetAsVariant(value.ArrayItem(int(i)));
}

void TDataSet::SetObjectView(bool value)
{
    CheckInactive();
    m_object_view = value;
}

void TDataSet::InitFieldDefs()
{
    if (StoreIsOpen())
        InitStoreFieldDefs();
    else
        StartCursor(true);
}

void TDataSet::CheckFieldCompatibility(TField& field, TFieldDef& def) const
{
    if (field.DataType() != def.DataType())
        throw EDatabaseError(core::Format(texts::FieldTypeMismatch, {field.DisplayName(),
                                          FieldTypeName(field.DataType()), FieldTypeName(def.DataType())}));
    bool sized = field.DataType() == ftBytes || field.DataType() == ftVarBytes;
    if (sized && field.Size() != def.Size())
        throw EDatabaseError(core::Format(texts::FieldSizeMismatch, {field.DisplayName(), field.Size(), def.Size()}));
}

void TDataSet::CreateFields()
{
    TFieldDefs& defs = *m_field_defs;
    auto wanted = [&](TFieldDef* def) {
        return def->DataType() != ftUnknown && !(def->Hidden() && !defs.HiddenFields());
    };
    if (m_object_view) {
        for (int i = 0; i < defs.Count(); ++i) {
            TFieldDef* def = defs.Items(i);
            if (wanted(def) && !FindField(def->Name()))
                def->CreateField(this);
        }
        return;
    }
    TFieldDefList& list = FieldDefList();
    for (int i = 0; i < list.Count(); ++i) {
        TFieldDef* def = list.FieldDefs(i);
        if (!wanted(def) || FindField(def->FullName()))
            continue;
        TObjectField* parent = nullptr;
        if (TFieldDef* parentDef = def->ParentDef())
            parent = dynamic_cast<TObjectField*>(FindField(parentDef->FullName()));
        def->CreateField(this, parent, {}, false);
    }
}

void TDataSet::DestroyFields()
{
    m_fields->Clear();
}

void TDataSet::BindFields(bool binding)
{
    m_calc_fields_size = 0;
    m_internal_calc_fields = false;
    for (TField* field : FieldList()) {
        if (!binding) {
            field->Bind(false);
            continue;
        }
        if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
            field->m_field_no = -1;
            field->m_offset = m_calc_fields_size;
            m_calc_fields_size += field->DataSize() + 1;
        } else {
            TFieldDef* def = FieldDefList().Find(field->FullName());
            if (!def)
                DatabaseErrorFmt(texts::FieldNotFound, field->DisplayName());
            CheckFieldCompatibility(*field, *def);
            field->m_field_no = def->FieldNo();
            if (def->InternalCalcField())
                m_internal_calc_fields = true;
        }
        field->Bind(true);
    }
}

void TDataSet::FieldListChanged()
{
    if (!HasState(core::csDestroying))
        DataEvent(deFieldListChange, 0);
}

// ---- Field data ----

void TDataSet::SetFieldData(TField* field, const void* buffer)
{
    HandlerDoor::Road(*this, [&] { StoreFieldData(field, buffer); });
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat)
{
    HandlerDoor::Road(*this, [&] { StoreFieldData(field, buffer, nativeFormat); });
}

bool TDataSet::GetFieldData(int fieldNo, void* buffer)
{
    TField* field = FieldByNumber(fieldNo);
    return field ? GetFieldData(field, buffer) : false;
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat)
{
    if (nativeFormat || !buffer)
        return GetFieldData(field, buffer);
    std::vector<uint8_t> temp(size_t(std::max(field->DataSize(), 8)));
    if (!GetFieldData(field, temp.data()))
        return false;
    ConvertFieldBuffer(field, temp.data(), buffer, false);
    return true;
}

void TDataSet::StoreFieldData(TField* field, const void* buffer, bool nativeFormat)
{
    if (nativeFormat || !buffer) {
        StoreFieldData(field, buffer);
        return;
    }
    std::vector<uint8_t> temp(size_t(std::max(field->DataSize(), 8)));
    ConvertFieldBuffer(field, buffer, temp.data(), true);
    StoreFieldData(field, temp.data());
}

void TDataSet::ConvertFieldBuffer(TField* field, const void* source, void* dest, bool toNative)
{
    switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
        if (toNative) {
            double value;
            std::memcpy(&value, source, 8);
            core::TimeStamp stamp = core::DateTimeToTimeStamp(value);
            if (field->DataType() == ftDate) {
                std::memcpy(dest, &stamp.Date, 4);
            } else if (field->DataType() == ftTime) {
                std::memcpy(dest, &stamp.Time, 4);
            } else {
                double msecs = double(core::TimeStampToMSecs(stamp));
                std::memcpy(dest, &msecs, 8);
            }
        } else {
            core::TimeStamp stamp;
            if (field->DataType() == ftDate) {
                std::memcpy(&stamp.Date, source, 4);
            } else if (field->DataType() == ftTime) {
                std::memcpy(&stamp.Time, source, 4);
                stamp.Date = core::DateDelta;
            } else {
                double msecs;
                std::memcpy(&msecs, source, 8);
                stamp = core::MSecsToTimeStamp(int64_t(msecs));
            }
            double value = core::TimeStampToDateTime(stamp);
            std::memcpy(dest, &value, 8);
        }
        break;
    }
    default: std::memcpy(dest, source, size_t(field->DataSize())); break;
    }
}

Variant TDataSet::StateFieldValue(TDataSetState state, TField* field)
{
    TEMP_STATE(state);
    return field->AsVariant();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value)
{
    TEMP_STATE(state);
    if (value.IsNull() || value.IsEmpty())
        field->Clear();
    else if (field->DataType() == ftLargeint)
        field->SetAsLargeInt(value.AsInt64());
    else
        field->SetValue(value);
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail)
{
    master.clear();
    detail.clear();
}

int TDataSet::PSExecuteStatement(StringView, TParams*, std::unique_ptr<TDataSet>* resultSet)
{
    if (resultSet)
        resultSet->reset();
    return 0;
}

String TDataSet::PSGetKeyFields()
{
    String names;
    for (TField* field : FieldList()) {
        if (!(field->ProviderFlags() & pfInKey))
            continue;
        if (!names.empty())
            names += u';';
        names += field->FieldName();
    }
    return names;
}

void TDataSet::CheckFieldWrite(TField* field) const
{
    switch (m_state) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue:
    case dsInternalCalc:
        break;
    default:
        DatabaseError(texts::NotEditing);
    }
    if (field->FieldKind() == fkData) {
        if (m_state == dsCalcFields)
            DatabaseError(texts::NotEditing);
        if (field->ReadOnly() && m_state != dsSetKey && m_state != dsFilter)
            DatabaseErrorFmt(texts::FieldReadOnly, field->DisplayName());
    }
}

void TDataSet::NotifyFieldWritten(TField* field)
{
    if (m_state != dsCalcFields && m_state != dsFilter && m_state != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---- Calculated fields ----

void TDataSet::CalculateFields(RecordBuffer buffer)
{
    // A handler of the calculation may run another of this dataset's (a Lookup on it, whose own
    // calculation fills its temporary buffer): the calculation goes on writing to its own buffer.
    const ValueBack<RecordBuffer> calcBuffer(*this, m_calc_buffer, buffer);
    const Lifeline alive(*this);
    if (m_state == dsInternalCalc)
        return;
    const unsigned stops = m_cursor_stops;
    TEMP_STATE(dsCalcFields);
    ClearCalculatedPart(buffer);
    for (TField* field : FieldList()) {
        if (field->FieldKind() != fkLookup)
            continue;
        TDataSet* looked = field->LookupDataSet();
        // A lookup into a dataset whose lookup is under way (this dataset's own, for a row naming
        // another row of the same table; or a ring of datasets that look each other up) would compute
        // the same fields again without end: in the calculation of the record that lookup found, such
        // a field stays Null. Every other field of that record is computed.
        if (!looked || looked->m_lookups_running > 0)
            continue;
        {
            const ValueBack<int> running(*looked, looked->m_lookups_running, 1);
            field->CalcLookupValue();
        }
        if (alive.Gone())
            return;
        // A handler of the lookup dataset's (its calculation) that closed this one: as below.
        HandlerDoor::StopIfClosed(*this, stops);
    }
    if (!Notify(OnCalcFields))
        return;  // freed by the handler
    // A handler that closed this dataset freed the buffer and the record being fetched: the fetch
    // and the road that asked for it stop here.
    HandlerDoor::StopIfClosed(*this, stops);
}

void TDataSet::GetCalcFields(RecordBuffer buffer)
{
    if (m_calc_fields_size > 0 || m_internal_calc_fields)
        CalculateFields(buffer);
}

bool TDataSet::ReadCalcField(RecordBuffer buffer, TField* field, void* dest) const
{
    const uint8_t* place = buffer + StoreRecordSize() + field->Offset();
    if (place[0] == 0)
        return false;
    if (dest)
        std::memcpy(dest, place + 1, size_t(field->DataSize()));
    return true;
}

void TDataSet::WriteCalcField(RecordBuffer buffer, TField* field, const void* source)
{
    uint8_t* place = buffer + StoreRecordSize() + field->Offset();
    if (source && field->DataType() == ftVariant) {
        // A variant field hands over a pointer to its value, mostly a temporary of the calculation:
        // the area points at the dataset's own copy instead, one a place, kept until the cursor
        // closes (a copy of the buffer may still point at it).
        const Variant* value = *static_cast<const Variant* const*>(source);
        if (!value) {
            source = nullptr;  // nil: null
        } else {
            Variant& kept = m_calc_variants[place];
            kept = *value;
            const Variant* pointer = &kept;
            place[0] = 1;
            std::memcpy(place + 1, &pointer, sizeof(pointer));
            return;
        }
    }
    place[0] = source ? 1 : 0;
    if (source)
        std::memcpy(place + 1, source, size_t(field->DataSize()));
    else
        std::memset(place + 1, 0, size_t(field->DataSize()));
}

// ---- Controls and data events ----

void TDataSet::DisableControls()
{
    if (m_disable_count == 0) {
        m_disable_state = m_state;
        m_enable_event = deDataSetChange;
    }
    ++m_disable_count;
}

void TDataSet::EnableControls()
{
    HandlerDoor::Road(*this, [&] {
        if (m_disable_count == 0)
            return;
        if (--m_disable_count != 0)
            return;
        if (m_disable_state != m_state)
            DataEvent(deUpdateState, 0);
        if (m_disable_state != dsInactive && m_state != dsInactive)
            DataEvent(m_enable_event, 0);
    });
}

void TDataSet::NotifyDataSources(TDataEvent event, intptr_t info)
{
    ListenerWalk walk(m_walks);
    for (TDataSource* source : std::vector<TDataSource*>(m_data_sources))
        if (walk.Reaches(m_data_sources, source))
            source->DataEvent(event, info);
}

bool TDataSet::ForEachActiveNestedDataSet(const std::function<void(TDataSet& nested)>& action)
{
    ListenerWalk walk(m_walks);
    for (TDataSet* nested : std::vector<TDataSet*>(m_nested_datasets))
        if (walk.Reaches(m_nested_datasets, nested) && nested->Active())
            action(*nested);
    return !walk.OwnerGone();
}

void TDataSet::HandleDataEvent(TDataEvent event, intptr_t info)
{
    bool notify = !ControlsDisabled() && m_state != dsBlockRead;
    switch (event) {
    case deFieldChange: {
        auto* field = reinterpret_cast<TField*>(info);
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)
            m_modified = true;
        if (m_state != dsSetKey) {
            // OnCalcFields or OnChange may free the field: the listeners are then told that the
            // record changed, and handed nothing freed.
            const ComponentWatch held(field);
            if (field->FieldKind() == fkData && m_calc_fields_size > 0)
                CalculateFields(ActiveBuffer());
            if (!held.Gone())
                field->Change();
            if (held.Gone()) {
                event = deRecordChange;
                info = 0;
            }
        }
        break;
    }
    case dePropertyChange: m_field_defs->SetUpdated(false); break;
    case deDataSetChange:
    case deDataSetScroll:
        if (notify && !m_nested_datasets.empty() &&
            !ForEachActiveNestedDataSet([](TDataSet& nested) { nested.DataEvent(deParentScroll, 0); }))
            return;
        break;
    default: break;
    }
    if (notify)
        NotifyDataSources(event, info);
    else if ((event == deUpdateState && m_state == dsInactive) || event == deLayoutChange)
        m_enable_event = deLayoutChange;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info)
{
    HandlerDoor::Road(*this, [&] { HandleDataEvent(event, info); });
}

bool TDataSet::IsLinkedTo(TDataSource* dataSource) const
{
    while (dataSource) {
        TDataSet* dataSet = dataSource->DataSet();
        if (!dataSet)
            break;
        if (dataSet == this)
            return true;
        if (dataSet->DataSetField())
            dataSet = dataSet->DataSetField()->DataSet();
        if (!dataSet)
            break;
        dataSource = dataSet->DataSource();
    }
    return false;
}

// ---- Filters and search ----

void TDataSet::SetFiltered(bool value)
{
    m_filtered = value;
}

void TDataSet::SetFilter(StringView text)
{
    m_filter_text = String(text);
}

void TDataSet::SetFilterOptions(TFilterOptions options)
{
    m_filter_options = options;
}

void TDataSet::SetOnFilterRecord(FilterRecordEvent handler)
{
    m_on_filter_record = std::move(handler);
}

bool TDataSet::FindFirst()
{
    return FindRecord(true, true);
}

bool TDataSet::FindLast()
{
    return FindRecord(true, false);
}

bool TDataSet::FindNext()
{
    return FindRecord(false, true);
}

bool TDataSet::FindPrior()
{
    return FindRecord(false, false);
}

bool TDataSet::FindRecord(bool restart, bool goForward)
{
    return HandlerDoor::Road(*this, [&] {
        Lifeline alive(*this);  // the search posts a record being edited, whose handlers may free this dataset
        const bool found = FindFilteredRecord(restart, goForward);
        if (alive.Gone())
            return false;
        m_found = found;
        return found;
    });
}

void TDataSet::SetBlockReadSize(int value)
{
    if (value > 0) {
        CheckActive();
        SetState(dsBlockRead);
    } else if (m_state == dsBlockRead) {
        SetState(dsBrowse);
    }
    m_block_read_size = value;
}

} // namespace data
