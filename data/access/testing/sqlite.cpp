// The SQLite test provider.
#include "data/access/testing/sqlite.h"

#include "data/access/testing/sqlitecommand.h"

#include <sqlite3.h>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is assigned
// from a temporary of another kind.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <memory>
#include <string>

namespace data::testing {

int BindText16(sqlite3_stmt* Statement, int Index, const char16_t* Text, size_t Length)
{
    // SQLite strips one mark and reads the rest in the order it tells: a mark of the host's order
    // put in front keeps the text as it is, in a database of any encoding.
    if (Length > 0 && (Text[0] == 0xFEFF || Text[0] == 0xFFFE)) {
        std::u16string marked(1, u'\uFEFF');
        marked.append(Text, Length);
        return sqlite3_bind_text16(Statement, Index, marked.data(), int(marked.size() * sizeof(char16_t)),
                                   SQLITE_TRANSIENT);
    }
    return sqlite3_bind_text16(Statement, Index, Text, int(Length * sizeof(char16_t)), SQLITE_TRANSIENT);
}

namespace {

core::Variant ColumnValue(sqlite3_stmt* Statement)
{
    switch (sqlite3_column_type(Statement, 0)) {
    case SQLITE_INTEGER: return core::Variant(int64_t(sqlite3_column_int64(Statement, 0)));
    case SQLITE_FLOAT: return core::Variant(sqlite3_column_double(Statement, 0));
    case SQLITE_NULL: return core::Variant::Null();
    default: return core::Variant(core::FromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(Statement, 0))));
    }
}

void OnRowChange(void* Session, int Operation, const char* Database, const char* Table, sqlite3_int64)
{
    if (Operation == SQLITE_INSERT)
        static_cast<TSQLiteSession*>(Session)->Inserted(Database, Table);
}

int OnCommit(void* Session)
{
    static_cast<TSQLiteSession*>(Session)->TransactionEnds(true);
    return 0;
}

void OnRollback(void* Session) { static_cast<TSQLiteSession*>(Session)->TransactionEnds(false); }

int OnAuthorize(void* Session, int Action, const char* Arg1, const char*, const char* Database, const char* Trigger)
{
    static_cast<TSQLiteSession*>(Session)->Authorizing(Action, Arg1, Database, Trigger);
    return SQLITE_OK;
}

} // namespace

// ---- session ------------------------------------------------------------------------------------

void TSQLiteSession::CursorOpened(TSQLiteCommand* Cursor)
{
    if (std::find(m_cursors.begin(), m_cursors.end(), Cursor) == m_cursors.end())
        m_cursors.push_back(Cursor);
}

void TSQLiteSession::CursorClosed(TSQLiteCommand* Cursor)
{
    m_cursors.erase(std::remove(m_cursors.begin(), m_cursors.end(), Cursor), m_cursors.end());
}

uint64_t TSQLiteSession::Watch()
{
    m_watched = m_ends + 1;
    m_watched_committed = false;
    return m_watched;
}

void TSQLiteSession::TransactionEnds(bool Committed)
{
    if (m_in_statement) {
        m_statement_hooked = true;
        m_statement_committed = Committed;
        return;
    }
    End(Committed);
}

void TSQLiteSession::End(bool Committed)
{
    ++m_ends;
    if (m_ends == m_watched)
        m_watched_committed = Committed;
}

void TSQLiteSession::StatementBegins(sqlite3* Db)
{
    m_was_autocommit = sqlite3_get_autocommit(Db) != 0;
    m_in_statement = true;
    m_statement_hooked = false;
}

void TSQLiteSession::StatementEnds(sqlite3* Db)
{
    m_in_statement = false;
    const bool autocommit = sqlite3_get_autocommit(Db) != 0;
    // The commit hook runs before the commit is written: a commit that fails after it leaves its
    // transaction running (no end) or rolls it back (the rollback hook comes last and tells how).
    if (m_statement_hooked && (m_was_autocommit || autocommit))
        End(m_statement_committed);
    if (m_was_autocommit && !autocommit)
        m_begun_after = m_ends;
}

void TSQLiteSession::StatementWrites()
{
    // Each cursor leaves the list as it reads its last row.
    while (!m_cursors.empty())
        m_cursors.back()->ReadAhead();
}

int TSQLiteSession::Prepare(sqlite3* Db, const char* SQL, int Bytes, sqlite3_stmt** Statement, const char** Tail,
                            TSQLiteInsertTarget& Target)
{
    Target.database.clear();
    Target.table.clear();
    m_preparing = &Target;
    const int rc = sqlite3_prepare_v2(Db, SQL, Bytes, Statement, Tail);
    m_preparing = nullptr;
    return rc;
}

