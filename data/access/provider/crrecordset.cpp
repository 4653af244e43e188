// The provider record set: its lifecycle around the command, fetching in blocks and the numbered
// properties.
#include "data/access/provider/crrecordset.h"

#include "core/flagscope.h"
#include "data/dataset/handlerdoor.h"

#include <utility>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is assigned
// from a temporary of another kind.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace data {

TCRRecordSet::TCRRecordSet()
{
    // An error kept for a record set freed here before, on a road that ended without raising it, is
    // not this one's.
    ForgetFreedCause(this);
}

TCRRecordSet::~TCRRecordSet()
{
    ListenerWalk::OwnerDestroyed(m_executing);
    // The store's destructor reaches only the store's Close; the command goes first.
    try {
        Close();
        if (FCommand)
            UnPrepare();
    } catch (...) {
        core::HandleException();
    }
    FreeCommand();
    FTablesInfo.reset();
}

void TCRRecordSet::AfterConstruction()
{
    AfterExecFetch = nullptr;
    AfterFetchAll = nullptr;
    CreateCommand();
    FTablesInfo = std::make_unique<TCRTablesInfo>(FCommand ? FCommand->GetTableInfoClass()
                                                           : NewTableInfo<TCRTableInfo>);
}

void TCRRecordSet::CreateCommand() { throw core::EAbstractError(u"Abstract Error"); }

void TCRRecordSet::FreeCommand()
{
    FCommand.reset();
    SetCommand(nullptr);
}

// ---- lifecycle ----------------------------------------------------------------------------------

void TCRRecordSet::Prepare()
{
    if (Prepared())
        return;
    TMemData::Prepare();
    if (FCommandType != ctCursor)
        return;
    try {
        InitFields();
        FPrepared = true;
    } catch (...) {
        FPrepared = false;
        DoUnPrepare();
        throw;
    }
}

void TCRRecordSet::UnPrepare()
{
    try {
        TMemData::UnPrepare();
    } catch (...) {
        if (FTablesInfo)
            FTablesInfo->Clear();
        throw;
    }
    if (FTablesInfo)
        FTablesInfo->Clear();
}

bool TCRRecordSet::NeedConvertEOL()
{
    return FCommand && FCommand->GetConnection() && FCommand->GetConnection()->ConvertEOL();
}

void TCRRecordSet::DoOpen(bool DisableInitFields)
{
    const ListenerWalk alive(m_executing);
    try {
        TMemData::DoOpen(DisableInitFields);
        FEOF = false;
        ExecFetch(DisableInitFields);
    } catch (...) {
        if (alive.OwnerGone())
            throw;
        // The open's own error is the one to report: a failure while cleaning up is dropped.
        try {
            // No one reads the rows of a failed open (its after-execute event raised, or a fetch
            // handler): the provider's cursor closes, and the statement with it ends, so a write it
            // made commits under auto-commit and no later start of a transaction takes it in. A
            // prepared command stays prepared; only its run ends.
            if (!FCommand->Executing())
                DoClose();
            if (!Prepared())
                DoUnPrepare();
            if (FCommand->GetCursorState() == csExecuted)
                FCommand->SetCursorState(csInactive);
        } catch (...) {
        }
        throw;
    }
}

void TCRRecordSet::ExecFetch(bool DisableInitFields)
{
    m_records_fetched = 0;
    const ListenerWalk alive(m_executing);
    if (std::exchange(FOpenExecuted, false) && FCommand->GetCursorState() == csExecuted)
        FWaitForFetchBreak = false;
    else
        ExecCommand();
    if (alive.OwnerGone())
        return;
    if (!DisableInitFields && (!Prepared() || FFields.Count() == 0 || NeedsFieldsReinit()))
        InitFields();
    if (FFetchAll)
        FetchAll();
    else
        FetchMore(false);
    // A handler of the open's first fetch freed the dataset, this record set with it.
    if (alive.OwnerGone())
        RaiseFreedCause(this);
}

void TCRRecordSet::ExecCommand()
{
    const ListenerWalk alive(m_executing);
    FCommand->Execute(1);
    // The after-execute handler freed the dataset, this record set with it: what it raised is the
    // open's or the execute's stop, raised from here now that the command's frames are done.
    if (alive.OwnerGone()) {
        RaiseFreedCause(this);
        return;
    }
    FWaitForFetchBreak = false;
}

