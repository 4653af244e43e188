// The dataset: a cursor over records kept by a descendant, seen through a ring of record buffers.
//
// The ring holds as many buffers as the most demanding data link asks for (at least one); the active
// buffer is the current record, and the buffers around it are the records before and after, as far
// as they are fetched. Moves shift the ring and fetch only what comes into view, and every change is
// told to the data sources and their links as a data event. The descendant owns the records and
// plugs into the protected hooks below: it opens and closes its store, makes and frees buffers of its
// own layout, fetches a record into a buffer, keeps bookmarks in its buffers, and carries out the
// edit cycle. Calculated and lookup fields live in a calculated area of each buffer after the
// descendant's record part: per field one presence byte and the field-buffer form.
#pragma once

#include "core/component.h"
#include "core/stream.h"
#include "data/dataset/fielddefs.h"
#include "data/dataset/fields.h"
#include "data/dataset/handler.h"
#include "data/dataset/indexdefs.h"
#include "data/dataset/params.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace data {

class TDataSource;
class TDataLink;

using RecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

// A walk over the listeners a dataset or data source tells of an event. A listener's handler may
// free other listeners, or the object that walks (a form freed with everything on it): the walk
// calls only listeners still in the live list, and stops once its object is gone. Walks nest (a
// handler may start another event), so the object keeps a chain of them and marks every one from
// its destructor. A data link keeps one the same way for its own calls into a handler.
class ListenerWalk {
public:
    // The chain keeps this walk's address only while it lives, or once its owner is gone and the
    // chain with it; the compiler cannot see the second case.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    explicit ListenerWalk(ListenerWalk*& innermost) : m_innermost(&innermost), m_outer(innermost)
    {
        innermost = this;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ~ListenerWalk()
    {
        if (m_owner_gone)
            return;
        // Walks end innermost first, but not always (an optional one reset while a later one
        // lives): one that ends out of turn is unlinked where it stands, so the later one still
        // hears of its owner's end.
        for (ListenerWalk** link = m_innermost; *link; link = &(*link)->m_outer)
            if (*link == this) {
                *link = m_outer;
                return;
            }
    }
    ListenerWalk(const ListenerWalk&) = delete;
    ListenerWalk& operator=(const ListenerWalk&) = delete;

    bool OwnerGone() const { return m_owner_gone; }
    // Whether listener may still be called: the owner lives and live still holds it.
    template <class T> bool Reaches(const std::vector<T*>& live, T* listener) const
    {
        return !m_owner_gone && std::find(live.begin(), live.end(), listener) != live.end();
    }
    // From the owner's destructor: every walk under way learns that the owner is gone.
    static void OwnerDestroyed(ListenerWalk* innermost)
    {
        for (; innermost; innermost = innermost->m_outer)
            innermost->m_owner_gone = true;
    }

private:
    ListenerWalk** m_innermost;
    ListenerWalk* m_outer;
    bool m_owner_gone = false;
};

// Held by a frame across a call whose handlers may free Owner: the frame leaves it alone once it
// went. Chain is the owner's list of walks under way, which its destructor marks.
template <class Owner, ListenerWalk* Owner::*Chain> class OwnerLifeline {
public:
    explicit OwnerLifeline(Owner& Object) : m_walk(Object.*Chain) {}
    bool Gone() const { return m_walk.OwnerGone(); }
    const ListenerWalk& Walk() const { return m_walk; }

private:
    ListenerWalk m_walk;
};

class TDataSet : public core::Component {
public:
    // The dataset's events run on the roads of cached changes too (a settle shows the records again,
    // an apply scrolls): they are called through the handler door.
    using DataSetNotify = THandler<void(TDataSet& dataSet)>;
    using DataSetErrorEvent = THandler<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
    using FilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;
    using FilterRecordHandler = THandler<void(TDataSet& dataSet, bool& accept)>;

    explicit TDataSet(core::Component* owner = nullptr);
    ~TDataSet() override;

