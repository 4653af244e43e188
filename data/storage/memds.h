// The in-memory dataset: our dataset base's record-buffer protocol over a record store, with editing,
// blobs, calculated fields kept in the store, a deferred post, rowset XML output, record search (a
// binary search over sorted data), filters, local sorting and cached updates. Every dataset of
// the database layer descends from it and brings its own store and dataset service.
//
// Record buffer, from its start: the store's record (RecordSize bytes); the calculated part (the
// base's calculated area without store descriptors for calculated fields, the store's calculated part
// with them, nothing when they are cached in the record); 7 bytes of record information (record
// number int32, update status, bookmark flag, complex-fields flag); the store's bookmark (16 bytes).
//
// Also here: the map between the store's data-type codes and the field types, and the stream the
// dataset hands out for a blob field.
#pragma once

#include "data/dataset/dataset.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memdata.h"
#include "data/storage/sortcolumns.h"

#include <memory>
#include <optional>
#include <vector>

namespace data {

class TMemDataSet;
class TDataSetService;

// A dataset-service class: the function that makes a service of it for a dataset.
using TDataSetServiceClass = std::unique_ptr<TDataSetService> (*)(TMemDataSet* DataSet);

// Store codes to field types and back. A provider's dataset may bring its own map.
class TDataTypesMap {
public:
    virtual ~TDataTypesMap() = default;
    // Assertion failure "Unknown data type" for a code without a field type (31 included).
    virtual TFieldType GetFieldType(uint16_t DataType) const;
    // 0 for a field type without a code.
    virtual int GetDataType(TFieldType FieldType) const;
};

// A blob field's value in the record buffer of the dataset's current state, through the store.
// A stream opened while a record is edited or inserted belongs to that edit: once the edit ends, a
// write, truncation or resize through it raises "Dataset not in edit or insert mode", and its close
// neither marks the field written nor tells of a field change. A stream opened to read writes only
// into the record an edit holds in its buffer, and then belongs to that edit. A stream whose dataset
// closed or went has no buffer left: it reads and writes nothing, and its size is 0; so has one whose
// edit ended, whose buffer lent for a state (a calculation, a filter, a value old or new, a change
// being applied) was taken back, or whose record the active buffer no longer shows where it stood.
class TBlobStream : public core::Stream {
public:
    // The field's dataset must be a TMemDataSet (EInvalidCast otherwise). Without a buffer for the
    // state the stream stays closed: reads and writes move nothing and the size is 0.
    TBlobStream(TBlobField* Field, TBlobStreamMode Mode);
    ~TBlobStream() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Not clamped to the size: a read past the end moves nothing. A position before the start raises
    // EStreamError.
    int64_t Seek(int64_t Offset, core::SeekOrigin Origin) override;
    int64_t Size() override;
    void SetSize(int64_t NewSize) override;
    void Truncate();

private:
    bool Wide() const;
    bool OldValue() const;
    // Whether the stream belongs to an edit or insert that has ended (posted, cancelled, closed) or
    // given way to another record: its record is stored or restored by then, and a write into it
    // would change a record that no edit holds.
    bool EditEnded() const;
    // Whether the dataset was freed or closed since the stream opened.
    bool DataSetClosed() const;
    // Whether the buffer lent for the state the stream opened in was taken back: the state was left,
    // entered again (lending a buffer anew), or the records it showed changed.
    bool LendingEnded() const;
    // Whether the buffer no longer holds the stream's record: the dataset was freed or closed (its
    // fields may have gone too), the stream's edit ended, its lending ended, or the record shown in
    // the active buffer changed (moved, read anew, deleted).
    bool BufferGone() const;
    // Whether the dataset edits the stream's buffer: a stream opened to read writes only into the
    // record an edit holds, and joins that edit.
    bool EditsBuffer() const;
    void CheckEditOn();

