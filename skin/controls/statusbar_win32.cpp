// Skinned status bar.
#include "skin/controls/statusbar.h"

#include "skin/controls/cachepaint.h"
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "skin/engine/base/utils.h"
#include "ui/canvas.h"

#include <algorithm>

namespace skin {

// Draws the bar, its panels and its grip into a cache bitmap and answers paint messages from that
// bitmap. WndProc takes skin commands first, then hands everything to the inherited bar if
// unskinned; otherwise a message passes through HandleSkinnedPaint, the shared skin handler and
// the inherited bar until one of them answers it. BGChanged links the steps: messages that make
// the picture stale set it, and PrepareCache rebuilds the bitmap and clears it. FUpdating marks a
// paint that was put off until scUpdateDone arrives.
TsStatusBar::TsStatusBar(core::Component* owner) : ui::StatusBar(owner)
{
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckStatusBar;
    SetControlStyle(ControlStyle() | ui::csAcceptsControls | ui::csOpaque);
    m_common->Loaded();
}

TsStatusBar::~TsStatusBar() = default;

void TsStatusBar::Loaded()
{
    ui::StatusBar::Loaded();
    m_common->Loaded();
}

void TsStatusBar::WndProc(ui::Message& message)
{
    if (AnswerSkinQuery(message))
        return;
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
        case scSkinRefresh:
            if (FromOwnManager(message, *m_common)) {
                // On load and refresh the children get the command before the bar handles it. On
                // removal the order is reversed: the bar drops its skin and recreates its window
                // first, and the children are told last.
                SendMsgToChildControls(this, message);
                HandleCommonMessage(message, m_common.get());
                if (SubCodeOf(message.WParam) == scSkinRefresh && HandleAllocated())
                    RedrawWindow(HandleIfAllocated(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
                return;
            }
            break;
        case scSkinRemoved:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                if (HandleAllocated())
                    RecreateWnd();
                SendMsgToChildControls(this, message);
                return;
            }
            break;
        case scUpdateDone:
            // Makes up for a paint that PaintSkinned skipped during an update. The command ends
            // here even when nothing was put off.
            if (m_common->FUpdating) {
                m_common->FUpdating = false;
                if (HandleAllocated())
                    RedrawWindow(HandleIfAllocated(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
            }
            return;
        default:
            break;
        }
    }
    if (Unskinned(this, *m_common)) {
        ui::StatusBar::WndProc(message);
        return;
    }
    if (HandleSkinnedPaint(message))
        return;
    if (HandleCommonMessage(message, m_common.get()))
        return;
    ui::StatusBar::WndProc(message);
    // The inherited bar has handled these messages by now, so the cached picture counts as stale
    // and the next paint rebuilds it.
    if (message.Msg == WM_USER + 1 || message.Msg == WM_USER + 9 || message.Msg == WM_USER + 10)
        m_common->BGChanged = true;
}

// Returns true when the message is fully answered; false lets WndProc pass it on, as WM_MOVE does
// even after marking the cache stale.
bool TsStatusBar::HandleSkinnedPaint(ui::Message& message)
{
    switch (message.Msg) {
    case WM_MOVE:
        // A transparent bar shows what lies behind it, so its picture depends on its position.
        if (m_common->IsTransparent())
            m_common->BGChanged = true;
        return false;
    case WM_PAINT: {
        if (Engine().FormAnimationActive)
            return false;
        const MessagePaintDC dc(HandleIfAllocated(), message.WParam);
        PaintSkinned(dc.Get());
        message.Result = 0;
        return true;
    }
    case WM_ERASEBKGND:
        // Only a current cache is copied. A stale one is left for WM_PAINT to rebuild, yet the
        // message is still answered with 1 so that the background is not erased in between.
        if (!m_common->FUpdating && !m_common->BGChanged)
            CopyCache(*m_common, reinterpret_cast<HDC>(message.WParam));
        // Graphic children lie on the bar itself: the copy above covered them.
        if (message.WParam)
            PaintGraphicChildren(reinterpret_cast<HDC>(message.WParam), this, POINT{0, 0});
        message.Result = 1;
        return true;
    case WM_PRINT:
        if (Visible() && message.WParam) {
            // Printing may come before any paint, so the cache is brought up to date here before
            // it is copied to the caller's DC.
            PrepareCache();
            CopyCache(*m_common, reinterpret_cast<HDC>(message.WParam));
        }
        return true;
    default:
        return false;
    }
}

void TsStatusBar::PaintSkinned(HDC dc)
{
    // Remembered in the field rather than a local, because scUpdateDone repaints only when it
    // finds FUpdating set.
    m_common->FUpdating = m_common->GetUpdating();
    if (!dc || m_common->FUpdating)
        return;
    PrepareCache();
    const RECT all{0, 0, Width(), Height()};
    BltCacheExceptChildren(this, m_common.get(), all, 0, 0, true, dc, all);
    PaintGraphicChildren(dc, this, POINT{0, 0});
    NotifyChildControls(this);
    m_common->BGChanged = false;
}

void TsStatusBar::PrepareCache()
{
    const bool needed = CacheNeedsRebuild(*m_common) || !m_common->CacheBmp() || m_common->CacheBmp()->Empty();
    // During urgent painting the cache stays as it is, even if it is stale or missing.
    if (!needed || m_common->UrgentPainting)
        return;
    const TCacheInfo ci = ParentBackground(*m_common);
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    if (!cache || cache->Empty())
        return;
    PaintControlItem(m_common.get(), ci, true, 0, Rect{0, 0, Width(), Height()}, OffsetOf(this), cache, true);
    // DrawPanel measures and cuts text on this canvas, so the font has to be set before the first
    // panel.
    cache->Canvas().Font().Assign(Font());
    if (SimplePanel() || PanelCount() == 0) {
        DrawPanel(nullptr, SimpleText(), ui::taLeftJustify, RECT{0, 1, Width() - 1, Height() - 1}, true);
    } else {
        int left = 0;
        for (int i = 0; i < PanelCount(); ++i) {
            ui::StatusPanel* panel = Panels(i);
            const bool last = i == PanelCount() - 1;
            // The last panel runs to the bar's edge whatever its own width. With a bar 300 wide
            // and panels of 100, 80 and 50, the rectangles span 1 to 99, 101 to 179 and 181 to
            // 299.
            const int right = last ? Width() : left + panel->Width();
            DrawPanel(panel, panel->Text(), panel->Alignment(), RECT{left + 1, 1, right - 1, Height() - 1}, last);
            left += panel->Width();
        }
    }
    // Drawn after the panels so that it lies on top of the last one.
    if (SizeGrip())
        DrawGrip();
    m_common->BGChanged = false;
}

void TsStatusBar::DrawPanel(ui::StatusPanel* panel, const core::String& text, ui::Alignment alignment, const RECT& r,
                            bool last)
{
    CacheBitmap* cache = m_common->CacheBmp();
    SkinManager* manager = m_common->GetSkinManager();
    const SectionData* section = m_common->Section();
    if (section && manager) {
        const int mask = manager->GetMaskIndex(m_common->SkinIndex, m_common->SkinSection(), u"STATUSPANELMASK");
        // A panel mask replaces the dividers: they are drawn only when the skin has no valid mask.
        // For the simple text the mask covers the whole bar, not just r.
        if (manager->IsValidImgIndex(mask)) {
            const Rect area = panel ? Rect{r.left, r.top, r.right, r.bottom} : Rect{0, 0, Width(), Height()};
            PaintMaskRect(cache, area, true, MakeCacheInfo(cache, 0, 0), manager->Mask(mask), 0, false, manager);
        } else if (!last) {
            DrawDivider(r.right);
        }
    }
    // The handler draws into the cache, over the frame or divider already there, and its output
    // stays until the next rebuild. Without a handler the panel falls back to its text.
    if (panel && panel->Style() == ui::psOwnerDraw && OnDrawPanel) {
        OnDrawPanel(this, panel, cache->Canvas(), r);
        return;
    }
    // The text loses 3 pixels on the left and 5 on the right of r. A first panel 100 wide has r
    // from 1 to 99, so its text runs from 4 to 94; a panel of 10 or less that is not the last has
    // no room and shows none.
    RECT t{r.left + 1 + 2, r.top + 1, r.right - 1 - 4, r.bottom - 1 - 1};
    if (t.right <= t.left || text.empty())
        return;
    ui::Canvas& canvas = cache->Canvas();
    const core::String shown =
        CutTextToWidth(text, t.right - t.left, [&](core::StringView s) { return TextWidthOf(canvas, s); });
    WriteControlText(canvas, shown.c_str(), true, t, DrawTextFlagsOf(this, alignment) | DT_SINGLELINE, m_common.get(),
                     m_common->IsHotOrFocused());
}

// Reached only from DrawPanel after it has checked the manager for null, which is why there is no
// test here.
void TsStatusBar::DrawDivider(int x)
{
    SkinManager* manager = m_common->GetSkinManager();
    const int divider = manager->GetSkinIndex(u"DIVIDER");
    const int mask = manager->GetMaskIndex(divider, u"DIVIDER", u"BORDERSMASK");
    // The line is two pixels shorter than the bar, so a height of 2 or less would leave an empty
    // bitmap.
    if (divider < 0 || !manager->IsValidImgIndex(mask) || Height() <= 2)
        return;
    const int w = std::max(2, manager->MaskWidthLeft(mask) + manager->MaskWidthRight(mask));
    auto line = NewBmp24(w, Height() - 2);
    CacheBitmap* cache = m_common->CacheBmp();
    // For x = 99 and w = 2 this gives 97, so the line fills columns 97 and 98, just inside the
    // panel's right edge.
    const int left = x - w / 2 - 1;
    // The line lies over what the bar shows there.
    BitBlt(line->Canvas().Handle(), 0, 0, w, Height() - 2, cache->Canvas().Handle(), left, 1, SRCCOPY);
    PaintSectionItem(divider, u"DIVIDER", MakeCacheInfo(cache, left, 1), true, 0, Rect{0, 0, w, Height() - 2},
                     POINT{0, 0}, line.get(), manager);
    BitBlt(cache->Canvas().Handle(), left, 1, w, Height() - 2, line->Canvas().Handle(), 0, 0, SRCCOPY);
}

void TsStatusBar::DrawGrip()
{
    SkinManager* manager = m_common->GetSkinManager();
    int mask = GlobalMaskIndex(manager, u"GRIPIMAGE");
    // The skin's global grip comes first; the FORM section is asked only when there is none.
    if (mask < 0 && manager)
        mask = manager->GetMaskIndex(m_common->SkinIndex, u"FORM", u"GRIPIMAGE");
    if (!manager || mask < 0 || !manager->IsValidImgIndex(mask))
        return;
    const MaskData& m = manager->Mask(mask);
    const SIZE cell = MaskCellSize(m);
    CacheBitmap* cache = m_common->CacheBmp();
    // Set flush into the bottom right corner: a cell 12 wide on a bar 300 wide starts at x = 288.
    PaintMaskGlyph(cache, POINT{Width() - cell.cx, Height() - cell.cy}, 0, 1, m, MakeCacheInfo(cache, 0, 0));
}

} // namespace skin
