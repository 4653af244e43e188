#include "data/storage/memdata.h"

#include "data/storage/filter.h"

#include "core/exception.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace data {

namespace {

int g_refresh_iteration = 0;

[[noreturn]] void Fail(const char16_t* message)
{
    core::AssertFailed(message, __FILE__, __LINE__);
}

} // namespace

void InitMemDataUnit()
{
    InitFilterLists();
    g_refresh_iteration = 1;
}

void DoneMemDataUnit()
{
    DoneFilterLists();
}

TMemData::TMemData()
{
    InitData();
}

TMemData::~TMemData()
{
    // The base destructor would reach only the base class's release, which knows nothing of the items.
    try {
        Close();
        FreeData();
    } catch (...) {
        core::HandleException();
    }
    for (const std::weak_ptr<TUpdateCarrier>& known : FTakenBackBy)
        if (const TUpdateCarrierRef carrier = known.lock())
            carrier->NoteStoreFreed(this);
    KeepRecNoCache();
}

// ---- lifecycle ----------------------------------------------------------------------------------

void TMemData::InitData()
{
    TData::InitData();
    FirstItem = LastItem = CurrentItem = nullptr;
    FreeCache();
    FRecordNoCache.clear();
    BlockMan.FirstFree = nullptr;
    FRefreshIteration = ++g_refresh_iteration;
}

void TMemData::FreeData()
{
    bool ownValues = StringHeap->SysGetMem();
    for (int i = 0; i < FFields.Count() && !ownValues; ++i) {
        const TFieldDesc& field = *FFields.Items(i);
        ownValues = !field.HasParent() && (IsBlobFieldType(field.DataType) || field.DataType == dtVariant);
    }
    // Heap strings need no release one by one when the heap holds them all: clearing it frees them.
    if (!StringHeap->SysGetMem())
        StringHeap->Clear();
    if (ownValues && FHasComplexFields) {
        for (TItemHeader* item = FirstItem; item; item = item->Next)
            FreeComplexFields(BlockMan.GetRecordPtr(item), true);
        for (TCacheItem* entry = Cache; entry; entry = entry->Next)
            if (entry->Item->Rollback)
                FreeComplexFields(BlockMan.GetRecordPtr(entry->Item->Rollback), true);
    }
    FreeCache();
    StringHeap->Clear();
    BlockMan.FreeAllBlock();
    InitData();
}

void TMemData::Reopen()
{
    const ListenerWalk alive(m_frames);  // a handler of the fetch may free the dataset, this store with it
    TData::Reopen();
    if (alive.OwnerGone())
        return;
    FRecordNoCache.clear();
    if (FilterActive() || !FilterText().empty())
        FilterUpdated();
    if (FIndexFields.Count() > 0)
        SortItems();
}

void TMemData::ReplaceRecords(TData& Source)
{
    Reopen();
    // The buffers are made after the reopen, which clears the string heap their values go to. Their
    // values are the store's once it took the rows, whatever the filter then raised.
    using Buffer = std::unique_ptr<void, void (*)(void*)>;
    std::vector<Buffer> buffers;
    std::vector<const void*> rows;
    try {
        const Buffer from(Source.AllocRecBuf(), TData::FreeRecBuf);
        Source.SetToBegin();
        for (Source.GetNextRecord(from.get()); !Source.GetEof(); Source.GetNextRecord(from.get())) {
            buffers.emplace_back(AllocRecBuf(), TData::FreeRecBuf);
            void* row = buffers.back().get();
            InitRecord(row);  // complex values none yet: safe to free
            rows.push_back(row);
            if (FHasComplexFields)
                CreateComplexFields(row, true);
            for (int i = 0; i < FFields.Count() && i < Source.FieldCount(); ++i) {
                const TFieldDesc& field = *FFields.Items(i);
                if (field.FieldDescKind != fdkData || field.HasParent())
                    continue;
                core::Variant value;
                Source.GetFieldAsVariant(field.FieldNo, from.get(), value);
                PutFieldAsVariant(field.FieldNo, row, value);
            }
        }
    } catch (...) {
        if (FHasComplexFields)
            for (const void* row : rows)
                FreeComplexFields(const_cast<void*>(row), true);
        throw;
    }
    AppendFetchedRecords(rows);
}

void TMemData::InitFields()
{
    TData::InitFields();
    BlockMan.RecordSize = RecordSize();
    // A record set describes its columns only once its statement runs: until then there is nothing
    // to order by, and the order is read when the columns come.
    if (FieldCount() > 0)
        ParseIndexFieldNames(FIndexFieldNames, FIndexFields);
    else
        FIndexFields.Clear();
}