    TBlobField* FField;
    TMemDataSet* FDataSet;
    RecordBuffer FBuffer = nullptr;
    int FFieldNo;
    bool FOpened = false;
    bool FModified = false;
    int64_t FPosition = 0;
    // Set when the stream opened for the record being edited or inserted, or joined it: the edit it
    // belongs to.
    std::optional<TDataSet::RecordMark> FEdit;
    std::optional<TDataSet::Lifeline> FAlive;
    unsigned FCursorStops = 0;
    // Where the dataset stood as the stream opened: its state (a buffer lent for it unless it showed
    // its records), its store's closes and dropped records, what it showed, and the buffers it lent.
    TDataSetState FOpenState = dsInactive;
    bool FLent = false;
    unsigned FStoreCloses = 0;
    unsigned FRecordsDropped = 0;
    unsigned FRecordsShown = 0;
    unsigned FTempStatesEntered = 0;
    unsigned FLentBuffersTaken = 0;
    unsigned FCacheRecFills = 0;
};

// A calculated or lookup field and its store descriptor.
struct TCalcFieldDescMapping {
    TField* Field;
    TFieldDesc* FieldDesc;
};

class TMemDataSet : public TDataSet {
public:
    using UpdateErrorEvent = THandler<void(TDataSet& DataSet, EDatabaseError& E, TUpdateKind UpdateKind,
                                           TUpdateAction& UpdateAction)>;
    using UpdateRecordEvent = THandler<void(TDataSet& DataSet, TUpdateKind UpdateKind, int& UpdateAction)>;

    explicit TMemDataSet(core::Component* owner = nullptr);
    ~TMemDataSet() override;

    // ---- own virtual operations ----
    virtual void CreateData();
    virtual void SetData(std::unique_ptr<TData> Value);
    virtual TDataSetServiceClass GetDataSetServiceClass() const;
    virtual void SetDataSetService(std::unique_ptr<TDataSetService> Value);
    virtual void ReopenData();
    virtual const TDataTypesMap& GetDataTypesMapClass() const;
    virtual void BuildFieldDefs();
    virtual void ElementFieldName(TFieldDef* FieldDef, int Index, String& Name);
    virtual int FieldDefSize(TFieldType FieldType, const TFieldDesc& FieldDesc);
    virtual TFieldType FieldTypeOfDataType(uint16_t DataType);
    virtual TFieldType FieldTypeOfDesc(const TFieldDesc& FieldDesc) { return FieldTypeOfDataType(FieldDesc.DataType); }
    virtual void PerformPost();
    virtual void ApplyDefaultValues();
    // One search key in the store's native form: Buffer comes from Marshal::AllocHGlobal (the caller
    // frees it), null for a Null or Empty value; DataType receives the form's code. ConvertStrings
    // parses a text into the descriptor's type. EConvertError "Cannot convert type".
    virtual void KeyValueToBuffer(const Variant& Value, void*& Buffer, bool ConvertStrings,
                                  const TFieldDesc& FieldDesc, uint16_t& DataType);
    virtual void Prepare();
    virtual void UnPrepare();
    virtual TFieldDesc* GetFieldDesc(const TField* Field);
    // Hands every cached change to the store's apply pass; on failure the changes stay cached.
    virtual void ApplyUpdates();
    // Calls a handler of the apply under way through the handler door; EDataSetFreedInApply when the
    // handler freed this dataset, after which nothing of it is touched.
    template<class Call> void CallApplyHandler(Call&& Handler)
    {
        HandlerDoor door(this);
        HandlerDoor::Pass(Handler);
    }

