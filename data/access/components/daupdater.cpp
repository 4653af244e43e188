// The SQL dataset's updater: its construction, and the run of one statement (PerformSQL) in named
// steps. Its changes, locks, transactions, batches, refreshes, statement texts and the values it
// writes into the record are in the daupdater_*.cpp files beside it.
#include "data/access/components/daupdater.h"

#include "core/format.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/commandhold.h"
#include "data/access/components/daupdater_impl.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memdata.h"

#include <algorithm>
#include <optional>

namespace data {

namespace {

const Char UpdateRowsClosedUncounted[] =
    u"A handler closed the rows the update statement handed back before they were counted: the change is taken as "
    u"written; refresh the data to see what the table holds";

// Calls a handler of the updater's statement, on a post as in an apply, stopping once it freed the
// dataset.
template <class Call> void CallStatementHandler(TCustomDADataSet& DataSet, bool Applying, Call&& Handler)
{
    if (Applying) {
        DataSet.CallApplyHandler(Handler);
        return;
    }
    detail::StopIfFreed(DataSet, [&] { HandlerDoor::Pass(Handler); });
}

// The number of rows a statement handed back. A dataset of an update object keeps its own fetch
// settings, so what it has not fetched yet is fetched and counted too. A fetch only adds rows, so the
// first row, which the returned values come from, stays; a forward-only dataset, which drops a block
// only as it moves on, counts the same way. The fetch runs the dataset's fetch handlers: one that
// freed it took the record set and its count along (none then).
std::optional<int> ReturnedRowCount(TCustomDADataSet& Rows, const ComponentWatch& Kept)
{
    TCRRecordSet* recordSet = Rows.GetIRecordSet();
    if (!recordSet)
        return Rows.RecordCount();
    if (recordSet->UniDirectional())
        recordSet->FetchAll();
    else
        recordSet->FetchToEnd();
    if (Kept.Gone())
        return std::nullopt;
    core::Variant fetched;
    recordSet->GetProp(PropRecordsFetched, fetched);
    return fetched.AsInteger();
}

// Lets the updater's pointer to its update component (Query) go on the way out once a handler freed
// the component (Kept), while the dataset lives: nothing reads it after the handler that freed it.
class LetGoFreed {
public:
    LetGoFreed(core::Component*& Query, const ComponentWatch& Kept, TCustomDADataSet& DataSet)
        : m_query(Query), m_kept(Kept), m_alive(DataSet)
    {
    }
    ~LetGoFreed()
    {
        if (!m_alive.Gone() && m_kept.Gone())
            m_query = nullptr;
    }
    LetGoFreed(const LetGoFreed&) = delete;
    LetGoFreed& operator=(const LetGoFreed&) = delete;

private:
    core::Component*& m_query;  // the updater's: written only while m_alive holds
    const ComponentWatch& m_kept;
    const TCustomDADataSet::Lifeline m_alive;
};

// Counts a scope in Count when Counted, until the scope ends while the dataset lives (a handler may
// free it, and the count's owner with it).
class ScopeCount {
public:
    ScopeCount(int& Count, TCustomDADataSet& DataSet, bool Counted)
        : m_count(Count), m_alive(DataSet), m_counted(Counted)
    {
        if (m_counted)
            ++m_count;
    }
    ~ScopeCount()
    {
        if (m_counted && !m_alive.Gone())
            --m_count;
    }
    ScopeCount(const ScopeCount&) = delete;
    ScopeCount& operator=(const ScopeCount&) = delete;

private:
    int& m_count;  // read only while m_alive holds
    const TCustomDADataSet::Lifeline m_alive;
    const bool m_counted;
};

} // namespace

// ---- construction -------------------------------------------------------------------------------

TDADataSetUpdater::TDADataSetUpdater(TDataSetService* AOwner)
    : TDataSetUpdater(AOwner),
      FDADataSet(dynamic_cast<TCustomDADataSet*>(AOwner->DataSet())),
      FDataSetServiceDA(dynamic_cast<TDADataSetService*>(AOwner))
{
    CORE_ASSERT(FDADataSet && FDataSetServiceDA, u"Assertion failure");
    FBatchSQLs.reserve(100);
}

TDADataSetUpdater::~TDADataSetUpdater()
{
    // Statements still run on components: the outermost frame on each frees it once they are done.
    KeepExecuting(FExecuting);
    // Freed while it holds a lock whose transaction the lock began: the lock ends with it. Not when
    // a statement or a change still runs under the lock (its frame ends it from its copy), nor when
    // the transaction went first, or the lock's start ended or is ending by another road.
    HeldLock lock;
    lock.Transaction = LockTransaction();
    lock.Start = FLockStart;
    lock.Started = FIsLockTrStart;
    // Going away: the server's answer changes nothing (Release swallows it).
    if (FIsLockTrStart && !FExecuting && !FHeldLock)
        lock.Release();
}

void TDADataSetUpdater::KeepExecuting(ExecutingStatement* Frame)
{
    if (!Frame)
        return;
    KeepExecuting(Frame->Outer);
    for (auto& component : FUpdateComponents)
        if (component && component.get() == Frame->Component)
            Frame->Kept = std::move(component);
}

// ---- queries ------------------------------------------------------------------------------------

bool TDADataSetUpdater::NeedReturnParams() const
{
    return FDADataSet->Options().ReturnParams() || FDADataSet->DMLRefresh();
}

bool TDADataSetUpdater::RefreshNeededAfterDML() const
{
    return !FDADataSet->DMLRefresh() || FDADataSet->Options().FullRefresh();
}

bool TDADataSetUpdater::ConnectionHeldForRecord() const
{
    return (FDADataSet->State() == dsEdit && HoldConnectionOnEdit()) ||
           (FDADataSet->State() == dsInsert && HoldConnectionOnInsert());
}

// ---- one statement ------------------------------------------------------------------------------

// Run from a handler of a statement under way of this dataset, this statement gives that one back
// its component, its text's count and whether its insert's key was read, which the rest of that
// call works with (its execute, its count, what ran of it). The component's own text and
// parameters are that statement's own: this one chooses the component of its own type.
class TDADataSetUpdater::OuterStatement {
public:
    explicit OuterStatement(TDADataSetUpdater& Updater)
        : m_updater(Updater), m_alive(*Updater.FDADataSet), m_query(Updater.FUpdateQuery),
          m_statementsInText(Updater.FStatementsInText), m_severalStatements(Updater.FSeveralStatements),
          m_insertKeyRead(Updater.FInsertKeyRead), m_nested(Updater.FPerforming > 0)
    {
        ++m_updater.FPerforming;
    }
    ~OuterStatement()
    {
        if (m_alive.Gone())
            return;  // a handler freed the dataset, this updater with it
        --m_updater.FPerforming;
        if (!m_nested)
            return;  // the caller reads what this call chose (the inserted row's key)
        m_updater.FUpdateQuery = m_query;
        m_updater.FStatementsInText = m_statementsInText;
        m_updater.FSeveralStatements = m_severalStatements;
        m_updater.FInsertKeyRead = m_insertKeyRead;
    }
    OuterStatement(const OuterStatement&) = delete;
    OuterStatement& operator=(const OuterStatement&) = delete;

private:
    TDADataSetUpdater& m_updater;
    const TCustomDADataSet::Lifeline m_alive;
    core::Component* const m_query;
    const int m_statementsInText;
    const bool m_severalStatements;
    const bool m_insertKeyRead;
    const bool m_nested;
};

// The run of one statement whose component, text and parameters are set, under the hold of its
// command: the dataset's BeforeUpdateExecute, a transaction of its own where the statements must run
// whole, the statement, its count and what it hands back, the dataset's AfterUpdateExecute, and what
// the change's carrier, the record and the lock are told on the way out, also after a failure.
// Any handler on the way may free the dataset, this updater with it (the steps then read neither),
// or the command (the steps then read nothing of it). The steps run in the order Run gives them.
class TDADataSetUpdater::StatementRun {
public:
    StatementRun(TDADataSetUpdater& Updater, TStatementTypes StatementTypes, TStatementType Type, TDAParams& Params,
                 const ComponentWatch& QueryKept, std::optional<CommandHold>& Hold, InsertKey Key, bool Nested);
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;

