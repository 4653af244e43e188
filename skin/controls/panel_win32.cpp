// Skinned panel and group box.
#include "skin/controls/panel.h"

#include "skin/controls/cachepaint.h"
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/wrapperkit.h"

#include <algorithm>

namespace skin {

namespace {

// Sub-codes 1, 2 and 3 of a container: handled by the state when they come from its own manager,
// and passed on to the children. True when finished.
bool ContainerSkinCommand(ui::WinControl* box, TsCommonData& data, ui::Message& message)
{
    // A false return hands the message back to the caller, so any other skin command and every
    // ordinary message goes on to the rest of its WndProc.
    if (message.Msg != SM_SKINCMD)
        return false;
    int code = SubCodeOf(message.WParam);
    if (code != scSkinLoaded && code != scSkinRemoved && code != scSkinRefresh)
        return false;
    // The opaque style is dropped both when a skin arrives and when it goes; a refresh leaves the
    // style as it stands.
    if (code != scSkinRefresh)
        box->SetControlStyle(box->ControlStyle() & ~ui::csOpaque);
    // A message that names another manager skips the container's state and its repaint but still
    // reaches the children below.
    if (FromOwnManager(message, data)) {
        HandleCommonMessage(message, &data);
        // Loading asks for no redraw here; removal and refresh do. The window must exist first,
        // since RedrawWindow given a null handle works on the desktop window instead.
        if (code != scSkinLoaded && box->HandleAllocated() && !IsLoading(box))
            RedrawWindow(box->HandleIfAllocated(), nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE);
    }
    // The children hear of it after the container's own state has changed, so a child that asks
    // for its background while handling the message meets the new state.
    SendMsgToChildControls(box, message);
    return true;
}

} // namespace

TsPanel::TsPanel(core::Component* owner) : ui::Panel(owner)
{
    // The state object takes the panel as its owner, and the kind is set before its Loaded runs,
    // so that call already finds the right kind. TsPanel::Loaded calls it once more.
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckPanel;
    m_common->Loaded();
}

TsPanel::~TsPanel() = default;

void TsPanel::Loaded()
{
    ui::Panel::Loaded();
    m_common->Loaded();
}

void TsPanel::Paint()
{
    // A handler replaces the library's whole picture, border and caption included. Without one, or
    // while the panel is not showing, the library paints.
    if (Showing() && OnPaint) {
        OnPaint(this, Canvas());
        return;
    }
    ui::Panel::Paint();
}

void TsPanel::WndProc(ui::Message& message)
{
    // These two come before the skinned test because an unskinned panel must answer them too: the
    // message that a skin was loaded reaches it while it is still unskinned.
    if (AnswerSkinQuery(message) || ContainerSkinCommand(this, *m_common, message))
        return;
    if (IsSubCode(message, scGetBackground)) {
        // Whoever asks may be pointed at the cache, so a stale one is rebuilt first, except while
        // an update is running.
        if (m_common->Skinned() && m_common->BGChanged && !m_common->GetUpdating())
            PrepareCache();
        // LParam points to a record of the caller's that is filled in place. With a null LParam
        // there is nothing to fill, and the message still ends here.
        if (message.LParam)
            m_common->GetBgInfo(*reinterpret_cast<TacBGQuery*>(message.LParam), 0, nullptr);
        return;
    }
    if (Unskinned(this, *m_common)) {
        switch (message.Msg) {
        case WM_ERASEBKGND:
            // The erase is reported as done, so nothing fills the background before OnPaint runs
            // and the handler has to cover the area itself.
            if (OnPaint) {
                message.Result = 1;
                return;
            }
            break;
        case WM_PRINT:
            // Only OnPaint prints a panel.
            if (OnPaint && message.WParam) {
                // The canvas wraps the caller's device context, so the panel's font has to be
                // assigned first; the handler would otherwise not start from it.
                ui::Canvas canvas(HDC(message.WParam));
                canvas.Font().Assign(Font());
                OnPaint(this, canvas);
            }
            return;
        default:
            break;
        }
        ui::Panel::WndProc(message);
        return;
    }
    // From here on the panel is skinned. Its own answers come first, the common ones second and
    // the library's last, and the first step that returns true ends the message.
    if (SkinnedMessage(message))
        return;
    if (HandleCommonMessage(message, m_common.get()))
        return;
    ui::Panel::WndProc(message);
    // Both cases run after the library has taken the new font or enabled state, so the cache is
    // redrawn from the new values. With an empty caption a font change leaves the cache as it is.
    if (message.Msg == WM_SETFONT && !Caption().empty()) {
        m_common->BGChanged = true;
        Repaint();
    } else if (message.Msg == ui::CM_ENABLEDCHANGED) {
        m_common->Invalidate();
    }
}

bool TsPanel::SkinnedMessage(ui::Message& message)
{
    HWND wnd = HandleIfAllocated();
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scUpdateDone:
            if (m_common->FUpdating) {
                // The flag is cleared before GetUpdating is asked and then takes its answer, so
                // the question is put with the old flag out of the way. The redraw follows only
                // when no update is left.
                m_common->FUpdating = false;
                m_common->FUpdating = m_common->GetUpdating();
                if (!m_common->FUpdating && wnd)
                    RedrawWindow(wnd, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE);
            }
            // The children are told even when the panel itself was not waiting.
            NotifyChildControls(this);
            return true;
        case scIsUpdating:
            message.Result = m_common->FUpdating ? 1 : 0;
            return true;
        default:
            // True is returned whoever handled the command, so WndProc stops and does not offer it
            // to HandleCommonMessage or the library a second time.
            if (!HandleSkinCommand(message, m_common.get()))
                ui::Panel::WndProc(message);
            return true;
        }
    }
    switch (message.Msg) {
    case WM_SIZE:
        // The cache fits one size only. Returning false lets the library handle the new size as
        // well.
        m_common->BGChanged = true;
        return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The library gets the message here and true ends it, so HandleCommonMessage does not see
        // a panel's focus changes.
        ui::Panel::WndProc(message);
        return true;
    case WM_PAINT: {
        if (!Visible() && !IsDesigning(this))
            return false;
        const MessagePaintDC dc(wnd, message.WParam);
        m_common->FUpdating = m_common->GetUpdating();
        OurPaint(dc.Get(), true);
        message.Result = 0;
        return true;
    }
    case WM_ERASEBKGND:
        // The paint covers the whole panel.
        message.Result = 1;
        return true;
    case WM_WINDOWPOSCHANGING:
        // A transparent panel shows what lies behind it, so its cached picture is out of date as
        // soon as its place changes.
        if (m_common->IsTransparent())
            m_common->BGChanged = true;
        return false;
    case WM_PRINT:
        // Printing builds the cache before the copy and passes false, so the children are not told
        // of an update that did not happen on the screen.
        m_common->FUpdating = false;
        if (ControlIsReady(this)) {
            PrepareCache();
            RestoreParentCorners(m_common.get(), 0);
            OurPaint(reinterpret_cast<HDC>(message.WParam), false);
        }
        return true;
    case ui::CM_VISIBLECHANGED:
        // Marked stale before the library reacts, because showing the panel can lead to a paint
        // inside the call below.
        m_common->BGChanged = true;
        m_common->FUpdating = false;
        ui::Panel::WndProc(message);
        return true;
    case ui::CM_COLORCHANGED:
        if (m_common->CustomColor())
            m_common->BGChanged = true;
        return false;
    case ui::CM_TEXTCHANGED:
        // Without a parent the message goes on to the library. With one, Invalidate is the whole
        // answer and the library does not get it.
        if (!Parent())
            return false;
        m_common->Invalidate();
        return true;
    default:
        return false;
    }
}

