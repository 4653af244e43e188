// Skinned edit.
#include "skin/controls/edit.h"

#include "skin/controls/cachepaint.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "ui/canvas.h"

namespace skin {

// Keeps a bound label beside its control, and runs the skinned edit on top of the native one.
// TsEdit::WndProc answers skin queries and its own manager's commands first. Unskinned, the rest
// goes to the class library's edit; skinned, it goes to SkinnedMessage(), which paints through a
// cached bitmap holding background, text and disabled look. BGChanged marks that bitmap stale and
// FUpdating holds painting back, so code that alters the look must set the first or call
// Invalidate(). The label follows after the base procedure, and only for messages that
// SkinnedMessage() has not reported as finished.
void BoundLabelFollows(TsBoundLabel& bound, ui::Control* control, TsDisabledKind disabledKind, const ui::Message& message)
{
    ui::Label* label = bound.TheLabel();
    if (!label)
        return;
    switch (message.Msg) {
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
        bound.AlignLabel();
        break;
    case ui::CM_VISIBLECHANGED:
        label->SetVisible(control->Visible());
        bound.AlignLabel();
        break;
    case ui::CM_ENABLEDCHANGED:
        // The label is greyed with its control only when dkBlended is among the disabled kinds;
        // with any other setting it stays enabled beside a disabled control.
        label->SetEnabled(control->Enabled() || !(disabledKind & dkBlended));
        bound.AlignLabel();
        break;
    case ui::CM_PARENTBIDIMODECHANGED:
        bound.AlignLabel();
        break;
    default:
        break;
    }
}

TsEdit::TsEdit(core::Component* owner) : ui::Edit(owner)
{
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckEdit;
    // The label object is handed the common data, so m_common has to exist before it.
    m_bound_label = std::make_unique<TsBoundLabel>(m_common.get(), MakeEditLabel);
    m_common->Loaded();
}

TsEdit::~TsEdit()
{
    // The bound label was given m_common, so it goes first, while the edit's own members are all
    // still there.
    m_bound_label.reset();
}

void TsEdit::Loaded()
{
    ui::Edit::Loaded();
    m_common->Loaded();
}

void TsEdit::SetDisabledKind(TsDisabledKind value)
{
    // An unchanged value returns here, so that it does not cost a rebuilt cache and a repaint.
    if (value == m_disabled_kind)
        return;
    m_disabled_kind = value;
    m_common->Invalidate();
}

void TsEdit::WndProc(ui::Message& message)
{
    if (AnswerSkinQuery(message))
        return;
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
        case scSkinRemoved:
            // A skin change is taken up and finished here only when it comes from this edit's own
            // manager; one from another manager goes on through the ordinary handling below.
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                return;
            }
            break;
        case scSkinRefresh:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                // The whole window, frame included, is redrawn for the new skin, but not during a
                // form animation, nor when the edit has no window yet.
                if (!Engine().FormAnimationActive && HandleAllocated())
                    RedrawWindow(HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_ERASE | RDW_INVALIDATE);
                return;
            }
            break;
        case scIsTextured:
            message.LParam = 0;
            message.Result = 0;
            return;
        case scGetBgColor:
            // Unskinned, the native colour is the answer, resolved to plain RGB. Skinned, the
            // question passes on to SkinnedMessage().
            if (!m_common->Skinned()) {
                message.Result = LRESULT(ui::ColorToRGB(GetColor()));
                return;
            }
            break;
        default:
            break;
        }
    }
    if (Unskinned(this, *m_common)) {
        ui::Edit::WndProc(message);
        BoundLabelFollows(message);
        return;
    }
    // True means the message is finished, and the label then hears nothing of it. A message that
    // the label must follow therefore has to come back false.
    if (SkinnedMessage(message))
        return;
    BoundLabelFollows(message);
}

// The thickness of the frame on each side. The text rectangle, the frame copy and the shift
// between window and client coordinates all build on it, so they must keep using the same value.
int TsEdit::FrameWidth() const { return BorderStyle() == ui::bsSingleBorder ? 2 : 0; }

