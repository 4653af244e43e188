// The metadata component over the SQLite provider: catalogue rows as a dataset, what closes it, the
// connection used only while opening, disconnected mode, and the connection's name lists.
#include "core/convert.h"
#include "core/testing/inchild.h"
#include "data/access/components/dametadata.h"
#include "data/access/test/sqlitedataset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

using namespace data;
using namespace data::testing;

namespace {

// Runs the metadata component against a small temporary SQLite database built anew for each test,
// and compares the catalogue rows it returns with the schema created in SetUp. The usual path is
// to set a connection, a kind and perhaps restrictions, open the component, then walk its rows
// with Column, which flattens one field into a string. The later tests change the schema, the
// connection or the component while it is open. They check whether it stays active, whether the
// connection still counts it as a dataset, and whether its operations stack is back at zero.
class DAMetaData : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In SQLite an INTEGER PRIMARY KEY is the rowid and gets no index of its own, so emp_name
        // is the one index the catalogue can report here.
        ConnectWithSchema(connection, file.FileName(),
                          u"CREATE TABLE emp (id INTEGER PRIMARY KEY, name VARCHAR(20));"
                          u"CREATE TABLE dept (id INTEGER PRIMARY KEY);"
                          u"CREATE UNIQUE INDEX emp_name ON emp (name)");
    }

    // A column of every row, ";"-separated.
    static String Column(TDAMetaData& MetaData, StringView Name)
    {
        // The separator is added only once something has been collected, so no rows give an empty
        // string. The walk starts at First and leaves the cursor at Eof, so it can be repeated for
        // another column.
        String values;
        for (MetaData.First(); !MetaData.Eof(); MetaData.Next())
            values += (values.empty() ? u"" : u";") + MetaData.FieldByName(Name)->AsString();
        return values;
    }

    // Declared before the connection because members are destroyed in reverse order: the
    // connection goes first, then the database it has open.
    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection;
};

TEST_F(DAMetaData, CatalogueRowsAsADataset)
{
    TDAMetaData metaData;
    metaData.SetConnection(&connection);
    metaData.SetMetaDataKind(u"IndexColumns");
    // One name=value pair per line. Together they narrow the rows to the unique index on emp,
    // which covers the single column name, hence one row.
    metaData.SetRestrictions(u"table_name=emp\r\nunique=1");
    metaData.Open();
    EXPECT_EQ(Column(metaData, u"INDEX_NAME"), u"emp_name");
    EXPECT_EQ(Column(metaData, u"COLUMN_NAME"), u"name");
    // The connection is held only while the rows are fetched.
    EXPECT_EQ(connection.OperationsStackLen(), 0);

    core::StringList kinds;
    metaData.GetMetaDataKinds(kinds);
    EXPECT_EQ(kinds.Get(0), u"MetaDataKinds");
    core::StringList restrictions;
    // The kind is passed by name, so the answer is for tables although the component itself is set
    // to IndexColumns.
    metaData.GetRestrictions(restrictions, u"tables");
    EXPECT_GT(restrictions.Count(), 0);
}

TEST_F(DAMetaData, WhatClosesIt)
{
    TDAMetaData metaData;
    metaData.SetConnection(&connection);
    metaData.SetMetaDataKind(u"tables");
    metaData.Open();
    metaData.SetMetaDataKind(u"tables");
    EXPECT_TRUE(metaData.Active()) << "the same kind again";
    // Restrictions hands out the component's own list, so an edit made through it closes the
    // dataset without any setter being called.
    metaData.Restrictions().Add(u"TABLE_NAME=emp");
    EXPECT_FALSE(metaData.Active()) << "a changed restriction";
    metaData.Open();
    EXPECT_EQ(Column(metaData, u"TABLE_NAME"), u"emp");
    metaData.SetMetaDataKind(u"columns");
    EXPECT_FALSE(metaData.Active()) << "another kind";
    metaData.Open();
    connection.Disconnect();
    EXPECT_FALSE(metaData.Active()) << "a disconnect";
}

TEST_F(DAMetaData, DisconnectedModeKeepsTheRecords)
{
    // Set before the open. With this mode the disconnect below leaves the rows readable, where in
    // WhatClosesIt the same call closes the component.
    connection.Options().SetDisconnectedMode(true);
    TDAMetaData metaData;
    metaData.SetConnection(&connection);
    metaData.SetMetaDataKind(u"tables");
    metaData.Open();
    connection.Disconnect();
    ASSERT_TRUE(metaData.Active());
    EXPECT_EQ(Column(metaData, u"TABLE_NAME"), u"dept;emp");
}

