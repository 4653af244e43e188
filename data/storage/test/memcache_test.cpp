#include "data/storage/memdata.h"

#include "data/storage/test/error_of.h"
#include "data/storage/test/table_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace data;
using namespace storetest;

namespace {

// ID, V (ANSI text), M (memo); records 1 "a", 2 "b", 3 "c", with cached updates on.
std::unique_ptr<TableStore> Cached()
{
    auto store = std::make_unique<TableStore>(
        std::vector<Column>{{u"ID", dtInt32, 4}, {u"V", dtString, 11, 10}, {u"M", dtMemo, 8}});
    store->Add({int32_t(1), u"a"});
    store->Add({int32_t(2), u"b"});
    store->Add({int32_t(3), u"c"});
    store->SetCachedUpdates(true);
    return store;
}

// Every item of the list, hidden ones included: "id:status:result".
String State(TableStore& store)
{
    static const char16_t* statuses[] = {u"unmodified", u"updated", u"appended", u"deleted"};
    static const char16_t* results[] = {u"fail", u"abort", u"skip", u"retry", u"applied", u"none", u"suspended"};
    String text;
    for (TItemHeader* item = store.First(); item; item = item->Next) {
        int32_t id = 0;
        bool blank = false;
        store.GetField(1, TBlockManager::GetRecordPtr(item), &id, blank);
        text += (text.empty() ? u"" : u" ") + core::IntToStr(id) + u":" + statuses[item->Status] + u":" +
            results[item->UpdateResult];
    }
    return text;
}

void Go(TableStore& store, int id)
{
    ASSERT_TRUE(store.Find(u"ID", core::IntToStr(id)));
}

// The memo of the current record rewritten as a dataset does it: rollback on, new text, posted.
void EditMemo(TableStore& store, const std::string& text)
{
    void* buffer = store.AllocRecBuf(true);
    store.GetRecord(buffer);
    store.EditRecord(buffer);
    store.TruncateBlob(3, buffer, 0);
    store.WriteBlob(3, buffer, 0, int(text.size()), text.data());
    store.PostRecord(buffer);
    store.FreeRecBuf(buffer);
}

std::string Memo(TableStore& store, bool old)
{
    void* buffer = store.AllocRecBuf(true);
    if (old)
        store.GetOldRecord(buffer);
    else
        store.GetRecord(buffer);
    std::string text(size_t(store.GetBlobSize(3, buffer)), '\0');
    store.ReadBlob(3, buffer, 0, int(text.size()), text.data());
    store.FreeRecBuf(buffer);
    return text;
}

} // namespace

TEST(CachedUpdates, UpdateThenDeleteKeepsOneEntryAndTheOldValues)
{
    auto store = Cached();
    Go(*store, 2);
    store->Update(u"V", u"x");
    EXPECT_EQ(store->GetUpdateStatus(), isUpdated);
    store->DeleteRecord();
    EXPECT_EQ(State(*store), u"1:unmodified:none 2:deleted:none 3:unmodified:none");
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"3"}));
    bool blank = false;
    char value[11] = {};
    store->GetField(2, TBlockManager::GetRecordPtr(store->First()->Next), value, blank);
    EXPECT_STREQ(value, "b");  // restored from the rollback copy
    store->CancelUpdates();
    EXPECT_EQ(store->Walk(u"V"), Texts({u"a", u"b", u"c"}));
    EXPECT_FALSE(store->GetUpdatesPending());
}

TEST(CachedUpdates, InsertThenDeleteLeavesNothing)
{
    auto store = Cached();
    store->Add({int32_t(4), u"d"});
    EXPECT_TRUE(store->GetUpdatesPending());
    EXPECT_EQ(store->GetUpdateStatus(), isAppended);
    store->DeleteRecord();  // the cursor leaves the item before it is freed
    EXPECT_FALSE(store->GetUpdatesPending());
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"2", u"3"}));
    EXPECT_EQ(State(*store), u"1:unmodified:none 2:unmodified:none 3:unmodified:none");
}

