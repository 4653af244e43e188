// Skinned combo box.
#include "skin/controls/combobox.h"

#include "skin/controls/cachepaint.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/editwnd.h"
#include "ui/canvas.h"

#include <unordered_map>

namespace skin {

namespace {

// Virtual key codes 32 to 40 run from space through the paging, Home and End keys to the arrows,
// and 65 to 90 are the letters. Keys outside the set, such as Tab (9) or Enter (13), still reach
// the rest of WndProc in a read-only combo.
bool IsFilteredKey(WPARAM key) { return (key >= 32 && key <= 40) || key == 57 || (key >= 65 && key <= 90); }

// The edit and list windows inside combo boxes, with their owners and previous procedures. The
// windows are subclassed by replacing their procedure rather than through the common controls'
// subclass chain, which looks its data up in a window property on every message: each item added
// to a long list would pay for that several times. GUI thread only.
struct ChildHook {
    TsCustomComboBox* owner = nullptr;  // null once unhooked while another procedure sits on top
    // Read from the window before ChildProc replaces it. ChildProc hands messages on to it, and
    // UnhookChildren puts it back.
    WNDPROC previous = nullptr;
};

// ChildProc is a static function with nothing but a window handle to go by, so the map is keyed by
// the child window and leads back to the owning combo. The function-local static is built on first
// use, so it does not depend on the order of static initialisation.
std::unordered_map<HWND, ChildHook>& ChildHooks()
{
    static std::unordered_map<HWND, ChildHook> hooks;
    return hooks;
}

} // namespace

// m_common has to exist before the label, which is given a pointer to it. The kind and the section
// name are set before m_common->Loaded() runs.
TsCustomComboBox::TsCustomComboBox(core::Component* owner) : ui::ComboBox(owner)
{
    SetDropDownCount(16);
    m_common = std::make_unique<TsCommonData>(this, true);
    m_common->COC = ckEdit;
    m_common->SetSkinSection(u"COMBOBOX");
    m_bound_label = std::make_unique<TsBoundLabel>(m_common.get(), MakeEditLabel);
    m_common->Loaded();
}

// The pieces are taken down by hand, in order: first the list wrapper, then the child procedures,
// then the label, all while m_common is still alive. After an earlier DestroyingHandle the hook
// entries are already null and UnhookChildren does nothing.
TsCustomComboBox::~TsCustomComboBox()
{
    if (m_list_sw) {
        if (m_list_handle && IsWindow(m_list_handle)) {
            // The list gets its plain thin border back, and any sizing frame style is removed,
            // before the wrapper is released. The IsWindow test covers a list window that went
            // before the control did.
            LONG_PTR style = GetWindowLongPtrW(m_list_handle, GWL_STYLE);
            SetWindowLongPtrW(m_list_handle, GWL_STYLE, (style | WS_BORDER) & ~LONG_PTR(WS_THICKFRAME));
        }
        ReleaseScrollWnd(m_list_handle, true, false, m_list_sw);
        m_list_handle = nullptr;
    }
    UnhookChildren();
    m_bound_label.reset();
}

void TsCustomComboBox::Loaded()
{
    ui::ComboBox::Loaded();
    m_common->Loaded();
    ApplySectionColors();
}

// The alignment only takes effect in WriteText, which draws into the cache, so the change is
// passed to m_common to invalidate rather than painted here.
void TsCustomComboBox::SetAlignment(ui::Alignment value)
{
    m_alignment = value;
    m_common->Invalidate();
}

void TsCustomComboBox::SetShowButton(bool value)
{
    if (value == m_show_button)
        return;
    m_show_button = value;
    m_common->Invalidate();
}

// A linear search, so among duplicates the lowest index wins and an empty list gives -1. The
// const_cast is there only to call Items() from a const method; the items are just read.
int TsCustomComboBox::IndexOf(core::StringView text) const
{
    auto& items = const_cast<TsCustomComboBox*>(this)->Items();
    for (int i = 0; i < items.Count(); ++i)
        if (items.Get(i) == text)
            return i;
    return -1;
}

// In control coordinates, with 3 pixels kept free at the right and 2 above and below. With a width
// of 150 and a scroll bar 17 wide it runs from 130 to 147. For a simple combo or a hidden button
// the width is 0, so left equals right at Width() - 3; PaintButton then draws nothing and the text
// gets the room.
RECT TsCustomComboBox::ButtonRect() const
{
    int w = (Style() != ui::csSimple && m_show_button) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    RECT r;
    r.left = Width() - w - 3;
    r.top = 2;
    r.right = r.left + w;
    r.bottom = Height() - 2;
    return r;
}

// The height of one state of the combo glyph, which PaintButton uses to centre it vertically.
// Without a skin, a manager or a valid glyph index it is 16.
int TsCustomComboBox::ButtonHeight() const
{
    SkinManager* manager = m_common->GetSkinManager();
    if (m_common->Skinned() && manager) {
        const int glyph = manager->GetConstData().ComboGlyph;
        if (glyph >= 0 && manager->IsValidImgIndex(glyph))
            return MaskStateHeight(manager->Mask(glyph));
    }
    return 16;
}

// Wider than a plain focus test: the combo, a direct child such as its edit, and the drop-down
// list all count, and so does the FFocused flag kept by SkinnedMessage. GetFocus returns null when
// the focus is not with this thread, and then the flag alone decides.
bool TsCustomComboBox::Focused()
{
    if (!HandleAllocated())
        return false;
    HWND focus = GetFocus();
    if (!focus)
        return m_common->FFocused;
    // The drop-down list is not a child of the combo window: ask the combo for it.
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    const bool list = GetComboBoxInfo(HandleIfAllocated(), &info) && focus == info.hwndList;
    return focus == HandleIfAllocated() || GetParent(focus) == HandleIfAllocated() || list || m_common->FFocused;
}

// The edit and list windows exist only once the base class has created the combo, so hooking comes
// second. It is repeated for each new handle, because the hooks belong to the windows and not to
// the control.
void TsCustomComboBox::CreateHandle()
{
    ui::ComboBox::CreateHandle();
    HookChildren();
    ApplySectionColors();
}

// Called on loading, on creating the handle and on a skin refresh. Colour and font colour are
// decided separately, so a control with its own colour can still take the section's font colour.
void TsCustomComboBox::ApplySectionColors()
{
    if (!m_common->Skinned())
        return;
    const SectionData* s = m_common->Section();
    if (!m_common->CustomColor())
        SetColor(s->Color);
    if (!m_common->CustomFont())
        Font().SetColor(ui::ColorToRGB(s->FontColor[0]));
}

void TsCustomComboBox::DestroyingHandle()
{
    // Done before the base class goes on, while the children still exist and their procedures can
    // be put back.
    UnhookChildren();
    ui::ComboBox::DestroyingHandle();
}

// Puts ChildProc in front of the edit and list windows and records them in m_hooked for
// UnhookChildren: slot 0 is the edit, slot 1 the list.
void TsCustomComboBox::HookChildren()
{
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    if (!GetComboBoxInfo(HandleIfAllocated(), &info))
        return;
    // When the combo has no separate edit window, hwndItem can be the combo itself. It must not be
    // hooked as its own child, so that slot stays null.
    HWND children[2] = {info.hwndItem != HandleIfAllocated() ? info.hwndItem : nullptr, info.hwndList};
    for (int i = 0; i < 2; ++i) {
        HWND child = children[i];
        if (!child)
            continue;
        auto found = ChildHooks().find(child);
        if (found != ChildHooks().end()) {
            // Still ours from an earlier hook that could not be taken off: take it over again.
            found->second.owner = this;
            m_hooked[i] = child;
            continue;
        }
        const auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(child, GWLP_WNDPROC));
        if (!previous)
            continue;
        // The map entry is made before the procedure is switched. The other way round, a message
        // arriving in between would find no entry and end in DefWindowProcW instead of the
        // window's own procedure.
        ChildHooks()[child] = ChildHook{this, previous};
        SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ChildProc));
        m_hooked[i] = child;
    }
}

