// The one message path: the handle map, the window method hook, reflection of notifications back to
// the child, component messages and errors stopped at the window procedure.
#include "core/thread.h"
#include "ui/test/uitest.h"
#include "ui/button.h"
#include "ui/customcontrol.h"
#include "ui/graphiccontrol.h"

namespace ui::test {
namespace {

using MessagePath = UiTest;

TEST_F(MessagePath, HandleMapFindsTheControlAndForgetsADestroyedWindow)
{
    std::unique_ptr<Form> form(new Form());
    auto* button = new Button(form.get());
    button->SetParent(form.get());
    // Asking for the handle makes the window. The value is kept because it is the lookup key after
    // the button has given the window up.
    HWND window = button->Handle();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WinControl::FindControl(window), button);
    EXPECT_EQ(WinControl::FindControl(form->Handle()), form.get());
    // Only the window goes; the Button object stays and makes a new window when its handle is next
    // asked for.
    button->DestroyHandle();
    EXPECT_FALSE(button->HandleAllocated());
    EXPECT_EQ(WinControl::FindControl(window), nullptr);
    EXPECT_FALSE(IsWindow(window));
    // Made again on demand, under its parent.
    EXPECT_EQ(GetParent(button->Handle()), form->Handle());
}

// One hook has to see both ways in: messages the system delivers to the window, and those given
// straight to the control by Perform.
TEST_F(MessagePath, ChainedWindowProcSeesSystemMessagesAndPerformAndPassesThemOn)
{
    std::unique_ptr<Form> form(new Form());
    auto* button = new Button(form.get());
    button->SetParent(form.get());
    button->HandleNeeded();
    std::vector<UINT> seen;
    // The hook replaces the method in force, so it must call the previous one itself. Without that
    // call WM_SETTEXT would never reach the system's procedure and the caption would not change.
    WndMethod previous = button->WindowProc();
    button->SetWindowProc([&](Message& message) {
        seen.push_back(message.Msg);
        previous(message);
    });
    SendMessageW(button->Handle(), WM_SETTEXT, 0, LPARAM(L"确定"));
    EXPECT_EQ(button->Caption(), u"确定"); // passed on to the system's procedure
    EXPECT_EQ(button->Perform(CM_MOUSEENTER), 0);
    EXPECT_NE(std::find(seen.begin(), seen.end(), UINT(WM_SETTEXT)), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), CM_MOUSEENTER), seen.end());
    button->SetWindowProc(nullptr); // back to the control's own method
    // Emptied after the hook is removed, so anything found below could only come from a hook still
    // in place.
    seen.clear();
    button->Perform(CM_MOUSELEAVE);
    EXPECT_TRUE(seen.empty());
}

// A system button answers BM_CLICK by sending WM_COMMAND to its parent, not to itself. The form
// hands it back to the button under a shifted number, and one click must still give one OnClick.
TEST_F(MessagePath, CommandOfAChildIsReflectedToItAsCnCommand)
{
    std::unique_ptr<Form> form(new Form());
    auto* button = new Button(form.get());
    button->SetParent(form.get());
    int clicks = 0;
    button->OnClick = [&](core::Object* sender) {
        EXPECT_EQ(sender, button);
        ++clicks;
    };
    std::vector<UINT> seen;
    WndMethod previous = button->WindowProc();
    button->SetWindowProc([&](Message& message) {
        seen.push_back(message.Msg);
        previous(message);
    });
    SendMessageW(button->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
    // WM_COMMAND is 0x0111, so the reflected message is 0xBC00 + 0x0111 = 0xBD11.
    EXPECT_NE(std::find(seen.begin(), seen.end(), UINT(0xBC00 + WM_COMMAND)), seen.end());
}

// The system asks the parent for a button's background brush. The form must pass the question on,
// so the brush has the button's colour and not its own.
TEST_F(MessagePath, ControlColourRequestIsAnsweredByTheChild)
{
    std::unique_ptr<Form> form(new Form());
    auto* button = new Button(form.get());
    button->SetParent(form.get());
    button->SetColor(clRed);
    HDC dc = GetDC(button->Handle());
    auto brush = HBRUSH(SendMessageW(form->Handle(), WM_CTLCOLORBTN, WPARAM(dc), LPARAM(button->Handle())));
    LOGBRUSH info{};
    // GetObjectW returns the number of bytes it stored, so a null or wrong handle stops the test
    // before the colour is read.
    ASSERT_EQ(GetObjectW(brush, sizeof info, &info), int(sizeof info));
    // A COLORREF is 0x00BBGGRR, so red is in the low byte.
    EXPECT_EQ(info.lbColor, COLORREF(0x0000FF));
    ReleaseDC(button->Handle(), dc);
}

// The handler runs below system code, which C++ exceptions must not unwind through. SendMessageW
// therefore has to return normally, with the error's text in m_errors.
TEST_F(MessagePath, ErrorOfAHandlerStopsAtTheWindowProcedureAndReachesTheApplication)
{
    std::unique_ptr<Form> form(new Form());
    auto* button = new Button(form.get());
    button->SetParent(form.get());
    button->OnClick = [](core::Object*) { throw core::EConvertError(u"'x' is not a valid integer value"); };
    SendMessageW(button->Handle(), BM_CLICK, 0, 0);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], u"'x' is not a valid integer value");

    // The silent exception is swallowed without a report.
    button->OnClick = [](core::Object*) { core::Abort(); };
    SendMessageW(button->Handle(), BM_CLICK, 0, 0);
    // Still the one error from the first click; Abort added none.
    EXPECT_EQ(m_errors.size(), 1u);
}