RECT TsPanel::TextRect() const
{
    RECT r{0, 0, Width(), Height()};
    // Each bevel in use takes BevelWidth from every side: with both on and a width of 2, a panel
    // of 100 by 40 gives 4, 4, 96, 36.
    const int bevels = (BevelInner() != ui::bvNone ? BevelWidth() : 0) + (BevelOuter() != ui::bvNone ? BevelWidth() : 0);
    InflateRect(&r, -bevels, -bevels);
    return r;
}

void TsPanel::WriteText(RECT r, ui::Canvas& canvas)
{
    const core::String caption = Caption();
    if (caption.empty())
        return;
    canvas.Font().Assign(Font());
    canvas.SetBrushStyle(ui::bsClear);
    const int h = canvas.TextHeight(u"W");
    // Only the left and right of r count: the line is centred in the full height, and "W" gives a
    // height that does not depend on the caption's letters. A height of 41 and a line of 13 give
    // 14 to 27.
    r.top = (Height() - h) / 2;
    r.bottom = r.top + h;
    WriteControlText(canvas, caption.c_str(), Enabled(), r, DrawTextFlagsOf(this, Alignment()), m_common.get(), false);
}

void TsPanel::PrepareCache()
{
    // A panel on the direct road needs no cache, but a running form animation does, whatever the
    // panel's look. Returning here or below leaves BGChanged set, so the next cached paint tries
    // again.
    if (!m_common->NeedsCachePaint() && !Engine().FormAnimationActive)
        return;
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    if (!cache || cache->Empty())
        return;
    // The order of drawing is the order of the layers: background and section, then the caption,
    // then OnPaint, which can draw over both.
    PaintControlItemOnParent(m_common.get(), Parent(), true, 0, Rect{0, 0, Width(), Height()}, OffsetOf(this), cache,
                             true);
    WriteText(TextRect(), cache->Canvas());
    if (OnPaint)
        OnPaint(this, cache->Canvas());
    m_common->BGChanged = false;
}

