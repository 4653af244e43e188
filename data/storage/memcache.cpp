// Cached updates of the in-memory store: each changed item gets one cache entry at its first change
// and, at its first update, a rollback copy of its record (sharing the by-reference values with
// counted references). Applying hands the entries in order to ApplyRecord; committing makes applied
// changes final; cancelling and reverting restore the rollback copies.
#include "data/storage/memdata.h"

#include "data/dataset/dbtypes.h"

#include <algorithm>

namespace data {

namespace {

const Char ChangeCutShortOpen[] = u"A change cut short holds part of its statements in a transaction still open: "
                                  u"end that transaction before the cache is applied, committed or cancelled";
const Char ChangeEditedUnderWay[] = u"The record whose change is being applied cannot be posted until its apply ends";
const Char ChangePartlyCommitted[] = u"Part of the change of the record %s was committed and the rest was not: "
                                     u"revert or cancel it, then refresh the data to see what the database holds";

} // namespace

// ---- the cache list -----------------------------------------------------------------------------

void TMemData::AddCacheItem(TItemHeader* Item)
{
    auto* entry = new TCacheItem;
    entry->Item = Item;
    entry->Serial = ++FCacheSerial;
    if (LastCacheItem)
        LastCacheItem->Next = entry;
    else
        Cache = entry;
    LastCacheItem = entry;
}

TMemData::TCacheItem* TMemData::FindCacheItem(const TItemHeader* Item, TCacheItem** Prior) const
{
    TCacheItem* prior = nullptr;
    for (TCacheItem* entry = Cache; entry; prior = entry, entry = entry->Next)
        if (entry->Item == Item) {
            if (Prior)
                *Prior = prior;
            return entry;
        }
    return nullptr;
}

void TMemData::RemoveCacheItem(TCacheItem* Entry, TCacheItem* Prior)
{
    if (Prior)
        Prior->Next = Entry->Next;
    else
        Cache = Entry->Next;
    if (LastCacheItem == Entry)
        LastCacheItem = Prior;
    if (!Entry->Sends.empty())
        --FEntriesSent;
    for (const TSend& send : Entry->Sends)
        send.Carrier->NoteForgotten();
    if (FApplying == Entry)
        FApplying = nullptr;
    std::replace(FBatched.begin(), FBatched.end(), Entry, static_cast<TCacheItem*>(nullptr));
    std::replace(FSentInStep.begin(), FSentInStep.end(), Entry, static_cast<TCacheItem*>(nullptr));
    delete Entry;
    ++FCacheRemovals;
}

void TMemData::FreeCache()
{
    while (Cache) {
        TCacheItem* next = Cache->Next;
        for (const TSend& send : Cache->Sends)
            send.Carrier->NoteForgotten();
        delete Cache;
        Cache = next;
    }
    LastCacheItem = nullptr;
    FEntriesSent = 0;
    FApplying = nullptr;
    FBatched.clear();
    FSentInStep.clear();
    ++FCacheRemovals;
}

bool TMemData::ListContains(const TItemHeader* Item) const
{
    for (const TItemHeader* item = FirstItem; item; item = item->Next)
        if (item == Item)
            return true;
    return false;
}

// ---- items --------------------------------------------------------------------------------------

void TMemData::DropItem(TItemHeader* Item)
{
    ++RecordsDropped;
    if (OnItemDropped)
        OnItemDropped(Item);
    for (DropWatch* watch = m_dropWatch; watch; watch = watch->Outer)
        if (watch->Item == Item)
            watch->Dropped = true;
    if (FHasComplexFields)
        FreeComplexFields(BlockMan.GetRecordPtr(Item), true);
    if (TItemHeader* rollback = Item->Rollback) {
        if (FHasComplexFields)
            FreeComplexFields(BlockMan.GetRecordPtr(rollback), true);
        BlockMan.FreeItem(rollback);
        Item->Rollback = nullptr;
    }
    // The cursor moves before the item is freed, so that nothing looks at it afterwards.
    if (CurrentItem == Item)
        CurrentItem = Item->Next ? Item->Next : Item->Prev;
    UnlinkItem(Item);
    BlockMan.FreeItem(Item);
    FRecordNoCache.clear();
    if (!FirstItem) {
        CurrentItem = nullptr;
        FBOF = FEOF = true;
    }
}

void TMemData::RestoreFromRollback(TItemHeader* Item)
{
    TItemHeader* rollback = Item->Rollback;
    if (!rollback)
        return;
    void* record = BlockMan.GetRecordPtr(Item);
    void* old = BlockMan.GetRecordPtr(rollback);
    // The item's blob object keeps its identity (dataset buffers may hold it) and takes the old data.
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc& field = *FFields.Items(i);
        if (field.HasParent() || !IsBlobFieldType(field.DataType))
            continue;
        auto* blob = static_cast<TBlob*>(Slot(record, field));
        auto* oldBlob = static_cast<TBlob*>(Slot(old, field));
        if (!blob || !oldBlob || blob == oldBlob)
            continue;
        blob->AddRef();
        blob->SetData(oldBlob->GetData());
        SetSlot(old, field, blob);
        oldBlob->Release();
    }
    if (FHasComplexFields)
        FreeComplexFields(record, true);
    BlockMan.CopyRecord(rollback, Item);
    BlockMan.FreeItem(rollback);
    Item->Rollback = nullptr;
    Item->FilterResult = fsNotChecked;
    FRecordNoCache.clear();
    PlaceChangedItem(Item);
}