void TMemData::ClearFields()
{
    // The columns point at the descriptors.
    FIndexFields.Clear();
    TData::ClearFields();
}

// ---- navigation ---------------------------------------------------------------------------------

void TMemData::SetToBegin()
{
    CurrentItem = nullptr;
    FBOF = true;
    FEOF = !FirstItem;
}

void TMemData::SetToEnd()
{
    CurrentItem = nullptr;
    FEOF = true;
    FBOF = !FirstItem;
}

void TMemData::GetRecord(void* RecBuf)
{
    if (FBOF && !CurrentItem)
        return;
    if (FEOF && !CurrentItem)
        return;
    if (!CurrentItem)
        return;
    if (OmitRecord(CurrentItem)) {
        GetNextRecord(RecBuf);
        return;
    }
    BlockMan.GetRecord(CurrentItem, RecBuf);
}

void TMemData::GetCursorRecord(void* RecBuf)
{
    // The filter decides where the cursor moves, not which record an edit under way holds: a record
    // shown as the filter judged it once (or as a filter that failed took it) may be judged hidden
    // when asked again, and reading the next one instead would write the edit there.
    if (CurrentItem)
        BlockMan.GetRecord(CurrentItem, RecBuf);
}

void TMemData::GetOldRecord(void* RecBuf)
{
    // The old values of the record the cursor is on, as GetCursorRecord reads it: a post reads them
    // for its statement's key, while the filter may already judge the edited values hidden.
    if (CurrentItem)
        BlockMan.GetRecord(CurrentItem->Rollback ? CurrentItem->Rollback : CurrentItem, RecBuf);
}

TMemData::TFetchMore TMemData::FetchMoreKeepingPosition()
{
    // A fetch appends through the editing operations, which move the cursor.
    TItemHeader* current = CurrentItem;
    const bool bof = FBOF, eof = FEOF;
    const ListenerWalk alive(m_frames);
    const unsigned closes = Closes();
    const bool fetched = FetchMore(false);
    if (alive.OwnerGone() || Closes() != closes)
        return TFetchMore::Stopped;
    CurrentItem = current;
    FBOF = bof;
    FEOF = eof;
    return fetched ? TFetchMore::Fetched : TFetchMore::None;
}

void TMemData::GetNextRecord(void* RecBuf)
{
    if (GetEof())
        return;
    TItemHeader* before = CurrentItem;
    if (FBOF) {
        FBOF = false;
        before = nullptr;
    }
    // With every visible item in the record-number cache, the next one is looked up there (omitted
    // items are not visited) and the ones a few places on are fetched into the cache ahead of use: a
    // sorted list links items in no particular memory order. They are asked for eight at a time: each
    // such item is on a page of its own, and the page look-ups of a batch overlap.
    const size_t known = FRecordNoCache.size();
    if (known && known == size_t(FRecordCount)) {
        size_t next = 0;
        bool found = !before;
        if (before) {
            const int number = before->Order + FRecordNoOffset;
            found = number >= 1 && size_t(number) <= known && FRecordNoCache[size_t(number) - 1] == before;
            next = size_t(number);
        }
        if (found && next < known) {
            TItemHeader* item = FRecordNoCache[next];
            if (next % 8 == 0 && next + kPrefetchDistance + 8 < known) {
                for (size_t i = 0; i < 8; ++i) {
                    const char* ahead = reinterpret_cast<const char*>(FRecordNoCache[next + kPrefetchDistance + i]);
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + 64);
                }
            }
            CurrentItem = item;
            FEOF = false;
            if (RecBuf)
                BlockMan.GetRecord(item, RecBuf);
            return;
        }
    }
    for (;;) {
        TItemHeader* item = before ? before->Next : FirstItem;
        while (item && Omitted(item)) {
            before = item;
            item = item->Next;
        }
        if (item) {
            CurrentItem = item;
            FEOF = false;
            if (RecBuf)
                BlockMan.GetRecord(item, RecBuf);
            return;
        }
        if (const TFetchMore step = FetchMoreKeepingPosition(); step != TFetchMore::Fetched) {
            if (step == TFetchMore::Stopped)
                return;
            break;
        }
    }
    CurrentItem = nullptr;
    FEOF = true;
}

