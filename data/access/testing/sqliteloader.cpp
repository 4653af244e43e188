// The SQLite provider's loader and metadata.
#include "data/access/testing/sqliteloader.h"

#include <sqlite3.h>

#include <functional>

namespace data::testing {

namespace {

// DoLoad and Abandon spell the savepoint's name out in their own SQL, so a new name has to go
// there too.
const char16_t* const kSavepoint = u"SAVEPOINT loader";

// Doubles a quote inside the name, so that it cannot end the identifier early: a"b becomes "a""b".
String QuoteName(StringView Name)
{
    String result = u"\"";
    for (Char ch : Name) {
        result += ch;
        if (ch == u'"')
            result += ch;
    }
    return result + u"\"";
}

} // namespace

// ---- loader -------------------------------------------------------------------------------------

TSQLiteLoader::~TSQLiteLoader()
{
    // Abandon runs SQL and throws when the connection is gone; an exception leaving a destructor
    // would end the program.
    try {
        Abandon();
    } catch (...) {
        core::HandleException();
    }
}

TSQLiteConnection& TSQLiteLoader::Connection() const
{
    auto* connection = dynamic_cast<TSQLiteConnection*>(FConnection);
    if (!connection || !connection->Handle())
        throw core::Exception(u"Not connected");
    return *connection;
}

// Opens a load: one INSERT with a marker per column, run again for each row, inside a savepoint
// that DoLoad releases and Abandon rolls back. Columns a and b give ("a", "b") VALUES (?, ?). The
// table name goes in as it stands, so any quoting it needs must already be there.
void TSQLiteLoader::Prepare()
{
    // A load still open is rolled back first; otherwise its rows would stay and a second savepoint
    // would nest in its own.
    Abandon();
    TCRLoader::Prepare();
    if (FColumns.Count() == 0)
        CreateColumns();
    String names, markers;
    for (int i = 0; i < FColumns.Count(); ++i) {
        names += (i ? u", " : u"") + QuoteName(FColumns.Items(i)->Name());
        markers += i ? u", ?" : u"?";
    }
    const std::string sql = core::ToUtf8(u"INSERT INTO " + FTableName + u" (" + names + u") VALUES (" + markers + u")");
    TSQLiteConnection& connection = Connection();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection.Handle(), sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        // m_stmt is still null here, so when the error handler clears fail, the method returns
        // with the loader unprepared and PutColumnData asserts.
        sqlite3_finalize(statement);
        ESQLiteError error(core::FromUtf8(sqlite3_errmsg(connection.Handle())),
                           sqlite3_extended_errcode(connection.Handle()));
        bool fail = true;
        connection.ProcessErrorOf(error, fail);
        if (fail)
            throw error;
        return;
    }
    try {
        // A savepoint works inside a transaction of the caller as well as without one, so undoing
        // the load leaves the caller's earlier changes alone.
        connection.ExecSQL(kSavepoint);
        // The rows of the load are not delivered to a cursor opened before it.
        connection.Session()->StatementWrites();
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    // From here on a non-null m_stmt marks the load as open, which is what Abandon goes by.
    m_stmt = statement;
    // The count that Abandon returns to when the rows of this load are undone.
    m_loaded_before = FLoadedRows;
    m_row_pending = false;
    m_error.reset();
}

// Binds one value at a time and inserts a row only when a value for another row arrives; DoLoad
// inserts the last one. The values of a row must therefore come together. With row 1 bound, a
// value that moves FLastRow to 2 first inserts row 1 and is then bound to the emptied statement.
void TSQLiteLoader::PutColumnData(int Col, int Row, const core::Variant& Value)
{
    CORE_ASSERT(m_stmt, u"Loader is not prepared");
    // Rows up to FLoadedRows are already in the table and can no longer be changed through the
    // bindings.
    if (Row >= 1 && Row <= FLoadedRows)
        throw core::Exception(u"Invalid row number");
    // DiscardRow gave up the row whose values are bound.
    if (m_row_pending && FLastRow < m_pending_row) {
        sqlite3_clear_bindings(m_stmt);
        m_row_pending = false;
    }
    TCRLoader::PutColumnData(Col, Row, Value);
    if (m_row_pending && FLastRow != m_pending_row)
        InsertRow();
    // After a failed insert the values are no longer bound, but rows are still tracked until
    // DoLoad reports the error. Columns count from 0 and SQLite's markers from 1, hence Col + 1.
    if (!m_error)
        BindValue(m_stmt, Col + 1, FColumns.Items(Col)->DataType(), Value, FColumns.Items(Col)->Name());
    m_row_pending = true;
    m_pending_row = FLastRow;
}

// Keeps the first error instead of throwing it, and skips every insert after it, so a failure
// surfaces in DoLoad and not in the middle of the caller's loop over rows.
void TSQLiteLoader::InsertRow()
{
    m_row_pending = false;
    if (m_error)
        return;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        ++FLoadedRows;
    } else {
        // The message is read before the reset, as further calls on the connection may replace it.
        sqlite3* db = Connection().Handle();
        m_error.emplace(core::FromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
    }
    sqlite3_reset(m_stmt);
    // A reset keeps the bindings. Without clearing them, a column that the next row leaves out
    // would repeat this row's value instead of being NULL.
    sqlite3_clear_bindings(m_stmt);
}

void TSQLiteLoader::DoLoad()
{
    CORE_ASSERT(m_stmt, u"Loader is not prepared");
    // No later row came to push the last one out. If FLastRow has moved off the pending row, that
    // row was given up and is not inserted.
    if (m_row_pending && FLastRow == m_pending_row)
        InsertRow();
    if (m_error) {
        // A copy, because Abandon clears m_error. The rollback comes before the error handler
        // runs, so the handler finds the table without the rows of this load.
        const ESQLiteError error = *m_error;
        Abandon();
        bool fail = true;
        Connection().ProcessErrorOf(error, fail);
        if (fail)
            throw error;
        return;
    }
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    // Keeps the rows: they become part of the surrounding transaction, or are committed if the
    // savepoint itself began one.
    Connection().ExecSQL(u"RELEASE loader");
}

// After a successful DoLoad the statement is gone and this does nothing; a load that did not get
// that far is rolled back.
void TSQLiteLoader::Finish() { Abandon(); }

void TSQLiteLoader::Abandon()
{
    if (!m_stmt)
        return;
    // The members are cleared before any SQL runs, so if that throws, a second call, such as the
    // destructor's, returns at once.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_row_pending = false;
    m_error.reset();
    FLoadedRows = m_loaded_before;
    // ROLLBACK TO undoes the rows but leaves the savepoint open; the RELEASE closes it.
    Connection().ExecSQL(u"ROLLBACK TO loader; RELEASE loader");
}

// ---- metadata -----------------------------------------------------------------------------------

namespace {

// Runs a query with text parameters (?1, ?2, ...) and hands each row to Row.
void Query(TSQLiteConnection& Connection, StringView SQL, std::initializer_list<String> Params,
           const std::function<void(sqlite3_stmt*)>& Row)
{
    sqlite3* db = Connection.Handle();
    sqlite3_stmt* statement = nullptr;
    const String sql(SQL);
    auto raise = [&] {
        ESQLiteError error(core::FromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
        sqlite3_finalize(statement);
        throw error;
    };
    // The length is in bytes, not in characters.
    if (sqlite3_prepare16_v2(db, sql.data(), int(sql.size() * sizeof(Char)), &statement, nullptr) != SQLITE_OK)
        raise();
    // SQLite numbers parameters from 1. One bound value serves each use of its number, so ?2 may
    // stand twice in a query.
    int index = 1;
    for (const String& param : Params)
        BindText16(statement, index++, param.data(), param.size());
    try {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            Row(statement);
        if (rc != SQLITE_DONE)
            raise();
    } catch (...) {
        sqlite3_finalize(statement);
        throw;
    }
    sqlite3_finalize(statement);
}

// Copies the text, since SQLite's buffer lasts only until the next step or conversion. The size
// comes in bytes: 10 bytes are 5 characters. NULL becomes an empty string, so callers that need
// the difference must restore it.
String Text(sqlite3_stmt* Statement, int Column)
{
    const void* text = sqlite3_column_text16(Statement, Column);
    return text ? String(static_cast<const Char*>(text), size_t(sqlite3_column_bytes16(Statement, Column)) / 2)
                : String();
}

core::Variant Int(sqlite3_stmt* Statement, int Column) { return int32_t(sqlite3_column_int(Statement, Column)); }

core::Variant Null() { return core::Variant::Null(); }

// The numbers in brackets of a declared type: VARCHAR(20) gives 20, DECIMAL(10,2) gives 10 and 2.
std::vector<int> TypeNumbers(const String& Declared)
{
    std::vector<int> numbers;
    const size_t open = Declared.find(u'(');
    if (open == String::npos)
        return numbers;
    // -1 means no digit since the bracket or the last comma. In DECIMAL(10,2) the comma stores 10
    // and resets this, and the end stores 2; empty brackets store nothing, while (,5) gives 0 and
    // 5.
    int value = -1;
    for (size_t i = open + 1; i < Declared.size() && Declared[i] != u')'; ++i) {
        const Char ch = Declared[i];
        if (ch >= u'0' && ch <= u'9') {
            // The cap keeps a long run of digits from overflowing int: the largest product is
            // 10,000,000.
            value = std::min((value < 0 ? 0 : value) * 10 + (ch - u'0'), 1000000);
        } else if (ch == u',') {
            numbers.push_back(value < 0 ? 0 : value);
            value = -1;
        }
    }
    if (value >= 0)
        numbers.push_back(value);
    return numbers;
}

// A number the type does not have becomes NULL, so callers need not check the count.
core::Variant Number(const std::vector<int>& Numbers, size_t Index)
{
    return Index < Numbers.size() ? core::Variant(int32_t(Numbers[Index])) : Null();
}

// Shared by GetTables and TableNames; an empty parameter sets no limit. The escaped underscore is
// literal, so sqlite_sequence is hidden but a table named sqlitedata is not.
const char16_t* const kTables =
    u"SELECT name, upper(type) FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' "
    u"ESCAPE '\\' AND (?1 = '' OR name = ?1 COLLATE NOCASE) AND (?2 = '' OR type = ?2 COLLATE NOCASE) ORDER BY name";

} // namespace

TSQLiteConnection& TSQLiteMetaData::Connection()
{
    auto* connection = dynamic_cast<TSQLiteConnection*>(RecordSet().GetCommand()->GetConnection());
    if (!connection || !connection->Handle())
        throw core::Exception(u"Not connected");
    return *connection;
}

// Like the other metadata methods, creates the fields, opens the result, adds rows in field order
// and moves back to the start. The data stays owned by FMemData; the caller gets a plain pointer.
TData* TSQLiteMetaData::GetTables(const core::Strings& Restrictions)
{
    TSQLiteConnection& connection = Connection();
    CreateTablesFields();
    OpenResult();
    Query(connection, kTables, {Restrictions.Values(u"TABLE_NAME"), Restrictions.Values(u"TABLE_TYPE")},
          [&](sqlite3_stmt* Row) { AddResultRow({Null(), Null(), Text(Row, 0), Text(Row, 1)}); });
    FMemData->SetToBegin();
    return FMemData.get();
}

namespace {

// The tables (not views) that a restriction names, or all of them.
std::vector<String> TableNames(TSQLiteConnection& Connection, const core::Strings& Restrictions, bool WithViews)
{
    std::vector<String> names;
    // The names are gathered first, so this query is finished before the callers run one per
    // table. An empty type lets views in, which GetColumns asks for.
    Query(Connection, kTables, {Restrictions.Values(u"TABLE_NAME"), WithViews ? String() : String(u"table")},
          [&](sqlite3_stmt* Row) { names.push_back(Text(Row, 0)); });
    return names;
}

} // namespace

TData* TSQLiteMetaData::GetColumns(const core::Strings& Restrictions)
{
    TSQLiteConnection& connection = Connection();
    CreateColumnsFields();
    OpenResult();
    const String column = Restrictions.Values(u"COLUMN_NAME");
    for (const String& table : TableNames(connection, Restrictions, true)) {
        Query(connection,
              u"SELECT cid, name, type, \"notnull\", dflt_value FROM pragma_table_info(?1) "
              u"WHERE ?2 = '' OR name = ?2 COLLATE NOCASE ORDER BY cid",
              {table, column}, [&](sqlite3_stmt* Row) {
                  const String type = Text(Row, 2);
                  const std::vector<int> numbers = TypeNumbers(type);
                  // VARCHAR(20) puts 20 in the seventh value and NULL in the next two;
                  // DECIMAL(10,2) puts NULL in the seventh, then 10 and 2.
                  const bool scaled = numbers.size() > 1;
                  // SQLite gives a default as its SQL text, so an empty string default arrives as
                  // two quotes; an empty result here means no default and turns back into NULL.
                  const String defaultValue = Text(Row, 4);
                  // cid counts from 0 and the result from 1. The notnull flag is inverted: 1 says
                  // that the column takes NULL.
                  AddResultRow({Null(), Null(), table, Text(Row, 1), int32_t(sqlite3_column_int(Row, 0) + 1), type,
                                scaled ? Null() : Number(numbers, 0), scaled ? Number(numbers, 0) : Null(),
                                scaled ? Number(numbers, 1) : Null(), int32_t(sqlite3_column_int(Row, 3) ? 0 : 1),
                                defaultValue.empty() ? Null() : core::Variant(defaultValue)});
              });
    }
    FMemData->SetToBegin();
    return FMemData.get();
}

// SQLite has no stored procedures, so the result has its fields but no rows.
TData* TSQLiteMetaData::GetProcedures(const core::Strings&)
{
    CreateProceduresFields();
    OpenResult();
    return FMemData.get();
}

TData* TSQLiteMetaData::GetProcedureParameters(const core::Strings&)
{
    CreateProcedureParametersFields();
    OpenResult();
    return FMemData.get();
}

// Views are left out. The list includes the indexes SQLite makes itself for UNIQUE and primary
// keys.
TData* TSQLiteMetaData::GetIndexes(const core::Strings& Restrictions)
{
    TSQLiteConnection& connection = Connection();
    CreateIndexesFields();
    OpenResult();
    const String index = Restrictions.Values(u"INDEX_NAME");
    for (const String& table : TableNames(connection, Restrictions, false)) {
        Query(connection,
              u"SELECT name, \"unique\" FROM pragma_index_list(?1) WHERE ?2 = '' OR name = ?2 COLLATE NOCASE "
              u"ORDER BY name",
              {table, index}, [&](sqlite3_stmt* Row) {
                  AddResultRow({Null(), Null(), table, Null(), Null(), Text(Row, 0), Int(Row, 1)});
              });
    }
    FMemData->SetToBegin();
    return FMemData.get();
}

TData* TSQLiteMetaData::GetIndexColumns(const core::Strings& Restrictions)
{
    TSQLiteConnection& connection = Connection();
    CreateIndexColumnsFields();
    OpenResult();
    const String index = Restrictions.Values(u"INDEX_NAME");
    for (const String& table : TableNames(connection, Restrictions, false)) {
        // index_xinfo is used for its sort direction, which index_info lacks. It also lists
        // columns that are stored but not part of the key, such as the rowid; key = 1 drops them.
        // The UNIQUE restriction arrives as text and is cast to compare with an integer.
        Query(connection,
              u"SELECT l.name, x.name, x.seqno, x.\"desc\" FROM pragma_index_list(?1) AS l, "
              u"pragma_index_xinfo(l.name) AS x WHERE x.key = 1 AND (?2 = '' OR l.name = ?2 COLLATE NOCASE) "
              u"AND (?3 = '' OR l.\"unique\" = CAST(?3 AS INTEGER)) ORDER BY l.name, x.seqno",
              {table, index, Restrictions.Values(u"UNIQUE")}, [&](sqlite3_stmt* Row) {
                  // A key part that is an expression has no column name and gets an empty one.
                  AddResultRow({Null(), Null(), table, Null(), Null(), Text(Row, 0), Text(Row, 1),
                                int32_t(sqlite3_column_int(Row, 2) + 1),
                                String(sqlite3_column_int(Row, 3) ? u"DESC" : u"ASC")});
              });
    }
    FMemData->SetToBegin();
    return FMemData.get();
}

// Joins three sources per table: primary key, unique indexes and foreign keys. Table T gives PK_T
// and FK_T_0. DISTINCT is needed because a foreign key over two columns is listed as two rows with
// the same id.
TData* TSQLiteMetaData::GetConstraints(const core::Strings& Restrictions)
{
    TSQLiteConnection& connection = Connection();
    CreateConstraintsFields();
    OpenResult();
    // SQLite keeps no names for primary and foreign keys: they are named after the table.
    const char16_t* const constraints =
        u"SELECT 'PK_' || ?1 AS cname, 'PRIMARY KEY' AS ctype, "
        u"(SELECT name FROM pragma_index_list(?1) WHERE origin = 'pk') AS iname "
        u"WHERE EXISTS (SELECT 1 FROM pragma_table_info(?1) WHERE pk > 0) "
        u"UNION ALL SELECT name, 'UNIQUE', name FROM pragma_index_list(?1) WHERE origin = 'u' "
        u"UNION ALL SELECT DISTINCT 'FK_' || ?1 || '_' || id, 'FOREIGN KEY', NULL FROM pragma_foreign_key_list(?1)";
    const String name = Restrictions.Values(u"CONSTRAINT_NAME");
    const String type = Restrictions.Values(u"CONSTRAINT_TYPE");
    for (const String& table : TableNames(connection, Restrictions, false)) {
        // The union is wrapped in an outer SELECT so that the restrictions can test the composed
        // names and types.
        Query(connection,
              String(u"SELECT * FROM (") + constraints +
                  u") WHERE (?2 = '' OR cname = ?2 COLLATE NOCASE) AND (?3 = '' OR ctype = ?3 COLLATE NOCASE)",
              {table, name, type}, [&](sqlite3_stmt* Row) {
                  // The index name is empty, not NULL, for foreign keys and for an INTEGER PRIMARY
                  // KEY that is the rowid and has no index.
                  AddResultRow({Null(), Null(), table, Text(Row, 0), Text(Row, 1), Null(), Null(), Text(Row, 2)});
              });
    }
    FMemData->SetToBegin();
    return FMemData.get();
}

} // namespace data::testing
