// BreakExec from a second thread while a script runs: it waits for the statement in progress and
// the script ends after it, never starting the text over. Also run under ThreadSanitizer.
#include "data/access/net/access.h"
#include "data/access/testing/daconnections.h"
#include "data/access/testing/dascripts.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace data;
using namespace data::testing;
using core::String;

TEST(ScriptBreak, FromAnotherThreadEndsWithinOneStatement)
{
    InitAccessUnits();
    {
        TScriptedDAConnection connection;
        connection.SetLoginPrompt(false);
        connection.Connect();
        TScriptedDAScript script;
        script.SetConnection(&connection);
        String text;
        for (int i = 1; i <= 10; ++i)
            text += u"SELECT " + core::IntToStr(i) + u";\r\n";
        script.SQL().SetText(text);

        std::mutex lock;
        std::condition_variable changed;
        bool second = false;
        bool asking = false;  // the breaker is about to ask for the break
        std::vector<String> events;  // in order: the statements' ends and the break's return
        auto note = [&](String what) {
            std::lock_guard guard(lock);
            events.push_back(std::move(what));
        };
        script.BeforeExecute = [&](core::Object*, String& SQL, bool&) {
            if (SQL != u"SELECT 2")
                return;
            {
                std::lock_guard guard(lock);
                second = true;
            }
            changed.notify_all();
            // This statement runs until the other thread has asked for the break: until it is on its
            // way to ask, then a while for the asking itself (both stretched with the machine's load).
            std::unique_lock guard(lock);
            EXPECT_TRUE(changed.wait_for(guard, testwait::Scaled(std::chrono::seconds(5)), [&] { return asking; }))
                << "the breaker never came";
            guard.unlock();
            std::this_thread::sleep_for(testwait::Scaled(std::chrono::milliseconds(200)));
        };
        script.AfterExecute = [&](core::Object*, const String& SQL) { note(SQL); };

        std::thread breaker([&] {
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, testwait::Scaled(std::chrono::seconds(5)), [&] { return second; }))
                return;  // the second statement never ran: no break returned, and the test says so
            asking = true;
            guard.unlock();
            changed.notify_all();
            script.BreakExec();
            note(u"break returned");
        });
        script.Execute();
        breaker.join();

        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0], u"SELECT 1");
        EXPECT_EQ(events[1], u"SELECT 2");
        // The break waited for the statement in progress; at most the statement that had already
        // begun when it came ran after it.
        EXPECT_LE(events.size(), 4u);
        const auto returned = std::find(events.begin(), events.end(), u"break returned");
        ASSERT_NE(returned, events.end());
        EXPECT_GE(returned - events.begin(), 2);
        EXPECT_EQ(std::count(events.begin(), events.end(), u"SELECT 1"), 1);
        EXPECT_EQ(script.StartPos(), 0);
    }
    DoneAccessUnits();
}