    // ---- Lifecycle ----
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return m_state != dsInactive && m_state != dsOpening; }
    virtual void SetActive(bool value);
    TDataSetState State() const { return m_state; }
    // How many times the cursor ended (a close, an open that failed) and its buffers went: a step
    // that holds the dataset's buffers or records across a handler compares it to learn whether the
    // handler closed the dataset under it.
    unsigned CursorStops() const { return m_cursor_stops; }
    // How many records the dataset began to edit or add (an edit, an insert or an append, an added
    // record), counting each end of the cursor too: a step that sends or writes the record being
    // edited across a handler compares it to learn whether the handler left that record for another
    // (a cancel and an append leave the state as it was and the cursor running).
    unsigned RecordsBegun() const { return m_records_begun; }
    // Where the dataset stands among its records: how many it began (RecordsBegun) and its state. A
    // step that holds the record being edited, posted or deleted across a handler marks it before and
    // asks StillOn after: false once the handler closed the dataset, ended the edit or began another
    // record.
    struct RecordMark {
        unsigned begun = 0;
        TDataSetState state = dsInactive;
    };
    // How many times a buffer of the ring was read anew, given a new record, moved or freed: a step
    // that holds the active record's buffer across a call compares it to learn whether the buffer
    // still holds that record where it stood.
    unsigned RecordsShown() const { return m_records_shown; }
    // How many temporary states were entered: each lends the buffer of its state anew.
    unsigned TempStatesEntered() const { return m_temp_states_entered; }
    RecordMark MarkRecord() const { return {m_records_begun, m_state}; }
    bool StillOn(const RecordMark& mark) const { return m_records_begun == mark.begun && m_state == mark.state; }
    void CheckActive() const;
    void CheckInactive() const;
    void Loaded() override;

    // ---- Navigation ----
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    bool IsEmpty() const;
    // -1 where the descendant keeps no record numbers.
    virtual int RecNo() const { return -1; }
    virtual void SetRecNo(int) {}
    virtual int RecordCount() const { return -1; }
    virtual bool IsSequenced() const { return false; }
    void Refresh();
    virtual void Resync(TResyncModes mode);
    void UpdateCursorPos();
    void CursorPosChanged() { m_current_record = -1; }

    // ---- Editing ----
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    virtual void Delete();
    // Adds a whole record at once, fields in order (Null leaves a field empty).
    void InsertRecord(const std::vector<Variant>& values) { AddRecordValues(values, false); }
    void AppendRecord(const std::vector<Variant>& values) { AddRecordValues(values, true); }
    // Posts a changed record being edited, cancels an unchanged one. False when a handler of that
    // (or a control told of it) freed this dataset: the caller then stops and reads nothing of it.
    bool CheckBrowseMode();
    void UpdateRecord();
    virtual bool CanModify() const { return true; }
    bool Modified() const { return m_modified; }
    void ClearFields();

    // ---- Bookmarks ----
    bool BookmarkAvailable() const;
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    TBookmark Bookmark() const { return GetBookmark(); }
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    virtual bool BookmarkValid(const TBookmark&) const { return false; }
    virtual int CompareBookmarks(const TBookmark&, const TBookmark&) const { return 0; }
    int BookmarkSize() const { return m_bookmark_size; }

    // ---- Fields ----
    TFields& Fields() { return *m_fields; }
    const TFields& Fields() const { return *m_fields; }
    int FieldCount() const { return m_fields->Count(); }
    TFieldDefs& FieldDefs() { return *m_field_defs; }
    TFieldDefList& FieldDefList();
    // Every field, children of structured fields included, in order.
    std::vector<TField*> FieldList() const;
    TField* FindField(StringView name) const;
    // Raises "Field '%s' not found".
    TField* FieldByName(StringView name) const;
    TField* FieldByNumber(int fieldNo) const;
    // The values of fields named by a ";"-separated list: one value, or an array of them.
    Variant FieldValues(StringView names) const;
    void SetFieldValues(StringView names, const Variant& value);
    // Whether the fields were made from the definitions by Open (and go again with Close).
    bool DefaultFields() const { return m_default_fields; }
    // Structured fields hold their children (true), or the children stand among the dataset's
    // fields under their full names (false).
    bool ObjectView() const { return m_object_view; }
    void SetObjectView(bool value);
    // Makes the field definitions up to date (the store is asked when they are not).
    void InitFieldDefs();
    // Checks field against def: "Type mismatch ..." or, for strings and bytes, "Size mismatch ...".
    void CheckFieldCompatibility(TField& field, TFieldDef& def) const;
    // Makes default fields from the definitions and frees them.
    void CreateFields();
    void DestroyFields();