void TMemData::CachedUpdate(TItemHeader* Item)
{
    // A post of the record whose change is under way: that change's statements are made from, or ran
    // with, the values the walk took, and the walk records them over the item. The dataset refuses a
    // handler's edit where it opens during the walk; this refusal stays behind it, before the item
    // changes. A post reaches the store's current item, which the walk holds at the change under way
    // whichever record the dataset's buffer shows: the refusal names that record, as the post would
    // have written there.
    if (ChangeUnderWay(Item))
        DatabaseError(ChangeEditedUnderWay);
    // An edit of a record whose change is partly committed is refused: kept in the change, it could
    // never be sent (what it would update may not be there), and a cancel would drop it anyway.
    if (PartlyCommitted(Item))
        DatabaseErrorFmt(ChangePartlyCommitted, DescribeRecord(Item));
    CommitFinalChange(Item);
    if (Item->Status == isUnmodified)
        AddCacheItem(Item);
    // An insertion not applied yet simply stays an insertion; one cut short has its first statements
    // in a running transaction: the edit is an update of what they wrote until that transaction ends
    // (a rollback makes the change an insertion again, a commit leaves it partly committed).
    const bool cutShort = FEntriesSent > 0 && CutShortHeld(Item);
    if (!(Item->Status == isAppended && Item->UpdateResult != urApplied && !cutShort)) {
        Item->Status = isUpdated;
        void* record = BlockMan.GetRecordPtr(Item);
        if (!Item->Rollback) {
            TItemHeader* rollback = nullptr;
            BlockMan.AllocItem(rollback);
            BlockMan.CopyRecord(Item, rollback);
            Item->Rollback = rollback;
            if (FHasComplexFields)
                AddRefComplexFields(BlockMan.GetRecordPtr(rollback));
        }
        void* old = BlockMan.GetRecordPtr(Item->Rollback);
        // The rollback record must keep the blob's contents from before the first update while the
        // item's blob object goes on changing: it takes the blob's rollback data in a blob of its own.
        for (int i = 0; i < FFields.Count(); ++i) {
            const TFieldDesc& field = *FFields.Items(i);
            if (field.HasParent() || !IsBlobFieldType(field.DataType))
                continue;
            auto* blob = static_cast<TBlob*>(Slot(record, field));
            if (!blob || Slot(old, field) != blob || !blob->GetRollbackData())
                continue;
            auto* copy = new TBlob(blob->IsUnicode());
            copy->SetData(blob->GetRollbackData());
            SetSlot(old, field, copy);
            blob->Commit();
            blob->Release();
        }
    }
    Item->UpdateResult = urNone;
}

void TMemData::CommitFinalChange(TItemHeader* Item)
{
    // Kept in the cache, the change would keep its rollback copy from before it: a revert of the
    // next change would show what the table no longer holds, and its statements would look for the
    // row by values it no longer has. Its status stays what the next change makes it.
    if (Item->UpdateResult == urApplied && Item->Status != isDeleted)
        CommitApplied([Item](const TCacheItem* Entry) {
            return Entry->Item == Item && Entry->Final && Entry->Sends.empty();
        });
}

void TMemData::CachedDelete()
{
    TItemHeader* item = CurrentItem;
    // So is a deletion: whether the row is there to delete the store cannot tell, and a DELETE that
    // finds no row would fail or report a deletion of nothing. The revert that the refusal asks
    // for takes a partly committed insertion out of the records, as the deletion would have.
    if (PartlyCommitted(item))
        DatabaseErrorFmt(ChangePartlyCommitted, DescribeRecord(item));
    CommitFinalChange(item);
    const bool wasVisible = Visible(item);
    bool gone = false;
    bool moved = false;
    TItemHeader* const next = item->Next;
    switch (item->Status) {
    case isUnmodified:
        AddCacheItem(item);
        item->Status = isDeleted;
        item->UpdateResult = urNone;
        break;
    case isUpdated: {
        TItemHeader* const prev = item->Prev;
        RestoreFromRollback(item);
        moved = item->Next != next || item->Prev != prev;
        item->Status = isDeleted;
        item->UpdateResult = urNone;
        break;
    }
    case isAppended: {
        // An insertion applied already is a row of the database: its deletion has to reach it too.
        // One cut short in a transaction still open keeps its entry: the rollback of that
        // transaction takes both back, its commit leaves the change partly committed, the deletion
        // in it, never sent (whether the row is there is not known) until a revert takes it out.
        if (item->UpdateResult == urApplied || (FEntriesSent > 0 && CutShortHeld(item))) {
            item->Status = isDeleted;
            item->UpdateResult = urNone;
            break;
        }
        TCacheItem* prior = nullptr;
        if (TCacheItem* entry = FindCacheItem(item, &prior))
            RemoveCacheItem(entry, prior);
        DropItem(item);
        gone = true;
        break;
    }
    case isDeleted:
        break;
    }
    ++m_records_deleted;
    if (!gone)
        item->FilterResult = fsNotChecked;
    // From here the deletion is made: a filter decision that raises does not stop the bookkeeping,
    // and the first such failure is raised after it.
    std::exception_ptr failure;
    // Asked only where it decides something (the filter may run a handler).
    const bool shown = !gone && (wasVisible || moved) && !OmitStoredRecord(item, failure);
    // The cursor stays where the record was shown, as for a deletion of a record only browsed: on the
    // item when it stays shown or stayed in its place (a hidden one leads on to the next shown row),
    // else, the restore having moved it back to its old sorted place, at the record that followed it
    // where it was shown, or, when it was the last there, at the new last one.
    if (moved && !shown)
        CurrentItem = next ? next : LastItem;
    TItemHeader* const reset = CurrentItem;
    const TItemFilterState decided = reset ? reset->FilterResult : fsNotChecked;
    if (reset)
        reset->FilterResult = fsNotChecked;
    // Only an item that leaves the visible statuses leaves the count.
    if (wasVisible && !shown)
        --FRecordCount;
    RenumberAfterRemoval(moved, failure, reset, decided);
    if (failure)
        std::rethrow_exception(failure);
}

