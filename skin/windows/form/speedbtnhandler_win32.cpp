/*
 * Puts a skinned face on a speed button by standing in front of the button's own window method.
 * Messages enter at acWndProc, which answers skin commands and, while skinned, paints; what it
 * does not finish goes down the chain through CallPrevWndProc. A paint builds the whole picture in
 * the cache bitmap (background, caption, glyph, disabled look) and then copies it to the screen.
 * Layout depends on that cache too: the caption's place follows the glyph's, the glyph's place
 * follows the text size, and the text is measured on the cache's canvas.
 */
#include "skin/windows/form/speedbtnhandler.h"

#include "core/exception.h"
#include "skin/engine/base/methodchain.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/maskpaint.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/bitmap.h"
#include "ui/propinfo.h"
#include "ui/speedbutton.h"

#include <algorithm>

namespace skin {

namespace {

// The class library's values where the button has no such property.
int OrdOf(ui::Control* c, core::StringView name, int fallback)
{
    return ui::HasProperty(c, name) ? int(ui::GetOrdProperty(c, name)) : fallback;
}

// An empty bitmap counts as no glyph, so callers need a single null test and the glyph sizes come
// out as 0.
ui::Bitmap* GlyphOf(ui::Control* c)
{
    auto* glyph = dynamic_cast<ui::Bitmap*>(ui::GetObjectProperty(c, u"Glyph"));
    return glyph && !glyph->Empty() ? glyph : nullptr;
}

// Kept at 1 or more because GlyphWidth divides by it.
int NumGlyphsOf(ui::Control* c) { return std::max(OrdOf(c, u"NumGlyphs", 1), 1); }

std::unique_ptr<SpeedButtonHandler> MakeHandler(ui::Control* button, TsCommonData* skinData, SkinManager* manager,
                                                core::StringView section)
{
    return std::make_unique<TacSpeedButtonHandler>(button, skinData, manager, section);
}

} // namespace

void RegisterSpeedButtonHandler() { SetSpeedButtonHandlerFactory(MakeHandler); }

TacSpeedButtonHandler::TacSpeedButtonHandler(ui::Control* button, TsCommonData* skinData, SkinManager* manager,
                                             core::StringView section)
    : Ctrl(button), Manager(manager ? manager : skinData->GetSkinManager()), SkinData(skinData)
{
    // A section already set on the skin data wins; the adapter's section just fills an empty one.
    if (SkinData->SkinSection().empty())
        SkinData->SetSkinSection(section);
    // The link must exist before MethodUnder can name the method below it, and it is kept so that
    // the destructor takes out this handler and no other.
    MethodLink = ChainMethod(Ctrl, [this](ui::Message& message) { acWndProc(message); });
    OldWndProc = MethodUnder(MethodLink);
    m_watch.Watch(Ctrl);
}

// Unhooking goes in two steps: the link is cut off from the handler first, whatever state the
// button is in, and the button's own chain is touched after that and only if the button still
// lives.
TacSpeedButtonHandler::~TacSpeedButtonHandler()
{
    Manager = nullptr;
    // Whatever the button keeps, its chain never reaches a freed handler.
    UnchainMethod(nullptr, MethodLink);
    // The watch has cleared Ctrl when the button ended first, so there is nothing left to restore.
    if (!Ctrl)
        return;
    m_watch.Watch(nullptr);
    if (Destroyed)
        return;
    Destroyed = true;
    // A button torn down with the adapter's items keeps whatever it has; any other gets its own back.
    if (AdapterRemovingAll() && !Engine().SkinRemoving && IsDestroying(Ctrl))
        return;
    UnchainMethod(Ctrl, MethodLink);
    // The skinned face stays on the screen until the button paints its own.
    if (!IsDestroying(Ctrl))
        Repaint();
}

// The message goes down as a copy with Result 0, so an earlier value cannot pass for an answer.
// LParam is copied back for the caller; the result is returned, and the caller has to store it.
LRESULT TacSpeedButtonHandler::CallPrevWndProc(ui::Message& message)
{
    ui::Message m{message.Msg, message.WParam, message.LParam, 0};
    OldWndProc(m);
    message.LParam = m.LParam;
    return m.Result;
}

void TacSpeedButtonHandler::Repaint()
{
    if (Ctrl->Visible())
        Ctrl->Invalidate();
}

void TacSpeedButtonHandler::acWndProc(ui::Message& message)
{
    // Skin commands carry the manager they concern in LParam. For other messages this comparison
    // means nothing, and it is read just inside the skin command cases.
    const bool own = SkinData->GetSkinManager() == reinterpret_cast<SkinManager*>(message.LParam);
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
            if (own) {
                // A command of the button's own manager ends here; the same command from another
                // manager goes on to the previous method.
                HandleCommonMessage(message, SkinData);
                return;
            }
            break;
        case scSkinRemoved:
            // Unlike the loaded and refresh cases this one still passes the command down, and a
            // button being destroyed neither handles it nor repaints.
            if (own && !IsDestroying(Ctrl)) {
                HandleCommonMessage(message, SkinData);
                Repaint();
            }
            break;
        case scSkinRefresh:
            if (own) {
                HandleCommonMessage(message, SkinData);
                Repaint();
                return;
            }
            break;
        case scUpdateDone:
            // Only a button that was held back by an update needs the repaint; otherwise the
            // message is passed on.
            if (SkinData->FUpdating) {
                SkinData->FUpdating = false;
                Repaint();
                return;
            }
            break;
        case scIsSkinAware:
            message.Result = 1;
            return;
        case scRepaint:
            SkinData->FUpdating = false;
            SkinData->BGChanged = true;
            // An MDI frame sends this at each of its paints to the buttons aligned beside its
            // client window and paints them in the same pass: an invalidate then would paint the
            // frame again without end, and a paint of our own would cover what lies in front.
            if (!PaintingGraphicChildrenOf(Ctrl->Parent()))
                Repaint();
            break;
        case scGetApplication:
            message.Result = ApplicationAnswer();
            return;
        }
        // Every skin command that left the switch by break ends up here.
        message.Result = CallPrevWndProc(message);
        return;
    }
    switch (message.Msg) {
    case WM_PAINT:
        // A graphic control gets its device context in WParam. Without a skin the message falls
        // through, and the button paints its own face.
        if (SkinData->Skinned()) {
            AC_WMPaint(reinterpret_cast<HDC>(message.WParam));
            return;
        }
        break;
    case ui::CM_MOUSEENTER:
    case ui::CM_MOUSELEAVE:
        // Set before the repaint, since CurrentState takes the hot state from the skin data.
        SkinData->FMouseAbove = message.Msg == ui::CM_MOUSEENTER;
        message.Result = CallPrevWndProc(message);
        Repaint();
        return;
    }
    message.Result = CallPrevWndProc(message);
}

