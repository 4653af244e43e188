// The connection's apply over two update transactions whose starts' handlers start or end the other,
// with and without the connection's loss in those starts: the apply ends the starts it made and only
// those, whatever the order of the list and wherever the loss falls.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <string>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

enum class Act { None, Commit, Rollback, Start, CommitStart, RollbackStart };
enum class Loss { None, AfterAct, ActOnRetry };

// First and Second, each updating one dataset (listed in that order); Second idle or begun by the
// caller. The report before First's start acts on Second: in the first start, or with Loss::ActOnRetry
// in the start the retry makes after the first one lost the connection.
struct TwoUpdates : UpdatesThrough<2> {
    TwoUpdates(bool SecondRunning, bool ConnectionAutoCommit) : UpdatesThrough<2>({0, 1})
    {
        if (SecondRunning)
            Second.StartTransaction();
        Connection.SetAutoCommit(ConnectionAutoCommit);
    }

    void ActInFirstStart(Act What, Loss Where)
    {
        int starts = 0;
        Monitor.Before = [this, What, Where, starts]() mutable {
            if (Monitor.Starting != &First)
                return;
            ++starts;
            if (Where == Loss::ActOnRetry && starts == 1) {
                Server->FailCall(1, sfFatal);  // this start
                return;
            }
            if (starts != (Where == Loss::ActOnRetry ? 2 : 1))
                return;
            HeardFrom([&] {
                if (What == Act::Commit || What == Act::CommitStart)
                    Second.Commit();
                if (What == Act::Rollback || What == Act::RollbackStart)
                    Second.Rollback();
                if (What == Act::Start || What == Act::CommitStart || What == Act::RollbackStart)
                    Second.StartTransaction();
            });
            if (Where == Loss::AfterAct)
                Server->FailCall(1, sfFatal);  // this start
        };
    }
};

ApplyOutcome Apply(TwoUpdates& Rig, const std::vector<TCustomDADataSet*>& Order)
{
    Rig.Server->ClearLog();
    return ApplyThrough(Rig, Order);
}

ApplyOutcome ApplyActing(bool SecondRunning, Act What, Loss Where, bool ConnectionAutoCommit)
{
    TwoUpdates rig(SecondRunning, ConnectionAutoCommit);
    rig.ActInFirstStart(What, Where);
    return Apply(rig, {&rig.DataSets[0], &rig.DataSets[1]});
}

} // namespace

// Whatever First's start handler does to Second, a loss in that start (restorable: nothing was written
// yet), after the handler acted or before it acts in the retry's start, ends the apply as it ends
// with no loss: a transaction the handler began runs on, one it ended for good is the apply's to begin
// and end.
TEST(ConnectionApplyStartLoss, EndsAsWithoutTheLoss)
{
    const struct {
        const char* name;
        bool secondRunning;
        Act act;
    } cases[] = {{"idle, nothing", false, Act::None},
                 {"idle, handler starts it", false, Act::Start},
                 {"caller's, nothing", true, Act::None},
                 {"caller's, handler commits it", true, Act::Commit},
                 {"caller's, handler rolls it back", true, Act::Rollback},
                 {"caller's, handler commits and starts it", true, Act::CommitStart},
                 {"caller's, handler rolls back and starts it", true, Act::RollbackStart}};
    for (bool autoCommit : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (autoCommit ? ", auto-commit" : ", no auto-commit"));
            const ApplyOutcome plain = ApplyActing(c.secondRunning, c.act, Loss::None, autoCommit);
            EXPECT_FALSE(plain.lost) << plain.log;
            for (Loss where : {Loss::AfterAct, Loss::ActOnRetry}) {
                SCOPED_TRACE(where == Loss::AfterAct ? "lost after the handler acted" : "lost, the handler acts in the retry");
                const ApplyOutcome lost = ApplyActing(c.secondRunning, c.act, where, autoCommit);
                const std::string logs = "without the loss: " + plain.log + "\nwith it: " + lost.log;
                EXPECT_TRUE(lost.lost) << lost.log;
                EXPECT_EQ(lost.heard, plain.heard) << logs;
                EXPECT_EQ(lost.secondActive, plain.secondActive) << logs;
                EXPECT_EQ(lost.secondExplicit, plain.secondExplicit) << logs;
                EXPECT_EQ(lost.firstActive, plain.firstActive) << logs;
                EXPECT_EQ(lost.pending, plain.pending) << logs;
            }
            // What the apply began it ended; what the handler began runs on.
            if (autoCommit) {
                EXPECT_EQ(plain.heard, "no exception") << plain.log;
                EXPECT_FALSE(plain.firstActive) << plain.log;
                EXPECT_FALSE(plain.pending) << plain.log;
                const bool runsOn = c.act == Act::None ? c.secondRunning
                                                       : c.act != Act::Commit && c.act != Act::Rollback;
                EXPECT_EQ(plain.secondActive, runsOn) << plain.log;
            }
        }
}

