// The in-memory dataset of the tests.
#include "data/dataset/test/arraydataset.h"

#include "data/dataset/handlerdoor.h"

#include <algorithm>
#include <cstring>

namespace data::test {

namespace {

// Keeps table rows in m_rows and serves them to the dataset framework through flat record buffers.
// FetchRecord moves m_cursor over the visible rows and FillBuffer copies a row out; edits change
// the buffer, and PostRecordEdit writes it back. Blob bytes don't fit the flat layout, so
// m_buffer_blobs holds them under the buffer's address. Filtering, Locate and Lookup load a row
// into a spare buffer, point m_filter_buffer at it and enter dsFilter, so that ordinary field
// reads see that row. Columns come first, then rows, then opening, as the sizes build on each
// other.
int NativeSize(TFieldType type, int size)
{
    // Bytes a value takes in the record part, without its null byte. Text gets room for one more
    // character: size 10 gives 11 bytes for ftString and 22 for ftWideString. Types not listed get
    // 0, so just their null byte lies in the record.
    switch (type) {
    case ftString: case ftFixedChar: case ftGuid: return size + 1;
    case ftWideString: case ftFixedWideChar: return (size + 1) * 2;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftShortint: case ftByte: return 1;
    case ftInteger: case ftAutoInc: case ftLongWord: case ftDate: case ftTime: case ftSingle: return 4;
    case ftLargeint: case ftFloat: case ftCurrency: case ftBCD: case ftDateTime: case ftExtended: return 8;
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    case ftFMTBcd: return 34;
    case ftTimeStamp: return 16;
    default: return 0;
    }
}

constexpr int InfoSize = 6;      // record number, update status, bookmark flag
constexpr int BookmarkBytes = 4; // the row id

} // namespace

// A blob of one record buffer, read and written in place.
class TArrayDataSet::BlobStream : public core::Stream {
public:
    BlobStream(TArrayDataSet& dataSet, TField* field, std::string* blob, uint8_t* nullByte, TBlobStreamMode mode)
        : m_dataset(dataSet), m_field(field), m_blob(blob), m_null_byte(nullByte)
    {
        // Opening for bmWrite replaces the old content. Marking the stream modified here makes the
        // destructor report the change even if nothing is written, which leaves the field null.
        if (mode == bmWrite && m_blob) {
            m_blob->clear();
            m_modified = true;
        }
    }
    ~BlobStream() override
    {
        // A stream without a blob can't become modified, as Write returns before setting the flag,
        // so the null pointer m_null_byte isn't followed below.
        if (!m_modified)
            return;
        *m_null_byte = m_blob->empty() ? 0 : 1;
        m_field->SetModified(true);
        // An exception must not leave a destructor, so one raised by a listener is handed to the
        // general handler instead.
        try {
            m_dataset.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(m_field));
        } catch (...) {
            core::HandleException();
        }
    }
    int64_t Read(void* buffer, int64_t count) override
    {
        if (!m_blob || m_position >= int64_t(m_blob->size()))
            return 0;
        // A read is cut at the end of the blob: with 10 bytes, position 8 and count 5, it copies 2
        // and returns 2.
        int64_t n = std::min<int64_t>(count, int64_t(m_blob->size()) - m_position);
        std::memcpy(buffer, m_blob->data() + m_position, size_t(n));
        m_position += n;
        return n;
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        if (!m_blob)
            return 0;
        // Writing past the end grows the blob first. A gap left by seeking beyond the end is
        // filled with zero bytes by resize.
        if (int64_t(m_blob->size()) < m_position + count)
            m_blob->resize(size_t(m_position + count));
        std::memcpy(m_blob->data() + m_position, buffer, size_t(count));
        m_position += count;
        m_modified = true;
        return count;
    }
    int64_t Seek(int64_t offset, core::SeekOrigin origin) override
    {
        int64_t size = m_blob ? int64_t(m_blob->size()) : 0;
        // The position isn't clamped to the size: beyond the end, Read returns 0 and Write extends
        // the blob.
        m_position = origin == core::soBeginning ? offset : origin == core::soCurrent ? m_position + offset : size + offset;
        return m_position;
    }

private:
    TArrayDataSet& m_dataset;
    TField* m_field;
    std::string* m_blob;
    // The blob column's null byte inside the record buffer, brought up to date when the stream is
    // destroyed.
    uint8_t* m_null_byte;
    int64_t m_position = 0;
    bool m_modified = false;
};

