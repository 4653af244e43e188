// A use of the connection that connects it first (disconnected mode): a handler of that connect, or
// the host's wait hook around it, that frees the transaction the use is to gain. The use stops, or
// goes on with the transaction the runner has now; nothing freed is read.
#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scriptedcommand.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

TEST(UseStartFrees, AConnectHandlerThatFreesTheTransactionTheUseIsToGainReadsNothingFreed)
{
    enum class Runner { MetaData, DataSet };
    enum class Step { BeforeConnect, AfterConnect, StartWaitHook };
    for (const Runner runner : {Runner::MetaData, Runner::DataSet})
        for (const Step step : {Step::BeforeConnect, Step::AfterConnect, Step::StartWaitHook}) {
            SCOPED_TRACE(std::string(runner == Runner::MetaData ? "metadata open, " : "dataset open, ") +
                         (step == Step::BeforeConnect  ? "BeforeConnect"
                          : step == Step::AfterConnect ? "AfterConnect"
                                                       : "start wait hook"));
            Isolated([&] {
                auto server = std::make_shared<TScriptedServer>();
                auto connection = NewScriptedConnection(server, true);
                auto transaction = std::make_unique<TScriptedDATransaction>();
                transaction->SetDefaultConnection(connection.get());
                auto meta = std::make_unique<TDAMetaData>();
                meta->SetConnection(connection.get());
                meta->SetTransaction(transaction.get());
                meta->SetMetaDataKind(u"tables");
                auto ds = std::make_unique<TScriptedDADataSet>();
                ds->SetConnection(connection.get());
                ds->SetTransaction(transaction.get());
                ds->SQL().SetText(u"SELECT ID FROM T");
                ds->Script().Columns = {{u"ID", dtInt32}};
                int calls = 0;
                const auto frees = [&] {
                    if (++calls == 1)
                        transaction.reset();
                };
                if (step == Step::BeforeConnect)
                    connection->BeforeConnect = [&](TCustomConnection&) { frees(); };
                else if (step == Step::AfterConnect)
                    connection->AfterConnect = [&](TCustomConnection&) { frees(); };
                else
                    StartWaitProc = [&] { frees(); };
                const String heard = ErrorOf<core::Exception>([&] {
                    if (runner == Runner::MetaData)
                        meta->Open();
                    else
                        ds->Open();
                });
                StartWaitProc = nullptr;
                // The wait hook is called again around the open's own statement.
                EXPECT_GE(calls, 1);
                EXPECT_FALSE(transaction);
                // The runner fell back on the connection's own transaction or stopped; either way the
                // connection holds no use afterwards once the runner is closed.
                if (runner == Runner::MetaData)
                    meta->Close();
                else
                    ds->Close();
                EXPECT_EQ(connection->ConnectCount(), 0) << core::ToUtf8(heard);
                ds.reset();
                meta.reset();
                connection.reset();
            });
        }
}

// The host's wait hook after the provider's connect (the stop hook) that a use brings frees the runner
// whose use it is: the call stops, nothing freed is read, and the connection is not left connected
// with no use, nor told of a disconnect whose connect it was never told of.
TEST(UseStartFrees, AConnectsStopHookThatFreesTheRunnerLeavesNoConnectionHalfMade)
{
    enum class Runner { MetaData, DataSet, Command };
    for (const Runner runner : {Runner::MetaData, Runner::DataSet, Runner::Command}) {
        SCOPED_TRACE(int(runner));
        Isolated([&] {
            auto server = std::make_shared<TScriptedServer>();
            auto connection = NewScriptedConnection(server, true);
            auto meta = std::make_unique<TDAMetaData>();
            auto ds = std::make_unique<TScriptedDADataSet>();
            std::unique_ptr<TCustomDASQL> command = connection->CreateSQL();
            meta->SetConnection(connection.get());
            meta->SetMetaDataKind(u"tables");
            ds->SetConnection(connection.get());
            ds->SQL().SetText(u"SELECT ID FROM T");
            ds->Script().Columns = {{u"ID", dtInt32}};
            command->SQL().SetText(u"DELETE FROM T");
            int afterConnect = 0;
            int afterDisconnect = 0;
            connection->AfterConnect = [&](TCustomConnection&) { ++afterConnect; };
            connection->AfterDisconnect = [&](TCustomConnection&) { ++afterDisconnect; };
            int hooks = 0;
            StopWaitProc = [&] {
                if (++hooks != 1)
                    return;
                if (runner == Runner::MetaData)
                    meta.reset();
                else if (runner == Runner::DataSet)
                    ds.reset();
                else
                    command.reset();
            };
            const String heard = ErrorOf<core::Exception>([&] {
                if (runner == Runner::MetaData)
                    meta->Open();
                else if (runner == Runner::DataSet)
                    ds->Open();
                else
                    command->Execute();
            });
            StopWaitProc = nullptr;
            EXPECT_EQ(hooks, 1);
            EXPECT_EQ(connection->ConnectCount(), 0);
            EXPECT_FALSE(connection->Connected()) << core::ToUtf8(heard);
            EXPECT_EQ(afterConnect, afterDisconnect) << core::ToUtf8(heard);
            command.reset();
            ds.reset();
            meta.reset();
            connection.reset();
        });
    }
}

} // namespace
