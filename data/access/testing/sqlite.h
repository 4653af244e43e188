// A provider over SQLite linked into the test process: no server, a database file (or ":memory:", or
// a "file:" URI such as "file:x.db?mode=ro") named by the connection's server. Errors carry SQLite's
// own code and text.
#pragma once

#include "core/test/tempfile.h"
#include "data/access/components/daerror.h"
#include "data/access/provider/unseenend.h"
#include "data/access/testing/membertransaction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace data::testing {

class TSQLiteCommand;

// Binds Text to parameter Index as sqlite3_bind_text16 does, but keeps a leading U+FEFF or U+FFFE,
// which SQLite takes for a byte-order mark of UTF-16 (dropped, or the rest read byte-swapped).
int BindText16(sqlite3_stmt* Statement, int Index, const char16_t* Text, size_t Length);

// SQLite's extended result code as the error code. A closed handle (no database to ask) and the
// codes that leave the file unusable are fatal; UNIQUE and PRIMARY KEY failures are key violations.
class ESQLiteError : public EDAError {
public:
    ESQLiteError(String Message, int ErrorCode, bool HandleClosed = false)
        : EDAError(ErrorCode, std::move(Message)), m_handle_closed(HandleClosed)
    {
    }

    bool HandleClosed() const { return m_handle_closed; }
    bool IsFatalError() const override;
    bool IsKeyViolation() const override;

private:
    bool m_handle_closed;
};

// The table a statement inserts into itself, not through its triggers ("main" when it names no
// database); empty for a statement that inserts into none.
struct TSQLiteInsertTarget {
    std::string database, table;
};

// What the process keeps about one open database, shared by the connections that use its handle:
// the cursors still reading from it, and what the statement running now inserts.
class TSQLiteSession {
public:
    // A cursor that delivers rows while others may write.
    void CursorOpened(TSQLiteCommand* Cursor);
    void CursorClosed(TSQLiteCommand* Cursor);
    // A statement that may change rows is about to run: the open cursors read their remaining rows
    // first, so that a row the statement writes is not delivered to them as well (a record posted
    // from a dataset is in its cache already).
    void StatementWrites();

    // Prepares the first statement of SQL as sqlite3_prepare_v2 does, noting in Target the table the
    // statement inserts into itself.
    int Prepare(sqlite3* Db, const char* SQL, int Bytes, sqlite3_stmt** Statement, const char** Tail,
                TSQLiteInsertTarget& Target);
    // Around the run of a statement prepared so: RowId receives the row id of the last row the
    // statement inserted into its target itself. A trigger's insert, also into the same table, is
    // not it: SQLite's last row id is set back to the statement's own row when a trigger ends.
    void StatementRuns(const TSQLiteInsertTarget& Target);
    bool StatementRan(sqlite3* Db, int64_t& RowId);

    // SQLite's calls: the authorizer while a statement is prepared, the update hook for each row.
    void Authorizing(int Action, const char* Table, const char* Database, const char* Trigger);
    void Inserted(const char* Database, const char* Table);

    // The ends of the database's transactions (the commit and rollback hooks), counted. A
    // transaction running now takes Watch's number, that of its end, which will record how it
    // ended; only the last one watched is recorded (one runs at a time). The hooks called during a
    // statement run between StatementBegins and StatementEnds count when the statement ends, as
    // one end at most and only if the transaction no longer runs.
    uint64_t Watch();
    bool Ended(uint64_t End) const { return m_ends >= End; }
    bool EndedCommitted(uint64_t End) const { return m_ends >= End && m_watched == End && m_watched_committed; }
    void TransactionEnds(bool Committed);
    // Around a statement's run: one that leaves auto-commit off began a transaction. A transaction
    // begun after the end End is another than the one that ended there; without one, a transaction
    // running after End is the one that a failed COMMIT run outside such a statement left running.
    void StatementBegins(sqlite3* Db);
    void StatementEnds(sqlite3* Db);
    bool BegunAfter(uint64_t End) const { return m_begun_after >= End; }

private:
    void End(bool Committed);

    std::vector<TSQLiteCommand*> m_cursors;
    TSQLiteInsertTarget* m_preparing = nullptr;
    const TSQLiteInsertTarget* m_running = nullptr;
    bool m_target_inserted = false;
    uint64_t m_ends = 0;
    bool m_in_statement = false;
    bool m_statement_hooked = false;
    bool m_statement_committed = false;
    uint64_t m_watched = 0;
    bool m_watched_committed = false;
    bool m_was_autocommit = true;
    uint64_t m_begun_after = 0;
};

class TSQLiteConnection : public TCRConnection {
public:
    TSQLiteConnection() = default;
    ~TSQLiteConnection() override;

    sqlite3* Handle() const { return m_db; }
    // Shared with the connections that borrow the handle; null while not connected.
    const std::shared_ptr<TSQLiteSession>& Session() const { return m_session; }

    // Runs statements; a failure goes through the error loop and is raised unless the handler
    // cleared Fail.
    void ExecSQL(StringView SQL);
    // The first column of the first row (Null when there is none).
    core::Variant SelectValue(StringView SQL);

    TCRTransactionClass GetTransactionClass() const override;
    void Connect(StringView ConnectString) override;
    void Disconnect() override;
    void AssignConnect(TCRConnection* Source) override;
    bool CheckIsValid() override;
    String GetServerVersion() override;
    String GetServerVersionFull() override;
    String GetClientVersion() override;
    bool GetProp(int Prop, core::Variant& Value) override;

private:
    [[noreturn]] void RaiseError(int Code);
    void Fail(const ESQLiteError& Error);

    sqlite3* m_db = nullptr;
    std::shared_ptr<TSQLiteSession> m_session;
};

// BEGIN, COMMIT, ROLLBACK and the savepoints on each member connection; the retaining forms run the
// base statement and begin again. SQLite tells whether a transaction runs and how each ended, so
// one ended by a statement of the caller's, or through another connection on the same handle, is
// seen, and seen committed or rolled back.
class TSQLiteTransaction : public TMemberTransaction, public IUnseenTransactionEnd {
public:
    TSQLiteTransaction();

    void StartTransaction() override;
    bool GetInTransaction() const override;
    bool EndedUnseenCommitted() const override;

protected:
    void Run(TCRConnection* Member, StringView What) override;
    String SavepointName(StringView Name) const override;

private:
    // Each member's session and the number of the end of the transaction begun there.
    std::vector<std::pair<std::shared_ptr<TSQLiteSession>, uint64_t>> m_watches;
};

// A database file in a folder of its own, removed with its journals when the guard goes.
class TSQLiteTempDatabase {
public:
    TSQLiteTempDatabase();
    const String& FileName() const { return m_file; }

private:
    core::test::TempDir m_dir;
    String m_file;
};

} // namespace data::testing
