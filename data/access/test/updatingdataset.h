// The scripted provider's dataset with a service that matches columns to tables by the statement's
// text, as a provider whose server describes no columns would.
#pragma once

#include "data/access/components/daservice.h"
#include "data/access/testing/scripteddataset.h"

#include <memory>

namespace data::testing {

// The scripted server describes no columns: the statement's text tells their tables.
class TScriptedDADataSetService : public TDADataSetService {
public:
    using TDADataSetService::TDADataSetService;
    bool ExtFieldsInfoIsInternal() const override { return false; }
};

class TUpdatingScriptedDataSet : public TScriptedDADataSet {
public:
    using TScriptedDADataSet::TScriptedDADataSet;
    TDataSetServiceClass GetDataSetServiceClass() const override
    {
        return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
            return std::make_unique<TScriptedDADataSetService>(DataSet);
        };
    }
};

} // namespace data::testing