namespace {

// The cached store with row 4 inserted and applied, not yet committed; kinds collects what each
// apply sends.
std::unique_ptr<TableStore> WithAppliedInsert(std::vector<TUpdateRecKind>& kinds)
{
    auto store = Cached();
    store->Add({int32_t(4), u"d"});
    store->OnApplyRecord = [&kinds](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
        kinds.push_back(kind);
        action = urApplied;
    };
    store->ApplyUpdates();
    return store;
}

} // namespace

TEST(CachedUpdates, AnAppliedInsertThatIsUpdatedGetsARollbackCopy)
{
    std::vector<TUpdateRecKind> kinds;
    auto store = WithAppliedInsert(kinds);
    EXPECT_EQ(kinds, std::vector<TUpdateRecKind>{ukInsert});
    EXPECT_FALSE(store->GetUpdatesPending());
    Go(*store, 4);
    store->Update(u"V", u"e");
    EXPECT_EQ(store->GetUpdateStatus(), isUpdated);
    void* old = store->AllocRecBuf();
    store->GetOldRecord(old);
    Variant value;
    store->GetFieldAsVariant(2, old, value);
    store->FreeRecBuf(old);
    EXPECT_EQ(value.AsString(), u"d");
    store->CommitUpdates();
    EXPECT_EQ(kinds, (std::vector<TUpdateRecKind>{ukInsert, ukUpdate}));
    EXPECT_EQ(State(*store), u"1:unmodified:none 2:unmodified:none 3:unmodified:none 4:unmodified:none");
}

// An insertion applied and not yet committed is a row of the database: deleting it is a deletion
// to apply, which a commit then removes, and a cancel brings back as it was applied.
TEST(CachedUpdates, AnAppliedInsertThatIsDeletedIsADeletionToApply)
{
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "cancelled");
        std::vector<TUpdateRecKind> kinds;
        auto store = WithAppliedInsert(kinds);
        Go(*store, 4);
        store->DeleteRecord();
        EXPECT_TRUE(store->GetUpdatesPending());
        EXPECT_EQ(State(*store), u"1:unmodified:none 2:unmodified:none 3:unmodified:none 4:deleted:none");
        EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"2", u"3"}));
        if (commit) {
            store->CommitUpdates();
            EXPECT_EQ(kinds, (std::vector<TUpdateRecKind>{ukInsert, ukDelete}));
            EXPECT_EQ(State(*store), u"1:unmodified:none 2:unmodified:none 3:unmodified:none");
        } else {
            store->CancelUpdates();
            EXPECT_EQ(kinds, std::vector<TUpdateRecKind>{ukInsert});
            EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"2", u"3", u"4"}));
            EXPECT_EQ(State(*store), u"1:unmodified:none 2:unmodified:none 3:unmodified:none 4:unmodified:none");
        }
        EXPECT_FALSE(store->GetUpdatesPending());
    }
}

TEST(CachedUpdates, SuspendedRunsAndRetries)
{
    struct Case {
        std::vector<TUpdateRecAction> answers;  // then urApplied
        std::vector<int> calls;
        const char16_t* state;
    } cases[] = {
        {{urSuspended, urSuspended, urApplied}, {1, 2, 3}, u"1:updated:applied 2:updated:applied 3:updated:applied"},
        {{urSuspended, urSuspended, urRetry}, {1, 2, 3, 1, 2, 3}, u"1:updated:applied 2:updated:applied 3:updated:applied"},
        {{urRetry}, {1, 1, 2, 3}, u"1:updated:applied 2:updated:applied 3:updated:applied"},
        {{urSuspended, urSkip, urApplied}, {1, 2, 3}, u"1:updated:skip 2:updated:skip 3:updated:applied"},
        {{urApplied, urSuspended, urSuspended}, {1, 2, 3}, u"1:updated:applied 2:updated:suspended 3:updated:suspended"},
    };
    for (const Case& c : cases) {
        auto store = Cached();
        for (int id = 1; id <= 3; ++id) {
            Go(*store, id);
            store->Update(u"V", u"x");
        }
        std::vector<int> calls;
        size_t answer = 0;
        store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
            calls.push_back(store->Value(u"ID").AsInteger());
            action = answer < c.answers.size() ? c.answers[answer++] : urApplied;
        };
        store->ApplyUpdates();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(core::ToAnsi(State(*store)), core::ToAnsi(c.state));
    }
}

