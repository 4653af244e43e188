// The network services against the prefix's own service control manager and network API, bound the
// way the unit binds them. Nothing is started or stopped here.
#include "data/access/net/access.h"
#include "data/access/net/netmanager.h"

#include "core/exception.h"
#include "core/stringlist.h"

#include <gtest/gtest.h>

using namespace data;

namespace {

// GoogleTest builds a new fixture object for each test, so the units are initialised and shut down
// around every one of them.
class NetManagerWine : public ::testing::Test {
protected:
    NetManagerWine() { InitAccessUnits(); }
    ~NetManagerWine() override { DoneAccessUnits(); }
};

TEST_F(NetManagerWine, LocalServiceManagerAnswersStatesAndTheList)
{
    for (const char16_t* server : {u"  LocalHost  ", u"", u"localhost"})
        EXPECT_EQ(TCRNetManager::GetServiceStatus(server, u"RpcSs"), ssRunning) << core::ToUtf8(server);

    const TCRServicesInfo services = TCRNetManager::GetServiceNames(u"localhost");
    bool spooler = false;
    for (const TCRServiceInfo& info : services) {
        // The system decides the order and number of the services, so the list is searched by
        // name, ignoring case, instead of by position.
        if (core::SameText(info.ServiceName, u"Spooler")) {
            spooler = true;
            EXPECT_EQ(info.Status, ssStopped);
            EXPECT_FALSE(info.DisplayName.empty());
        }
    }
    // Without this, a list that lacks the service would pass, as the checks in the loop would not
    // run. The count is printed to tell an empty list from an incomplete one.
    EXPECT_TRUE(spooler) << services.size();

    try {
        TCRNetManager::GetServiceStatus(u"", u"NoSuchServiceHere");
        ADD_FAILURE();
    } catch (const core::EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), 1060u);  // the service does not exist
    }
}

TEST_F(NetManagerWine, NetworkListRefusedButTheKeywordSearchFindsTheLocalComputer)
{
    core::StringList list;
    try {
        TCRNetManager::GetServerList(list);
        ADD_FAILURE();
    } catch (const core::Exception& e) {
        EXPECT_EQ(e.Message(), u"NetServerEnum error 6118");
    }
    ASSERT_NE(CRNetManager(), nullptr);
    // The network list is refused here as well, but the search then asks the local computer, where
    // the keyword matches part of a service's display name.
    CRNetManager()->GetServerList(list, u"Remote Procedure", 10, 60);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], u"localhost");
}

} // namespace
