// Title buttons, the title icon, the added title and the caption-button fade.
#include "skin/windows/form/titlebuttons.h"

#include "skin/engine/images/alphaimage.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/form/borderform.h"
#include "skin/windows/form/skinprovider.h"
#include "ui/application.h"
#include "ui/form.h"

#include <algorithm>

namespace skin {

// Keeps the rule that a held picture has a real size: a null or zero-sized source leaves the
// holder null. The copy is finished before the old picture is released, so passing the holder's
// own Get() is fine.
void OwnedGlyph::Assign(const ui::Bitmap* source)
{
    if (!source || source->Width() == 0 || source->Height() == 0) {
        m_bmp.reset();
        return;
    }
    auto copy = std::make_unique<ui::Bitmap>();
    copy->Assign(*source);
    m_bmp = std::move(copy);
}

// ---- TsTitleButton ----

void TsTitleButton::SetGlyph(const ui::Bitmap* value) { m_glyph.Assign(value); }

// Setting the value it already has costs no repaint. A button without an owner just stores the
// flag.
void TsTitleButton::SetVisible(bool value)
{
    if (m_visible == value)
        return;
    m_visible = value;
    if (m_owner)
        m_owner->RedrawFrame();
}

// Writes the fields directly, so no frame is repainted. dest keeps its own owner, visibility and
// BtnData, so its hit code and running fade stay its own.
void TsTitleButton::AssignTo(TsTitleButton& dest) const
{
    dest.Enabled = Enabled;
    dest.m_glyph = m_glyph;
    dest.Hint = Hint;
    dest.m_name = m_name;
    dest.UseSkinData = UseSkinData;
    dest.OnMouseDown = OnMouseDown;
    dest.OnMouseUp = OnMouseUp;
}

// ---- TacAddedTitle ----

TacAddedTitle::TacAddedTitle(TsSkinProvider* owner) : m_owner(owner)
{
    m_font.SetColor(ui::Color(0x1FFFFFFF)); // clNone: the caption's colours
}

// There is no check for an equal text, so each call outside loading repaints the owner's frame.
void TacAddedTitle::SetText(core::StringView value)
{
    m_text = core::String(value);
    Changed();
}

void TacAddedTitle::SetFont(const ui::Font& value)
{
    m_font = value;
    Changed();
}

// While the owner is still loading the change is only stored, without a repaint.
void TacAddedTitle::Changed()
{
    if (m_owner && !m_owner->HasState(core::csLoading))
        m_owner->RedrawFrame();
}

// ---- TacSBAnimation ----

TacSBAnimation::TacSBAnimation(core::Component* owner) : ui::Timer(owner)
{
    // The timer stays idle until StartAnimation or ChangeState enables it.
    SetEnabled(false);
    SetInterval(12);
    SetOnTimer([this](core::Object*) { OnAnimTimer(); });
}

// The button must still exist here, because its Timer pointer is cleared through PBtnData. The
// comparison leaves the pointer alone when the button has meanwhile been given another fade.
TacSBAnimation::~TacSBAnimation()
{
    SetEnabled(false);
    FreeImage();
    if (PBtnData && PBtnData->Timer == this)
        PBtnData->Timer = nullptr;
}

HWND TacSBAnimation::FormHandleOfImage() const { return AForm ? AForm->HandleIfAllocated() : nullptr; }

void TacSBAnimation::FreeImage()
{
    AForm.reset();
    ABmp.reset();
}

// Alpha added per level, in whole numbers: 10 steps give 25, 1 step gives 255. MaxIterations of 0
// or -1 gives 0, which avoids the division.
int TacSBAnimation::Step() const { return MaxIterations > 0 ? std::max(255 / MaxIterations, 0) : 0; }

// A rise begins again at level 1, while a fall goes on from the level reached, so leaving a
// half-lit button does not start from full alpha. Asking for the state already shown returns at
// once.
void TacSBAnimation::StartAnimation(int newState, bool toUp)
{
    if (newState == CurrentState)
        return;
    CurrentState = newState;
    if (newState != 0) {
        // Pressed drops the window and bitmap of the hot state, so that MakeImg and MakeForm build
        // both anew.
        if (newState == 2)
            FreeImage();
        CurrentLevel = 1;
        Up = toUp;
        UpdateForm(std::min(Step(), 255));
        ++CurrentLevel;
    } else {
        Up = false;
        --CurrentLevel;
        UpdateForm(std::min(Step(), 255));
    }
    // A single step has already shown alpha 255 above, so the pressed image stays up with no timer
    // running.
    if (MaxIterations > 1)
        SetEnabled(true);
}

// Only the direction is taken; the state argument is not used. CurrentLevel is kept, so a fade
// turned halfway continues from there.
void TacSBAnimation::ChangeState(int, bool toUp)
{
    Up = toUp;
    SetEnabled(true);
}

// With 10 steps StartAnimation shows 25, then the ticks show 50, 75 and so on to 225 at level 9,
// and the next tick shows the full 255. A fall counts the level back down to 0 and then removes
// the window.
void TacSBAnimation::OnAnimTimer()
{
    if (!Enabled())
        return;
    if (Up) {
        if (CurrentLevel >= MaxIterations) {
            CheckMouseLeave();
            if (MaxIterations != -1) {
                // -1 marks the rise as complete: the 255 frame is drawn once, and later ticks only
                // check whether the mouse has left. StartButtonFade sets a new count for the next
                // fade.
                MaxIterations = -1;
                UpdateForm(255);
            }
        } else {
            UpdateForm(std::min(Step() * CurrentLevel, 255));
            ++CurrentLevel;
        }
        return;
    }
    if (CurrentLevel <= 0) {
        // -1 matches none of the button states, so the next StartAnimation is not taken for a
        // repeat. Drawing at 0 before freeing also leaves LastBlend at 0.
        CurrentState = -1;
        SetEnabled(false);
        UpdateForm(0);
        FreeImage();
        return;
    }
    UpdateForm(std::min(Step() * CurrentLevel, 255));
    --CurrentLevel;
}

// Polls the cursor while a hot button is fully lit. The button's Rect is relative to the window's
// top left corner, not the client area: with the window at x 200, a cursor at 520 is tested as
// 320.
void TacSBAnimation::CheckMouseLeave()
{
    if (!PBtnData || !FormHandle)
        return;
    RECT r{};
    HWND base = BorderForm && BorderForm->Handle() ? BorderForm->Handle() : FormHandle;
    GetWindowRect(base, &r);
    POINT p{};
    GetCursorPos(&p);
    p.x -= r.left;
    p.y -= r.top;
    if (!PtInRect(&PBtnData->Rect, p)) {
        // Stopped before the message, since SendMessageW runs the owner's handler at once and a
        // fade started there must not be switched off afterwards.
        SetEnabled(false);
        SendMessageW(FormHandle, WM_MOUSELEAVE, 0, 0);
    }
}

// The glow is found by name: a button mask whose PropertyName is BICONCLOSE needs a
// BICONCLOSEGLOW0 in GLOBALINFO. Returns -1 when there is no such valid mask.
int TacSBAnimation::GlowMaskIndex() const
{
    SkinManager* manager = SkinData ? SkinData->GetSkinManager() : nullptr;
    if (!manager || !PBtnData || !manager->IsValidImgIndex(PBtnData->ImageIndex))
        return -1;
    const core::String name = manager->Mask(PBtnData->ImageIndex).PropertyName + u"GLOW0";
    const int global = manager->GetConstData().IndexGLobalInfo;
    const int i = manager->GetMaskIndex(global, u"GLOBALINFO", name);
    return manager->IsValidImgIndex(i) ? i : -1;
}

int TacSBAnimation::Offset() const
{
    SkinManager* manager = SkinData ? SkinData->GetSkinManager() : nullptr;
    if (!manager || !PBtnData || !manager->AllowGlowing() || CurrentState != 1)
        return 0;
    const TsSkinData& sd = manager->GetSkinData();
    // 8, 9 and 20 are HTMINBUTTON, HTMAXBUTTON and HTCLOSE. Help and the application's own buttons
    // get no margin.
    switch (PBtnData->HitCode) {
    case 8: return sd.BIMinGlowMargin;
    case 9: return sd.BIMaxGlowMargin;
    case 20: return sd.BICloseGlowMargin;
    default: return 0;
    }
}

// Screen rectangle of the image. With the window at x 200, a button at 300 and a glow margin of 6,
// a glow 52 wide spans 494 to 546. A zero margin gives the button's own cell, even if the skin has
// a glow mask.
RECT TacSBAnimation::GetFormBounds() const
{
    RECT r{};
    HWND base = BorderForm && BorderForm->Handle() ? BorderForm->Handle() : FormHandle;
    GetWindowRect(base, &r);
    const RECT& b = PBtnData ? PBtnData->Rect : RECT{};
    OffsetRect(&r, b.left, b.top);
    const int offset = Offset();
    const int glow = offset != 0 ? GlowMaskIndex() : -1;
    if (glow >= 0) {
        // SkinData cannot be null here: Offset returns 0 without a manager, and then no glow is
        // looked up.
        SkinManager* manager = SkinData->GetSkinManager();
        const MaskData& m = manager->Mask(glow);
        r.left -= offset;
        r.top -= offset;
        r.right = r.left + std::max(0, MaskImageWidth(m));
        r.bottom = r.top + std::max(0, MaskStateHeight(m));
    } else {
        r.right = r.left + std::max(0, int(b.right - b.left));
        r.bottom = r.top + std::max(0, int(b.bottom - b.top));
    }
    return r;
}

void TacSBAnimation::MakeForm()
{
    if (AForm)
        return;
    AForm = std::make_unique<ui::Form>(nullptr);
    AForm->SetTag(-98);
    AForm->SetBorderStyle(ui::bsNone);
    AForm->SetColor(ui::clRed);
    // Asking for the handle creates the window, which must exist before its styles can be changed.
    // WS_EX_TRANSPARENT lets the mouse through to the button, and WS_EX_TOOLWINDOW keeps the
    // window off the taskbar.
    HWND h = AForm->Handle();
    SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_TOOLWINDOW |
                                          WS_EX_TRANSPARENT | WS_EX_NOACTIVATE);
}