void TMemData::GetPriorRecord(void* RecBuf)
{
    if (GetBof())
        return;
    TItemHeader* item = FEOF ? LastItem : CurrentItem ? CurrentItem->Prev : LastItem;
    FEOF = false;
    while (item && OmitRecord(item))
        item = item->Prev;
    if (!item) {
        CurrentItem = nullptr;
        FBOF = true;
        return;
    }
    CurrentItem = item;
    FBOF = false;
    if (RecBuf)
        BlockMan.GetRecord(item, RecBuf);
}

namespace {
// The record-number cache of the last store freed, kept for the next store that fills one: a new
// store's cache then costs no fresh zero pages (8 bytes a record). Kept up to 16 MiB.
constexpr size_t kMaxKeptRecNoCache = (size_t(16) << 20) / sizeof(void*);
std::mutex s_keptRecNoCacheMutex;
std::vector<TItemHeader*> s_keptRecNoCache;
} // namespace

void TMemData::ReserveRecNoCache(size_t count)
{
    if (FRecordNoCache.capacity() >= count)
        return;
    if (FRecordNoCache.empty() && count <= kMaxKeptRecNoCache) {
        std::lock_guard<std::mutex> lock(s_keptRecNoCacheMutex);
        if (s_keptRecNoCache.capacity() >= count) {
            FRecordNoCache.swap(s_keptRecNoCache);
            s_keptRecNoCache.clear();
        }
    }
    FRecordNoCache.reserve(count);
}

void TMemData::KeepRecNoCache() noexcept
{
    FRecordNoCache.clear();
    if (FRecordNoCache.capacity() == 0 || FRecordNoCache.capacity() > kMaxKeptRecNoCache)
        return;
    std::lock_guard<std::mutex> lock(s_keptRecNoCacheMutex);
    if (s_keptRecNoCache.capacity() < FRecordNoCache.capacity())
        s_keptRecNoCache.swap(FRecordNoCache);
}

void TMemData::PrepareRecNoCache()
{
    if (!FRecordNoCache.empty())
        return;
    ReserveRecNoCache(size_t(FRecordCount));
    for (TItemHeader* item = FirstItem; item; item = item->Next)
        if (!OmitRecord(item))
            FRecordNoCache.push_back(item);
}

void TMemData::WalkTo(TItemHeader* Item, int Value, bool Forward)
{
    while (Item) {
        // An omitted item carries order 0, which the offset can make look like a valid number.
        if (!OmitRecord(Item) && Item->Order + FRecordNoOffset == Value) {
            CurrentItem = Item;
            FBOF = FEOF = false;
            return;
        }
        if (Forward) {
            if (!Item->Next && FetchMoreKeepingPosition() == TFetchMore::Stopped)
                return;  // the items went with the store's close
            Item = Item->Next;
        } else {
            Item = Item->Prev;
        }
    }
}

void TMemData::SetRecordNo(int Value)
{
    if (!FirstItem || Value <= 0)
        return;
    if (!FRecordNoCache.empty() && size_t(Value) <= FRecordNoCache.size()) {
        CurrentItem = FRecordNoCache[size_t(Value) - 1];
        FBOF = FEOF = false;
        return;
    }
    TItemHeader* last = LastItem;
    // The last visible item; a visible item near the front may carry order 0, so the filter decides.
    while (last && OmitRecord(last))
        last = last->Prev;
    // Every row fetched so far is hidden: no number to start from, so nothing moves. A dataset's open
    // and its scrolls fetch on until a row is shown, so a dataset never asks for a number then.
    if (!last)
        return;
    // The walk starts only from an item whose number is known: the first, the last shown one, or the
    // current one when it is shown. A hidden item carries order 0, which says nothing of its place
    // (with the offset it can even read as the number asked for), and no current item is no place.
    TItemHeader* start = CurrentItem && !OmitRecord(CurrentItem) ? CurrentItem : nullptr;
    const int lastNo = FRecordNoOffset + last->Order;
    const int dLast = std::abs(lastNo - Value);
    const int startNo = start ? FRecordNoOffset + start->Order : 0;
    const int dStart = start ? std::abs(startNo - Value) : dLast;
    if (Value <= dLast && Value <= dStart)
        WalkTo(FirstItem, Value, true);
    else if (dLast <= dStart)
        WalkTo(last, Value, lastNo < Value);
    else
        WalkTo(start, Value, startNo < Value);
}

// ---- editing ------------------------------------------------------------------------------------

void TMemData::PutRecord(void* RecBuf)
{
    if (!CurrentItem)
        Fail(u"Assertion failure");
    std::exception_ptr failure;
    StoreChangedRecord(RecBuf, false, failure);
    if (failure)
        std::rethrow_exception(failure);
}

