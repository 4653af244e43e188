// TMemData, the in-memory record store: a doubly linked list of items (a header and one record each)
// from a block manager, by-reference values in the store's string heap. Record numbers are the items'
// stored orders plus an offset, so that a change near either end renumbers only the shorter side.
// Bookmarks carry the store's refresh iteration; an item pointer is trusted only while it is a live
// item of this store in that iteration, otherwise the bookmark's record number is used.
#pragma once

#include "data/storage/recordstore.h"
#include "data/storage/sortcolumns.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace data {

// The unit's refresh-iteration counter: set to 1 when the units start; every InitData of any store
// raises it and takes the new value.
void InitMemDataUnit();
void DoneMemDataUnit();

using TFilterFunc = std::function<bool(void* RecBuf)>;

// One start of a database transaction as the cached changes it carried see it: open until the
// transaction ends, then committed (its changes are final) or lost (they are to be sent again).
class TUpdateCarrier {
public:
    enum TFate { cfOpen, cfCommitted, cfLost };
    TFate Fate() const { return m_fate; }
    void SetFate(TFate Value) { m_fate = Value; }

    // Whether sending again what the cache of each store listed holds can make good its loss: every
    // change it took back is in one of them, and no change it carried left its cache before (a
    // commit of the cache, a cancel, a close).
    bool LossRecoverableBy(const std::vector<const TData*>& Stores) const;
    void NoteForgotten() { m_forgotten = true; }
    // A change it carried left its cache: nothing can send it again.
    bool Forgotten() const { return m_forgotten; }
    void NoteTakenBackIn(const TData* Store);
    // Store is freed (its dataset with it): what it took back is gone, and its address may come
    // back as another store's.
    void NoteStoreFreed(const TData* Store);

private:
    TFate m_fate = cfOpen;
    bool m_forgotten = false;
    std::vector<const TData*> m_taken_back_in;
};
using TUpdateCarrierRef = std::shared_ptr<TUpdateCarrier>;

class TMemData : public TData {
public:
    TMemData();
    ~TMemData() override;

    // ---- lifecycle ----
    void InitData() override;
    // Releases every item's values, the string heap and every block, then starts a new iteration.
    void FreeData() override;
    void Reopen() override;
    // Reopens the store and takes the rows of Source, a store whose data columns are this one's, as
    // rows fetched: for a store that nothing fills again as it opens (a catalogue read anew). The
    // records and changes held go; the filter, the order and the count follow the new rows.
    void ReplaceRecords(TData& Source);
    void InitFields() override;
    void ClearFields() override;

    // ---- navigation ----
    bool GetEof() override { return !CurrentItem && FEOF; }
    bool GetBof() override { return !CurrentItem && FBOF; }
    int GetRecordCount() override { return FRecordCount; }
    int GetRecordNo() override { return CurrentItem ? CurrentItem->Order + FRecordNoOffset : 0; }
    // Positions on record Value from the nearest known point; nothing happens for an unknown number.
    void SetRecordNo(int Value) override;
    void SetToBegin() override;
    void SetToEnd() override;
    void GetRecord(void* RecBuf) override;
    void GetCursorRecord(void* RecBuf) override;
    // The item's rollback copy when it has one.
    void GetOldRecord(void* RecBuf) override;
    void GetNextRecord(void* RecBuf) override;
    void GetPriorRecord(void* RecBuf) override;
    // Fills the record-number cache when it is empty (one entry per visible item, in list order).
    void PrepareRecNoCache();

    // ---- editing ----
    // The current record takes RecBuf's values and the filter decides on them anew; when that
    // changes whether the record is shown, the list is counted and numbered anew. Assertion failure
    // without a current item.
    void PutRecord(void* RecBuf) override;
    // The current record takes RecBuf's values, the same as it holds: the filter's decision stands
    // while the record is edited, whatever the values the edit shares (a blob) come to hold.
    void PutEditedRecord(void* RecBuf) override;
    void AppendRecord(void* RecBuf) override;
    void InsertRecord(void* RecBuf) override;
    void UpdateRecord(void* RecBuf) override;
    void DeleteRecord() override;
    // Failure keeps what raised once the record was stored (the filter's decision on it): the
    // record stays, shown and counted, and the caller raises it once done.
    void AddRecord(void* RecBuf, std::exception_ptr& Failure);
    void RemoveRecord();
    TItemStatus GetUpdateStatus() override { return CurrentItem ? CurrentItem->Status : isUnmodified; }
    TUpdateRecAction GetUpdateResult() override { return CurrentItem ? CurrentItem->UpdateResult : urNone; }