    // ---- Field data ----
    virtual bool GetFieldData(TField* field, void* buffer);
    virtual bool GetFieldData(int fieldNo, void* buffer);
    virtual bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
    // A field's write: its OnValidate and OnChange, and the controls told, may free this dataset.
    void SetFieldData(TField* field, const void* buffer);
    void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
    virtual std::unique_ptr<core::Stream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    // Converts between the dataset's native form (dates as day numbers and milliseconds) and the
    // field's value form (dates as TDateTime); other forms are copied.
    virtual void ConvertFieldBuffer(TField* field, const void* source, void* dest, bool toNative);
    int CalcFieldsSize() const { return m_calc_fields_size; }

    // ---- Controls and data events ----
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disable_count != 0; }
    // The controls and the sources told may free this dataset.
    void DataEvent(TDataEvent event, intptr_t info);
    // Whether dataSource feeds this dataset through a link chain (master/detail).
    bool IsLinkedTo(TDataSource* dataSource) const;
    virtual TDataSource* DataSource() const { return nullptr; }

    // ---- Filters and search ----
    bool Filtered() const { return m_filtered; }
    virtual void SetFiltered(bool value);
    const String& Filter() const { return m_filter_text; }
    virtual void SetFilter(StringView text);
    TFilterOptions FilterOptions() const { return m_filter_options; }
    virtual void SetFilterOptions(TFilterOptions options);
    const FilterRecordHandler& OnFilterRecord() const { return m_on_filter_record; }
    virtual void SetOnFilterRecord(FilterRecordEvent handler);
    bool FindFirst();
    bool FindLast();
    bool FindNext();
    bool FindPrior();
    bool Found() const { return m_found; }
    virtual bool Locate(StringView keyFields, const Variant& keyValues, TLocateOptions options);
    virtual Variant Lookup(StringView keyFields, const Variant& keyValues, StringView resultFields);
    virtual TUpdateStatus UpdateStatus() const { return usUnmodified; }

    // ---- Block reading ----
    int BlockReadSize() const { return m_block_read_size; }
    virtual void SetBlockReadSize(int value);

    // ---- Nested datasets ----
    TDataSetField* DataSetField() const { return m_dataset_field; }
    const std::vector<TDataSet*>& NestedDataSets() const { return m_nested_datasets; }

    // ---- Master and detail ----
    // The pairs of master and detail fields that link this dataset to its master; none here.
    virtual void GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail);

    // ---- Provider support ----
    // What a provider asks of the dataset it resolves through. The answers here are those of a
    // dataset that knows no SQL: nothing run, no text, no transaction.
    // Runs sql with params; with resultSet, a dataset of the rows is handed back. Rows affected.
    virtual int PSExecuteStatement(StringView sql, TParams* params, std::unique_ptr<TDataSet>* resultSet = nullptr);
    // The fields flagged as key fields, ";"-separated.
    virtual String PSGetKeyFields();
    virtual String PSGetQuoteChar() { return String(); }
    virtual String PSGetTableName() { return String(); }
    virtual void PSSetCommandText(StringView) {}
    virtual void PSEndTransaction(bool) {}
    virtual void PSExecute() {}
    virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
    virtual TParams* PSGetParams() { return nullptr; }
    virtual bool PSInTransaction() { return false; }
    virtual bool PSIsSQLBased() { return false; }
    virtual bool PSIsSQLSupported() { return false; }
    virtual void PSReset() {}
    virtual void PSSetParams(TParams*) {}
    virtual void PSStartTransaction() {}
    // Applies one change of delta; false: not done here, the provider does it.
    virtual bool PSUpdateRecord(TUpdateKind, TDataSet*) { return false; }

    // ---- Events ----
    DataSetNotify BeforeOpen{"BeforeOpen"}, AfterOpen{"AfterOpen"};
    DataSetNotify BeforeClose{"BeforeClose"}, AfterClose{"AfterClose"};
    DataSetNotify BeforeInsert{"BeforeInsert"}, AfterInsert{"AfterInsert"};
    DataSetNotify BeforeEdit{"BeforeEdit"}, AfterEdit{"AfterEdit"};
    DataSetNotify BeforePost{"BeforePost"}, AfterPost{"AfterPost"};
    DataSetNotify BeforeCancel{"BeforeCancel"}, AfterCancel{"AfterCancel"};
    DataSetNotify BeforeDelete{"BeforeDelete"}, AfterDelete{"AfterDelete"};
    DataSetNotify BeforeScroll{"BeforeScroll"}, AfterScroll{"AfterScroll"};
    DataSetNotify BeforeRefresh{"BeforeRefresh"}, AfterRefresh{"AfterRefresh"};
    DataSetNotify OnCalcFields{"OnCalcFields"}, OnNewRecord{"OnNewRecord"};
    DataSetErrorEvent OnPostError{"OnPostError"}, OnEditError{"OnEditError"}, OnDeleteError{"OnDeleteError"};