TEST_F(MessagePath, WithoutAnErrorHandlerTheErrorIsShownInAMessageBox)
{
    // Without a handler the report goes to the message box service, where m_box records it. The
    // application title becomes the caption.
    App().OnException = nullptr;
    App().SetTitle(u"客户端");
    std::unique_ptr<Form> form(new Form());
    auto* button = new Button(form.get());
    button->SetParent(form.get());
    button->OnClick = [](core::Object*) { throw core::Exception(u"失败"); };
    SendMessageW(button->Handle(), BM_CLICK, 0, 0);
    ASSERT_EQ(m_box.Calls().size(), 1u);
    // The message has no closing stop of its own; one is added for display.
    EXPECT_EQ(m_box.Calls()[0].text, u"失败.");
    EXPECT_EQ(m_box.Calls()[0].caption, u"客户端");
    EXPECT_EQ(m_box.Calls()[0].flags, unsigned(mbOK | mbIconError));
}

// A windowless control that counts what reaches it.
class Probe : public GraphicControl {
public:
    using GraphicControl::GraphicControl;
    // Tells whether the control's own painting ran, which the colour on the screen alone would not
    // prove.
    int paints = 0;

protected:
    // The rectangle starts at 0, 0, so the colour lands in the right place only if the canvas has
    // its origin at the control's corner.
    void Paint(Canvas& canvas) override
    {
        ++paints;
        canvas.SetBrushColor(clLime);
        canvas.FillRect(RECT{0, 0, Width(), Height()});
    }
};

// The probe has no window, so the mouse messages go to the form in the form's client coordinates.
// The form must find the child under the point; the probe covers x 10 to 59 and y 10 to 29.
TEST_F(MessagePath, MouseOverAWindowlessChildEntersAndLeavesIt)
{
    std::unique_ptr<Form> form(new Form());
    auto* probe = new Probe(form.get());
    probe->SetParent(form.get());
    probe->SetBounds(10, 10, 50, 20);
    int enters = 0, leaves = 0, clicks = 0;
    probe->OnMouseEnter = [&](core::Object*) { ++enters; };
    probe->OnMouseLeave = [&](core::Object*) { ++leaves; };
    probe->OnClick = [&](core::Object*) { ++clicks; };
    HWND window = form->Handle();
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(20, 15));
    // A second move inside the same control must not count as entering again.
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(25, 16));
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(App().MouseControl(), probe);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 15));
    // One pixel away from the press but still inside the probe, so the pair is a click.
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(21, 15));
    EXPECT_EQ(clicks, 1);
    // This point is on the bare form, so the probe is left and the form itself becomes the control
    // under the mouse.
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(200, 150));
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(App().MouseControl(), form.get());
    // The numbers other modules rely on.
    EXPECT_EQ(CM_MOUSEENTER, 0xB013u);
    EXPECT_EQ(CM_MOUSELEAVE, 0xB014u);
}

TEST_F(MessagePath, WindowlessChildIsPaintedByItsParent)
{
    std::unique_ptr<Form> form(new Form());
    auto* probe = new Probe(form.get());
    probe->SetParent(form.get());
    probe->SetBounds(10, 10, 50, 20);
    form->SetBounds(100, 100, 200, 150);
    form->Show();
    // UpdateWindow sends a pending WM_PAINT at once, so the pixels can be read without running the
    // message loop.
    UpdateWindow(form->Handle());
    EXPECT_GE(probe->paints, 1);
    HDC dc = GetDC(form->Handle());
    COLORREF inside = GetPixel(dc, 20, 15);
    // Well outside the probe; lime here would mean that its fill was not kept to its own bounds.
    COLORREF outside = GetPixel(dc, 100, 100);
    ReleaseDC(form->Handle(), dc);
    EXPECT_EQ(inside, COLORREF(0x00FF00));
    EXPECT_NE(outside, COLORREF(0x00FF00));
}

