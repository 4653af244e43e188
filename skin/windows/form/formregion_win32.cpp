// The skinned form's window region (the key-coloured corners of its border masks cut away, or the
// form cut down to its inner part when a border window draws the frame), the switching of the
// extended border window and the provider's side of it, the caption-button fades, and the layered
// trick that hides a form while its show animation prepares.
#include "skin/windows/form/skinprovider.h"

#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/form/borderform.h"
#include "skin/windows/form/sysmenu.h"
#include "ui/application.h"

namespace skin {

// The provider as the border window's owner.
class ProviderBorderOwner : public BorderFormOwner {
public:
    // Only a reference is kept. The provider holds this object in m_borderOwner, so the provider
    // has to outlive it, and UpdateExtBorders drops the border window before this owner.
    explicit ProviderBorderOwner(TsSkinProvider& p) : m_p(p) {}
    HWND OwnerHandle() const override { return m_p.Form ? m_p.Form->HandleIfAllocated() : nullptr; }
    TsCommonData* OwnerSkinData() const override { return m_p.SkinData(); }
    FormFrame OwnerFrame() const override { return m_p.Frame(); }
    int OwnerCaptionHeight(bool checkSkin) const override { return m_p.CaptionHeight(checkSkin); }
    int OwnerMenuHeight() const override { return m_p.Form && m_p.Form->Menu() ? m_p.MenuHeight() : 0; }
    RECT IconRect() const override
    {
        const Rect r = m_p.TitleIconRect();
        return RECT{r.Left, r.Top, r.Right, r.Bottom};
    }
    TitleHitInput TitleButtons() const override { return m_p.HitInput(POINT{}); }
    void SetHotHT(int code, bool) override { m_p.SetHotCode(code, true); }
    void PaintAll() override { m_p.PaintFormCache(); }
    void KillAnimations() override { m_p.FreeButtonTimers(); }
    ShowCheck CheckShow() const override
    {
        // The order of the tests decides the answer. An animating or updating form answers Skip
        // even while it is being destroyed, so SwitchOff is only given once the form is idle. A
        // missing application window merely leaves out the iconic test.
        ui::Form* form = m_p.Form;
        if (!form || m_p.fAnimating || m_p.FCommonData->FUpdating || !m_p.FDrawNonClientArea)
            return ShowCheck::Skip;
        if (IsDestroying(form) || m_p.m_destroying)
            return ShowCheck::SwitchOff;
        HWND app = ui::Application::Instance().Handle();
        if (!form->Visible() || !IsWindowVisible(form->HandleIfAllocated()) || (app && IsIconic(app)))
            return ShowCheck::Hide;
        return ShowCheck::Show;
    }
    int ExtHitTest(ui::Message& message) override
    {
        if (!m_p.OnExtHitTest)
            return 0;
        // The result is zeroed first, so a handler that sets nothing gives 0, the same answer as
        // having no handler.
        message.Result = 0;
        m_p.OnExtHitTest(message);
        return int(message.Result);
    }
    void EndPendingDrag(POINT screen) override
    {
        // ResizingProvider is shared by all providers, so the resize is ended and the capture
        // released only when this provider started it. The pressed flag is cleared in either case.
        ProviderUnitState& state = ProviderState();
        if (state.ResizingProvider == &m_p) {
            m_p.EndBorderResize(screen, true);
            ReleaseCapture();
        }
        state.CaptionBtnPressed = false;
    }
    bool TitleDoubleClick() override
    {
        HWND h = OwnerHandle();
        const FormButtonRules r = m_p.ButtonRules();
        // With a skinned border, the double click needs a visible close button and an enabled
        // maximise or restore button. Without one, a minimised window is restored regardless of
        // the buttons.
        if ((r.VisibleClose() && (r.EnabledMax() || r.EnabledRestore())) || (!m_p.HasSkinnedBorder() && IsIconic(h))) {
            SendMessageW(h, WM_SYSCOMMAND, IsZoomed(h) || IsIconic(h) ? SC_RESTORE : SC_MAXIMIZE, 0);
            if (m_p.SystemMenu)
                m_p.SystemMenu->UpdateItems(false);
        }
        return true;
    }
    bool OwnerAlphaBlend(BYTE& value) const override
    {
        if (!m_p.Form || !m_p.Form->AlphaBlend())
            return false;
        // The value is written only when true is returned; on false the caller's byte stays as it
        // was.
        value = m_p.Form->AlphaBlendValue();
        return true;
    }
    RECT OwnerClientInImage() const override
    {
        // The client size is shifted by the offsets: with offsets 8 and 30 and a client of 400 by
        // 300 the answer is 8, 30, 408, 330.
        const FormFrame f = m_p.Frame();
        return RECT{m_p.OffsetX(), m_p.OffsetY(), m_p.OffsetX() + f.ClientWidth, m_p.OffsetY() + f.ClientHeight};
    }
    bool OwnerModal() const override { return m_p.Form && m_p.Form->Modal(); }

private:
    TsSkinProvider& m_p;
};

// ---- Regions ----

void TsSkinProvider::PrepareArOR()
{
    // Clearing comes before the early return, so without a manager or form no cuts of an earlier
    // skin remain for CreateFormRgn to use.
    ArOR.clear();
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!manager || !Form)
        return;
    const FormFrame f = Frame();
    CollectCornerKeyRects(ArOR, *manager, FCommonData->BorderIndex, TitleSkinIndexOf(), skin::CaptionWidth(f),
                          f.WindowHeight);
}