// A refresh reads the catalogue again: tables made and dropped since the open show and go, through a
// filter too, and the connection is used only while the rows are read.
TEST_F(DAMetaData, ARefreshReadsTheCatalogueAgain)
{
    // In the filtered case the open shows dept alone; the refresh finds audit, emp and log, and
    // the filter drops emp, leaving 2. In the last case log does not exist at the open, so the
    // first read is empty and the refresh brings its columns id and note.
    const struct {
        const char16_t* kind;
        const char16_t* restrictions;
        const char16_t* filter;
        const char16_t* column;
        const char16_t* before;
        const char16_t* after;
        int count;  // of the rows shown after
    } cases[] = {
        {u"tables", u"", u"", u"TABLE_NAME", u"dept;emp", u"audit;emp;log", 3},
        {u"tables", u"", u"TABLE_NAME <> 'emp'", u"TABLE_NAME", u"dept", u"audit;log", 2},
        {u"columns", u"table_name=log", u"", u"COLUMN_NAME", u"", u"id;note", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(core::ToUtf8(c.kind)) + " " + core::ToUtf8(c.restrictions) + " " + core::ToUtf8(c.filter));
        // Undoes what the previous case left behind: audit and log present, dept dropped. Without
        // it the before values would be wrong from the second case on.
        connection.ExecSQL(u"DROP TABLE IF EXISTS audit; DROP TABLE IF EXISTS log;"
                           u"CREATE TABLE IF NOT EXISTS dept (id INTEGER PRIMARY KEY)");
        TDAMetaData metaData;
        metaData.SetConnection(&connection);
        metaData.SetMetaDataKind(c.kind);
        metaData.SetRestrictions(StringView(c.restrictions));
        metaData.SetFilter(c.filter);
        // Filtering is switched on only when the first character of the filter is not the
        // terminator, that is, when the text is not empty.
        metaData.SetFiltered(*c.filter != 0);
        metaData.Open();
        EXPECT_EQ(Column(metaData, c.column), c.before);
        connection.ExecSQL(u"CREATE TABLE audit (id INT); CREATE TABLE log (id INT, note TEXT); DROP TABLE dept");
        metaData.Refresh();
        EXPECT_EQ(Column(metaData, c.column), c.after);
        // The count follows the filter: 2 in the filtered case, though three tables exist by then.
        EXPECT_EQ(metaData.RecordCount(), c.count);
        EXPECT_EQ(connection.OperationsStackLen(), 0);
    }
}

TEST_F(DAMetaData, Failures)
{
    TDAMetaData metaData;
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { metaData.Open(); }), u"Connection is not defined");
    metaData.SetConnection(&connection);
    metaData.SetMetaDataKind(u"synonyms");
    // Setting an unknown kind is accepted; the error comes only from Open.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { metaData.Open(); }), u"Unsupported metadata kind");
    EXPECT_FALSE(metaData.Active());
    // A failed open must also give back its use of the connection.
    EXPECT_EQ(connection.OperationsStackLen(), 0);
}

TEST_F(DAMetaData, ConnectionForgetsADestroyedComponent)
{
    {
        TDAMetaData metaData;
        metaData.SetConnection(&connection);
        EXPECT_EQ(connection.DataSetCount(), 1);
    }
    EXPECT_EQ(connection.DataSetCount(), 0);
    auto metaData = std::make_unique<TDAMetaData>();
    metaData->SetConnection(&connection);
    {
        // Destroyed at the end of this block while the component still points to it, which must
        // leave the component with a null connection rather than a dangling one.
        TSQLiteDAConnection other;
        metaData->SetConnection(&other);
        EXPECT_EQ(connection.DataSetCount(), 0);
    }
    EXPECT_EQ(metaData->Connection(), nullptr);
}