TEST(CachedUpdates, ARaisingHandlerLeavesTheFailingRecordCurrent)
{
    auto store = Cached();
    for (int id = 1; id <= 3; ++id) {
        Go(*store, id);
        store->Update(u"V", u"x");
    }
    Go(*store, 1);
    store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        if (store->Value(u"ID").AsInteger() == 2)
            throw core::Exception(u"server says no");
        action = urApplied;
    };
    EXPECT_EQ(ErrorOf<core::Exception>([&] { store->ApplyUpdates(); }), u"server says no");
    EXPECT_EQ(State(*store), u"1:updated:applied 2:updated:fail 3:updated:none");
    EXPECT_EQ(store->Value(u"ID").AsInteger(), 2);
}

TEST(CachedUpdates, CommitAfterAPartialFailureKeepsTheFailedEntries)
{
    auto store = Cached();
    for (int id = 1; id <= 3; ++id) {
        Go(*store, id);
        store->Update(u"V", u"x");
    }
    Go(*store, 1);
    store->DeleteRecord();
    // The handler reads the lent buffers: a deleted record is not reachable by navigation.
    void* fresh = store->AllocRecBuf();
    void* old = store->AllocRecBuf();
    store->SetCacheRecBuf(fresh, old);
    store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        bool blank = false;
        int32_t id = 0;
        store->GetField(1, fresh, &id, blank);
        action = id == 2 ? urFail : urApplied;
    };
    store->CommitUpdates();
    store->SetCacheRecBuf(nullptr, nullptr);
    store->FreeRecBuf(fresh);
    store->FreeRecBuf(old);
    EXPECT_EQ(State(*store), u"2:updated:fail 3:unmodified:none");
    EXPECT_TRUE(store->GetUpdatesPending());
    EXPECT_EQ(store->Walk(u"V"), Texts({u"x", u"x"}));
    store->CancelUpdates();
    EXPECT_EQ(store->Walk(u"V"), Texts({u"b", u"x"}));
}

TEST(CachedUpdates, ABlobEditedTwiceKeepsItsFirstContentsForRollback)
{
    auto store = Cached();
    Go(*store, 2);
    EditMemo(*store, "one");
    store->SetCachedUpdates(false);  // "one" is the committed state
    store->SetCachedUpdates(true);
    EXPECT_EQ(Memo(*store, false), "");
    Go(*store, 2);
    EditMemo(*store, "one");
    store->CancelUpdates();
    EXPECT_EQ(Memo(*store, false), "");

    Go(*store, 2);
    void* buffer = store->AllocRecBuf();
    store->GetRecord(buffer);
    TSharedObject* blob = store->GetObject(3, buffer);
    store->FreeRecBuf(buffer);
    EditMemo(*store, "two");
    EditMemo(*store, "three");
    EXPECT_EQ(Memo(*store, false), "three");
    EXPECT_EQ(Memo(*store, true), "");
    store->RevertRecord();
    EXPECT_EQ(Memo(*store, false), "");
    buffer = store->AllocRecBuf();
    store->GetRecord(buffer);
    EXPECT_EQ(store->GetObject(3, buffer), blob);  // the blob object keeps its identity
    store->FreeRecBuf(buffer);
    EXPECT_FALSE(store->GetUpdatesPending());
}