void TCRRecordSet::Disconnect()
{
    DoUnPrepare();
    FPrepared = false;
}

void TCRRecordSet::CloseExecuted()
{
    FOpenExecuted = false;
    // An open record set closes its cursor when it closes.
    if (!Active() && FCommand && FCommand->GetCursorState() == csExecuted)
        DoClose();
}

void TCRRecordSet::KeepExecuted()
{
    // Kept as they stand, the rows would keep the statement running until an open that may never
    // come, and a write it made uncommitted: a transaction the application starts meanwhile takes
    // it in, and its rollback takes it back. Letting them go instead would make the next open run
    // the text a second time, its write with it. Read ahead, the statement ends and its write is
    // final, and the next open still reads the rows this run gave.
    if (FOpenExecuted && !Active() && FCommand && !FCommand->Executing() && FCommand->GetCursorState() == csExecuted)
        FCommand->ReadAhead();
}

void TCRRecordSet::FetchAll()
{
    const ListenerWalk alive(m_executing);
    while (FetchMore(false)) {
    }
    // A fetch handler freed the dataset, this record set with it.
    if (alive.OwnerGone())
        RaiseFreedCause(this);
}

void TCRRecordSet::FetchToEnd()
{
    if (FUniDirectional)
        return;
    for (;;) {
        TItemHeader* last = LastItem;
        if (FetchStep(false) != TFetchStep::More)
            return;
        TItemHeader* next = last ? last->Next : nullptr;
        if (FetchesWithoutCache() && next)
            DropBlock(next, true);
    }
}

bool TCRRecordSet::CanDisconnect()
{
    CORE_ASSERT(FCommand != nullptr, u"");
    const TCursorState state = FCommand->GetCursorState();
    return state == csInactive || state == csFetched;
}

// ---- fetching -----------------------------------------------------------------------------------

void TCRRecordSet::DoBeforeFetch(bool& Cancel)
{
    Cancel = FWaitForFetchBreak;
    if (OnBeforeFetch) {
        // The handler may free this record set with its dataset: the fetch is then cancelled.
        const ListenerWalk alive(m_executing);
        OnBeforeFetch(Cancel);
        if (alive.OwnerGone()) {
            Cancel = true;
            return;
        }
    }
    if (Cancel && FCommand->GetCursorState() == csFetchingAll)
        FCommand->SetCursorState(csFetching);
}

void TCRRecordSet::DoAfterFetch()
{
    if (OnAfterFetch)
        OnAfterFetch();
}

bool TCRRecordSet::AfterFetchGoesOn()
{
    const ListenerWalk alive(m_executing);
    DoAfterFetch();
    return !alive.OwnerGone();
}

namespace {

struct FreedCause {
    const TCRRecordSet* Gone = nullptr;
    std::exception_ptr Cause;
};
thread_local FreedCause t_freedCause;

} // namespace

void TCRRecordSet::KeepFreedCause(const TCRRecordSet* Gone, std::exception_ptr Cause)
{
    t_freedCause = {Gone, std::move(Cause)};
}

void TCRRecordSet::ForgetFreedCause(const TCRRecordSet* Gone)
{
    if (t_freedCause.Gone == Gone)
        t_freedCause = {};
}

void TCRRecordSet::RaiseFreedCause(const TCRRecordSet* Gone)
{
    if (t_freedCause.Gone != Gone || !t_freedCause.Cause)
        return;
    const std::exception_ptr cause = std::exchange(t_freedCause, {}).Cause;
    if (HandlerDoor::Innermost())
        throw EDataSetFreedInApply{cause};
    std::rethrow_exception(cause);
}

TCRRecordSet::TFetchStep TCRRecordSet::FetchStep(bool FetchBack)
{
    const ListenerWalk alive(m_executing);
    const unsigned closes = Closes();
    bool more = false;
    try {
        more = FetchMore(FetchBack);
    } catch (const EDataSetFreedInApply& freed) {
        if (alive.OwnerGone() && !freed.Cause)
            RaiseFreedCause(this);
        throw;
    }
    if (alive.OwnerGone()) {
        RaiseFreedCause(this);
        return TFetchStep::Stopped;
    }
    if (Closes() != closes)
        return TFetchStep::Stopped;
    return more ? TFetchStep::More : TFetchStep::End;
}

