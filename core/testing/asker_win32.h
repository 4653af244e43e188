// Another thread that asks the caller's thread for something over and over while the caller works,
// as the system asks a program's windows for an answer to find those that hang. A test then judges
// what the questions met: how many went unanswered, how long the longest waited.
//
// Such a count says something only if the asking thread ran while the work did. A thread just
// started on a busy machine may get no time slice before the work has ended, and a test that read
// the count after the work would then have asked nothing. So the asker has begun its first question
// before its constructor returns: the work starts with that question waiting for the caller's thread
// to answer it, and every later one comes while the work goes on. A thread that gets no time for a
// long while (the bound stretched with the load) is reported as the machine's, not the work's.
#pragma once

#include "core/testing/waits.h"
#include "core/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace testwait {

class Asker {
public:
    // Calls ask() over and over on another thread until stopped; ask() sends to the caller's thread
    // (a window of it) and waits for the answer, which the caller's work gives by pumping messages.
    explicit Asker(std::function<void()> ask) : m_ask(std::move(ask)), m_thread([this] { Run(); })
    {
        if (!Eventually([this] { return m_begun.load() > 0; }, std::chrono::seconds(30)))
            ADD_FAILURE() << "the asking thread got no time slice in 30 s (stretched with the load): "
                             "the machine gave it none, so the work could not be judged";
    }
    ~Asker() { Stop(); }
    Asker(const Asker&) = delete;
    Asker& operator=(const Asker&) = delete;

    // Stops the asking. Its last question may still be on its way: answered here, as the message loop
    // would.
    void Stop()
    {
        m_done = true;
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

private:
    void Run()
    {
        while (!m_done) {
            ++m_begun;
            m_ask();
        }
        m_asking = false;
    }

    std::function<void()> m_ask;
    std::atomic<bool> m_done{false}, m_asking{true};
    std::atomic<int> m_begun{0};
    // Last: it runs Run(), which uses every member above.
    std::thread m_thread;
};

} // namespace testwait
