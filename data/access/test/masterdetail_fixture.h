// A master and a detail SQL dataset over an SQLite database of orders and their items. The datasets
// count what the master/detail link makes them do: statements run again and master values converted.
#pragma once

#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daupdater.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqliteservice.h"
#include "data/dataset/datasource.h"

#include <gtest/gtest.h>

#include <memory>

namespace data::testing {

// An updater that holds a connection use while a record is edited or inserted, as the updaters of
// some providers do.
class THoldingUpdater : public TDADataSetUpdater {
public:
    using TDADataSetUpdater::TDADataSetUpdater;
    bool HoldConnectionOnEdit() const override { return true; }
    bool HoldConnectionOnInsert() const override { return true; }
};

class THoldingService : public TSQLiteDADataSetService {
public:
    using TSQLiteDADataSetService::TSQLiteDADataSetService;
    void CreateDataSetUpdater() override { SetDataSetUpdater(std::make_unique<THoldingUpdater>(this)); }
};

class TCountingDataSet : public TSQLiteDADataSet {
public:
    using TSQLiteDADataSet::TSQLiteDADataSet;

    int Reruns = 0;       // detail statements run again by a refresh
    int Conversions = 0;  // master values converted for the local filter
    bool HoldConnection = false;  // the updater holds a connection use for the edited record

    // Calculated fields get no descriptor in the store, as in a dataset class that computes them
    // outside it.
    void KeepCalculatedFieldsOutOfTheStore()
    {
        FCreateCalcFieldDescs = false;
        CreateData();  // a store attached anew, without them
    }

    TDataSetServiceClass GetDataSetServiceClass() const override
    {
        if (!HoldConnection)
            return TSQLiteDADataSet::GetDataSetServiceClass();
        return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
            return std::make_unique<THoldingService>(DataSet);
        };
    }

    void KeyValueToBuffer(const Variant& Value, void*& Buffer, bool ConvertStrings, const TFieldDesc& FieldDesc,
                          uint16_t& DataType) override
    {
        // A parsed text is converted again inside: counted once.
        if (m_converting++ == 0)
            ++Conversions;
        try {
            TCustomDADataSet::KeyValueToBuffer(Value, Buffer, ConvertStrings, FieldDesc, DataType);
        } catch (...) {
            --m_converting;
            throw;
        }
        --m_converting;
    }
    void ReopenData() override
    {
        ++Reruns;
        TCustomDADataSet::ReopenData();
    }
    // The statements here have no WHERE clause of their own.
    void SQLAddWhere(StringView SQL, StringView Condition, String& Text) override
    {
        Text = String(SQL) + u" WHERE " + String(Condition);
    }

private:
    int m_converting = 0;
};

// ORDERS: (1, 10, "a", "10"), (2, 10, "a", "10"), (3, 20, "B", "20"), (4, null, null, null).
// ITEMS: (1, 10, "a"), (2, 10, "A"), (3, 20, "B"), (4, 20, "b"), (5, null, null).
class MasterDetailBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection.SetLoginPrompt(false);
        connection.SetServer(file.FileName());
        connection.Connect();
        connection.ExecSQL(u"CREATE TABLE ORDERS (ID INTEGER PRIMARY KEY, GRP INTEGER, CODE VARCHAR(10), GRPTEXT VARCHAR(10))");
        connection.ExecSQL(u"INSERT INTO ORDERS VALUES (1, 10, 'a', '10'), (2, 10, 'a', '10'), (3, 20, 'B', '20'),"
                           u" (4, NULL, NULL, NULL)");
        connection.ExecSQL(u"CREATE TABLE ITEMS (ITEM_ID INTEGER PRIMARY KEY, GRP INTEGER, CODE VARCHAR(10), QTY INTEGER)");
        connection.ExecSQL(u"INSERT INTO ITEMS VALUES (1, 10, 'a', 1), (2, 10, 'A', 2), (3, 20, 'B', 3),"
                           u" (4, 20, 'b', 4), (5, NULL, NULL, 5)");
        master.SetConnection(&connection);
        master.SQL().SetText(u"SELECT ID, GRP, CODE, GRPTEXT FROM ORDERS ORDER BY ID");
        source.SetDataSet(&master);
        detail.SetConnection(&connection);
        detail.SQL().SetText(u"SELECT ITEM_ID, GRP, CODE, QTY FROM ITEMS");
    }

    void Link(StringView masterFields, StringView detailFields, bool local = false)
    {
        detail.Options().SetLocalMasterDetail(local);
        detail.SetMasterFields(masterFields);
        detail.SetDetailFields(detailFields);
        detail.SetMasterSource(&source);
    }

    // The ITEM_IDs the detail shows, in order.
    String Items()
    {
        String ids;
        detail.First();
        for (; !detail.Eof(); detail.Next())
            ids += (ids.empty() ? u"" : u",") + detail.FieldByName(u"ITEM_ID")->AsString();
        return ids;
    }

    void MoveMasterTo(int id)
    {
        ASSERT_TRUE(master.Locate(u"ID", id, {}));
    }

    // A server-mode link on GRP with that delay; the master then moves between orders 2 and 3 ten
    // times, ending on order 3.
    void OpenDelayedAndMoveTenTimes(int32_t delay)
    {
        Link(u"GRP", u"GRP");
        detail.Options().SetDetailDelay(delay);
        master.Open();
        detail.Open();
        for (int move = 0; move < 10; ++move)
            MoveMasterTo(move % 2 ? 3 : 2);
    }

    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection;
    TCountingDataSet master;
    TDataSource source;
    TCountingDataSet detail;
};

} // namespace data::testing
