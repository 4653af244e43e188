// Fading: the decision, the start and stop of a fade, and the two fade timers.
#include "skin/engine/painting/fade.h"

#include "core/exception.h"
#include "skin/engine/data/command.h"
#include "skin/engine/painting/commondata.h"
#include "skin/engine/data/effects.h"
#include "skin/engine/painting/graphutils.h"
#include "ui/application.h"
#include "ui/bitmap.h"
#include "ui/canvas.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {
namespace {

constexpr unsigned kFadeStepMs = 10;

// The manager's button events; none without its effects settings.
TacBtnEvents ButtonAnimEvents(SkinManager* manager)
{
    const TacAnimEffects* effects = manager->AnimEffects();
    return effects && effects->Buttons ? effects->Buttons->Events : 0;
}

const SectionData* SectionOf(TsCommonData* data) { return data ? data->Section() : nullptr; }

ui::Control* ControlOf(TsCommonData* data) { return data ? data->OwnerControl() : nullptr; }

bool Terminating() { return ui::Application::Instance().Terminated(); }

// The window of a windowed control that has one, else null.
HWND WindowOf(ui::Control* control)
{
    auto* windowed = dynamic_cast<ui::WinControl*>(control);
    return windowed && windowed->HandleAllocated() ? windowed->HandleIfAllocated() : nullptr;
}

// A null source gives an empty bitmap, not null, so BmpFrom is set even when the control has no
// cache yet.
std::unique_ptr<ui::Bitmap> CopyOf(ui::Bitmap* bmp)
{
    auto copy = std::make_unique<ui::Bitmap>();
    if (bmp)
        copy->Assign(*bmp);
    return copy;
}

// The old picture blended with the cache: the old one weighs alpha of 255.
std::unique_ptr<ui::Bitmap> Frame(ui::Bitmap* from, ui::Bitmap* cache, int alpha)
{
    auto frame = CopyOf(from);
    frame->SetPixelFormat(ui::pf24bit);
    // GDI may still hold batched drawing; it has to reach the bitmaps before their pixels are
    // blended.
    GdiFlush();
    BlendSameSizeBmps(frame.get(), cache, uint8_t(alpha));
    return frame;
}

} // namespace

int FadeAlpha(int level, int iterations)
{
    // Without steps nothing of the old picture is left, and the division below is avoided.
    if (iterations == 0)
        return 0;
    // With 5 iterations, level 1 gives 255 - 51 = 204 and level 3 gives 255 - 153 = 102. Level 5
    // gives 255 - 256 = -1, which the clamp turns into 0, so the last step shows the new picture
    // alone.
    return std::clamp(255 - level * 256 / iterations, 0, 255);
}

// ---- Decisions ----

bool AnimEventAllowed(TacAnimatEvent event, TacAnimatEvents events, SkinManager* manager)
{
    if (!manager)
        manager = DefaultManager();
    // An event named outright needs no manager, so this test comes before the one for null.
    if (events & event)
        return true;
    if (!(events & aeGlobalDef) || !manager)
        return false;
    // From here the manager decides: with events 20 (aeGlobalDef and aeMouseDown) a mouse enter is
    // looked up as beMouseEnter among the manager's button events.
    TacBtnEvent be = beMouseUp;
    switch (event) {
    case aeMouseEnter: be = beMouseEnter; break;
    case aeMouseLeave: be = beMouseLeave; break;
    case aeMouseDown: be = beMouseDown; break;
    default: be = beMouseUp; break;
    }
    return (ButtonAnimEvents(manager) & be) != 0;
}

void RepaintWithFade(TsFadeTimer*& fadeTimer, TsCommonData* data, bool pressed, bool allowFade,
                     TFadeDirection direction)
{
    if (!data || !data->Skinned())
        return;
    const SectionData* s = SectionOf(data);
    // BGChanged must still be false here: only then does the cache show the control as it was
    // before this change and can serve as the old picture.
    const bool canFade = allowFade && !Engine().SkinChangeInProgress && s && s->FadingEnabled && !Engine().FadingSuspended &&
                         data->CacheBmp() && !data->BGChanged;
    // Set after canFade has read it and before either branch, so that both a fade and a plain
    // repaint find the cache marked as outdated.
    data->BGChanged = true;
    if (canFade) {
        StartFadeTimer(fadeTimer, data, pressed, direction);
    } else {
        StopFadeTimer(fadeTimer, data);
        if (ui::Control* control = ControlOf(data))
            control->Repaint();
    }
    data->UpdateGlow(pressed, nullptr);
}