    // ---- cached updates ----
    // Some change is not applied yet.
    bool GetUpdatesPending() override;
    void SetCacheRecBuf(void* NewBuf, void* OldBuf) override
    {
        NewCacheRecBuf = NewBuf;
        OldCacheRecBuf = OldBuf;
    }
    // Hands the changes in the order they were first made to ApplyRecord. After an exception the
    // failing record is current; otherwise the record current before, while it still exists. A retry
    // that would send again a change cut short whose part is kept (CheckNoneCutShort) fails instead.
    void ApplyUpdates() override;
    void CommitUpdates() override;
    void CancelUpdates() override;
    // Takes back the applies that nothing reports on (a handler's own); a change a transaction
    // carried is its fate's to settle (SettleCarriers).
    void RestoreUpdates() override;
    void RevertRecord() override;

    // ---- what carried the applied changes ----
    // Each change an apply sends is tagged with the transaction start that carried its statements,
    // or with none when they ran alone under auto-commit and so are final at once. When a start's
    // fate is known (SettleCarriers), the changes it carried are settled: committed ones final, lost
    // ones pending again exactly as before they were sent, with whatever was done to the records
    // since on top (an applied insert edited is an insert with its latest values; one deleted leaves
    // nothing to send). Until then they stay applied and no apply sends them again.
    //
    // The statements of the change being applied reached the database in Carrier (none: alone
    // under auto-commit). Its record is marked applied even when a later step of it fails.
    // CutShort: only part of its statements ran; until Carrier ends the change is neither applied
    // nor pending (CheckNoneCutShort), a rollback makes it pending whole, a commit keeps the part
    // and leaves the change partly committed (PartlyCommitted).
    void NoteSent(const TUpdateCarrierRef& Carrier, bool CutShort = false);
    // A handler of the apply answered that the change being applied is applied: the application
    // took what its statements left undone on itself. A sending of it cut short is whole from now
    // on, applied and settled by its transaction's end like any other (a rollback makes the change
    // pending whole, a commit final).
    void NoteAnsweredApplied();
    // The handler's answer reached the database for good (its write, if any, committed as it ran or
    // went another way): the change being applied is final, as after a statement run alone under
    // auto-commit. Not while a sending of the change waits for its transaction's end: what ran of it
    // there is the change's, whose fate that end decides. A sending whose transaction ended before
    // the answer (a handler's rollback took it back) waits for nothing: the answer stands after it.
    void NoteAnsweredFinal();
    // In a batch: the change being applied added the batch's next Statements statements.
    void NoteBatched(int Statements = 1);
    // The batch ran in Carrier: its first Completed statements reached the database (-1: all).
    // CutShortSent: a change of several statements of which only the first ran counts as sent too.
    void NoteBatchSent(const TUpdateCarrierRef& Carrier, int Completed, bool CutShortSent = false);
    // The insert being applied took the key in field FieldNo from the database: when its
    // transaction is lost, the record lets go of the key with it.
    void NoteDatabaseKey(int FieldNo);
    // Settles every change whose carrier's fate is known; true when some record changed. In an
    // apply, the change being applied and those waiting in the batch settle once their step is
    // recorded.
    bool SettleCarriers();
    // A transaction's loss took back changes while the last apply ran: that apply left them pending.
    bool TakenBackDuringApply() const { return FTakenBackDuringApply; }
    // Some change (with CurrentOnly, the current record's) has statements that a transaction still
    // open holds: that transaction's commit writes them whatever the cache says.
    bool HeldByOpenTransaction(bool CurrentOnly) const;
    // A handler cancelled or reverted, while the last apply ran, a change whose statements an open
    // transaction holds: that transaction holds what the records no longer show.
    bool CancelledDuringApply() const { return FCancelledDuringApply; }
    // The change being applied and those waiting in the batch are all still cached: a handler may
    // drop one (refresh or close the dataset) before their statements run.
    bool StepIntact() const;
    // Raises while a change cut short in a transaction still open waits for that transaction's end:
    // sent again, its first statements would run twice; reported applied, half of it would be. So
    // too while a change is partly committed (PartlyCommitted), naming its record.
    void CheckNoneCutShort();
    void CheckNonePartlyCommitted();
    // Item's change was cut short in a transaction still open.
    bool CutShortHeld(const TItemHeader* Item) const
    {
        const TCacheItem* entry = FindCacheItem(Item);
        return entry && HeldCutShort(entry);
    }
    // Item's change was cut short in a transaction that then committed: the part that ran is final,
    // the rest never ran, and which part wrote the record the store cannot tell. The change is not
    // sent again (the part would run twice) nor shown saved (the record may not be in the table):
    // every apply and commit of the cache raises, and so does an edit or deletion of the record,
    // until a cancel or revert takes it out.
    bool PartlyCommitted(const TItemHeader* Item) const
    {
        const TCacheItem* entry = FindCacheItem(Item);
        return entry && entry->PartlyCommitted;
    }
    // The current record's change is the one being applied, waits in the batch, or its statements
    // ran in the step not recorded yet.
    bool CurrentChangeUnderWay() const;
    // How many changes a transaction's loss has taken back since the store was made: an apply that
    // walks several stores in turn (the connection's) compares it before and after.
    uint64_t ChangesTakenBack() const { return FChangesTakenBack; }

