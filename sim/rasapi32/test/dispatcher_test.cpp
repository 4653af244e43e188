// The library thread of the simulated remote-access library: delivery order, commands, hang-up
// from inside a notifier and the wait of a hang-up for a running notifier.
#include "sim/rasapi32/dispatcher.h"

#include "core/testing/waits.h"
#include "sim/rasapi32/codes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace sim::rasapi32 {
namespace {

// Drives a real Dispatcher by the steady clock, with lambdas in place of the notifier and the
// command source. Recorder supplies them and keeps what they receive under its mutex, since the
// test thread reads it too. A test sets onDeliver if it needs one, then builds the Dispatcher,
// installs a scenario and dials. It polls for the expected result and sleeps where it must show
// that nothing more arrives.
int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DialRequest Request(StringView entry, StringView server)
{
    DialRequest r;
    r.entryName = String(entry);
    r.server = String(server);
    r.notifierKind = 2;
    r.notifier = 0x401000;  // the hooks stand in for it: any address marks an asynchronous dial
    return r;
}

// Collects what the hooks see; safe to read from the test thread.
struct Recorder {
    std::mutex mutex;
    std::vector<Event> observed;
    std::vector<Event> delivered;
    std::vector<String> commands;
    // Read without the mutex, so set it before the Dispatcher is built. Left empty, it stands for
    // a notifier that answers true.
    std::function<bool(const Event&)> onDeliver;