protected:
    // Switches to a temporary state and back on every exit of its scope (defined below).
    class TempStateGuard;
    // Sets a member of this dataset's for a scope, and puts its value back on every exit while the
    // dataset is there (defined below).
    template <class T> class ValueBack;
    // Points the calculated fields' reads and writes at buffer until the scope of what it returns
    // ends: for a search that reads the values that the calculation of its buffer gave (the
    // calculation itself puts back the buffer it found).
    ValueBack<RecordBuffer> CalcBufferFor(RecordBuffer buffer);
    // Refuses a call that frees, drops or moves records of the store (Action names it: "refresh",
    // "delete a record of") while a temporary state is open: a calculation, a filter or a read of
    // values under way holds a record or walks the store's records, and would go on over ones the
    // store no longer has. A handler of that calculation or filter hears the refusal.
    void CheckNoTempState(StringView Action) const;
    // Marks the hand-over of the active buffer's record to the store (a post, an added record) until
    // the scope of what it returns ends. The store may run handlers meanwhile in a temporary state
    // (its filter's decision on the record, a calculation for it): the buffers still hold the record
    // being stored, so a call of those handlers that moves this dataset or changes its buffers is
    // refused (CheckNoRecordStore).
    // A close of the cursor meanwhile (the handler closed and perhaps opened this dataset again) ends
    // the mark: the store under way went with it.
    struct RecordStoreMark {
        int TempStates = -1;  // m_temp_states as the store began (-1: no store under way)
        unsigned CursorStops = 0;
    };
    ValueBack<RecordStoreMark> RecordStoreUnderWay();
    // Refuses Action ("move", "edit") to a handler that a record's store runs in a temporary state.
    void CheckNoRecordStore(StringView Action) const;
    // A post, an added record (InsertRecord, AppendRecord) or a delete whose change the store made
    // although a failure came after (a road's stop that a handler of the store raised once it had
    // the record, a filter that raised once the record was gone): it ends as made, and Failure is
    // raised after it.
    void EndChangeAsMade(std::exception_ptr Failure) { m_post_failure = std::move(Failure); }

    // ---- Descendant hooks: the store ----
    // OpenStore and StartCursor may run a statement whose event frees this dataset: their callers
    // leave it alone once it went.
    virtual void OpenStore();
    virtual void CloseStore();
    virtual bool StoreIsOpen() const;
    // Opens the cursor (or, with infoQuery, only reads the field definitions).
    virtual void StartCursor(bool infoQuery);
    virtual void StopCursor();
    virtual void InitStoreFieldDefs();
    virtual void RefreshStore();
    // Runs Refresh's whole road (from BeforeRefresh to AfterRefresh): a descendant may hold the
    // dataset around it.
    virtual void RunRefresh(const std::function<void()>& Refresh) { Refresh(); }
    virtual int StoreRecordSize() const;

    // ---- Descendant hooks: buffers and records ----
    virtual RecordBuffer NewRecordBuffer();
    virtual void DisposeRecordBuffer(RecordBuffer& buffer);
    virtual TGetResult FetchRecord(RecordBuffer buffer, TGetMode mode, bool doCheck);
    virtual void ClearRecordBuffer(RecordBuffer buffer);
    virtual void PrepareNewRecord(RecordBuffer buffer);
    virtual void ClearCalculatedPart(RecordBuffer buffer);
    virtual void ReadBookmark(RecordBuffer buffer, void* data) const;
    virtual void WriteBookmark(RecordBuffer buffer, const void* data);
    virtual TBookmarkFlag ReadBookmarkFlag(RecordBuffer buffer) const;
    virtual void WriteBookmarkFlag(RecordBuffer buffer, TBookmarkFlag flag);
    virtual void SeekBookmark(const void* bookmark);
    virtual void SeekRecordBuffer(RecordBuffer buffer);
    virtual void MoveToBegin();
    virtual void MoveToEnd();
    // Last's move behind the last record: a dataset that fetches on demand may fetch the rest first.
    virtual void MoveToLast() { MoveToEnd(); }

    // ---- Descendant hooks: editing ----
    // Runs Change, a whole call that writes a record's change where the data lives (Post, Delete,
    // an added record, a descendant's deferred post). A descendant that sends the change through
    // statements frames it here; the base just runs it.
    virtual void RunRecordChange(const std::function<void()>& Change) { Change(); }
    virtual void StoreAddRecord(RecordBuffer buffer, bool append);
    virtual void DeleteCurrentRecord();
    virtual void BeginRecordInsert() {}
    virtual void BeginRecordEdit() {}
    // Raises where the descendant cannot begin to add a record now (an insert, an append, an added
    // record), after the browse mode and the read-only checks; the base adds any.
    virtual void CheckRecordAdd() const {}
    // The base checks the required fields.
    virtual void PostRecordEdit();
    virtual void CancelRecordEdit() {}
    virtual void HandleNewRecord();
    virtual void StoreFieldData(TField* field, const void* buffer);
    virtual void StoreFieldData(TField* field, const void* buffer, bool nativeFormat);
    virtual Variant StateFieldValue(TDataSetState state, TField* field);
    // Writes field's value as the record is seen in state (Null clears); 64-bit integers are
    // written as such, not through a narrower kind.
    virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
    virtual FieldFactory FieldClassOf(TFieldType type);
    virtual void ReleaseBlobField(TField*) {}
    // An exception raised inside an event the dataset handles itself (a filter handler).
    virtual void ReportException(const std::exception& error);
    virtual void HandleAfterOpen();
    virtual void HandleDataEvent(TDataEvent event, intptr_t info);
    // Calls action for each nested dataset that is active when its turn comes, walked as the sources
    // are: one that an earlier call freed or took out is passed over. False once a call freed this
    // dataset.
    bool ForEachActiveNestedDataSet(const std::function<void(TDataSet& nested)>& action);

    virtual bool FindFilteredRecord(bool restart, bool goForward);

    // ---- For descendants ----
    // Runs step (Post or Cancel of the record being edited); false when a handler freed this dataset.
    bool Outlives(void (TDataSet::*step)())
    {
        Lifeline alive(*this);
        (this->*step)();
        return !alive.Gone();
    }
    // Calls handler, if any, through the handler door; false when it freed this dataset, which the
    // caller then leaves alone.
    bool Notify(const DataSetNotify& handler);
    // The same for a before-handler of a road that goes on over this dataset in the state it has:
    // false also when the handler left it in another state (closed it, as freeing its connection
    // does, or ended its edit), which the road then leaves alone, ending quietly as when freed.
    bool NotifyBefore(const DataSetNotify& handler);
    // False when the handler freed this dataset or changed its state.
    bool DoBeforeScroll()
    {
        CheckNoRecordStore(u"move");
        return NotifyBefore(BeforeScroll);
    }
    virtual void DoAfterScroll() { Notify(AfterScroll); }
    void SetBookmarkSize(int size) { m_bookmark_size = size; }
    // The active record's buffer, also while a record is inserted into an empty dataset (the ring
    // counts it only once it is posted); null only without buffers.
    RecordBuffer ActiveBuffer() const
    {
        return size_t(m_active_record) < m_buffers.size() ? m_buffers[size_t(m_active_record)] : nullptr;
    }
    RecordBuffer CalcBuffer() const { return m_calc_buffer; }
    RecordBuffer TempBuffer() const { return m_temp_buffer; }
    RecordBuffer Buffers(int index) const { return m_buffers[index]; }
    // The ring's buffers and the one past them (none while closed).
    int BufListSize() const { return int(m_buffers.size()); }
    int BufferCount() const { return m_buffer_count; }
    int BufferRecordCount() const { return m_record_count; }
    int ActiveRecord() const { return m_active_record; }
    int CurrentRecord() const { return m_current_record; }
    // The buffer of a record is current only when the cursor stands on it.
    void SetCurrentRecord(int index);
    // Runs the calculation of calculated and lookup fields for buffer (dsCalcFields).
    void CalculateFields(RecordBuffer buffer);
    void GetCalcFields(RecordBuffer buffer);
    bool HasCalcFields() const { return m_calc_fields_size > 0; }
    // The calculated area of buffer: reads the presence byte (and the data when dest is given),
    // writes the data (null source: absent).
    bool ReadCalcField(RecordBuffer buffer, TField* field, void* dest) const;
    void WriteCalcField(RecordBuffer buffer, TField* field, const void* source);
    // The common checks of a field write: edit state, read-only field; raises the fixed errors.
    void CheckFieldWrite(TField* field) const;
    // Temporary states switch reading to another buffer without telling the controls.
    TDataSetState EnterTempState(TDataSetState state);
    void LeaveTempState(TDataSetState state);
    void SetState(TDataSetState state);
    void SetModified(bool value) { m_modified = value; }
    void CheckRequiredFields();
    void CheckCanModify() const;
    void SetFound(bool value) { m_found = value; }
    void ClearBuffers();
    bool InternalCalcFields() const { return m_internal_calc_fields; }
    // Finds the definition of every data field and lays out the calculated area (binding), or
    // lets go of lookup bindings.
    void BindFields(bool binding);
    // Raises the field-change data event after a field write, outside the temporary states.
    void NotifyFieldWritten(TField* field);