    // ---- bookmarks ----
    void GetBookmark(TRecBookmark* Bookmark) override;
    void SetToBookmark(TRecBookmark* Bookmark) override;
    bool BookmarkValid(TRecBookmark* Bookmark) override;
    int CompareBookmarks(TRecBookmark* Bookmark1, TRecBookmark* Bookmark2) override;

    // ---- filtering ----
    // Resets every cached filter decision and renumbers the whole list. A decision that raises ends
    // the walk there: the rows not yet decided are decided by the filters that run no handler (the
    // cached item types, FilterMDFunc, a filter text that reads no calculated field); what only a
    // handler decides is shown until the filter is next reset. The count and numbers are those shown.
    void FilterUpdated() override;
    void SetFilterItemTypes(TItemTypes Value) override;
    // Resets every item's filter result, to be decided again when next asked.
    void ClearItemsOmittedStatus();
    bool FilterActive() const { return bool(FilterFunc) || bool(FilterMDFunc) || HasFilterExpression(); }
    // Whether the filters hide Item; the decision is cached in the item until its record changes.
    virtual bool OmitRecord(TItemHeader* Item);
    // OmitRecord with the cached decision read in line.
    bool Omitted(TItemHeader* Item)
    {
        return Item->FilterResult == fsNotOmitted ? false
            : Item->FilterResult == fsOmitted     ? true
                                                  : OmitRecord(Item);
    }
    TFilterFunc FilterFunc;
    TFilterFunc FilterMDFunc;
    // Told by a FilterFunc whose answer was given before a road's stop raised after it (the stop
    // still goes on): the record a post or an add just stored keeps that answer.
    void FilterAnsweredBeforeStop(bool Accepted) { FAnswerBeforeStop = Accepted ? 1 : 0; }

    // A store that fills itself on demand fetches more rows here and reports whether it did.
    virtual bool FetchMore(bool FetchBack) { (void)FetchBack; return false; }

    // Fills the cached fields of each item from FItem (default the first) to LItem (default the last).
    void UpdateCachedBuffer(TItemHeader* FItem = nullptr, TItemHeader* LItem = nullptr);
    std::function<void(void* Buffer, void* Source)> OnGetCachedBuffer;
    // Told of a record about to be dropped (deleted, reverted, cancelled) with its blobs and other
    // values held apart, while they are still there.
    std::function<void(TItemHeader* Item)> OnItemDropped;

    // Renumbering: mode 0 after an insertion at Item, 1 after a removal (Item the new current item),
    // 2 for the whole list. Failure, after a record was stored: a filter decision that raises leaves its
    // row shown and is kept there (the first one) for the caller to raise once the numbering is done,
    // as OmitStoredRecord does; one that freed or closed the store goes on at once.
    void ReorderItems(TItemHeader* Item, int Mode, std::exception_ptr* Failure = nullptr);
    // After the current record's item left its place: every number when a revert moved an item back to
    // its old sorted place (the rows between the two places move by one), else from the current item.
    // A filter decision that raises stops that numbering half way: the current item takes back
    // Decided, the decision it had before the removal reset it (unless it is another item now), and
    // the whole list is numbered and counted anew, a record still undecided taken as shown; the
    // failure is kept in Failure (the first) for the caller to raise once its bookkeeping is done.
    // One that freed or closed the store goes on at once. The whole list is counted anew too when
    // the numbering decided Reset otherwise than Decided.
    void RenumberAfterRemoval(bool Moved, std::exception_ptr& Failure, TItemHeader* Reset = nullptr,
                              TItemFilterState Decided = fsNotChecked);

