// The SQL dataset's server work: prepare, open and fetch, close, execute, refresh, and the editing
// hooks, each inside a counted use of the connection; open, refresh and execute run again after a
// connection lost and restored by failover.
#include "data/access/components/dadataset.h"

#include "core/format.h"
#include "core/string.h"

#include "data/access/components/commandhold.h"
#include "data/access/components/connectionuse.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
#include "data/access/provider/sqlinfo.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/dsservice.h"
#include "data/storage/recordstore.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace data {

const Char RefreshConnectionFreed[] = u"The connection was freed during the refresh";

namespace {

const Char OpenConnectionFreed[] = u"The connection was freed during the open";

// What a text executed for its rows leaves in its transaction, by its words: a write (a statement
// that begins INSERT, UPDATE, DELETE, MERGE, REPLACE or UPSERT and hands back what it changed; such a
// word anywhere else but as a name, a known function's name or a join hint: a WITH's part, a
// data-change table, a statement of a batch without separators; an EXPLAIN that analyzes, and so
// runs, one; SELECT ... INTO), a lock (FOR [NO] [KEY] UPDATE, FOR [KEY] SHARE, LOCK IN SHARE MODE,
// KEEP ... LOCKS, WITH LOCK, a table hint UPDLOCK, XLOCK, TABLOCKX, HOLDLOCK or SERIALIZABLE), or
// nothing.
// Only a statement that is plainly a read counts as nothing: one that begins as a query (SELECT,
// WITH, VALUES, TABLE, SHOW, DESCRIBE, a PRAGMA that sets nothing, an EXPLAIN that runs nothing) and
// calls no function but the built-ins below. Whatever else the text holds counts as work: a procedure
// call (CALL, EXEC, EXECUTE, a batch's block), a function the classifier cannot vouch for (a
// selectable procedure, a function that inserts, any call through a bracketed name or a name that
// names its schema: a schema's function is not the built-in of that name), a text it cannot read.
// The costs are not alike: a read taken for work keeps its transaction from a failover, and the loss
// is reported; work taken for a read is lost with a restarted transaction while the caller's commit
// reports success.
// The classifier never raises: the server has run the statement already.
enum class StatementEffect { Read, Lock, Write };

// A word before "(" that calls nothing: a keyword that opens a list or a query, a type's size, or a
// built-in function that neither writes nor moves a sequence.
bool CallsNothing(const String& Word)
{
    static const Char* const words[] = {
        // keywords
        u"IN", u"EXISTS", u"VALUES", u"AS", u"FROM", u"JOIN", u"ON", u"USING", u"AND", u"OR", u"NOT", u"WHERE",
        u"SELECT", u"UNION", u"INTERSECT", u"EXCEPT", u"MINUS", u"ALL", u"ANY", u"SOME", u"OVER", u"FILTER",
        u"WITHIN", u"TABLE", u"LATERAL", u"WITH", u"RECURSIVE", u"BY", u"HAVING", u"WHEN", u"THEN", u"ELSE",
        u"CASE", u"LIMIT", u"OFFSET", u"TOP", u"DISTINCT", u"BETWEEN", u"LIKE", u"IS", u"ROW", u"ROWS",
        u"ARRAY", u"OF", u"ESCAPE", u"AT", u"PRAGMA", u"FETCH", u"FIRST", u"NEXT",
        // types
        u"CHAR", u"VARCHAR", u"NCHAR", u"NVARCHAR", u"VARCHAR2", u"NVARCHAR2", u"CHARACTER", u"VARYING",
        u"DECIMAL", u"NUMERIC", u"NUMBER", u"FLOAT", u"BINARY", u"VARBINARY", u"TIMESTAMP", u"TIME",
        u"DATETIME2", u"DATETIMEOFFSET", u"BIT", u"INTERVAL",
        // aggregates and windows
        u"COUNT", u"SUM", u"MIN", u"MAX", u"AVG", u"TOTAL", u"GROUP_CONCAT", u"STRING_AGG", u"LISTAGG",
        u"ARRAY_AGG", u"ROW_NUMBER", u"RANK", u"DENSE_RANK", u"NTILE", u"LAG", u"LEAD", u"FIRST_VALUE",
        u"LAST_VALUE", u"NTH_VALUE", u"PERCENT_RANK", u"CUME_DIST", u"STDDEV", u"VARIANCE",
        // scalars
        u"CAST", u"CONVERT", u"TRY_CAST", u"COALESCE", u"IFNULL", u"ISNULL", u"NULLIF", u"NVL", u"IIF", u"IF",
        u"DECODE", u"GREATEST", u"LEAST", u"UPPER", u"LOWER", u"UCASE", u"LCASE", u"SUBSTR", u"SUBSTRING",
        u"LENGTH", u"LEN", u"CHAR_LENGTH", u"CHARACTER_LENGTH", u"OCTET_LENGTH", u"TRIM", u"LTRIM", u"RTRIM",
        u"LEFT", u"RIGHT", u"POSITION", u"INSTR", u"LOCATE", u"CHARINDEX", u"LPAD", u"RPAD", u"REVERSE",
        u"REPEAT", u"REPLICATE", u"REPLACE", u"INSERT", u"CONCAT", u"CONCAT_WS", u"FORMAT", u"PRINTF",
        u"QUOTE", u"HEX", u"UNHEX", u"CHR", u"ASCII", u"UNICODE", u"SPACE", u"STUFF", u"TRANSLATE",
        u"ABS", u"ROUND", u"TRUNC", u"TRUNCATE", u"CEIL", u"CEILING", u"FLOOR", u"MOD", u"POWER", u"SQRT",
        u"EXP", u"LN", u"LOG", u"LOG10", u"SIGN", u"PI", u"TYPEOF", u"EXTRACT", u"DATE", u"DATETIME",
        u"JULIANDAY", u"STRFTIME", u"NOW", u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP",
        u"GETDATE", u"SYSDATE", u"DATEADD", u"DATEDIFF", u"DATEPART", u"DATE_TRUNC", u"YEAR", u"MONTH",
        u"DAY", u"HOUR", u"MINUTE", u"SECOND", u"TO_CHAR", u"TO_DATE", u"TO_NUMBER", u"JSON_EXTRACT",
        u"JSON_VALUE", u"UNNEST", u"GENERATE_SERIES"};
    return std::any_of(std::begin(words), std::end(words), [&](const Char* word) { return core::SameText(Word, word); });
}

// A lexem that may name a function: a word or a quoted name, not a symbol or a number.
bool IsName(const String& Lexem)
{
    if (Lexem.empty())
        return false;
    const Char c = Lexem.front();
    return c == u'_' || c == u'"' || c == u'`' || c == u'#' || c == u'$' || (c >= u'A' && c <= u'Z') ||
           (c >= u'a' && c <= u'z') || c > 0x7f;
}

StatementEffect EffectOfText(StringView SQL, const TSQLParserClass& ParserClass)
{
    static const Char* const writes[] = {u"INSERT", u"UPDATE", u"DELETE", u"MERGE", u"REPLACE", u"UPSERT"};
    static const Char* const hints[] = {u"UPDLOCK", u"XLOCK", u"TABLOCKX", u"HOLDLOCK", u"SERIALIZABLE"};
    static const Char* const naming[] = {u".", u":", u"@", u"[", u"`"};
    static const Char* const queries[] = {u"SELECT", u"WITH", u"VALUES", u"TABLE", u"SHOW", u"DESCRIBE", u"DESC"};
    const auto among = [](const String& Lexem, const auto& Words) {
        const auto same = [&](const Char* word) { return core::SameText(Lexem, word); };
        return std::any_of(std::begin(Words), std::end(Words), same);
    };
    const auto is = [](const String& Lexem, const Char* Word) { return core::SameText(Lexem, Word); };
    const auto analyzes = [&](const String& Lexem) { return is(Lexem, u"ANALYZE") || is(Lexem, u"ANALYSE"); };
    std::unique_ptr<TSQLParser> parser = ParserClass(SQL);
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->ToBegin();
    StatementEffect effect = StatementEffect::Read;
    // Where a statement is read: before its first word; after EXPLAIN, then in its option list; in
    // its body; in a PRAGMA; or left unread (an EXPLAIN that runs nothing).
    enum class Place { Start, Explain, Options, Body, Pragma, Unread };
    Place place = Place::Start;
    bool analyze = false, locking = false;
    // A write's word inside a statement, until the next lexem tells it from a function of that name,
    // a join hint (MERGE JOIN, MERGE UNION), a name in brackets or a lock (KEEP UPDATE LOCKS).
    bool written = false;
    String lexem, previous, beforePrevious;
    while (parser->GetNext(lexem) != LexemEnd) {
        // A string holding a backslash or a dollar may end elsewhere for a server that takes escapes or
        // dollar quoting, and hide or show another part of the text than this reading does.
        if (lexem.size() > 1 && lexem.front() == u'\'' && lexem.find_first_of(u"\\$") != String::npos)
            return StatementEffect::Write;
        if (std::exchange(written, false) && lexem != u"(" && lexem != u"]" && lexem != u"`" &&
            !is(lexem, u"JOIN") && !is(lexem, u"UNION") && !is(lexem, u"LOCKS"))
            return StatementEffect::Write;
        if (lexem == u";") {
            place = Place::Start;
            analyze = locking = false;
            continue;
        }
        switch (place) {
        case Place::Unread:
            break;
        case Place::Pragma:
            if (lexem == u"=")
                return StatementEffect::Write;
            break;
        case Place::Options:
            if (lexem == u")")
                place = Place::Explain;
            else if (among(lexem, writes))
                return StatementEffect::Write;  // the statement itself, in brackets
            else if (analyzes(lexem))
                analyze = true;
            else if (analyzes(previous) && (is(lexem, u"FALSE") || is(lexem, u"OFF") || lexem == u"0"))
                analyze = false;
            break;
        case Place::Start:
        case Place::Explain:
            if (lexem == u"(") {
                if (place == Place::Explain)
                    place = Place::Options;
            } else if (place == Place::Start && is(lexem, u"EXPLAIN")) {
                place = Place::Explain;
            } else if (place == Place::Explain && (analyzes(lexem) || is(lexem, u"VERBOSE"))) {
                analyze = analyze || analyzes(lexem);
            } else if (place == Place::Explain && !analyze) {
                place = Place::Unread;
            } else if (place == Place::Start && is(lexem, u"PRAGMA")) {
                place = Place::Pragma;
            } else if (among(lexem, queries)) {
                place = Place::Body;
            } else {
                return StatementEffect::Write;  // a write, a call, or what does not begin as a query
            }
            break;
        case Place::Body:
            if (lexem == u"(" &&
                (previous == u"]" || (IsName(previous) && (!CallsNothing(previous) || beforePrevious == u"."))))
                return StatementEffect::Write;  // a function that may write
            if (is(lexem, u"INTO"))
                return StatementEffect::Write;  // SELECT ... INTO makes a table or fills variables
            if (locking && (is(lexem, u"UPDATE") || is(lexem, u"SHARE"))) {
                effect = StatementEffect::Lock;
                locking = false;
            } else if (!(locking && (is(lexem, u"NO") || is(lexem, u"KEY") || is(lexem, u"IN")))) {
                locking = is(lexem, u"FOR") || is(lexem, u"LOCK");
                // A hint; KEEP UPDATE, SHARE or EXCLUSIVE LOCKS; WITH LOCK.
                const bool kept = is(lexem, u"LOCKS") && (is(previous, u"UPDATE") || is(previous, u"SHARE") ||
                                                          is(previous, u"EXCLUSIVE"));
                if (among(lexem, hints) || kept || (is(lexem, u"LOCK") && is(previous, u"WITH")))
                    effect = StatementEffect::Lock;
                // A name (a column T.DELETE, a parameter :UPDATE, a bracketed [Delete]) writes nothing.
                written = among(lexem, writes) && !among(previous, naming);
            }
            break;
        }
        beforePrevious = std::exchange(previous, lexem);
    }
    // A string or comment still open at the end hides the rest of the text from this reading, while
    // the server may read it otherwise (an escaped quote, a quoting this lexer does not know).
    if (parser->OpenAtEnd())
        return StatementEffect::Write;
    return written ? StatementEffect::Write : effect;
}

StatementEffect EffectOf(StringView SQL, const TSQLParserClass& ParserClass)
{
    try {
        return EffectOfText(SQL, ParserClass);
    } catch (...) {
        return StatementEffect::Write;  // what the lexer cannot read
    }
}

// Sets a flag for the length of a scope and restores it, also when an exception passes.
class FlagScope {
public:
    // Alive: the flag's owner, whose end leaves the flag alone.
    FlagScope(bool& Flag, bool Value, const TDataSet::Lifeline& Alive) : m_flag(Flag), m_saved(Flag), m_alive(Alive)
    {
        m_flag = Value;
    }
    ~FlagScope()
    {
        if (!m_alive.Gone())
            m_flag = m_saved;
    }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_saved;
    const TDataSet::Lifeline& m_alive;
};

} // namespace