void TCRRecordSet::GetNextRecord(void* RecBuf)
{
    if (GetEof())
        return;
    auto atEnd = [this] {
        CurrentItem = nullptr;
        FEOF = true;
    };
    TItemHeader* candidate;
    if (!FirstItem) {
        if (const TFetchStep step = FetchStep(false); step != TFetchStep::More)
            return step == TFetchStep::End ? atEnd() : void();
        candidate = FirstItem;
    } else {
        candidate = CurrentItem ? CurrentItem->Next : FirstItem;
    }
    for (;;) {
        while (!candidate) {
            TItemHeader* last = LastItem;
            if (const TFetchStep step = FetchStep(false); step != TFetchStep::More)
                return step == TFetchStep::End ? atEnd() : void();
            TItemHeader* next = last ? last->Next : nullptr;
            if ((FUniDirectional || FetchesWithoutCache()) && next)
                DropBlock(next, true);
            candidate = FUniDirectional || !next ? FirstItem : next;
        }
        if (!Omitted(candidate))
            break;
        candidate = candidate->Next;
    }
    CurrentItem = candidate;
    FBOF = false;
    FEOF = false;
    if (RecBuf)
        BlockMan.GetRecord(candidate, RecBuf);
}

void TCRRecordSet::GetPriorRecord(void* RecBuf)
{
    if (FUniDirectional) {
        FBOF = true;
        CurrentItem = nullptr;
        return;
    }
    if (!FetchesWithoutCache()) {
        TMemData::GetPriorRecord(RecBuf);
        return;
    }
    if (GetBof())
        return;
    auto atBegin = [this] {
        CurrentItem = nullptr;
        FBOF = true;
    };
    TItemHeader* candidate;
    if (!FirstItem) {
        if (const TFetchStep step = FetchStep(true); step != TFetchStep::More)
            return step == TFetchStep::End ? atBegin() : void();
        candidate = LastItem;
    } else {
        candidate = CurrentItem ? CurrentItem->Prev : LastItem;
    }
    for (;;) {
        while (!candidate) {
            TItemHeader* first = FirstItem;
            if (const TFetchStep step = FetchStep(true); step != TFetchStep::More)
                return step == TFetchStep::End ? atBegin() : void();
            TItemHeader* prior = first ? first->Prev : nullptr;
            if (prior)
                DropBlock(first, false);
            candidate = prior ? prior : LastItem;
        }
        if (!Omitted(candidate))
            break;
        candidate = candidate->Prev;
    }
    CurrentItem = candidate;
    FBOF = false;
    FEOF = false;
    if (RecBuf)
        BlockMan.GetRecord(candidate, RecBuf);
}

void TCRRecordSet::PrependFetchedRecords(const std::vector<const void*>& RecBufs)
{
    if (RecBufs.empty())
        return;
    TItemHeader* const current = CurrentItem;
    TItemHeader* const oldFirst = FirstItem;
    TItemHeader* prior = nullptr;
    std::exception_ptr failure;
    const TFetchedBlockWatch block(*this);
    for (const void* recBuf : RecBufs) {
        TItemHeader* item = nullptr;
        BlockMan.AllocItem(item);
        item->FilterResult = fsNotChecked;
        item->Prev = prior;
        item->Next = oldFirst;
        if (prior)
            prior->Next = item;
        else
            FirstItem = item;
        if (oldFirst)
            oldFirst->Prev = item;
        else
            LastItem = item;
        prior = item;
        CurrentItem = item;
        BlockMan.PutRecord(item, recBuf);
        CommitBlobs(BlockMan.GetRecordPtr(item));
        FillFetchedCachedFields(item, failure, block);
    }
    CurrentItem = current;
    // Visible item n is numbered n - FRecordNoOffset: the new items, last to first, take the numbers
    // before the old first one's and the offset moves every later number on by their count, so that
    // nothing already there is renumbered and fetching back in blocks stays linear.
    int visible = 0;
    for (TItemHeader* item = prior; item; item = item->Prev)
        item->Order = OmitFetchedRecord(item, failure, block) ? 0 : 1 - FRecordNoOffset - ++visible;
    FRecordNoOffset += visible;
    FRecordCount += visible;
    FRecordNoCache.clear();
    if (failure)
        std::rethrow_exception(failure);
}

TCRRecordSet::TFetchBlock::~TFetchBlock()
{
    for (void* buffer : m_buffers) {
        if (!m_stored)
            m_owner.FreeComplexFields(buffer, true);
        m_owner.FreeRecBuf(buffer);
    }
}