// Can be called again without effect, since each slot is nulled whatever happened to its hook. The
// procedure is put back only if ours is still the topmost one; otherwise restoring would cut out
// whatever was installed above it.
void TsCustomComboBox::UnhookChildren()
{
    for (HWND& child : m_hooked) {
        auto found = child ? ChildHooks().find(child) : ChildHooks().end();
        if (found != ChildHooks().end()) {
            if (IsWindow(child) &&
                reinterpret_cast<WNDPROC>(GetWindowLongPtrW(child, GWLP_WNDPROC)) == &ChildProc) {
                SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(found->second.previous));
                ChildHooks().erase(found);
            } else {
                // Another procedure was put on top of ours: ours stays in the chain, passing
                // everything on, until the window goes.
                found->second.owner = nullptr;
            }
        }
        child = nullptr;
    }
}

LRESULT CALLBACK TsCustomComboBox::ChildProc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    const auto found = ChildHooks().find(wnd);
    if (found == ChildHooks().end())
        return DefWindowProcW(wnd, msg, wparam, lparam);
    // A copy, not a reference: the calls below can hook, unhook or destroy windows and so change
    // the map, while the previous procedure is still needed afterwards.
    const ChildHook hook = found->second;
    if (hook.owner) {
        try {
            if (hook.owner->ComboWndProc(wnd, msg, wparam, lparam))
                return 0;
        } catch (...) {
            // Nothing may leave a window procedure; the message then takes its normal way.
        }
    }
    const LRESULT result = CallWindowProcW(hook.previous, wnd, msg, wparam, lparam);
    // WM_NCDESTROY is the last message a window gets. The entry is dropped after the previous
    // procedure has seen it, because Windows may reuse the handle value for a new window, which
    // would then look already hooked.
    if (msg == WM_NCDESTROY) {
        ChildHooks().erase(wnd);
        if (hook.owner)
            for (HWND& child : hook.owner->m_hooked)
                if (child == wnd)
                    child = nullptr;
    }
    return result;
}