void TacSBAnimation::MakeImg()
{
    // A fade to normal reuses the last picture, so what fades out is the hot or pressed image and
    // not a newly painted normal one.
    if (CurrentState == 0 && ABmp)
        return;
    const RECT r = GetFormBounds();
    const int w = std::max(1, int(r.right - r.left)), h = std::max(1, int(r.bottom - r.top));
    if (!ABmp)
        ABmp = NewBmp32(w, h);
    SkinManager* manager = SkinData ? SkinData->GetSkinManager() : nullptr;
    if (!manager || !PBtnData)
        return;
    const int glow = GlowMaskIndex();
    const int code = PBtnData->HitCode;
    // The glow replaces the whole bitmap, size included, and nothing is painted under it.
    // UpdateForm therefore places the window by the bitmap's size.
    if (manager->AllowGlowing() && CurrentState == 1 && (code == 8 || code == 9 || code == 20) && glow >= 0) {
        const MaskData& m = manager->Mask(glow);
        if (m.Bmp)
            ABmp->Assign(*m.Bmp);
        return;
    }
    // The part of the owner's picture under the button, then the button's image in its state.
    ui::Bitmap* from = Provider && Provider->TempBmp() ? Provider->TempBmp() : SkinData->CacheBmp();
    int sx = PBtnData->Rect.left, sy = PBtnData->Rect.top;
    if (Provider && Provider->TempBmp() && from == Provider->TempBmp()) {
        // TempBmp holds only the right end of the caption. With a caption 400 wide and a bitmap of
        // 121, its first column is 278, so a button at 300 reads from 22.
        sx -= Provider->CaptionWidth() - from->Width() - 1;
    } else if (!Provider && ButtonsStrip && !ButtonsStrip->Empty() && from) {
        // The strip is aligned to the right edge of the image: for a strip of 120 and an image of
        // 400, a button at 300 reads from 20.
        sx += ButtonsStrip->Width() - from->Width();
        from = ButtonsStrip;
    }
    // The bitmap may still have the size of a glow or of an earlier cell.
    if (ABmp->Width() != w || ABmp->Height() != h)
        ABmp->SetSize(w, h);
    if (from && !from->Empty())
        BitBlt(ABmp->Canvas().Handle(), 0, 0, w, h, from->Canvas().Handle(), sx, sy, SRCCOPY);
    // CurrentState is -1 on the last frame of a fade-out, hence the lower limit of 0.
    if (manager->IsValidImgIndex(PBtnData->ImageIndex))
        PaintMaskGlyph(ABmp.get(), POINT{0, 0}, std::max(0, CurrentState), 1, manager->Mask(PBtnData->ImageIndex),
                       MakeCacheInfo(ABmp.get(), 0, 0));
    // UpdateForm blends with per-pixel alpha, so without a border form each pixel's alpha byte is
    // set to opaque. Otherwise whatever alpha the copied pixels carry would decide what shows.
    if (!BorderForm) {
        ui::PixelView v = ABmp->Pixels();
        for (int y = 0; y < v.Height(); ++y)
            for (int x = 0; x < v.Width(); ++x)
                v.Row(y)[x * 4 + 3] = 255;
    }
    // The hit code gives the index, so 1002 is button 2. The size check covers a code whose button
    // is no longer in the collection.
    if (Provider && code >= htUserButton && size_t(code - htUserButton) < Provider->TitleButtons().size()) {
        TsTitleButton& b = Provider->TitleButtons()[size_t(code - htUserButton)];
        if (b.HasGlyph()) {
            ui::Bitmap* g = b.Glyph();
            // A pressed glyph moves one pixel right and down from the centre.
            const int pressed = CurrentState == 2 ? 1 : 0;
            const int x = (w - g->Width()) / 2 + pressed, y = (h - g->Height()) / 2 + pressed;
            auto copy = NewBmp24(g->Width(), g->Height());
            BitBlt(copy->Canvas().Handle(), 0, 0, g->Width(), g->Height(), g->Canvas().Handle(), 0, 0, SRCCOPY);
            // The colour of the first pixel in the glyph's last row serves as the key for
            // transparency.
            CopyKeyedPiece(ABmp.get(), copy.get(), x, y, false, EmptyCacheInfo,
                           uint32_t(copy->PixelColor(0, copy->Height() - 1)),
                           Rect{0, 0, copy->Width(), copy->Height()});
        }
    }
}

