// The SQLite test provider's dataset: it rewrites WHERE and ORDER BY clauses of SQLite statements and
// has the SQLite dataset service.
#pragma once

#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"

namespace data::testing {

// The SQLite provider's dataset option class, parameter class and internal command class: what a
// provider adds to them would live here.
class TSQLiteDataSetOptions : public TDADataSetOptions {
public:
    using TDADataSetOptions::TDADataSetOptions;
};

class TSQLiteDAParams : public TDAParams {
public:
    using TDAParams::TDAParams;
};

class TSQLiteDASQL : public TCustomDASQL {
public:
    using TCustomDASQL::TCustomDASQL;

    std::unique_ptr<TDAParams> CreateParamsObject() override { return std::make_unique<TSQLiteDAParams>(this); }
};

class TSQLiteDADataSet : public TCustomDADataSet {
public:
    using TCustomDADataSet::TCustomDADataSet;

    void CreateCommand() override;
    std::unique_ptr<TDADataSetOptions> CreateOptions() override;
    // The base lists and one for a quick refresh of its own.
    TStatementTypes GetUpdateSQLStatementTypes() const override;

    TDataSetServiceClass GetDataSetServiceClass() const override;

    void SQLGetFrom(StringView SQL, String& Text) override;
    void SQLAddWhere(StringView SQL, StringView Condition, String& Text) override;
    void SQLDeleteWhere(StringView SQL, String& Text) override;
    void SQLGetWhere(StringView SQL, String& Text) override;
    void SQLSetOrderBy(StringView SQL, StringView Fields, String& Text) override;
    void SQLGetOrderBy(StringView SQL, String& Text) override;
};

} // namespace data::testing