    // The dataset's BeforeUpdateExecute, and the checks that stop the statement after it.
    void CallBeforeHandler();
    // What carries the change: the transaction of its own, begun here where the statements must run
    // whole, the start they run in, and the lock's note of it.
    void BeginCarrier();
    // The statement, and what follows it to the dataset's AfterUpdateExecute. True, as PerformSQL.
    bool Run();

private:
    // The dataset is on the record this statement sends or reads into, as it was when it began.
    bool OnRecord() const;
    // Ends the transaction of its own once: a failed commit leaves the transaction to the rollback,
    // and a commit whose handler raised or freed the dataset is not ended again. Failure is what a
    // rollback ends, when the dataset was still there: a rollback handler that frees it stops the
    // apply with that failure.
    void EndOwn(bool Commit, std::exception_ptr Failure = nullptr);
    // The provider command of the component, whose count tells what a failed batch left in the
    // database; null once the component went.
    TCRCommand* ProviderCommand() const;
    // The start of the statements' transaction now; none once it went.
    TUpdateCarrierRef CarrierNow() const;
    // Notes the change of the cache sent, once.
    void NoteSent(bool CutShort = false);
    // The count of rows the statement changed, read as it ran (its hook, before any handler of it).
    std::optional<int> CountAtRun() const;
    // A handler closed the rows the statement handed back before they were read.
    bool RowsLost() const;
    void ReportCountLost();
    // The count of rows the statements changed, checked with StrictUpdate; BeforeOwnCommit: counted
    // before the statements' own transaction commits.
    void CheckCount(bool Returned, bool BeforeOwnCommit);
    // A post whose statements ran goes on to write its record, or a delete to remove it.
    bool PostGoesOn() const;
    // The post's own statement ran: noted on the dataset and the change's frame.
    void NoteRan();
    // Runs the statement under the component's hook that tells it ran.
    void RunStatement();
    // The count checked before the transaction of its own commits, and that commit.
    void CommitOwn();
    // What the statement handed back: a quick refresh's rows into the store, a lock's or a refresh's
    // row into the record, a change's count checked and the values it returned into the record.
    void ReadResults();
    // After a failure that freed this dataset: the transaction of its own ends, and the stop goes on.
    [[noreturn]] void EndOwnAfterFree();
    // What ran of the statements before a failure, this dataset living.
    struct RanBeforeFailure {
        int Run = 0;
        bool FreedAfterRun = false;
    };
    RanBeforeFailure CountRanBeforeFailure();
    // What ran before the failure, noted on the change of the cache, the post and the insert's key.
    void NoteRanBeforeFailure(const RanBeforeFailure& Ran);
    // After a failure (called inside its handler): true when a post goes on as one that wrote its
    // record, the failure noted for its Post; otherwise the failure goes on.
    bool SettleFailure();
    // The rows the statement handed back end, read.
    void CloseRows();
    // A lock that read nothing leaves nothing for its transaction to commit.
    void NoteLockRead();
    // After the statement ran: the change noted sent, the rows closed, the insert's key read.
    void SettleRan();
    // The command's hold ends, and the dataset's AfterUpdateExecute runs. True, as PerformSQL.
    bool CallAfterHandler();