void TsEdit::PrepareCache()
{
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    // Without a bitmap there is nothing to draw into. BGChanged then stays as it is, so a later
    // paint can try again.
    if (!cache || cache->Empty())
        return;
    const int state = m_common->IsHotOrFocused() ? 1 : 0;
    const TCacheInfo ci = ParentBackground(*m_common);
    PaintControlItem(m_common.get(), ci, true, state, Rect{0, 0, Width(), Height()}, OffsetOf(this), cache, true);
    PaintText();
    // The disabled look goes on last, so that it covers the text as well as the background.
    if (!Enabled())
        ApplyDisabledKind(cache, m_disabled_kind, this, ParentBackground(*m_common), OffsetOf(this));
    // Cleared only once the bitmap is complete: from here on paints copy it without building it
    // again.
    m_common->BGChanged = false;
}

void TsEdit::PaintText()
{
    CacheBitmap* cache = m_common->CacheBmp();
    ui::Canvas& canvas = cache->Canvas();
    canvas.Font().Assign(Font());
    const int b = FrameWidth();
    // One pixel of air inside the frame at the left and top. With a frame of 2, an edit of 100 by
    // 21 gets the rectangle 3, 3, 98, 19.
    const RECT r{b + 1, b + 1, Width() - b, Height() - b};
    // A password face never shows the text: one password character per character.
    core::String text = Text();
    if (PasswordChar())
        text.assign(text.size(), PasswordChar());
    WriteText(canvas, text, r, DrawTextFlagsOf(this, ui::taLeftJustify) | DT_WORDBREAK | DT_SINGLELINE | DT_NOPREFIX);
}

void TsEdit::WriteText(ui::Canvas& canvas, const core::String& text, const RECT& r, UINT flags)
{
    // Separate and virtual, so that a descendant can change how the text is drawn while
    // PaintText() still settles the rectangle, the flags and the password masking.
    WriteControlText(canvas, text.c_str(), Enabled(), r, flags, m_common.get(), m_common->IsHotOrFocused());
}