void TMemData::PutEditedRecord(void* RecBuf)
{
    if (!CurrentItem)
        Fail(u"Assertion failure");
    BlockMan.PutRecord(CurrentItem, RecBuf);
}

void TMemData::StoreChangedRecord(void* RecBuf, bool Posted, std::exception_ptr& Failure)
{
    TItemHeader* const item = CurrentItem;
    const TItemFilterState was = item->FilterResult;
    FRecordNoCache.clear();
    BlockMan.PutRecord(item, RecBuf);
    if (Posted)
        ++m_records_put;
    // The record takes its place in the sort before the filter decides on it, as an added one does.
    // A calculation of the order that raises is kept for the caller, and the list is numbered anew.
    bool moved = true;
    {
        const TFetchedBlockWatch watch(*this);
        try {
            moved = PlaceChangedItem(item);
        } catch (...) {
            if (watch.Stopped())
                throw;  // a handler closed or freed this store: item went with it
            if (!Failure)
                Failure = std::current_exception();
        }
    }
    item->FilterResult = fsNotChecked;
    const bool omitted = OmitStoredRecord(item, Failure);
    // A record whose decision was not known may have been counted either way.
    if (moved || was == fsNotChecked || omitted != (was == fsOmitted))
        ReorderItems(nullptr, 2, &Failure);
}

void TMemData::CommitBlobs(void* RecBuf)
{
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc& field = *FFields.Items(i);
        if (!field.HasParent() && IsBlobFieldType(field.DataType))
            if (auto* blob = static_cast<TBlob*>(Slot(RecBuf, field)))
                blob->Commit();
    }
}

void TMemData::AppendRecord(void* RecBuf)
{
    SetToEnd();
    InsertRecord(RecBuf);
}

void TMemData::InsertRecord(void* RecBuf)
{
    if (!FCachedUpdates)
        DoAppend();
    std::exception_ptr failure;
    AddRecord(RecBuf, failure);
    // A failure once the record was stored: the insertion is recorded all the same.
    if (FCachedUpdates)
        AddCacheItem(CurrentItem);
    if (failure)
        std::rethrow_exception(failure);
}

bool TMemData::OmitStoredRecord(TItemHeader* Item, std::exception_ptr& Failure)
{
    const TFetchedBlockWatch watch(*this);
    FAnswerBeforeStop = -1;
    try {
        return OmitRecord(Item);
    } catch (...) {
        if (watch.Stopped())
            throw;  // a handler closed or freed this store: Item went with it
        if (!Failure)
            Failure = std::current_exception();
        const bool hidden = std::exchange(FAnswerBeforeStop, -1) == 0 || OmitWithoutHandlers(Item);
        Item->FilterResult = hidden ? fsOmitted : fsNotOmitted;
        return hidden;
    }
}

void TMemData::AddRecord(void* RecBuf, std::exception_ptr& Failure)
{
    TItemHeader* before = CurrentItem;
    TItemHeader* item = nullptr;
    BlockMan.AllocItem(item);
    item->FilterResult = fsNotChecked;
    if (FCachedUpdates) {
        // Set before the filter first looks at the item: the status decides its visibility.
        item->Status = isAppended;
        item->UpdateResult = urNone;
    }
    if (before) {
        item->Prev = before->Prev;
        item->Next = before;
        if (before->Prev)
            before->Prev->Next = item;
        else
            FirstItem = item;
        before->Prev = item;
        item->Order = before->Order;
    } else if (FBOF && !FEOF) {
        item->Prev = nullptr;
        item->Next = FirstItem;
        if (FirstItem)
            FirstItem->Prev = item;
        else
            LastItem = item;
        FirstItem = item;
        item->Order = 1;
    } else {
        LinkAtEnd(item);
    }
    CurrentItem = item;
    FBOF = FEOF = false;
    FRecordNoCache.clear();
    BlockMan.PutRecord(item, RecBuf);
    ++m_records_put;
    CommitBlobs(BlockMan.GetRecordPtr(item));
    // Without a remembered item the new one is last (moves back) or, inserted at the start, first
    // (moves on). The item takes its place in the sort before the filter decides on it: a filter that
    // reads this dataset finds the records in order.
    if (FIndexFields.Count() > 0)
        MoveSortedItem(before ? CompareRecords(RecBuf, BlockMan.GetRecordPtr(before)) : item->Next ? 1 : -1);
    // A record the filter hides is stored but not counted. A decision that raises, here or on a row
    // the numbering asks about, leaves its row shown and is kept in Failure: the numbering is done.
    if (!OmitStoredRecord(item, Failure))
        ++FRecordCount;
    ReorderItems(item, 0, &Failure);
}

