// The SQLite provider's dataset service: the fields are matched to the tables of the query by the
// column analysis, an INTEGER PRIMARY KEY column that stands for the row id is the identity field,
// and with DefaultValues the columns take the default expressions of their table. An insert sends
// the identity value the caller gave, and the record takes the row id SQLite used.
#pragma once

#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"

namespace data::testing {

class TSQLiteConnection;

// What the provider adds to the generated statements would live here.
class TSQLiteSQLGenerator : public TDASQLGenerator {
public:
    using TDASQLGenerator::TDASQLGenerator;
};

class TSQLiteDADataSetService : public TDADataSetService {
public:
    using TDADataSetService::TDADataSetService;

    void CreateSQLGenerator() override { SetSQLGenerator(std::make_unique<TSQLiteSQLGenerator>(this)); }
    bool ExtFieldsInfoIsInternal() const override { return false; }
    void RequestFieldsInfo(const std::vector<TExtTableInfo>& Tables, TColumnsInfo& Columns) override;
    TCRFieldDesc* DetectIdentityField() override;
    bool IdentityFieldIsData() const override { return true; }
    void CreateDataSetUpdater() override;

private:
    TSQLiteConnection* Connection() const;
};

// Reads back the row id that the insert gave to the identity's table.
class TSQLiteDADataSetUpdater : public TDADataSetUpdater {
public:
    using TDADataSetUpdater::TDADataSetUpdater;

    bool GetIdentityFieldValue(core::Variant& Value) override;
    // SQLite's statements may hand back rows (RETURNING).
    bool ReturnsResultSet() const override { return true; }
};

} // namespace data::testing