TEST(CachedUpdates, RecordCountsFollowTheVisibleStatuses)
{
    auto store = Cached();
    store->SetFilterItemTypes({isUnmodified, isUpdated, isAppended, isDeleted});
    Go(*store, 2);
    store->DeleteRecord();
    EXPECT_EQ(store->GetRecordCount(), 3);
    Go(*store, 2);
    store->DeleteRecord();  // already deleted: nothing changes
    EXPECT_EQ(store->GetRecordCount(), 3);
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"2", u"3"}));
    store->Add({int32_t(4), u"d"});
    store->DeleteRecord();
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"2", u"3"}));
    store->SetFilterItemTypes({isUnmodified, isUpdated, isAppended});
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"3"}));
    Go(*store, 1);
    store->DeleteRecord();
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"3"}));
    store->SetToBegin();
    store->GetNextRecord(nullptr);
    store->RevertRecord();  // no entry for record 3: nothing happens
    store->CancelUpdates();
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"2", u"3"}));
}

TEST(CachedUpdates, AHandlerThatRevertsTheCurrentInsertion)
{
    auto store = Cached();
    store->Add({int32_t(4), u"d"});
    int calls = 0;
    store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool last) {
        ++calls;
        EXPECT_TRUE(last);
        store->RevertRecord();
        action = urApplied;
    };
    store->ApplyUpdates();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(store->GetBof());
    EXPECT_FALSE(store->GetUpdatesPending());
    EXPECT_EQ(store->Walk(u"ID"), Texts({u"1", u"2", u"3"}));
}

TEST(CachedUpdates, AHandlerThatClosesTheStoreEndsTheWalk)
{
    auto store = Cached();
    Go(*store, 1);
    store->Update(u"V", u"x");
    Go(*store, 2);
    store->Update(u"V", u"y");
    int calls = 0;
    store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        ++calls;
        action = urApplied;
        store->Close();
    };
    store->ApplyUpdates();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(store->Active());
}

// A handler that closes the store and opens it again ends the walk just the same: a change the
// reopened store caches (the handler's own) is not sent by the walk of the records the close took,
// answered or failed, and the reopened store's place is its own. A later apply sends it.
TEST(CachedUpdates, AHandlerThatClosesAndReopensTheStoreEndsTheWalk)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "then raises" : "then answers");
        auto store = Cached();
        Go(*store, 1);
        store->Update(u"V", u"x");
        Go(*store, 2);
        store->Update(u"V", u"y");
        int calls = 0;
        store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
            action = urApplied;
            if (++calls > 1)
                return;
            store->Close();
            store->ExplicitInitFields();
            store->Open();
            store->Add({int32_t(7), u"g"});
            store->Add({int32_t(8), u"h"});
            Go(*store, 7);
            if (raises)
                throw core::Exception(u"the handler's own error");
        };
        const String heard = ErrorOf<core::Exception>([&] { store->ApplyUpdates(); });
        EXPECT_EQ(heard, raises ? u"the handler's own error" : u"no exception");
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(store->Active());
        EXPECT_EQ(store->Value(u"ID").AsInteger(), 7) << "the walk moved the reopened store";
        EXPECT_EQ(State(*store), u"7:appended:none 8:appended:none");
        store->ApplyUpdates();
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(State(*store), u"7:appended:applied 8:appended:applied");
    }
}

// The dataset that owns the store may go in the handler, the store with it: the walk lets the
// dataset's signal through without touching the store again.
TEST(CachedUpdates, AStoreFreedByTheHandlerIsNotTouchedOnTheWayOut)
{
    auto store = Cached();
    Go(*store, 1);
    store->Update(u"V", u"x");
    Go(*store, 2);
    store->Update(u"V", u"y");
    int calls = 0;
    store->OnApplyRecord = [&calls, &store](TUpdateRecKind, TUpdateRecAction&, bool) {
        ++calls;
        store.reset();
        throw EDataSetFreedInApply{};
    };
    TableStore* walking = store.get();
    EXPECT_THROW(walking->ApplyUpdates(), EDataSetFreedInApply);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(store);
}

