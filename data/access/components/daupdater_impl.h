// What the updater's source files (daupdater*.cpp) share and nothing else includes: the helpers of
// their steps, and the frames that its changes, edits and statements run in.
#pragma once

#include "data/access/components/connectionuse.h"
#include "data/access/components/daupdater.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/recordstore.h"

#include <cstring>
#include <vector>

namespace data {

namespace detail {

inline constexpr Char UpdateCommandFreed[] = u"The update statement's command was freed by its handler";

// One counted use of the dataset's connection for the length of a scope.
class ConnectionUse {
public:
    explicit ConnectionUse(TCustomDADataSet& DataSet) : m_dataset(DataSet), m_alive(DataSet)
    {
        m_dataset.BeginConnection(true);
        m_connection = m_dataset.UsedConnection();
        m_transaction = m_dataset.UsedTransaction();
    }
    ~ConnectionUse()
    {
        try {
            // A handler that freed the dataset meanwhile leaves the use to be given back here.
            if (m_alive.Gone())
                EndConnectionUse(*this);
            else
                m_dataset.EndConnection();
        } catch (...) {
            // A disconnect that fails after the work is done must not hide the work's own outcome.
        }
    }
    ConnectionUse(const ConnectionUse&) = delete;
    ConnectionUse& operator=(const ConnectionUse&) = delete;

    // What the use was taken from, for giving it back without the dataset.
    TCustomDAConnection* UsedConnection() const { return m_connection; }
    TDATransaction* UsedTransaction() const { return m_transaction; }

private:
    TCustomDADataSet& m_dataset;
    TCustomDADataSet::Lifeline m_alive;
    TCustomDAConnection* m_connection = nullptr;
    TDATransaction* m_transaction = nullptr;
};

inline bool IsQuickRefresh(TStatementType Type) { return Type == stRefreshQuick || Type == stRefreshCheckDeleted; }

// The one statement type of Types, a lock with a refresh being a lock; stCustom for none or several.
TStatementType SingleStatementType(TStatementTypes Types);

inline bool IsObjectType(uint16_t DataType)
{
    return DataType == dtObject || DataType == dtReference || DataType == dtArray || DataType == dtTable ||
           DataType == dtCursor;
}

inline bool StartsWithWord(StringView Text, StringView Word)
{
    if (Text.size() < Word.size())
        return false;
    return core::SameText(Text.substr(0, Word.size()), Word);
}

// Runs Step, whose handlers may free the dataset and the updater with it: EDataSetFreedInApply once
// they did (with what was raised after), so that no frame touches the freed updater.
template <class Step> void StopIfFreed(TCustomDADataSet& DataSet, Step&& step)
{
    const TCustomDADataSet::Lifeline alive(DataSet);
    try {
        step();
    } catch (const EDataSetFreedInApply&) {
        throw;
    } catch (...) {
        if (alive.Gone())
            throw EDataSetFreedInApply{std::current_exception()};
        throw;
    }
    if (alive.Gone())
        throw EDataSetFreedInApply{};
}

// The transaction a statement of the update component runs in; null for none.
TDATransaction* TransactionOf(core::Component* UpdateQuery);

// The values a record shows in its top-level data fields (objects aside), by field number: what the
// application gave a change before its statement ran. A blob's is its bytes as the blob holds them.
struct FieldValue {
    uint16_t FieldNo = 0;
    bool Blob = false;
    core::Variant Value;
};
using RecordValues = std::vector<FieldValue>;

} // namespace detail

// The record being posted as its statement began, and what the post's own steps wrote into it.
class TDADataSetUpdater::PostedValues {
public:
    explicit PostedValues(TDADataSetUpdater& Updater)
        : m_updater(Updater), m_alive(*Updater.FDADataSet), m_outer(Updater.FPostedValues),
          m_mark(Updater.FDADataSet->MarkRecord())
    {
        m_updater.FPostedValues = this;
    }
    ~PostedValues()
    {
        if (!m_alive.Gone())
            m_updater.FPostedValues = m_outer;
    }
    PostedValues(const PostedValues&) = delete;
    PostedValues& operator=(const PostedValues&) = delete;