    // ---- ordering ----
    // Stores the text; while open, rebuilds the columns and sorts. A text that does not parse raises
    // and is not kept: the previous text and columns stay.
    virtual void SetIndexFieldNames(StringView Value);
    const String& IndexFieldNames() const { return FIndexFieldNames; }
    const TSortColumns& IndexFields() const { return FIndexFields; }
    // A stable sort by the index columns that relinks items; records are never copied.
    virtual void SortItems();
    virtual void InitSortColumn(TSortColumn& SortColumn);
    virtual int CompareAnsiPtr(const char* S1, const char* S2, TCompareOptions Options);
    virtual int CompareAnsi(const AnsiString& S1, const AnsiString& S2, TCompareOptions Options);
    virtual int CompareWidePrefix(StringView S1, StringView S2, TCompareOptions Options);
    virtual int CompareWide(StringView S1, StringView S2, TCompareOptions Options);
    virtual int CompareAnsiValue(const AnsiString& Value, const AnsiString& FieldText, TCompareOptions Options);
    virtual int CompareWideValue(StringView Value, StringView FieldText, TCompareOptions Options);
    // The sign of Value minus FieldValue, the values of a variant column, as the store sorts them:
    // byte arrays by their bytes, numbers by value, texts under Options; a text against another
    // kind by their texts, and otherwise by the kinds' type codes. Values of different kinds are
    // never equal, and nothing a row holds makes the comparison raise.
    int CompareVariantValues(const core::Variant& Value, const core::Variant& FieldValue, TCompareOptions Options);
    // The sign of the value (in the native form of ValueType) minus the field's value in RecBuf.
    virtual int CompareFieldValue(const void* ValuePtr, int ValueType, const TFieldDesc& FieldDesc,
                                  const void* RecBuf, TCompareOptions Options);
    virtual int CompareFields(const void* RecBuf1, const void* RecBuf2, const TSortColumn& SortColumn);
    // Nulls first; the sign of record 1 minus record 2.
    virtual int CompareFields(const void* RecBuf1, const void* RecBuf2, const TFieldDesc& FieldDesc,
                              TCompareOptions Options);
    // By every index column in order.
    int CompareRecords(const void* RecBuf1, const void* RecBuf2);

    int RefreshIteration() const { return FRefreshIteration; }
    int RecordNoOffset() const { return FRecordNoOffset; }
    TItemHeader* First() const { return FirstItem; }
    TItemHeader* Last() const { return LastItem; }
    TItemHeader* Current() const { return CurrentItem; }

protected:
    // Adds ready records (full buffers of this store's layout) after the last item as rows fetched
    // from a server: no append event, no cached change, status unmodified. The store takes over the
    // buffers' references to complex values (strings, blobs): the caller frees the buffers without
    // freeing those. The current record stays.
    void AppendFetchedRecords(const std::vector<const void*>& RecBufs);
    // Watches this store while a fetched block is stored: a calculation's or filter's handler may
    // free it (with its dataset, or its connection) or close it, which frees every item and the
    // block manager the block's items come from.
    class TFetchedBlockWatch {
    public:
        explicit TFetchedBlockWatch(TMemData& Data) : m_data(Data), m_alive(Data.m_frames), m_closes(Data.Closes()) {}
        bool Stopped() const { return m_alive.OwnerGone() || m_data.Closes() != m_closes; }

