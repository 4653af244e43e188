// The test providers' datasets with a dataset service of this layer, so that their changes, locks
// and record refreshes go through the SQL updater to the database.
#pragma once

#include "data/access/daservice.h"
#include "data/access/testing/scripteddataset.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqliteservice.h"

#include <memory>

namespace data::testing {

class TUpdatingSQLiteDataSet : public TSQLiteDADataSet {
public:
    using TSQLiteDADataSet::TSQLiteDADataSet;
    TDataSetServiceClass GetDataSetServiceClass() const override
    {
        return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
            return std::make_unique<TSQLiteDADataSetService>(DataSet);
        };
    }
};

class TUpdatingScriptedDataSet : public TScriptedDADataSet {
public:
    using TScriptedDADataSet::TScriptedDADataSet;
    TDataSetServiceClass GetDataSetServiceClass() const override
    {
        return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
            return std::make_unique<TDADataSetService>(DataSet);
        };
    }
};

} // namespace data::testing
