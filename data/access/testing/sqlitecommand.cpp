// The SQLite provider's command and record set.
#include "data/access/testing/sqlitecommand.h"

#include "data/access/provider/sqlinfo.h"

#include "data/storage/blob.h"
#include "data/storage/memutils.h"

#include "core/datetime.h"

#include <sqlite3.h>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is assigned
// from a temporary of another kind.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace data::testing {

namespace {

void BindText(sqlite3_stmt* Statement, int Index, const String& Text)
{
    // The database keeps UTF-8: a short ASCII text is narrowed here, which spares SQLite a
    // conversion (and its allocation) at every step. Anything else SQLite converts itself.
    char narrow[256];
    if (Text.size() <= sizeof(narrow)) {
        size_t length = 0;
        while (length < Text.size() && Text[length] < 0x80) {
            narrow[length] = char(Text[length]);
            ++length;
        }
        if (length == Text.size()) {
            sqlite3_bind_text(Statement, Index, narrow, int(length), SQLITE_TRANSIENT);
            return;
        }
    }
    BindText16(Statement, Index, Text.data(), Text.size());
}

// SQL text is mostly ASCII, which narrows as it stands; anything else takes the full conversion.
std::string Utf8Of(StringView Text)
{
    std::string result(Text.size(), '\0');
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] >= 0x80)
            return core::ToUtf8(Text);
        result[i] = char(Text[i]);
    }
    return result;
}

void BindBytes(sqlite3_stmt* Statement, int Index, const core::Variant::Bytes& Bytes)
{
    sqlite3_bind_blob(Statement, Index, Bytes.data(), int(Bytes.size()), SQLITE_TRANSIENT);
}

// A date's text with its milliseconds, which the date's own text leaves out: a value is stored as it
// was given. The text reads back through the date's parser.
String DateText(const core::Variant& Value)
{
    const double value = Value.AsDateTime();
    String text = core::Variant::FromDate(value).AsString();
    int hour = 0, minute = 0, second = 0, msec = 0;
    core::DecodeTime(value, hour, minute, second, msec);
    if (msec == 0)
        return text;
    if (text.find(u':') == String::npos)
        text += u" 00:00:00";  // a time under a second: the text holds only the date
    const String digits = core::IntToStr(msec);
    return text + u'.' + String(3 - digits.size(), u'0') + digits;
}

// A value bound by its own kind (a parameter of unknown or variant type).
void BindVariant(sqlite3_stmt* Statement, int Index, const core::Variant& Value)
{
    const core::VarType type = Value.VarType();
    if (Value.IsEmpty() || Value.IsNull())
        sqlite3_bind_null(Statement, Index);
    else if (type == core::varBoolean)
        sqlite3_bind_int(Statement, Index, Value.AsBoolean() ? 1 : 0);
    else if (type == core::varDate || type == core::varSQLTimeStamp)
        BindText(Statement, Index, DateText(Value));
    else if (type == core::varFMTBcd)
        BindText(Statement, Index, core::BcdToStr(Value.AsBcd()));
    else if (type == core::varSingle || type == core::varDouble || type == core::varCurrency)
        sqlite3_bind_double(Statement, Index, Value.AsDouble());
    else if (Value.IsNumeric())
        sqlite3_bind_int64(Statement, Index, Value.AsInt64());
    else if (Value.IsArray())
        BindBytes(Statement, Index, Value.AsBytes());
    else
        BindText(Statement, Index, Value.AsString());
}

} // namespace

void BindValue(sqlite3_stmt* Statement, int Index, uint16_t DataType, const core::Variant& value, StringView Name)
{
    if (value.IsEmpty() || value.IsNull()) {
        sqlite3_bind_null(Statement, Index);
        return;
    }
    switch (DataType) {
    case dtUnknown: case dtVariant: BindVariant(Statement, Index, value); return;
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtMemo: case dtWideMemo:
    case dtGuid: BindText(Statement, Index, value.AsString()); return;
    case dtInt8: case dtInt16: case dtInt32: case dtUInt16: case dtInt64: case dtUInt32:
        sqlite3_bind_int64(Statement, Index, value.AsInt64());
        return;
    case dtBoolean: sqlite3_bind_int(Statement, Index, value.AsBoolean() ? 1 : 0); return;
    case dtFloat: case dtCurrency: case dtBCD: sqlite3_bind_double(Statement, Index, value.AsDouble()); return;
    // Exact decimals keep their digits as text.
    case dtFMTBCD: BindText(Statement, Index, core::BcdToStr(value.AsBcd())); return;
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp: BindText(Statement, Index, DateText(value)); return;
    case dtBlob: case dtBytes: case dtVarBytes: case dtExtVarBytes:
        if (value.IsString())
            BindText(Statement, Index, value.AsString());
        else
            BindBytes(Statement, Index, value.AsBytes());
        return;
    default:
        throw core::Exception(u"Parameter " + String(Name) + u" of data type " + core::IntToStr(DataType) +
                              u" cannot be bound");
    }
}