    // The dataset is on the record being posted still: no handler closed it, ended the edit, or
    // began another record since. Asked while the dataset lives.
    bool OnRecord() const { return m_updater.FDADataSet->StillOn(m_mark); }
    // Around a step of the post that writes the record (its statement with the values it hands back
    // and the key it reads, a refresh): a field it gave another value is one the post wrote, noted
    // with the value the step began with and the one it wrote, after the writes of the steps before.
    // The first step's start is the record as the post's statement began.
    void StepStarts();
    void StepEnds();
    // The change was taken back: each step of the post is undone, newest first, back to the value
    // that step began with, for as long as the field shows what the step wrote. A field that shows
    // something else keeps it: a handler set it since (between the steps, or after the last), and
    // the post repeated sends the handler's value. Returns the fields a handler set: those left with
    // a value other than the one the record held as the statement began.
    std::vector<int> PutBack() const;

private:
    // A field a step of the post changed: the value it began with, and the one it wrote.
    struct FieldWrite {
        detail::FieldValue Began;
        core::Variant Wrote;
    };

    detail::RecordValues Read() const;

    TDADataSetUpdater& m_updater;  // read only while m_alive holds
    const TCustomDADataSet::Lifeline m_alive;
    PostedValues* const m_outer;
    const TDataSet::RecordMark m_mark;
    bool m_began = false;
    detail::RecordValues m_before;
    detail::RecordValues m_start;
    std::vector<FieldWrite> m_writes;  // in the order the steps wrote them
};

// Counts, on the dataset, a change of its record sent outside an apply (its statements, its lock and
// refresh, and their handlers; an edit's refresh and lock) for as long as it runs, while the dataset
// lives: a handler may free it. Whether the change's own statement ran (FSentChangeRan) starts and
// ends false with the count; the record being sent is marked once that statement ran (PerformSQL).
class TDADataSetUpdater::SendingCount {
public:
    explicit SendingCount(TDADataSetUpdater& Updater)
        : m_dataSet(*Updater.FDADataSet), m_alive(m_dataSet),
          m_counted(!Updater.FDataSetServiceDA->ApplyingCachedUpdates())
    {
        if (m_counted && m_dataSet.FSendingChange++ == 0)
            m_dataSet.FSentChangeRan = false;
    }
    ~SendingCount()
    {
        if (m_counted && !m_alive.Gone() && --m_dataSet.FSendingChange == 0)
            m_dataSet.FSentChangeRan = false;
    }
    SendingCount(const SendingCount&) = delete;
    SendingCount& operator=(const SendingCount&) = delete;

private:
    TCustomDADataSet& m_dataSet;  // read only while m_alive holds
    const TCustomDADataSet::Lifeline m_alive;
    const bool m_counted;
};

// Sets FChangeCursor for the outermost change of the record (or edit's preparation) outside an
// apply, and clears it on the way out while the dataset lives (a handler may free it, this updater
// with it). StoreHeld: the change runs inside the store's own post or removal of the record, which
// goes on with the item it holds once the statements ran; a refresh of the store took that item.
class TDADataSetUpdater::ChangeCursorFrame {
public:
    ChangeCursorFrame(TDADataSetUpdater& Updater, bool StoreHeld)
        : m_updater(Updater), m_alive(*Updater.FDADataSet), m_stops(Updater.FDADataSet->CursorStops()),
          m_taken(!Updater.FChangeCursor && !Updater.FDataSetServiceDA->ApplyingCachedUpdates()),
          m_storeHeld(StoreHeld)
    {
        if (!m_taken)
            return;
        m_record = Current();
        m_updater.FChangeCursor = this;
    }
    ~ChangeCursorFrame()
    {
        if (m_taken && !m_alive.Gone())
            m_updater.FChangeCursor = nullptr;
    }
    ChangeCursorFrame(const ChangeCursorFrame&) = delete;
    ChangeCursorFrame& operator=(const ChangeCursorFrame&) = delete;

