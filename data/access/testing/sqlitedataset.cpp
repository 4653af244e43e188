/*
 * Ties the generic dataset to SQLite: the clause methods pass the statement to the provider's SQL
 * text functions and hand the result back through Text, while the factory methods choose the
 * SQLite classes for the dataset's command, options and service.
 */
#include "data/access/testing/sqlitedataset.h"

#include "data/access/testing/sqliteservice.h"
#include "data/access/testing/sqlitesqltext.h"

namespace data::testing {

TDataSetServiceClass TSQLiteDADataSet::GetDataSetServiceClass() const
{
    // The lambda captures nothing: the service is built for the dataset handed to the factory, not
    // for the one that was asked for it.
    return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
        return std::make_unique<TSQLiteDADataSetService>(DataSet);
    };
}

void TSQLiteDADataSet::SQLGetFrom(StringView SQL, String& Text) { Text = SQLiteGetFrom(SQL); }

void TSQLiteDADataSet::SQLAddWhere(StringView SQL, StringView Condition, String& Text)
{
    Text = SQLiteAddWhere(SQL, Condition);
}

void TSQLiteDADataSet::SQLDeleteWhere(StringView SQL, String& Text) { Text = SQLiteDeleteWhere(SQL); }

void TSQLiteDADataSet::SQLGetWhere(StringView SQL, String& Text) { Text = SQLiteGetWhere(SQL); }

void TSQLiteDADataSet::SQLSetOrderBy(StringView SQL, StringView Fields, String& Text)
{
    Text = SQLiteSetOrderBy(SQL, Fields);
}

void TSQLiteDADataSet::SQLGetOrderBy(StringView SQL, String& Text) { Text = SQLiteGetOrderBy(SQL); }

// This choice also settles the parameter class, since TSQLiteDASQL creates TSQLiteDAParams.
void TSQLiteDADataSet::CreateCommand() { SetCommand(std::make_unique<TSQLiteDASQL>(this)); }

std::unique_ptr<TDADataSetOptions> TSQLiteDADataSet::CreateOptions()
{
    return std::make_unique<TSQLiteDataSetOptions>(this);
}

TStatementTypes TSQLiteDADataSet::GetUpdateSQLStatementTypes() const
{
    TStatementTypes types = TCustomDADataSet::GetUpdateSQLStatementTypes();
    types.Include(stRefreshQuick);
    return types;
}

} // namespace data::testing