void TsEdit::PaintFromCache(HDC dc, bool frameOnly)
{
    const bool animating = Engine().FormAnimationActive;
    HWND wnd = HandleIfAllocated();
    if (!wnd)
        return;
    PAINTSTRUCT ps{};
    // BeginPaint is used only for a full paint without a DC from the caller. A frame paint needs
    // the window DC, since a client DC does not reach the frame.
    const bool ownPaint = !frameOnly && !dc && !animating;
    if (ownPaint)
        dc = BeginPaint(wnd, &ps);
    const bool windowDC = !dc;
    if (windowDC)
        dc = GetWindowDC(wnd);
    m_common->FUpdating = m_common->GetUpdating();
    if (dc && !m_common->FUpdating) {
        // The cache is rebuilt only when it is stale, absent or empty. During urgent painting it
        // is copied as it stands.
        if (CacheNeedsRebuild(*m_common))
            m_common->BGChanged = true;
        CacheBitmap* cache = m_common->CacheBmp();
        if ((m_common->BGChanged || !cache || cache->Empty()) && !m_common->UrgentPainting)
            PrepareCache();
        RestoreParentCorners(m_common.get(), 0);
        cache = m_common->CacheBmp();
        if (cache && !cache->Empty()) {
            if (frameOnly)
                CopyDCFrame(dc, 0, 0, Width(), Height(), cache->Canvas().Handle(), 0, 0, FrameWidth());
            else if (windowDC)
                BitBlt(dc, 0, 0, Width(), Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
            else // a client-area DC starts inside the frame
                BitBlt(dc, 0, 0, Width(), Height(), cache->Canvas().Handle(), FrameWidth(), FrameWidth(), SRCCOPY);
        }
    }
    // Each DC goes back the way it was obtained: ReleaseDC for a window DC, EndPaint for an own
    // paint. A DC from the caller is left alone.
    if (windowDC && dc)
        ReleaseDC(wnd, dc);
    if (ownPaint)
        EndPaint(wnd, &ps);
}

void TsEdit::FollowSectionColours()
{
    const SectionData* s = m_common->Section();
    if (!s)
        return;
    // WM_PAINT calls this each time, so a colour is set only where it differs; setting it
    // regardless could ask for another paint from within the paint. Custom colours and fonts are
    // left as the user chose them.
    const bool hot = m_common->IsHotOrFocused();
    if (!m_common->CustomColor() && GetColor() != (hot ? s->HotColor : s->Color))
        SetColor(hot ? s->HotColor : s->Color);
    if (!m_common->CustomFont() && Font().FontColor() != (hot ? s->HotFontColor[0] : s->FontColor[0]))
        Font().SetColor(hot ? s->HotFontColor[0] : s->FontColor[0]);
}

bool TsEdit::SkinnedMessage(ui::Message& message)
{
    const bool animating = Engine().FormAnimationActive;
    switch (message.Msg) {
    case WM_PAINT:
        m_common->FUpdating = m_common->GetUpdating();
        if (animating || m_common->FUpdating) {
            // The empty BeginPaint and EndPaint pair validates the update region. Without it
            // Windows would go on sending WM_PAINT for as long as painting is held back.
            PAINTSTRUCT ps;
            BeginPaint(HandleIfAllocated(), &ps);
            EndPaint(HandleIfAllocated(), &ps);
            return true;
        }
        FollowSectionColours();
        // A disabled edit is painted wholly from the cache. An enabled one goes on to the native
        // procedure, which draws its client area in the colours just set.
        if (!Enabled()) {
            PaintFromCache(reinterpret_cast<HDC>(message.WParam), false);
            message.Result = 0;
            return true;
        }
        break;
    case WM_ERASEBKGND:
    case ui::CN_DRAWITEM:
        if (!animating && !m_common->FUpdating && Enabled())
            ui::Edit::WndProc(message);
        return true;
    case WM_NCPAINT:
        if (!animating)
            PaintFromCache(nullptr, true);
        return true;
    case WM_PRINT: {
        HDC dc = reinterpret_cast<HDC>(message.WParam);
        m_common->FUpdating = false;
        // Printing builds the cache afresh, whatever BGChanged says, because the target may be
        // shown before any ordinary paint.
        PrepareCache();
        RestoreParentCorners(m_common.get(), 0);
        CacheBitmap* cache = m_common->CacheBmp();
        if (!dc || !cache || cache->Empty())
            return true;
        const int b = FrameWidth();
        CopyDCFrame(dc, 0, 0, Width(), Height(), cache->Canvas().Handle(), 0, 0, b);
        BitBlt(dc, 0, 0, Width(), Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
        // The base procedure prints the client area inside the frame.
        const int saved = SaveDC(dc);
        POINT origin{};
        GetWindowOrgEx(dc, &origin);
        // Moves the origin so that the native client area lands inside the frame. With a frame of
        // 2 an origin of 0, 0 becomes -2, -2, and the client's point 0, 0 falls on 2, 2 of the
        // target. The clip is then 96 by 17 for an edit of 100 by 21.
        SetWindowOrgEx(dc, origin.x - b, origin.y - b, nullptr);
        IntersectClipRect(dc, 0, 0, cache->Width() - 2 * b, cache->Height() - 2 * b);
        if (Enabled())
            ui::Edit::WndProc(message);
        // Takes back both the shifted origin and the clip, so the caller's DC is as it was.
        RestoreDC(dc, saved);
        return true;
    }
    case ui::CM_COLORCHANGED:
        if (m_common->CustomColor())
            m_common->BGChanged = true;
        break;
    default:
        break;
    }
    if (HandleCommonMessage(message, m_common.get()))
        return true;
    ui::Edit::WndProc(message);
    switch (message.Msg) {
    case WM_SIZE:
        SendMessageW(HandleIfAllocated(), WM_NCPAINT, 0, 0);
        break;
    case WM_KILLFOCUS:
    case ui::CM_EXIT:
        // The hot and focused marks are dropped before repainting, otherwise the cache would be
        // built in state 1 again.
        m_common->FFocused = false;
        m_common->FMouseAbove = false;
        m_common->BGChanged = true;
        if (Visible())
            Repaint();
        break;
    case WM_SETTEXT:
    case WM_SETFONT:
    case ui::CM_VISIBLECHANGED:
    case ui::CM_ENABLEDCHANGED:
    case ui::CM_TEXTCHANGED:
        if (!IsLoading(this) && !animating && HandleAllocated()) {
            m_common->Invalidate();
            SendMessageW(HandleIfAllocated(), WM_NCPAINT, 0, 0);
        }
        break;
    case SM_SKINCMD:
        // Paints swallowed while FUpdating was set are made good here, client area and frame both.
        if (SubCodeOf(message.WParam) == scUpdateDone && m_common->FUpdating) {
            m_common->FUpdating = false;
            Repaint();
            SendMessageW(HandleIfAllocated(), WM_NCPAINT, 0, 0);
        }
        break;
    default:
        break;
    }
    return false;
}

void TsEdit::BoundLabelFollows(const ui::Message& message)
{
    // The qualification is needed: the member of the same name hides the free function inside the
    // class.
    skin::BoundLabelFollows(*m_bound_label, this, m_disabled_kind, message);
}

} // namespace skin