namespace {

void BindParam(sqlite3_stmt* Statement, int Index, const TParamDesc& Param)
{
    if (Param.GetNull()) {
        sqlite3_bind_null(Statement, Index);
        return;
    }
    // A memo or blob parameter of a dataset holds the field's blob rather than a value.
    if (Param.Value().VarType() == core::varByRef) {
        auto* blob = dynamic_cast<TBlob*>(Param.GetObject());
        if (!blob)
            sqlite3_bind_null(Statement, Index);
        else if (Param.GetDataType() == dtMemo || Param.GetDataType() == dtWideMemo)
            BindText(Statement, Index, blob->AsWideString());
        else
            BindBytes(Statement, Index, blob->AsBytes());
        return;
    }
    BindValue(Statement, Index, Param.GetDataType(), Param.Value(), Param.GetName());
}

// An ASCII text parameter of a statement that runs again and again: narrowed into Kept, a buffer of
// the command that outlives the binding, and bound without a copy, so that SQLite neither allocates
// nor copies at each run. False for any other parameter, which BindParam binds.
bool BindKeptText(sqlite3_stmt* Statement, int Index, const TParamDesc& Param, std::string& Kept)
{
    switch (Param.GetDataType()) {
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtMemo: case dtWideMemo:
    case dtGuid: break;
    default: return false;
    }
    if (Param.GetNull())
        return false;
    const String* text = Param.Value().StringIf();
    if (!text)
        return false;
    // Narrowed in one pass without an early exit; a text that was not ASCII after all is bound by
    // BindParam, which binds every marker anew.
    Kept.resize(text->size());
    char* out = Kept.data();
    Char wide = 0;
    for (size_t i = 0; i < text->size(); ++i) {
        wide |= (*text)[i];
        out[i] = char((*text)[i]);
    }
    if (wide >= 0x80)
        return false;
    sqlite3_bind_text(Statement, Index, Kept.data(), int(Kept.size()), SQLITE_STATIC);
    return true;
}

String Upper(const char* Text)
{
    String result = Text ? core::FromUtf8(Text) : String();
    for (Char& ch : result)
        ch = Char(std::towupper(ch));
    return result;
}

bool Has(const String& Text, StringView Part) { return Text.find(Part) != String::npos; }

// Whether Text holds a statement: anything but the blanks, semicolons and comments that SQLite
// prepares to no statement. What SQLite would refuse counts as a statement, to be refused as it runs.
bool HoldsStatement(const char* Text, const char* End)
{
    while (Text < End) {
        const char ch = *Text;
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == ';') {
            ++Text;
        } else if (ch == '-' && End - Text > 1 && Text[1] == '-') {
            Text = std::find(Text, End, '\n');
        } else if (ch == '/' && End - Text > 1 && Text[1] == '*') {
            // An unclosed comment runs to the end of the text.
            const char close[] = {'*', '/'};
            Text = std::search(Text + 2, End, std::begin(close), std::end(close));
            Text = Text == End ? End : Text + 2;
        } else {
            return true;
        }
    }
    return false;
}

struct ColumnType {
    uint16_t DataType;
    uint16_t Length;
};