void TSQLiteSession::Authorizing(int Action, const char* Table, const char* Database, const char* Trigger)
{
    // The statement's own insert is authorized first and with no trigger; a trigger's is compiled
    // with it, under the trigger's name.
    if (m_preparing && m_preparing->table.empty() && Action == SQLITE_INSERT && !Trigger && Table) {
        m_preparing->table = Table;
        m_preparing->database = Database ? Database : "main";
    }
}

void TSQLiteSession::StatementRuns(const TSQLiteInsertTarget& Target)
{
    m_running = Target.table.empty() ? nullptr : &Target;
    m_target_inserted = false;
}

void TSQLiteSession::Inserted(const char* Database, const char* Table)
{
    if (m_running && !m_target_inserted && m_running->table == Table && m_running->database == Database)
        m_target_inserted = true;
}

bool TSQLiteSession::StatementRan(sqlite3* Db, int64_t& RowId)
{
    const bool inserted = m_running && m_target_inserted;
    m_running = nullptr;
    m_target_inserted = false;
    if (inserted)
        RowId = sqlite3_last_insert_rowid(Db);
    return inserted;
}

// ---- connection ---------------------------------------------------------------------------------

TSQLiteConnection::~TSQLiteConnection()
{
    if (m_db)
        Disconnect();
}

void TSQLiteConnection::RaiseError(int Code)
{
    String text = m_db ? core::FromUtf8(sqlite3_errmsg(m_db)) : core::FromUtf8(sqlite3_errstr(Code));
    int code = m_db ? sqlite3_extended_errcode(m_db) : Code;
    throw ESQLiteError(std::move(text), code, m_db == nullptr);
}

bool ESQLiteError::IsFatalError() const
{
    switch (ErrorCode() & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return true;
    default: return m_handle_closed;
    }
}

bool ESQLiteError::IsKeyViolation() const
{
    return ErrorCode() == SQLITE_CONSTRAINT_UNIQUE || ErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

void TSQLiteConnection::Fail(const ESQLiteError& Error)
{
    bool fail = true;
    ProcessErrorOf(Error, fail);
    if (fail)
        throw Error;
}

void TSQLiteConnection::ExecSQL(StringView SQL)
{
    CORE_ASSERT(m_db != nullptr, u"Not connected");
    std::string utf8 = core::ToUtf8(SQL);
    const char* next = utf8.c_str();
    const char* end = next + utf8.size();
    int rc = SQLITE_OK;
    // Statement by statement, as SQLite's own exec runs them, so that only one that writes makes
    // the open cursors read ahead (a transaction's BEGIN or COMMIT does not).
    while (rc == SQLITE_OK && next < end) {
        sqlite3_stmt* prepared = nullptr;
        const char* tail = nullptr;
        rc = sqlite3_prepare_v2(m_db, next, int(end - next), &prepared, &tail);
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared, sqlite3_finalize);
        next = tail ? tail : end;
        if (rc != SQLITE_OK || !prepared)
            continue;
        if (!sqlite3_stmt_readonly(prepared))
            m_session->StatementWrites();
        m_session->StatementBegins(m_db);
        while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        }
        m_session->StatementEnds(m_db);
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        try {
            RaiseError(rc);
        } catch (const ESQLiteError& error) {
            Fail(error);
        }
    }
}

core::Variant TSQLiteConnection::SelectValue(StringView SQL)
{
    CORE_ASSERT(m_db != nullptr, u"Not connected");
    std::string utf8 = core::ToUtf8(SQL);
    sqlite3_stmt* prepared = nullptr;
    int rc = sqlite3_prepare_v2(m_db, utf8.c_str(), int(utf8.size()), &prepared, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared, sqlite3_finalize);
    if (rc == SQLITE_OK && prepared && !sqlite3_stmt_readonly(prepared))
        m_session->StatementWrites();
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW)
        return ColumnValue(statement.get());
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        try {
            RaiseError(rc);
        } catch (const ESQLiteError& error) {
            Fail(error);
        }
    }
    return core::Variant::Null();
}

TCRTransactionClass TSQLiteConnection::GetTransactionClass() const
{
    return NewOf<TSQLiteTransaction, TCRTransaction>;
}

void TSQLiteConnection::Connect(StringView ConnectString)
{
    if (m_db)
        Disconnect();
    std::string name = core::ToUtf8(FServer);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                             nullptr);
    if (rc != SQLITE_OK) {
        ESQLiteError error(db ? core::FromUtf8(sqlite3_errmsg(db)) : core::FromUtf8(sqlite3_errstr(rc)),
                           db ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close_v2(db);
        throw error;
    }
    m_db = db;
    m_session = std::make_shared<TSQLiteSession>();
    sqlite3_update_hook(m_db, OnRowChange, m_session.get());
    sqlite3_commit_hook(m_db, OnCommit, m_session.get());
    sqlite3_rollback_hook(m_db, OnRollback, m_session.get());
    sqlite3_set_authorizer(m_db, OnAuthorize, m_session.get());
    FNativeConnection = true;
    FConnected = true;
    TCRConnection::Connect(ConnectString);
}