// Returning true makes ChildProc answer 0 and keep the message from the child's own procedure;
// false lets it through. The paint rule comes first and applies to editable combos too, while the
// key and edit rule below it needs ReadOnly.
bool TsCustomComboBox::ComboWndProc(HWND child, UINT msg, WPARAM, LPARAM)
{
    // Skinned, the face painted by the combo shows through children that would paint natively,
    // except where the native edit takes typing.
    if (m_common->Skinned() && Style() != ui::csSimple && !(Focused() && Enabled() && !m_read_only)) {
        if (msg == WM_PAINT) {
            // A swallowed WM_PAINT must still validate the window, or Windows would keep sending
            // it for the same region.
            ValidateRect(child, nullptr);
            return true;
        }
        if (msg == WM_ERASEBKGND || msg == WM_NCPAINT)
            return true;
    }
    if (!m_read_only)
        return false;
    switch (msg) {
    case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_SYSKEYUP: case WM_CUT: case WM_PASTE:
    case WM_CLEAR: case WM_UNDO: case ui::CN_KEYDOWN: case ui::CN_CHAR: case ui::CN_SYSKEYDOWN: case ui::CN_SYSCHAR:
        return true; // dropped; copying still works
    default:
        return false;
    }
}

// The order matters: skin queries, read-only filters, skin commands, the drop-down flag, and only
// then the split between the unskinned and skinned roads. A message that returns early reaches
// none of the later stages, so a drop-down refused by the filter never sets m_drop_down.
void TsCustomComboBox::WndProc(ui::Message& message)
{
    if (AnswerSkinQuery(message))
        return;
    // The read-only filters, whatever the skin state.
    if (m_read_only) {
        switch (message.Msg) {
        case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_SYSCHAR: case ui::CN_KEYDOWN: case ui::CN_SYSKEYDOWN: case ui::CN_SYSCHAR:
            if (IsFilteredKey(message.WParam))
                return;
            break;
        case WM_CHAR:
            return;
        case WM_COMMAND:
        case ui::CN_COMMAND:
            if (HIWORD(message.WParam) == CBN_DROPDOWN) {
                // The list may already be opening (a click on the button): close it again.
                if (HandleAllocated())
                    PostMessageW(HandleIfAllocated(), CB_SHOWDROPDOWN, FALSE, 0);
                return;
            }
            break;
        case WM_LBUTTONDOWN:
            SetFocus(); // the list does not drop down
            return;
        case WM_LBUTTONDBLCLK:
            SetFocus();
            if (OnDblClick)
                OnDblClick(this);
            return;
        default:
            break;
        }
    }
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                if (m_list_sw)
                    m_list_sw->acWndProc(message);
                return;
            }
            break;
        case scSkinRemoved:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                // Colours that came from the section go back to the system's window colours; ones
                // the control keeps for itself stay.
                if (!m_common->CustomColor())
                    SetColor(ui::clWindow);
                if (!m_common->CustomFont())
                    Font().SetColor(ui::clWindowText);
                // The wrapper is released before RecreateWnd, which replaces the combo and with it
                // the list window the wrapper is attached to.
                ReleaseScrollWnd(m_list_handle, true, false, m_list_sw);
                m_list_handle = nullptr;
                RecreateWnd();
                return;
            }
            break;
        case scSkinRefresh:
            if (FromOwnManager(message, *m_common)) {
                HandleCommonMessage(message, m_common.get());
                ApplySectionColors();
                Invalidate();
                return;
            }
            break;
        case scUpdateDone:
            // Repaints only if an update was really being held back; otherwise the message costs
            // nothing.
            if (m_common->FUpdating) {
                m_common->SetUpdating(false);
                Invalidate();
            }
            return;
        default:
            break;
        }
    }
    // Tracked before the skin split, so ListDropped() is right in both cases, and SkinnedMessage
    // already sees the new value when it repaints the button for the same notification.
    if (message.Msg == ui::CN_COMMAND) {
        if (HIWORD(message.WParam) == CBN_DROPDOWN)
            m_drop_down = true;
        else if (HIWORD(message.WParam) == CBN_CLOSEUP) {
            m_drop_down = false;
            m_common->BGChanged = true;
        }
    }
    if (Unskinned(this, *m_common)) {
        ui::ComboBox::WndProc(message);
        BoundLabelFollows(*m_bound_label, this, m_disabled_kind, message);
        return;
    }
    if (SkinnedMessage(message))
        return;
    if (HandleCommonMessage(message, m_common.get()))
        return;
    ui::ComboBox::WndProc(message);
    // Set after the base class has run, so that this answer is the one the sender gets.
    if (IsSubCode(message, scIsDroppedDown))
        message.Result = m_drop_down ? 1 : 0;
    // These change what the face shows. The base class has already handled the message, so the
    // rebuilt cache picks up the new text or item.
    if (message.Msg == CB_SETCURSEL || message.Msg == ui::CM_TEXTCHANGED || message.Msg == ui::CM_CHANGED) {
        m_common->BGChanged = true;
        Repaint();
    }
    BoundLabelFollows(*m_bound_label, this, m_disabled_kind, message);
}