TArrayDataSet::~TArrayDataSet()
{
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class's overrides. Exceptions are swallowed because a destructor must not throw.
    try {
        Close();
    } catch (...) {
    }
}

void TArrayDataSet::AddColumn(StringView name, TFieldType type, int size, bool required)
{
    // Add the columns before the first row: a row's bytes and blob list are sized from the totals
    // kept here at the moment the row is made.
    CheckInactive();
    // The current record size becomes the offset of the new column's null byte. An ftInteger added
    // first gets offset 0 and brings the size to 5; an ftString of size 10 then gets offset 5 and
    // brings it to 17.
    Column column{String(name), type, size, required, m_record_size, NativeSize(type, size), -1};
    if (IsBlobFieldType(type))
        column.blob_index = m_blob_count++;
    m_record_size += 1 + column.data_size;
    m_columns.push_back(column);
    // Marks the definitions stale, so that the next OpenStore rebuilds them with this column.
    FieldDefs().SetUpdated(false);
}

void TArrayDataSet::AddRow(const std::vector<Variant>& values)
{
    // Zeroed bytes mean that each column starts as null, so columns without a given value stay
    // null.
    Row row{m_next_id++, std::vector<uint8_t>(size_t(m_record_size), 0),
            std::vector<std::string>(size_t(m_blob_count)), usUnmodified};
    // Written through a scratch dataset state: fields convert the values to the buffer forms.
    if (!m_open) {
        // The empty row goes in before opening, so that the dataset can stand on it and fill it by
        // a normal edit and post. Values beyond the field count are ignored.
        m_rows.push_back(row);
        int index = int(m_rows.size()) - 1;
        bool wasOpen = Active();
        (void)wasOpen;
        Open();
        m_cursor = index;
        Resync(rmExact);
        Edit();
        for (size_t i = 0; i < values.size() && int(i) < FieldCount(); ++i)
            Fields().Fields(int(i))->SetAsVariant(values[i]);
        Post();
        Close();
        // Post has marked the row usModified. It is reset because the row counts as stored data,
        // not as a user's change.
        m_rows[size_t(index)].status = usUnmodified;
        return;
    }
    DatabaseError(texts::DataSetOpen);
}

void TArrayDataSet::InitStoreFieldDefs()
{
    FieldDefs().BeginUpdate();
    FieldDefs().Clear();
    for (const Column& column : m_columns)
        FieldDefs().Add(column.name, column.type, column.size, column.required);
    FieldDefs().EndUpdate();
    // Lets OpenStore skip the rebuild until AddColumn clears the mark again.
    FieldDefs().SetUpdated(true);
}

void TArrayDataSet::OpenStore()
{
    // The order matters: definitions first, then the default fields made from them, then binding,
    // and last the buffers, whose size includes the calculated area.
    if (!FieldDefs().Updated())
        InitStoreFieldDefs();
    if (DefaultFields())
        CreateFields();
    if (FailOpenAfterFields) {
        // Cleared before raising, so one opening fails and the next can succeed.
        FailOpenAfterFields = false;
        DatabaseError(u"Open failed");
    }
    BindFields(true);
    SetBookmarkSize(BookmarkBytes);
    size_t size = size_t(InfoOffset() + InfoSize + BookmarkBytes);
    m_filter_scratch.assign(size, 0);
    m_old_scratch.assign(size, 0);
    // The scratch buffers need blob lists like other record buffers. Their keys are the vectors'
    // addresses, so the vectors must not be resized while the dataset is open.
    m_buffer_blobs[m_filter_scratch.data()].assign(size_t(m_blob_count), std::string());
    m_buffer_blobs[m_old_scratch.data()].assign(size_t(m_blob_count), std::string());
    m_cursor = -1;
    // Set last, so StoreIsOpen doesn't report an open store when a step above has raised.
    m_open = true;
}

void TArrayDataSet::CloseStore()
{
    m_open = false;
    // The copy of the old values belongs to an edit in this session and must not be read after
    // reopening.
    m_old_valid = false;
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
    m_buffer_blobs.erase(m_filter_scratch.data());
    m_buffer_blobs.erase(m_old_scratch.data());
}

RecordBuffer TArrayDataSet::NewRecordBuffer()
{
    size_t size = size_t(InfoOffset() + InfoSize + BookmarkBytes);
    // The trailing parentheses zero the bytes, so a new buffer reads as a record of nulls.
    auto* buffer = new uint8_t[size]();
    m_buffer_blobs[buffer].assign(size_t(m_blob_count), std::string());
    ++m_live_buffers;
    return buffer;
}

