// Two connections to one temporary SQLite file, as component tests use them: the connection under
// test and another one that prepares the file and reads it behind the components' backs.
#pragma once

#include "data/access/testing/daconnections.h"
#include "data/access/testing/sqlite.h"

namespace data::testing {

class TSQLiteFileConnections {
public:
    // Both connect without a login prompt; the other one then runs SetupSQL, if any.
    void ConnectBoth(StringView SetupSQL = {})
    {
        for (TSQLiteDAConnection* c : {&connection, &other}) {
            c->SetLoginPrompt(false);
            c->SetServer(file.FileName());
            c->Connect();
        }
        if (!SetupSQL.empty())
            other.ExecSQL(SetupSQL);
    }

    // The first value of SQL's first row as the other connection reads the file.
    core::Variant FileValue(StringView SQL)
    {
        return dynamic_cast<TSQLiteConnection&>(*other.GetIConnection()).SelectValue(SQL);
    }

    TSQLiteTempDatabase file;
    TSQLiteDAConnection connection, other;
};

} // namespace data::testing
