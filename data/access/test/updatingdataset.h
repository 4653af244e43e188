// The scripted provider's dataset with a service that matches columns to tables by the statement's
// text, as a provider whose server describes no columns would; and such a dataset over a table of two
// rows, as the scripted tests of updates start from.
#pragma once

#include "data/access/components/daservice.h"
#include "data/access/testing/daconnections.h"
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

// A connection without a login prompt, connected, and over it a dataset of T keyed on ID whose script
// gives rows 1 "one" and 2 "two". Every row is read at once: the open's use, and its transaction, end
// with it. The dataset is left closed, for a test to set what it needs before its open.
struct ScriptedTwoRows {
    ScriptedTwoRows()
    {
        connection.SetLoginPrompt(false);
        dataset.SetConnection(&connection);
        dataset.SQL().SetText(u"SELECT ID, NAME FROM T");
        dataset.SetKeyFields(u"ID");
        TStatementScript& script = dataset.Script();
        script.Columns = {{u"ID", dtInt32}, {u"NAME", dtString, 10}};
        script.Rows = {{core::Variant(1), core::Variant(u"one")}, {core::Variant(2), core::Variant(u"two")}};
        dataset.SetFetchAll(true);
        connection.Connect();
    }

    // The connection fails over locally, and the dataset, caching its updates, runs in Transaction
    // (one that can come back after a lost connection); then it opens.
    void OpenForFailover(TRestorableScriptedDATransaction& Transaction)
    {
        connection.Options().SetLocalFailover(true);
        Transaction.SetDefaultConnection(&connection);
        dataset.SetTransaction(&Transaction);
        dataset.SetCachedUpdates(true);
        dataset.Open();
    }

    TScriptedDAConnection connection;
    TUpdatingScriptedDataSet dataset;
};

} // namespace data::testing