bool TCustomDADataSet::EndConnectionAfter(bool Held, const std::function<void()>& Body)
{
    try {
        Body();
    } catch (...) {
        if (Held)
            EndConnection();
        throw;
    }
    return !Held || EndConnection();
}

// The host's stop-wait hook, the application's code as a handler is, may free DataSet: false, and the
// step that called it stops quietly there, touching nothing of it.
static bool StopWaitGoesOn(TDataSet& DataSet)
{
    const TDataSet::Lifeline alive(DataSet);
    CallStopWaitHook();
    return !alive.Gone();
}

// The same before a failover: a hook that frees DataSet or its Connection ends the loss with its
// error, with no failover, as a loss's handler that frees either does.
static void StopWaitBeforeFailOver(TDataSet& DataSet, TCustomDAConnection& Connection, const EFailOver& FailOver)
{
    const TDataSet::Lifeline alive(DataSet);
    const TCustomDAConnection::Lifeline connectionAlive(Connection);
    CallStopWaitHook();
    if (alive.Gone() || connectionAlive.Gone())
        RaiseLoss(FailOver);
}

// ---- monitor ------------------------------------------------------------------------------------

bool TCustomDADataSet::MonitorDue() const
{
    TCustomDAConnection* connection = UsedConnection();
    return !FLockDebug && connection && (connection->SQLMonitorClass().HasMonitor() || FDebug);
}