// A change that closes the open component and goes on with it (another kind, another connection, its
// connection freed): a close handler that frees the component ends the change quietly, and nothing of
// the component is read after. Each case runs in a child of its own, so that a memory fault fails that
// case alone.
TEST_F(DAMetaData, AChangeWhoseCloseHandlerFreesTheComponentReadsNothingOfIt)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    using Notify = TDataSet::DataSetNotify TDataSet::*;
    const std::pair<const char*, Notify> events[] = {{"BeforeClose", &TDataSet::BeforeClose},
                                                     {"AfterClose", &TDataSet::AfterClose}};
    struct Change {
        const char* name;
        // Takes both owners by reference, so a change can free the connection and the handler's
        // reset of the component stays visible to the caller.
        std::function<void(std::unique_ptr<TDAMetaData>&, std::unique_ptr<TSQLiteDAConnection>&)> call;
    };
    const Change changes[] = {
        {"another kind", [](auto& m, auto&) { m->SetMetaDataKind(u"columns"); }},
        {"another connection", [this](auto& m, auto&) { m->SetConnection(&connection); }},
        {"no connection", [](auto& m, auto&) { m->SetConnection(nullptr); }},
        {"its connection freed", [](auto&, auto& c) { c.reset(); }},
    };
    for (const auto& [event, member] : events)
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(event) + " frees the component given " + change.name);
            const testchild::TempDirScope temp;
            // The child exits with 0 only if the handler ran exactly once, the component is gone
            // and the change raised nothing; otherwise it exits with 3. The update is skipped when
            // the change itself freed the connection.
            EXPECT_EXIT(
                {
                    auto own = std::make_unique<TSQLiteDAConnection>();
                    own->SetLoginPrompt(false);
                    own->SetServer(file.FileName());
                    own->Connect();
                    auto meta = std::make_unique<TDAMetaData>();
                    meta->SetConnection(own.get());
                    meta->SetMetaDataKind(u"tables");
                    meta->Open();
                    int frees = 0;
                    meta.get()->*member = [&](TDataSet&) {
                        // Only the first call frees the component. A further call would raise the
                        // count to 2 and so fail the case.
                        if (++frees == 1)
                            meta.reset();
                    };
                    const auto heard = ErrorOf<core::Exception>([&] { change.call(meta, own); });
                    // What is left goes on.
                    if (own)
                        own->ExecSQL(u"UPDATE emp SET name = name");
                    std::_Exit(frees == 1 && !meta && heard == u"no exception" ? 0 : 3);
                },
                ::testing::ExitedWithCode(0), "")
                << event << " frees the component given " << change.name;
        }
}

// Another connection given to the open component: a close handler that frees the one given leaves
// the component with none, registered with neither, and reads nothing freed.
TEST_F(DAMetaData, AConnectionChangeWhoseCloseHandlerFreesTheConnectionGivenLeavesNone)
{
    using Notify = TDataSet::DataSetNotify TDataSet::*;
    for (const Notify member : {&TDataSet::BeforeClose, &TDataSet::AfterClose}) {
        TDAMetaData metaData;
        metaData.SetConnection(&connection);
        metaData.SetMetaDataKind(u"tables");
        metaData.Open();
        // Declared after metaData and so destroyed before it. The handler refers to this pointer
        // and to calls, which is why it is cleared before the component is used again and closed
        // at the end of the scope.
        auto given = std::make_unique<TSQLiteDAConnection>();
        int calls = 0;
        (metaData.*member) = [&](TDataSet&) {
            if (++calls == 1)
                given.reset();
        };
        // The raw pointer is taken before the call, so it dangles as soon as the handler resets
        // given. The component must notice this instead of registering with it.
        EXPECT_EQ(ErrorOf<core::Exception>([&] { metaData.SetConnection(given.get()); }), u"no exception");
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(metaData.Connection(), nullptr);
        // The old connection has let go as well, so the component is attached to neither.
        EXPECT_EQ(connection.DataSetCount(), 0);
        (metaData.*member) = nullptr;
        metaData.SetConnection(&connection);
        metaData.Open();
        EXPECT_EQ(Column(metaData, u"TABLE_NAME"), u"dept;emp");
    }
}

TEST_F(DAMetaData, NameLists)
{
    core::StringList names;
    // Left in the list to show that GetTableNames replaces the contents instead of appending to
    // them.
    names.Add(u"stale");
    connection.GetTableNames(names);
    EXPECT_EQ(names.Text(), u"dept\r\nemp\r\n");
    connection.GetTableNames(names, true);
    EXPECT_EQ(names.Text(), u"dept\r\nemp\r\n") << "SQLite names no schema or catalog";
    // Stored procedures give an empty list without an error, also clearing the two table names,
    // while database names raise one.
    connection.GetStoredProcNames(names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { connection.GetDatabaseNames(names); }), u"Unsupported metadata kind");
}

} // namespace
