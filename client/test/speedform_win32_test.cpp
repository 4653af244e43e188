// Tests of the speed-test window: seven lines for scripted replies, time-outs, a node without a value,
// the buttons while the echoes run, an echo error, and seven live echoes over loopback.
#include "client/speedform.h"

#include "client/rawicmp.h"
#include "core/exception.h"
#include "ui/test/uitest.h"

#include <deque>
#include <functional>

using namespace client;

namespace {

// Answers from a script of reply statuses; an empty script raises like an unreachable host.
class ScriptedIcmpClient : public TIcmpClient {
public:
    // The arguments are recorded before anything can throw, so an echo that fails still counts in
    // hosts. duringPing runs before the reply is delivered, while the form's run is still in
    // progress.
    void Ping() override
    {
        hosts.push_back(Host);
        timeouts.push_back(ReceiveTimeout);
        sizes.push_back(PacketSize);
        if (duringPing)
            duringPing();
        if (replies.empty())
            throw core::Exception(u"Unable to resolve " + Host);
        const IcmpReplyStatus status = replies.front();
        replies.pop_front();
        if (OnReply)
            OnReply(this, status);
    }

    // Taken from the front, one for each echo: the round-trip time in milliseconds, then whether
    // the echo timed out.
    std::deque<IcmpReplyStatus> replies;
    std::vector<core::String> hosts;
    std::vector<uint32_t> timeouts;
    std::vector<int> sizes;
    std::function<void()> duringPing;
};

class SpeedFormTest : public ui::test::UiTest {
protected:
    // The form owns the scripted client and icmp is only a borrowed pointer to it, valid until
    // another client is set. start plays the caller's button, which Measure disables and enables
    // again.
    SpeedFormTest()
    {
        form = std::make_unique<TForm1>();
        auto client = std::make_unique<ScriptedIcmpClient>();
        icmp = client.get();
        form->SetIcmpClient(std::move(client));
        start = std::make_unique<ui::Button>();
    }

    std::vector<core::String> Lines()
    {
        std::vector<core::String> lines;
        for (int i = 0; i < form->ListBox1->Items().Count(); ++i)
            lines.push_back(form->ListBox1->Items()[i]);
        return lines;
    }

    std::unique_ptr<TForm1> form;
    ScriptedIcmpClient* icmp = nullptr;
    std::unique_ptr<ui::Button> start;
};

} // namespace

TEST_F(SpeedFormTest, WindowLayout)
{
    EXPECT_EQ(form->Caption(), u"速度测试");
    form->HandleNeeded();
    EXPECT_EQ(form->ClientWidth(), 254);
    EXPECT_EQ(form->ClientHeight(), 205);
    EXPECT_EQ(form->Button1->Caption(), u"重新测速");
    EXPECT_EQ(form->ListBox1->Width(), 245);
    EXPECT_FALSE(form->Visible());
}