// ---- prepare ------------------------------------------------------------------------------------

void TCustomDADataSet::Prepare()
{
    if (Prepared() || Active())
        return;
    BeginConnection(true);
    // The use lasts until UnPrepare; a prepare that fails gives it back, a dataset freed meanwhile
    // as it goes.
    m_prepareUse = true;
    const Lifeline alive(*this);
    try {
        SetMasterParams();
        uint32_t messageID = 0;
        const bool monitor = MonitorDue();
        std::optional<TCustomDAConnection::Lifeline> connectionAlive;
        if (monitor) {
            TCustomDAConnection& connection = *UsedConnection();
            if (!ReportBeforeStatement([&] { return alive.Gone(); }, connection, connectionAlive, [&] {
                    connection.SQLMonitorClass().SQLPrepare(this, GetFinalSQL(), &Params(), messageID, true);
                }))
                return;
        }
        if (!HookBeforeStatement([&] { return alive.Gone(); }, UsedConnection(), CallStartWaitHook))
            return;
        Command()->WriteParams(FDADataSetService && FDADataSetService->NeedParamValuesOnPrepare());
        FillTablesInfo();
        TMemDataSet::Prepare();
        core::Variant described;
        FICommand->GetProp(PropParamsDescribed, described);
        if (described.AsBoolean())
            Command()->CreateParams();
        if (monitor && !connectionAlive->Gone())
            UsedConnection()->SQLMonitorClass().SQLPrepare(this, GetFinalSQL(), &Params(), messageID, false);
    } catch (...) {
        if (alive.Gone())
            throw;
        if (FData && FData->Prepared())
            FData->UnPrepare();
        if (std::exchange(m_prepareUse, false))
            EndConnection();
        throw;
    }
}