void TArrayDataSet::DisposeRecordBuffer(RecordBuffer& buffer)
{
    // The blob list is found by address, so it is dropped together with the buffer. Buffers from
    // NewRecordBuffer have to come back here to keep the map and m_live_buffers right.
    m_buffer_blobs.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
    --m_live_buffers;
}

int TArrayDataSet::FindRow(int id) const
{
    // Ids come from the rising m_next_id and aren't reused, so a deleted row's id gives -1 instead
    // of finding another row.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return int(i);
    return -1;
}

bool TArrayDataSet::RowVisible(int row)
{
    // The handler is asked when the dataset is filtered or while FindFilteredRecord is searching.
    // Without a handler, each row is visible.
    if (!(Filtered() || m_search_filter) || !OnFilterRecord())
        return true;
    // The record number is left out on purpose: working it out calls VisibleIndex, which calls
    // RowVisible again and would recurse.
    FillBuffer(m_filter_scratch.data(), row, false);
    RecordBuffer saved = m_filter_buffer;
    m_filter_buffer = m_filter_scratch.data();
    // In dsFilter, ActiveRecBuf returns m_filter_buffer, so the handler's field reads see the row
    // under test and not the active record.
    TDataSetState state = EnterTempState(dsFilter);
    bool accept = true;
    HandlerDoor::Pass([&] {
        try {
            OnFilterRecord()(*this, accept);
        } catch (const std::exception& error) {
            // A failing filter keeps the record rather than hiding data.
            accept = true;
            ReportException(error);
        }
    });
    LeaveTempState(state);
    m_filter_buffer = saved;
    return accept;
}

int TArrayDataSet::VisibleIndex(int row)
{
    // Counts the visible rows before the given one. With row 1 hidden, row 3 gives 2, hence record
    // number 3. Under a filter this runs the handler for each earlier row.
    int index = 0;
    for (int i = 0; i < row; ++i)
        if (RowVisible(i))
            ++index;
    return index;
}

void TArrayDataSet::FillBuffer(RecordBuffer buffer, int row, bool withRecNo)
{
    const Row& r = m_rows[size_t(row)];
    std::memcpy(buffer, r.data.data(), r.data.size());
    // The blobs lie outside the flat buffer, so copying its bytes alone would leave the previous
    // record's blobs in place.
    m_buffer_blobs[buffer] = r.blobs;
    int32_t recNo = withRecNo ? VisibleIndex(row) + 1 : 0;
    uint8_t* info = buffer + InfoOffset();
    // Copied bytewise because the information follows a record part of any length and may be
    // unaligned for an int32.
    std::memcpy(info, &recNo, 4);
    // The row is looked up afresh instead of through r: VisibleIndex may have run the filter's
    // handler, and a change to m_rows there would leave r dangling.
    info[4] = uint8_t(m_rows[size_t(row)].status);
    info[5] = bfCurrent;
    int32_t id = m_rows[size_t(row)].id;
    std::memcpy(info + InfoSize, &id, 4);
    // Comes last, as calculated fields may be worked out from the values copied above.
    GetCalcFields(buffer);
}

TGetResult TArrayDataSet::FetchRecord(RecordBuffer buffer, TGetMode mode, bool)
{
    if (FailNextFetch) {
        FailNextFetch = false;
        DatabaseError(u"Fetch failed");
    }
    // The cursor is -1 before the first row and n after the last. Running off either end parks it
    // there, so a gmPrior after grEOF starts again from the last row.
    int n = int(m_rows.size());
    switch (mode) {
    case gmNext: {
        int r = std::max(m_cursor + 1, 0);
        while (r < n && !RowVisible(r))
            ++r;
        if (r >= n) {
            m_cursor = n;
            return grEOF;
        }
        m_cursor = r;
        break;
    }
    case gmPrior: {
        int r = std::min(m_cursor - 1, n - 1);
        while (r >= 0 && !RowVisible(r))
            --r;
        if (r < 0) {
            m_cursor = -1;
            return grBOF;
        }
        m_cursor = r;
        break;
    }
    case gmCurrent:
        // gmCurrent doesn't move: a row that is gone or now hidden gives grError, and the caller
        // has to try another mode.
        if (m_cursor < 0 || m_cursor >= n || !RowVisible(m_cursor))
            return grError;
        break;
    }
    FillBuffer(buffer, m_cursor, true);
    return grOK;
}

