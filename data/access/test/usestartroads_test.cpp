// A use of the connection that connects it first (disconnected mode): a handler of that connect, or
// the host's wait hook around it, that frees the transaction the use is to gain. The use stops, or
// goes on with the transaction the runner has now; nothing freed is read.
#include "data/access/components/dadataset.h"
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

} // namespace