void TMemData::LinkAtEnd(TItemHeader* Item)
{
    Item->Order = LastItem ? LastItem->Order + 1 : 1;
    LinkAfter(Item, LastItem);
}

void TMemData::AppendFetchedRecords(const std::vector<const void*>& RecBufs)
{
    if (RecBufs.empty())
        return;
    // Visible item n is numbered n - FRecordNoOffset, so the new items continue from the count and
    // nothing before them is renumbered: fetching in small blocks stays linear. The record-number
    // cache grows with them when it held every visible item.
    const bool sorted = FIndexFields.Count() > 0;
    bool extendCache = !sorted && FRecordNoCache.size() == size_t(FRecordCount);
    if (!extendCache)
        FRecordNoCache.clear();
    std::exception_ptr failure;
    const TFetchedBlockWatch block(*this);
    for (const void* recBuf : RecBufs) {
        TItemHeader* item = nullptr;
        BlockMan.AllocItem(item);
        item->FilterResult = fsNotChecked;
        item->Order = 0;
        LinkAfter(item, LastItem);
        BlockMan.PutRecord(item, recBuf);
        CommitBlobs(BlockMan.GetRecordPtr(item));
        FillFetchedCachedFields(item, failure, block);   // before the filter, which may read them
        if (OmitFetchedRecord(item, failure, block))
            continue;
        item->Order = ++FRecordCount - FRecordNoOffset;
        if (extendCache) {
            try {
                FRecordNoCache.push_back(item);
            } catch (...) {
                // The cache is only a short way: it is built again when next asked for.
                FRecordNoCache.clear();
                extendCache = false;
            }
        }
    }
    // The sort relinks and renumbers the whole list.
    if (sorted)
        SortItems();
    if (failure)
        std::rethrow_exception(failure);
}

void TMemData::FillFetchedCachedFields(TItemHeader* Item, std::exception_ptr& Failure, const TFetchedBlockWatch& Block)
{
    if (!Active() || Failure)
        return;
    try {
        UpdateCachedBuffer(Item, Item);
    } catch (...) {
        if (Block.Stopped())
            throw;  // the road's stop: Item and the block's store are gone
        Failure = std::current_exception();
    }
}

bool TMemData::OmitFetchedRecord(TItemHeader* Item, std::exception_ptr& Failure, const TFetchedBlockWatch& Block)
{
    try {
        return OmitRecord(Item);
    } catch (...) {
        if (Block.Stopped())
            throw;  // the road's stop: Item and the block's store are gone
        if (!Failure)
            Failure = std::current_exception();
        Item->FilterResult = fsNotOmitted;
        return false;
    }
}

void TMemData::UpdateRecord(void* RecBuf)
{
    if (!CurrentItem)
        Fail(u"Assertion failure");
    if (FCachedUpdates)
        CachedUpdate(CurrentItem);
    else
        DoUpdate();
    // A failure of the filter's decision on the record stored (a road's stop that a handler raised)
    // comes once the store's numbering is done: the record is there.
    std::exception_ptr failure;
    StoreChangedRecord(RecBuf, true, failure);
    if (failure)
        std::rethrow_exception(failure);
}

void TMemData::DeleteRecord()
{
    if (!CurrentItem)
        Fail(u"Assertion failure");
    // A handler of the fetched block that closed this store freed the item too: nothing is deleted.
    if (!CurrentItem->Next && FetchMoreKeepingPosition() == TFetchMore::Stopped)
        return;
    if (FCachedUpdates) {
        CachedDelete();
        return;
    }
    // A handler of the delete's statement that closed this store (and perhaps opened it again) took
    // the item with it: the current record now is another one, which stays.
    const ListenerWalk alive(m_frames);
    const unsigned closes = Closes();
    TItemHeader* const deleted = CurrentItem;
    DropWatch watch{deleted, false, m_dropWatch};
    m_dropWatch = &watch;
    try {
        DoDelete();
    } catch (...) {
        if (!alive.OwnerGone())
            m_dropWatch = watch.Outer;
        throw;
    }
    if (alive.OwnerGone())
        return;
    m_dropWatch = watch.Outer;
    if (Closes() != closes)
        return;
    // A handler of the statement that refreshed the store and so dropped the record (its item
    // perhaps given to a row the refresh added): it left the store already.
    if (watch.Dropped)
        return;
    // A handler of the statement that moved to another record: the statement deleted this one, which
    // is the one to drop.
    if (CurrentItem != deleted) {
        if (!BlockMan.IsLiveItem(deleted))
            return;
        CurrentItem = deleted;
        FBOF = FEOF = false;
    }
    RemoveRecord();
}