void TArrayDataSet::ClearRecordBuffer(RecordBuffer buffer)
{
    // Zeroing the record part sets the columns to null. The bookmark and its flag are left as they
    // are; PostRecordEdit later reads the flag to choose between append and insert.
    std::memset(buffer, 0, size_t(m_record_size));
    for (std::string& blob : m_buffer_blobs[buffer])
        blob.clear();
    uint8_t* info = buffer + InfoOffset();
    std::memset(info, 0, 4);
    info[4] = usInserted;
}

void TArrayDataSet::HandleNewRecord()
{
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields().Fields(i);
        String text = field->DefaultExpression();
        if (text.empty())
            continue;
        // A quoted default loses its outer quotes and has doubled ones halved: 'It''s' becomes
        // It's. The length test keeps a single quote character from counting as both ends.
        if (text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'')
            text = core::StringReplace(text.substr(1, text.size() - 2), u"''", u"'", core::rfReplaceAll);
        field->SetAsString(text);
    }
    // The base step runs after the defaults are set, so it finds them in the record.
    TDataSet::HandleNewRecord();
}

void TArrayDataSet::ReadBookmark(RecordBuffer buffer, void* data) const
{
    // The bookmark follows the six information bytes. With a record part of 17 bytes and no
    // calculated area, the record number is at 17, the status at 21, the flag at 22 and the
    // bookmark at 23 to 26.
    std::memcpy(data, buffer + InfoOffset() + InfoSize, BookmarkBytes);
}

void TArrayDataSet::WriteBookmark(RecordBuffer buffer, const void* data)
{
    std::memcpy(buffer + InfoOffset() + InfoSize, data, BookmarkBytes);
}

TBookmarkFlag TArrayDataSet::ReadBookmarkFlag(RecordBuffer buffer) const
{
    return TBookmarkFlag(buffer[InfoOffset() + 5]);
}

void TArrayDataSet::WriteBookmarkFlag(RecordBuffer buffer, TBookmarkFlag flag)
{
    buffer[InfoOffset() + 5] = uint8_t(flag);
}

void TArrayDataSet::SeekBookmark(const void* bookmark)
{
    int32_t id;
    std::memcpy(&id, bookmark, 4);
    int row = FindRow(id);
    // A bookmark to a deleted row puts the cursor past the end, where gmCurrent reports grError.
    m_cursor = row < 0 ? int(m_rows.size()) : row;
}

void TArrayDataSet::SeekRecordBuffer(RecordBuffer buffer)
{
    SeekBookmark(buffer + InfoOffset() + InfoSize);
}

bool TArrayDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    if (bookmark.size() != BookmarkBytes)
        return false;
    int32_t id;
    std::memcpy(&id, bookmark.data(), 4);
    return FindRow(id) >= 0;
}

int TArrayDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    // Two empty bookmarks are equal, and an empty one sorts before a filled one.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
    int32_t ia, ib;
    std::memcpy(&ia, a.data(), 4);
    std::memcpy(&ib, b.data(), 4);
    // Compares present positions, not ids, because a row inserted in the middle has a higher id
    // than the rows after it. A deleted row has position -1 and sorts before those that exist.
    int ra = FindRow(ia), rb = FindRow(ib);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

void TArrayDataSet::WriteRow(Row& row, RecordBuffer buffer)
{
    // Takes the record part alone; the calculated area and the information are not stored. The
    // row's data must already be m_record_size bytes long.
    std::memcpy(row.data.data(), buffer, size_t(m_record_size));
    row.blobs = m_buffer_blobs[buffer];
}

void TArrayDataSet::StoreAddRecord(RecordBuffer buffer, bool append)
{
    Row row{m_next_id++, std::vector<uint8_t>(size_t(m_record_size)), {}, usInserted};
    WriteRow(row, buffer);
    int n = int(m_rows.size());
    if (append || m_cursor < 0 || m_cursor >= n) {
        m_rows.push_back(row);
        m_cursor = n;
    } else {
        // Inserting before the current row leaves the cursor on the new one: with the cursor at 1,
        // the new row becomes 1 and the old one 2.
        m_rows.insert(m_rows.begin() + m_cursor, row);
    }
}