void TCustomDADataSet::UnPrepare()
{
    const bool wasPrepared = Prepared();
    uint32_t messageID = 0;
    const bool monitor = wasPrepared && UsedConnection() && MonitorDue();
    std::optional<TCustomDAConnection::Lifeline> connectionAlive;
    TCustomDAConnection* const told = monitor ? UsedConnection() : nullptr;
    if (monitor) {
        TCustomDAConnection& connection = *told;
        const Lifeline alive(*this);
        connectionAlive.emplace(connection);
        {
            // The hook may free this dataset, or its connection, which unprepare it as they go: the
            // unprepare is told once. With the connection gone the rest runs untold.
            FlagScope lock(FLockDebug, true, alive);
            connection.SQLMonitorClass().SQLUnprepare(this, GetFinalSQL(), &Params(), messageID, true);
        }
        if (alive.Gone())
            return;
    }
    if (Active()) {
        // An open dataset closes first, and a close handler may free it: the unprepare stops there,
        // its use left to the dataset's end. One that opens it again stops it too: the open records
        // stand on the prepared statement, its tables' info and the use it holds. The report made
        // before is ended all the same, so that the monitor does not show the unprepare running.
        const Lifeline closing(*this);
        Close();
        if (closing.Gone())
            return;
        if (Active()) {
            if (monitor && !connectionAlive->Gone())
                told->SQLMonitorClass().SQLUnprepare(this, GetFinalSQL(), &Params(), messageID, false);
            return;
        }
    }
    // Only the use Prepare took is given back (a store may also be prepared by its own open).
    const bool held = std::exchange(m_prepareUse, false);
    if (!EndConnectionAfter(held, [this] { TMemDataSet::UnPrepare(); }))
        return;
    ClearTablesInfo();
    if (monitor && !connectionAlive->Gone())
        UsedConnection()->SQLMonitorClass().SQLUnprepare(this, GetFinalSQL(), &Params(), messageID, false);
}

// ---- open and close -----------------------------------------------------------------------------

void TCustomDADataSet::OpenStore()
{
    // The monitor's hooks and the statement's events may free this dataset: the open stops there.
    const Lifeline alive(*this);
    if (Options().AutoPrepare()) {
        Prepare();
        if (alive.Gone())
            return;
    }
    uint32_t messageID = 0;
    const bool monitor = MonitorDue();
    if (monitor) {
        UsedConnection()->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"", messageID, true);
        if (alive.Gone())
            return;
    }
    BeginConnection(true);
    // The statement's events may free the connection alone: the open fails, as one after a loss.
    const TCustomDAConnection::Lifeline connectionAlive(*UsedConnection());
    // Flagged while the store opens: a dataset freed meanwhile gives it back as it goes.
    m_storeUse = true;
    const auto end = [this] {
        if (std::exchange(m_storeUse, false))
            EndConnection();
    };
    try {
        FillTablesInfo();
        TMemDataSet::OpenStore();
        if (!alive.Gone() && FDADataSetService)
            FDADataSetService->InitFieldsOptions();
    } catch (...) {
        if (!alive.Gone())
            end();
        throw;
    }
    if (alive.Gone())
        return;
    end();
    if (connectionAlive.Gone())
        DatabaseError(OpenConnectionFreed);
    if (monitor) {
        UsedConnection()->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"", messageID, false);
        if (alive.Gone())
            return;
    }
    ApplyLocalMasterFilter();
}

void TCustomDADataSet::StartCursor(bool InfoQuery)
{
    // Held by a change being sent through it, it runs that change's statement alone: SetActive, the
    // one road here with a statement, let only that send's own open through.
    TCustomDAConnection* connection = UsedConnection();
    FailOverOperation operation(connection, clOpen, connection && connection->IsFailOverAllowed());
    FOldKeyFields.clear();
    BeginConnection(true);
    // Held until every record is fetched or the dataset closes; an open holds one use at most.
    if (m_openUse)
        EndConnection();
    m_openUse = true;
    if (Active())
        return;
    // The statement's events (its after-execute, a loss's handlers) may free this dataset.
    const Lifeline alive(*this);
    for (;;) {
        try {
            BeforeOpenCursor(InfoQuery);
            SetMasterParams();
            FRecordCount = ServerRecordCount();
            if (!FNonBlocking && !HookBeforeStatement([&] { return alive.Gone(); }, connection, CallStartWaitHook))
                return;
            Command()->WriteParams(true);
            Command()->CheckProcCall(1);
            if (alive.Gone())
                return;
            TMemDataSet::StartCursor(InfoQuery);
            break;
        } catch (const EFailOver& failOver) {
            if (alive.Gone())
                RaiseLoss(failOver);
            if (FNonBlocking)
                StopWaitBeforeFailOver(*this, *connection, failOver);
            // Lives: a loss's handler that frees the connection ends the loss with its error, no failover.
            connection->RestoreTransactionsAfterFailover();
        } catch (...) {
            if (!alive.Gone() && FNonBlocking)
                CallStopWaitHook();
            throw;
        }
    }
    if (alive.Gone())
        return;
    FRowsAffected = CommandProp(PropRowsProcessedKnown).AsBoolean() ? CommandProp(PropRowsAffected).AsInteger() : -1;
    AfterOpenCursor(InfoQuery);
}

core::Variant TCustomDADataSet::CommandProp(int Prop) const
{
    core::Variant value;
    if (FICommand)
        FICommand->GetProp(Prop, value);
    return value;
}

void TCustomDADataSet::StopCursor()
{
    // A lock still held (an edit's, the application's, one kept after its commit failed) ends first,
    // before the cursor's use whose end may close the connection. A handler of its rollback that
    // frees this dataset closed the cursor on its way out; one that frees the connection closed it
    // too, and what follows finds nothing left to end.
    if (!HasState(core::csDestroying) && !UnlockOnClose())
        return;
    // A post cut short was of a record that goes with the cursor: what ran of it is its transaction's,
    // and a record added after the reopen is another.
    FPostCutShort.reset();
    const bool held = std::exchange(m_openUse, false);
    // A record still in edit or insert is dropped with the cursor, and its use with it.
    const bool recordHeld = std::exchange(m_recordUse, false);
    StopDetailRefreshTimer();
    EndConnectionAfter(held, [&] {
        EndConnectionAfter(recordHeld, [this] {
            TMemDataSet::StopCursor();
            UnPrepareUpdater();
            if (!HasState(core::csDestroying))
                FieldDefs().SetUpdated(false);
        });
    });
}