    Dispatcher::Hooks Hooks()
    {
        // The lambdas keep this, so the Recorder has to outlive the Dispatcher; each test declares
        // it first and so it is destroyed last.
        return {Now,
                [this](const Event& e) {
                    std::lock_guard lock(mutex);
                    observed.push_back(e);
                },
                [this](const Event& e) {
                    {
                        std::lock_guard lock(mutex);
                        delivered.push_back(e);
                    }
                    // The mutex is already released here because a handler may lock it itself, and
                    // one thread must not lock a std::mutex twice.
                    return onDeliver ? onDeliver(e) : true;
                },
                [this] {
                    std::lock_guard lock(mutex);
                    std::vector<String> out;
                    // Emptying the list hands each command over once, however often the hook is
                    // polled.
                    out.swap(commands);
                    return out;
                }};
    }
    size_t Delivered()
    {
        std::lock_guard lock(mutex);
        return delivered.size();
    }
};

void Install(Dispatcher& d, const char* scenario)
{
    d.With([&](Engine& e, int64_t) {
        e.SetScenario(Scenario::Parse(scenario));
        return 0;
    });
}

// EXPECT and not ASSERT, since gtest's fatal checks work only in functions that return void.
uint64_t Dial(Dispatcher& d, StringView entry, StringView server)
{
    uint64_t handle = 0;
    EXPECT_EQ(d.With([&](Engine& e, int64_t now) { return e.Dial(now, Request(entry, server), handle); }),
              code::kSuccess);
    return handle;
}

TEST(Dispatcher, DeliversEveryStateInOrderOnItsOwnThread)
{
    Recorder recorder;
    std::thread::id deliveryThread;
    recorder.onDeliver = [&](const Event&) {
        std::lock_guard lock(recorder.mutex);
        deliveryThread = std::this_thread::get_id();
        return true;
    };
    Dispatcher dispatcher(recorder.Hooks());
    Install(dispatcher, "[default]\nafter=60\n");
    const uint64_t handle = Dial(dispatcher, u"e", u"10.0.0.1");
    ASSERT_TRUE(testwait::Eventually([&] { return recorder.Delivered() == DialStates().size(); }));
    std::lock_guard lock(recorder.mutex);
    for (size_t i = 0; i < DialStates().size(); ++i) {
        EXPECT_EQ(recorder.delivered[i].state, DialStates()[i]);
        EXPECT_EQ(recorder.delivered[i].handle, handle);
    }
    EXPECT_NE(deliveryThread, std::this_thread::get_id());
    EXPECT_EQ(recorder.observed.size(), recorder.delivered.size());
}

TEST(Dispatcher, CommandsCompleteAHeldDial)
{
    Recorder recorder;
    Dispatcher dispatcher(recorder.Hooks());
    Install(dispatcher, "[default]\noutcome=hold\nafter=10\n");
    const uint64_t handle = Dial(dispatcher, u"e", u"10.0.0.4");
    const uint64_t other = Dial(dispatcher, u"f", u"10.0.0.5");
    ASSERT_TRUE(testwait::Eventually([&] {
        return dispatcher.With([&](Engine& e, int64_t) { return e.Find(handle)->phase == Phase::Held; });
    }));
    {
        std::lock_guard lock(recorder.mutex);
        // The first command names its dial by server, the last by entry, and the bad line between
        // must not stop what follows. Error 868 comes back as kDnsNameNotResolvable.
        recorder.commands = {u"complete 10.0.0.4", u"nonsense", u"fail f 868"};
    }
    EXPECT_EQ(dispatcher.WaitForOutcome(handle, testwait::ScaledMs(5000)), code::kSuccess);
    EXPECT_EQ(dispatcher.WaitForOutcome(other, testwait::ScaledMs(5000)), code::kDnsNameNotResolvable);
}

TEST(Dispatcher, NotifierMayHangUpItsOwnDial)
{
    Recorder recorder;
    Dispatcher* self = nullptr;
    std::atomic<uint32_t> hangUpResult{99};
    recorder.onDeliver = [&](const Event& e) {
        // This runs inside the very notifier a hang-up waits for, so HangUp must return here
        // without waiting or it would block on itself.
        if (e.state == state::kConnectDevice)
            hangUpResult = self->HangUp(e.handle);
        return true;
    };
    Dispatcher dispatcher(recorder.Hooks());
    self = &dispatcher;
    Install(dispatcher, "[default]\nafter=50\n");
    const uint64_t handle = Dial(dispatcher, u"e", u"10.0.0.1");
    ASSERT_TRUE(testwait::Eventually([&] { return hangUpResult.load() != 99; }));
    EXPECT_EQ(hangUpResult.load(), code::kSuccess);
    ASSERT_TRUE(testwait::Eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.observed.back().state == state::kDisconnected;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a delivery after the hang-up would show here
    std::lock_guard lock(recorder.mutex);
    // The disconnection goes to the observer alone; the notifier last heard the state in which it
    // hung up.
    EXPECT_EQ(recorder.delivered.back().state, state::kConnectDevice);
    EXPECT_EQ(recorder.observed.back().state, state::kDisconnected);
    EXPECT_EQ(recorder.observed.back().handle, handle);
}

TEST(Dispatcher, HangUpWaitsForARunningNotifierAndSilencesTheRest)
{
    Recorder recorder;
    std::promise<void> entered;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    recorder.onDeliver = [&](const Event& e) {
        if (e.state == state::kOpenPort) {
            entered.set_value();
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Keeps the notifier running after its release, so a HangUp that did not wait would
            // return while finished is still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }
        return true;
    };
    Dispatcher dispatcher(recorder.Hooks());
    Install(dispatcher, "[default]\nafter=100\n");
    const uint64_t handle = Dial(dispatcher, u"e", u"10.0.0.1");
    // Makes sure the notifier is already running; an earlier hang-up would have nothing to wait
    // for.
    entered.get_future().wait();
    release = true;
    EXPECT_EQ(dispatcher.HangUp(handle), code::kSuccess);
    EXPECT_TRUE(finished.load());
    // The whole walk takes 100 ms, so any state still due would have been delivered by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.Delivered(), 1u);
}

TEST(Dispatcher, ANotifierThatAnswersFalseHearsNoMore)
{
    Recorder recorder;
    // The answer false comes at the second state, hence two deliveries in all: kOpenPort and
    // kPortOpened. Only the notifier is cut off; the dial still connects and the observer sees all
    // its states.
    recorder.onDeliver = [](const Event& e) { return e.state != state::kPortOpened; };
    Dispatcher dispatcher(recorder.Hooks());
    Install(dispatcher, "[default]\nafter=40\n");
    const uint64_t handle = Dial(dispatcher, u"e", u"10.0.0.1");
    EXPECT_EQ(dispatcher.WaitForOutcome(handle, testwait::ScaledMs(5000)), code::kSuccess);
    EXPECT_TRUE(testwait::Eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.observed.size() == DialStates().size();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a late delivery would show here
    EXPECT_EQ(recorder.Delivered(), 2u);
}

} // namespace
} // namespace sim::rasapi32