void TArrayDataSet::DeleteCurrentRecord()
{
    if (RefuseChanges)
        DatabaseError(RefusedChange);
    if (ReadOnlyStore)
        DatabaseError(texts::DataSetReadOnly);
    // After the erase the same cursor value stands on the following row, or past the end if the
    // last row went.
    if (m_cursor >= 0 && m_cursor < int(m_rows.size()))
        m_rows.erase(m_rows.begin() + m_cursor);
}

void TArrayDataSet::BeginRecordEdit()
{
    if (RefuseChanges)
        DatabaseError(RefusedChange);
    // Keeps the record as it was before the edit, for reads in dsOldValue. Both buffers have the
    // same size, and the blobs need a copy of their own.
    std::memcpy(m_old_scratch.data(), ActiveBuffer(), m_old_scratch.size());
    m_buffer_blobs[m_old_scratch.data()] = m_buffer_blobs[ActiveBuffer()];
    m_old_valid = true;
}

void TArrayDataSet::PostRecordEdit()
{
    // Runs before the store is touched, so that if it raises, m_rows stays unchanged.
    TDataSet::PostRecordEdit();
    RecordBuffer buffer = ActiveBuffer();
    if (State() == dsEdit) {
        Row& row = m_rows[size_t(m_cursor)];
        WriteRow(row, buffer);
        // A row still marked usInserted keeps that status when edited again.
        if (row.status == usUnmodified)
            row.status = usModified;
    } else {
        StoreAddRecord(buffer, ReadBookmarkFlag(buffer) == bfEOF);
    }
    m_old_valid = false;
}

RecordBuffer TArrayDataSet::ActiveRecBuf() const
{
    // Chooses the buffer that field reads and writes work on in the current state; null means
    // there is no record. Without an edit under way, dsOldValue falls back to the active record,
    // whose old and current values are the same.
    switch (State()) {
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return m_filter_buffer;
    case dsOldValue: return m_old_valid ? const_cast<uint8_t*>(m_old_scratch.data()) : (IsEmpty() ? nullptr : ActiveBuffer());
    default: return nullptr;
    }
}

const TArrayDataSet::Column* TArrayDataSet::ColumnOf(const TField* field) const
{
    // Field numbers start at 1 and follow the column order. A field without a column, such as a
    // calculated one, gives null.
    int number = field->FieldNo();
    if (number < 1 || number > int(m_columns.size()))
        return nullptr;
    return &m_columns[size_t(number - 1)];
}

bool TArrayDataSet::GetFieldData(TField* field, void* buffer)
{
    RecordBuffer rec = ActiveRecBuf();
    if (!rec)
        return false;
    if (field->FieldNo() > 0) {
        const Column* column = ColumnOf(field);
        if (!column)
            return false;
        bool present = rec[column->offset] != 0;
        // A null buffer just asks whether there is a value. Blob columns have no bytes here, so
        // they too answer with presence alone, and a null field leaves the caller's buffer
        // untouched.
        if (present && buffer && column->data_size > 0)
            std::memcpy(buffer, rec + column->offset + 1, size_t(column->data_size));
        return present;
    }
    switch (State()) {
    case dsBrowse: case dsEdit: case dsInsert: case dsCalcFields: case dsFilter: case dsBlockRead: break;
    default: return false;
    }
    return ReadCalcField(rec, field, buffer);
}

void TArrayDataSet::StoreFieldData(TField* field, const void* buffer)
{
    CheckFieldWrite(field);
    RecordBuffer rec = ActiveRecBuf();
    if (!rec)
        DatabaseError(texts::NotEditing);
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
        // Validation comes before the first byte is changed, so a rejected value leaves the old
        // one in place.
        field->Validate(buffer);
        const Column* column = ColumnOf(field);
        rec[column->offset] = buffer ? 1 : 0;
        if (buffer)
            std::memcpy(rec + column->offset + 1, buffer, size_t(column->data_size));
        else
            std::memset(rec + column->offset + 1, 0, size_t(column->data_size));
    } else {
        WriteCalcField(rec, field, buffer);
    }
    // Sent after the write, so that listeners read the new value.
    NotifyFieldWritten(field);
}

Variant TArrayDataSet::StateFieldValue(TDataSetState state, TField* field)
{
    // A record being inserted has no old values.
    if (state == dsOldValue && State() == dsInsert)
        return Variant::Null();
    return TDataSet::StateFieldValue(state, field);
}