int TacSpeedButtonHandler::CurrentState() const
{
    // A button held down in its group (bsExclusive) looks the same as one under the mouse press,
    // and pressed wins over hot. A control that is not a ui::SpeedButton never reports 2.
    if (auto* button = dynamic_cast<ui::SpeedButton*>(Ctrl);
        button && (button->State() == ui::bsDown || button->State() == ui::bsExclusive))
        return 2;
    return SkinData->IsHotOrFocused() ? 1 : 0;
}

void TacSpeedButtonHandler::AC_WMPaint(HDC dc)
{
    if (!dc)
        return;
    const int saved = SaveDC(dc);
    // PrepareCache may stop early, in which case the copy below shows what the cache already held.
    PrepareCache();
    RestoreParentCorners(SkinData, 0);
    if (ui::Bitmap* cache = SkinData->CacheBmp(); cache && !cache->Empty())
        BitBlt(dc, 0, 0, Ctrl->Width(), Ctrl->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
    RestoreDC(dc, saved);
}

void TacSpeedButtonHandler::PrepareCache()
{
    SkinData->InitCacheBmp();
    ui::Bitmap* cache = SkinData->CacheBmp();
    // The background is taken from the parent, so without one nothing can be composed.
    if (!cache || cache->Empty() || !Ctrl->Parent())
        return;
    cache->Canvas().Font().Assign(Ctrl->Font());
    TacBGQuery query;
    QueryBgOfControl(query, Ctrl->Parent(), false);
    TCacheInfo ci;
    BgQueryToCacheInfo(query, ci);
    // A parent not painted yet: the cache stays as it is for this paint.
    if (ci.Ready && ci.Bmp && ci.Bmp->Width() == 0)
        return;
    // Background and corners share one reading of the state. The position lets the parent's
    // background be matched to the place where the button lies.
    const int state = CurrentState();
    const POINT at{Ctrl->Left(), Ctrl->Top()};
    PaintControlItem(SkinData, ci, true, state, Rect{0, 0, Ctrl->Width(), Ctrl->Height()}, at, cache, true);
    RestoreParentCorners(SkinData, state);
    DrawCaption();
    DrawGlyph();
    // Comes after the caption and glyph so that the blend covers them as well.
    if (!Ctrl->Enabled()) {
        TCacheInfo parent;
        SkinData->GetParentCache(parent);
        ApplyDisabledKind(cache, TsDisabledKind(dkBlended), Ctrl, parent, at);
    }
    // Reached only after a full pass; the early returns above leave the mark set.
    SkinData->BGChanged = false;
}

core::String TacSpeedButtonHandler::Caption() const { return Ctrl->Caption(); }

SIZE TacSpeedButtonHandler::TextRectSize() const
{
    const core::String text = Caption();
    if (text.empty())
        return {0, 0};
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache)
        return {0, 0};
    cache->Canvas().Font().Assign(Ctrl->Font());
    // Text wraps at 255 pixels whatever the button's width. DT_CALCRECT draws nothing and changes
    // the rectangle to the size needed.
    RECT r{0, 0, 255, 0};
    DrawTextStr(cache->Canvas().Handle(), text, r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
    return {r.right - r.left, r.bottom - r.top};
}

int TacSpeedButtonHandler::GlyphWidth() const
{
    ui::Bitmap* glyph = GlyphOf(Ctrl);
    // The glyph bitmap holds its pictures side by side: 64 pixels with NumGlyphs 4 give a width of
    // 16.
    return glyph ? glyph->Width() / NumGlyphsOf(Ctrl) : 0;
}

int TacSpeedButtonHandler::GlyphHeight() const
{
    ui::Bitmap* glyph = GlyphOf(Ctrl);
    return glyph ? glyph->Height() : 0;
}

RECT TacSpeedButtonHandler::ImgRect() const
{
    const int w = GlyphWidth(), h = GlyphHeight(), W = Ctrl->Width(), H = Ctrl->Height();
    const SIZE t = TextRectSize();
    // Spacing counts only between a glyph and a caption; with either missing, the other is centred
    // alone.
    const int s = w > 0 && h > 0 && !Caption().empty() ? OrdOf(Ctrl, u"Spacing", 4) : 0;
    const int m = OrdOf(Ctrl, u"Margin", -1);
    int left = 0, top = 0;
    switch (OrdOf(Ctrl, u"Layout", blGlyphLeft)) {
    case blGlyphRight:
        // Margin -1 centres glyph, spacing and caption as one group. With W 100, w 16, s 4 and
        // text 40 the group is 60 wide and leaves 20 on each side, so the glyph starts at 100 - 20
        // - 16 = 64 here and at 20 in the left layout. Any other margin is the glyph's distance
        // from its edge.
        left = m == -1 ? W - (W - (w + s + int(t.cx))) / 2 - w : W - w - m;
        top = (H - h) / 2;
        break;
    case blGlyphTop:
        left = (W - w) / 2;
        top = m == -1 ? (H - (h + s + int(t.cy))) / 2 : m;
        break;
    case blGlyphBottom:
        left = (W - w) / 2;
        top = m == -1 ? H - (H - (h + s + int(t.cy))) / 2 - h : H - h - m;
        break;
    default:
        left = m == -1 ? (W - (w + s + int(t.cx))) / 2 : m;
        top = (H - h) / 2;
        break;
    }
    if (CurrentState() == 2) {
        ++left;
        ++top;
    }
    return {left, top, left + w, top + h};
}

RECT TacSpeedButtonHandler::CaptionRect() const
{
    const SIZE t = TextRectSize();
    const int W = Ctrl->Width(), H = Ctrl->Height();
    const int p = CurrentState() == 2 ? 1 : 0;
    const int m = OrdOf(Ctrl, u"Margin", -1), spacing = OrdOf(Ctrl, u"Spacing", 4);
    const int layout = OrdOf(Ctrl, u"Layout", blGlyphLeft);
    const int centredLeft = p + (W - int(t.cx)) / 2, middleTop = p + (H - int(t.cy)) / 2;
    int left = centredLeft, top = middleTop;
    if (GlyphWidth() == 0 || GlyphHeight() == 0) {
        if (m != -1) {
            switch (layout) {
            case blGlyphRight: left = W - m - int(t.cx); break;
            case blGlyphTop: top = m; break;
            case blGlyphBottom: top = H - m - int(t.cy); break;
            default: left = m; break;
            }
        }
    } else {
        // The glyph's rectangle already includes the pressed shift, so it is not added again along
        // this axis. In the left layout of the example in ImgRect, the glyph ends at 36 and the
        // caption starts at 40.
        const RECT g = ImgRect();
        switch (layout) {
        case blGlyphRight: left = g.left - spacing - int(t.cx); break;
        case blGlyphTop: top = g.bottom + spacing; break;
        case blGlyphBottom: top = g.top - spacing - int(t.cy); break;
        default: left = g.right + spacing; break;
        }
    }
    return {left, top, left + int(t.cx), top + int(t.cy)};
}

void TacSpeedButtonHandler::DrawCaption()
{
    const core::String text = Caption();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (text.empty() || !cache)
        return;
    ui::Canvas& canvas = cache->Canvas();
    canvas.Font().Assign(Ctrl->Font());
    canvas.SetBrushStyle(ui::bsClear);
    // DT_SINGLELINE would cancel the word breaks with which TextRectSize measured the text.
    const UINT flags = (DrawTextFlagsOf(Ctrl, ui::taLeftJustify) | DT_WORDBREAK | DT_EXPANDTABS) & ~UINT(DT_SINGLELINE);
    WriteControlText(canvas, text.c_str(), true, CaptionRect(), flags, SkinData, CurrentState() != 0);
}

void TacSpeedButtonHandler::DrawGlyph()
{
    ui::Bitmap* glyph = GlyphOf(Ctrl);
    ui::Bitmap* cache = SkinData->CacheBmp();
    // The type test also covers the static_cast below.
    if (!glyph || !cache || !dynamic_cast<ui::SpeedButton*>(Ctrl))
        return;
    const RECT r = ImgRect();
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    // The plain glyph painting is the fallback for when this call reports that it drew nothing.
    if (DrawAlphaGlyph(glyph, NumGlyphsOf(Ctrl), cache, POINT{r.left, r.top}))
        return;
    const bool down = static_cast<ui::SpeedButton*>(Ctrl)->Down();
    PaintGlyphBmp(glyph, cache, r, NumGlyphsOf(Ctrl), Ctrl->Enabled(), dgBlended, CurrentState(), 0, down, false);
}

} // namespace skin