void StartFadeTimer(TsFadeTimer*& fadeTimer, TsCommonData* data, bool halfTime, TFadeDirection direction)
{
    const SectionData* s = SectionOf(data);
    if (!s || !s->FadingEnabled)
        return;
    if (fadeTimer) {
        // A fade is already running. The full step count as level makes the range test below start
        // it again at 1, and with fdUp SetOwnerData takes this level as its step count.
        fadeTimer->FadeLevel = s->FadingIterations;
    } else {
        fadeTimer = new TsFadeTimer(ControlOf(data));
        fadeTimer->SetEnabled(false);
        fadeTimer->FadeLevel = 1;
    }
    // Copies the cache as the old picture, so it has to come before scPrepareCache, which has the
    // control paint its new state into that cache.
    fadeTimer->SetOwnerData(data);
    // Halving works on whole numbers: 5 iterations become 2. Levels 1 and 2 are then drawn with
    // alpha 127 and 0, and the tick that finds level 3 ends the fade.
    if (halfTime)
        fadeTimer->Iterations /= 2;
    if (fadeTimer->FadeLevel >= fadeTimer->Iterations || fadeTimer->FadeLevel <= 0)
        fadeTimer->FadeLevel = 1;
    SendAcMessageTo(ControlOf(data), scPrepareCache, 0);
    // The control may have stopped the fade while it painted.
    if (fadeTimer)
        fadeTimer->SetDirection(direction);
}

void StopFadeTimer(TsFadeTimer*& fadeTimer, TsCommonData*)
{
    if (!fadeTimer || IsDestroying(fadeTimer))
        return;
    TsFadeTimer* timer = fadeTimer;
    // The caller's variable is cleared before the timer is touched, so code reached while the
    // timer is being stopped and deleted already sees that there is no fade.
    fadeTimer = nullptr;
    timer->SetEnabled(false);
    timer->SetDirection(fdNone);
    delete timer;
}

// ---- TsFadeTimer ----

TsFadeTimer::TsFadeTimer(core::Component* owner) : ui::Timer(owner), BmpFrom(std::make_unique<ui::Bitmap>())
{
    // Leaves the timer switched off; it starts when StartFadeTimer gives a real direction.
    SetDirection(fdNone);
    SetOnTimer([this](core::Object*) { TimerTick(); });
}

TsFadeTimer::~TsFadeTimer() = default;

void TsFadeTimer::SetDirection(TFadeDirection value)
{
    FDirection = value;
    if (FadeLevel < 0)
        FadeLevel = 1;
    SetEnabled(value != fdNone);
}

void TsFadeTimer::SetOwnerData(TsCommonData* value)
{
    FOwnerData = value;
    if (!value)
        return;
    ui::Control* control = ControlOf(value);
    // An outdated cache that is missing or empty has no old picture to offer, so the control is
    // asked to paint it first.
    if (value->BGChanged && (!value->CacheBmp() || value->CacheBmp()->Empty()) && control)
        SendAcMessageTo(control, scPrepareCache, 0);
    BmpFrom = CopyOf(value->CacheBmp());
    SetInterval(kFadeStepMs);
    const SectionData* s = SectionOf(value);
    const int iterations = s ? s->FadingIterations : 0;
    Iterations = iterations;
    // The direction tested is the one from before this call: a new timer still has fdNone and
    // keeps the section's count.
    if (FDirection == fdUp)
        Iterations = FadeLevel;
    else if (FDirection == fdDown)
        Iterations = iterations - FadeLevel;
}

void TsFadeTimer::TimerTick()
{
    // ToEnd may have led to the deletion of this timer when it answers true, so no member may be
    // read after that.
    if (!FOwnerData || IsDestroying(this) || ToEnd())
        return;
    if (FDirection == fdUp || FDirection == fdDown)
        Change();
}

bool TsFadeTimer::ToEnd()
{
    ui::Control* control = ControlOf(FOwnerData);
    // With the control gone there is nobody to notify. The direction falls to fdNone and the
    // answer is false, so TimerTick goes on but draws nothing.
    if (!control || IsDestroying(control) || Terminating()) {
        FDirection = fdNone;
        return false;
    }
    if (FadeLevel > Iterations || FadeLevel < 0) {
        // The control stops and frees this timer: nothing of it is touched afterwards.
        try {
            SendAcMessageTo(control, scStopFading, 0);
        } catch (...) {
            return false;
        }
        return true;
    }
    return false;
}