// SQLite's affinity rules, with the date and Boolean names a schema uses; a text with a declared
// length is kept in the record, any other text (of no bound) is a wide memo, which holds it whole.
// A column without declared type (an expression's among them) holds each row's value in its own
// storage class: it is a variant, so that a number is not read as its text.
ColumnType TypeOfDeclared(const String& Declared)
{
    if (Declared.empty())
        return {dtVariant, 0};
    if (Has(Declared, u"BOOL"))
        return {dtBoolean, 0};
    if (Has(Declared, u"INT"))
        return {dtInt64, 0};
    if (Has(Declared, u"DATETIME") || Has(Declared, u"TIMESTAMP"))
        return {dtDateTime, 0};
    if (Has(Declared, u"DATE"))
        return {dtDate, 0};
    if (Has(Declared, u"TIME"))
        return {dtTime, 0};
    if (Has(Declared, u"CHAR") || Has(Declared, u"CLOB") || Has(Declared, u"TEXT")) {
        const size_t open = Declared.find(u'(');
        if (open != String::npos) {
            int length = 0;
            for (size_t i = open + 1; i < Declared.size() && Declared[i] >= u'0' && Declared[i] <= u'9'; ++i)
                length = std::min(length * 10 + (Declared[i] - u'0'), 32766);
            if (length > 0)
                return {dtWideString, uint16_t(length)};
        }
        return {dtWideMemo, 0};
    }
    if (Has(Declared, u"BLOB"))
        return {dtBlob, 0};
    if (Has(Declared, u"REAL") || Has(Declared, u"FLOA") || Has(Declared, u"DOUB") || Has(Declared, u"NUMERIC") ||
        Has(Declared, u"DECIMAL"))
        return {dtFloat, 0};
    return {dtWideMemo, 0};
}

uint16_t SizeOf(const ColumnType& Type)
{
    switch (Type.DataType) {
    case dtBoolean: return 2;
    case dtWideString: return uint16_t((Type.Length + 1) * 2);
    case dtInt64: case dtFloat: case dtDate: case dtTime: case dtDateTime: return 8;
    default: return uint16_t(sizeof(void*));
    }
}

} // namespace

// ---- command ------------------------------------------------------------------------------------

