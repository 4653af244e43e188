// An in-memory dataset over an SQLite record set with the SQLite dataset service, its settings held
// by the test: what the service and generator tests run against.
#pragma once

#include "data/access/provider/crrecordset.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlitecommand.h"
#include "data/access/testing/sqliteservice.h"

#include <memory>

namespace data::testing {

// Connects to the database file and runs the statements that make its tables.
inline TSQLiteConnection& ConnectWithSchema(TSQLiteDAConnection& Connection, const String& FileName, StringView Schema)
{
    Connection.SetLoginPrompt(false);
    Connection.SetServer(FileName);
    Connection.Connect();
    // The cast to a reference throws std::bad_cast when the connection underneath is of another
    // class, so a caller never gets a null.
    auto& sqlite = dynamic_cast<TSQLiteConnection&>(*Connection.GetIConnection());
    sqlite.ExecSQL(Schema);
    return sqlite;
}

// Plain values that a test sets and TTestDataSetAccess reads at each call, so a change made after
// the service exists still reaches it. OldKeyFields runs the other way: SetOldKeyFields writes it
// for the test to read.
struct TSQLSettings {
    String Name = u"Query1";
    String SQL;
    bool QuoteNames = false;
    bool FullRefresh = false;
    bool SetFieldsReadOnly = true;
    bool DefaultValues = false;
    bool FieldsOrigin = false;
    bool ReadOnly = false;
    String UpdatingTable;
    String KeyFields;
    int ParamCount = 0;
    String OldKeyFields;
    TCustomDAConnection* Connection = nullptr;
};

// Holds the settings by reference, not as a copy, so they must outlive it.
class TTestDataSetAccess : public TDADataSetAccess {
public:
    explicit TTestDataSetAccess(TSQLSettings& Settings) : m(Settings) {}

    void CheckRecordSet() override {}
    String Name() const override { return m.Name; }
    bool QuoteNames() const override { return m.QuoteNames; }
    bool FullRefresh() const override { return m.FullRefresh; }
    bool SetFieldsReadOnly() const override { return m.SetFieldsReadOnly; }
    bool DefaultValues() const override { return m.DefaultValues; }
    bool FieldsOrigin() const override { return m.FieldsOrigin; }
    bool ReadOnly() const override { return m.ReadOnly; }
    bool UniDirectional() const override { return false; }
    bool HasUpdateObject() const override { return false; }
    String UpdatingTable() const override { return m.UpdatingTable; }
    String KeyFields() const override { return m.KeyFields; }
    int ParamCount() const override { return m.ParamCount; }
    int SQLTableCount() const override { return 1; }
    String FinalSQL() const override { return m.SQL; }
    // A provider's hooks, reduced to what shows that they were used.
    String SQLAddWhere(StringView SQL, StringView Condition) const override
    {
        // Nothing separates WHERE from the condition, which must bring its own leading blank:
        // "SELECT a FROM t" with " a = 1" gives "SELECT a FROM t WHERE a = 1".
        return String(SQL) + u" WHERE" + String(Condition);
    }
    // A marker rather than SQL: finding it in a result shows that this hook supplied the text.
    String SQLGetFrom(StringView) const override { return u"<from>"; }
    String SQLGetWhere(StringView) const override { return {}; }
    String PSGetKeyFields() const override { return u"<keys>"; }
    void SetOldKeyFields(StringView Value) override { m.OldKeyFields = String(Value); }
    TCustomDAConnection* UsedConnection() const override { return m.Connection; }
    TDATransaction* UsedTransaction() const override { return m.Connection ? m.Connection->UsedTransaction() : nullptr; }

private:
    TSQLSettings& m;
};

class TSQLiteTestDataSet : public TMemDataSet {
public:
    explicit TSQLiteTestDataSet(TSQLiteDAConnection& Connection) : m_connection(Connection)
    {
        // Lets UsedConnection() and UsedTransaction() answer from the same connection that
        // OpenStore() gives the record set.
        Settings.Connection = &Connection;
    }
    // Closes here because the CloseStore() override is no longer reached once the base destructor
    // runs.
    ~TSQLiteTestDataSet() override { Close(); }

    TSQLSettings Settings;

    TSQLiteDADataSetService& Service()
    {
        CheckDataSetService();
        // The unchecked cast holds because MakeService() creates this very type.
        return static_cast<TSQLiteDADataSetService&>(*DataSetService());
    }
    // Valid only while the store holds the record set that OpenStore() handed over; the cast is
    // not checked.
    TCRRecordSet& RecordSet() const { return static_cast<TCRRecordSet&>(*Data()); }

    TDataSetServiceClass GetDataSetServiceClass() const override { return MakeService; }

protected:
    void OpenStore() override
    {
        auto recordSet = NewRecordSet<TSQLiteRecordSet>();
        recordSet->SetConnection(m_connection.GetIConnection());
        recordSet->SetSQL(Settings.SQL);
        // Done before SetData(), which takes the pointer and leaves recordSet empty.
        recordSet->GetCommand()->SQLInfo().ParseTablesInfo(Settings.SQL, *recordSet->TablesInfo());
        SetData(std::move(recordSet));
        TMemDataSet::OpenStore();
        // Comes last, when the record set is in place and the base class has opened the store.
        Service().InitFieldsOptions();
    }
    void CloseStore() override
    {
        TMemDataSet::CloseStore();
        // Tests the pointer first, since a dataset without a service has no references to clear.
        if (DataSetService())
            Service().ClearFieldDescRefs();
    }

private:
    static std::unique_ptr<TDataSetService> MakeService(TMemDataSet* DataSet)
    {
        // The downcast is valid because only this class's GetDataSetServiceClass() hands out this
        // function.
        auto* self = static_cast<TSQLiteTestDataSet*>(DataSet);
        return std::make_unique<TSQLiteDADataSetService>(DataSet, std::make_unique<TTestDataSetAccess>(self->Settings));
    }

    TSQLiteDAConnection& m_connection;
};

} // namespace data::testing
