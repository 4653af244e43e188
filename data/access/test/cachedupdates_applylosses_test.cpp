// The connection's apply whose retry meets a second loss: in the restart of the caller's transaction,
// in the apply's own start of another, or in the restore after the reconnect.
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/datransaction.h"
#include "data/access/test/cachedupdates_rig.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/scripted.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// Second runs as the caller's (begun explicitly) and carries both datasets' updates.
struct CallersUpdates : UpdatesThrough<2> {
    CallersUpdates() : UpdatesThrough<2>({1, 1})
    {
        Second.StartTransaction();
        Connection.SetAutoCommit(true);
    }
};

// Second runs as the caller's (begun explicitly) and carries both datasets' updates. Mode 0: no loss.
// 1: the second update loses the connection (Second is not restorable: the first update ran in it).
// 2: as 1, and the retry's start of Second again as the caller's loses the connection too.
ApplyOutcome RunApply(int Mode, bool ReadInSecond = false)
{
    CallersUpdates rig;
    TUpdatingScriptedDataSet reader;
    if (ReadInSecond) {
        SetUpScriptedDataSet(rig.Connection, rig.Second, reader, 0);
        reader.Script().Rows = {{core::Variant(7), core::Variant(u"x")}};
        reader.Open();
    }
    int starts = 0;
    rig.Monitor.Before = [&] {
        if (rig.Monitor.Starting != &rig.Second)
            return;
        if (++starts == 1 && Mode == 2)
            rig.Server->FailCall(1, sfFatal);
    };
    rig.Server->ClearLog();
    if (Mode >= 1)
        rig.Server->FailCall(2, sfFatal);  // the second update
    return ApplyThrough(rig, {&rig.DataSets[0], &rig.DataSets[1]});
}

// The apply's own First (idle, listed first) updates one dataset; the caller's Second (begun
// explicitly) updates two. The last update loses the connection: Second is not restorable (an update
// ran in it), so the retry must begin it again as the caller's. With Mode 1 the retry's start of First
// loses the connection again, before the retry reaches Second.
struct ThreeUpdates : UpdatesThrough<3> {
    ThreeUpdates() : UpdatesThrough<3>({0, 1, 1})
    {
        Second.StartTransaction();
        Connection.SetAutoCommit(true);
    }
};

ApplyOutcome ApplyThree(int Mode)
{
    ThreeUpdates rig;
    int starts = 0;
    rig.Monitor.Before = [&] {
        if (rig.Monitor.Starting == &rig.First && ++starts == 2 && Mode == 2)
            rig.Server->FailCall(1, sfFatal);  // the retry's start of First
    };
    rig.Server->ClearLog();
    if (Mode >= 1)
        rig.Server->FailCall(4, sfFatal);  // Second's last update
    return ApplyThrough(rig, {&rig.DataSets[0], &rig.DataSets[1], &rig.DataSets[2]});
}

// A run with Losses losses ends as the run without: what the caller heard, Second running and how,
// and what is pending.
void ExpectEndsAlike(const ApplyOutcome& Plain, const ApplyOutcome& Lost, size_t Losses)
{
    const std::string logs = "without the loss: " + Plain.log + "\nwith it: " + Lost.log;
    size_t losses = 0;
    for (size_t at = Lost.log.find("disconnect"); at != std::string::npos; at = Lost.log.find("disconnect", at + 1))
        ++losses;
    EXPECT_EQ(losses, Losses) << logs;
    EXPECT_EQ(Lost.heard, Plain.heard) << logs;
    EXPECT_EQ(Lost.secondActive, Plain.secondActive) << logs;
    EXPECT_EQ(Lost.secondExplicit, Plain.secondExplicit) << logs;
    EXPECT_EQ(Lost.pending, Plain.pending) << logs;
}

} // namespace

// A second loss before the retry reaches the caller's lost start (in the apply's own start of another
// listed transaction) does not make the caller's transaction the apply's either.
TEST(ConnectionApplyLostAgain, CallersStartLostThenAnotherStartLostStaysTheCallers)
{
    const ApplyOutcome plain = ApplyThree(0);
    EXPECT_EQ(plain.heard, "no exception") << plain.log;
    EXPECT_TRUE(plain.secondActive) << plain.log;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ExpectEndsAlike(plain, ApplyThree(mode), size_t(mode));
    }
}

// Before the apply the caller reads a row in its own transaction (a dataset over Second opened after
// Second began). A read is no work a loss can take: a single loss of the last update is retried as
// when nothing was read, and the apply succeeds.
TEST(ConnectionApplyLostAgain, AReadInTheCallersStartDoesNotFailTheRetry)
{
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read first" : "nothing read");
        ExpectEndsAlike(RunApply(0, read), RunApply(1, read), 1);
    }
}

// A second loss, in the retry's start of the caller's transaction, does not make it the apply's: the
// apply leaves it running (commit retaining) as it does with one loss or none.
TEST(ConnectionApplyLostAgain, CallersStartLostTwiceStaysTheCallers)
{
    const ApplyOutcome plain = RunApply(0);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ExpectEndsAlike(plain, RunApply(mode), size_t(mode));
    }
}

// The update loses the connection; the failover's restore of the rig's transaction (Open's) loses it
// again. Either apply, the connection's or the dataset's, fails with the loss, not with the library's
// own signal to retry: the restore did not end. The changes are pending.
TEST(ConnectionApplyLostAgain, ALossInTheRestoreFailsTheApply)
{
    for (bool connections : {true, false}) {
        SCOPED_TRACE(connections ? "the connection's apply" : "the dataset's apply");
        CallersUpdates rig;
        rig.Server->ClearLog();
        rig.Server->FailCall(connections ? 2 : 1, sfFatal);  // the (second) update
        rig.Server->FailCall(connections ? 7 : 6, sfFatal);  // the restore's first start
        bool failOver = false;
        String heard = u"no exception";
        try {
            if (connections)
                rig.Connection.ApplyUpdates({&rig.DataSets[0], &rig.DataSets[1]});
            else
                rig.DataSets[1].ApplyUpdates();
        } catch (const EFailOver&) {
            failOver = true;
        } catch (const core::Exception& e) {
            heard = e.Message();
        }
        const std::string log = core::ToUtf8(LogLine(*rig.Server));
        EXPECT_FALSE(failOver) << log;
        EXPECT_EQ(heard, u"The transaction was lost with the connection") << log;
        EXPECT_TRUE(rig.DataSets[1].UpdatesPending()) << log;
    }
}