// Second runs as the caller's, and First's start handler commits or rolls it back for good. Listed
// before First or after it, Second is then the apply's own: begun by the apply and ended, not left
// running.
TEST(ConnectionApplyStartLoss, ATransactionAHandlerEndedIsTheApplysWhateverTheOrder)
{
    for (Act act : {Act::Commit, Act::Rollback})
        for (bool secondFirst : {false, true}) {
            SCOPED_TRACE(std::string(act == Act::Commit ? "commit" : "rollback") +
                         (secondFirst ? ", Second listed first" : ", Second listed last"));
            TwoUpdates rig(true, true);
            rig.ActInFirstStart(act, Loss::None);
            TCustomDADataSet* first = &rig.DataSets[0];
            TCustomDADataSet* second = &rig.DataSets[1];
            const ApplyOutcome out = Apply(rig, secondFirst ? std::vector{second, first} : std::vector{first, second});
            EXPECT_EQ(out.heard, "no exception") << out.log;
            EXPECT_FALSE(out.pending) << out.log;
            EXPECT_FALSE(out.secondActive) << out.log;
            EXPECT_FALSE(out.firstActive) << out.log;
        }
}

// The update's loss is retried; the failover restores First, which the apply began, and the server
// then refuses to restore Second, the caller's. The apply, the connection's or the dataset's, fails
// with that refusal and rolls back what it began: First is not left running, and the change is
// pending.
TEST(ConnectionApplyStartLoss, ARefusedRestoreRollsBackWhatTheApplyBegan)
{
    for (bool connections : {true, false}) {
        SCOPED_TRACE(connections ? "the connection's apply" : "the dataset's apply");
        TwoUpdates rig(true, true);
        ASSERT_TRUE(rig.Transaction.Active());  // Open's
        rig.Server->ClearLog();
        rig.Server->FailCall(2, sfFatal);  // the update
        // After the loss's rollbacks, the disconnect and the connect, the restores run in the order
        // the transactions joined the connection: Open's, First, Second.
        rig.Server->FailCall(10, sfRefused);
        const String heard = ErrorOf<core::Exception>([&] {
            if (connections)
                rig.Connection.ApplyUpdates({&rig.DataSets[0]});
            else
                rig.DataSets[0].ApplyUpdates();
        });
        const std::string log = core::ToUtf8(LogLine(*rig.Server));
        EXPECT_EQ(heard, u"Connection refused") << log;
        // First, restored, is rolled back.
        EXPECT_NE(log.find("conn connect; conn start; conn start; conn start; conn rollback"), std::string::npos) << log;
        EXPECT_FALSE(rig.First.Active()) << log;
        EXPECT_FALSE(rig.Second.Active()) << log;
        EXPECT_TRUE(rig.DataSets[0].UpdatesPending()) << log;
    }
}
