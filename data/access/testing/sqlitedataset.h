// The SQLite test provider's dataset: it rewrites WHERE and ORDER BY clauses of SQLite statements and
// has the SQLite dataset service.
#pragma once

#include "data/access/dadataset.h"

namespace data::testing {

class TSQLiteDADataSet : public TCustomDADataSet {
public:
    using TCustomDADataSet::TCustomDADataSet;

    TDataSetServiceClass GetDataSetServiceClass() const override;

    void SQLGetFrom(StringView SQL, String& Text) override;
    void SQLAddWhere(StringView SQL, StringView Condition, String& Text) override;
    void SQLDeleteWhere(StringView SQL, String& Text) override;
    void SQLGetWhere(StringView SQL, String& Text) override;
    void SQLSetOrderBy(StringView SQL, StringView Fields, String& Text) override;
    void SQLGetOrderBy(StringView SQL, String& Text) override;
};

} // namespace data::testing
