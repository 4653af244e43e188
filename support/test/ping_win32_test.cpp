// Tests of TICMP and TPing: scripted replies (round trip, time-out, ICMP error), the request's data
// and options, address handling, name lookups on the hidden window and one live echo to loopback.
#include "support/ping.h"
#include "support/icmperror.h"
#include "support/test/scriptedicmp.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <vector>

using namespace support;
using support::test::EchoOutcome;
using support::test::EchoScript;
using support::test::ScriptedIcmp;
using support::test::ScriptedIcmpScope;

namespace {

// Runs TPing against the scripted echo that ScriptedIcmpScope installs, then compares what the
// component reports with what the request carried. The scope is set up before the TPing, because
// the component gets its handle while it is constructed. Name lookups answer through a window
// message on the same thread, so their test has to pump the queue. This helper does that for about
// the given number of milliseconds, and the caller repeats it until the event fires or a deadline
// passes.
void PumpFor(DWORD ms)
{
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    const DWORD start = GetTickCount();
    MSG msg;
    while (GetTickCount() - start < ms) {
        // With no handles given, only input or the 10 ms limit ends the wait, so the elapsed time
        // is still checked when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        // The queue is emptied before waiting again, since the wait does not wake for messages
        // that were already there and seen.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

} // namespace

TEST(Ping, DefaultEchoSendsFiftySixBytesWithTtl64AndWaitsFourSeconds)
{
    // Declared before the TPing so that it goes last: the component closes its handle while the
    // scripted entry points are still installed.
    ScriptedIcmpScope scope({EchoOutcome::Reply, 50});
    TPing ping;
    ping.SetAddress(u"127.0.0.9");
    EXPECT_EQ(ping.Size(), 56);
    EXPECT_EQ(ping.Timeout(), 4000);
    EXPECT_EQ(ping.TTL(), 64);
    ASSERT_EQ(ping.Ping(), 1);
    EXPECT_EQ(ping.Reply().RoundTripTime, 50u);
    EXPECT_EQ(ping.Reply().Status, 0u);
    EXPECT_EQ(ping.ErrorCode(), 0);
    EXPECT_EQ(ping.HostIP(), u"127.0.0.9");
    EXPECT_EQ(ping.HostName(), u"127.0.0.9");

    const auto sent = ScriptedIcmp::Instance().Last();
    EXPECT_EQ(sent.address, inet_addr("127.0.0.9"));
    EXPECT_EQ(sent.ttl, 64);
    EXPECT_EQ(sent.timeout, 4000u);
    // Room for the reply record, the echoed data and 8 bytes more. The scripted Send answers a
    // smaller buffer with IP_BUF_TOO_SMALL.
    EXPECT_EQ(sent.replySize, sizeof(ICMP_ECHO_REPLY) + 56 + 8);
    ASSERT_EQ(sent.data.size(), 56u);
    EXPECT_EQ(sent.data, IcmpEchoData(56));
    // The identification takes 45 bytes and blanks fill the rest: 56 - 45 = 11.
    EXPECT_EQ(sent.data.substr(45), std::string(11, ' '));
}

TEST(Ping, OutcomesOfScriptedEchoes)
{
    // An ICMP error reply is one reply with the platform's error code; the status tells it apart.
    struct Case {
        EchoScript script;
        int replies;
        int errorCode;
        const char16_t* errorText;
        // A time-out writes no reply record, so its status stays IP_SUCCESS; the reply count has
        // to be looked at before the status.
        ULONG status;
    } cases[] = {
        {{EchoOutcome::Reply, 1}, 1, 0, u"No error", IP_SUCCESS},
        {{EchoOutcome::Timeout}, 0, 11010, u"Request timed out", IP_SUCCESS},
        {{EchoOutcome::ErrorReply, 0, IP_DEST_HOST_UNREACHABLE}, 1, 0, u"No error", IP_DEST_HOST_UNREACHABLE},
        {{EchoOutcome::ErrorReply, 0, IP_DEST_NET_UNREACHABLE}, 1, 0, u"No error", IP_DEST_NET_UNREACHABLE},
        {{EchoOutcome::ErrorReply, 0, IP_TTL_EXPIRED_TRANSIT}, 1, 0, u"No error", IP_TTL_EXPIRED_TRANSIT},
    };
    for (const Case& c : cases) {
        ScriptedIcmpScope scope(c.script);
        TPing ping;
        std::vector<int> replyEvents;
        int requests = 0;
        ping.OnEchoRequest = [&](TPing*, TICMP*) { ++requests; };
        // The event's number is the reply count, not the ICMP status: an unreachable host gives 1
        // here, a time-out 0.
        ping.OnEchoReply = [&](TPing*, TICMP*, int status) { replyEvents.push_back(status); };
        ping.SetAddress(u"127.0.0.2");
        EXPECT_EQ(ping.Ping(), c.replies) << core::ToUtf8(c.errorText);
        EXPECT_EQ(ping.ErrorCode(), c.errorCode);
        EXPECT_EQ(ping.ErrorString(), c.errorText);
        EXPECT_EQ(ping.Reply().Status, c.status);
        EXPECT_EQ(requests, 1);
        EXPECT_EQ(replyEvents, std::vector<int>{c.replies});
    }
    // Each pass destroys its TPing, so every handle made in the loop must have been closed by now.
    EXPECT_EQ(ScriptedIcmp::Instance().OpenHandles(), 0);
}

TEST(Ping, InvalidAddressSendsNothingAndReportsBadDestination)
{
    ScriptedIcmpScope scope;
    TPing ping;
    std::vector<core::String> texts;
    ping.OnDisplay = [&](TPing*, TICMP*, const core::String& msg) { texts.push_back(msg); };
    // The counter is never reset between tests, so only its change can show that nothing was sent.
    const int sent = ScriptedIcmp::Instance().Sent();
    EXPECT_EQ(ping.Ping(), 0);
    EXPECT_EQ(ping.ErrorCode(), 11018);
    EXPECT_EQ(ping.ErrorString(), u"Bad Destination");
    EXPECT_EQ(ScriptedIcmp::Instance().Sent(), sent);
    EXPECT_EQ(texts, (std::vector<core::String>{u"Unable to resolve ", u"Invalid host address"}));
}

TEST(Ping, ShortEchoDataIsTheIdentificationOnlyAndSettingsReachTheRequest)
{
    ScriptedIcmpScope scope({EchoOutcome::Reply, 3});
    TPing ping;
    ping.SetAddress(u"127.0.0.3");
    ping.SetSize(10);
    // 0x1FF does not fit the one-byte TTL field; the request is expected to carry 0xFF.
    ping.SetTTL(0x1FF);
    ping.SetFlags(2);
    ping.SetTimeout(250);
    ASSERT_EQ(ping.Ping(), 1);
    const auto sent = ScriptedIcmp::Instance().Last();
    // Data shorter than the identification is its beginning, without blanks: 10 bytes here.
    EXPECT_EQ(sent.data, IcmpEchoData(45).substr(0, 10));
    EXPECT_EQ(sent.data.find(' '), std::string::npos);
    EXPECT_EQ(sent.ttl, 0xFF);
    EXPECT_EQ(sent.flags, 2);
    EXPECT_EQ(sent.timeout, 250u);
    EXPECT_EQ(sent.replySize, sizeof(ICMP_ECHO_REPLY) + 10 + 8);
}

TEST(Ping, CreationFailureRaisesAndLeavesNoWindow)
{
    // Creation fails at once, so the other two entries only complete the table.
    static TIcmpApi failing{[]() -> HANDLE { return INVALID_HANDLE_VALUE; }, [](HANDLE) -> BOOL { return TRUE; },
                            ScriptedIcmp::Instance().Api().IcmpSendEcho};
    SetIcmpApiOverride(&failing);
    try {
        TPing ping;
        ADD_FAILURE() << "made without a handle";
    } catch (const TICMPException& e) {
        EXPECT_EQ(e.Message(), u"Unable to get ping handle");
    }
    SetIcmpApiOverride(nullptr);
    // A constructor that raises gets no destructor call, so it must itself give back a hidden
    // window it has taken.
    EXPECT_EQ(THiddenWndHandlerPool::WindowCount(), 0);
}

TEST(Ping, DnsLookupOfADottedAddressAnswersAtOnceAndCancelWithoutLookupIsSilent)
{
    ScriptedIcmpScope scope;
    TPing ping;
    std::vector<int> done;
    ping.OnDnsLookupDone = [&](TPing*, uint16_t error) { done.push_back(error); };
    ping.CancelDnsLookup();
    EXPECT_TRUE(done.empty());
    // A dotted address needs no lookup: the event fires inside the call, and no messages are
    // pumped before the check.
    ping.DnsLookup(u"127.0.0.5");
    EXPECT_EQ(done, std::vector<int>{0});
    EXPECT_EQ(ping.DnsResult(), u"127.0.0.5");
}

TEST(Ping, DnsLookupOfANameCompletesOnTheHiddenWindow)
{
    ScriptedIcmpScope scope;
    TPing ping;
    std::vector<int> done;
    ping.OnDnsLookupDone = [&](TPing*, uint16_t error) { done.push_back(error); };
    ping.DnsLookup(u"localhost");
    EXPECT_TRUE(done.empty()) << "the answer comes as a message";
    testwait::Deadline deadline(std::chrono::seconds(3));
    while (done.empty() && !deadline.Passed())
        PumpFor(10);
    // An empty list here means that no answer came within the deadline, a number other than 0 that
    // the lookup failed.
    ASSERT_EQ(done, std::vector<int>{0});
    EXPECT_EQ(ping.DnsResult(), u"127.0.0.1");
}

TEST(Ping, LiveEchoToLoopback)
{
    // No script is installed, so this echo needs the machine's own loopback to answer within the
    // time-out.
    TPing ping;
    ASSERT_NE(ping.ICMPDLLHandle(), nullptr);
    ping.SetAddress(u"127.0.0.1");
    ping.SetTimeout(2000);
    ASSERT_EQ(ping.Ping(), 1) << core::ToUtf8(ping.ErrorString());
    EXPECT_EQ(ping.Reply().Status, 0u);
    EXPECT_EQ(ping.Reply().Address, inet_addr("127.0.0.1"));
    EXPECT_LT(ping.Reply().RoundTripTime, 2000u);
}