    TDADataSetUpdater& m_updater;
    const TStatementTypes m_statementTypes;
    const TStatementType m_type;
    TDAParams& m_params;
    const ComponentWatch& m_queryKept;
    std::optional<CommandHold>& m_hold;
    const InsertKey m_insertKey;
    const bool m_nested;

    // In an apply, a handler that frees the dataset (this updater with it) ends the apply's frames.
    TCustomDADataSet& m_dataSet;
    // The dataset's cursor as the statement begins: a handler's close ends it.
    const unsigned m_cursorStops;
    // A handler may free it, this updater with it; or free another road's dataset, whose stop is then
    // this statement's failure while this dataset lives.
    const TCustomDADataSet::Lifeline m_dataSetAlive;
    const bool m_applying;
    // Outside an apply, the record whose insert or update this statement sends, or that the refresh
    // after such a post reads into, as the statement begins. A handler that closed the dataset, ended
    // the edit or began another record (a cancel and an append; a close, an open and an append) left
    // it: what this statement sends, hands back or reads is a record's the dataset no longer shows,
    // and the record the dataset is on now is the handler's. Asked while the dataset lives.
    const bool m_holdsRecord;
    const TDataSet::RecordMark m_record;
    const bool m_sendsChange;
    TMemData* const m_store;
    const bool m_intact;