    // ---- state ----
    TData* Data() const { return FData.get(); }
    TDataSetService* DataSetService() const { return FDataSetService.get(); }
    // Recreates the service when it is not of the class GetDataSetServiceClass names.
    void CheckDataSetService();
    bool Prepared() const { return FData && FData->Prepared(); }
    void SetPrepared(bool Value) { Value ? Prepare() : UnPrepare(); }
    // EDatabaseError "DataSet is not prepared".
    void CheckPrepared() const;
    bool LocalUpdate() const { return FLocalUpdate; }
    void SetLocalUpdate(bool Value) { FLocalUpdate = Value; }
    bool CachedUpdates() const { return FCachedUpdates; }
    // Only on an inactive dataset.
    void SetCachedUpdates(bool Value);
    // After settling what a transaction that ended out of sight carried: false when that freed this
    // dataset.
    bool UpdatesPending();
    bool LocalConstraints() const { return FLocalConstraints; }
    void SetLocalConstraints(bool Value) { FLocalConstraints = Value; }
    bool SparseArrays() const { return FSparseArrays; }
    void SetSparseArrays(bool Value);
    // Calculated fields kept in the record store instead of computed for each buffer.
    bool CacheCalcFields() const { return FCacheCalcFields; }
    void SetCacheCalcFields(bool Value) { FCacheCalcFields = Value; }
    bool NumberRange() const { return FNumberRange; }
    void SetNumberRange(bool Value) { FNumberRange = Value; }
    // Both raise EDatabaseError "Not in cached update mode" unless CachedUpdates.
    TUpdateRecordTypes UpdateRecordTypes() const;
    void SetUpdateRecordTypes(TUpdateRecordTypes Value);
    const String& IndexFieldNames() const { return FIndexFieldNames; }
    // Sorts the store by the columns named ("NAME DESC CIS; ID").
    void SetIndexFieldNames(StringView Value);
    bool InDeferredPost() const { return FInDeferredPost; }
    // The updater keeps the Modified flag across its dispatch.
    void RestoreModified(bool Value) { SetModified(Value); }
    UpdateErrorEvent OnUpdateError{"OnUpdateError"};
    UpdateRecordEvent OnUpdateRecord{"OnUpdateRecord"};