void TsPanel::OurPaint(HDC dc, bool sendUpdated)
{
    if (!dc || !Showing() || !m_common->Skinned())
        return;
    const RECT all{0, 0, Width(), Height()};
    // A custom colour sends the panel down the direct road even when it would otherwise need a
    // cache; a form animation overrides that.
    if ((m_common->NeedsCachePaint() && !m_common->CustomColor()) || Engine().FormAnimationActive) {
        m_common->FUpdating = m_common->GetUpdating();
        // Nothing is drawn and no child is told while an update runs; scUpdateDone asks for the
        // redraw later.
        if (m_common->FUpdating)
            return;
        CacheBitmap* cache = m_common->CacheBmp();
        // A panel that was partly clipped at the last paint is rebuilt even if nothing has
        // changed. Urgent painting takes the cache as it stands.
        if ((m_common->HalfVisible || m_common->BGChanged || !cache || cache->Empty()) && !m_common->UrgentPainting)
            PrepareCache();
        RECT clip{};
        // Kept for the next paint: a panel 100 wide with a clip box from 0 to 60 counts as half
        // visible. Where RepaintIfMoved says no, the clip box is not looked at and the flag is
        // cleared.
        m_common->HalfVisible = m_common->RepaintIfMoved() && GetClipBox(dc, &clip) != ERROR &&
                                (clip.right - clip.left < Width() || clip.bottom - clip.top < Height());
        // Child windows paint themselves and are left out of the copy. Graphic children have no
        // window, so they are drawn on top afterwards.
        BltCacheExceptChildren(this, m_common.get(), all, 0, 0, false, dc, all);
        PaintGraphicChildren(dc, this, POINT{0, 0});
    } else {
        PaintDirect(dc);
    }
    if (sendUpdated)
        NotifyChildControls(this);
}

void TsPanel::PaintDirect(HDC dc)
{
    ui::Canvas canvas(dc);
    // On this road OnPaint makes the whole picture: the face, the caption and the graphic children
    // are skipped, while on the cached road it draws over them in the cache.
    if (OnPaint) {
        OnPaint(this, canvas);
        return;
    }
    m_common->FUpdating = false;
    const int saved = SaveDC(dc);
    ExcludeGraphicChildren(dc, this, 0, 0);
    // The panel asks itself rather than its parent: for a transparent section that is the parent's
    // answer at the panel's place, and for a plain one it is the colour its children are given
    // (sub-code 34), so they never stand on blocks of another colour.
    TacBGQuery bg;
    // The panel's own colour is the fallback. The answer replaces it only without a custom colour
    // and when BgType is 1, the kind whose Color is used here.
    uint32_t color = ui::ColorToRGB(GetColor());
    if (!m_common->CustomColor() && QueryBgOfControl(bg, this, false) && bg.BgType == 1)
        color = bg.Color;
    PaintDirectFace(dc, RECT{0, 0, Width(), Height()}, *m_common, bg, color, true);
    canvas.Font().Assign(Font());
    WriteText(TextRect(), canvas);
    // This undoes the exclusion made above. Without it the graphic children would be clipped out
    // of their own painting on the next line.
    RestoreDC(dc, saved);
    PaintGraphicChildren(dc, this, POINT{0, 0});
    // This road keeps no cache.
    m_common->EmptyCacheBmp();
}