void TMemData::RevertChange(TCacheItem* Entry, TCacheItem* Prior, std::exception_ptr& Failure)
{
    TItemHeader* item = Entry->Item;
    // A partly committed insertion edited or deleted while its transaction ran is still an insertion.
    const bool insertion = Entry->PartlyCommitted && Entry->InsertCommitted;
    RemoveCacheItem(Entry, Prior);
    if (insertion && item->Status != isAppended) {
        const bool wasVisible = !OmitStoredRecord(item, Failure);
        DropItem(item);
        if (wasVisible)
            --FRecordCount;
        return;
    }
    RevertItem(item, Failure);
}

String TMemData::DescribeRecord(const TItemHeader* Item)
{
    // The values other than blobs (a memo being edited shows what is typed, not what the record
    // holds); a record of memos only by its memos, each cut short.
    constexpr size_t kLongest = 32;
    const void* record = BlockMan.GetRecordPtr(const_cast<TItemHeader*>(Item));
    const auto describe = [&](bool Memos) {
        String text;
        for (int i = 0; i < FFields.Count(); ++i) {
            const TFieldDesc& field = *FFields.Items(i);
            const bool memo = field.DataType == dtMemo || field.DataType == dtWideMemo;
            if (field.HasParent() || (IsBlobFieldType(field.DataType) && !(Memos && memo)))
                continue;
            core::Variant value;
            GetFieldAsVariant(field.FieldNo, record, value);
            String shown = value.IsNull() ? String(u"Null") : core::VarToStr(value);
            if (shown.size() > kLongest)
                shown = shown.substr(0, kLongest) + u"...";
            text += (text.empty() ? u"" : u", ") + shown;
        }
        return text;
    };
    String text = describe(false);
    if (text.empty())
        text = describe(true);
    return u"(" + text + u")";
}

void TMemData::RevertItem(TItemHeader* Item, std::exception_ptr& Failure)
{
    const bool wasVisible = !OmitStoredRecord(Item, Failure);
    if (Item->Status == isAppended) {
        DropItem(Item);
        if (wasVisible)
            --FRecordCount;
        return;
    }
    if (Item->Status == isUpdated)
        RestoreFromRollback(Item);
    Item->Status = isUnmodified;
    Item->UpdateResult = urNone;
    Item->FilterResult = fsNotChecked;
    const bool visible = !OmitStoredRecord(Item, Failure);
    if (visible != wasVisible)
        FRecordCount += visible ? 1 : -1;
}

// ---- operations ---------------------------------------------------------------------------------

bool TMemData::GetUpdatesPending()
{
    for (TCacheItem* entry = Cache; entry; entry = entry->Next)
        if (entry->Item->UpdateResult != urApplied)
            return true;
    return false;
}