TEST_F(MessagePath, ChainedWindowMethodPaintsAWindowlessChildInsteadOfIt)
{
    std::unique_ptr<Form> form(new Form());
    auto* probe = new Probe(form.get());
    probe->SetParent(form.get());
    probe->SetBounds(10, 10, 50, 20);
    form->SetBounds(100, 100, 200, 150);
    WndMethod previous = probe->WindowProc();
    int taken = 0;
    probe->SetWindowProc([&](Message& message) {
        // For a windowless control the device context travels in WParam of WM_PAINT. Any other
        // message goes on to the previous method, or the control would stop working.
        if (message.Msg != WM_PAINT || !message.WParam)
            return previous(message);
        // This branch returns without calling the previous method, so Paint never runs and paints
        // stays at 0.
        ++taken;
        HDC dc = reinterpret_cast<HDC>(message.WParam);
        RECT r{0, 0, probe->Width(), probe->Height()};
        HBRUSH red = CreateSolidBrush(0x0000FF);
        FillRect(dc, &r, red);
        DeleteObject(red);
    });
    form->Show();
    UpdateWindow(form->Handle());
    HDC dc = GetDC(form->Handle());
    const COLORREF onScreen = GetPixel(dc, 20, 15);
    ReleaseDC(form->Handle(), dc);
    // An off-screen copy goes the same way.
    HDC mem = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 50;
    info.bmiHeader.biHeight = 20;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    // A new memory device context holds only a 1 by 1 monochrome bitmap, so a 24-bit one of the
    // probe's size is selected to receive the colour.
    HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    probe->PaintTo(mem);
    // PaintTo draws at the origin of the target, so 5, 5 is inside the control although it sits at
    // 10, 10 on the form.
    const COLORREF copied = GetPixel(mem, 5, 5);
    // A bitmap cannot be deleted while it is selected, so the old one goes back first.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    // At least one for the form's window and one for the off-screen copy.
    EXPECT_GE(taken, 2);
    EXPECT_EQ(probe->paints, 0);
    EXPECT_EQ(onScreen, COLORREF(0x0000FF));
    EXPECT_EQ(copied, COLORREF(0x0000FF));
    probe->SetWindowProc(previous);
}

TEST_F(MessagePath, ShowingChangedReachesChildrenWhenTheFormShowsAndHides)
{
    std::unique_ptr<Form> form(new Form());
    auto* button = new Button(form.get());
    button->SetParent(form.get());
    int changes = 0;
    WndMethod previous = button->WindowProc();
    button->SetWindowProc([&](Message& message) {
        if (message.Msg == CM_SHOWINGCHANGED)
            ++changes;
        previous(message);
    });
    form->Show();
    EXPECT_TRUE(button->Showing());
    form->Hide();
    EXPECT_FALSE(button->Showing());
    // Exactly one message for showing and one for hiding; a repeated notification would fail here
    // too.
    EXPECT_EQ(changes, 2);
}

TEST_F(MessagePath, FontOfTheParentReachesChildrenThatFollowIt)
{
    std::unique_ptr<Form> form(new Form());
    auto* own = new Button(form.get());
    own->SetParent(form.get());
    // Changing the button's own font ends its following of the parent. This comes before the
    // form's font changes, so the height of -20 has to survive them.
    own->Font().SetHeight(-20);
    auto* follower = new Button(form.get());
    follower->SetParent(form.get());
    form->Font().SetName(u"宋体");
    form->Font().SetHeight(-12);
    EXPECT_EQ(follower->Font().Name(), u"宋体");
    EXPECT_TRUE(follower->ParentFont());
    EXPECT_EQ(own->Font().Height(), -20);
    EXPECT_FALSE(own->ParentFont());
    // The window must have been given the same font handle that the control reports, not just have
    // its properties updated.
    EXPECT_EQ(HFONT(SendMessageW(follower->Handle(), WM_GETFONT, 0, 0)), follower->Font().Handle());
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

// Reports through a reference which thread ran its synchronised call: 42 for the main thread, -1
// for another. The number referred to must outlive the worker.
class Worker : public core::Thread {
public:
    explicit Worker(std::atomic<int>& result) : core::Thread(true), m_result(result) {}

protected:
    void Execute() override
    {
        // The call runs on the main thread while this one waits for it.
        Synchronize([&] { m_result = core::CurrentThreadId() == core::MainThreadId() ? 42 : -1; });
    }

private:
    std::atomic<int>& m_result;
};

TEST_F(MessagePath, WorkerSynchronizeRunsInTheMessageLoop)
{
    // Records the calling thread as the main one, which the worker's check compares against.
    core::SetMainThread();
    std::atomic<int> result{0};
    std::unique_ptr<Worker> worker(new Worker(result));
    worker->Start();
    // The loop sleeps in WaitMessage until the worker's wake message arrives.
    for (int i = 0; i < 200 && result == 0; ++i)
        App().HandleMessage();
    // The thread has ended before the result is judged and the worker is freed.
    worker->WaitFor();
    EXPECT_EQ(result, 42);
}

} // namespace
} // namespace ui::test