    // Set by BeginCarrier.
    TCustomDADataSet* m_rows = nullptr;
    bool m_returnedRows = false;
    // A change of the cache reports what carried its statements: the start of the transaction that
    // was open when they began, or the one they began; none when they ran alone under auto-commit.
    TMemData* m_changes = nullptr;
    bool m_post = false;
    TDATransaction* m_own = nullptr;
    std::optional<ComponentWatch> m_ownKept;
    // Whether the commit of the transaction of its own reached the database: a commit handler that
    // raises after it takes nothing back.
    bool m_ownCommitted = false;
    // What ran of these statements stays where it ran unless the transaction of their own takes it
    // back: a change cut short, or refused by a check after its statements, in a transaction the
    // apply does not end (the caller's, Open's, the server's implicit one) is that transaction's.
    bool m_stayWhereRun = true;
    // The transaction the statements run in, taken while the component is there: a handler of the
    // statement may free the component (its AfterFetch, its AfterExecute) before what carried the
    // statements is asked for.
    TDATransaction* m_statementTransaction = nullptr;
    std::optional<TDATransaction::Lifeline> m_statementTransactionAlive;
    TUpdateCarrierRef m_carrier;
    bool m_noted = false;
    // A statement that changed no row, refused by the count: it left nothing to keep.
    bool m_changedNothing = false;
    // The component told that the statement ran whole (its hook, before its handlers).
    bool m_statementRan = false;
    // The count of rows the statement changed, read as it ran (its hook, before any handler of it):
    // what is left to count once a handler freed the command or the dataset, or closed the rows it
    // handed back before they were counted. A command's count is known then; a dataset's rows are
    // counted only when it holds them all by then (none came back, or its first fetch took the
    // last), for a fetch of the rest would run its fetch handlers inside the hook.
    std::optional<int> m_ranCount;
    // Whether the count was checked, and whether it could not be read.
    bool m_counted = false;
    bool m_countLost = false;
    // The post's own steps note what they write into its record, for a change a handler takes back
    // (FPostedValues): the statement with what it hands back and the key it reads, the refresh.
    PostedValues* m_posted = nullptr;
    // A post's count is checked before its own transaction commits (set by CommitOwn).
    bool m_countedBeforeCommit = false;
};

TDADataSetUpdater::StatementRun::StatementRun(TDADataSetUpdater& Updater, TStatementTypes StatementTypes,
                                              TStatementType Type, TDAParams& Params, const ComponentWatch& QueryKept,
                                              std::optional<CommandHold>& Hold, InsertKey Key, bool Nested)
    : m_updater(Updater), m_statementTypes(StatementTypes), m_type(Type), m_params(Params), m_queryKept(QueryKept),
      m_hold(Hold), m_insertKey(Key), m_nested(Nested), m_dataSet(*Updater.FDADataSet),
      m_cursorStops(m_dataSet.CursorStops()), m_dataSetAlive(m_dataSet),
      m_applying(Updater.FDataSetServiceDA->ApplyingCachedUpdates()),
      m_holdsRecord(!m_applying &&
                    (Type == stInsert || Type == stUpdate || (Type == stRefresh && Updater.FRefreshInUpdate))),
      m_record(m_dataSet.MarkRecord()),
      m_sendsChange(StatementTypes.Contains(stInsert) || StatementTypes.Contains(stUpdate) ||
                    StatementTypes.Contains(stDelete) || Type == stBatchUpdate),
      m_store(m_applying && m_sendsChange ? dynamic_cast<TMemData*>(Updater.FDADataSet->Data()) : nullptr),
      m_intact(m_store && m_store->StepIntact())
{
}

bool TDADataSetUpdater::StatementRun::OnRecord() const { return !m_holdsRecord || m_dataSet.StillOn(m_record); }

void TDADataSetUpdater::StatementRun::CallBeforeHandler()
{
    {
        const ScopeCount unsent(m_updater.FChangeUnsent, m_dataSet, m_applying && m_sendsChange);
        CallStatementHandler(m_dataSet, m_applying,
                             [&] { m_dataSet.DoBeforeUpdateExecute(m_dataSet, m_statementTypes, &m_params); });
    }
    // Freed by the dataset's handler before it ran: the statement does not run, and its change stays
    // to be sent.
    if (m_queryKept.Gone()) {
        m_updater.FUpdateQuery = nullptr;
        DatabaseError(detail::UpdateCommandFreed);
    }
    // The handler dropped a change these statements carry. The walk lets a handler close or refresh
    // the dataset (a disconnect of its connection closes it too), so these are not refused as a
    // cancel is: the statement stops instead, and the apply fails without writing what the records
    // no longer show.
    if (m_intact && (m_updater.FDADataSet->Data() != m_store || !m_store->StepIntact()))
        DatabaseError(ChangeDroppedBeforeSent);
    // Outside an apply, the record whose change this statement carries is still the dataset's: its
    // parameters hold that record's values, but the store's post or removal after it would take the
    // record the dataset shows now.
    if (m_updater.FChangeCursor && !m_updater.FChangeCursor->Ran())
        m_updater.FChangeCursor->StopIfLeft();
    // So is the record the statement sends or reads into (an insert has no change frame): one that
    // the dataset's BeforeUpdateExecute left stops the statement before it runs, and nothing of the
    // record the handler began is touched. A close ends the road quietly, as the frame's check does.
    if (!OnRecord()) {
        HandlerDoor::StopIfClosed(m_dataSet, m_cursorStops);
        DatabaseError(RecordLeftOnRoad);
    }
    if (m_updater.FDADataSet->AssignedBeforeUpdateExecute())
        for (int i = 0; i < m_params.Count(); ++i)
            if (m_params.Items(i)->DataType() == ftUnknown)
                DatabaseError(core::Format(UnknownParamDataType, {m_params.Items(i)->Name()}));
}

void TDADataSetUpdater::StatementRun::BeginCarrier()
{
    m_rows = dynamic_cast<TCustomDADataSet*>(m_updater.FUpdateQuery);
    m_changes = m_updater.FDataSetServiceDA->ApplyingCachedUpdates() && m_sendsChange
                    ? dynamic_cast<TMemData*>(m_updater.FDADataSet->Data())
                    : nullptr;
    // Under auto-commit each statement is final as it runs: a change of several statements, or a
    // batch of several, cut short would leave part of itself there, which no sending describes. They
    // run in a transaction of their own instead, whole or absent.
    // So do a post's statements outside cached updates: a post repeated after a failure would write
    // again what ran.
    m_post = m_sendsChange && !m_applying && m_type != stBatchUpdate;
    m_own = (m_changes || m_post) &&
                    (m_type == stBatchUpdate ? m_updater.FBatchStatementCount > 1 : m_updater.FSeveralStatements)
                ? m_updater.AloneUnderAutoCommit()
                : nullptr;
    m_stayWhereRun = !m_own;
    if (m_own) {
        m_ownKept.emplace(m_own);
        // Refused when a start handler ended it: none of the statements runs, and the change stays
        // to be sent again.
        m_updater.StartOwnedTransaction(*m_own);
    }
    if (m_changes || m_post)
        if (TCRCommand* command = ProviderCommand())
            command->ForgetStatementsRun();
    m_statementTransaction = detail::TransactionOf(m_updater.FUpdateQuery);
    if (m_statementTransaction)
        m_statementTransactionAlive.emplace(*m_statementTransaction);
    m_carrier = m_changes ? CarrierNow() : nullptr;
    // A post's change under a lock runs in the lock's transaction: the lock's end (the append's, for
    // an insert) reads from that start's fate whether a handler took the change back with a rollback.
    // Without a lock the change runs under auto-commit or in the caller's transaction. A handler that
    // rolls the caller's transaction back leaves what the caller's own rollback right after Post
    // would: the post is done and the rollback took it back, as for every post outside cached
    // updates. That transaction and its end are the caller's; only the lock's transaction is the
    // dataset's own, so only a lock notes a carrier.
    const bool lockCarries = m_type == stInsert || (m_updater.FHeldLock && (m_type == stUpdate || m_type == stDelete));
    if (m_post && lockCarries)
        if (TDATransaction* lock = m_updater.LockTransaction();
            lock && lock == detail::TransactionOf(m_updater.FUpdateQuery) && lock->Active())
            (m_type == stInsert ? m_updater.FInsertCarrier : m_updater.FHeldLock->ChangeCarrier) =
                lock->UpdateCarrier();
    m_posted = m_holdsRecord && !m_nested ? m_updater.FPostedValues : nullptr;
}

void TDADataSetUpdater::StatementRun::EndOwn(bool Commit, std::exception_ptr Failure)
{
    if (!m_own || m_ownKept->Gone()) {
        m_own = nullptr;
    } else if (Commit) {
        TDATransaction* ending = m_own;
        const TUpdateCarrierRef start = ending->Active() ? ending->UpdateCarrier() : nullptr;
        try {
            ending->Commit();
        } catch (...) {
            m_ownCommitted = start && start->Fate() == TUpdateCarrier::cfCommitted;
            if (m_ownCommitted)
                m_own = nullptr;
            throw;
        }
        m_own = nullptr;
        m_ownCommitted = true;
    } else if (TDATransaction* ending = std::exchange(m_own, nullptr); ending->Active()) {
        try {
            ending->Rollback();
        } catch (const EDataSetFreedInApply& freed) {
            if (Failure)
                throw EDataSetFreedInApply{freed.Cause ? freed.Cause : Failure};
        } catch (...) {
            // The failure that led here is the one the caller needs to see.
        }
    }
}

TCRCommand* TDADataSetUpdater::StatementRun::ProviderCommand() const
{
    if (m_queryKept.Gone())
        return nullptr;
    if (auto* sql = dynamic_cast<TCustomDASQL*>(m_updater.FUpdateQuery))
        return TDBAccessUtils::GetICommand(sql);
    return m_rows ? TDBAccessUtils::GetICommand(m_rows) : nullptr;
}

TUpdateCarrierRef TDADataSetUpdater::StatementRun::CarrierNow() const
{
    return m_statementTransaction && !m_statementTransactionAlive->Gone()
               ? m_updater.StatementCarrier(m_statementTransaction)
               : nullptr;
}

void TDADataSetUpdater::StatementRun::NoteSent(bool CutShort)
{
    if (!m_changes || std::exchange(m_noted, true))
        return;
    if (!m_carrier)
        m_carrier = CarrierNow();
    if (m_type == stBatchUpdate)
        m_changes->NoteBatchSent(m_carrier, -1);
    else
        m_changes->NoteSent(m_carrier, CutShort);
}

std::optional<int> TDADataSetUpdater::StatementRun::CountAtRun() const
{
    if (!m_rows)
        return TDBAccessUtils::GetRowsAffected(m_updater.FUpdateQuery);
    TCRRecordSet* recordSet = m_rows->GetIRecordSet();
    TCRCommand* cursor = recordSet ? recordSet->GetCommand() : nullptr;
    if (!cursor || cursor->GetCursorState() == csInactive || !m_updater.ReturnsResultSet())
        return m_rows->RowsAffected();
    if (cursor->GetCursorState() != csFetched)
        return std::nullopt;
    core::Variant fetched;
    recordSet->GetProp(PropRecordsFetched, fetched);
    return fetched.AsInteger();
}

// A handler of the statement (its dataset's AfterOpen, a commit's) that closed the rows it handed
// back before they were read, by a disconnect or a move to another connection, which are not
// refused: the statement ran, and its count and values went with the rows. The change is written
// all the same; counted as none, it would be reported failed and left to be written again.
bool TDADataSetUpdater::StatementRun::RowsLost() const
{
    return m_statementRan && m_rows && !m_queryKept.Gone() && m_hold && m_hold->RowsOpen() && !m_rows->Active();
}

void TDADataSetUpdater::StatementRun::ReportCountLost()
{
    if (m_updater.FDADataSet->Options().StrictUpdate() && !detail::IsQuickRefresh(m_type)) {
        NoteSent();
        DatabaseError(m_queryKept.Gone() ? detail::UpdateCommandFreed : UpdateRowsClosedUncounted);
    }
}

void TDADataSetUpdater::StatementRun::CheckCount(bool Returned, bool BeforeOwnCommit)
{
    m_counted = true;
    // A statement that hands back its rows (an INSERT ... RETURNING) hands back one row for
    // each row it changed; its count of changed rows is not known before it is read.
    const bool rowsReturned = Returned && m_updater.ReturnsResultSet();
    std::optional<int> read;
    if (m_queryKept.Gone() || RowsLost())
        read = m_ranCount;
    else if (rowsReturned)
        read = ReturnedRowCount(*m_rows, m_queryKept);
    else
        read = TDBAccessUtils::GetRowsAffected(m_updater.FUpdateQuery);
    if (!read)
        read = m_ranCount;
    // The statement ran and its count went with what a handler freed or closed (a disconnect, a
    // move to another connection, which are let through). It is not a miss: the statement is
    // in the database (under auto-commit for good), so the change is taken as sent, and never
    // sent again. Nor is it a write the count vouches for: a provider that tells its count only
    // as its rows are fetched (the SQLite one) cannot tell a row written from none matched then.
    // With StrictUpdate the caller hears so (a refresh shows what the table holds) rather than
    // see a change reported saved that may have matched no row.
    // Counted before the statements' own transaction commits, that commit tells first: one
    // that fails took the change back, and one that succeeds is followed by this report.
    if (!read) {
        m_countLost = true;
        if (!BeforeOwnCommit)
            ReportCountLost();
        return;
    }
    const int affected = *read;
    m_updater.FDADataSet->FRowsAffected = affected;
    if (m_updater.FDADataSet->Options().StrictUpdate() && (affected == 0 || affected > 1) &&
        !detail::IsQuickRefresh(m_type)) {
        // The rows the statements changed are in the database (under auto-commit for good):
        // the change is sent, and the count's failure still reaches the caller. One
        // statement that changed no row left nothing there and stays to be sent again; of
        // several, the count does not say which changed what, so they are taken as run.
        if (affected != 0 || m_updater.FSeveralStatements)
            NoteSent();
        m_changedNothing = true;
        DatabaseError(core::Format(UpdateFailed, {affected}));
    }
}

// A post outside cached updates whose statements ran goes on to write its record, unless a
// handler closed the dataset (freeing its connection does), ended its edit or began another
// record: then nothing is left to write, and the failure goes on as it is. A delete goes on to
// remove its record, unless a handler closed the dataset, if only to open it again: the record
// went with the close.
bool TDADataSetUpdater::StatementRun::PostGoesOn() const
{
    if (!m_post || !m_dataSet.FChangeFailure)
        return false;
    if (m_type == stDelete)
        return m_dataSet.State() != dsInactive && m_dataSet.CursorStops() == m_cursorStops;
    return (m_type == stInsert || m_type == stUpdate) &&
           (m_dataSet.State() == dsEdit || m_dataSet.State() == dsInsert) && OnRecord();
}

// A post's own statement ran: what a handler does from now on meets a record written (or
// deleted) in the table. Its cancel or an add on the record being sent is refused (Cancel,
// CheckRecordAdd), and a road it starts is its own (the change frame's Ran). The record is marked
// as the statement left it, the first time a statement of the change ran: what a handler did to
// the dataset before (an add it cancelled) does not count as leaving that record.
void TDADataSetUpdater::StatementRun::NoteRan()
{
    if (!m_post)
        return;
    if (!std::exchange(m_dataSet.FSentChangeRan, true))
        m_dataSet.FSendingMark = m_dataSet.MarkRecord();
    if (m_updater.FChangeCursor && (m_type == stUpdate || m_type == stDelete))
        m_updater.FChangeCursor->NoteRan(true);
}

bool TDADataSetUpdater::StatementRun::Run()
{
    try {
        RunStatement();
        CommitOwn();
        ReadResults();
    } catch (...) {
        return SettleFailure();
    }
    SettleRan();
    return CallAfterHandler();
}

void TDADataSetUpdater::StatementRun::RunStatement()
{
    // A handler of the start of the statements' own transaction that left the record stops them
    // as the dataset's BeforeUpdateExecute does; the transaction is rolled back below.
    if (!OnRecord()) {
        HandlerDoor::StopIfClosed(m_dataSet, m_cursorStops);
        DatabaseError(RecordLeftOnRoad);
    }
    if (m_posted)
        m_posted->StepStarts();
    {
        // A change's statements are its carrier's to settle; a lock writes nothing. Neither is
        // work that the start holds alone.
        std::optional<CarriedStatements> carried;
        if (m_changes || m_type == stLock)
            carried.emplace(m_updater.FUpdateQuery);
        // The statement itself writes nothing into the record; its handlers (the update object's
        // AfterExecute, its dataset's fetch handlers) may, and what they wrote is theirs, not the
        // post's: the step starts again once they ran, with the record as they left it.
        std::function<void()> ran;
        if (m_post || m_changes)
            ran = [this] {
                m_statementRan = true;
                m_ranCount = CountAtRun();
                NoteRan();
            };
        try {
            m_updater.ExecuteUpdateComponent(m_statementTypes, ran);
        } catch (...) {
            if (m_posted && !m_dataSetAlive.Gone())
                m_posted->StepStarts();
            throw;
        }
        if (m_posted)
            m_posted->StepStarts();
    }
    NoteRan();
}

void TDADataSetUpdater::StatementRun::CommitOwn()
{
    // A post's count is checked before its own transaction commits: refused, what ran goes
    // with the rollback, and the post repeated writes it once.
    m_countedBeforeCommit = m_own && m_post && m_ownKept && !m_ownKept->Gone();
    if (m_countedBeforeCommit)
        CheckCount(m_rows && m_rows->Active(), true);
    try {
        EndOwn(true);
    } catch (...) {
        // Committed, the change is in the database for good: sent, and the handler's failure (or
        // an outer road's stop) still reaches the caller. A dataset freed took its store along.
        if (m_ownCommitted && !m_dataSetAlive.Gone())
            NoteSent();
        throw;
    }
    if (m_countedBeforeCommit && m_countLost)
        ReportCountLost();
}

void TDADataSetUpdater::StatementRun::ReadResults()
{
    // The commit's handlers (the transaction's OnCommit) may have freed the command or dataset:
    // nothing of it is read from here on (its count is the one read as it ran).
    m_returnedRows = m_rows && !m_queryKept.Gone() && m_rows->Active();
    if (m_type == stRefreshCheckDeleted && m_returnedRows) {
        m_updater.RefreshDeleted(*m_rows);
    } else if (m_type == stRefreshQuick && m_returnedRows) {
        m_updater.RefreshQuickRows(*m_rows);
    } else if ((m_type == stLock || m_type == stRefresh) && m_returnedRows) {
        const int found = m_rows->RecordCount();
        m_updater.FDADataSet->FRowsAffected = found;
        if (m_updater.FDADataSet->Options().StrictUpdate() && found != 1)
            DatabaseError(core::Format(RefreshFailed, {found}));
        if (found > 0 && (m_type == stRefresh || m_updater.FCheckOnLock) && OnRecord()) {
            m_rows->First();
            m_updater.CopyRow(*m_rows, m_type);
        }
    } else if (m_type != stBatchUpdate) {
        const bool rowsReturned = m_returnedRows && m_updater.ReturnsResultSet();
        if (!m_countedBeforeCommit)
            CheckCount(m_returnedRows, false);
        // The values the statement handed back went with a command or dataset a handler freed
        // (its parameters, its rows), or with the rows a handler closed before they were read
        // (a disconnect, a move to another connection): the record keeps the values it was sent
        // with, and a refresh shows the table's. They are not read in the statement's hook: the
        // rows' first fetch may not have brought them yet, and a fetch there would run the
        // dataset's fetch handlers inside the hook.
        if ((m_updater.NeedReturnParams() || m_type == stRefresh) && OnRecord() && !m_queryKept.Gone() && !RowsLost()) {
            // A provider whose statements hand back rows (an INSERT ... RETURNING) gives the
            // returned values in the first of them; otherwise they come in the parameters.
            if (rowsReturned) {
                m_rows->First();
                if (!m_queryKept.Gone() && !m_rows->Eof())
                    m_updater.CopyRow(*m_rows, m_type);
            } else {
                m_updater.CopyReturnedParams(m_params, m_type);
            }
        }
    }
}

// A handler freed this dataset: the result component and the store went with it. What ran
// before a handler that just returned stays, as a whole apply keeps it.
void TDADataSetUpdater::StatementRun::EndOwnAfterFree()
{
    try {
        throw;
    } catch (const EDataSetFreedInApply& freed) {
        if (!freed.Cause) {
            try {
                EndOwn(true);
            } catch (const EDataSetFreedInApply&) {
                EndOwn(false);
                throw;  // the commit's own stop, with what its caller is to hear
            } catch (...) {
                EndOwn(false);
                throw EDataSetFreedInApply{std::current_exception()};
            }
        }
        EndOwn(false);
        throw;
    }
}

// The statements of a batch before the one that failed stay where they ran. A provider that
// does not count them tells nothing: none is taken for sent, for a change marked sent that
// never ran would be final unsent when its transaction commits.
//
// A change whose statements all ran before something failed (a handler of the statement,
// a count, the values it handed back) is sent: under auto-commit it is final, and sent again
// it would be written twice.
//
// A change cut short in a transaction the apply does not end is held there, marked cut
// short: that transaction's end settles it, a rollback taking it back whole to be sent
// again, a commit keeping the part that ran. Until then every apply, commit and cancel of the
// cache raises: sent again, its first statements would run twice; reported applied, half of
// it would be. Taken back here (a savepoint), the apply would add statements of its own to a
// transaction the caller runs, on back ends that may have none. The caller sees the failure.
// A change whose command a handler (its AfterExecute, its dataset's fetch handlers) freed
// after its statement ran (the component told, before those handlers) ran it whole: its count
// went with the command, but the statement is in the database, final under auto-commit, held
// by the caller's transaction in it. Left unsent, a retry would write it a second time. A
// change of the cache is noted sent with the carrier read before its statement (nothing of
// the command is read); a post's update, delete or insert ends as one that wrote its record.
// (A batch counts what ran of it on its command alone, and is left as it was.)
TDADataSetUpdater::StatementRun::RanBeforeFailure TDADataSetUpdater::StatementRun::CountRanBeforeFailure()
{
    TCRCommand* command = ProviderCommand();
    const bool freedAfterRun = !command && m_queryKept.Gone() && m_statementRan && (m_post || m_changes) &&
                               (m_type == stInsert || m_type == stUpdate || m_type == stDelete);
    // Its count, read as it ran, is checked as it would have been (where what ran stays): one
    // statement that changed no row left nothing to keep, and the change stays to be sent (a
    // post keeps its record in its edit); the failure that led here is the one reported.
    if (freedAfterRun && !m_counted && !m_noted && (m_stayWhereRun || m_ownCommitted))
        try {
            CheckCount(false, false);
        } catch (...) {
            // The failure that led here is the one the caller needs to see.
        }
    // A statement whose count a handler lost ran whole all the same (see CheckCount).
    const bool ranUncounted =
        m_countLost && m_statementRan && (m_type == stInsert || m_type == stUpdate || m_type == stDelete);
    const int run = command && !ranUncounted ? std::max(command->StatementsRun(), 0)
                    : freedAfterRun || ranUncounted ? m_updater.FStatementsInText
                                                    : 0;
    return {run, freedAfterRun};
}

void TDADataSetUpdater::StatementRun::NoteRanBeforeFailure(const RanBeforeFailure& Ran)
{
    // Nothing reads the freed command from here on: an outer statement gets its own back (see
    // OuterStatement). An insert's key, which the command noted as its statement ran, went with
    // it: the record keeps the key the application gave it, or none (Null) when the database was
    // to give it. Taken from elsewhere (the connection's last row), it could be the key of
    // another row, which a handler's own statement wrote since, and a later edit would then
    // write that row; a key missing writes nothing wrong, and a refresh shows the table's.
    if (m_queryKept.Gone()) {
        m_updater.FUpdateQuery = nullptr;
        if (Ran.FreedAfterRun && m_type == stInsert)
            m_updater.FInsertKeyRead = true;
    }
    if (m_changes && !m_noted && !m_changedNothing) {
        if (m_type == stBatchUpdate)
            m_changes->NoteBatchSent(m_carrier ? m_carrier : CarrierNow(), Ran.Run, m_stayWhereRun);
        else if (Ran.Run > 0 && m_stayWhereRun)
            NoteSent(Ran.Run < m_updater.FStatementsInText);
    }
    // A post is held cut short alike, on the dataset: a second post of the record would run its
    // first statements again in the same transaction, so it is refused until that transaction
    // ends; a rollback takes back what ran, and the record may be posted again; after a commit,
    // the part that ran is final, and the record is to be cancelled and the data refreshed. A
    // delete cut short leaves its record in place with no such refusal: a second delete of it
    // runs its first statements again.
    // A record a handler's close took away is not held: what a later post writes is another.
    if (m_post && m_type != stDelete && m_stayWhereRun && !m_changedNothing && Ran.Run > 0 &&
        Ran.Run < m_updater.FStatementsInText && !m_queryKept.Gone() && m_dataSet.CursorStops() == m_cursorStops &&
        OnRecord())
        m_dataSet.FPostCutShort = m_updater.StatementCarrier();
}

bool TDADataSetUpdater::StatementRun::SettleFailure()
{
    // The stop of an outer road whose dataset a handler freed, this one living, is a failure of the
    // statement as any other, below.
    if (m_dataSetAlive.Gone())
        EndOwnAfterFree();
    EndOwn(false, std::current_exception());
    const RanBeforeFailure ran = CountRanBeforeFailure();
    NoteRanBeforeFailure(ran);
    // Every statement of an insert ran and stays (a handler of the update object's command
    // failed after them): the row has its key, which the record shows whatever failed.
    const bool ranWhole =
        !m_changedNothing &&
        (m_ownCommitted || (m_stayWhereRun && ran.Run > 0 && ran.Run >= m_updater.FStatementsInText));
    if (ranWhole && m_type == stInsert && !m_updater.FInsertKeyRead && !m_queryKept.Gone() && m_dataSet.Active())
        try {
            m_updater.ReadInsertKey(m_insertKey, OnRecord());
        } catch (...) {
            // The failure that led here is the one the caller needs to see.
        }
    CloseRows();
    // A post outside cached updates ends as one that wrote its record; its Post reports this.
    if (ranWhole && PostGoesOn()) {
        if (m_posted)
            m_posted->StepEnds();
        *m_dataSet.FChangeFailure = std::current_exception();
        return true;
    }
    throw;
}

void TDADataSetUpdater::StatementRun::CloseRows()
{
    if (m_rows && !m_queryKept.Gone()) {
        if (m_hold)
            m_hold->RowsRead();
        m_rows->Close();
    }
}

// A lock that read nothing leaves nothing for its transaction to commit. Its statement counted
// in the lock's transaction, or on a server without multiple transactions in the one running.
// One that read its row holds it there: a loss would let it go unseen, which no apply makes good.
// An apply's own lock is marked too, though the retry would lock again with its change: an apply
// in a transaction it did not begin then fails on a loss, its changes pending, rather than
// repeat, as an optimistic lock's retry does not yet take its savepoint again.
void TDADataSetUpdater::StatementRun::NoteLockRead()
{
    if (TCustomDAConnection* connection = m_updater.FDADataSet->UsedConnection()) {
        TDATransaction* counted =
            connection->IsMultipleTransactionsSupported() ? m_updater.FFixedTransaction : connection->UsedTransaction();
        if (counted && m_returnedRows)
            counted->NoteUncarriedStatement();
        else if (counted && counted->FUnCommitedStatementCount > 0)
            --counted->FUnCommitedStatementCount;
    }
}

void TDADataSetUpdater::StatementRun::SettleRan()
{
    if (m_updater.FHeldLock && (m_type == stUpdate || m_type == stDelete))
        m_updater.FHeldLock->ChangeRan = true;
    NoteSent();
    CloseRows();
    if (m_type == stLock)
        NoteLockRead();
    // An insert's key went with a command or dataset a handler freed (the close's AfterClose, the
    // commit's OnCommit): the record keeps the key it has, as in the failure path above.
    if (m_type == stInsert) {
        if (m_queryKept.Gone())
            m_updater.FInsertKeyRead = true;
        else
            m_updater.ReadInsertKey(m_insertKey, OnRecord());
    }
    if (m_posted && !m_dataSetAlive.Gone())
        m_posted->StepEnds();
}

// AfterUpdateExecute runs once the statement ran, with the record still in its edit: a value it
// writes into a field (a returned value, a key the server made) is taken as what the server holds
// now. It is not sent: the record is stored with it as posted, and only a later edit and post of
// the record would send it.
bool TDADataSetUpdater::StatementRun::CallAfterHandler()
{
    m_hold.reset();
    // The parameters went with a command a handler freed: the handler is given none.
    TDAParams* const handed = m_queryKept.Gone() ? nullptr : &m_params;
    const auto afterUpdateExecute = [&] { m_dataSet.DoAfterUpdateExecute(m_dataSet, m_statementTypes, handed); };
    if (PostGoesOn()) {
        // A lock's transaction holds what ran: the cancel that ends the lock takes it back. Nothing
        // of this post takes it back otherwise: auto-commit made it final, and the caller's
        // transaction is the caller's to end, with the record as written.
        const bool lockHolds = m_updater.LockTransaction() != nullptr;
        try {
            CallStatementHandler(m_dataSet, m_applying, afterUpdateExecute);
        } catch (const EDataSetFreedInApply&) {
            // This dataset's free: nothing of it is touched. The stop of another road's: under a
            // lock, the post fails there, its record left in its edit and the lock left to the
            // cancel, which takes back what ran; otherwise the post ends as one that wrote its
            // record, and the stop is heard after it, as a failure would be.
            if (m_dataSetAlive.Gone() || lockHolds || !PostGoesOn())
                throw;
            *m_dataSet.FChangeFailure = std::current_exception();
        } catch (...) {
            if (!PostGoesOn())
                throw;
            *m_dataSet.FChangeFailure = std::current_exception();
        }
        return true;
    }
    CallStatementHandler(m_dataSet, m_applying, afterUpdateExecute);
    return true;
}

bool TDADataSetUpdater::PerformSQL(StringView SQL, TStatementTypes StatementTypes)
{
    // A handler of an earlier statement of the change under way (its lock, the edit's refresh) that
    // closed the dataset, if only to open it again, or moved it to another record: this statement
    // would send or lock another record. Once the change's own statement ran, a statement sent now
    // is a handler's road of its own.
    if (FChangeCursor && !FChangeCursor->Ran())
        FChangeCursor->StopIfLeft();
    // A handler's own statement, run while this dataset's statement is under way.
    const bool nested = FPerforming > 0;
    const OuterStatement outer(*this);
    const InsertKey insertKey = std::exchange(FInsertKey, InsertKey::None);
    FInsertKeyRead = false;
    detail::ConnectionUse use(*FDADataSet);
    TDAParamsInfo* paramsInfo = nullptr;
    if (!CheckUpdateComponent(SQL, StatementTypes, true, paramsInfo))
        return false;
    // The statement's own handlers, and the dataset's before it, may free its command or dataset (the
    // update object's, or the update object with its own): what failed after that leaves them alone.
    const ComponentWatch queryKept(FUpdateQuery);
    // Freed, it is let go on every way out of this call (this dataset living): nothing reads it after
    // the handler that freed it, and the steps after this call (an insert's key, its lock's end) take
    // none as gone. A statement run from a handler of this one gives the outer one its own back.
    const LetGoFreed letGoFreed(FUpdateQuery, queryKept, *FDADataSet);
    // From its parameters to its count (and what it hands back, and the inserted row's key), the
    // command is this send's: another send through it from a handler meanwhile is refused. The hold
    // ends before the dataset's AfterUpdateExecute, or on the way out.
    std::optional<CommandHold> hold(std::in_place, FUpdateQuery, queryKept);
    const TStatementType type = detail::SingleStatementType(StatementTypes);
    TDAParams& params = *TDBAccessUtils::GetParams(FUpdateQuery);
    if (type == stBatchUpdate)
        TakeBatchParams(params);
    else
        SetParams(StatementTypes, type, paramsInfo);
    // A change collected into the batch runs with it.
    const bool batch = IsBatchMode();
    const bool runs = !batch || type == stBatchUpdate || type == stLock || type == stRefresh;
    if (!runs)
        return true;
    StatementRun run(*this, StatementTypes, type, params, queryKept, hold, insertKey, nested);
    run.CallBeforeHandler();
    run.BeginCarrier();
    return run.Run();
}

} // namespace data