void TMemData::RemoveRecord()
{
    TItemHeader* item = CurrentItem;
    if (!item)
        Fail(u"Assertion failure");
    // The record's row is gone (its delete sent, or found gone): a filter decision that raises on the
    // way does not keep the record; it leaves, the numbering is made whole, and the failure is raised
    // after.
    std::exception_ptr failure;
    bool moved = false;
    if (FCachedUpdates) {
        TCacheItem* prior = nullptr;
        if (TCacheItem* entry = FindCacheItem(item, &prior))
            RemoveCacheItem(entry, prior);
        if (item->Status == isAppended) {
            // Reverting an insertion removes the item.
            RevertItem(item, failure);
            ++m_records_deleted;
            ReorderItems(CurrentItem, 1, &failure);
            if (failure)
                std::rethrow_exception(failure);
            return;
        }
        TItemHeader* const prev = item->Prev;
        TItemHeader* const next = item->Next;
        RevertItem(item, failure);
        moved = item->Prev != prev || item->Next != next;
    }
    // An item the filter already hid was not counted.
    const bool counted = !OmitStoredRecord(item, failure);
    DropItem(item);
    ++m_records_deleted;
    if (counted)
        --FRecordCount;
    RenumberAfterRemoval(moved, failure);
    if (failure)
        std::rethrow_exception(failure);
}

// ---- numbering ----------------------------------------------------------------------------------

void TMemData::RenumberAfterRemoval(bool Moved, std::exception_ptr& Failure, TItemHeader* Reset,
                                    TItemFilterState Decided)
{
    const TFetchedBlockWatch watch(*this);
    try {
        if (Moved)
            ReorderItems(nullptr, 2);
        else
            ReorderItems(CurrentItem, 1);
    } catch (...) {
        if (watch.Stopped())
            throw;
        if (!Failure)
            Failure = std::current_exception();
        if (Reset && Reset == CurrentItem && Reset->FilterResult == fsNotChecked)
            Reset->FilterResult = Decided;
        ReorderItems(nullptr, 2, &Failure);
        return;
    }
    // The record the removal reset, decided otherwise now (it was shown only because an earlier
    // decision of it raised): the count still has it as it was, so the whole list is counted anew.
    if (Reset && Reset == CurrentItem && Decided != fsNotChecked && Reset->FilterResult != fsNotChecked &&
        Reset->FilterResult != Decided)
        ReorderItems(nullptr, 2, &Failure);
}

void TMemData::ReorderItems(TItemHeader* Item, int Mode, std::exception_ptr* Failure)
{
    FRecordNoCache.clear();
    const auto omit = [&](TItemHeader* item) {
        if (!Failure || item->FilterResult != fsNotChecked)
            return OmitRecord(item);
        return OmitStoredRecord(item, *Failure);
    };
    auto forward = [&](TItemHeader* from) {
        int base = 1;
        TItemHeader* prior = from->Prev;
        while (prior && omit(prior))
            prior = prior->Prev;
        if (prior)
            base = prior->Order + 1;
        else
            FRecordNoOffset = 0;
        int numbered = 0;
        for (TItemHeader* item = from; item; item = item->Next)
            if (omit(item)) {
                item->Order = 0;
            } else {
                item->Order = base++;
                ++numbered;
            }
        return numbered;
    };
    if (Mode == 2) {
        // The whole list: the record-number cache is filled on the way.
        FRecordNoOffset = 0;
        int number = 0;
        try {
            for (TItemHeader* item = FirstItem; item; item = item->Next) {
                if (Failure ? omit(item) : Omitted(item)) {
                    item->Order = 0;
                } else {
                    item->Order = ++number;
                    FRecordNoCache.push_back(item);
                }
            }
        } catch (...) {
            FRecordNoCache.clear();
            throw;
        }
        FRecordCount = number;
        return;
    }
    if (!Item)
        return;
    int o;
    if (Item->Next) {
        o = Item->Next->Order;
    } else if (Item->Prev) {
        o = Item->Prev->Order;
    } else {
        Item->Order = omit(Item) ? 0 : 1;
        FRecordNoOffset = 0;
        return;
    }
    if ((FRecordCount + FRecordNoOffset) / 2 < o) {
        forward(Item);
        return;
    }
    int base;
    TItemHeader* after = Item->Next;
    while (after && omit(after))
        after = after->Next;
    if (after) {
        base = after->Order - 1;
    } else {
        base = FRecordCount;
        FRecordNoOffset = 0;
    }
    for (TItemHeader* item = Item; item; item = item->Prev)
        item->Order = omit(item) ? 0 : base--;
    // The rows from after on keep their orders; the offset follows from the rows numbered before
    // them, the first of which is 1. So it moves only by the rows that joined or left before after,
    // none when the item added or removed was one the filter hides or one that stays shown.
    if (after)
        FRecordNoOffset = -base;
}