    private:
        const TMemData& m_data;  // read only while m_alive holds
        const ListenerWalk m_alive;
        const unsigned m_closes;
    };
    // Fills the cached fields of a row just fetched into the open store (the open fills those of the
    // rows it fetched once the record layout is known). A calculation that raises is kept in Failure
    // for the caller to raise once the whole block is stored and counted; later rows of the block are
    // then left as fetched. One that freed or closed the store (Block) goes on at once, and the caller
    // touches nothing of the store after it.
    void FillFetchedCachedFields(TItemHeader* Item, std::exception_ptr& Failure, const TFetchedBlockWatch& Block);
    // OmitRecord for a row just fetched into the store. A filter that raises is kept in Failure (the
    // first one) for the caller to raise once the whole block is stored and numbered; the row it
    // raised on stays visible, so that no fetched row is lost from sight. One that freed or closed the
    // store goes on at once, as above.
    bool OmitFetchedRecord(TItemHeader* Item, std::exception_ptr& Failure, const TFetchedBlockWatch& Block);
    // The same for the record a post or an added record just stored: a filter that raises (a road's
    // stop; its handler's own errors are reported) leaves its failure in Failure, for the caller to
    // raise once the store's numbering is done. The record keeps the answer the handler gave before
    // the stop (FilterAnsweredBeforeStop), and is decided by the filters that run no handler; with
    // no answer it is otherwise visible.
    bool OmitStoredRecord(TItemHeader* Item, std::exception_ptr& Failure);
    // The current record takes RecBuf's values (Posted: as a post's or an add's record, which the
    // store then holds) and its sorted place; the filter decides on it anew, and a change of whether
    // it is shown counts and numbers the list anew. A decision that raises is kept as for
    // OmitStoredRecord.
    void StoreChangedRecord(void* RecBuf, bool Posted, std::exception_ptr& Failure);
    // Whether FilterFunc, FilterMDFunc and the filter text all accept the record.
    bool AcceptedByFilters(void* RecBuf);
    // OmitRecord's decision on a full buffer with the calculated fields filled by OnGetCachedBuffer.
    bool OmitWithCalculatedFields(TItemHeader* Item);
    // The decision of the filters that run no application handler (FilterMDFunc is set by the
    // master/detail link only, which compares stored values): the cached item types, FilterMDFunc,
    // and the filter text unless it reads a calculated field. One of them that raises accepts.
    bool OmitWithoutHandlers(TItemHeader* Item);
    bool FilterTextReadsCalculated() const;
    // Walks forward or backward from Item to the visible item numbered Value; asks for more rows at the
    // end of a forward walk.
    void WalkTo(TItemHeader* Item, int Value, bool Forward);
    // FetchMore with the cursor kept; Stopped (nothing restored) when a handler of the block closed
    // or freed this store: the caller leaves it alone, its dataset's move stops.
    enum class TFetchMore { Fetched, None, Stopped };
    TFetchMore FetchMoreKeepingPosition();
    void CommitBlobs(void* RecBuf);

    // Rebuilds the columns from IndexFieldNames into Columns (nothing kept on failure).
    void ParseIndexFieldNames(StringView Text, TSortColumns& Columns);
    // Moves Item towards its place by the index: back for Direction < 0, on for > 0. The cursor stays
    // on whichever item it shows.
    void MoveSortedItem(TItemHeader* Item, int Direction);
    void MoveSortedItem(int Direction) { MoveSortedItem(CurrentItem, Direction); }
    // Moves Item, whose values changed, to its place by the index, judged by what it holds now against
    // its neighbours (the rest of the list is in order): its old values are not all at hand, since a
    // blob is changed in place and the old record shares it. True when it moved.
    bool PlaceChangedItem(TItemHeader* Item);
    void UnlinkItem(TItemHeader* Item);
    void LinkAfter(TItemHeader* Item, TItemHeader* Prior);
    // Links Item after the last one, numbered next.
    void LinkAtEnd(TItemHeader* Item);
    // Whether the sort may compare extracted keys of this column instead of calling CompareFields: a
    // descendant that overrides CompareFieldValue or CompareFields for such a column returns false.
    virtual bool SortByNativeKeys(const TSortColumn& SortColumn) const;
    // The sort on one integer column whose keys span at most 32 bits; false (nothing changed but the
    // record-number cache) when they span more.
    bool SortByIntegerKey(const TFieldDesc& Field, bool Descending);
    // Links the items in the order itemAt(0..count-1) gives, numbering them when all are visible.
    template <class ItemAt> void RelinkSorted(size_t Count, const ItemAt& ItemAtIndex);

