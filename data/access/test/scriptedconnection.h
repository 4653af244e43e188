// A scripted connection that asks for no login, and its server's call log read without the property
// writes that follow every new provider object: the oracle of the scripted component tests.
#pragma once

#include "data/access/testing/daconnections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace data::testing {

using Log = std::vector<core::String>;

// Connects, disconnects, transaction steps and executions.
inline Log Calls(const Log& log)
{
    Log calls;
    std::copy_if(log.begin(), log.end(), std::back_inserter(calls),
                 [](const core::String& entry) { return entry.find(u" prop ") == core::String::npos; });
    return calls;
}

class ScriptedConnectionTest : public ::testing::Test {
protected:
    ScriptedConnectionTest() { connection.SetLoginPrompt(false); }

    Log ServerLog() const { return Calls(connection.Server().Log()); }
    // The calls so far; the log starts again empty.
    Log TakeLog()
    {
        Log log = ServerLog();
        connection.Server().ClearLog();
        return log;
    }

    TScriptedDAConnection connection;
};

} // namespace data::testing