void TMemData::ApplyUpdates()
{
    if (!FCachedUpdates)
        return;
    CheckNoneCutShort();
    TItemHeader* remembered = CurrentItem;
    bool renumber = false;
    // The entry with the smallest serial at or after a serial: entries are appended in rising order,
    // so this finds the walk's place again after a handler removed entries.
    auto entryFrom = [this](uint64_t serial) {
        TCacheItem* entry = Cache;
        while (entry && entry->Serial < serial)
            entry = entry->Next;
        return entry;
    };
    uint64_t runStart = 0;  // serial of a suspended run's first entry, 0 for none
    TCacheItem* entry = Cache;
    // A handler may free this store with its dataset: the walk then touches nothing of it. The stop of
    // a road whose dataset a handler freed while this store lives ends the step as a failure does.
    const ListenerWalk alive(m_frames);
    // A handler that closes this store ends the walk: the changes it walked went with the records.
    // One that opens it again too: what the reopened store caches (a record the handler deletes) is
    // a change of its own, for an apply of its own, and nothing of the walk's place holds there.
    const unsigned closes = Closes();
    const auto closed = [&] { return !FActive || Closes() != closes; };
    // What a step leaves for the next apply: the batch is the updater's, the entry the walk's.
    struct StepReset {
        TMemData& data;
        const ListenerWalk& alive;
        ~StepReset()
        {
            if (alive.OwnerGone())
                return;
            data.FApplying = nullptr;
            data.FBatched.clear();
            data.FSentInStep.clear();
            data.FSettleApplying = false;
            data.FWalking = false;
        }
    } stepReset{*this, alive};
    FWalking = true;
    FTakenBackDuringApply = false;
    FCancelledDuringApply = false;
    try {
        while (entry) {
            TItemHeader* item = entry->Item;
            if (item->UpdateResult == urApplied) {
                entry = entry->Next;
                continue;
            }
            const uint64_t serial = entry->Serial;
            const uint64_t nextSerial = entry->Next ? entry->Next->Serial : 0;
            const uint64_t removals = FCacheRemovals;
            CurrentItem = item;
            entry->Final = entry->FinalInsertion = false;
            entry->SentNow = false;
            entry->BatchUnsent = false;
            FApplying = entry;
            FSentInStep.clear();
            TUpdateRecAction action = urFail;
            auto stillCached = [&]() -> TCacheItem* {
                if (closed())
                    return nullptr;
                if (FCacheRemovals == removals)
                    return entry;
                TCacheItem* found = entryFrom(serial);
                return found && found->Serial == serial ? found : nullptr;
            };
            auto record = [&](TCacheItem* self) {
                // A change whose statements reached the database is applied, whatever failed after
                // them; one whose transaction was lost meanwhile is not.
                // The answer for a failed batch (the update error handler is told of the change
                // that closed it) is this change's: another the batch carried, whose statements did
                // not reach the database, stays pending when the answer is applied, as nothing says
                // it is in the table (a handler that saves the record it was told of saves that one).
                auto mark = [&](TCacheItem* e) {
                    const bool unsent = std::exchange(e->BatchUnsent, false) && e != self;
                    if (std::exchange(e->SentNow, false))
                        e->Item->UpdateResult = CutShortKept(e)                  ? urFail
                                                : e->Final || !e->Sends.empty() ? urApplied
                                                : action == urApplied           ? urNone
                                                                                : action;
                    else
                        e->Item->UpdateResult = unsent && action == urApplied ? urNone : action;
                };
                // The run's entries are those the walk left waiting or whose statements just ran.
                // The ones it passed over as applied are not, also when a rollback meanwhile made
                // them pending again (and a run whose first entry went starts the search past it).
                if (action != urSuspended && runStart)
                    for (TCacheItem* e = entryFrom(runStart); e && e != self; e = e->Next)
                        if (e->SentNow || e->Item->UpdateResult == urSuspended)
                            mark(e);
                mark(self);
            };
            // A transaction's fate that came while the record was being applied, or while another's
            // statements waited in the batch, settles them now: those still waiting once they ran.
            auto settleStep = [&] {
                // A batch run by this step may have carried changes of no run it ends (a handler
                // gave their run another action while their statements waited): they are applied.
                for (TCacheItem* e : FSentInStep)
                    if (e && std::exchange(e->SentNow, false))
                        e->Item->UpdateResult = CutShortKept(e)                  ? urFail
                                                : e->Final || !e->Sends.empty() ? urApplied
                                                                                : urNone;
                FSentInStep.clear();
                FApplying = nullptr;
                if (std::exchange(FSettleApplying, false) && FActive)
                    renumber = SettleKnownFates() || renumber;
            };
            // The handler may have changed the new values of an update or insert (generated keys,
            // defaults): the record takes them.
            auto keepNewValues = [&] {
                if (!NewCacheRecBuf || item->Status == isDeleted)
                    return;
                BlockMan.PutRecord(item, NewCacheRecBuf);
                item->FilterResult = fsNotChecked;
                FRecordNoCache.clear();
                // The filter decides on what it holds now: the walk counts and numbers anew at its end.
                if (FilterActive())
                    renumber = true;
                // The record goes to its sorted place by what it holds now, compared with its
                // neighbours: a refresh during the step may have written the item already. The item
                // the walk applies moves, not the current one: a handler of the apply may have
                // scrolled the cursor elsewhere.
                if (PlaceChangedItem(item))
                    renumber = true;
            };
            // A retry sends the run again from its start. A change of it that was cut short holds
            // the part that ran in its transaction (or that transaction committed it): sent again, the
            // part would run a second time, and a handler that then answers applied would have the
            // change reported saved with its part twice in the table. The retry is refused, as an
            // apply of the cache is while that transaction runs: the change stays cut short, for its
            // transaction's end to settle, and the apply fails saying why. A change nothing of which
            // ran, or whose part a rollback took back, is sent again.
            const auto refuseRetryOfPart = [&] {
                TCacheItem* self = stillCached();
                if (!self)
                    return;  // not taken again (nor is its run)
                for (TCacheItem* e = runStart ? entryFrom(runStart) : self; e; e = e->Next) {
                    if (CutShortKept(e)) {
                        action = urFail;
                        if (HeldCutShort(e))
                            DatabaseError(ChangeCutShortOpen);
                        DatabaseErrorFmt(ChangePartlyCommitted, DescribeRecord(e->Item));
                    }
                    if (e == self)
                        break;
                }
            };
            try {
                // The last change to hand over: the ones after it are applied already.
                bool last = true;
                for (const TCacheItem* later = entry->Next; later && last; later = later->Next)
                    last = later->Item->UpdateResult == urApplied;
                ++CacheRecFills;
                switch (item->Status) {
                case isUpdated: case isAppended: {
                    if (NewCacheRecBuf)
                        BlockMan.GetRecord(item, NewCacheRecBuf);
                    if (OldCacheRecBuf)
                        BlockMan.GetRecord(item->Status == isUpdated && item->Rollback ? item->Rollback : item,
                                           OldCacheRecBuf);
                    ApplyRecord(item->Status == isUpdated ? ukUpdate : ukInsert, action, last);
                    if (stillCached())
                        keepNewValues();
                    break;
                }
                case isDeleted:
                    if (NewCacheRecBuf)
                        BlockMan.GetRecord(item, NewCacheRecBuf);
                    if (OldCacheRecBuf)
                        BlockMan.GetRecord(item, OldCacheRecBuf);
                    ApplyRecord(ukDelete, action, last);
                    break;
                default:
                    core::AssertFailed(u"Assertion failure", __FILE__, __LINE__);
                }
                if (action == urRetry)
                    refuseRetryOfPart();
            } catch (...) {
                if (alive.OwnerGone() || closed())
                    throw;  // this store went with its dataset, or its records with a close
                if (TCacheItem* self = stillCached()) {
                    // Statements that reached the database hold the values the handler gave the
                    // record (a key the database assigned) whatever failed after them.
                    const bool reached = self->SentNow && (self->Final || !self->Sends.empty());
                    record(self);
                    if (reached)
                        keepNewValues();
                }
                // The apply ends here: statements still waiting in the batch never run.
                FBatched.clear();
                settleStep();
                // The failing record stays current when it still exists.
                CurrentItem = ListContains(item) ? item : nullptr;
                if (!CurrentItem) {
                    FBOF = true;
                    FEOF = !FirstItem;
                }
                throw;
            }
            if (closed())
                return;  // the handler closed the store
            TCacheItem* self = stillCached();
            if (!self) {
                // The handler removed the entry (reverted the record): nothing to record.
                settleStep();
                entry = nextSerial ? entryFrom(nextSerial) : nullptr;
                continue;
            }
            record(self);
            settleStep();
            if (!(self = stillCached())) {
                entry = nextSerial ? entryFrom(nextSerial) : nullptr;
                continue;
            }
            if (action == urRetry) {
                entry = runStart ? entryFrom(runStart) : self;
                runStart = 0;
                continue;
            }
            if (action == urSuspended) {
                if (!runStart)
                    runStart = serial;
            } else {
                runStart = 0;
            }
            entry = self->Next;
        }
    } catch (...) {
        // The step's failure goes on; a decision that raises on the way keeps its answer as in a post.
        std::exception_ptr later;
        if (renumber && !alive.OwnerGone() && !closed())
            ReorderItems(nullptr, 2, &later);
        throw;
    }
    // Statements left waiting never ran: their changes settle as they are.
    if (std::exchange(FSettleApplying, false) && FActive) {
        FBatched.clear();
        renumber = SettleKnownFates() || renumber;
    }
    // A decision that raises keeps its answer, as in a post: the whole list is numbered, and the
    // failure is reported once the cursor is back.
    std::exception_ptr failure;
    if (renumber)
        ReorderItems(nullptr, 2, &failure);
    // A handler may have reverted the remembered record.
    if (remembered && ListContains(remembered)) {
        CurrentItem = remembered;
        FBOF = FEOF = false;
    } else {
        CurrentItem = nullptr;
        FBOF = true;
        FEOF = !FirstItem;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The caller's word that what is applied is final, also while a transaction that holds it is open:
// a caller may commit the cache and then the transaction. A caller that may roll back commits the
// cache after that transaction's end (or restores the updates after its rollback); unlike a cancel,
// nothing is written here that the records do not show.
void TMemData::CommitUpdates()
{
    if (GetUpdatesPending())
        ApplyUpdates();
    if (CommitApplied([](const TCacheItem*) { return true; }))
        ReorderItems(nullptr, 2);
}

template <class Which> bool TMemData::CommitApplied(Which&& Chosen)
{
    bool changed = false;
    TCacheItem* prior = nullptr;
    for (TCacheItem* entry = Cache; entry;) {
        TCacheItem* next = entry->Next;
        TItemHeader* item = entry->Item;
        if (item->UpdateResult != urApplied || !Chosen(entry)) {
            prior = entry;
            entry = next;
            continue;
        }
        if (TItemHeader* rollback = item->Rollback) {
            if (FHasComplexFields)
                FreeComplexFields(BlockMan.GetRecordPtr(rollback), true);
            BlockMan.FreeItem(rollback);
            item->Rollback = nullptr;
        }
        if (item->Status == isDeleted) {
            DropItem(item);
        } else {
            item->Status = isUnmodified;
            item->UpdateResult = urNone;
            item->FilterResult = fsNotChecked;
        }
        changed = true;
        RemoveCacheItem(entry, prior);
        entry = next;
    }
    return changed;
}

// What reached the database for good (under auto-commit, or in a transaction since committed) stays
// shown as saved: reverted, the records would show what the table no longer holds.
void TMemData::CancelUpdates()
{
    CommitApplied([](const TCacheItem* Entry) { return Entry->Final && Entry->Sends.empty(); });
    std::exception_ptr failure;
    while (Cache) {
        FCancelledDuringApply = FCancelledDuringApply || (FWalking && !Cache->Sends.empty());
        RevertChange(Cache, nullptr, failure);
    }
    LastCacheItem = nullptr;
    ReorderItems(nullptr, 2, &failure);
    if (failure)
        std::rethrow_exception(failure);
}

void TMemData::RestoreUpdates()
{
    if (!FCachedUpdates)
        return;
    // What a transaction carried is its fate's to settle: a commit made it final, or the
    // transaction's end makes it pending again. Only applies nothing reports on are taken back.
    // A change partly committed stays refused: sent again, the part that ran would run twice.
    for (TCacheItem* entry = Cache; entry; entry = entry->Next)
        if (!HeldCutShort(entry) && !entry->PartlyCommitted &&
            (entry->Item->UpdateResult != urApplied || (!entry->Final && entry->Sends.empty())))
            entry->Item->UpdateResult = urNone;
}

// ---- what carried the applied changes ----------------------------------------------------------

bool TUpdateCarrier::LossRecoverableBy(const std::vector<const TData*>& Stores) const
{
    if (m_forgotten)
        return false;
    return std::all_of(m_taken_back_in.begin(), m_taken_back_in.end(), [&](const TData* store) {
        return std::find(Stores.begin(), Stores.end(), store) != Stores.end();
    });
}

void TUpdateCarrier::NoteStoreFreed(const TData* Store)
{
    const auto known = std::remove(m_taken_back_in.begin(), m_taken_back_in.end(), Store);
    if (known == m_taken_back_in.end())
        return;
    m_taken_back_in.erase(known, m_taken_back_in.end());
    m_forgotten = true;
}

void TUpdateCarrier::NoteTakenBackIn(const TData* Store)
{
    if (std::find(m_taken_back_in.begin(), m_taken_back_in.end(), Store) == m_taken_back_in.end())
        m_taken_back_in.push_back(Store);
}

bool TMemData::HeldCutShort(const TCacheItem* Entry)
{
    return std::any_of(Entry->Sends.begin(), Entry->Sends.end(), [](const TSend& send) {
        return send.CutShort && send.Carrier->Fate() == TUpdateCarrier::cfOpen;
    });
}

bool TMemData::CutShortKept(const TCacheItem* Entry)
{
    return Entry->PartlyCommitted || std::any_of(Entry->Sends.begin(), Entry->Sends.end(), [](const TSend& send) {
               return send.CutShort && send.Carrier->Fate() != TUpdateCarrier::cfLost;
           });
}

void TMemData::CheckNoneCutShort()
{
    for (const TCacheItem* entry = Cache; entry; entry = entry->Next)
        if (HeldCutShort(entry))
            DatabaseError(ChangeCutShortOpen);
    CheckNonePartlyCommitted();
}

void TMemData::CheckNonePartlyCommitted()
{
    for (const TCacheItem* entry = Cache; entry; entry = entry->Next)
        if (entry->PartlyCommitted)
            DatabaseErrorFmt(ChangePartlyCommitted, DescribeRecord(entry->Item));
}

void TMemData::AddSend(TCacheItem* Entry, const TUpdateCarrierRef& Carrier, bool CutShort)
{
    // The statements went with their transaction already. Only a handler that ends the transaction
    // between the carrier's take and the statement's report gets here (the SQL monitor's hooks
    // around an updater's statement): ended before the statement, the statement ran outside that
    // transaction, alone under auto-commit or in a new one, and marked pending it would be sent
    // twice; ended after it, its work is gone and marked applied it would be lost. Which one the
    // carrier does not tell: the step's own outcome stands, and the hook's rollback is the
    // application's to answer for, as any rollback of work it was told ran.
    if (Carrier && Carrier->Fate() == TUpdateCarrier::cfLost)
        return;
    Entry->SentNow = true;
    if (Entry != FApplying)
        FSentInStep.push_back(Entry);
    if (!Carrier || Carrier->Fate() == TUpdateCarrier::cfCommitted) {
        Entry->Final = true;
        Entry->FinalInsertion = Entry->Item->Status == isAppended;
        return;
    }
    // Sent again in the same start: its fate is the first sending's, and so is what it restores.
    for (TSend& send : Entry->Sends)
        if (send.Carrier == Carrier) {
            send.CutShort = send.CutShort || CutShort;
            return;
        }
    if (Entry->Sends.empty())
        ++FEntriesSent;
    Entry->Sends.push_back({Carrier, Entry->Item->Status, {}, CutShort});
}

void TMemData::NoteSent(const TUpdateCarrierRef& Carrier, bool CutShort)
{
    if (FApplying)
        AddSend(FApplying, Carrier, CutShort);
}

void TMemData::NoteAnsweredApplied()
{
    // Whatever transaction holds the part that ran: the rest is the application's word, so the
    // change is neither sent again nor refused as half written.
    if (FApplying)
        for (TSend& send : FApplying->Sends)
            send.CutShort = false;
}

void TMemData::NoteAnsweredFinal()
{
    // Final would let a rollback of what ran pass over the change (SettleCarriers), which would stay
    // shown as saved with nothing of it in the database.
    if (FApplying && std::none_of(FApplying->Sends.begin(), FApplying->Sends.end(), [](const TSend& send) {
            return send.Carrier->Fate() == TUpdateCarrier::cfOpen;
        }))
        AddSend(FApplying, nullptr);
}

void TMemData::NoteBatched(int Statements)
{
    FBatched.insert(FBatched.end(), size_t(std::max(Statements, 1)), FApplying);
}

void TMemData::NoteBatchSent(const TUpdateCarrierRef& Carrier, int Completed, bool CutShortSent)
{
    const size_t count = Completed < 0 ? FBatched.size() : std::min(FBatched.size(), size_t(Completed));
    // A change of several statements reached the database once its last one did; one cut short
    // left part of itself there, which is sent only where its transaction settles it (CutShortSent).
    for (size_t i = 0; i < count; ++i)
        if (FBatched[i] && (i + 1 == (CutShortSent ? count : FBatched.size()) || FBatched[i + 1] != FBatched[i]))
            AddSend(FBatched[i], Carrier, i + 1 < FBatched.size() && FBatched[i + 1] == FBatched[i]);
    // The others did not reach the database, or went with a transaction that ended meanwhile.
    for (TCacheItem* entry : FBatched)
        if (entry && !entry->SentNow)
            entry->BatchUnsent = true;
    FBatched.clear();
}

bool TMemData::StepIntact() const
{
    return FActive && FApplying && std::find(FBatched.begin(), FBatched.end(), nullptr) == FBatched.end();
}

bool TMemData::CurrentChangeUnderWay() const { return ChangeUnderWay(CurrentItem); }

bool TMemData::ChangeUnderWay(const TItemHeader* Item) const
{
    if (!FWalking || !Item)
        return false;
    const TCacheItem* entry = FindCacheItem(Item);
    return entry && (entry == FApplying || entry->SentNow ||
                     std::find(FBatched.begin(), FBatched.end(), entry) != FBatched.end());
}

void TMemData::NoteDatabaseKey(int FieldNo)
{
    if (!FApplying || !FApplying->SentNow || FApplying->Sends.empty())
        return;
    core::Variant value;
    GetFieldAsVariant(FieldNo, NewCacheRecBuf ? NewCacheRecBuf : BlockMan.GetRecordPtr(FApplying->Item), value);
    FApplying->Sends.back().Keys.emplace_back(FieldNo, std::move(value));
}

bool TMemData::SettleCarriers()
{
    const bool changed = SettleKnownFates();
    if (changed)
        ReorderItems(nullptr, 2);
    return changed;
}

bool TMemData::SettleKnownFates()
{
    if (FEntriesSent == 0)
        return false;
    bool changed = false;
    TCacheItem* prior = nullptr;
    for (TCacheItem* entry = Cache; entry;) {
        TCacheItem* next = entry->Next;
        if (entry == FApplying || std::find(FBatched.begin(), FBatched.end(), entry) != FBatched.end()) {
            // Its buffers are in the handler's hands, or a statement made from what it was waits to
            // run: the walk settles it once the step is recorded, as what that statement did counts.
            FSettleApplying = true;
        } else if (!SettleEntry(entry, prior, changed)) {
            entry = next;
            continue;
        }
        prior = entry;
        entry = next;
    }
    return changed;
}

bool TMemData::SettleEntry(TCacheItem* Entry, TCacheItem* Prior, bool& Changed)
{
    std::vector<TSend>& sends = Entry->Sends;
    if (sends.empty())
        return true;
    bool lost = false;
    std::vector<std::pair<int, core::Variant>> keys;
    bool insertLost = false;
    // Sent again, in a transaction still open, after the last sending that was lost: the later
    // sending holds the change now (an apply that went on after a handler's rollback sent it in a
    // new start). Read before the sendings are sorted by fate.
    bool lostSeen = false;
    const TSend* resent = nullptr;
    for (const TSend& send : sends) {
        if (send.Carrier->Fate() == TUpdateCarrier::cfLost) {
            lostSeen = true;
            resent = nullptr;
        } else if (lostSeen && send.Carrier->Fate() == TUpdateCarrier::cfOpen && !resent) {
            resent = &send;
        }
    }
    const bool resentSince = resent != nullptr;
    const bool resentInsert = resent && resent->Status == isAppended;
    const auto known = std::partition(sends.begin(), sends.end(), [](const TSend& send) {
        return send.Carrier->Fate() == TUpdateCarrier::cfOpen;
    });
    if (known == sends.end())
        return true;
    // The caller committed a change cut short, after its apply had failed and every later apply of
    // the cache had been refused: what ran is final, and the rest is not sent on top of it. Which of
    // its statements wrote the record is not known: the change is partly committed, neither applied
    // nor pending, edited since or not (see PartlyCommitted).
    const auto cutShortSend = std::find_if(known, sends.end(), [](const TSend& send) {
        return send.CutShort && send.Carrier->Fate() == TUpdateCarrier::cfCommitted;
    });
    const bool cutShortCommitted = cutShortSend != sends.end();
    const bool cutShortInsert = cutShortCommitted && cutShortSend->Status == isAppended;
    for (auto send = known; send != sends.end(); ++send) {
        if (send->Carrier->Fate() != TUpdateCarrier::cfLost)
            continue;
        // A later sending that reached the database for good wrote the record over an update or
        // deletion; an insertion it needed, unless that sending was the insertion itself (a handler's
        // write of it once a rollback took the statement back).
        if (Entry->Final && (send->Status != isAppended || Entry->FinalInsertion))
            continue;
        lost = true;
        send->Carrier->NoteTakenBackIn(this);
        if (FTakenBackBy.empty() || FTakenBackBy.back().lock() != send->Carrier)
            FTakenBackBy.push_back(send->Carrier);
        if (send->Status == isAppended) {
            insertLost = true;
            keys.insert(keys.end(), send->Keys.begin(), send->Keys.end());
        }
    }
    sends.erase(known, sends.end());
    if (sends.empty())
        --FEntriesSent;
    TItemHeader* item = Entry->Item;
    if (!lost) {
        // Committed: final once no other transaction holds a sending of the change. A change sent
        // again in the start that cut it short (a handler's retry) keeps the first sending's part.
        if (sends.empty() && cutShortCommitted) {
            item->UpdateResult = urFail;
            Entry->PartlyCommitted = true;
            Entry->InsertCommitted = cutShortInsert;
            Changed = true;
            return true;
        }
        if (sends.empty() && (item->UpdateResult == urApplied || Entry->SentNow))
            Entry->Final = true;
        return true;
    }
    Changed = true;
    FTakenBackDuringApply = FTakenBackDuringApply || FWalking;
    ++FChangesTakenBack;
    if (resentSince && (!insertLost || resentInsert))
        return true;
    Entry->Final = Entry->FinalInsertion = false;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    if (!insertLost)
        return true;
    // The insertion went with the transaction: what the record became since is an insertion again.
    const bool wasVisible = Visible(item);
    if (item->Status == isDeleted) {
        RemoveCacheItem(Entry, Prior);
        DropItem(item);
        if (wasVisible)
            --FRecordCount;
        return false;
    }
    if (item->Status == isUpdated) {
        if (TItemHeader* rollback = item->Rollback) {
            if (FHasComplexFields)
                FreeComplexFields(BlockMan.GetRecordPtr(rollback), true);
            BlockMan.FreeItem(rollback);
            item->Rollback = nullptr;
        }
        item->Status = isAppended;
        item->FilterResult = fsNotChecked;
        const bool visible = Visible(item);
        if (visible != wasVisible)
            FRecordCount += visible ? 1 : -1;
    }
    // The keys the database gave the insertion went with it, unless the record was given others since.
    void* record = BlockMan.GetRecordPtr(item);
    for (const auto& [fieldNo, given] : keys) {
        core::Variant value;
        GetFieldAsVariant(fieldNo, record, value);
        if (!value.IsNull() && value == given)
            SetNull(fieldNo, record, true);
    }
    return true;
}

bool TMemData::HeldByOpenTransaction(bool CurrentOnly) const
{
    if (FEntriesSent == 0)
        return false;
    const TCacheItem* only = CurrentOnly && CurrentItem ? FindCacheItem(CurrentItem) : nullptr;
    if (CurrentOnly && !only)
        return false;
    for (const TCacheItem* entry = only ? only : Cache; entry; entry = only ? nullptr : entry->Next)
        for (const TSend& send : entry->Sends)
            if (send.Carrier->Fate() == TUpdateCarrier::cfOpen)
                return true;
    return false;
}

void TMemData::RevertRecord()
{
    TCacheItem* prior = nullptr;
    TCacheItem* entry = CurrentItem ? FindCacheItem(CurrentItem, &prior) : nullptr;
    if (!entry)
        return;
    TItemHeader* item = entry->Item;
    // What reached the database for good stays shown as saved, as in a cancel.
    if (item->UpdateResult == urApplied && entry->Final && entry->Sends.empty()) {
        if (CommitApplied([entry](const TCacheItem* Entry) { return Entry == entry; }))
            ReorderItems(nullptr, 2);
        return;
    }
    FCancelledDuringApply = FCancelledDuringApply || (FWalking && !entry->Sends.empty());
    std::exception_ptr failure;
    RevertChange(entry, prior, failure);
    // The count and a sorted place may have changed: the numbers follow.
    ReorderItems(nullptr, 2, &failure);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace data