TSQLiteCommand::~TSQLiteCommand()
{
    ListenerWalk::OwnerDestroyed(m_executing);
    ForgetRowsAhead();
    LeaveSession();
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

TSQLiteConnection& TSQLiteCommand::Connection() const
{
    auto* connection = dynamic_cast<TSQLiteConnection*>(FConnection);
    if (!connection)
        throw core::Exception(u"Not connected");
    // A closed handle means the connection is gone: fatal, so that failover may reconnect.
    if (!connection->Handle())
        throw ESQLiteError(u"Not connected", SQLITE_MISUSE, true);
    return *connection;
}

ESQLiteError TSQLiteCommand::LastError() const
{
    sqlite3* db = Connection().Handle();
    return ESQLiteError(core::FromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
}

void TSQLiteCommand::Fail() { Raise(LastError()); }

void TSQLiteCommand::Raise(const ESQLiteError& Error)
{
    m_pending_row = false;
    CloseCursor();
    bool fail = true;
    // The after-execute event may have closed the connection (disconnected mode): its error loop
    // still runs, without the handle.
    if (auto* connection = dynamic_cast<TSQLiteConnection*>(FConnection))
        connection->ProcessErrorOf(Error, fail);
    if (fail)
        throw Error;
}

void TSQLiteCommand::RaiseAfterExecute(const ESQLiteError& Error)
{
    const ListenerWalk alive(m_executing);
    if (AfterExecute)
        AfterExecute(false);
    if (alive.OwnerGone())
        throw Error;
    Raise(Error);
}

void TSQLiteCommand::PrepareStatement()
{
    const std::string sql = Utf8Of(FSQL);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    m_tail.clear();
    m_inserted.clear();  // they name the statement's target
    TSQLiteConnection& connection = Connection();
    if (connection.Session()->Prepare(connection.Handle(), sql.c_str(), int(sql.size()), &statement, &tail, m_target) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        Fail();
        return;
    }
    m_stmt = statement;
    m_stepped = false;
    if (tail && HoldsStatement(tail, sql.c_str() + sql.size()))
        m_tail.assign(tail);
}

void TSQLiteCommand::Prepare()
{
    if (m_prepared)
        return;
    CloseCursor();
    PrepareStatement();
    m_prepared = true;
    TCRCommand::Prepare();
}

void TSQLiteCommand::Unprepare()
{
    m_prepared = false;
    m_pending_row = false;
    ForgetRowsAhead();
    LeaveSession();
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    TCRCommand::Unprepare();
}

void TSQLiteCommand::OpenCursor()
{
    m_session = Connection().Session();
    if (m_session)
        m_session->CursorOpened(this);
}

void TSQLiteCommand::LeaveSession()
{
    if (m_session) {
        m_session->CursorClosed(this);
        m_session.reset();
    }
}

void TSQLiteCommand::ForgetRowsAhead()
{
    for (sqlite3_value* value : m_ahead_values)
        sqlite3_value_free(value);
    m_ahead_values.clear();
    m_ahead = false;
    m_ahead_row = m_ahead_next = 0;
    m_ahead_error.reset();
}

void TSQLiteCommand::ReadAhead()
{
    LeaveSession();
    if (!m_stmt || m_ahead || m_state < csExecuted || m_state == csFetched)
        return;
    const int columns = sqlite3_column_count(m_stmt);
    auto keep = [&] {
        for (int i = 0; i < columns; ++i) {
            sqlite3_value* value = sqlite3_value_dup(sqlite3_column_value(m_stmt, i));
            if (!value)
                throw std::bad_alloc();
            m_ahead_values.push_back(value);
        }
    };
    m_ahead = true;
    m_ahead_row = m_ahead_next = 0;
    if (m_pending_row)
        keep();
    m_pending_row = false;
    int rc;
    m_stepped = true;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW)
        keep();
    if (rc != SQLITE_DONE) {
        sqlite3* db = sqlite3_db_handle(m_stmt);
        m_ahead_error.emplace(core::FromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
    }
    sqlite3_reset(m_stmt);
    CountAtEnd();
}

void TSQLiteCommand::CloseCursor()
{
    m_pending_row = false;
    ForgetRowsAhead();
    LeaveSession();
    if (m_stmt) {
        // A statement not stepped since its last reset (a prepared one run again) is ready as it is.
        if (m_stepped) {
            sqlite3_reset(m_stmt);
            CountAtEnd();
        }
        m_stepped = false;
        if (!m_prepared) {
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
        }
    }
    m_state = m_prepared ? csPrepared : csInactive;
}

// The rows a statement just run changed itself, counted as SQLite counts those of an INSERT, UPDATE or
// DELETE (not the rows its triggers wrote). SQLite keeps that count from the last such statement: a
// read, a table made or a transaction statement leaves the count of the write before it, which must
// not be counted again. The connection's count of every change, triggers' too, tells them apart: a
// statement that left it where it was changed nothing.
namespace {
int ChangesOf(sqlite3* Db, int64_t TotalBefore)
{
    return sqlite3_total_changes64(Db) == TotalBefore ? 0 : sqlite3_changes(Db);
}
}  // namespace

void TSQLiteCommand::CountAtEnd()
{
    // SQLite makes a write's changes at its first step, but counts them as the statement ends: at the
    // step that finds no more rows, or at the reset of one left part-way. A write that gives rows is
    // read to its end as it executes (ReadAhead counts it there); the cursor's end (Step,
    // CloseCursor) then finds nothing left to count.
    if (m_total_before < 0 || !m_stmt)
        return;
    m_rows_changed = ChangesOf(sqlite3_db_handle(m_stmt), m_total_before);
    m_total_before = -1;
}

int TSQLiteCommand::ColumnCount() const { return m_stmt ? sqlite3_column_count(m_stmt) : 0; }

void TSQLiteCommand::Bind()
{
    // Every marker is bound again, those without a parameter to null: clearing the last run's
    // bindings first would only make SQLite free the buffers it keeps for them.
    const int count = sqlite3_bind_parameter_count(m_stmt);
    const int markers = std::min(count, FParams.Count());
    if (m_kept_texts.size() < size_t(markers))
        m_kept_texts.resize(size_t(markers));
    for (int i = 0; i < markers; ++i)
        if (!BindKeptText(m_stmt, i + 1, *FParams.Items(i), m_kept_texts[size_t(i)]))
            BindParam(m_stmt, i + 1, *FParams.Items(i));
    for (int i = markers; i < count; ++i)
        sqlite3_bind_null(m_stmt, i + 1);
}

void TSQLiteCommand::Execute(int)
{
    TSQLiteConnection& connection = Connection();
    sqlite3* db = connection.Handle();
    FStatementsRun = 0;
    CloseCursor();
    if (!m_stmt)
        PrepareStatement();
    m_rows_changed = 0;
    m_total_before = -1;
    m_inserted.clear();
    m_tail_targets.clear();
    if (!m_stmt) {
        // Nothing but blanks or comments: nothing runs.
        if (AfterExecute)
            AfterExecute(true);
        return;
    }
    FExecuting = true;
    m_state = csExecuting;
    int rc;
    int64_t totalBefore = 0;
    try {
        Bind();
        // A batch's later statements are judged only as they run: one that may write is enough.
        if (!m_tail.empty() || !sqlite3_stmt_readonly(m_stmt))
            connection.Session()->StatementWrites();
        m_stepped = true;
        totalBefore = sqlite3_total_changes64(db);
        rc = StepNoting(*connection.Session(), m_stmt, m_target);
    } catch (...) {
        FExecuting = false;
        CloseCursor();
        if (AfterExecute)
            AfterExecute(false);
        throw;
    }
    FExecuting = false;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        FStatementsRun = 1;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // SQLite's error is taken before the event, which may end the use of the connection.
        RaiseAfterExecute(LastError());
        return;
    }
    if (ColumnCount() > 0) {
        m_pending_row = rc == SQLITE_ROW;
        m_state = csExecuted;
        if (!sqlite3_stmt_readonly(m_stmt))
            m_total_before = totalBefore;
        if (!m_pending_row) {
            // Done at its first step: stepped again, the statement would run again (SQLite resets
            // a finished statement for a new run), a write a second time, a read seeing later rows.
            // The cursor delivers its rows, none, from memory.
            m_ahead = true;
            sqlite3_reset(m_stmt);
            CountAtEnd();
        }
        // A write that gives rows (INSERT ... RETURNING) made all its changes at its first step, its
        // rows held by SQLite until they are stepped through, but SQLite counts those changes only as
        // the statement ends. It ends here, its rows read into memory as a batch's first statement's
        // are: the count is known as the write ran, however few of its rows the cursor is asked for,
        // and the write is final without waiting on the cursor's end.
        if (m_tail.empty() && sqlite3_stmt_readonly(m_stmt)) {
            if (m_pending_row)
                OpenCursor();
        } else if (!RunTailAfterRows()) {
            return;  // failed: raised, or let go by the connection's error handler
        }
    } else {
        m_rows_changed = ChangesOf(db, totalBefore);
        const int firstMarkers = sqlite3_bind_parameter_count(m_stmt);
        CloseCursor();
        // A batch of statements: the first ran above, the others run here one by one, each taking
        // the parameters after those of the statements before it.
        if (!m_tail.empty() && !RunTail(firstMarkers)) {
            RaiseAfterExecute(LastError());
            return;
        }
    }
    if (AfterExecute)
        AfterExecute(true);
}

bool TSQLiteCommand::RunTailAfterRows()
{
    // A first statement that gives rows, followed by others (an UPDATE ... RETURNING and an INSERT
    // into a log, a SELECT and a write), or a write that gives rows alone: the first runs to its end
    // here, its rows kept for the cursor, and then the others, if any, run as a batch's do. Each
    // statement thus runs whole and in the text's order, and a write is counted as it runs. A
    // write's changes are all made at its first step, and its rows are its own; a read's rows are
    // those it saw before the statements after it wrote, where a cursor still reading would see or
    // miss their rows. The price is the first statement's rows in memory at once, only for a text of
    // several statements or a write that gives rows.
    try {
        ReadAhead();
    } catch (...) {
        CloseCursor();
        if (AfterExecute)
            AfterExecute(false);
        throw;
    }
    if (m_ahead_error) {
        // The first statement failed on a later row, which takes back what it did: nothing after it
        // runs, and none of the text counts as run.
        FStatementsRun = 0;
        const ESQLiteError error = *m_ahead_error;
        RaiseAfterExecute(error);
        return false;
    }
    if (!RunTail(sqlite3_bind_parameter_count(m_stmt))) {
        RaiseAfterExecute(LastError());
        return false;
    }
    return true;
}

int TSQLiteCommand::StepNoting(TSQLiteSession& Session, sqlite3_stmt* Statement, const TSQLiteInsertTarget& Target)
{
    // Read at once: an after-execute event may end the connection's use, and a statement run after
    // this one may insert into the same table.
    Session.StatementRuns(Target);
    Session.StatementBegins(sqlite3_db_handle(Statement));
    const int rc = sqlite3_step(Statement);
    Session.StatementEnds(sqlite3_db_handle(Statement));
    int64_t rowId = 0;
    if (Session.StatementRan(sqlite3_db_handle(Statement), rowId) && (rc == SQLITE_ROW || rc == SQLITE_DONE))
        m_inserted.push_back({&Target, rowId});
    return rc;
}

bool TSQLiteCommand::InsertedRowId(StringView Database, StringView Table, int64_t& RowId) const
{
    const auto same = [](const std::string& Name, StringView Wanted) {
        return core::SameText(core::FromUtf8(Name), Wanted);
    };
    for (auto it = m_inserted.rbegin(); it != m_inserted.rend(); ++it)
        if (same(it->target->table, Table) && (Database.empty() || same(it->target->database, Database))) {
            RowId = it->rowId;
            return true;
        }
    return false;
}

bool TSQLiteCommand::RunTail(int FirstParam)
{
    TSQLiteConnection& connection = Connection();
    sqlite3* db = connection.Handle();
    const char* next = m_tail.c_str();
    const char* end = next + m_tail.size();
    int param = FirstParam;
    TSQLiteSession& session = *connection.Session();
    while (next < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        TSQLiteInsertTarget& target = m_tail_targets.emplace_back();
        if (session.Prepare(db, next, int(end - next), &statement, &tail, target) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return false;
        }
        next = tail ? tail : end;
        if (!statement)
            continue;  // blanks or a comment
        const int markers = sqlite3_bind_parameter_count(statement);
        for (int i = 0; i < markers && param + i < FParams.Count(); ++i)
            BindParam(statement, i + 1, *FParams.Items(param + i));
        param += markers;
        const int64_t totalBefore = sqlite3_total_changes64(db);
        const int rc = StepNoting(session, statement, target);
        sqlite3_finalize(statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return false;
        ++FStatementsRun;
        m_rows_changed += ChangesOf(db, totalBefore);
    }
    return true;
}

bool TSQLiteCommand::Step()
{
    if (m_pending_row) {
        m_pending_row = false;
        return true;
    }
    if (!m_stmt || m_state < csExecuted || m_state == csFetched)
        return false;
    if (m_ahead) {
        const size_t columns = size_t(sqlite3_column_count(m_stmt));
        if (m_ahead_next + columns <= m_ahead_values.size() && columns > 0) {
            m_ahead_row = m_ahead_next;
            m_ahead_next += columns;
            return true;
        }
        std::optional<ESQLiteError> error = std::move(m_ahead_error);
        ForgetRowsAhead();
        m_state = csFetched;
        if (error)
            Raise(*error);
        return false;
    }
    m_stepped = true;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        Fail();
    // The statement lets go of its read lock; the cursor has delivered every row.
    sqlite3_reset(m_stmt);
    CountAtEnd();
    m_state = csFetched;
    LeaveSession();
    return false;
}

String TSQLiteCommand::CreateProcCall(StringView, bool, bool)
{
    throw core::Exception(u"Operation is not supported by the database");
}

bool TSQLiteCommand::GetProp(int Prop, core::Variant& Value)
{
    switch (Prop) {
    case PropRowsChanged: Value = int32_t(m_rows_changed); return true;
    case PropRowsProcessedKnown: Value = true; return true;
    // SQLite has no output parameters: nothing to read back.
    case PropReadParamsNeeded: Value = false; return true;
    default: return TCRCommand::GetProp(Prop, Value);
    }
}

// ---- record set ---------------------------------------------------------------------------------

TSQLiteRecordSet::~TSQLiteRecordSet()
{
    try {
        Close();
    } catch (...) {
        core::HandleException();
    }
}

void TSQLiteRecordSet::TakeCommandType() { FCommandType = Command().ColumnCount() > 0 ? ctCursor : ctStatement; }

void TSQLiteRecordSet::DoPrepare()
{
    TCRRecordSet::DoPrepare();
    TakeCommandType();
}

void TSQLiteRecordSet::ExecCommand()
{
    // A statement learns whether it gives rows (INSERT ... RETURNING) once prepared.
    const ListenerWalk alive(m_executing);
    TCRRecordSet::ExecCommand();
    if (alive.OwnerGone())
        return;
    TakeCommandType();
}

void TSQLiteRecordSet::DoInitFields()
{
    // The statement's tables are described with its columns, as a server describes them.
    FTablesInfo->Clear();
    try {
        Command().SQLInfo().ParseTablesInfo(Command().SQL(), *FTablesInfo);
    } catch (const core::Exception&) {
        // Text the table parser cannot read names no table; SQLite has judged the statement.
        FTablesInfo->Clear();
    }
    sqlite3_stmt* statement = Command().Statement();
    for (int i = 0; statement && i < sqlite3_column_count(statement); ++i) {
        const ColumnType type = TypeOfDeclared(Upper(sqlite3_column_decltype(statement, i)));
        auto field = CreateFieldDesc();
        field->Name = core::FromUtf8(sqlite3_column_name(statement, i));
        field->ActualName = field->Name;
        field->DataType = type.DataType;
        field->Length = type.Length;
        field->Size = SizeOf(type);
        FFields.Add(std::move(field));
    }
}

namespace {

// The current row of a statement, as SQLite's column calls read it.
struct StatementColumns {
    sqlite3_stmt* statement;
    int Type(int i) const { return sqlite3_column_type(statement, i); }
    int64_t Int64(int i) const { return sqlite3_column_int64(statement, i); }
    int Int(int i) const { return sqlite3_column_int(statement, i); }
    double Double(int i) const { return sqlite3_column_double(statement, i); }
    const void* Text16(int i) const { return sqlite3_column_text16(statement, i); }
    int Bytes16(int i) const { return sqlite3_column_bytes16(statement, i); }
    const unsigned char* Text(int i) const { return sqlite3_column_text(statement, i); }
    const void* Blob(int i) const { return sqlite3_column_blob(statement, i); }
    int Bytes(int i) const { return sqlite3_column_bytes(statement, i); }
    int Encoding(int i) const { return sqlite3_value_encoding(sqlite3_column_value(statement, i)); }
};

// A row read ahead: the copies of its values.
struct ValueColumns {
    sqlite3_value* const* values;
    int Type(int i) const { return sqlite3_value_type(values[i]); }
    int64_t Int64(int i) const { return sqlite3_value_int64(values[i]); }
    int Int(int i) const { return sqlite3_value_int(values[i]); }
    double Double(int i) const { return sqlite3_value_double(values[i]); }
    const void* Text16(int i) const { return sqlite3_value_text16(values[i]); }
    int Bytes16(int i) const { return sqlite3_value_bytes16(values[i]); }
    const unsigned char* Text(int i) const { return sqlite3_value_text(values[i]); }
    const void* Blob(int i) const { return sqlite3_value_blob(values[i]); }
    int Bytes(int i) const { return sqlite3_value_bytes(values[i]); }
    int Encoding(int i) const { return sqlite3_value_encoding(values[i]); }
};

} // namespace

void TSQLiteRecordSet::ReadRow(void* RecBuf)
{
    if (sqlite3_value* const* ahead = Command().RowAhead())
        ReadColumns(ValueColumns{ahead}, RecBuf);
    else
        ReadColumns(StatementColumns{Command().Statement()}, RecBuf);
}

// A text in the encoding it has: UTF-16 of either order as it stands (SQLite only swaps the bytes),
// UTF-8 converted here. SQLite's own conversion from UTF-8 turns the noncharacters U+FFFE and U+FFFF,
// valid text, into U+FFFD and reads a stray continuation byte as a character of its own; ours
// replaces only bad bytes. The view holds until the next text is read.
template <class Columns>
StringView TSQLiteRecordSet::TextOf(const Columns& Row, int Column)
{
    if (Row.Encoding(Column) != SQLITE_UTF8) {
        const auto* text = static_cast<const Char*>(Row.Text16(Column));
        return StringView(text, size_t(Row.Bytes16(Column)) / sizeof(Char));
    }
    const auto* bytes = reinterpret_cast<const char*>(Row.Text(Column));
    const size_t length = size_t(Row.Bytes(Column));
    // Mostly ASCII, widened in the kept buffer.
    m_text.resize(length);
    for (size_t i = 0; i < length; ++i) {
        if (uint8_t(bytes[i]) >= 0x80) {
            m_text = core::FromUtf8(std::string_view(bytes, length));
            break;
        }
        m_text[i] = Char(uint8_t(bytes[i]));
    }
    return m_text;
}

template <class Columns>
void TSQLiteRecordSet::ReadColumns(const Columns& Row, void* RecBuf)
{
    // The statement's columns are the first descriptors, one each; those after them (a calculated
    // field the application added) have no column to read: a row read ahead holds the statement's
    // columns alone.
    const int columns = std::min(FFields.Count(), Command().ColumnCount());
    for (int i = 0; i < columns; ++i) {
        if (FFields.Items(i)->FieldDescKind != fdkData)
            continue;
        const int type = Row.Type(i);
        if (type == SQLITE_NULL)
            continue;
        const int fieldNo = i + 1;
        switch (FFields.Items(i)->DataType) {
        case dtInt64: {
            const int64_t value = Row.Int64(i);
            PutField(fieldNo, RecBuf, &value);
            break;
        }
        case dtBoolean: {
            const uint16_t value = Row.Int(i) != 0;
            PutField(fieldNo, RecBuf, &value);
            break;
        }
        case dtFloat: {
            const double value = Row.Double(i);
            PutField(fieldNo, RecBuf, &value);
            break;
        }
        case dtWideString: {
            // SQLite keeps a text whole whatever the declared length: one that the field would cut
            // (longer, or holding NUL) is refused, never read changed.
            const StringView text = TextOf(Row, i);
            if (text.size() > FFields.Items(i)->Length || text.find(u'\0') != StringView::npos)
                throw core::Exception(u"The text of column " + FFields.Items(i)->Name + u" does not fit its declared type");
            PutField(fieldNo, RecBuf, text.data());
            break;
        }
        case dtDate: case dtTime: case dtDateTime: {
            // A date is kept as text by the binding; a number is taken as a day count.
            const core::Variant value =
                type == SQLITE_TEXT
                    ? core::Variant::FromDate(
                          core::Variant(core::FromUtf8(reinterpret_cast<const char*>(Row.Text(i)))).AsDateTime())
                    : core::Variant::FromDate(Row.Double(i));
            PutFieldAsVariant(fieldNo, RecBuf, value);
            break;
        }
        case dtVariant: {
            core::Variant value;
            if (type == SQLITE_INTEGER) {
                value = Row.Int64(i);
            } else if (type == SQLITE_FLOAT) {
                value = Row.Double(i);
            } else if (type == SQLITE_TEXT) {
                value = String(TextOf(Row, i));
            } else {
                const auto* bytes = static_cast<const uint8_t*>(Row.Blob(i));
                value = core::Variant::Bytes(bytes, bytes + Row.Bytes(i));
            }
            PutField(fieldNo, RecBuf, &value);
            break;
        }
        case dtWideMemo: {
            // UTF-16 as the memo keeps it; an empty text stays an empty memo, not a null.
            const StringView text = TextOf(Row, i);
            WriteBlob(fieldNo, RecBuf, 0, int(text.size() * sizeof(Char)), text.data(), true);
            SetNull(fieldNo, RecBuf, false);
            break;
        }
        default: {
            // A blob (the only other kind a declared type gives).
            const void* bytes = Row.Blob(i);
            WriteBlob(fieldNo, RecBuf, 0, Row.Bytes(i), bytes);
            SetNull(fieldNo, RecBuf, false);
            break;
        }
        }
    }
}

bool TSQLiteRecordSet::FetchMore(bool FetchBack)
{
    TSQLiteCommand& command = Command();
    const TCursorState state = command.GetCursorState();
    if (FetchBack || state < csExecuted || state == csFetched)
        return false;
    bool cancel = false;
    DoBeforeFetch(cancel);
    if (cancel)
        return false;
    command.SetCursorState(csFetching);
    int fetched = 0;
    {
        TFetchBlock block(*this);
        const int count = std::max(FFetchRows, 1);
        while (block.Count() < count && command.Step())
            ReadRow(block.Add());
        block.Store(false);
        fetched = block.Count();
    }
    return AfterFetchGoesOn() && fetched > 0;
}

} // namespace data::testing