    // ---- platform operations ----
    // To another in-memory dataset: CachedUpdates, LocalConstraints and LocalUpdate.
    void AssignTo(core::Persistent& Dest) const override;
    int RecNo() const override;
    void SetRecNo(int Value) override;
    int RecordCount() const override;
    bool IsSequenced() const override { return true; }
    bool BookmarkValid(const TBookmark& Bookmark) const override;
    int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) const override;
    void Cancel() override;
    std::unique_ptr<core::Stream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
    bool GetFieldData(TField* Field, void* Buffer) override;
    bool GetFieldData(int FieldNo, void* Buffer) override;
    bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat) override;
    void SetBlockReadSize(int Value) override;
    void ConvertFieldBuffer(TField* Field, const void* Source, void* Dest, bool ToNative) override;

    // ---- search ----
    bool Locate(StringView KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
    bool Locate(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateOptions Options);
    bool LocateEx(StringView KeyFields, const Variant& KeyValues, TLocateExOptions Options);
    bool LocateEx(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateExOptions Options);
    // Null unless an exact match exists; the current record stays.
    Variant Lookup(StringView KeyFields, const Variant& KeyValues, StringView ResultFields) override;

    // ---- filters ----
    void SetFiltered(bool Value) override;
    void SetFilter(StringView Text) override;
    void SetFilterOptions(TFilterOptions Options) override;
    void SetOnFilterRecord(FilterRecordEvent Handler) override;

    // ---- cached-update control ----
    // While this dataset's cache is walked (an apply or a commit under way, its handlers called) it
    // is not changed under the walk: its apply, commit, cancel, restore and revert raise instead.
    void CheckCacheNotWalked() const;
    // The current record's change is under way in the walk (being applied, waiting in the batch, or
    // its statements just ran): its deletion raises as a revert would.
    void CheckChangeNotUnderWay() const;
    // While the cache is walked, an edit or an insert of this dataset raises where it opens (Edit,
    // Insert, Append), before anything of the dataset changes.
    void CheckNoEditWhileWalked() const;
    // Settles the changes that a transaction ended out of this dataset's sight (a ROLLBACK run as a
    // statement) carried, before the cache is read; false when a handler the settle ran freed this
    // dataset. The store alone knows of no transaction.
    virtual bool SettleUnseenEnds() { return true; }
    void CommitUpdates();
    void CancelUpdates();
    void RestoreUpdates();
    void RevertRecord();
    TUpdateStatus UpdateStatus() const override;
    // The store's answer for the current record; a record not applied yet reads as uaApplied.
    TUpdateAction UpdateResult();

    // ---- interfaces ----
    // Exception "Field %s not found".
    int GetFieldDescNo(const TField* Field);
    // Null without a record buffer; EDatabaseError "Field is not BLOB" for another type.
    TBlob* GetBlob(StringView FieldName);
    TBlob* GetBlob(TField* Field);
    // Writes the pending insert or edit to the source and stays in the editing state.
    void DeferredPost();
    // Rowset XML; the file is created anew.
    void SaveToXML(const String& FileName);
    void SaveToXML(core::Stream& Destination);
    TDataSetState EnterTempState(TDataSetState State) { return TDataSet::EnterTempState(State); }
    void LeaveTempState(TDataSetState State) { TDataSet::LeaveTempState(State); }
    // The record buffer of the current state; false when there is none.
    bool GetActiveRecBuf(RecordBuffer& RecBuf);
    // The parent whose scrolling moves this dataset to its first record (a detail dataset); forgotten
    // when the dataset closes.
    void SetParentDataSet(TMemDataSet* Parent) { FParentDataSet = Parent; }

    // Record information of a buffer.
    int32_t RecInfoRecordNumber(RecordBuffer Buffer) const;
    TUpdateStatus RecInfoUpdateStatus(RecordBuffer Buffer) const { return TUpdateStatus(Buffer[FRecInfoOfs + 4]); }
    int RecBufSize() const { return FRecBufSize; }

protected:
    // ---- hooks on the dataset base ----
    void OpenStore() override;
    void CloseStore() override;
    bool StoreIsOpen() const override { return FData && FData->Active(); }
    void StopCursor() override;
    void InitStoreFieldDefs() override;
    void RefreshStore() override;
    int StoreRecordSize() const override { return FData ? FData->RecordSize() : 0; }
    RecordBuffer NewRecordBuffer() override;
    void DisposeRecordBuffer(RecordBuffer& Buffer) override;
    TGetResult FetchRecord(RecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
    void ClearRecordBuffer(RecordBuffer Buffer) override;
    void PrepareNewRecord(RecordBuffer Buffer) override;
    void ClearCalculatedPart(RecordBuffer Buffer) override;
    void ReadBookmark(RecordBuffer Buffer, void* Data) const override;
    void WriteBookmark(RecordBuffer Buffer, const void* Data) override;
    TBookmarkFlag ReadBookmarkFlag(RecordBuffer Buffer) const override;
    void WriteBookmarkFlag(RecordBuffer Buffer, TBookmarkFlag Flag) override;
    void SeekBookmark(const void* Bookmark) override;
    void SeekRecordBuffer(RecordBuffer Buffer) override;
    void MoveToBegin() override;
    void MoveToEnd() override;
    void StoreAddRecord(RecordBuffer Buffer, bool Append) override;
    void DeleteCurrentRecord() override;
    void BeginRecordInsert() override;
    void BeginRecordEdit() override;
    void CheckRecordAdd() const override;
    void PostRecordEdit() override;
    void CancelRecordEdit() override;
    void HandleNewRecord() override;
    void StoreFieldData(TField* Field, const void* Buffer) override;
    void StoreFieldData(TField* Field, const void* Buffer, bool NativeFormat) override;
    Variant StateFieldValue(TDataSetState State, TField* Field) override;
    FieldFactory FieldClassOf(TFieldType FieldType) override;
    void HandleAfterOpen() override;
    void HandleDataEvent(TDataEvent Event, intptr_t Info) override;
    bool FindFilteredRecord(bool Restart, bool GoForward) override;

    // ---- search, for descendants ----
    // "Field %s not found" for a name no descriptor has.
    bool LocateRecordByNames(StringView KeyFields, const Variant& KeyValues, TLocateExOptions Options, bool SavePos);
    bool LocateRecordByFields(const std::vector<TField*>& KeyFields, const Variant& KeyValues,
                              TLocateExOptions Options, bool SavePos);
    // Positions the store on the record found; with SavePos, or when none is found, the store returns
    // to where it was.
    virtual bool LocateRecord(const std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                              TLocateExOptions Options, bool SavePos);
    // The store's filter, as the dataset's filter properties say.
    void ActivateFilter();
    void DeactivateFilter();
    bool FilterRecordHandler(void* RecBuf);

    // ---- for descendants, the updater and the service ----
    void InitStoreFieldDefsDone();
    // A buffer whose flag is set holds its own references, blobs included: they go with WithBlob.
    void FreeRecBufComplexFields(RecordBuffer Buffer, bool WithBlob);
    // The buffers that show Item, a record the store drops, keep its values.
    void KeepValuesOfDropped(TItemHeader* Item);
    // Buffer, which borrows a record's values, takes references of its own (KeptForDropped).
    void KeepValues(RecordBuffer Buffer);
    void FreeBuffersComplexFields();
    void DoGetCachedFields();
    void FillCachedBuffer(void* RecBuf, void* FieldBuf);
    // False when a handler of the post, the cancel or the scroll freed this dataset.
    bool HandleParentScroll();
    // Taken before a move of the store that may fetch blocks, whose handlers may free this dataset,
    // close its store (its connection freed) or close and reopen it (a refresh). Stop decides the road
    // for every such move: freed, a silent abort that touches nothing of the dataset; closed or
    // reopened while the dataset lives, an error the caller hears (a quiet end would say the move was
    // done, or found nothing, on rows that are no longer the ones it walked).
    class FetchWatch {
    public:
        explicit FetchWatch(TMemDataSet& DataSet)
            : m_alive(DataSet), m_dataSet(DataSet), m_closes(DataSet.FData->Closes())
        {}
        // Whether a handler freed the dataset or closed its store.
        bool Moved() const { return m_alive.Gone() || m_dataSet.FData->Closes() != m_closes; }
        [[noreturn]] void Stop() const;
        void StopIfMoved() const
        {
            if (Moved())
                Stop();
        }

    private:
        const Lifeline m_alive;
        TMemDataSet& m_dataSet;
        const unsigned m_closes;
    };
    // Runs move, a move of the store that may fetch blocks, and stops as FetchWatch says.
    template <class Move> void MoveOrStop(const Move& move)
    {
        const FetchWatch watch(*this);
        move();
        watch.StopIfMoved();
    }

    std::unique_ptr<TData> FData;
    TMemData* FMemData = nullptr;  // FData when it is an in-memory store
    std::unique_ptr<TDataSetService> FDataSetService;
    TDataSetServiceClass FDataSetServiceClass = nullptr;
    RecordBuffer FOldRecBuf = nullptr;
    RecordBuffer FFilterBuffer = nullptr;
    bool FCachedUpdates = false;
    bool FLocalUpdate = false;
    bool FInInserting = false;
    bool FInEditing = false;
    // While a record is being stored from a buffer (a post, an added record): the buffer, and the
    // store's count of records put as it began. A handler that closes the dataset once the record
    // took the buffer's values leaves them to the store's records.
    struct TStoring {
        RecordBuffer Buffer;
        unsigned PutsBefore;
    };
    std::optional<TStoring> FStoring;
    String FIndexFieldNames;
    std::vector<TCalcFieldDescMapping> FCalcFieldsMapping;
    TUpdateRecordTypes FUpdateRecordTypes = rtModified | rtInserted | rtUnmodified;
    int FBookmarkOfs = 0;
    int FRecInfoOfs = 0;
    int FRecBufSize = 0;
    // Set by an apply or commit walk of the cache for as long as it runs, and cleared only by its end
    // (EndCacheProcessing): a handler that closes and opens the dataset again during the walk does not
    // end it, and the reopened dataset refuses what the walk refuses until it ends.
    bool FInCacheProcessing = false;
    // The cursor the walk began on (its CursorStops()). The dataset shows the change being sent
    // through the walk's buffers only while that cursor lasts: once a handler closed it, the walk's
    // records are gone and a reopened dataset shows its own.
    unsigned FCacheWalkCursor = 0;
    bool ShowsCacheBuffers() const { return FInCacheProcessing && CursorStops() == FCacheWalkCursor; }
    // Takes back the two buffers lent to the store for an apply or commit walk.
    void EndCacheProcessing();
    // How many buffers lent for a while (the walk's two, the deferred post's old record) were taken
    // back: a stream over one of them reads nothing once it went.
    unsigned FLentBuffersTaken = 0;
    bool FInDeferredPost = false;
    RecordBuffer NewCacheRecBuf = nullptr;
    RecordBuffer OldCacheRecBuf = nullptr;
    RecordBuffer OldDeferredPostBuf = nullptr;
    TMemDataSet* FParentDataSet = nullptr;
    // The parent's bookmark when this dataset last moved to its first record; empty before that.
    TBookmark FLastParentPos;
    bool FLocalConstraints = true;
    bool FNumberRange = false;
    bool FNeedAddRef = false;
    bool FCacheCalcFields = false;
    bool FCreateCalcFieldDescs = true;
    bool FSparseArrays = false;

private:
    friend class TBlobStream;
    friend class TDataSetUpdater;
    friend class TDataSetService;

    // Copies of the active record that cancels under way hold (Cancel), released by a close.
    std::vector<RecordBuffer> FCancelCopies;

    // Runs the store's revert of cached changes, then reads the records anew, after a failure too.
    void ReadAnewAfter(const std::function<void()>& Revert);
    void ReleaseCancelCopies();
    void DoDataAppend();
    void DoDataDelete();
    void DoDataUpdate();
    void AddFieldDefs(const TFieldDesc& Desc, int Index);
    void AddChildDefs(TFieldDef& Parent, TObjectType* Type, bool IsArray);
    RecordBuffer GetOldRecBuf();
    void LeaveDeferredPost();
    void CopyToDeferredBuffer();
    TFieldDesc* CalcFieldDesc(const TField* Field);
    // A field's value in the store, in the field's buffer form.
    bool ReadStoreField(const TField* Field, int FieldNo, void* RecBuf, void* Buffer);
    void WriteStoreField(const TField* Field, int FieldNo, void* RecBuf, const void* Buffer);
    bool IsVariantField(const TField* Field, int FieldNo);
    void SetRecInfo(RecordBuffer Buffer, int32_t RecNo, uint8_t Status, TBookmarkFlag Flag);
    uint8_t& ComplexFlag(RecordBuffer Buffer) const { return Buffer[FRecInfoOfs + 6]; }
    // The complex flag of a buffer that keeps the values of a record the store dropped.
    static constexpr uint8_t KeptForDropped = 2;
    // Runs Store, which puts Buffer's values into a record of the store: the record owns them after
    // it, the buffer no longer (under FStoring while it runs). A failure once the store holds the
    // record (a road's stop that its filter's decision raised) leaves the record written: it is
    // returned, to be raised after the post or the add ends so (EndChangeAsMade); empty when none.
    // Any other failure is thrown.
    template <class Store> std::exception_ptr StoreFromBuffer(RecordBuffer Buffer, Store&& store);
    void CheckCachedUpdates() const;
    // Re-filters the store and shows the dataset from its first record.
    void FilterChanged();
    // The handler as the store's filter function when Install is set and a handler is assigned.
    void InstallFilterFunc(bool Install);
    void SetFilterData(StringView Text, TFilterOptions Options);
    void ProcessCache(void (TData::*Operation)(), bool ResyncOnFailure);
    void SetStoreItemTypes();

    // The record a filter handler judges, copied into a buffer of the dataset's layout.
    std::vector<uint8_t> FFilterCopy;
};

} // namespace data