// A lost transaction can be made good by sending again what a store took back; once that store is
// freed it cannot, even when another store comes to its address.
TEST(CachedUpdates, AFreedStoreNoLongerMakesGoodTheLossOfWhatItTookBack)
{
    auto store = Cached();
    Go(*store, 1);
    store->Update(u"V", u"x");
    auto carrier = std::make_shared<TUpdateCarrier>();
    store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        store->NoteSent(carrier);
        action = urApplied;
    };
    store->ApplyUpdates();
    carrier->SetFate(TUpdateCarrier::cfLost);
    EXPECT_TRUE(store->SettleCarriers());
    EXPECT_EQ(State(*store), u"1:updated:none 2:unmodified:none 3:unmodified:none");
    const TData* address = store.get();
    EXPECT_TRUE(carrier->LossRecoverableBy({address}));
    store.reset();
    EXPECT_FALSE(carrier->LossRecoverableBy({address}));
}

TEST(CachedUpdates, RestoreCancelAndSwitchingOff)
{
    auto store = Cached();
    Go(*store, 3);
    store->Update(u"V", u"z");
    store->Add({int32_t(4), u"d"});
    Go(*store, 1);
    store->DeleteRecord();
    store->OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) { action = urApplied; };
    store->ApplyUpdates();
    EXPECT_FALSE(store->GetUpdatesPending());
    store->RestoreUpdates();
    EXPECT_TRUE(store->GetUpdatesPending());
    EXPECT_EQ(State(*store), u"1:deleted:none 2:unmodified:none 3:updated:none 4:appended:none");
    store->SetCachedUpdates(false);
    EXPECT_EQ(store->Walk(u"V"), Texts({u"a", u"b", u"c"}));
}

TEST(CachedUpdates, WithoutCachingTheModifyEventsRunFirst)
{
    auto store = Cached();
    store->SetCachedUpdates(false);
    int events = 0;
    store->OnUpdate = [&] { ++events; };
    store->OnDelete = [&] { throw core::Exception(u"refused"); };
    Go(*store, 1);
    store->Update(u"V", u"x");
    EXPECT_EQ(events, 1);
    EXPECT_ANY_THROW(store->DeleteRecord());
    EXPECT_EQ(store->Walk(u"V"), Texts({u"x", u"b", u"c"}));
    store->SetCachedUpdates(true);
    Go(*store, 2);
    store->Update(u"V", u"y");
    EXPECT_EQ(events, 1);  // not raised with cached updates
}