RECT GroupCaptionRect(int width, SIZE text, TsGroupCaptionLayout layout, bool rightToLeft, int yOffset, bool skinned,
                      int bevelWidth)
{
    RECT r{};
    // The line counts as at least 4 pixels high and gets 2 more: 13 gives 15, and 0 gives 6.
    int height = std::max<int>(4, text.cy) + 2;
    r.top = 0;
    r.bottom = height;
    // Only a skinned box stretches the rectangle, upwards for a negative offset and downwards for
    // others. With a height of 15, an offset of 5 gives 0 to 20 and -5 gives -5 to 15.
    if (skinned) {
        if (yOffset < 0)
            r.top += yOffset;
        else
            r.bottom += yOffset;
    }
    // For a box 200 wide and a text of 50, the centre layout gives 70 to 128, the left one 6 to 64
    // and the right one 136 to 194. Right-to-left reading swaps the last two.
    if (layout == clTopCenter)
        r.left = (width - text.cx - 10) / 2;
    else if ((layout == clTopLeft && !rightToLeft) || (layout == clTopRight && rightToLeft))
        r.left = 6;
    else
        r.left = width - text.cx - 14;
    // A caption wider than the box is cut to it: a width of 40 and a text of 60 at the left give 6
    // to 40.
    r.left = std::max<LONG>(r.left, 0);
    r.right = std::min<LONG>(r.left + text.cx + 8, width);
    // This runs after the limits above, so the result may pass the box's edge: a box 6 wide with a
    // left caption gives 6 to 6, then 5 to 7 with a bevel of 1.
    if (r.right - r.left < 2 * bevelWidth) {
        r.left -= bevelWidth;
        r.right += bevelWidth;
    }
    return r;
}

TsGroupBox::TsGroupBox(core::Component* owner) : ui::GroupBox(owner)
{
    // The band above the frame shows the parent, so the box must not claim to cover its whole
    // area.
    SetControlStyle(ControlStyle() & ~ui::csOpaque);
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckGroupBox;
    m_common->Loaded();
}

TsGroupBox::~TsGroupBox() = default;

void TsGroupBox::Loaded()
{
    ui::GroupBox::Loaded();
    m_common->Loaded();
}

void TsGroupBox::SetCaptionLayout(TsGroupCaptionLayout value)
{
    if (value == m_caption_layout)
        return;
    m_caption_layout = value;
    // The layout only moves the caption, so without a text there is nothing to redraw.
    if (!Caption().empty())
        m_common->Invalidate();
}

void TsGroupBox::SetCaptionYOffset(int value)
{
    if (value == m_caption_y_offset)
        return;
    m_caption_y_offset = value;
    // The picture and the children both depend on the offset: the cache is renewed, and Realign
    // runs AlignControls, which adds the offset to the client area.
    m_common->Invalidate();
    Realign();
}

void TsGroupBox::SetCaptionSkin(core::StringView value)
{
    if (value == m_caption_skin)
        return;
    m_caption_skin = value;
    m_common->Invalidate();
}

RECT TsGroupBox::CaptionRect()
{
    return GroupCaptionRect(Width(), TextSizeOfCaption(), m_caption_layout, false, m_caption_y_offset,
                            m_common->Skinned(), 1);
}

void TsGroupBox::AlignControls(RECT& rect)
{
    // The client area starts CaptionYOffset pixels lower, skinned or not.
    if (!IsDestroying(this))
        rect.top += m_caption_y_offset;
    // The library aligns within the shifted area because rect is changed before this call. A
    // negative offset moves it up, and a box being destroyed keeps it unchanged.
    ui::GroupBox::AlignControls(rect);
}