void* TCRRecordSet::TFetchBlock::Add()
{
    void* buffer = m_owner.AllocRecBuf();
    try {
        m_buffers.push_back(buffer);
    } catch (...) {
        m_owner.FreeRecBuf(buffer);
        throw;
    }
    m_owner.InitRecord(buffer);
    if (m_owner.HasComplexFields())
        m_owner.CreateComplexFields(buffer, true);
    return buffer;
}

void TCRRecordSet::TFetchBlock::Store(bool Back)
{
    const std::vector<const void*> ready(m_buffers.begin(), m_buffers.end());
    // The store takes the buffers' complex values as it stores each record, and a failure after that
    // (a calculation that raises) must not have them freed here as well.
    m_stored = true;
    if (Back) {
        m_owner.PrependFetchedRecords(ready);
    } else {
        m_owner.m_records_fetched += int32_t(ready.size());
        m_owner.AppendFetchedRecords(ready);
    }
}

void TCRRecordSet::DropBlock(TItemHeader* First, bool Forward)
{
    auto drop = [this](TItemHeader* item) {
        if (FCachedUpdates) {
            TCacheItem* prior = nullptr;
            if (TCacheItem* entry = FindCacheItem(item, &prior))
                RemoveCacheItem(entry, prior);
        }
        DropItem(item);
    };
    if (Forward) {
        while (FirstItem && FirstItem != First)
            drop(FirstItem);
    } else {
        while (LastItem && First) {
            TItemHeader* last = LastItem;
            drop(last);
            if (last == First)
                break;
        }
    }
    ReorderItems(nullptr, 2);
}

void TCRRecordSet::FilterUpdated()
{
    const TCursorState state = FCommand->GetCursorState();
    const bool canFetch = state >= csOpen && state <= csFetchingAll;
    TMemData::FilterUpdated();
    if (canFetch)
        FEOF = false;
}

// ---- ordering -----------------------------------------------------------------------------------

void TCRRecordSet::InitSortColumn(TSortColumn& SortColumn)
{
    TMemData::InitSortColumn(SortColumn);
    if (FCommand && FCommand->GetConnection())
        SortColumn.SortType = FCommand->GetConnection()->DefaultSortType();
}

void TCRRecordSet::SortItems()
{
    if (FIndexFields.Count() == 0 || m_sort_fetching)
        return;
    {
        const core::FlagScope fetching(m_sort_fetching);
        FetchAll();
    }
    TMemData::SortItems();
}

// ---- properties ---------------------------------------------------------------------------------

bool TCRRecordSet::SetProp(int Prop, const core::Variant& Value)
{
    switch (Prop) {
    case PropUniDirectional:
        FUniDirectional = Value.AsBoolean();
        if (FUniDirectional)
            FFetchAll = false;
        break;
    case PropFetchRows: FFetchRows = Value.AsInteger(); break;
    case PropFetchAll:
        if (!FLockFetchAll)
            FFetchAll = Value.AsBoolean() && !FUniDirectional;
        break;
    case PropLongStrings: FLongStrings = Value.AsBoolean(); break;
    case PropEnableEmptyStrings: EnableEmptyStrings = Value.AsBoolean(); break;
    case PropFlatBuffers: FFlatBuffers = Value.AsBoolean(); break;
    case PropIndexFieldNames: SetIndexFieldNames(Value.AsString()); break;
    case PropCompressBlob: FCommand->SetProp(PropCompressBlob, Value); break;
    case PropRecordSetReadOnly: break;
    case PropLockFetchAll: FLockFetchAll = Value.AsBoolean(); break;
    case PropExtendedFieldsInfo: FExtendedFieldsInfo = Value.AsBoolean(); break;
    case PropDefaultValues: FDefaultValues = Value.AsBoolean(); break;
    case PropFieldsOrigin: FFieldsOrigin = Value.AsBoolean(); break;
    default: UnknownProp(Prop);
    }
    return true;
}

bool TCRRecordSet::GetProp(int Prop, core::Variant& Value)
{
    switch (Prop) {
    case PropFetchAll: Value = FFetchAll; break;
    case PropExtendedFieldsInfo: Value = FExtendedFieldsInfo; break;
    case PropDefaultValues: Value = FDefaultValues; break;
    case PropFieldsOrigin: Value = FFieldsOrigin; break;
    case PropRecordsFetched: Value = m_records_fetched; break;
    default: UnknownProp(Prop);
    }
    return true;
}

} // namespace data