// A change cut short (part of its statements ran, then one failed) whose transaction commits, also
// from a handler in the step that cut it short: neither applied nor pending to be sent again. Every
// apply and commit raises naming the record, a restore leaves it so, an edit or deletion of the
// record is refused; a revert or cancel takes the record back to what it was before the change (an
// insertion goes), and the cache applies again.
TEST(CachedUpdates, AChangeCutShortWhoseTransactionCommitsStaysRefusedUntilReverted)
{
    enum Kind { kInsert, kUpdate, kDelete };
    struct Case {
        const char* what;
        Kind kind;
        bool inStep;  // the transaction commits from a handler before the step is recorded
        bool revert;  // else cancelled
        const char16_t* state;
        const char16_t* record;
    };
    const Case cases[] = {
        {"insert, reverted", kInsert, false, true, u"1:unmodified:none 2:unmodified:none 3:unmodified:none 4:appended:fail",
         u"(4, d)"},
        {"insert committed in its step, cancelled", kInsert, true, false,
         u"1:unmodified:none 2:unmodified:none 3:unmodified:none 4:appended:fail", u"(4, d)"},
        {"update, reverted", kUpdate, false, true, u"1:unmodified:none 2:updated:fail 3:unmodified:none", u"(2, x)"},
        {"update committed in its step, reverted", kUpdate, true, true,
         u"1:unmodified:none 2:updated:fail 3:unmodified:none", u"(2, x)"},
        {"delete, cancelled", kDelete, false, false, u"1:unmodified:none 2:deleted:fail 3:unmodified:none", u"(2, b)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = Cached();
        if (c.kind == kInsert) {
            store->Add({int32_t(4), u"d"});
        } else {
            Go(*store, 2);
            if (c.kind == kUpdate)
                store->Update(u"V", u"x");
            else
                store->DeleteRecord();
        }
        auto carrier = std::make_shared<TUpdateCarrier>();
        store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction&, bool) {
            store->NoteSent(carrier, true);
            if (c.inStep) {
                carrier->SetFate(TUpdateCarrier::cfCommitted);
                store->SettleCarriers();
            }
            throw core::Exception(u"second statement");
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { store->ApplyUpdates(); }), u"second statement");
        if (!c.inStep) {
            carrier->SetFate(TUpdateCarrier::cfCommitted);
            EXPECT_TRUE(store->SettleCarriers());
        }
        EXPECT_EQ(State(*store), c.state);
        EXPECT_TRUE(store->GetUpdatesPending());
        const String refused = u"Part of the change of the record " + String(c.record) +
                               u" was committed and the rest was not: revert or cancel it, then refresh the data to "
                               u"see what the database holds";
        int calls = 0;
        store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
            ++calls;
            action = urApplied;
        };
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { store->ApplyUpdates(); }), refused);
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { store->CommitUpdates(); }), refused);
        store->RestoreUpdates();
        EXPECT_EQ(State(*store), c.state);
        if (c.kind != kDelete) {
            Go(*store, c.kind == kInsert ? 4 : 2);
            void* buffer = store->AllocRecBuf(true);
            store->GetRecord(buffer);
            store->EditRecord(buffer);
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { store->PostRecord(buffer); }), refused);
            store->FreeRecBuf(buffer);
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { store->DeleteRecord(); }), refused);
            EXPECT_EQ(State(*store), c.state);
        }
        if (c.revert) {
            Go(*store, c.kind == kInsert ? 4 : 2);
            store->RevertRecord();
        } else {
            store->CancelUpdates();
        }
        EXPECT_FALSE(store->GetUpdatesPending());
        EXPECT_EQ(State(*store), u"1:unmodified:none 2:unmodified:none 3:unmodified:none");
        EXPECT_EQ(store->Walk(u"V"), Texts({u"a", u"b", u"c"}));
        store->ApplyUpdates();
        EXPECT_EQ(calls, 0);
    }
}

// A handler's retry of a change cut short, alone or the first of a suspended run whose batch cut it
// short: while the part that ran is kept (its transaction still open, or committed in the step) the
// retry is refused and the apply fails saying why; the change is not sent again. A change whose part
// its transaction's rollback took back, or nothing of which was sent, is sent again.
TEST(CachedUpdates, ARetryOfAChangeCutShortIsRefusedWhileItsPartIsKept)
{
    const String open = u"A change cut short holds part of its statements in a transaction still open: end that "
                        u"transaction before the cache is applied, committed or cancelled";
    struct Case {
        const char* what;
        bool run;   // records 1 and 2 batched, record 1 cut short as the batch ran in record 2's step
        bool sent;  // record 1 alone: part of it ran
        TUpdateCarrier::TFate fate;
        String heard;
        std::vector<int> calls;
        const char16_t* state;
    };
    const Case cases[] = {
        {"alone, its transaction open", false, true, TUpdateCarrier::cfOpen, open, {1},
         u"1:updated:fail 2:updated:none 3:unmodified:none"},
        {"alone, its transaction committed in the step", false, true, TUpdateCarrier::cfCommitted,
         u"Part of the change of the record (1, x) was committed and the rest was not: revert or cancel it, then "
         u"refresh the data to see what the database holds",
         {1}, u"1:updated:fail 2:updated:none 3:unmodified:none"},
        {"alone, its transaction rolled back in the step", false, true, TUpdateCarrier::cfLost, u"no exception",
         {1, 1, 2}, u"1:updated:applied 2:updated:applied 3:unmodified:none"},
        {"alone, nothing of it sent", false, false, TUpdateCarrier::cfOpen, u"no exception", {1, 1, 2},
         u"1:updated:applied 2:updated:applied 3:unmodified:none"},
        {"the first of a suspended run", true, false, TUpdateCarrier::cfOpen, open, {1, 2},
         u"1:updated:fail 2:updated:fail 3:unmodified:none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = Cached();
        for (int id = 1; id <= 2; ++id) {
            Go(*store, id);
            store->Update(u"V", u"x");
        }
        auto carrier = std::make_shared<TUpdateCarrier>();
        std::vector<int> calls;
        store->OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
            const int id = store->Value(u"ID").AsInteger();
            calls.push_back(id);
            if (calls.size() > (c.run ? 2u : 1u)) {
                action = urApplied;
                return;
            }
            if (c.run) {
                store->NoteBatched(2);
                if (id == 1) {
                    action = urSuspended;
                    return;
                }
                store->NoteBatchSent(carrier, 1, true);
            } else if (c.sent) {
                store->NoteSent(carrier, true);
            }
            if (c.fate != TUpdateCarrier::cfOpen) {
                carrier->SetFate(c.fate);
                store->SettleCarriers();
            }
            action = urRetry;
        };
        EXPECT_EQ(ErrorOf<core::Exception>([&] { store->ApplyUpdates(); }), c.heard);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(core::ToAnsi(State(*store)), core::ToAnsi(c.state));
    }
}

