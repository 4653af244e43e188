// The program's start-up describes the eleven database kinds and registers no provider; its end frees
// the registry.
#include "client/test/clientfixture_win32.h"

#include "client/program/units.h"
#include "data/access/components/providers.h"

#include <gtest/gtest.h>

namespace client::test {
namespace {

TEST(ProgramUnits, StartUpDescribesTheDatabaseKindsWithoutProviders)
{
    program::InitialiseUnits({});
    data::TUniProviders* registry = data::UniProviders();
    ASSERT_NE(registry, nullptr);
    for (const char16_t* name : {u"Access", u"Advantage", u"ASE", u"DB2", u"InterBase", u"MySQL", u"ODBC",
                                 u"Oracle", u"PostgreSQL", u"SQL Server", u"SQLite"})
        EXPECT_NE(registry->FindProviderDesc(name), nullptr) << core::ToUtf8(name);
    core::StringList names;
    registry->GetProviderNames(names);
    EXPECT_EQ(names.Count(), 0);
    program::FinaliseUnits({});
    EXPECT_EQ(data::UniProviders(), nullptr);
}

} // namespace
} // namespace client::test