std::unique_ptr<core::Stream> TArrayDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
    RecordBuffer rec = ActiveRecBuf();
    const Column* column = ColumnOf(field);
    // Without a record or a blob column the caller still gets a stream, one that reads and writes
    // 0 bytes and reports no change.
    if (!rec || !column || column->blob_index < 0)
        return std::make_unique<BlobStream>(*this, field, nullptr, nullptr, bmRead);
    if (!field->Modified() && mode != bmRead) {
        if (field->ReadOnly())
            DatabaseErrorFmt(texts::FieldReadOnly, field->DisplayName());
        if (State() != dsEdit && State() != dsInsert && State() != dsNewValue)
            DatabaseError(texts::NotEditing);
    }
    // The stream works directly on this buffer's blob, so it must be destroyed before the buffer
    // is refilled or disposed of. Its destructor also sets the null byte, so finish the stream
    // before posting.
    std::string* blob = &m_buffer_blobs[rec][size_t(column->blob_index)];
    return std::make_unique<BlobStream>(*this, field, blob, rec + column->offset, mode);
}

int TArrayDataSet::RecNo() const
{
    RecordBuffer rec = ActiveRecBuf();
    if (!rec)
        return 0;
    int32_t recNo;
    // The number was stored when the record was fetched; it isn't recounted here. A newly inserted
    // record shows 0.
    std::memcpy(&recNo, rec + InfoOffset(), 4);
    return recNo;
}

void TArrayDataSet::SetRecNo(int value)
{
    HandlerDoor::Road(*this, [&] {
        CheckBrowseMode();
        int index = 0;
        // Counts visible rows from 1, as FillBuffer numbers them: with row 1 hidden, value 3 lands
        // on row 3. A value out of range leaves the cursor where it is.
        for (int r = 0; r < int(m_rows.size()); ++r)
            if (RowVisible(r) && ++index == value) {
                DoBeforeScroll();
                m_cursor = r;
                Resync(rmExact | rmCenter);
                DoAfterScroll();
                return;
            }
    });
}

int TArrayDataSet::RecordCount() const
{
    if (!Active())
        return 0;
    // Counting runs RowVisible, which fills the scratch buffer and switches the state for a while,
    // so constness has to be cast away.
    auto* self = const_cast<TArrayDataSet*>(this);
    // The filter's handler may free this dataset.
    return HandlerDoor::Road(*self, [&] {
        int count = 0;
        for (int r = 0; r < int(m_rows.size()); ++r)
            if (self->RowVisible(r))
                ++count;
        return count;
    });
}

TUpdateStatus TArrayDataSet::UpdateStatus() const
{
    RecordBuffer rec = ActiveRecBuf();
    return rec ? TUpdateStatus(rec[InfoOffset() + 4]) : usUnmodified;
}

std::vector<TField*> TArrayDataSet::FieldsOf(StringView names) const
{
    // Keeps the order of the names, since MatchRow pairs the field at i with the key value at i.
    std::vector<TField*> fields;
    for (const String& name : SplitFieldNames(names))
        fields.push_back(FieldByName(name));
    return fields;
}

bool TArrayDataSet::MatchRow(int row, const std::vector<TField*>& fields, const Variant& values,
                             TLocateOptions options)
{
    // Reuses RowVisible's scratch buffer, so the visibility test has to be finished before this
    // call, as it is in Locate and Lookup.
    FillBuffer(m_filter_scratch.data(), row, false);
    RecordBuffer saved = m_filter_buffer;
    m_filter_buffer = m_filter_scratch.data();
    TDataSetState state = EnterTempState(dsFilter);
    bool match = true;
    try {
        for (size_t i = 0; i < fields.size() && match; ++i) {
            // Several fields expect an array with one key for each; a single field takes the value
            // itself.
            Variant key = fields.size() > 1 ? values.ArrayItem(int(i)) : values;
            Variant value = fields[i]->AsVariant();
            // Null matches null and nothing else.
            if (key.IsNull() || value.IsNull()) {
                match = key.IsNull() && value.IsNull();
            } else if (key.IsString() || value.IsString()) {
                String a = value.AsString(), b = key.AsString();
                // The stored text is cut to the key's length: "Smith" with the key "Sm" becomes
                // "Sm" and matches.
                if (options & loPartialKey)
                    a = a.substr(0, b.size());
                match = (options & loCaseInsensitive) ? core::AnsiSameText(a, b) : a == b;
            } else {
                match = value == key;
            }
        }
    } catch (...) {
        // The state and buffer are restored before rethrowing; otherwise later field reads would
        // still go to the scratch row.
        LeaveTempState(state);
        m_filter_buffer = saved;
        throw;
    }
    LeaveTempState(state);
    m_filter_buffer = saved;
    return match;
}

