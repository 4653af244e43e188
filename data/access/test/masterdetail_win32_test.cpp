// The delayed detail refresh with the real window timer: a run of master moves ends in exactly one
// refresh, and that refresh comes from the timer's message.
#include "data/access/test/masterdetail_fixture.h"

#include "core/win32.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace data;
using namespace data::testing;

namespace {

class MasterDetailOnWindows : public MasterDetailBase {
protected:
    // Dispatches the thread's messages for a while, or until the detail has refreshed.
    void Pump(int milliseconds, bool untilRefresh)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end && !(untilRefresh && detail.Reruns > 0)) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                wchar_t name[64] = {};
                GetClassNameW(msg.hwnd, name, 64);
                const bool detailTimer = msg.message == WM_TIMER && std::wstring(name) == L"TOraAlerterWindow";
                const int before = detail.Reruns;
                DispatchMessageW(&msg);
                if (detailTimer)
                    ++timerMessages;
                else
                    EXPECT_EQ(detail.Reruns, before) << "a refresh came with message " << msg.message;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    int timerMessages = 0;
};

} // namespace

TEST_F(MasterDetailOnWindows, TenMasterMovesGiveOneRefreshByTheTimersMessage)
{
    OpenDelayedAndMoveTenTimes(100);
    EXPECT_EQ(detail.Reruns, 0);

    Pump(10000, true);
    ASSERT_EQ(detail.Reruns, 1);
    EXPECT_EQ(timerMessages, 1);
    EXPECT_EQ(Items(), u"3,4");
    // The timer stopped with the refresh: no second one follows.
    Pump(400, false);
    EXPECT_EQ(detail.Reruns, 1);
    EXPECT_EQ(timerMessages, 1);
}