    // Cached updates.
    // A sending of a change whose transaction's fate is not known yet: what the change was when it
    // was sent, and the keys the database gave an insert then.
    struct TSend {
        TUpdateCarrierRef Carrier;
        TItemStatus Status = isUnmodified;
        std::vector<std::pair<int, core::Variant>> Keys;
        bool CutShort = false;  // part of the change's statements ran, the rest never did
    };
    struct TCacheItem {
        TItemHeader* Item = nullptr;
        TCacheItem* Next = nullptr;
        uint64_t Serial = 0;  // entries are appended in rising order
        std::vector<TSend> Sends;  // sendings still open
        bool Final = false;  // the change as applied last reached the database for good
        bool FinalInsertion = false;  // and what reached it so was the record's insertion
        bool SentNow = false;  // its statements ran in the apply step being recorded
        // Carried by a batch that failed before its statements reached the database, in the apply
        // step being recorded.
        bool BatchUnsent = false;
        bool PartlyCommitted = false;  // cut short in a transaction that committed
        bool InsertCommitted = false;  // the change partly committed was an insertion
    };
    void AddCacheItem(TItemHeader* Item);
    // Makes final the applied changes Chosen picks; true when some record changed.
    template <class Which> bool CommitApplied(Which&& Chosen);
    TCacheItem* FindCacheItem(const TItemHeader* Item, TCacheItem** Prior = nullptr) const;
    void RemoveCacheItem(TCacheItem* Entry, TCacheItem* Prior);
    // Records that Entry's statements reached the database in Carrier.
    void AddSend(TCacheItem* Entry, const TUpdateCarrierRef& Carrier, bool CutShort = false);
    // Entry holds a sending cut short in a transaction still open.
    static bool HeldCutShort(const TCacheItem* Entry);
    // Entry was cut short in a transaction still open or since committed (a handler's commit in the
    // step that cut it short): neither applied nor pending.
    static bool CutShortKept(const TCacheItem* Entry);
    // Settles the sendings of Entry whose fate is known; false when the entry, and its record, went.
    bool SettleEntry(TCacheItem* Entry, TCacheItem* Prior, bool& Changed);
    // Settles every entry whose fate is known but the one being applied and those whose statements
    // wait in the batch (FSettleApplying then stays for the walk); true when some record changed.
    bool SettleKnownFates();
    void FreeCache();
    void CachedUpdate(TItemHeader* Item);
    // Makes final Item's applied change when it reached the database for good, before Item changes
    // again: the new change starts from what the table holds.
    void CommitFinalChange(TItemHeader* Item);
    bool ChangeUnderWay(const TItemHeader* Item) const;
    void CachedDelete();
    // A filter's handler that raises as the record is judged (its calculation) fails no step of the
    // revert: the record is judged by the filters that run no handler, and Failure keeps the first
    // failure for the caller to raise once the store is whole.
    void RevertItem(TItemHeader* Item, std::exception_ptr& Failure);
    // Takes Entry's change out of the cache and the record back to what it was before the change.
    void RevertChange(TCacheItem* Entry, TCacheItem* Prior, std::exception_ptr& Failure);
    // The record's values, for a message that names it.
    String DescribeRecord(const TItemHeader* Item);
    void RestoreFromRollback(TItemHeader* Item);
    // Unlinks and frees Item with its values; the cursor moves on as RemoveRecord moves it.
    void DropItem(TItemHeader* Item);
    // An item a removal holds while its statement's handlers run, told when it is dropped: the
    // block manager hands a freed item out again at once, to a record a refresh adds.
    struct DropWatch {
        const TItemHeader* Item;
        bool Dropped = false;
        DropWatch* Outer;
    };
    DropWatch* m_dropWatch = nullptr;
    bool ListContains(const TItemHeader* Item) const;
    bool Visible(TItemHeader* Item) { return Item && !OmitRecord(Item); }

    TCacheItem* Cache = nullptr;
    TCacheItem* LastCacheItem = nullptr;
    uint64_t FCacheSerial = 0;
    uint64_t FCacheRemovals = 0;
    size_t FEntriesSent = 0;  // entries with open sendings
    std::vector<std::weak_ptr<TUpdateCarrier>> FTakenBackBy;  // carriers that know this store
    TCacheItem* FApplying = nullptr;  // the entry an apply is handing to ApplyRecord
    bool FSettleApplying = false;  // a fate came meanwhile for it or a change waiting in the batch
    bool FWalking = false;
    bool FTakenBackDuringApply = false;
    bool FCancelledDuringApply = false;
    uint64_t FChangesTakenBack = 0;
    std::vector<TCacheItem*> FBatched;  // the entry of each statement waiting in a batch, in order
    std::vector<TCacheItem*> FSentInStep;  // entries other than FApplying that the step's batch sent
    String FIndexFieldNames;
    TSortColumns FIndexFields;

    static constexpr size_t kPrefetchDistance = 16;
    // Room in the (empty) record-number cache for count items, taken from the cache a freed store
    // left when that is large enough.
    void ReserveRecNoCache(size_t count);
    // Hands the cache's memory on to the next store (the store is being freed).
    void KeepRecNoCache() noexcept;
    int FRefreshIteration = 0;
    std::vector<TItemHeader*> FRecordNoCache;
    TItemHeader* FirstItem = nullptr;
    TItemHeader* LastItem = nullptr;
    TItemHeader* CurrentItem = nullptr;
    TBlockManager BlockMan;
    int FAnswerBeforeStop = -1;  // FilterAnsweredBeforeStop's answer (1 accepted), -1 none
};

} // namespace data
