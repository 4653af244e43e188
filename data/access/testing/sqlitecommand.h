// The SQLite provider's command and record set. The command binds its parameters by position to the
// "?" markers that parameter scanning leaves, by each parameter's data type; the record set takes its
// column types from the declared types of the result columns and fetches FetchRows rows a block.
#pragma once

#include "data/access/provider/crrecordset.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitesqltext.h"

#include <deque>
#include <optional>

struct sqlite3_stmt;
struct sqlite3_value;

namespace data::testing {

// SQLite's count of the rows the last statement changed (read).
inline constexpr int PropRowsChanged = 13;

// Binds a value by the data type it is for (a variant's own kind for unknown and variant types);
// Name is for the error on a type that cannot be bound.
void BindValue(sqlite3_stmt* Statement, int Index, uint16_t DataType, const core::Variant& Value, StringView Name);

class TSQLiteCommand : public TCRCommand {
public:
    ~TSQLiteCommand() override;

    void Prepare() override;
    void Unprepare() override;
    bool GetPrepared() override { return m_prepared; }
    // Prepares on the way when the command is not prepared, binds and runs to the first row. Further
    // statements of the text (a batch) run after the first one, each taking the parameters after
    // those of the statements before it; a first one that returns rows then runs to its end first,
    // its rows kept for the cursor. So does a write that returns rows, alone: its count is known
    // only once it ended.
    void Execute(int Iters = 1) override;
    TCursorState GetCursorState() override { return m_state; }
    void SetCursorState(TCursorState Value) override { m_state = Value; }
    TSQLParserClass GetParserClass() const override { return NewParser<TSQLiteParser>; }
    TSQLInfoClass GetSQLInfoClass() const override { return NewSQLInfo<TSQLiteSQLInfo>; }
    String CreateProcCall(StringView Name, bool NeedDescribe, bool IsQuery) override;
    bool GetProp(int Prop, core::Variant& Value) override;

    sqlite3_stmt* Statement() const { return m_stmt; }
    int ColumnCount() const;
    // Moves to the next row; false (and the cursor fetched) after the last one.
    bool Step();
    // The current row's values when the cursor has read ahead; null while it reads the statement.
    sqlite3_value* const* RowAhead() const { return m_ahead ? m_ahead_values.data() + m_ahead_row : nullptr; }
    // Ends the cursor; a statement prepared only for the execution goes with it.
    void CloseCursor() override;
    // Reads the rows still to come into memory and lets go of the statement's read, before a
    // statement on the same database changes rows; the cursor then delivers what it had to deliver
    // when it was executed. An error of the read is raised when the cursor reaches it.
    void ReadAhead() override;
    // The row id of the last row that the statements of the last execution inserted into Table
    // themselves (a name without quotes, in Database when one is given; compared without case).
    // Kept until the next execution, so that it is there after the connection's use ended.
    bool InsertedRowId(StringView Database, StringView Table, int64_t& RowId) const;

private:
    TSQLiteConnection& Connection() const;
    void PrepareStatement();
    void Bind();
    // Raises SQLite's error through the connection's error loop (the statement is released first).
    void Fail();
    void Raise(const ESQLiteError& Error);
    // The after-execute event of a failed execution, then Raise; an event that freed this command
    // (with its component) lets Error through untouched.
    void RaiseAfterExecute(const ESQLiteError& Error);
    ESQLiteError LastError() const;
    void OpenCursor();
    void LeaveSession();
    void ForgetRowsAhead();
    // Takes the count of a write that gave rows once its statement ended (its rows read to their end,
    // or let go).
    void CountAtEnd();

    sqlite3_stmt* m_stmt = nullptr;
    bool m_prepared = false;
    bool m_pending_row = false;
    TCursorState m_state = csInactive;
    int m_rows_changed = 0;
    // Of a write that gives rows, still running: the connection's count of every change made before
    // its first step (-1 otherwise). SQLite counts its changes once it ends; CountAtEnd reads them.
    int64_t m_total_before = -1;
    std::string m_tail;  // the statements after the first one of the text
    // The session the open cursor is listed in, while it reads from the statement.
    std::shared_ptr<TSQLiteSession> m_session;
    bool m_ahead = false;
    std::vector<sqlite3_value*> m_ahead_values;  // the rows read ahead, one value per column
    size_t m_ahead_row = 0;                      // the current row's first value
    size_t m_ahead_next = 0;                     // the next row's first value
    std::optional<ESQLiteError> m_ahead_error;
    // Runs the statements of m_tail, binding parameters from FirstParam on; false on an error.
    bool RunTail(int FirstParam);
    // Of an execution whose first statement returns rows, followed by others or a write: reads
    // those rows to their end, then runs m_tail. False when that failed: its error went through the
    // after-execute event (which may have freed this) and was raised, or let go by the connection's
    // error handler.
    bool RunTailAfterRows();
    // Steps a statement prepared with Target as the first step of its run, noting its own insert.
    int StepNoting(TSQLiteSession& Session, sqlite3_stmt* Statement, const TSQLiteInsertTarget& Target);

    TSQLiteInsertTarget m_target;                   // of m_stmt
    std::deque<TSQLiteInsertTarget> m_tail_targets;  // of the statements of m_tail, as they ran
    struct InsertedRow {
        const TSQLiteInsertTarget* target;
        int64_t rowId;
    };
    std::vector<InsertedRow> m_inserted;  // by the last execution
    // The ASCII texts bound to m_stmt's markers without a copy, by marker; each lives until the
    // marker is bound again or the command goes (after the statement).
    std::vector<std::string> m_kept_texts;
    bool m_stepped = false;  // m_stmt was stepped since it was prepared or last reset
    ListenerWalk* m_executing = nullptr;
};

class TSQLiteRecordSet : public TCRRecordSet {
public:
    ~TSQLiteRecordSet() override;

    TSQLiteCommand& Command() const { return static_cast<TSQLiteCommand&>(*FCommand); }

    void CreateCommand() override { SetCommand(std::make_unique<TSQLiteCommand>()); }
    void ExecCommand() override;
    bool FetchMore(bool FetchBack) override;

protected:
    void DoPrepare() override;
    void DoClose() override { Command().CloseCursor(); }
    void DoInitFields() override;

private:
    void TakeCommandType();
    void ReadRow(void* RecBuf);
    template <class Columns>
    void ReadColumns(const Columns& Row, void* RecBuf);
    template <class Columns>
    StringView TextOf(const Columns& Row, int Column);

    String m_text;  // a text read from UTF-8, until the next is read
};

} // namespace data::testing