void TSQLiteConnection::Disconnect()
{
    if (m_db && FNativeConnection) {
        sqlite3_update_hook(m_db, nullptr, nullptr);
        sqlite3_commit_hook(m_db, nullptr, nullptr);
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
        sqlite3_set_authorizer(m_db, nullptr, nullptr);
        sqlite3_close_v2(m_db);
    }
    m_db = nullptr;
    m_session.reset();
    FConnected = false;
}

void TSQLiteConnection::AssignConnect(TCRConnection* Source)
{
    Disconnect();
    auto* source = dynamic_cast<TSQLiteConnection*>(Source);
    if (!source)
        return;
    // The source keeps the handle: this connection only borrows it.
    m_db = source->m_db;
    m_session = source->m_session;
    FConnected = m_db != nullptr;
    FNativeConnection = false;
}

bool TSQLiteConnection::CheckIsValid()
{
    return m_db && sqlite3_exec(m_db, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

String TSQLiteConnection::GetServerVersion() { return core::FromUtf8(sqlite3_libversion()); }

String TSQLiteConnection::GetServerVersionFull() { return u"SQLite " + GetServerVersion(); }

String TSQLiteConnection::GetClientVersion() { return GetServerVersion(); }

bool TSQLiteConnection::GetProp(int Prop, core::Variant& Value)
{
    if (Prop == PropLastInsertId) {
        Value = m_db ? int64_t(sqlite3_last_insert_rowid(m_db)) : int64_t(0);
        return true;
    }
    return TCRConnection::GetProp(Prop, Value);
}

namespace {

const TMemberTransaction::Texts kSQLiteTexts = {
    u"BEGIN", u"COMMIT", u"ROLLBACK", u"COMMIT; BEGIN", u"ROLLBACK; BEGIN",
    u"SAVEPOINT ", u"RELEASE SAVEPOINT ", u"ROLLBACK TO SAVEPOINT ",
};

} // namespace

TSQLiteTransaction::TSQLiteTransaction() : TMemberTransaction(kSQLiteTexts) {}

void TSQLiteTransaction::StartTransaction()
{
    // One that ended out of sight is over: its watches go with it.
    CheckInactive();
    FActive = false;
    m_watches.clear();
    TMemberTransaction::StartTransaction();
}

void TSQLiteTransaction::Run(TCRConnection* Member, StringView What)
{
    auto* sqlite = dynamic_cast<TSQLiteConnection*>(Member);
    CORE_ASSERT(sqlite != nullptr, u"");
    sqlite->ExecSQL(What);
    // A text that leaves a transaction running began it (BEGIN, a retaining end) or runs inside it
    // (a savepoint, which takes the same number again).
    const std::shared_ptr<TSQLiteSession>& session = sqlite->Session();
    if (!session || sqlite3_get_autocommit(sqlite->Handle()))
        return;
    const auto it = std::find_if(m_watches.begin(), m_watches.end(),
                                 [&](const auto& watch) { return watch.first == session; });
    if (it != m_watches.end())
        it->second = session->Watch();
    else
        m_watches.emplace_back(session, session->Watch());
}

bool TSQLiteTransaction::GetInTransaction() const
{
    // Started here and not ended here: ended all the same when a member's server no longer runs it,
    // when a member let go of its server connection (which took the transaction with it, as does
    // one that leaves none), or when the member is connected to another server connection than the
    // one it began on.
    if (!FActive || FConnections.Count() == 0)
        return false;
    for (const TCRConnection* member : FConnections) {
        const auto* sqlite = dynamic_cast<const TSQLiteConnection*>(member);
        if (!sqlite)
            continue;
        if (!sqlite->Handle())
            return false;
        const auto it = std::find_if(m_watches.begin(), m_watches.end(),
                                     [&](const auto& watch) { return watch.first == sqlite->Session(); });
        if (it == m_watches.end() ||
            (it->first->Ended(it->second) && (sqlite3_get_autocommit(sqlite->Handle()) || it->first->BegunAfter(it->second))))
            return false;
    }
    return true;
}

bool TSQLiteTransaction::EndedUnseenCommitted() const
{
    return FActive && !m_watches.empty() && !GetInTransaction() &&
           std::all_of(m_watches.begin(), m_watches.end(),
                       [](const auto& watch) { return watch.first->EndedCommitted(watch.second); });
}

String TSQLiteTransaction::SavepointName(StringView Name) const
{
    return u"\"" + core::StringReplace(Name, u"\"", u"\"\"", core::rfReplaceAll) + u"\"";
}

// SQLite's side files, should a test leave one behind, go with the folder.
TSQLiteTempDatabase::TSQLiteTempDatabase() : m_file(m_dir.File(u"test.db")) {}

} // namespace data::testing
