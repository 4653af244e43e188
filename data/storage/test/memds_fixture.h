// A store whose columns the test names, a dataset over it, and a service whose updater counts what it
// is asked to do.
#pragma once

#include "data/dataset/datasource.h"
#include "data/storage/dsservice.h"
#include "data/storage/memds.h"

#include <vector>

namespace data::test {

struct Column {
    const char16_t* name;
    uint16_t type;
    uint16_t size;
    uint16_t length = 0;
    bool required = false;
    bool readOnly = false;
    uint16_t scale = 0;
};

// A key and a text field.
inline std::vector<Column> Notes()
{
    return {
        {u"ID", dtInt32, 4, 0, true},
        {u"MEMO", dtMemo, 8},
    };
}

// Appends and posts a note of Notes().
inline void AddNote(TMemDataSet& dataSet, int id, const String& memo)
{
    dataSet.Append();
    dataSet.FieldByName(u"ID")->SetAsInteger(id);
    dataSet.FieldByName(u"MEMO")->SetAsString(memo);
    dataSet.Post();
}

class TableStore : public TMemData {
public:
    explicit TableStore(std::vector<Column> columns) : m_columns(std::move(columns)) {}

protected:
    void DoInitFields() override
    {
        for (const Column& column : m_columns) {
            auto desc = CreateFieldDesc();
            desc->Name = desc->ActualName = column.name;
            desc->DataType = column.type;
            desc->Size = column.size;
            desc->Length = column.length;
            desc->Scale = column.scale;
            desc->Required = column.required;
            desc->ReadOnly = column.readOnly;
            Fields().Add(std::move(desc));
        }
    }

private:
    std::vector<Column> m_columns;
};

struct UpdaterLog {
    int appends = 0, updates = 0, deletes = 0;
    bool refuse = false;  // the server refuses every change sent
};

inline constexpr const core::Char* RefusedChange = u"The store refused the change";

class CountingUpdater : public TDataSetUpdater {
public:
    CountingUpdater(TDataSetService* owner, UpdaterLog& log) : TDataSetUpdater(owner), m_log(log) {}
    bool PerformAppend() override { return Refused(), ++m_log.appends, true; }
    bool PerformUpdate() override { return Refused(), ++m_log.updates, true; }
    bool PerformDelete() override { return Refused(), ++m_log.deletes, true; }

private:
    void Refused() const
    {
        if (m_log.refuse)
            DatabaseError(RefusedChange);
    }
    UpdaterLog& m_log;
};

class TestDataSet;

class CountingService : public TDataSetService {
public:
    explicit CountingService(TMemDataSet* owner);
};

class TestDataSet : public TMemDataSet {
public:
    explicit TestDataSet(std::vector<Column> columns) { SetData(std::make_unique<TableStore>(std::move(columns))); }
    ~TestDataSet() override { Close(); }

protected:
    void BeginRecordEdit() override
    {
        if (refuseChanges)
            DatabaseError(RefusedChange);
        TMemDataSet::BeginRecordEdit();
    }
    void DeleteCurrentRecord() override
    {
        if (refuseChanges)
            DatabaseError(RefusedChange);
        TMemDataSet::DeleteCurrentRecord();
    }

public:

    TDataSetServiceClass GetDataSetServiceClass() const override
    {
        return [](TMemDataSet* dataSet) -> std::unique_ptr<TDataSetService> {
            return std::make_unique<CountingService>(dataSet);
        };
    }

    UpdaterLog log;
    // Makes the store refuse a record's edit and delete, as a lock would.
    bool refuseChanges = false;
    using TMemDataSet::ActiveBuffer;
    using TMemDataSet::EnterTempState;
    using TMemDataSet::LeaveTempState;
};

inline CountingService::CountingService(TMemDataSet* owner) : TDataSetService(owner)
{
    SetDataSetUpdater(std::make_unique<CountingUpdater>(this, static_cast<TestDataSet*>(owner)->log));
}

// The notes' dataset behind a link. Open opens it with three notes, 1 "m1" to 3 "m3" (sent and
// settled when it caches its changes), and has the link keep Ring buffers of them.
struct LinkedNotes {
    ~LinkedNotes() { link.SetDataSource(nullptr); }
    void Open(int Ring, bool Cached)
    {
        dataSet.SetCachedUpdates(Cached);
        dataSet.Open();
        for (int id = 1; id <= 3; ++id)
            AddNote(dataSet, id, u"m" + core::IntToStr(id));
        if (Cached) {
            dataSet.ApplyUpdates();
            dataSet.CommitUpdates();
        }
        source.SetDataSet(&dataSet);
        link.SetDataSource(&source);
        link.SetBufferCount(Ring);
    }

    TestDataSet dataSet{Notes()};
    TDataSource source;
    TDataLink link;
};

} // namespace data::test