void TsFadeTimer::Change()
{
    ui::Control* control = ControlOf(FOwnerData);
    if (!control || IsDestroying(control) || Iterations == 0)
        return;
    // A control disabled in the middle of a fade drops it: the timer stops, no steps are left, and
    // a normal repaint shows the disabled state.
    if (!control->Enabled()) {
        SetEnabled(false);
        Iterations = 0;
        FOwnerData->Invalidate();
        return;
    }
    // One frame bitmap serves every step: making a bitmap per step costs more than the blend.
    ui::Bitmap* cache = FOwnerData->CacheBmp();
    // Without both pictures there is nothing to blend, but the level still moves on so that the
    // fade reaches its end.
    if (!BmpFrom || BmpFrom->Empty() || !cache) {
        ++FadeLevel;
        return;
    }
    if (!m_frame || m_frame->Width() != BmpFrom->Width() || m_frame->Height() != BmpFrom->Height())
        m_frame = std::make_unique<ui::Bitmap>(BmpFrom->Width(), BmpFrom->Height(), ui::pf24bit);
    BitBlt(m_frame->Canvas().Handle(), 0, 0, m_frame->Width(), m_frame->Height(), BmpFrom->Canvas().Handle(), 0, 0,
           SRCCOPY);
    GdiFlush();
    BlendSameSizeBmps(m_frame.get(), cache, uint8_t(FadeAlpha(FadeLevel, Iterations)));
    ui::Bitmap* frame = m_frame.get();
    HWND wnd = WindowOf(control);
    // The DC covers the whole window with its frame, so the frame bitmap is copied from the
    // window's top-left corner.
    HDC dc = wnd ? GetWindowDC(wnd) : nullptr;
    const int saved = dc ? SaveDC(dc) : 0;
    const LRESULT drawn = SendAcMessageTo(control, scDrawFadeFrame, LPARAM(frame));
    // The control may destroy its window while it answers the message; the DC is then neither
    // drawn on nor released.
    const bool alive = !wnd || IsWindow(wnd);
    if (dc && alive) {
        // Zero means that the control did not draw the frame itself.
        if (drawn == 0)
            BitBlt(dc, 0, 0, frame->Width(), frame->Height(), frame->Canvas().Handle(), 0, 0, SRCCOPY);
        RestoreDC(dc, saved);
        ReleaseDC(wnd, dc);
    }
    ++FadeLevel;
}

// ---- TsAnimTimer ----

TsAnimTimer::TsAnimTimer(core::Component* owner)
    : ui::Timer(owner), BmpFrom(std::make_unique<ui::Bitmap>()), TmpBmp(std::make_unique<ui::Bitmap>())
{
    SetEnabled(false);
    SetOnTimer([this](core::Object*) { TimerTick(); });
}

TsAnimTimer::~TsAnimTimer() = default;

void TsAnimTimer::SetOwnerData(TsCommonData* value)
{
    FOwnerData = value;
    SetInterval(kFadeStepMs);
    const SectionData* s = SectionOf(value);
    Iterations = s ? s->FadingIterations : 0;
}

void TsAnimTimer::TimerTick()
{
    if (IsDestroying(this) || ToEnd())
        return;
    DoFade();
}

bool TsAnimTimer::ToEnd()
{
    ui::Control* control = ControlOf(FOwnerData);
    // Unlike TsFadeTimer, a missing control counts as the end here, so TimerTick returns without a
    // step.
    if (IsDestroying(this) || !control || IsDestroying(control) || Terminating())
        return true;
    if (FadeLevel >= 0 && FadeLevel <= Iterations)
        return false;
    // The control stops and frees this timer: nothing of it is touched afterwards.
    SendAcMessageTo(control, scStopFading, 0);
    return true;
}

void TsAnimTimer::DoFade()
{
    ui::Control* control = ControlOf(FOwnerData);
    // FadeInProcess keeps a call that arrives during the repaint from replacing TmpBmp while the
    // control may be painting it; such a call only moves the level on.
    if (!FadeInProcess && control && !IsDestroying(control) && Iterations != 0 && FadeLevel >= 0) {
        FadeInProcess = true;
        try {
            TmpBmp = Frame(BmpFrom.get(), FOwnerData->CacheBmp(), FadeAlpha(FadeLevel, Iterations));
            Repaint();
        } catch (...) {
            // The flag is cleared and the level raised before the exception goes on, so the next
            // tick neither finds itself locked out nor repeats the failed step.
            FadeInProcess = false;
            ++FadeLevel;
            throw;
        }
        FadeInProcess = false;
    }
    ++FadeLevel;
}

void TsAnimTimer::Repaint()
{
    ui::Control* control = ControlOf(FOwnerData);
    // Updating is switched off first, so that the repaint that follows is not held back.
    SendAcMessageTo(control, scSetUpdating, 0, 0);
    SendAcMessageTo(control, scRepaint, 0);
}

} // namespace skin