void TacSBAnimation::UpdateForm(int blend)
{
    // Recorded before the checks, so LastBlend follows the fade even when no window can be shown.
    m_lastBlend = blend;
    if (!FormHandle || !PBtnData)
        return;
    MakeImg();
    MakeForm();
    if (!ABmp || !AForm)
        return;
    RECT r = GetFormBounds();
    // Centring on the bounds keeps a bitmap of another size over the button: a cell from 500 to
    // 540 has its centre at 520, so a bitmap 52 wide starts at 494.
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    r.left = cx - ABmp->Width() / 2;
    r.top = cy - ABmp->Height() / 2;
    HWND h = AForm->Handle();
    MoveWindow(h, r.left, r.top, ABmp->Width(), ABmp->Height(), FALSE);
    // SetWindowPos places a window below the one it is given, so passing the window above the
    // owner puts the image directly over the owner. With nothing above the owner, HWND_TOP is
    // used.
    HWND before = GetWindow(FormHandle, GW_HWNDPREV);
    SetWindowPos(h, before ? before : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
    SetWindowLongPtrW(h, GWL_EXSTYLE,
                      GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE);
    HDC screen = GetDC(nullptr);
    SIZE size{ABmp->Width(), ABmp->Height()};
    POINT src{0, 0};
    // blend scales the alpha of every pixel, so a fade step needs no repainting of the bitmap.
    BLENDFUNCTION bf{AC_SRC_OVER, 0, BYTE(std::clamp(blend, 0, 255)), AC_SRC_ALPHA};
    UpdateLayeredWnd(h, screen, nullptr, &size, ABmp->Canvas().Handle(), &src, 0, &bf, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
    // Shown only after the layered content is set, and without taking activation from the owner.
    ShowWindow(h, SW_SHOWNOACTIVATE);
}

// timers owns the fade, and the button only points to it. The fade keeps the button's address, so
// the button must not move or go away while its fade exists.
void StartButtonFade(std::vector<std::unique_ptr<TacSBAnimation>>& timers, const ButtonFadeOwner& owner,
                     TsCaptionButton& button, int state, int steps, bool up)
{
    if (!button.Timer) {
        timers.push_back(std::make_unique<TacSBAnimation>(nullptr));
        button.Timer = timers.back().get();
        button.Timer->CurrentState = 0;
    }
    TacSBAnimation* a = button.Timer;
    // Set again on each call, since the fade is reused and the owner's handles and bitmaps may
    // have changed.
    a->BorderForm = owner.BorderForm;
    a->FormHandle = owner.Handle;
    a->SkinData = owner.SkinData;
    a->Provider = owner.Provider;
    a->ButtonsStrip = owner.ButtonsStrip;
    a->PBtnData = &button;
    // Stops a fade still running before its step count changes; StartAnimation enables the timer
    // again only for more than one step.
    a->SetEnabled(false);
    a->SetInterval(12);
    a->MaxIterations = steps;
    a->StartAnimation(state, up);
}

void FadeToButtonState(TsCaptionButton& button,
                       const std::function<void(TsCaptionButton& button, int state, int steps, bool up)>& start)
{
    // Ten steps at 12 ms take about 120 ms, while the single step for pressed shows at once. State
    // -1 matches no branch.
    if (button.State == 1)
        start(button, 1, 10, true);
    else if (button.State == 2)
        start(button, 2, 1, true);
    else if (button.State == 0)
        start(button, 0, 10, false);
}

void DropButtonGlow(TsCaptionButton& button)
{
    if (button.GlowID < 0)
        return;
    RemoveGlowEffect(button.GlowID, &button);
    // Marks the glow as gone, so a second call does nothing.
    button.GlowID = -1;
}

int TitleMaskIndex(const SkinManager& manager, const TsCommonData& data, core::StringView name)
{
    const int i = manager.GetMaskIndex(manager.GetConstData().IndexGLobalInfo, u"GLOBALINFO", name);
    // The fallback index is returned unchecked, so callers must test it with IsValidImgIndex.
    return manager.IsValidImgIndex(i) ? i : manager.GetMaskIndex(data.SkinIndex, data.SkinSection(), name);
}

bool ReadSystemButtonMasks(const SkinManager& manager, int globalIndex, bool standardCaption, TsCaptionButton& close,
                           TsCaptionButton& max, TsCaptionButton& min, TsCaptionButton& help)
{
    const auto mask = [&](const char16_t* name) { return manager.GetMaskIndex(globalIndex, u"GLOBALINFO", name); };
    close.HitCode = HTCLOSE;
    max.HitCode = HTMAXBUTTON;
    min.HitCode = HTMINBUTTON;
    help.HitCode = HTHELP;
    static const char16_t* const smallNames[4] = {u"SICONCLOSE", u"SICONMAX", u"SICONMIN", u"SICONHELP"};
    static const char16_t* const bigNames[4] = {u"BICONCLOSE", u"BICONMAX", u"BICONMIN", u"BICONHELP"};
    const auto set = [&](bool big) {
        const char16_t* const* names = big ? bigNames : smallNames;
        close.ImageIndex = mask(names[0]);
        max.ImageIndex = mask(names[1]);
        min.ImageIndex = mask(names[2]);
        help.ImageIndex = mask(names[3]);
        // A big help image borrowed this way still counts as part of the small set, so
        // HaveAlignment stays false.
        if (!big && !manager.IsValidImgIndex(help.ImageIndex))
            help.ImageIndex = mask(u"BICONHELP");
        close.HaveAlignment = max.HaveAlignment = min.HaveAlignment = help.HaveAlignment = big;
    };
    set(standardCaption);
    // Taken before the switch to the big set, so the result is true even if that set does have a
    // close image. A standard caption has no further set to try.
    const bool closeMissing = !manager.IsValidImgIndex(close.ImageIndex);
    if (closeMissing && !standardCaption)
        set(true);
    return closeMissing;
}

// Rows from copyHeight down are not filled from image. The format is set first so that the strip
// is sized in image's format.
void StoreTitleStrip(ui::Bitmap& strip, ui::Bitmap& image, int x, int width, int height, int copyHeight)
{
    strip.SetPixelFormat(image.GetPixelFormat());
    strip.SetSize(width, height);
    if (width > 0 && copyHeight > 0)
        BitBlt(strip.Canvas().Handle(), 0, 0, width, copyHeight, image.Canvas().Handle(), x, 0, SRCCOPY);
}

// stripX must be the x given to StoreTitleStrip. For a strip stored from 280, a cell at 300 is
// read from column 20; rows are the same in both bitmaps. An empty cell copies nothing.
void RestoreFromTitleStrip(ui::Bitmap& image, ui::Bitmap& strip, int stripX, const RECT& cell)
{
    const int w = cell.right - cell.left, h = cell.bottom - cell.top;
    if (w > 0 && h > 0)
        BitBlt(image.Canvas().Handle(), cell.left, cell.top, w, h, strip.Canvas().Handle(), cell.left - stripX,
               cell.top, SRCCOPY);
}

} // namespace skin