HRGN TsSkinProvider::CreateFormRgn(int x, int y)
{
    if (!Form)
        return nullptr;
    const FormFrame f = Frame();
    return RegionWithoutCuts(ArOR, x, y, skin::CaptionWidth(f), f.WindowHeight);
}

namespace {

// The region is applied again at every non-client paint; handing the system an equal one would
// only make it work out the window's visible area again, which costs more than the paint.
bool SameAsWindowRgn(HWND wnd, HRGN rgn)
{
    if (!rgn)
        return false;
    // GetWindowRgn copies into a region that must already exist, hence the empty one. It answers
    // ERROR for a window without a region, which counts as different.
    HRGN current = CreateRectRgn(0, 0, 0, 0);
    const bool same = current && GetWindowRgn(wnd, current) != ERROR && EqualRgn(current, rgn);
    if (current)
        DeleteObject(current);
    return same;
}

} // namespace

// True means the region was handed to the system; every early exit and an equal region give false.
// An equal region is skipped when no repaint is asked for or when keepSame is set, so repaint
// without keepSame sets it every time.
bool TsSkinProvider::ApplyFormRgn(bool repaint, bool keepSame)
{
    if (!FDrawNonClientArea || InMenu || !Form || !Form->HandleAllocated())
        return false;
    const FormFrame f = Frame();
    if (!HasSkinnedBorder() && !f.Iconic)
        return false;
    if (f.WindowWidth <= 0 || f.WindowHeight <= 0)
        return false;
    HWND h = Form->Handle();
    // Another window procedure in the chain may keep the region for itself until the first paint.
    if (!FirstInitialized && SendMessageW(h, WM_REGION_PROBE, 0x41A2, 0) == 0x41A2)
        return false;
    // SetWindowRgn sends window position messages before it returns, and the flag stays up
    // meanwhile so that code reached from them can tell the change comes from here.
    RgnChanging = true;
    HRGN rgn = nullptr;
    const ui::SizeConstraints& c = Form->Constraints();
    if (f.ExBorders) {
        const int a = SysBorderWidth(f, false);
        // The border window draws the frame, so only the inner part is kept. With a border of 8, a
        // caption of 30 and a window of 800 by 600, the region is 8, 38, 792, 592, or starts at 34
        // when FSysExHeight is set.
        const int b = FSysExHeight ? a + skin::CaptionHeight(f, false) - 4 : skin::CaptionHeight(f, false) + a;
        rgn = CreateRectRgn(a, b, f.WindowWidth - a, f.WindowHeight - a);
    } else if (!f.Zoomed || c.MaxWidth > 0 || c.MaxHeight > 0 || f.MDIChild) {
        rgn = CreateFormRgn(0, 0);
    } else {
        // A maximised window normally reaches past the screen edges by its border width, so those
        // strips are cut off and the corner cuts are not needed. A maximised form with a size
        // limit or inside an MDI parent takes the branch above.
        const int dx = SysBorderWidth(f, false), dy = PlainBorderWidth(f, false);
        rgn = CreateRectRgn(dx, dy, f.WindowWidth - dx, f.WindowHeight - dy);
    }
    RgnChanged = true;
    bool applied = true;
    if ((!repaint || keepSame) && SameAsWindowRgn(h, rgn)) {
        // An unused region still belongs to this code and must be deleted. Once SetWindowRgn has
        // taken one, the system owns it and it must not be touched again.
        DeleteObject(rgn);
        applied = false;
    } else {
        SetWindowRgn(h, rgn, repaint ? TRUE : FALSE);
    }
    RgnChanging = false;
    return applied;
}

void TsSkinProvider::ApplyFormRegion()
{
    // The cuts are rebuilt first because CreateFormRgn reads them from ArOR; ApplyFormRgn called
    // alone works with the last list.
    PrepareArOR();
    ApplyFormRgn(true);
}

// ---- Extended borders ----