    // The change's own statement ran: the record it began on is written (or deleted), and a road a
    // handler starts after it (a refresh, a lock of another record) is that handler's, not a step
    // of the change; PerformSQL no longer stops it on this frame's record.
    // The refresh after a post is the change's own step again, checked as its statement was.
    bool Ran() const { return m_ran; }
    void NoteRan(bool Ran) const { m_ran = Ran; }
    // The dataset's cursor ended since the frame began; asked while the dataset lives.
    bool Ended() const { return m_updater.FDADataSet->CursorStops() != m_stops; }
    // The cursor ended, or the dataset shows another record than the one the change began on (only
    // the outermost frame knows that record; an inner one leaves the check to it).
    bool Left() const { return Ended() || Moved(); }
    // EDataSetClosedOnRoad when the cursor ended; RecordLeftOnRoad when the dataset moved to another
    // record (or refreshed the store a change holds). Either way the change's next statement would
    // lock, write or delete another record than the one the dataset, or the store, goes on with.
    void StopIfLeft() const
    {
        HandlerDoor::StopIfClosed(*m_updater.FDADataSet, m_stops);
        if (Moved())
            DatabaseError(RecordLeftOnRoad);
    }

private:
    // The record the dataset is on: its bookmark's store iteration and item, and, when the dataset
    // names key fields or has an identity field, the values of its key (found without asking the
    // server), read as the statements read them, with the old values of an edit. In the same store
    // iteration the item tells the record: the record's own refresh rewrites its item in place, so
    // that a refresh that reads the key back in another case (a case-blind key) leaves it the same,
    // and a handler that scrolls away and back finds the same item. A refresh of the whole store
    // makes new items: the key values then tell whether it shows the same record again; without
    // them the change stops, though the refresh may show the same row (the store cannot tell).
    struct Record {
        std::vector<core::Variant> Keys;
        bool KeysKnown = false;
        int32_t Iteration = 0;
        const TItemHeader* Item = nullptr;
        unsigned StoreCloses = 0;  // with StoreHeld
        bool Known() const { return KeysKnown || Item; }
        bool Same(const Record& Other) const
        {
            if (StoreCloses != Other.StoreCloses)
                return false;
            if (Item && Other.Item && Iteration == Other.Iteration)
                return Item == Other.Item;
            if (KeysKnown && Other.KeysKnown)
                return Keys == Other.Keys;
            return false;
        }
    };
    // A record not told as the frame began (none shown) leaves nothing to compare.
    bool Moved() const { return m_taken && m_record.Known() && !Current().Same(m_record); }
    Record Current() const
    {
        TCustomDADataSet& dataSet = *m_updater.FDADataSet;
        TDADataSetService& service = *m_updater.FDataSetServiceDA;
        Record record;
        if (!dataSet.Active())
            return record;
        if (m_storeHeld)
            record.StoreCloses = dataSet.Data()->Closes();
        try {
            TFieldDescArray keys;
            if (!dataSet.KeyFields().empty() || service.IdentityField())
                service.GetKeyFieldDescs(keys);
            if (void* buffer = keys.empty() ? nullptr : service.StatementOldRecBuf()) {
                for (TCRFieldDesc* desc : keys)
                    dataSet.Data()->GetFieldAsVariant(desc->FieldNo, buffer, record.Keys.emplace_back());
                record.KeysKnown = true;
            }
        } catch (...) {
            // Key fields the dataset names but cannot read: the bookmark tells the record alone.
            record.Keys.clear();
        }
        try {
            const TBookmark bookmark = dataSet.GetBookmark();
            if (bookmark.size() == sizeof(TRecBookmark)) {
                TRecBookmark position;
                std::memcpy(&position, bookmark.data(), sizeof position);
                record.Iteration = position.RefreshIteration;
                record.Item = position.Item;
            }
        } catch (...) {
            // No bookmark: the key values, if read, tell the record alone.
            record.Iteration = 0;
            record.Item = nullptr;
        }
        return record;
    }

    TDADataSetUpdater& m_updater;
    const TCustomDADataSet::Lifeline m_alive;
    const unsigned m_stops;
    const bool m_taken;
    const bool m_storeHeld;
    Record m_record;
    mutable bool m_ran = false;
};

} // namespace data