void TCustomDADataSet::CloseStore()
{
    auto after = [this] {
        if (!Prepared())
            ClearTablesInfo();
        // The descriptors go with the store: the service's cached key and data fields with them.
        if (FDADataSetService)
            FDADataSetService->ClearFieldDescRefs();
        FLocalMDLinks.clear();
    };
    try {
        TMemDataSet::CloseStore();
    } catch (const EDAError& error) {
        after();
        // A lost connection must not keep the dataset open.
        if (!error.IsFatalError())
            throw;
        return;
    } catch (...) {
        after();
        throw;
    }
    after();
}

void TCustomDADataSet::InitStoreFieldDefs()
{
    FillTablesInfo();
    TMemDataSet::InitStoreFieldDefs();
}

void TCustomDADataSet::FillTablesInfo()
{
    TCRTablesInfo* tables = GetTablesInfo();
    if (!tables || tables->Count() > 0 || !FIRecordSet->GetCommand())
        return;
    try {
        FIRecordSet->GetCommand()->SQLInfo().ParseTablesInfo(GetFinalSQL(), *tables);
    } catch (const core::Exception&) {
        // Text the table parser cannot read is still the server's to judge: no table is known.
        tables->Clear();
    }
}

void TCustomDADataSet::ClearTablesInfo()
{
    TCRTablesInfo* tables = GetTablesInfo();
    if (!tables)
        return;
    tables->Clear();
    if (FDADataSetService)
        FDADataSetService->TablesInfoCleared();
}

int32_t TCustomDADataSet::ServerRecordCount()
{
    if ((GetFetchAll() && !FNonBlocking) || !Options().QueryRecCount())
        return 0;
    CheckDataSetService();
    return FDADataSetService ? FDADataSetService->GetRecCount() : 0;
}

void TCustomDADataSet::HandleAfterOpen()
{
    TMemDataSet::HandleAfterOpen();
    // What a closed dataset answers as its table: the one resolved now.
    FOldTableName = PSGetTableName();
}

void TCustomDADataSet::HandleNewRecord()
{
    Lifeline alive(*this);
    TMemDataSet::HandleNewRecord();
    if (!alive.Gone())  // OnNewRecord may free the dataset
        SetNewRecordMasterValues();
}

void TCustomDADataSet::DoAfterScroll()
{
    if (FFetchCanceled) {
        Resync(0);
        FFetchCanceled = false;
    }
    TMemDataSet::DoAfterScroll();
}

void TCustomDADataSet::ReopenData()
{
    CORE_ASSERT(FData != nullptr, u"");
    const bool fullReopen = FData->IsFullReopen();
    const int recordSize = FData->RecordSize();
    const Lifeline alive(*this);
    FData->Reopen();
    if (alive.Gone())
        return;
    if (FData->RecordSize() != recordSize) {
        // Only a refresh reopens the data (this dataset's, or a detail's), and it runs as a road whose
        // door holds this dataset: a handler of the close that frees it stops that road before Open.
        Close();
        Open();
    } else if (fullReopen && FDADataSetService) {
        // The store made its descriptors anew: the references to the old ones go.
        FDADataSetService->ClearFieldDescRefs();
        FDADataSetService->InitFieldsExt();
    }
}

// ---- record set callbacks -----------------------------------------------------------------------

// The record set and its command go with this dataset, and their frames are under this call: a
// handler that frees the dataset stops here, silently, and they learn of it by their own watch
// (AfterFetchGoesOn, FetchStep); the road's door stops the rest. What the handler raised is kept
// for the frame above theirs that ends the stop, so that the caller hears it. False when the
// dataset went. A handler that closes or refreshes the dataset leaves it alive with its rows gone:
// the store's move that fetched stops with its plain error that the data was closed or refreshed
// during the fetch, on every road that reads rows (a scroll, a link's or a source's call for more
// records), as its caller did not get the rows it asked for; a road whose link or source the
// handler freed ends quietly at its door instead.
template <class Call> bool TCustomDADataSet::CallRecordSetHandler(Call&& Handler)
{
    const Lifeline alive(*this);
    TCRRecordSet* const recordSet = FIRecordSet;
    try {
        HandlerDoor::Pass(Handler);
    } catch (const EDataSetFreedInApply& freed) {
        if (!alive.Gone())
            throw;
        TCRRecordSet::KeepFreedCause(recordSet, freed.Cause);
    } catch (...) {
        if (!alive.Gone())
            throw;
        TCRRecordSet::KeepFreedCause(recordSet, std::current_exception());
    }
    return !alive.Gone();
}

void TCustomDADataSet::DoBeforeFetch(bool& Cancel)
{
    if (!FNonBlocking) {
        // The host's hook, as BeforeFetch, may free this dataset: the fetch is then cancelled.
        const Lifeline alive(*this);
        CallStartWaitHook();
        if (alive.Gone()) {
            Cancel = true;
            return;
        }
    }
    if (BeforeFetch && !CallRecordSetHandler([&] { BeforeFetch(*this, Cancel); })) {
        Cancel = true;
        return;
    }
    FFetchCanceled = Cancel;
}

void TCustomDADataSet::DoAfterFetch()
{
    if (AfterFetch && (!GetFetchAll() || (FICommand && FICommand->GetCursorState() == csFetched))) {
        // The handler may free this dataset: nothing of it is read after.
        if (!CallRecordSetHandler([&] { AfterFetch(*this); }))
            return;
    }
    if (m_openUse && FIRecordSet && FIRecordSet->CanDisconnect()) {
        m_openUse = false;
        EndConnection();
    }
}