private:
    friend class TField;
    friend class TFields;
    friend class TFieldDefs;
    friend class TFieldDef;
    friend class TDataSource;
    friend class TDataLink;
    friend class TDataSetField;

    void OpenCursorComplete();
    void DoInternalOpen();
    void SetBufListSize(int size);
    void SetBufferCount(int count);
    void UpdateBufferCount();
    void ActivateBuffers();
    void MoveBuffer(int from, int to);
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    // False when a handler freed this dataset.
    bool BeginInsertAppend();
    // The search of FindFirst and its kin; false also when a handler freed this dataset.
    bool FindRecord(bool restart, bool goForward);
    void EndInsertAppend();
    // Runs the steps of Insert or Append that put the new record's buffer into the ring, up to the
    // store's start of the insert; a failure reads the records anew.
    void AddingRecord(const std::function<void()>& Steps);
    void AddRecordValues(const std::vector<Variant>& values, bool append);
    template <class Operation> void CheckOperation(Operation operation, const DataSetErrorEvent& errorEvent);
    void NotifyDataSources(TDataEvent event, intptr_t info);
    void FieldListChanged();
    void AdjustFirstRecords(int delta);

    TDataSetState m_state = dsInactive;
    std::unique_ptr<TFields> m_fields;
    std::unique_ptr<TFieldDefs> m_field_defs;
    std::unique_ptr<TFieldDefList> m_field_def_list;
    std::vector<TDataSource*> m_data_sources;
    ListenerWalk* m_walks = nullptr;  // walks and calls under way that a handler may outlive
    std::vector<TDataSet*> m_nested_datasets;
    TDataSetField* m_dataset_field = nullptr;

    // The ring: m_buffers has m_buffer_count + 1 entries; the one past the ring receives fetches.
    std::vector<RecordBuffer> m_buffers;
    int m_buffer_count = 0;
    int m_record_count = 0;
    int m_active_record = 0;
    int m_current_record = -1;
    RecordBuffer m_calc_buffer = nullptr;
    RecordBuffer m_temp_buffer = nullptr;
    bool m_bof = true;
    bool m_eof = true;
    // The ring shows no record because a reading failed, not because the store holds none.
    bool m_ring_lost = false;

    int m_bookmark_size = 0;
    int m_calc_fields_size = 0;
    // The values of calculated variant fields by their place in a buffer's calculated area, which
    // holds a pointer to one of them.
    std::map<const uint8_t*, Variant> m_calc_variants;
    bool m_internal_calc_fields = false;
    bool m_modified = false;
    bool m_default_fields = false;
    bool m_object_view = true;
    bool m_internal_open_complete = false;
    // Closes of this dataset under way (a handler of a close's steps may not open it), and closes
    // that ended their cursor (a close finished inside another ends that one).
    int m_closing = 0;
    unsigned m_closes_finished = 0;
    unsigned m_cursor_stops = 0;
    unsigned m_records_begun = 0;
    unsigned m_records_shown = 0;
    unsigned m_temp_states_entered = 0;
    // Temporary states entered and not yet left: a calculation, a filter or a read of a record's
    // values is under way, over buffers and records that a reopen of the store would free.
    int m_temp_states = 0;
    // The store taking the active buffer's record, if any.
    RecordStoreMark m_record_store;
    // What EndChangeAsMade kept for the post, add or delete under way.
    std::exception_ptr m_post_failure;
    // Lookups of lookup fields into this dataset under way: a calculation that they run computes no
    // lookup field that leads back into this dataset.
    int m_lookups_running = 0;
    bool m_streamed_active = false;
    bool m_found = false;
    int m_disable_count = 0;
    TDataSetState m_disable_state = dsInactive;
    TDataEvent m_enable_event = deDataSetChange;
    int m_block_read_size = 0;

    bool m_filtered = false;
    String m_filter_text;
    TFilterOptions m_filter_options = 0;
    FilterRecordHandler m_on_filter_record{"OnFilterRecord"};