// Checks the borders of the line texts. 0 ms reads "time<1 ms", 999 is still a reply, and 1000
// counts as timed out even though its flag is false. A set flag wins over the time, as {0, true}
// shows.
TEST_F(SpeedFormTest, SevenLinesForRepliesAndTimeOuts)
{
    icmp->replies = {{0, false}, {35, false}, {1000, false}, {1002, true}, {35, false}, {999, false}, {0, true}};
    form->Measure({u"节点1", u"1.2.3.4,98%,1", 100, 50, start.get()});
    EXPECT_EQ(Lines(), (std::vector<core::String>{u"节点1:  time<1 ms", u"节点1:  time=35 ms", u"Request timed out.",
                                                  u"Request timed out.", u"节点1:  time=35 ms", u"节点1:  time=999 ms",
                                                  u"Request timed out."}));
    // The node value is "address,percentage,number"; only the part before the first comma is
    // pinged.
    EXPECT_EQ(icmp->hosts, std::vector<core::String>(7, u"1.2.3.4"));
    EXPECT_EQ(icmp->timeouts, std::vector<uint32_t>(7, 1000u));
    EXPECT_EQ(icmp->sizes, std::vector<int>(7, 1024));
    EXPECT_TRUE(form->Visible());
    // The window opens at an offset from the position passed in: 100 + 300 and 50 + 20.
    EXPECT_EQ(form->Left(), 400);
    EXPECT_EQ(form->Top(), 70);
    EXPECT_TRUE(start->Enabled());
    EXPECT_TRUE(form->Button1->Enabled());
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(SpeedFormTest, LabelIsTheNodeNameUpToItsComma)
{
    icmp->replies.assign(7, {12, false});
    form->Measure({u"华东,电信", u"5.6.7.8,95%,0", 0, 0, start.get()});
    EXPECT_EQ(Lines(), std::vector<core::String>(7, u"华东:  time=12 ms"));
}

// A value of commas only, or whose address is blanks or characters that show nothing, holds no
// address either.
TEST_F(SpeedFormTest, NodeWithoutAddressGetsAMessageAndNoEcho)
{
    // The last two values begin with an ideographic space and with zero-width characters, which an
    // ordinary blank test could let through as an address.
    for (const char16_t* value : {u"", u",", u",,,", u", ,1", u",\t,1", u"\u3000,98%,1", u"\u200D\u2060,98%,1"}) {
        SCOPED_TRACE(core::ToUtf8(value));
        // The form and the message box serve all the values, so old calls have to go before
        // exactly one is expected.
        m_box.Clear();
        form->Measure({u"节点1", value, 0, 0, start.get()});
        ASSERT_EQ(m_box.Calls().size(), 1u);
        EXPECT_EQ(m_box.Calls()[0].text, u"发生错误，请关闭程序再重新运行");
        EXPECT_TRUE(icmp->hosts.empty());
        EXPECT_FALSE(form->Visible());
        EXPECT_TRUE(start->Enabled());
        // The problem is told in a message box and does not pass through the error report.
        EXPECT_TRUE(m_errors.empty());
    }
}

TEST_F(SpeedFormTest, ButtonsAreDisabledWhileTheEchoesRunAndNoRunNests)
{
    icmp->replies.assign(7, {20, false});
    int remeasured = 0;
    form->OnRemeasure = [&](core::Object*) { ++remeasured; };
    std::vector<bool> states;
    icmp->duringPing = [&] {
        // The value is false only when both buttons are disabled, so seven false entries cover the
        // two of them during every echo.
        states.push_back(start->Enabled() || form->Button1->Enabled());
        form->Button1Click(form->Button1);  // "重新测速" pressed from within the message handling
        form->Measure({u"别的", u"9.9.9.9", 0, 0, start.get()});
    };
    form->Measure({u"节点1", u"1.2.3.4", 0, 0, start.get()});
    EXPECT_EQ(states, std::vector<bool>(7, false));
    EXPECT_EQ(remeasured, 0);
    EXPECT_EQ(icmp->hosts, std::vector<core::String>(7, u"1.2.3.4"));
    EXPECT_EQ(Lines().size(), 7u);

    // Afterwards the button empties the list and measures again.
    icmp->duringPing = nullptr;
    // The handler only counts here and measures nothing, so the empty list shows that the click
    // itself removed the old lines.
    form->Button1->Click();
    EXPECT_EQ(remeasured, 1);
    EXPECT_TRUE(Lines().empty());
}

// Two replies are scripted, so the third echo throws: three hosts are recorded but only two lines
// written. The exception must end in the error report instead of leaving Measure, and the buttons
// must be enabled again on this path too.
TEST_F(SpeedFormTest, EchoErrorStopsTheRunAndReachesTheErrorReport)
{
    icmp->replies = {{5, false}, {6, false}};
    form->Measure({u"节点1", u"nowhere.invalid", 0, 0, start.get()});
    EXPECT_EQ(icmp->hosts.size(), 3u) << "the echo that failed was the last";
    EXPECT_EQ(Lines().size(), 2u);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], u"Unable to resolve nowhere.invalid");
    EXPECT_TRUE(start->Enabled());
    EXPECT_TRUE(form->Button1->Enabled());
}

TEST_F(SpeedFormTest, LiveEchoesOverLoopback)
{
    // Replaces the scripted client, so the fixture's icmp pointer must not be used from here on.
    form->SetIcmpClient(std::make_unique<TRawIcmpClient>());
    form->Measure({u"本机", u"127.0.0.1,100%,1", 0, 0, start.get()});
    // The message is evaluated only when the check fails, so the first error is not read from an
    // empty list.
    ASSERT_TRUE(m_errors.empty()) << core::ToUtf8(m_errors[0]);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 7u);
    // Only the common start is compared, since a loopback echo may read "time<1 ms" or "time="
    // with a number. A time-out line lacks the label and would fail.
    for (const auto& line : lines)
        EXPECT_TRUE(line.starts_with(u"本机:  time")) << core::ToUtf8(line);
}