void TCustomDADataSet::DoAfterExecFetch(bool Result)
{
    if (Result) {
        Command()->ReadParams();
        if (m_statementRan)
            m_statementRan();
    }
    if (FNonBlocking) {
        // The provider tells the end inside this dataset's road (its run, or the later end's own):
        // a handler of the rows shown again or of the close that frees this dataset is stopped by that
        // road's door, which unwinds through here, so nothing below runs on a freed dataset.
        if (Result) {
            if (State() != dsInactive)
                Resync(0);
        } else {
            Close();
        }
        if (!(GetFetchAll() && Result) && !StopWaitGoesOn(*this))
            return;
    }
    if (!Result && m_openUse) {
        m_openUse = false;
        EndConnection();
    }
    if (AfterExecute)
        CallRecordSetHandler([&] { AfterExecute(this, Result); });
}

void TCustomDADataSet::DoAfterFetchAll(bool)
{
    if (!FNonBlocking || !StopWaitGoesOn(*this))
        return;
    if (!core::Trim(IndexFieldNames()).empty())
        Resync(0);
}

void TCustomDADataSet::DoFieldsChanged()
{
    if (FDADataSetService)
        FDADataSetService->ClearFieldDescRefs();
}

// ---- execute ------------------------------------------------------------------------------------

void TCustomDADataSet::Execute()
{
    // Held by a change being sent through it (its update object's dataset), it runs that change's
    // statement alone: another run from a handler would leave its parameters and count to that send.
    const bool sendsOwn = CommandHold::CheckExecute(this);
    HandlerDoor::Road(*this, [&] {
        TCustomDAConnection* connection = UsedConnection();
        FailOverOperation operation(connection, clExecute, true);
        if (Executing())
            return;
        BeginConnection(true);
        m_execUse = true;
        // The statement's end (its auto-commit, its use's end) may free this dataset or its connection.
        const Lifeline alive(*this);
        // The application's run holds this dataset for its length: a change sent through it from a
        // handler of the run is refused. A send's own run opens it (a text that gives rows): that
        // open is the send's, any other while the send holds it is refused.
        const CommandHold run(CommandHold::Run{}, sendsOwn ? nullptr : this, alive);
        auto release = [this] {
            if (m_execUse) {
                m_execUse = false;
                EndConnection();
            }
        };
        try {
            if (Active())
                Close();
            if (alive.Gone())
                return;
            // A run is a request of its own: rows an earlier run kept for the next open (that open
            // failed before it read them) stand for that run, and are let go of here.
            if (FIRecordSet)
                FIRecordSet->CloseExecuted();
            for (;;) {
                try {
                    if (!m_execUse) {
                        // A failed run's after-execute event ended its use: the run again takes one.
                        BeginConnection(true);
                        m_execUse = true;
                    }
                    BeforeExecute();
                    if (!FNonBlocking &&
                        !HookBeforeStatement([&] { return alive.Gone(); }, connection, CallStartWaitHook))
                        return;
                    if (Options().AutoPrepare()) {
                        Prepare();
                        if (alive.Gone())
                            return;
                    }
                    if (GetIsQuery()) {
                        // The open's fetch and after-execute handlers may free this dataset: the
                        // execute ends there, with what the handler raised.
                        const TCRRecordSet* const recordSet = FIRecordSet;
                        try {
                            const CommandHold::OwnOpen own(this, sendsOwn);
                            Open();
                        } catch (const EDataSetFreedInApply& freed) {
                            if (alive.Gone() && !freed.Cause)
                                TCRRecordSet::RaiseFreedCause(recordSet);
                            throw;
                        }
                        if (alive.Gone()) {
                            TCRRecordSet::RaiseFreedCause(recordSet);
                            return;
                        }
                        release();
                    } else {
                        SetMasterParams();
                        Command()->WriteParams(true);
                        Command()->CheckProcCall(1);
                        if (alive.Gone())
                            return;
                        uint32_t messageID = 0;
                        const bool monitor = MonitorDue();
                        std::optional<TCustomDAConnection::Lifeline> connectionAlive;
                        const auto report = [&] {
                            connection->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"", messageID, true);
                        };
                        if (monitor &&
                            !ReportBeforeStatement([&] { return alive.Gone(); }, *connection, connectionAlive, report))
                            return;
                        {
                            FlagScope lock(FLockDebug, true, alive);
                            // Runs Step; when it raises, the record set (this dataset living) settles
                            // the rows the statement gave with Settle. The step's own error is the one
                            // to report: a failure of Settle is dropped.
                            const auto settlingOnRaise = [&](auto&& Step, void (TCRRecordSet::*Settle)()) {
                                try {
                                    Step();
                                } catch (...) {
                                    if (!alive.Gone() && FIRecordSet) {
                                        try {
                                            (FIRecordSet->*Settle)();
                                        } catch (...) {
                                        }
                                    }
                                    throw;
                                }
                            };
                            // Raised after the statement ran (its after-execute event): no open reads
                            // the rows it gave, and a cursor left open would keep the statement
                            // unfinished, its write uncommitted.
                            settlingOnRaise([&] { InternalExecute(); }, &TCRRecordSet::CloseExecuted);
                            // A provider may learn only by running the statement that it gives rows:
                            // the open reads the rows it gave instead of running it again. An open
                            // that fails before it reads (BeforeOpen raising) leaves them to the next
                            // open, which reads them: the text ran once, and is not run a second time.
                            // They are read ahead then, so that the statement ends and its write is
                            // final now, not at an open that may never come.
                            if (!alive.Gone() &&
                                (GetIsQuery() || (FICommand && FICommand->GetCursorState() == csExecuted))) {
                                FIRecordSet->OpenExecuted();
                                const CommandHold::OwnOpen own(this, sendsOwn);
                                settlingOnRaise([&] { Open(); }, &TCRRecordSet::KeepExecuted);
                                if (!alive.Gone())
                                    release();
                            }
                        }
                        if (alive.Gone())
                            return;
                        if (monitor && !connectionAlive->Gone())
                            connection->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"", messageID, false);
                    }
                    break;
                } catch (const EFailOver& failOver) {
                    // A handler of the loss or of the reconnect may have freed this dataset: the
                    // statement does not run again.
                    if (alive.Gone())
                        RaiseLoss(failOver);
                    if (FNonBlocking)
                        StopWaitBeforeFailOver(*this, *connection, failOver);
                    if (failOver.FConnLostCause != clExecute)
                        throw;
                    connection->RestoreTransactionsAfterFailover();
                } catch (...) {
                    // A failure's after-execute event may have freed this dataset.
                    if (!alive.Gone() && FNonBlocking)
                        CallStopWaitHook();
                    throw;
                }
            }
        } catch (...) {
            // An error before the provider's after-execute event still ends the use.
            if (!alive.Gone())
                release();
            throw;
        }
    });
}