void TsGroupBox::WndProc(ui::Message& message)
{
    if (AnswerSkinQuery(message))
        return;
    if (message.Msg == SM_SKINCMD) {
        int code = SubCodeOf(message.WParam);
        // On loading the children are served before the box's own state; on removal and refresh
        // the box goes first and is invalidated last.
        if (code == scSkinLoaded) {
            SendMsgToChildControls(this, message);
            if (FromOwnManager(message, *m_common))
                HandleCommonMessage(message, m_common.get());
            return;
        }
        if (code == scSkinRemoved || code == scSkinRefresh) {
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                SendMsgToChildControls(this, message);
                Invalidate();
            } else {
                SendMsgToChildControls(this, message);
            }
            return;
        }
    }
    // Without a caption skin, or without a record to fill, the query goes on to the handling
    // below.
    if (IsSubCode(message, scGetBackground) && !m_caption_skin.empty() && message.LParam) {
        // Children under a caption skin lie over the cache itself.
        auto* query = reinterpret_cast<TacBGQuery*>(message.LParam);
        query->Bmp = m_common->CacheBmp();
        query->Offset = POINT{0, 0};
        query->BgType = 2;
        return;
    }
    if (Unskinned(this, *m_common)) {
        ui::GroupBox::WndProc(message);
        return;
    }
    if (SkinnedMessage(message))
        return;
    if (HandleCommonMessage(message, m_common.get()))
        return;
    ui::GroupBox::WndProc(message);
}

bool TsGroupBox::SkinnedMessage(ui::Message& message)
{
    HWND wnd = HandleIfAllocated();
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scUpdateDone:
            if (m_common->FUpdating) {
                m_common->FUpdating = false;
                // The same two steps as in the panel, but the children are not told here:
                // PaintToDC does that at the end of the repaint.
                m_common->FUpdating = m_common->GetUpdating();
                if (Showing() && !m_common->FUpdating)
                    RedrawWindow(wnd, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE);
            }
            return true;
        case scSetUrgentPainting:
            HandleCommonMessage(message, m_common.get());
            // PaintToDC does not rebuild the cache while this flag is set, so it has to be made
            // ready now.
            if (m_common->UrgentPainting)
                PrepareCache();
            return true;
        case scIsUpdating:
            // A stale cache counts as updating as well, so the answer stays 1 until PrepareCache
            // has run; the panel answers from FUpdating alone.
            message.Result = m_common->BGChanged || m_common->FUpdating ? 1 : 0;
            return true;
        default:
            HandleSkinCommand(message, m_common.get());
            return true;
        }
    }
    switch (message.Msg) {
    case WM_MOVE:
        m_common->BGChanged = m_common->BGChanged || m_common->RepaintIfMoved();
        return false;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        ui::GroupBox::WndProc(message);
        return true;
    case WM_PAINT: {
        PAINTSTRUCT ps{};
        // BeginPaint and EndPaint run even when WParam brings its own device context, because they
        // validate the window's update region; otherwise Windows would keep sending WM_PAINT.
        HDC dc = BeginPaint(wnd, &ps);
        PaintToDC(message.WParam ? reinterpret_cast<HDC>(message.WParam) : dc);
        EndPaint(wnd, &ps);
        message.Result = 0;
        return true;
    }
    case WM_ERASEBKGND:
        message.Result = 1;
        return true;
    case WM_WINDOWPOSCHANGED:
    case ui::CM_VISIBLECHANGED:
        m_common->BGChanged = true;
        return false;
    case WM_PRINT:
        m_common->FUpdating = false;
        PaintToDC(reinterpret_cast<HDC>(message.WParam));
        return true;
    case ui::CM_TEXTCHANGED:
        m_common->Invalidate();
        return false;
    default:
        return false;
    }
}

int TsGroupBox::CaptionHeight()
{
    // An offset of 0 and no skin leave just the line height plus 2, so a moved caption does not
    // change the band's height.
    const RECT r = GroupCaptionRect(Width(), SIZE{0, TextSizeOfCaption().cy}, m_caption_layout, false, 0, false, 1);
    return r.bottom - r.top;
}

SIZE TsGroupBox::TextSizeOfCaption()
{
    SIZE text{};
    // The screen's device context serves for measuring, so the box needs no window yet. The old
    // font goes back before the release, as GDI requires of a shared context.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, Font().Handle());
    core::String caption = Caption();
    GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(caption.c_str()), int(caption.size()), &text);
    SIZE w{};
    GetTextExtentPoint32W(dc, L"W", 1, &w);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    text.cy = w.cy;
    return text;
}