void TsSkinProvider::UpdateExtBorders(bool allowed)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    HWND h = Form ? Form->HandleIfAllocated() : nullptr;
    const FormFrame f = Frame();
    // Every condition must hold at once, and the same test serves both directions: when one stops
    // holding, the next call takes an existing border window down.
    const bool can = allowed && h && manager && HasSkinnedBorder() && FDrawNonClientArea && !GetParent(h) &&
                     !f.MDIChild && FAllowExtBorders && !m_destroying && LayeredWindowsAvailable() &&
                     manager->ShadowTemplate(true) && manager->GetConstData().ExBorder >= 0;
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (can) {
        if (m_borderForm)
            return;
        // The owner is made first because the border window is given a bare pointer to it; the
        // teardown below goes in the reverse order for the same reason.
        m_borderOwner = std::make_unique<ProviderBorderOwner>(*this);
        m_borderForm = std::make_unique<TacBorderForm>(m_borderOwner.get());
        FCommonData->BGChanged = true;
        // The cache needs an alpha channel while the border window exists and goes back to 24 bits
        // without it. BGChanged is set each time so that the image is painted anew.
        if (cache && !cache->Empty())
            cache->SetPixelFormat(ui::pf32bit);
        RgnChanged = true;
        m_borderForm->UpdateExBordersPos(true, 255);
        return;
    }
    if (!m_borderForm)
        return;
    // Running fades were given the bare border window pointer in StartBtnAnimation, so they must
    // end before that window is freed.
    FreeButtonTimers();
    m_borderForm.reset();
    m_borderOwner.reset();
    FCommonData->BGChanged = true;
    RgnChanged = true;
    if (cache && !cache->Empty())
        cache->SetPixelFormat(ui::pf24bit);
}

HWND TsSkinProvider::BorderWindow() const { return m_borderForm ? m_borderForm->Handle() : nullptr; }

POINT TsSkinProvider::FormImageOrigin() const
{
    if (!BorderForm())
        return POINT{0, 0};
    const FormFrame f = Frame();
    const Rect shadow = ShadowSize();
    // The form starts inside the image after the shadow and the extra frame: a left shadow of 10
    // and an extra of 2 put it at x = 12.
    return POINT{shadow.Left + ExBorderExtra(f), shadow.Top + ExTitleExtra(f)};
}

RECT TsSkinProvider::FormImagePlace() const
{
    RECT r{};
    if (!Form->HandleAllocated() || !GetWindowRect(Form->HandleIfAllocated(), &r) || !BorderForm())
        return r;
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!cache || cache->Empty())
        return r;
    return BorderForm()->PlaceFor(r, SIZE{cache->Width(), cache->Height()});
}

void TsSkinProvider::UpdateExBordersPos(bool repaint, BYTE alpha)
{
    if (m_borderForm)
        m_borderForm->UpdateExBordersPos(repaint, alpha);
}

void TsSkinProvider::MakeBorderRegion()
{
    if (m_borderForm && m_borderForm->Handle())
        SetWindowRgn(m_borderForm->Handle(), m_borderForm->MakeRgn(), FALSE);
}

// ---- Caption-button fades ----

void TsSkinProvider::FreeButtonTimers()
{
    // The buttons let go of their timers before the list is emptied, so none is left pointing at a
    // fade that no longer exists.
    for (TsCaptionButton* b : {&ButtonClose, &ButtonMax, &ButtonMin, &ButtonHelp})
        b->Timer = nullptr;
    for (TsTitleButton& t : FTitleButtons)
        t.BtnData.Timer = nullptr;
    m_buttonTimers.clear();
}

void TsSkinProvider::StartBtnAnimation(TsCaptionButton& button, int state, int steps, bool up)
{
    if (!Form || !Form->HandleAllocated())
        return;
    StartButtonFade(m_buttonTimers, {m_borderForm.get(), Form->Handle(), FCommonData.get(), this, nullptr}, button,
                    state, steps, up);
}

// ---- The show animation's layered trick ----

bool SetLayeredForAnimation(HWND wnd, bool enable)
{
    if (!wnd)
        return false;
    const LONG_PTR ex = GetWindowLongPtrW(wnd, GWL_EXSTYLE);
    if (!enable) {
        // The style bit is cleared directly, without a hide message, and before the layered bit
        // goes, so the window no longer counts as visible when it stops being layered.
        SetWindowLongPtrW(wnd, GWL_STYLE, GetWindowLongPtrW(wnd, GWL_STYLE) & ~LONG_PTR(WS_VISIBLE));
        SetWindowLongPtrW(wnd, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
        return false;
    }
    // True is returned only when this call added the layered style. A window that already had it
    // is left untouched and gives false.
    if (ex & WS_EX_LAYERED)
        return false;
    SetWindowLongPtrW(wnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    HDC screen = GetDC(nullptr);
    auto bmp = NewBmp32(1, 1);
    SIZE size{0, 0};
    POINT src{0, 0};
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 10, AC_SRC_ALPHA};
    UpdateLayeredWnd(wnd, screen, nullptr, &size, bmp->Canvas().Handle(), &src, 0x1FFFFFFF, &bf, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
    return true;
}

} // namespace skin