void TCustomDADataSet::InternalExecute()
{
    CheckIRecordSet();
    FIRecordSet->ExecCommand();
}

void TCustomDADataSet::DoAfterExecute(bool Result)
{
    // A run that does not block ends after its Execute returned: its end is still the run's, and
    // holds this dataset as Execute did, so that a change sent through it from a handler of the end
    // is refused; and it is a road of its own, behind a door (inside Execute, Execute's door is).
    if (!CommandHold::Held(this)) {
        const Lifeline alive(*this);
        const CommandHold run(CommandHold::Run{}, this, alive);
        TCustomDADataSet::DoAfterExecute(Result);
        return;
    }
    if (const HandlerDoor* door = HandlerDoor::Innermost(); !door || door->Calling()) {
        HandlerDoor::Road(*this, [&] { TCustomDADataSet::DoAfterExecute(Result); });
        return;
    }
    // A provider may learn only by running the statement that it gives rows: its cursor, executed,
    // tells, so that a text opened and the same text executed count alike.
    const bool declared = GetIsQuery();
    const bool rows = declared || (Result && FICommand && FICommand->GetCursorState() == csExecuted);
    if (Result) {
        Command()->ReadParams();
        FRowsAffected = CommandProp(PropRowsAffected).AsInteger();
        TCustomDAConnection* connection = UsedConnection();
        if (!declared && connection && connection->GetIConnection()) {
            core::Variant id;
            connection->GetIConnection()->GetProp(PropLastInsertId, id);
            FLastInsertId = id.AsInt64();
        }
        // Told before the auto-commit below, not after it: the statement ran, and a refused commit
        // leaves its work to the transaction's end rather than undoing it here. Told after, the
        // commit's own handlers (the transaction's OnCommit, the monitor's report of it) would meet
        // the record written as one not yet sent, and a cancel of it there would go through.
        if (m_statementRan)
            m_statementRan();
    }
    if (FNonBlocking && !StopWaitGoesOn(*this))
        return;
    // A statement executed for its rows commits nothing: its use is left to its fetches. A write that
    // hands back what it changed counts in its running transaction all the same, as a command's
    // statement does: a failover does not restart the start that holds it, nor does a failed apply
    // take it back unseen. A lock that hands back its rows does not count, as the updater's does not:
    // it leaves nothing to commit. Outside an apply's carried statements either is the start's own
    // work, which an apply that sends the carried changes again after a loss cannot make good.
    // A statement that gave no rows is counted as work here when an open ran it (Execute's use end
    // counts its own): opened or executed, every text counts alike.
    const bool opened = !m_execUse;
    TCustomDAConnection* used =
        Result && (rows || opened) && !CarriedStatements::Of(this) ? UsedConnection() : nullptr;
    // A statement that gave no rows, and the dataset's own procedure call, are work whatever the text.
    const StatementEffect effect =
        !used                                            ? StatementEffect::Read
        : !rows || !Command()->StoredProcName().empty() ? StatementEffect::Write
                                                         : EffectOf(GetFinalSQL(), FICommand ? FICommand->GetParserClass()
                                                                                             : NewParser<TSQLParser>);
    if (effect != StatementEffect::Read) {
        const bool multiple = used->IsMultipleTransactionsSupported();
        // In disconnected mode the last use closes the server connection outside a transaction: one
        // a server without multiple transactions opened for the statement is the connection's, as for
        // a command's statement.
        if (!multiple && used->Options().DisconnectedMode() && used->Connected())
            used->DetectInTransaction(true);
        if (TDATransaction* running = multiple ? UsedTransaction() : used->UsedTransaction();
            running && running->Active()) {
            running->NoteUncarriedStatement();
            if (effect == StatementEffect::Write)
                running->StatementRan();
        }
    }
    // Only the use of Execute ends here; an open's use ends with its fetches.
    if (m_execUse && (!Result || !rows)) {
        m_execUse = false;
        // A query commits nothing here.
        TCustomDAConnection* connection = rows ? nullptr : UsedConnection();
        if (!EndStatementUse(*this, connection, connection && connection->AutoCommit() && FAutoCommit))
            return;
    }
    if (AfterExecute)
        CallRecordSetHandler([&] { AfterExecute(this, Result); });
}

// ---- refresh ------------------------------------------------------------------------------------

