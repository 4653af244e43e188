// Another thread that asks the caller's thread for something over and over while the caller works,
// as the system asks a program's windows for an answer to find those that hang. A test then judges
// what the questions met: how many went unanswered, how long the longest waited.
//
// Such a count says something only if the asking thread ran while the work did. A thread just
// started on a busy machine may get no time slice before the work has ended, and a test that read
// the count after the work would then have asked nothing. So the asker has begun its first question
// before its constructor returns: the work starts with that question waiting for the caller's thread
// to answer it, and every later one comes while the work goes on. A thread that gets no time for a
// long while (the bound stretched with the load) is reported as the machine's, not the work's; so is
// work that ended before the asking had room for as many questions as a test wants (Least).
#pragma once

#include "core/testing/waits.h"
#include "core/win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

namespace testwait {

// What timed questions met: how many were asked, how many went unanswered within their bound, and
// the longest wait for an answer.
struct Answers {
    std::atomic<int> asked{0}, unanswered{0};
    std::atomic<long long> longestMs{0};

    void Clear()
    {
        asked = 0;
        unanswered = 0;
        longestMs = 0;
    }
};

// One question: sends `message` to `window` and waits for the answer up to `bound` of the quiet
// machine (stretched with the load when it is sent), and adds what it met to `answers`.
inline void AskTimed(HWND window, UINT message, WPARAM wparam, LPARAM lparam, std::chrono::milliseconds bound,
                     Answers& answers)
{
    const auto start = std::chrono::steady_clock::now();
    DWORD_PTR result = 0;
    const bool answered =
        ::SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, UINT(Scaled(bound).count()), &result) != 0;
    const long long waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Only the asking thread adds; the caller reads once the asking has stopped.
    answers.longestMs = std::max(answers.longestMs.load(), waited);
    if (!answered)
        ++answers.unanswered;
    ++answers.asked;
}

class Asker {
public:
    // Calls ask() over and over on another thread until stopped, resting `period` after each; ask()
    // sends to the caller's thread (a window of it) and waits for the answer, which the caller's
    // work gives by pumping messages.
    explicit Asker(std::function<void()> ask, std::chrono::milliseconds period = std::chrono::milliseconds(0))
        : m_ask(std::move(ask)), m_period(period), m_thread([this] { Run(); })
    {
        if (!Eventually([this] { return m_begun.load() > 0; }, std::chrono::seconds(30)))
            ADD_FAILURE() << "the asking thread got no time slice in 30 s (stretched with the load): "
                             "the machine gave it none, so the work could not be judged";
        m_firstAt = std::chrono::steady_clock::now();
    }
    ~Asker() { Stop(); }
    Asker(const Asker&) = delete;
    Asker& operator=(const Asker&) = delete;

    // Stops the asking. Its last question may still be on its way: answered here, as the message loop
    // would.
    void Stop()
    {
        if (!m_done.exchange(true))
            m_stoppedAt = std::chrono::steady_clock::now();
        while (m_asking) {
            MSG msg;
            ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    // The questions begun so far.
    int Begun() const { return m_begun; }

    // Once stopped: the fewest questions a test may demand to have been asked during the work.
    // `wanted`, unless the work ended before the asking had room for that many, one a period
    // stretched with the highest scale read while it asked: then as many as it had room for (at
    // least the first, begun before the work), said on the output as the machine's, not the work's.
    int Least(int wanted) const
    {
        if (m_period.count() <= 0 || wanted <= 1)
            return wanted;
        const double periodMs = double(m_period.count()) * m_scale.load();
        const double ranMs = std::chrono::duration<double, std::milli>(m_stoppedAt - m_firstAt).count();
        const int room = 1 + int(ranMs / periodMs);
        if (room >= wanted)
            return wanted;
        std::printf("the work ended %.0f ms after the first question: room for %d of the %d questions wanted, "
                    "one every %.0f ms on this machine's load; judged by %d\n",
                    ranMs, room, wanted, periodMs, room);
        return room;
    }

private:
    void Run()
    {
        while (!m_done) {
            ++m_begun;
            m_ask();
            m_scale = std::max(m_scale.load(), Scale());
            if (m_period.count() > 0 && !m_done)
                std::this_thread::sleep_for(m_period);
        }
        m_asking = false;
    }

    std::function<void()> m_ask;
    std::chrono::milliseconds m_period;
    std::atomic<bool> m_done{false}, m_asking{true};
    std::atomic<int> m_begun{0};
    std::atomic<double> m_scale{Scale()};
    std::chrono::steady_clock::time_point m_firstAt, m_stoppedAt;
    // Last: it runs Run(), which uses every member above.
    std::thread m_thread;
};

} // namespace testwait