// ---- filtering ----------------------------------------------------------------------------------

bool TMemData::OmitRecord(TItemHeader* Item)
{
    if (!Item)
        return true;
    if (Item->FilterResult != fsNotChecked)
        return Item->FilterResult == fsOmitted;
    bool omit = false;
    if (FCachedUpdates && !FilterItemTypes().Contains(Item->Status))
        omit = true;
    else if (FCalcRecordSize > 0 && OnGetCachedBuffer && FilterActive())
        omit = OmitWithCalculatedFields(Item);
    else if (FilterActive())
        omit = !AcceptedByFilters(BlockMan.GetRecordPtr(Item));
    Item->FilterResult = omit ? fsOmitted : fsNotOmitted;
    return omit;
}

bool TMemData::AcceptedByFilters(void* RecBuf)
{
    return (!FilterFunc || FilterFunc(RecBuf)) && (!FilterMDFunc || FilterMDFunc(RecBuf)) && EvaluateFilter(RecBuf);
}

bool TMemData::OmitWithCalculatedFields(TItemHeader* Item)
{
    // The filters see the calculated part too: a full buffer that the owner fills.
    void* buffer = AllocRecBuf(true);
    bool accepted;
    try {
        BlockMan.GetRecord(Item, buffer);
        OnGetCachedBuffer(buffer, nullptr);
        accepted = AcceptedByFilters(buffer);
    } catch (...) {
        FreeRecBuf(buffer);
        throw;
    }
    FreeRecBuf(buffer);
    return !accepted;
}

void TMemData::ClearItemsOmittedStatus()
{
    for (TItemHeader* item = FirstItem; item; item = item->Next)
        item->FilterResult = fsNotChecked;
}

bool TMemData::FilterTextReadsCalculated() const
{
    const TFilterExpression* expression = FilterExpression();
    if (!expression || !expression->Root())
        return false;
    std::vector<const TExpressionNode*> pending{expression->Root()};
    while (!pending.empty()) {
        const TExpressionNode* node = pending.back();
        pending.pop_back();
        if (node->NodeType == ntField && node->FieldDesc && node->FieldDesc->FieldDescKind == fdkCalculated)
            return true;
        for (const TExpressionNode* operand : {node->LeftOperand, node->RightOperand})
            if (operand)
                pending.push_back(operand);
    }
    return false;
}

bool TMemData::OmitWithoutHandlers(TItemHeader* Item)
{
    if (FCachedUpdates && !FilterItemTypes().Contains(Item->Status))
        return true;
    const bool text = !FilterTextReadsCalculated();
    if (!FilterMDFunc && !(text && HasFilterExpression()))
        return false;
    // The calculated part, when there is one, is left blank: nothing asked here reads it.
    void* buffer = FCalcRecordSize > 0 ? AllocRecBuf(true) : nullptr;
    bool accepted = true;
    try {
        void* record = BlockMan.GetRecordPtr(Item);
        if (buffer) {
            InitRecord(buffer);
            BlockMan.GetRecord(Item, buffer);
            record = buffer;
        }
        accepted = (!FilterMDFunc || FilterMDFunc(record)) && (!text || EvaluateFilter(record));
    } catch (...) {
        // A decision that cannot be taken here is left to the next reset, as a handler's is.
        accepted = true;
    }
    if (buffer)
        FreeRecBuf(buffer);
    return !accepted;
}