public:
    // Held across a call into handlers, one of which may free this dataset (its form with it).
    using Lifeline = OwnerLifeline<TDataSet, &TDataSet::m_walks>;

private:
    // The end of a post or an add whose record the store kept although the failure late came after:
    // the record is shown all the same (its calculated fields too), apart from the road whose stop
    // late may be; a failure of that showing is let go, and late is raised.
    [[noreturn]] void ShowRecordThenRaise(const Lifeline& alive, std::exception_ptr late);
};

// A handler in the state may free the dataset: its door then lets the road's end through the guard,
// which touches nothing. One that closed it (and perhaps opened it again) left it the state it has
// now, which stays: the state saved was that of a cursor that ended.
class TDataSet::TempStateGuard {
public:
    TempStateGuard(TDataSet& dataSet, TDataSetState state)
        : m_dataset(dataSet), m_alive(dataSet), m_stops(dataSet.CursorStops()), m_saved(dataSet.EnterTempState(state))
    {
    }
    ~TempStateGuard()
    {
        if (!m_alive.Gone())
            m_dataset.LeaveTempState(m_dataset.CursorStops() == m_stops ? m_saved : m_dataset.State());
    }
    TempStateGuard(const TempStateGuard&) = delete;
    TempStateGuard& operator=(const TempStateGuard&) = delete;

private:
    TDataSet& m_dataset;
    Lifeline m_alive;
    unsigned m_stops;
    TDataSetState m_saved;
};

template <class T> class TDataSet::ValueBack {
public:
    ValueBack(TDataSet& dataSet, T& slot, T value) : m_alive(dataSet), m_slot(slot), m_saved(std::exchange(slot, value)) {}
    ~ValueBack()
    {
        if (!m_alive.Gone())
            m_slot = m_saved;
    }
    ValueBack(const ValueBack&) = delete;
    ValueBack& operator=(const ValueBack&) = delete;

private:
    Lifeline m_alive;
    T& m_slot;
    T m_saved;
};

inline TDataSet::ValueBack<RecordBuffer> TDataSet::CalcBufferFor(RecordBuffer buffer)
{
    return {*this, m_calc_buffer, buffer};
}

inline TDataSet::ValueBack<TDataSet::RecordStoreMark> TDataSet::RecordStoreUnderWay()
{
    return {*this, m_record_store, RecordStoreMark{m_temp_states, m_cursor_stops}};
}

} // namespace data