void TsGroupBox::PrepareCache()
{
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    if (!cache || cache->Empty())
        return;
    // One description of the parent's background serves the band, the frame and the caption, so
    // the three match: a picture when Ready is set, else the plain FillColor.
    const TCacheInfo ci = ParentBackground(*m_common);
    const int W = Width(), H = Height(), ch = CaptionHeight();
    // The band above the frame shows the parent.
    if (ci.Ready)
        BitBlt(cache->Canvas().Handle(), 0, 0, W, ch, ci.Bmp->Canvas().Handle(), ci.X + Left(), ci.Y + Top(), SRCCOPY);
    else
        FillDCSolid(cache->Canvas().Handle(), RECT{0, 0, W, ch}, ui::Color(ci.FillColor));
    // The frame starts halfway down the caption, at 7 for a height of 15, and at 0 for a negative
    // offset. The same y is added to the parent position, so the background stays in line.
    const int y = m_caption_y_offset < 0 ? 0 : ch / 2;
    PaintControlItem(m_common.get(), ci, false, 0, Rect{0, y, W, H}, POINT{Left(), Top() + y}, cache, false);
    // Drawn after the frame, because the caption has to cover the part of the frame's top edge
    // behind it.
    if (!Caption().empty())
        WriteText(CaptionRect(), ci);
    m_common->BGChanged = false;
}

void TsGroupBox::WriteText(const RECT& r, const TCacheInfo& ci)
{
    CacheBitmap* cache = m_common->CacheBmp();
    SkinManager* manager = m_common->GetSkinManager();
    const Rect area{r.left, r.top, r.right, r.bottom};
    if (!m_caption_skin.empty() && manager) {
        const int index = manager->GetSkinIndex(m_caption_skin);
        // The cache is both target and background here, so the section is laid over the band and
        // frame already drawn in it.
        PaintSectionItem(index, m_caption_skin, MakeCacheInfo(cache, 0, 0), true, Focused() ? 1 : 0, area,
                         POINT{r.left, r.top}, cache, manager);
    } else if (ci.Ready && manager) {
        PaintSectionItem(manager->GetSkinIndex(u"CHECKBOX"), u"CHECKBOX", MakeCacheInfo(cache, 0, 0), true, 0, area,
                         POINT{r.left, r.top}, cache, manager);
    } else {
        FillDCSolid(cache->Canvas().Handle(), r, ui::Color(ci.FillColor));
    }
    ui::Canvas& canvas = cache->Canvas();
    canvas.Font().Assign(Font());
    canvas.SetBrushStyle(ui::bsClear);
    const core::String caption = Caption();
    // GroupCaptionRect makes r 8 pixels wider than the text, so centring leaves 4 on each side
    // unless the box was too narrow.
    WriteControlText(canvas, caption.c_str(), Enabled(), r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, m_common.get(),
                     false);
}

void TsGroupBox::PaintToDC(HDC dc)
{
    if (!dc || !m_common->Skinned() || IsDestroying(this) || (!Visible() && !IsDesigning(this)))
        return;
    // During a form animation the box paints only into the animation's own device context;
    // ordinary paint requests are dropped.
    if (Engine().FormAnimationActive && dc != Engine().AnimationDC)
        return;
    m_common->FUpdating = m_common->GetUpdating();
    if (m_common->FUpdating)
        return;
    m_common->HalfVisible = false;
    if (m_common->RepaintIfMoved() && Parent()) {
        // Two corners, one pixel inside the box, are tested against the parent's client area. A
        // box at 10 with a width of 100 in a parent 80 wide has its far corner at 109, so it is
        // half visible.
        const RECT pr = Parent()->ClientRect();
        const POINT a{Left() + 1, Top() + 1}, b{Left() + Width() - 1, Top() + Height() - 1};
        m_common->HalfVisible = !PtInRect(&pr, a) || !PtInRect(&pr, b);
    }
    // The cache is rebuilt at every paint, whatever BGChanged says. Urgent painting relies on the
    // one made when scSetUrgentPainting arrived.
    if (!m_common->UrgentPainting)
        PrepareCache();
    const RECT all{0, 0, Width(), Height()};
    BltCacheExceptChildren(this, m_common.get(), all, 0, 0, false, dc, all);
    PaintGraphicChildren(dc, this, POINT{0, 0});
    NotifyChildControls(this);
}

} // namespace skin