// The values the apply hands back for a change (a refresh after the statement) sort the record of that
// change elsewhere: that record moves to its place, whichever record a handler of the apply scrolled
// the store to meanwhile, and the store ends on the record it showed before the apply.
TEST(CachedUpdates, AnAppliedRecordSortedElsewhereMovesThereWhereverTheHandlerScrolled)
{
    enum Scroll { sNone, sFirst, sLast };
    struct Case {
        const char* what;
        bool insert;           // record 4 "c" inserted, else record 3 "f" renamed to "e"
        const char16_t* back;  // the value of V the apply hands back
        Scroll scroll;
        std::vector<String> ids;  // in sorted order after the apply
    };
    const std::vector<String> zLast = Texts({u"1", u"2", u"3", u"4"});
    const std::vector<String> aFirst = Texts({u"3", u"1", u"2"});
    const Case cases[] = {
        {"an insert sorted on, no scroll", true, u"z", sNone, zLast},
        {"an insert sorted on, scrolled to the first", true, u"z", sFirst, zLast},
        {"an insert sorted on, scrolled to the last", true, u"z", sLast, zLast},
        {"an update sorted back, no scroll", false, u"a", sNone, aFirst},
        {"an update sorted back, scrolled to the first", false, u"a", sFirst, aFirst},
        {"an update sorted back, scrolled to the last", false, u"a", sLast, aFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableStore store({{u"ID", dtInt32, 4}, {u"V", dtString, 11, 10}});
        store.Add({int32_t(1), u"b"});
        store.Add({int32_t(2), u"d"});
        store.Add({int32_t(3), u"f"});
        store.SetCachedUpdates(true);
        store.SetIndexFieldNames(u"V");
        if (c.insert) {
            store.Add({int32_t(4), u"c"});
        } else {
            Go(store, 3);
            store.Update(u"V", u"e");
        }
        void* fresh = store.AllocRecBuf();
        void* old = store.AllocRecBuf();
        store.SetCacheRecBuf(fresh, old);
        Go(store, 2);
        int calls = 0;
        store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
            ++calls;
            store.PutFieldAsVariant(2, fresh, Variant(String(c.back)));
            if (c.scroll == sFirst) {
                store.SetToBegin();
                store.GetNextRecord(nullptr);
            } else if (c.scroll == sLast) {
                store.SetToEnd();
                store.GetPriorRecord(nullptr);
            }
            action = urApplied;
        };
        store.ApplyUpdates();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(store.Value(u"ID").AsInteger(), 2);
        store.SetCacheRecBuf(nullptr, nullptr);
        TableStore::FreeRecBuf(fresh);
        TableStore::FreeRecBuf(old);
        EXPECT_EQ(store.Walk(u"ID"), c.ids);
        // The sorted order holds over every neighbour.
        const std::vector<String> values = store.Walk(u"V");
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    }
}