void TMemData::FilterUpdated()
{
    // One pass: each decision is reset just before the renumbering asks for it again.
    FRecordNoCache.clear();
    ReserveRecNoCache(size_t(FRecordCount));
    FRecordNoOffset = 0;
    int number = 0;
    const ListenerWalk alive(m_frames);  // a filter's or calculation's handler may free this store
    const unsigned closes = Closes();
    TItemHeader* item = FirstItem;  // where the walk is: a decision that raises stops it there
    try {
        for (; item; item = item->Next) {
            // Two items on are asked for now, so that the walk does not wait for each in turn.
            if (TItemHeader* next = item->Next; next && next->Next) {
                __builtin_prefetch(next->Next);
                __builtin_prefetch(reinterpret_cast<const char*>(next->Next) + 64);
            }
            // Items of a list built by appends lie in address order, a block after another: memory a
            // little further on is asked for as well. A guess only, and a prefetch never faults.
            __builtin_prefetch(reinterpret_cast<const char*>(item) + 2048, 1);
            item->FilterResult = fsNotChecked;
            if (OmitRecord(item)) {
                item->Order = 0;
            } else {
                item->Order = ++number;
                FRecordNoCache.push_back(item);
            }
        }
    } catch (...) {
        // A handler that closed the store took its items with it (an open since numbered its own).
        if (alive.OwnerGone() || Closes() != closes)
            throw;
        // A decision that raised (a road's stop, or a calculation's own error) ends the walk there.
        // The rows it did not decide, that one among them, are decided now by every filter that runs
        // no handler: the cached item types, the master/detail filter and the filter text (unless it
        // reads a calculated field). What only a handler decides (the filter event, a calculation)
        // is taken as accepted and shown until the filter is next reset: the caller was told the
        // filter failed, and a handler that just raised or stopped the road is not asked again here.
        // The count and the numbers are those of the rows shown, so that they agree with a walk.
        FRecordNoCache.clear();
        number = 0;
        bool decided = true;
        for (TItemHeader* row = FirstItem; row; row = row->Next) {
            if (row == item)
                decided = false;
            // The row the walk stopped at may have been decided before the failure.
            if (!decided && (row != item || row->FilterResult == fsNotChecked))
                row->FilterResult = OmitWithoutHandlers(row) ? fsOmitted : fsNotOmitted;
            row->Order = row->FilterResult == fsOmitted ? 0 : ++number;
        }
        FRecordCount = number;
        if (FRecordCount == 0) {
            CurrentItem = nullptr;
            FEOF = true;
        }
        throw;
    }
    FRecordCount = number;
    if (FRecordCount == 0) {
        CurrentItem = nullptr;
        FEOF = true;
    }
}

void TMemData::SetFilterItemTypes(TItemTypes Value)
{
    if (Value == FilterItemTypes())
        return;
    TData::SetFilterItemTypes(Value);
    FilterUpdated();
}

void TMemData::UpdateCachedBuffer(TItemHeader* FItem, TItemHeader* LItem)
{
    // An item holds RecordSize bytes only: a calculated part has no room in it.
    if (!OnGetCachedBuffer || FCalcRecordSize > 0)
        return;
    if (!FItem)
        FItem = FirstItem;
    if (!LItem)
        LItem = LastItem;
    for (TItemHeader* item = FItem; item; item = item->Next) {
        OnGetCachedBuffer(BlockMan.GetRecordPtr(item), nullptr);
        if (item == LItem)
            break;
    }
}

// ---- bookmarks ----------------------------------------------------------------------------------

void TMemData::GetBookmark(TRecBookmark* Bookmark)
{
    Bookmark->RefreshIteration = FRefreshIteration;
    Bookmark->Item = CurrentItem;
    Bookmark->Order = CurrentItem ? GetRecordNo() : -1;
}

void TMemData::SetToBookmark(TRecBookmark* Bookmark)
{
    // The item is only looked at while it is a live item of this store in the bookmark's iteration:
    // a deleted record's block may already be gone.
    if (Bookmark->RefreshIteration == FRefreshIteration && Bookmark->Item && BlockMan.IsLiveItem(Bookmark->Item)) {
        CurrentItem = Bookmark->Item;
        FBOF = FEOF = false;
        return;
    }
    TData::SetToBookmark(Bookmark);
}

bool TMemData::BookmarkValid(TRecBookmark* Bookmark)
{
    if (!Bookmark || (Bookmark->Order == -1 && !Bookmark->Item))
        return false;
    if (!FilterActive())
        return true;
    return Bookmark->RefreshIteration == FRefreshIteration && Bookmark->Item && BlockMan.IsLiveItem(Bookmark->Item) &&
        !OmitRecord(Bookmark->Item);
}

int TMemData::CompareBookmarks(TRecBookmark* Bookmark1, TRecBookmark* Bookmark2)
{
    // Comparing pointers reads nothing, so a bookmark of a deleted record is safe here.
    if (Bookmark1 && Bookmark2 && Bookmark1->RefreshIteration == Bookmark2->RefreshIteration &&
        Bookmark1->Item && Bookmark1->Item == Bookmark2->Item)
        return 0;
    return TData::CompareBookmarks(Bookmark1, Bookmark2);
}

} // namespace data
