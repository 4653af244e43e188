/*
 * Puts a window method in front of a frame's own and sorts what arrives: at design time everything
 * passes through, and otherwise some skin commands are answered whatever the skin state. With no
 * active skin the rest goes to the old method, while a skinned frame handles its commands and
 * window messages here first. Painting goes either through a cached image, rebuilt when BGChanged
 * says it is stale, or straight to the device context as a border and a solid fill. FCommonData
 * carries the state these steps share, chiefly BGChanged and FUpdating. The method chained in the
 * constructor must be taken out again before the adapter is gone.
 */
#include "skin/windows/form/frameadapter.h"

#include "skin/engine/base/methodchain.h"
#include "skin/engine/painting/controlhooks.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/base/msgbox.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/form/skinmenus.h"
#include "ui/color.h"

namespace skin {

namespace {

constexpr uint32_t kClBtnFace = 0xFF00000F;

bool ParentIsDesignerForm(ui::TFrame* frame)
{
    // The designer is recognised only by the window class name of the parent, so a parent without
    // a window gives false instead of having one created for the question.
    ui::WinControl* parent = frame->Parent();
    if (!parent || !parent->HandleAllocated())
        return false;
    wchar_t name[64] = {};
    GetClassNameW(parent->HandleIfAllocated(), name, 64);
    return std::wstring_view(name) == L"TWinControlForm";
}

} // namespace

TsFrameAdapter::TsFrameAdapter(core::Component* owner) : core::Component(owner)
{
    m_frame = dynamic_cast<ui::TFrame*>(owner);
    FCommonData = std::make_unique<TsCommonData>(m_frame ? static_cast<core::Object*>(m_frame) : this, true);
    // A section that is empty or equal to the class name counts as not chosen and is replaced by
    // the default.
    if (FCommonData->SkinSection().empty() || FCommonData->SkinSection() == u"TSFRAMEADAPTER")
        FCommonData->SetSkinSection(u"GROUPBOX");
    FCommonData->COC = ckFrameAdapter;
    // Without a frame no method is chained, so the link and the old method stay empty; the
    // destructor and CallOld allow for that.
    if (!m_frame) {
        ErrorBox(u"TsFrameAdapter adapter must be placed on the handled frame");
        return;
    }
    // The lambda holds a bare this, which is why the destructor has to unchain it. The old method
    // can be looked up only once the link exists, since it is the one beneath that link.
    m_method_link = ChainMethod(m_frame, [this](ui::Message& m) { NewWndProc(m); });
    m_old_wnd_proc = MethodUnder(m_method_link);
    // What AfterConstruction does: a frame without a window yet, or one answering as skin-aware
    // (it does now, through this adapter), takes its indexes.
    FCommonData->UpdateIndexes();
}

TsFrameAdapter::~TsFrameAdapter()
{
    m_list_sw.reset();
    // The frame may go first (it owns the adapter): its chain then only passes messages on.
    UnchainMethod(m_frame && !IsDestroying(m_frame) ? m_frame : nullptr, m_method_link);
    m_frame = nullptr;
}

void TsFrameAdapter::Loaded()
{
    core::Component::Loaded();
    if (!m_frame)
        return;
    SkinManager* manager = Manager();
    // The indexes are read even at design time or with an inactive skin; the steps after the next
    // test need an active skin at run time.
    if (manager)
        FCommonData->UpdateIndexes();
    if (!manager || !manager->Active() || IsDesigning(this))
        return;
    ColorDesignParent(true);
    HookPopupMenus();
    if (FCommonData->Skinned() && ThirdPartyRule())
        NotifyFormOfControl(m_frame);
}

bool TsFrameAdapter::ThirdPartyRule() const
{
    SkinManager* manager = Manager();
    return manager && (manager->SkinningRules() & SkinningRuleBit(srThirdParty)) != 0;
}

void TsFrameAdapter::CallOld(ui::Message& message)
{
    if (m_old_wnd_proc)
        m_old_wnd_proc(message);
}

void TsFrameAdapter::ColorDesignParent(bool skinned)
{
    if (!IsDesigning(m_frame) || !ParentIsDesignerForm(m_frame))
        return;
    SkinManager* manager = Manager();
    // No earlier colour is remembered: removing the skin sets the button face colour, whatever the
    // form had before.
    if (!skinned) {
        m_frame->Parent()->SetColor(ui::Color(kClBtnFace));
        return;
    }
    if (!manager)
        return;
    const int global = manager->GetSkinIndex(u"GLOBALINFO");
    if (manager->IsValidSkinIndex(global))
        m_frame->Parent()->SetColor(ui::Color(manager->Section(global).Color));
}

// The popup menus the frame owns are drawn by the manager's menu painter, as the form's are.
void TsFrameAdapter::HookPopupMenus()
{
    SkinManager* manager = Manager();
    auto* painter = manager ? dynamic_cast<TsMenuPainter*>(manager->SkinableMenus()) : nullptr;
    // A missing manager leaves the painter null, so this test must check the painter before it
    // uses the manager.
    if (!painter || !manager->SkinnedPopups())
        return;
    for (int i = 0; i < m_frame->ComponentCount(); ++i)
        if (auto* popup = dynamic_cast<ui::PopupMenu*>(m_frame->Components(i)))
            painter->HookPopupMenu(popup, true);
}

void TsFrameAdapter::RefreshChildren()
{
    if (!m_frame->HandleAllocated())
        return;
    FCommonData->UpdateIndexes();
    // The message goes to the children and not to the frame itself. It carries the manager in
    // LParam because a receiver such as SkinCommandFirst compares that with its own manager and
    // ignores foreign ones.
    ui::Message loaded{SM_SKINCMD, SkinWParam(scSkinLoaded, 1), LPARAM(Manager()), 0};
    SendMsgToChildControls(m_frame, loaded);
}

void TsFrameAdapter::RedrawAll(UINT extra)
{
    if (m_frame->HandleAllocated())
        RedrawWindow(m_frame->HandleIfAllocated(), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW | extra);
}

// The order matters. Loading, removal and the awareness query must be answered even by a frame
// that has no skin yet, so SkinCommandFirst runs before the skin test. Commands it leaves
// unfinished go to SkinnedCommand on a skinned frame and to the old method on any other.
void TsFrameAdapter::NewWndProc(ui::Message& message)
{
    if (IsDesigning(this)) {
        CallOld(message);
        return;
    }
    if (IsSkinCommand(message) && SkinCommandFirst(message))
        return;
    SkinManager* manager = Manager();
    if (IsDestroying(this) || IsDestroying(m_frame) || !FCommonData->Skinned() || !manager || !manager->Active()) {
        // An unskinned frame that is shown or hidden reads its indexes again, which may make it
        // skinned for later messages; this message still goes to the old method.
        if (message.Msg == ui::CM_VISIBLECHANGED || message.Msg == ui::CM_SHOWINGCHANGED)
            RefreshChildren();
        CallOld(message);
        return;
    }
    if (IsSkinCommand(message)) {
        SkinnedCommand(message);
        return;
    }
    if (!SkinnedMessage(message))
        CallOld(message);
}

// The sub-codes answered whatever the skin state; true when the message is finished.
bool TsFrameAdapter::SkinCommandFirst(ui::Message& message)
{
    // LParam names the manager that sent the command, so news from another manager is left
    // unfinished. A frame without a manager matches an LParam of 0, hence the Manager() tests in
    // the cases below.
    const bool own = LPARAM(Manager()) == message.LParam;
    switch (SubCodeOf(message.WParam)) {
    case scSkinLoaded:
        if (!own)
            return false;
        SendMsgToChildControls(m_frame, message);
        HandleCommonMessage(message, FCommonData.get());
        if (Manager()) {
            HookPopupMenus();
            ColorDesignParent(true);
        }
        return true;
    case scSkinRemoved:
        if (!own)
            return false;
        // The scroll bars are released first, while the frame still has its skin data. After the
        // children are told, SWP_FRAMECHANGED makes Windows work out the non-client area again,
        // which a plain repaint would not do.
        ReleaseScrollWnd(m_frame->HandleIfAllocated(), true, false, m_list_sw);
        HandleCommonMessage(message, FCommonData.get());
        ColorDesignParent(false);
        SendMsgToChildControls(m_frame, message);
        if (m_frame->HandleAllocated())
            SetWindowPos(m_frame->HandleIfAllocated(), nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawAll(RDW_ERASE);
        return true;
    case scSkinRefresh:
        if (!own)
            return false;
        HandleCommonMessage(message, FCommonData.get());
        // The frame's own indexes are renewed before the children are told, so a child that asks
        // for its parent's background gets the new skin.
        FCommonData->UpdateIndexes();
        if (Manager()) {
            ColorDesignParent(true);
            SendMsgToChildControls(m_frame, message);
            RedrawAll(RDW_ERASE);
            SyncScrollWnd(FCommonData.get(), m_list_sw);
        }
        return true;
    case scIsSkinAware:
        message.Result = 1;
        return true;
    case scGetSkinIndex:
        // Shifted by one so that index 0 answers 1 and stays distinct from 0, the result of a
        // window that does not know the command; an index of -1 answers 0.
        message.Result = FCommonData->SkinIndex + 1;
        return true;
    case scGetBackground:
        if (auto* query = reinterpret_cast<TacBGQuery*>(message.LParam))
            FCommonData->GetBgInfo(*query, 0, nullptr);
        return true;
    case scGetApplication:
        message.Result = ApplicationAnswer();
        return true;
    case scStopFading:
        SendMsgToChildControls(m_frame, message);
        // Left unfinished on purpose, so that a skinned frame still passes it to the common
        // handler.
        return false;
    case scBeforeScroll:
    case scAfterScroll:
        // Asking the frame's own window brings the query back through NewWndProc to
        // SkinnedCommand. A background that depends on position would smear when scrolled, so
        // drawing is off from before the scroll until after it. Turning it on again repaints
        // nothing, hence the full redraw.
        if (m_frame->HandleAllocated() &&
            (SendAcMessage(m_frame->HandleIfAllocated(), scIsTextured, 0) != 0 || FCommonData->RepaintIfMoved())) {
            HWND wnd = m_frame->HandleIfAllocated();
            const bool after = SubCodeOf(message.WParam) == scAfterScroll;
            SendMessageW(wnd, WM_SETREDRAW, after ? TRUE : FALSE, 0);
            if (after)
                RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        }
        return false;
    default:
        return false;
    }
}

void TsFrameAdapter::SkinnedCommand(ui::Message& message)
{
    switch (SubCodeOf(message.WParam)) {
    case scUpdateDone:
        // While the frame is being aligned the flag stays set and nothing is redrawn.
        if (FCommonData->FUpdating && !(m_frame->ControlState() & ui::csAligning)) {
            FCommonData->FUpdating = false;
            if (m_frame->HandleAllocated())
                RedrawWindow(m_frame->HandleIfAllocated(), nullptr, nullptr,
                             RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        }
        return;
    case scSetUpdating:
        // Flag 1 starts updating and any other value ends it. Perform also reaches child controls
        // that have no window.
        FCommonData->FUpdating = FlagOf(message.WParam) == 1;
        for (int i = 0; i < m_frame->ControlCount(); ++i)
            m_frame->Controls(i)->Perform(message.Msg, message.WParam, message.LParam);
        return;
    case scIsUpdating:
        // The lowest bit of CtrlSkinState overrides the flag: when it is set the answer is 0 even
        // during an update.
        message.Result = (FCommonData->CtrlSkinState & 1) == 0 && FCommonData->FUpdating ? 1 : 0;
        return;
    case scParentBgChanged:
        if (FCommonData->IsTransparent())
            FCommonData->BGChanged = true;
        return;
    case scIsTextured: {
        const SectionData* s = FCommonData->Section();
        // Any share of gradient or image counts, so a gradient of 0 with an image of 30 answers 1.
        // Without a section the answer is 0.
        message.Result = s && (s->GradientPercent + s->ImagePercent > 0 || FCommonData->RepaintIfMoved()) ? 1 : 0;
        return;
    }
    case scGetBgColor:
        if (FCommonData->NeedsCachePaint()) {
            // A cached background has no single colour to report, so the key colour is returned in
            // its place.
            message.Result = MaskKeyColor;
            return;
        }
        HandleCommonMessage(message, FCommonData.get());
        return;
    default:
        HandleCommonMessage(message, FCommonData.get());
        return;
    }
}

// True means the message is finished, and false sends it on to the old method. Cases that call
// CallOld themselves must therefore return true, or the old method would run twice.
bool TsFrameAdapter::SkinnedMessage(ui::Message& message)
{
    HWND wnd = m_frame->HandleIfAllocated();
    switch (message.Msg) {
    case WM_MOVE:
    case WM_SIZE:
        // A new size always makes the cache stale, a move only when the background depends on
        // position. An earlier mark is kept until PrepareCache clears it.
        FCommonData->BGChanged = FCommonData->BGChanged || message.Msg == WM_SIZE || FCommonData->RepaintIfMoved();
        if (FCommonData->BGChanged) {
            ui::Message changed{SM_SKINCMD, SkinWParam(scBgChanged, 1), 0, 0};
            m_frame->Broadcast(changed);
        }
        if (message.Msg == WM_SIZE && wnd)
            InvalidateRect(wnd, nullptr, FALSE);
        CallOld(message);
        return true;
    case WM_PAINT: {
        if (IsDesigning(m_frame) || !m_frame->Parent() || IsDestroying(this))
            return false;
        // PaintFrame fills the whole frame when there is no cache, so the whole client area is
        // invalidated before BeginPaint, which would otherwise clip the fill to the old update
        // region.
        if (!FCommonData->NeedsCachePaint())
            InvalidateRect(wnd, nullptr, FALSE);
        // BeginPaint runs even when the caller supplies a device context in WParam, because it
        // validates the update region; without that Windows would keep sending WM_PAINT.
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(wnd, &ps);
        PaintFrame(message.WParam ? reinterpret_cast<HDC>(message.WParam) : dc);
        EndPaint(wnd, &ps);
        message.Result = 0;
        return true;
    }
    case WM_ERASEBKGND:
        if (IsDesigning(m_frame) || !m_frame->Showing())
            return false;
        if (!Engine().FormAnimationActive) {
            FCommonData->FUpdating = FCommonData->GetUpdating();
            // A stale cache is not rebuilt here but left to WM_PAINT. The result of 1 tells
            // Windows the background is done, so it does not fill it and cause flicker.
            if (!FCommonData->FUpdating && (!FCommonData->NeedsCachePaint() || !FCommonData->BGChanged))
                PaintFrame(reinterpret_cast<HDC>(message.WParam));
        }
        message.Result = 1;
        return true;
    case WM_NCPAINT:
        if (IsDesigning(m_frame))
            return false;
        FCommonData->FUpdating = FCommonData->GetUpdating();
        message.Result = 0;
        return true;
    case WM_PARENTNOTIFY: {
        const WORD event = LOWORD(message.WParam);
        if ((event != WM_CREATE && event != WM_DESTROY) || IsLoading(this) ||
            (m_frame->ControlState() & ui::csCreating))
            return false;
        // A new child window missed the skin messages sent earlier, so the children are told
        // again. For a destroyed child only the scroll information is renewed, after the old
        // method has run.
        if (event == WM_CREATE) {
            RefreshChildren();
            if (ThirdPartyRule())
                NotifyFormOfControl(m_frame);
        }
        CallOld(message);
        UpdateScrollInfo(m_list_sw.get(), true);
        return true;
    }
    case WM_PRINT:
        FCommonData->FUpdating = false;
        if (ControlIsReady(m_frame)) {
            HDC dc = reinterpret_cast<HDC>(message.WParam);
            PaintFrame(dc);
            // The scroll bars go on last, over the painted frame.
            if (m_list_sw && dc)
                m_list_sw->PaintScrolls(wnd, -1, dc);
        }
        return true;
    case ui::CM_VISIBLECHANGED:
        FCommonData->BGChanged = true;
        CallOld(message);
        // The refresh is performed on the frame, so it comes back through NewWndProc and ends in
        // the scSkinRefresh case, which renews the indexes and the children.
        if (Manager())
            m_frame->Perform(SM_SKINCMD, SkinWParam(scSkinRefresh), LPARAM(Manager()));
        return true;
    case ui::CM_MOUSEENTER:
        CallOld(message);
        for (int i = 0; i < m_frame->ControlCount(); ++i) {
            ui::Control* c = m_frame->Controls(i);
            // LParam names the control just entered, which keeps its hot state; other buttons
            // still showing the mouse above them are told that it left.
            if (LPARAM(c) != message.LParam && SpeedButtonMouseAbove(c))
                c->Perform(ui::CM_MOUSELEAVE, 0, 0);
        }
        if (SkinManager* def = DefaultManager(); def && wnd)
            def->SetActiveControl(wnd);
        return true;
    case ui::CM_SHOWINGCHANGED:
        CallOld(message);
        SyncScrollWnd(FCommonData.get(), m_list_sw);
        if (ThirdPartyRule())
            NotifyFormOfControl(m_frame);
        return true;
    default:
        return false;
    }
}

void TsFrameAdapter::PrepareCache()
{
    if (FCommonData->NeedsCachePaint()) {
        FCommonData->EnsureCacheBmp();
        CacheBitmap* cache = FCommonData->CacheBmp();
        if (cache) {
            cache->SetSize(m_frame->Width(), m_frame->Height());
            cache->Canvas().Font().Assign(m_frame->Font());
            // A frame of zero width or height leaves the bitmap empty, and there is nothing to
            // paint.
            if (!cache->Empty())
                PaintControlItemOnParent(FCommonData.get(), m_frame->Parent(), true, 0,
                                         Rect{0, 0, m_frame->Width(), m_frame->Height()},
                                         POINT{m_frame->Left(), m_frame->Top()}, cache, true);
        }
    }
    // The mark is cleared even when no cache is needed, and only here, so painting has to go
    // through this method for the image to count as current.
    FCommonData->BGChanged = false;
}

void TsFrameAdapter::PaintFrame(HDC dc)
{
    // During a form animation only the animation's own device context is painted; other paint
    // requests are dropped.
    if (!dc || (Engine().FormAnimationActive && dc != Engine().AnimationDC))
        return;
    const RECT all{0, 0, m_frame->Width(), m_frame->Height()};
    if (FCommonData->NeedsCachePaint()) {
        const int saved = SaveDC(dc);
        FCommonData->FUpdating = FCommonData->GetUpdating();
        if (!FCommonData->FUpdating) {
            // If the frame was partly outside its parent at the last paint, the cache is rebuilt
            // now. The flag is then worked out afresh for the next paint.
            FCommonData->BGChanged = FCommonData->BGChanged || FCommonData->HalfVisible;
            FCommonData->HalfVisible = false;
            if (FCommonData->RepaintIfMoved() && m_frame->Parent() && m_frame->Parent()->HandleAllocated()) {
                RECT pc{};
                GetClientRect(m_frame->Parent()->HandleIfAllocated(), &pc);
                const POINT tl{m_frame->Left() + 1, m_frame->Top() + 1};
                // The corners are taken slightly inside the frame. At 0, 0 with a width of 200 the
                // right test point is x = 198: inside a parent 200 wide, but outside one 150 wide,
                // which sets HalfVisible.
                const POINT br{m_frame->Left() + m_frame->Width() - 2, m_frame->Top() + m_frame->Height() - 2};
                FCommonData->HalfVisible = !PtInRect(&pc, tl) || !PtInRect(&pc, br);
            }
            if (FCommonData->BGChanged && !FCommonData->UrgentPainting)
                PrepareCache();
            BltCacheExceptChildren(m_frame, FCommonData.get(), all, 0, 0, true, dc, all);
            PaintGraphicChildren(dc, m_frame, POINT{0, 0});
            NotifyChildControls(m_frame);
        }
        RestoreDC(dc, saved);
        return;
    }
    FCommonData->FUpdating = false;
    const int b = FCommonData->MaxBorderWidth();
    const int saved = SaveDC(dc);
    // Graphic children are cut out of the clip region so that the fill does not wipe them.
    // RestoreDC must lift that cut before PaintGraphicChildren draws them below.
    ExcludeGraphicChildren(dc, m_frame, 0, 0);
    const ui::Color color(FCommonData->GetBgColor(0, nullptr));
    if (b > 0) {
        RECT inner = all;
        PaintControlBorder(dc, all, b, FCommonData.get(), 0, inner);
        FillDCSolid(dc, inner, color);
    } else {
        FillDCSolid(dc, all, color);
    }
    RestoreDC(dc, saved);
    PaintGraphicChildren(dc, m_frame, POINT{0, 0});
    // The plain path does not use the cache, so its memory is given up here.
    FCommonData->EmptyCacheBmp();
}

TsFrameAdapter* AdaptFrame(ui::TFrame* frame, core::StringView section)
{
    // A frame without a window cannot be asked whether it is skin-aware, so it gets an adapter.
    // The caller must accept null for a missing frame or one that is already skinned.
    if (!frame || (frame->HandleAllocated() && SendAcMessage(frame->HandleIfAllocated(), scIsSkinAware, 0) != 0))
        return nullptr;
    // The constructor hooks the frame at once under the default section, and the given one
    // replaces it afterwards. The frame owns the adapter, so the caller must not delete it while
    // the frame lives.
    auto* adapter = new TsFrameAdapter(frame);
    adapter->SkinData()->SetSkinSection(section);
    return adapter;
}

} // namespace skin
