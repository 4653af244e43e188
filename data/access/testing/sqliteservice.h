// The SQLite provider's dataset service: the fields are matched to the tables of the query by the
// column analysis, an INTEGER PRIMARY KEY column is the identity field, and with DefaultValues the
// columns take the default expressions of their table.
#pragma once

#include "data/access/daservice.h"

namespace data::testing {

class TSQLiteConnection;

class TSQLiteDADataSetService : public TDADataSetService {
public:
    using TDADataSetService::TDADataSetService;

    bool ExtFieldsInfoIsInternal() const override { return false; }
    void RequestFieldsInfo(const std::vector<TExtTableInfo>& Tables, TColumnsInfo& Columns) override;
    TCRFieldDesc* DetectIdentityField() override;

private:
    TSQLiteConnection* Connection() const;
};

} // namespace data::testing