// True means the message is finished, including any call to the base class made here. False sends
// it on to HandleCommonMessage and then the base class, so a case may just mark the cache stale
// and return false.
bool TsCustomComboBox::SkinnedMessage(ui::Message& message)
{
    switch (message.Msg) {
    case WM_SETFOCUS:
    case ui::CM_ENTER:
        // The flags are set before the base class runs, so any painting it causes already uses the
        // focused look. The hover flag is cleared, as focus alone now gives the highlighted state.
        if (CanFocus()) {
            m_common->FFocused = true;
            m_common->FMouseAbove = false;
            m_common->BGChanged = true;
        }
        ui::ComboBox::WndProc(message);
        return true;
    case WM_KILLFOCUS:
    case ui::CM_EXIT:
        if (DroppedDown())
            SetDroppedDown(false);
        m_common->FFocused = false;
        m_common->FMouseAbove = false;
        m_common->BGChanged = true;
        Repaint();
        ui::ComboBox::WndProc(message);
        return true;
    case WM_PAINT: {
        HWND wnd = HandleIfAllocated();
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(wnd, &ps);
        // BeginPaint and EndPaint run even while a form animation suppresses the drawing, because
        // they validate the window and stop WM_PAINT from repeating. A DC passed in WParam takes
        // the place of the paint DC.
        if (!Engine().FormAnimationActive)
            PaintFace(message.WParam ? reinterpret_cast<HDC>(message.WParam) : dc);
        EndPaint(wnd, &ps);
        message.Result = 0;
        return true;
    }
    case WM_NCPAINT:
        if (Engine().FormAnimationActive)
            PaintFace(nullptr);
        // Handled in either case, so the native frame is not drawn over the skinned one.
        return true;
    case WM_SETFONT:
    case ui::CM_VISIBLECHANGED:
    case ui::CM_ENABLEDCHANGED:
    case ui::CM_COLORCHANGED:
    case ui::CM_MOUSEWHEEL:
        m_common->BGChanged = true;
        return false;
    case WM_COMMAND:
        if (m_read_only)
            return true;
        m_drop_down = false;
        PaintFace(nullptr);
        return false;
    case WM_CTLCOLORLISTBOX:
        WrapList(reinterpret_cast<HWND>(message.LParam));
        return false;
    case ui::CN_DRAWITEM: {
        // The closed edit part of an unfocused combo is the cache's face.
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(message.LParam);
        CacheBitmap* cache = m_common->CacheBmp();
        if (!(item.itemState & ui::odComboBoxEdit) || m_drop_down || (item.itemState & ui::odFocused) || !cache ||
            cache->Empty())
            return false;
        // The whole face is copied from the origin, not just the item's rectangle. Focused items,
        // list rows and a dropped-down combo were turned away above and go on to DrawItem.
        BitBlt(item.hDC, 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
        message.Result = 1;
        return true;
    }
    case WM_PRINT:
        m_common->FUpdating = false;
        PaintFace(reinterpret_cast<HDC>(message.WParam));
        return true;
    case ui::CM_MOUSEENTER:
    case ui::CM_MOUSELEAVE: {
        if (IsDesigning(this))
            return false;
        // While the list is down the button stays in its pressed state, so hovering changes
        // nothing and only the base class is told.
        if (m_drop_down) {
            ui::ComboBox::WndProc(message);
            return true;
        }
        const bool enter = message.Msg == ui::CM_MOUSEENTER;
        RECT r{};
        POINT p{};
        GetWindowRect(HandleIfAllocated(), &r);
        GetCursorPos(&p);
        // Skips a repeated enter, and a leave reported while the cursor is still inside the window
        // rectangle, as when it moves from the combo onto its edit. Without this the face would
        // flicker between its two states.
        if ((enter && m_common->FMouseAbove) || (!enter && PtInRect(&r, p)))
            return true;
        m_common->FMouseAbove = enter;
        m_common->BGChanged = true;
        Repaint();
        ui::ComboBox::WndProc(message);
        if (enter) {
            // The old glow is removed and its id reset to -1 before a new one is started, so two
            // never overlap.
            RemoveGlowEffect(m_common->GlowID, m_common.get());
            m_common->GlowID = -1;
            m_common->UpdateGlow(false, nullptr);
        } else {
            ClearGlowEffects();
        }
        return true;
    }
    case ui::CN_COMMAND:
        // A themed list may never ask for its colours: it is wrapped when it drops down at the latest.
        if (HIWORD(message.WParam) == CBN_DROPDOWN) {
            COMBOBOXINFO info{};
            info.cbSize = sizeof(info);
            if (GetComboBoxInfo(HandleIfAllocated(), &info))
                WrapList(info.hwndList);
        }
        // The button looks pressed exactly while the list is down.
        if (HIWORD(message.WParam) == CBN_CLOSEUP || HIWORD(message.WParam) == CBN_DROPDOWN) {
            m_common->BGChanged = true;
            PaintFace(nullptr);
        }
        return false;
    default:
        return false;
    }
}

// With the default drop-down count of 16, a list of 16 items stays native and one of 17 is
// wrapped. It may be called for each drop-down or colour request, and a wrapper already in
// m_list_sw ends it early.
void TsCustomComboBox::WrapList(HWND list)
{
    // Only a list that will scroll is wrapped, once.
    if (!list || IsLoading(this) || m_list_sw || Items().Count() <= DropDownCount())
        return;
    m_list_handle = list;
    // The wrapper keeps a skin state of its own: the list must not paint into the combo's cache.
    auto wrapper = TacMainWnd::Create<TacComboListWnd>(list, nullptr, m_common->GetSkinManager(), u"EDIT", true);
    wrapper->SimplyBox = Style() == ui::csSimple;
    m_list_sw = std::move(wrapper);
}

// Rebuilds the cache if it is stale and copies it to the screen. A null dc means the window's own
// DC, which is taken here and released at the end; a DC from the caller is left for the caller to
// release. While painting is held, nothing is drawn and BGChanged stays set for the next call.
void TsCustomComboBox::PaintFace(HDC dc)
{
    if (!Showing() || !HandleAllocated())
        return;
    HWND wnd = HandleIfAllocated();
    const bool windowDC = !dc;
    if (windowDC)
        dc = GetWindowDC(wnd);
    m_common->FUpdating = m_common->GetUpdating();
    const bool held = m_common->FUpdating || (Engine().FormAnimationActive && dc != Engine().AnimationDC);
    if (dc && !held) {
        // An owner-drawn face is rebuilt on each paint because DrawOwnerFace draws into the cache
        // itself. Over an old cache the item would land on its earlier drawing, and the disabled
        // effect would be applied twice.
        if (CacheNeedsRebuild(*m_common) || OwnerDrawn())
            m_common->BGChanged = true;
        CacheBitmap* cache = m_common->CacheBmp();
        if (m_common->BGChanged || !cache || cache->Empty())
            PrepareCache();
        RestoreParentCorners(m_common.get(), 0);
        // Fetched again, since PrepareCache may have created the bitmap.
        cache = m_common->CacheBmp();
        if (cache && !cache->Empty() && OwnerDrawn())
            DrawOwnerFace(cache);
        if (cache && !cache->Empty()) {
            HDC src = cache->Canvas().Handle();
            const bool frameOnly = Enabled() && ((Style() == ui::csDropDown && Focused()) || Style() == ui::csSimple);
            if (frameOnly) {
                // The native edit writes the text inside the frame.
                CopyDCFrame(dc, 0, 0, cache->Width(), cache->Height(), src, 0, 0, 3);
                if (Style() == ui::csDropDown) {
                    const RECT b = ButtonRect();
                    BitBlt(dc, b.left, b.top, b.right - b.left, b.bottom - b.top, src, b.left, b.top, SRCCOPY);
                }
            } else {
                BitBlt(dc, 0, 0, cache->Width(), cache->Height(), src, 0, 0, SRCCOPY);
            }
        }
    }
    if (windowDC && dc)
        ReleaseDC(wnd, dc);
}

// Builds the face from the bottom up: section item, button, text, then the disabled effect over
// them all. If no bitmap can be had it returns with BGChanged still set, so the next paint tries
// again.
void TsCustomComboBox::PrepareCache()
{
    m_common->EnsureCacheBmp();
    CacheBitmap* cache = m_common->CacheBmp();
    if (!cache || cache->Empty())
        return;
    // A simple combo's face is only its edit line: the list below paints itself, and the frame
    // strips copied from the cache must not reach rows that were never painted.
    if (Style() == ui::csSimple)
        cache->SetSize(Width(), std::min(Height(), ItemHeightOf() + 8));
    const int state = m_common->IsHotOrFocused() ? 1 : 0;
    const TCacheInfo ci = ParentBackground(*m_common);
    if (Style() == ui::csSimple) {
        PaintControlItem(m_common.get(), ci, true, state, Rect{0, 0, Width(), cache->Height()}, OffsetOf(this), cache,
                         true);
    } else {
        PaintControlItem(m_common.get(), ci, true, state, Rect{0, 0, Width(), Height()}, OffsetOf(this), cache, true);
        if (m_show_button)
            PaintButton();
        // With the button starting at 130, the text gets 3 to 129. The item of an owner-drawn
        // combo is left to DrawOwnerFace.
        const RECT b = ButtonRect();
        if (!OwnerDrawn())
            WriteText(RECT{3, 3, b.left - 1, Height() - 3}, Focused() && Enabled() && Style() == ui::csDropDownList);
    }
    // An owner-drawn combo gets its disabled effect in DrawOwnerFace instead, after the item has
    // been drawn, so that it covers the item too.
    if (!Enabled() && !OwnerDrawn())
        ApplyDisabledKind(cache, m_disabled_kind, this, ParentBackground(*m_common), OffsetOf(this));
    m_common->BGChanged = false;
}

void TsCustomComboBox::DrawOwnerFace(CacheBitmap* cache)
{
    const RECT b = ButtonRect();
    ui::OwnerDrawState state = ui::odComboBoxEdit;
    if (Focused() && Style() > ui::csSimple)
        state |= ui::odFocused | ui::odSelected;
    // The control's own canvas is pointed at the cache for the call, since that is the canvas
    // DrawItem and OnDrawItem handlers draw on. Unbind lets go of the cache's DC on every way out,
    // even when a handler throws.
    ui::Canvas& canvas = Canvas();
    canvas.SetHandle(cache->Canvas().Handle());
    struct Unbind {
        ui::Canvas& canvas;
        ~Unbind() { canvas.SetHandle(nullptr); }
    } unbind{canvas};
    DrawItem(ItemIndex(), RECT{3, 3, b.left, cache->Height() - 3}, state);
    if (!Enabled())
        ApplyDisabledKind(cache, m_disabled_kind, this, ParentBackground(*m_common), OffsetOf(this));
}

// Serves two jobs: the skinned edit part, drawn over the cached face in the first branch, and list
// rows or anything unskinned, drawn natively below it. An index outside the list, such as -1 for
// no selection, writes no text.
void TsCustomComboBox::DrawItem(int index, const RECT& rect, ui::OwnerDrawState state)
{
    ui::Canvas& canvas = Canvas();
    canvas.Font().Assign(Font());
    const bool haveItem = index >= 0 && index < Items().Count();
    auto writeItem = [&] {
        if (!haveItem)
            return;
        const int dx = Style() == ui::csDropDown ? 0 : 1;
        canvas.TextRect(rect, rect.left + dx, rect.top + dx, Items().Get(index));
    };
    if (m_common->Skinned() && (state & ui::odComboBoxEdit)) {
        CacheBitmap* cache = m_common->CacheBmp();
        if (!OwnerDrawn() && cache && !cache->Empty())
            BitBlt(canvas.Handle(), 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
        if (!(Enabled() || OwnerDrawn()) || m_read_only)
            return;
        if (m_drop_down) {
            // A clear brush keeps the skinned face visible behind the text.
            canvas.SetBrushStyle(ui::bsClear);
            if (OnDrawItem) {
                OnDrawItem(this, index, rect, state);
            } else if (!Text().empty()) {
                writeItem();
                if (state & ui::odFocused)
                    DrawFocusRect(canvas.Handle(), &rect);
            }
            return;
        }
        canvas.SetBrushStyle(ui::bsSolid);
        if (OwnerDrawn()) {
            if (state & ui::odFocused) {
                canvas.SetBrushColor(ui::clHighlight);
                canvas.Font().SetColor(ui::clHighlightText);
            } else {
                canvas.SetBrushColor(GetColor());
            }
            if (index >= 0)
                OnDrawItem(this, index, rect, state);
        } else if ((state & (ui::odSelected | ui::odFocused)) || Focused()) {
            canvas.SetBrushColor(ui::clHighlight);
            canvas.Font().SetColor(ui::clHighlightText);
            canvas.FillRect(rect);
            writeItem();
        }
        return;
    }
    canvas.SetBrushStyle(ui::bsSolid);
    if (state & (ui::odSelected | ui::odFocused)) {
        canvas.Font().SetColor(ui::clHighlightText);
        canvas.SetBrushColor(ui::clHighlight);
        // A selected owner-drawn row is not filled here. The highlight brush and font colours are
        // already on the canvas when OnDrawItem is called.
        if (!OwnerDrawn())
            canvas.FillRect(rect);
    } else {
        if (!Enabled())
            canvas.Font().SetColor(ui::clGrayText);
        canvas.SetBrushColor(ui::Color(ui::ColorToRGB(GetColor())));
        canvas.FillRect(rect);
    }
    if (OnDrawItem)
        OnDrawItem(this, index, rect, state);
    else
        writeItem();
}

// Index 0 asks the combo for the height of its list rows; the edit part would be index -1. Without
// a window the answer is 16.
int TsCustomComboBox::ItemHeightOf() const
{
    HWND wnd = HandleIfAllocated();
    return wnd ? int(SendMessageW(wnd, CB_GETITEMHEIGHT, 0, 0)) : 16;
}

// Draws into the cache, not onto the screen. DT_NOPREFIX shows an ampersand in an item as it is
// instead of underlining the next letter.
void TsCustomComboBox::WriteText(RECT r, bool focusedLook)
{
    ui::Canvas& canvas = m_common->CacheBmp()->Canvas();
    canvas.Font().Assign(Font());
    if (Style() != ui::csDropDown)
        OffsetRect(&r, 1, 0);
    else
        --r.bottom;
    const UINT flags = DrawTextFlagsOf(this, m_alignment) | DT_SINGLELINE | DT_NOPREFIX;
    const core::String text = Text();
    if (focusedLook) {
        FillDCSolid(canvas.Handle(), r, ui::clHighlight);
        canvas.Font().SetColor(ui::clHighlightText);
    }
    canvas.SetBrushStyle(ui::bsClear);
    canvas.TextRect(r, text, flags);
    if (focusedLook)
        DrawFocusRect(canvas.Handle(), &r);
}

// Needs the section item already in the cache, because the button and glyph use the cache as their
// own background. Pressed (2) takes precedence over hot or focused (1).
void TsCustomComboBox::PaintButton()
{
    CacheBitmap* cache = m_common->CacheBmp();
    SkinManager* manager = m_common->GetSkinManager();
    if (!cache || cache->Empty() || !manager)
        return;
    const int state = m_drop_down ? 2 : m_common->IsHotOrFocused() ? 1 : 0;
    const TConstantSkinData& c = manager->GetConstData();
    const RECT b = ButtonRect();
    if (b.right <= b.left)
        return;
    if (c.ComboBtnIndex >= 0)
        PaintSectionItem(c.ComboBtnIndex, u"COMBOBTN", MakeCacheInfo(cache, 0, 0), true, state,
                         Rect{b.left, b.top, b.right, b.bottom}, POINT{b.left, b.top}, cache, manager, c.ComboBtnBG,
                         c.ComboBtnBGHot);
    if (c.ComboGlyph >= 0 && manager->IsValidImgIndex(c.ComboGlyph)) {
        const MaskData& m = manager->Mask(c.ComboGlyph);
        // Centred in the button. For a button from 130 to 147 and a glyph 9 wide, x is 130 + (17 -
        // 9) / 2 = 134; in a control 22 high with a glyph 10 high, y is 6.
        const POINT p{b.left + (b.right - b.left - MaskImageWidth(m)) / 2, (Height() - ButtonHeight()) / 2};
        PaintMaskGlyph(cache, p, state, 1, m, MakeCacheInfo(cache, 0, 0));
    }
}

} // namespace skin