bool TArrayDataSet::Locate(StringView keyFields, const Variant& keyValues, TLocateOptions options)
{
    return HandlerDoor::Road(*this, [&] {
        CheckBrowseMode();
        DoBeforeScroll();
        std::vector<TField*> fields = FieldsOf(keyFields);
        // The first visible match in row order wins. Without one, the cursor stays put and
        // DoAfterScroll isn't called, though DoBeforeScroll already was.
        for (int r = 0; r < int(m_rows.size()); ++r)
            if (RowVisible(r) && MatchRow(r, fields, keyValues, options)) {
                m_cursor = r;
                Resync(rmExact | rmCenter);
                DoAfterScroll();
                return true;
            }
        return false;
    });
}

Variant TArrayDataSet::Lookup(StringView keyFields, const Variant& keyValues, StringView resultFields)
{
    return HandlerDoor::Road(*this, [&] {
        CheckBrowseMode();
        std::vector<TField*> keys = FieldsOf(keyFields);
        std::vector<TField*> results = FieldsOf(resultFields);
        for (int r = 0; r < int(m_rows.size()); ++r) {
            // Options of 0 mean that text is compared whole and with case.
            if (!RowVisible(r) || !MatchRow(r, keys, keyValues, 0))
                continue;
            // The found record with its calculated fields, read without moving the cursor.
            FillBuffer(TempBuffer(), r, false);
            RecordBuffer saved = m_filter_buffer;
            m_filter_buffer = TempBuffer();
            TDataSetState state = EnterTempState(dsFilter);
            Variant result;
            try {
                // One result field gives its plain value, several give an array in the order of
                // the names.
                if (results.size() == 1) {
                    result = results[0]->AsVariant();
                } else {
                    Variant::Items items;
                    for (TField* f : results)
                        items.push_back(f->AsVariant());
                    result = Variant::ArrayOf(std::move(items));
                }
            } catch (...) {
                LeaveTempState(state);
                m_filter_buffer = saved;
                throw;
            }
            LeaveTempState(state);
            m_filter_buffer = saved;
            return result;
        }
        return Variant::Null();
    });
}

bool TArrayDataSet::FindFilteredRecord(bool restart, bool goForward)
{
    if (!CheckBrowseMode() || !DoBeforeScroll())
        return false;  // freed by a handler
    // Fetching moves m_cursor along with the buffers, so it is first brought back to the active
    // record, from which the next or prior search starts.
    UpdateCursorPos();
    bool found = false;
    int n = int(m_rows.size());
    // Makes RowVisible ask the handler even when Filtered is off.
    m_search_filter = true;
    try {
        // A restart begins at the first or last row, otherwise the search begins beside the
        // cursor. With no rows, r is already out of range and nothing is found.
        int r = goForward ? (restart ? 0 : m_cursor + 1) : (restart ? n - 1 : m_cursor - 1);
        while (r >= 0 && r < n && !RowVisible(r))
            r += goForward ? 1 : -1;
        found = r >= 0 && r < n;
        if (found)
            m_cursor = r;
    } catch (const EDataSetFreedInApply&) {
        throw;  // the filter's handler freed this dataset
    } catch (...) {
        m_search_filter = false;
        throw;
    }
    // Must be cleared before Resync; otherwise an unfiltered dataset would refill its buffers with
    // matching rows only.
    m_search_filter = false;
    if (found) {
        Resync(rmExact | rmCenter);
        DoAfterScroll();
    }
    SetFound(found);
    return found;
}

void TArrayDataSet::SetFiltered(bool value)
{
    HandlerDoor::Road(*this, [&] {
        if (Active())
            CheckBrowseMode();
        TDataSet::SetFiltered(value);
        // The set of visible rows has changed and the current row may now be hidden, so the
        // dataset goes back to the first.
        if (Active())
            First();
    });
}

void TArrayDataSet::SetOnFilterRecord(FilterRecordEvent handler)
{
    // A pending edit is settled while the old filter still applies; a closed dataset just stores
    // the handler.
    if (Active())
        CheckBrowseMode();
    TDataSet::SetOnFilterRecord(std::move(handler));
    if (Active())
        First();
}

} // namespace data::test