void TCustomDADataSet::GetCurrentKeys(String& KeyFieldNames, Variant& Values)
{
    KeyFieldNames.clear();
    Values = Variant();
    if (FKeyFields.empty() || IsEmpty())
        return;
    KeyFieldNames = FKeyFields;
    Values = FieldValues(FKeyFields);
}

void TCustomDADataSet::RunRefresh(const std::function<void()>& Refresh)
{
    // The application's refresh holds this dataset from before its BeforeRefresh, as an open holds
    // it from before BeforeOpen: a change sent through it from that handler would run its statement
    // and the refresh close it under the send. Held already (a send's, refused by the store's
    // refresh, or a run of the application's), the refresh goes on as it is.
    const Lifeline held(*this);
    const CommandHold run(CommandHold::Run{}, CommandHold::Held(this) ? nullptr : this, held);
    Refresh();
}

void TCustomDADataSet::RefreshStore()
{
    // Held by a change being sent through it, its statement runs for that change alone. The
    // application's refresh holds it to the end of its statement's run, as an open does: a change sent
    // through it from a handler (the monitor's report, the statement's events, the scroll back) would
    // write its parameters over the refresh's.
    const bool sendsOwn = CommandHold::CheckOpen(this);
    const Lifeline held(*this);
    const CommandHold run(CommandHold::Run{}, sendsOwn ? nullptr : this, held);
    // Run in browse (the refresh posts or cancels an edit first): the records read again show what
    // the database holds of a post cut short, which the refusal of a second one asked for.
    FPostCutShort.reset();
    TCustomDAConnection* connection = UsedConnection();
    FailOverOperation operation(connection, clRefresh, connection && connection->IsFailOverAllowed());
    BeginConnection(true);
    // Released by DoAfterFetch or the close, as an open's use is; the open's own use, when still
    // held, is given back so that the close releases the one that remains.
    if (m_openUse)
        EndConnection();
    m_openUse = true;
    String keyFields;
    Variant keyValues;
    bool first = true;
    // The monitor's hook, the statement's events and a loss's handlers may free this dataset.
    const Lifeline alive(*this);
    // The statement's events, the report after it and BeforeScroll may free the connection alone,
    // which closes this dataset: the refresh fails with the connection's end, also where such a
    // handler raised an error of its own after freeing it (the cause it made is the one told).
    const TCustomDAConnection::Lifeline connectionKept(*connection);
    for (;;) {
        try {
            if (first)
                GetCurrentKeys(keyFields, keyValues);
            first = false;
            FRecordCount = ServerRecordCount();
            uint32_t messageID = 0;
            const bool monitor = MonitorDue();
            std::optional<TCustomDAConnection::Lifeline> connectionAlive;
            if (monitor && !ReportBeforeStatement([&] { return alive.Gone(); }, *connection, connectionAlive, [&] {
                    connection->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"Refresh", messageID,
                                                             true);
                }))
                return;
            CallStartWaitHook();
            if (alive.Gone())
                return;
            if (connectionKept.Gone())
                DatabaseError(RefreshConnectionFreed);
            Command()->WriteParams(true);
            TMemDataSet::RefreshStore();
            if (alive.Gone())
                return;
            if (monitor && !connectionAlive->Gone()) {
                connection->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"Refresh", messageID, false);
                if (alive.Gone())
                    return;
            }
            if (connectionKept.Gone())
                DatabaseError(RefreshConnectionFreed);
            FRowsAffected = -1;
            if (!keyFields.empty()) {
                if (!DoBeforeScroll())
                    return;
                if (connectionKept.Gone())
                    DatabaseError(RefreshConnectionFreed);
                // Closed by the handler: there is no record to go back to.
                if (!Active())
                    return;
                // A handler of a block the locate fetched may have freed the dataset (the locate then
                // stops silently) or closed it: the connection's end is what the caller hears.
                bool found = false;
                try {
                    found = LocateEx(keyFields, keyValues, {});
                } catch (...) {
                    if (!alive.Gone() && connectionKept.Gone())
                        DatabaseError(RefreshConnectionFreed);
                    throw;
                }
                if (alive.Gone())
                    return;
                if (connectionKept.Gone())
                    DatabaseError(RefreshConnectionFreed);
                if (!Active())
                    return;
                if (found) {
                    Resync(0);
                    DoAfterScroll();
                } else {
                    First();
                }
            } else {
                First();
            }
            break;
        } catch (const EFailOver& failOver) {
            if (alive.Gone())
                RaiseLoss(failOver);
            // Lives: a loss's handler that frees the connection ends the loss with its error, no failover.
            connection->RestoreTransactionsAfterFailover();
        }
    }
}

void TCustomDADataSet::RefreshRecord()
{
    HandlerDoor::Road(*this, [&] {
        CheckActive();
        // The record being sent keeps its edit and values until its post writes them, once its
        // statement ran.
        CheckNoChangeSent(EditEndWhileChangeSent, true);
        // The handlers of the cancel or post may free this dataset.
        switch (State()) {
        case dsEdit:
            if (!Outlives(&TDataSet::Cancel))
                return;
            break;
        case dsInsert: Cancel(); return;
        case dsSetKey:
            if (!Outlives(&TDataSet::Post))
                return;
            break;
        default: break;
        }
        if (IsEmpty())
            return;
        UpdateCursorPos();
        FRowsAffected = PerformRefreshRecord();
        if (FRowsAffected == 0) {
            if (Options().RemoveOnRefresh() && FMemData)
                FMemData->RemoveRecord();
            Resync(0);
        } else if (FRowsAffected > 0) {
            Resync(0);
        }
    });
}

} // namespace data
