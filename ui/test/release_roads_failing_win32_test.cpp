// Disabled until mended: run with --gtest_also_run_disabled_tests.
// A form released while its own modal loop runs (a timer of the application's, a session that ends):
// the loop goes on with the form, so the release waits until ShowModal returned.
#include "ui/test/uitest.h"
#include "ui/control.h"

namespace ui::test {
namespace {

struct ModalTimer {
    static inline Form* form = nullptr;
    static inline bool waits = false, fired = false;
    static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD)
    {
        KillTimer(nullptr, id);
        fired = true;
        form->Release();
        // What Application::Release decides on when the release arrives inside the loop: a form
        // that no method holds is freed at once, and ShowModal then reads its result from freed
        // memory. The loop is ended here instead, so that the probe itself stays sound.
        waits = Control::MethodRunning(form);
        form->SetModalResult(mrOk);
    }
};

class ModalLoopRelease : public UiTest {};

TEST_F(ModalLoopRelease, DISABLED_AFormReleasedInsideItsOwnShowModalWaitsForTheLoop)
{
    auto* form = new Form();
    ModalTimer::form = form;
    ModalTimer::fired = ModalTimer::waits = false;
    SetTimer(nullptr, 0, 20, &ModalTimer::Fire);
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_TRUE(ModalTimer::fired);
    EXPECT_TRUE(ModalTimer::waits) << "a release dispatched inside ShowModal frees the form under its loop";
    Pump();
}

} // namespace
} // namespace ui::test
