// The per-control skin state.
#include "skin/engine/painting/commondata.h"

#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/engine/base/system.h"
#include "skin/engine/base/utils.h"
#include "ui/form.h"
#include "ui/frame.h"
#include "ui/application.h"
#include "ui/edit.h"
#include "ui/panel.h"
#include "ui/scrollbox.h"

namespace skin {

namespace {

// The bitmap starts at 0 by 0 pixels; PrepareCacheBmp gives it the owner's size later.
std::unique_ptr<CacheBitmap> NewCacheBitmap() { return std::make_unique<CacheBitmap>(0, 0, ui::pf24bit); }

bool OwnerIsEdit(ui::Control* owner) { return dynamic_cast<ui::Edit*>(owner) != nullptr; }

} // namespace

// Describes a bitmap as a background source: x and y are the point of bmp that lies under the
// asker's top left corner. The pointer is borrowed and is stored without a null check.
TCacheInfo MakeCacheInfo(CacheBitmap* bmp, int x, int y)
{
    TCacheInfo info;
    info.Bmp = bmp;
    info.X = x;
    info.Y = y;
    info.FillColor = MaskKeyColor;
    info.Ready = true;
    return info;
}

// Both owner fields come from one object. FOwnerControl stays null when the owner is not a
// control, such as a form's skin provider, and the methods below branch on that. With
// createCacheBmp false the bitmap is made on the first PrepareCacheBmp call.
TsCommonData::TsCommonData(core::Object* owner, bool createCacheBmp)
    : FOwnerControl(dynamic_cast<ui::Control*>(owner)), FOwnerObject(owner), m_wants_cache(createCacheBmp)
{
    if (createCacheBmp)
        FCacheBmp = NewCacheBitmap();
}

TsCommonData::~TsCommonData()
{
    // The index and the pointers are cleared before RemoveGlowEffect is handed this object, so
    // that a state read during that call has no owner and no section.
    SkinIndex = Texture = HotTexture = -1;
    FOwnerControl = nullptr;
    FOwnerObject = nullptr;
    FSkinManager = nullptr;
    if (FRegion)
        DeleteObject(FRegion);
    // The glow is a window of its own: it would stay on screen after its control.
    RemoveGlowEffect(GlowID, this);
}

// Null means that there is no manager or no valid index. The pointer leads into the manager's own
// data, so fetch it anew after a skin change instead of keeping it.
const SectionData* TsCommonData::Section() const
{
    SkinManager* manager = GetSkinManager();
    if (!manager || !manager->IsValidSkinIndex(SkinIndex))
        return nullptr;
    return &manager->Section(SkinIndex);
}

void TsCommonData::SendStateToOwner(int subCode, SkinManager* manager)
{
    if (FOwnerControl)
        FOwnerControl->Perform(SM_SKINCMD, SkinWParam(subCode), LPARAM(manager));
}

// The form of a provider that owns this state, null for other owners.
static ui::Form* ProviderFormOf(core::Object* owner)
{
    auto* provider = dynamic_cast<FormSkinProvider*>(owner);
    return provider ? provider->ProviderForm() : nullptr;
}

// BeginUpdate and EndUpdate: a provider announces them to its form's window.
void TsCommonData::AnnounceUpdate(int subCode)
{
    if (FOwnerControl)
        SendStateToOwner(subCode, nullptr);
    else if (ui::Form* form = ProviderFormOf(FOwnerObject); form && form->HandleAllocated())
        SendMessageW(form->HandleIfAllocated(), SM_SKINCMD, SkinWParam(subCode), 0);
}

// The name is stored in upper case and an empty one becomes UNKNOWN, so a call that gets past the
// first test never leaves FSkinSection empty. SetDefaultSection relies on this: to it, an empty
// name means that none was ever set.
void TsCommonData::SetSkinSection(core::StringView value)
{
    if (value == FSkinSection)
        return;
    FSkinSection = value.empty() ? core::String(u"UNKNOWN") : core::UpperCase(value);
    SkinManager* manager = GetSkinManager();
    if (!manager || manager->SectionCount() == 0)
        SkinIndex = -1;
    else
        UpdateIndexes();
    // The owner hears of the change only once it is loaded, has a parent and is not being
    // destroyed. A control that is still loading catches up in Loaded.
    if (FOwnerControl && !IsLoading(FOwnerControl) && !FOwnerControl->HasState(core::csReading) &&
        FOwnerControl->Parent() && !IsDestroying(FOwnerControl)) {
        bool valid = manager && manager->SectionCount() > 0 && manager->IsValidSkinIndex(SkinIndex);
        SendStateToOwner(valid ? scSkinRefresh : scSkinRemoved, manager);
    } else if (auto* provider = dynamic_cast<FormSkinProvider*>(FOwnerObject)) {
        // A provider has no control to send the refresh to, so its background is marked stale and
        // its title cache dropped directly.
        BGChanged = true;
        provider->FreeTitleCache();
    }
}

void TsCommonData::SetSkinManager(SkinManager* value)
{
    if (value == FSkinManager)
        return;
    // The default manager is stored as null, so a non-null FSkinManager names a manager that
    // differed from the default when it was set. The rest of the method therefore works with value
    // and not with the field.
    FSkinManager = value == DefaultManager() ? nullptr : value;
    // While the owner is loading, its section name may not be set yet. Loaded resolves the indexes
    // afterwards through SetDefaultSection.
    if (FOwnerControl && IsLoading(FOwnerControl))
        return;
    if (value && value->SectionCount() > 0)
        UpdateIndexes();
    else
        SkinIndex = -1;
    bool valid = value && value->SectionCount() > 0 && value->IsValidSkinIndex(SkinIndex);
    if (FOwnerControl && FOwnerControl->Parent() && !IsDestroying(FOwnerControl))
        SendStateToOwner(valid ? scSkinRefresh : scSkinRemoved, value);
}

void TsCommonData::SetCustomColor(bool value)
{
    if (value == FCustomColor)
        return;
    FCustomColor = value;
    // An edit carries the skin's colours in its own Color and Font properties, so they must be set
    // again when the flag goes off. Section cannot return null here, because Skinned has just
    // passed the same index test.
    if (Skinned() && OwnerIsEdit(FOwnerControl) && !IsLoading(FOwnerControl)) {
        const SectionData* s = Section();
        if (!FCustomColor && FOwnerControl->GetColor() != s->Color)
            FOwnerControl->SetColor(s->Color);
        if (!FCustomFont && FOwnerControl->Font().FontColor() != s->FontColor[0])
            FOwnerControl->Font().SetColor(s->FontColor[0]);
        Invalidate();
    }
}

void TsCommonData::SetCustomFont(bool value)
{
    if (value == FCustomFont)
        return;
    FCustomFont = value;
    Invalidate();
}

// True when the manager exists and is not being destroyed, the owner is not being destroyed and
// the index is valid; checkSkinActive also requires the manager to be active. After a true result,
// Section gives a non-null pointer until the index or the skin changes.
bool TsCommonData::Skinned(bool checkSkinActive) const
{
    SkinManager* manager = GetSkinManager();
    if (!manager || SkinIndex < 0)
        return false;
    if (auto* component = dynamic_cast<core::Component*>(FOwnerObject); IsDestroying(component))
        return false;
    if (manager->Destroying())
        return false;
    if (checkSkinActive && !manager->Active())
        return false;
    return manager->IsValidSkinIndex(SkinIndex);
}

void TsCommonData::Loaded()
{
    // This has to come first: Skinned tests SkinIndex, which is resolved from the section name
    // here.
    SetDefaultSection();
    if (!Skinned() || !FOwnerControl || !FOwnerControl->Parent() || IsLoading(FOwnerControl))
        return;
    if (FOwnerControl->IsWindowed())
        NotifyFormOfControl(FOwnerControl);
    // Edits and kind 97 get the section's normal colours as their own properties. Each is left
    // alone if its custom flag is set, and is written only if it differs.
    if (OwnerIsEdit(FOwnerControl) || COC == 97) {
        const SectionData* s = Section();
        if (!FCustomColor && FOwnerControl->GetColor() != s->Color)
            FOwnerControl->SetColor(s->Color);
        if (!FCustomFont && FOwnerControl->Font().FontColor() != s->FontColor[0])
            FOwnerControl->Font().SetColor(s->FontColor[0]);
    }
}

// A name that is already set only needs its indexes looked up again. Otherwise the name comes from
// the control kind, then from the class name, which SetSkinSection turns to upper case: TPanel
// becomes TPANEL. If both are empty, SetSkinSection sees no change and returns at once.
void TsCommonData::SetDefaultSection()
{
    if (!FSkinSection.empty()) {
        UpdateIndexes();
        return;
    }
    core::String section = DefaultSectionOf(COC);
    if (section.empty() && FOwnerObject)
        section = core::String(FOwnerObject->ClassName());
    SetSkinSection(section);
}

// Resolves the section name into the indexes that painting uses. The order matters: UpdateBGType
// reads the section through SkinIndex, and UpdateCtrlState reads BorderIndex through BgNeedsCache,
// so each runs after the value it needs is set.
void TsCommonData::UpdateIndexes()
{
    auto* component = dynamic_cast<core::Component*>(FOwnerObject);
    // A component on a frame that is open in the designer stays unskinned.
    if (component && IsDesigning(component) && OwnerFrameOf(component)) {
        SkinIndex = Texture = HotTexture = -1;
        return;
    }
    BGChanged = true;
    SkinManager* manager = GetSkinManager();
    SkinIndex = manager ? manager->GetSkinIndex(FSkinSection) : -1;
    UpdateBGType();
    CtrlSkinState = 0;
    if (SkinIndex >= 0 && manager && manager->IsValidSkinIndex(SkinIndex)) {
        BorderIndex = manager->Section(SkinIndex).BorderIndex;
        Texture = manager->GetTextureIndex(SkinIndex, FSkinSection, u"PATTERN");
        HotTexture = manager->GetTextureIndex(SkinIndex, FSkinSection, u"HOTPATTERN");
        UpdateCtrlState(false);
    } else {
        Texture = HotTexture = -1;
    }
}

// Packs the kind of background into bits. 4 stands for an image and the low two bits for the
// gradient, taken from the first gradient entry alone: Mode1 0 gives 2, 1 gives 1 and 2 gives 3. A
// section with an image and a Mode1 0 gradient ends up as 4 | 2 = 6.
void TsCommonData::UpdateBGType()
{
    BGType = 0;
    const SectionData* s = Section();
    if (!s)
        return;
    if (s->ImagePercent != 0)
        BGType |= 4;
    if (s->GradientPercent != 0 && !s->GradientArray.empty()) {
        switch (s->GradientArray[0].Mode1) {
        case 0: BGType |= 2; break;
        case 1: BGType |= 1; break;
        case 2: BGType |= 3; break;
        default: break;
        }
    }
}

// Bit 0 of CtrlSkinState says that the control can paint its background without the cache. It is
// cleared first, so a control that no longer qualifies loses it, and the other bits are kept.
void TsCommonData::UpdateCtrlState(bool children)
{
    CtrlSkinState &= ~uint16_t(1);
    // Frames, panels and scrolling containers (forms among them) paint a plain background directly.
    bool container = dynamic_cast<ui::TFrame*>(FOwnerControl) || dynamic_cast<ui::Panel*>(FOwnerControl) ||
                     dynamic_cast<ui::ScrollBox*>(FOwnerControl) || dynamic_cast<ui::Form*>(FOwnerControl) ||
                     (FOwnerObject && !FOwnerControl && COC == ckSkinProvider);
    if (container && !BgNeedsCache())
        CtrlSkinState |= 1;
    // The children follow only after this control's own bit is settled, because a fully
    // transparent child asks for that bit in BgNeedsCache. The value 1 makes each skinned child
    // recompute its state and pass the request on to its own children.
    if (children) {
        if (auto* w = dynamic_cast<ui::WinControl*>(FOwnerControl))
            for (int i = 0; i < w->ControlCount(); ++i)
                SendAcMessageTo(w->Controls(i), scCtrlSkinState, 1);
    }
}

// FUpdating is a flag and not a count: one EndUpdate ends any number of BeginUpdate calls.
void TsCommonData::BeginUpdate()
{
    FUpdating = true;
    AnnounceUpdate(scBeginUpdate);
}

void TsCommonData::EndUpdate()
{
    FUpdating = false;
    AnnounceUpdate(scEndUpdate);
}

// Tells whether painting should wait. A control that needs no cache goes by its own flag; one that
// needs it also waits for its parent, whose background it may have to copy.
bool TsCommonData::GetUpdating()
{
    SkinManager* manager = GetSkinManager();
    if (!manager || manager->Designing())
        return false;
    if (!NeedsCachePaint())
        return FUpdating;
    if (!FOwnerControl || IsDestroying(FOwnerControl))
        return FUpdating;
    if (FUpdating)
        return true;
    // A skinned parent answers 1 while it is updating or while its background is stale, so a child
    // does not take over an outdated picture.
    if (FOwnerControl->Parent())
        return SendAcCode(FOwnerControl->Parent(), scIsUpdating) != 0;
    // A control that paints through the cache but has no parent counts as updating.
    return true;
}

void TsCommonData::Invalidate()
{
    if (!FOwnerControl || IsDestroying(FOwnerControl) || IsLoading(FOwnerControl))
        return;
    // The mark is set even if the control cannot be redrawn yet, so that the stale cache is known
    // when it paints later.
    BGChanged = true;
    if (ControlIsReady(FOwnerControl))
        FOwnerControl->Invalidate();
}

// UpdateCtrlState gives bit 0 to containers alone, so for other kinds this is true. A container
// loses the direct path while a form animation runs and while it is hot or focused.
bool TsCommonData::NeedsCachePaint()
{
    return Engine().FormAnimationActive || (CtrlSkinState & 1) == 0 || IsHotOrFocused();
}

// Decides whether the background is too complex for a plain fill. It reads BorderIndex, which must
// already belong to the current skin.
bool TsCommonData::BgNeedsCache()
{
    SkinManager* manager = GetSkinManager();
    const SectionData* s = Section();
    if (!manager || !s)
        return false;
    if (manager->IsValidImgIndex(BorderIndex)) {
        const MaskData& m = manager->Mask(BorderIndex);
        // Wide borders call for the cache: left and right parts of 16 and 16 make 32 and qualify,
        // while 15 and 15 make 30 and do not.
        if (m.WL + m.WR > 30 || m.WT + m.WB > 30)
            return true;
    }
    // A fully transparent control is as simple as what lies under it, so the parent's bit 0
    // decides. Without a parent the cache is used.
    if (s->Transparency == 100) {
        if (!FOwnerControl || !FOwnerControl->Parent())
            return true;
        return (SendAcMessageTo(FOwnerControl->Parent(), scCtrlSkinState, 0) & 1) == 0;
    }
    if (s->Transparency != 0)
        return true;
    return s->ImagePercent != 0 || s->GradientPercent != 0;
}

bool TsCommonData::IsHotOrFocused() const
{
    if (!FOwnerControl || IsDestroying(FOwnerControl) || IsDesigning(FOwnerControl) || !FOwnerControl->Enabled())
        return false;
    if (FFocused)
        return true;
    // FFocused follows the focus messages only for controls with a tab stop. Asking the window as
    // well covers a focused control that has none.
    if (auto* w = dynamic_cast<ui::WinControl*>(FOwnerControl); w && w->HandleAllocated() && w->Focused())
        return true;
    // Kinds above 255 become hot without IsNoHotKind being asked.
    return FMouseAbove && (COC > 255 || !IsNoHotKind(COC));
}

bool TsCommonData::IsTransparent() const
{
    const SectionData* s = Section();
    return s && s->Transparency > 0;
}

// Tells whether a move changes what the control has to show. An enabled, opaque control looks the
// same anywhere, so the answer is false. A disabled or partly transparent one depends on its
// parent: it needs repainting if the parent is textured, since another part of the texture lies
// under it now.
bool TsCommonData::RepaintIfMoved()
{
    if (UrgentPainting || !Skinned())
        return true;
    if (!FOwnerControl || (FOwnerControl->ControlState() & ui::csCreating) || !FOwnerControl->Visible())
        return true;
    const SectionData* s = Section();
    if (!s)
        return false;
    bool flag = !FOwnerControl->Enabled() || s->Transparency > 0;
    if (flag && FOwnerControl->Parent() && FOwnerControl->Parent()->HandleAllocated())
        return SendAcCode(FOwnerControl->Parent(), scIsTextured) != 0;
    return flag;
}

bool TsCommonData::ParentTextured()
{
    if (FOwnerControl && FOwnerControl->Parent() && FOwnerControl->Parent()->HandleAllocated())
        return SendAcCode(FOwnerControl->Parent(), scIsTextured) != 0;
    return false;
}

// The widest of the four border parts: top 6, left 4, right 4 and bottom 3 give 6. A mask with bit
// 2 set in DrawMode counts as having no width, as does an invalid border index.
int TsCommonData::MaxBorderWidth() const
{
    SkinManager* manager = GetSkinManager();
    if (!manager || !manager->IsValidImgIndex(BorderIndex))
        return 0;
    const MaskData& m = manager->Mask(BorderIndex);
    if (m.DrawMode & 2)
        return 0;
    return MaxOf(MaxOf(m.WT, m.WL), MaxOf(m.WR, m.WB));
}

// Makes the cache fit for painting: it exists and, for a control, has the control's size. For
// other owners the size is left to the caller. Format and size are written only when they differ,
// so a bitmap that fits is left as it is.
void TsCommonData::PrepareCacheBmp(bool force24Bit)
{
    if (!FCacheBmp)
        FCacheBmp = NewCacheBitmap();
    else if (force24Bit && FCacheBmp->GetPixelFormat() != ui::pf24bit)
        FCacheBmp->SetPixelFormat(ui::pf24bit);
    if (FOwnerControl &&
        (FCacheBmp->Width() != FOwnerControl->Width() || FCacheBmp->Height() != FOwnerControl->Height()))
        FCacheBmp->SetSize(FOwnerControl->Width(), FOwnerControl->Height());
}

void TsCommonData::InitCacheBmp() { PrepareCacheBmp(true); }

// A 32-bit cache its owner chose (a form image with extended borders) is kept.
void TsCommonData::EnsureCacheBmp() { PrepareCacheBmp(false); }

// The bitmap object stays and only its pixels go. Tests for a null FCacheBmp still find a bitmap
// afterwards, and PrepareCacheBmp restores the size.
void TsCommonData::EmptyCacheBmp()
{
    if (FCacheBmp)
        FCacheBmp->SetSize(0, 0);
}

// Gives one colour for the background; state 1 takes the hot values and any other state the normal
// ones. The custom colour counts only where the section is opaque, as a transparent one shows its
// parent.
uint32_t TsCommonData::GetBgColor(int state, HWND handle)
{
    // A provider's own colour is its form's.
    auto own = [&]() -> uint32_t {
        if (FOwnerControl)
            return FOwnerControl->GetColor();
        if (ui::Form* form = ProviderFormOf(FOwnerObject))
            return ui::ColorToRGB(form->GetColor());
        return ui::clBtnFace;
    };
    const SectionData* s = Section();
    if (!Skinned() || !s)
        return own();
    uint32_t c = state == 1 ? s->HotColor : s->Color;
    int t = state == 1 ? s->HotTransparency : s->Transparency;
    if (t == 0)
        return FCustomColor ? own() : c;
    if (t == 100) {
        if (FOwnerControl)
            return ControlBgColor(FOwnerControl->Parent());
        // A wrapped raw window shows its parent window through.
        if (handle)
            return WndBgColor(GetParent(HWND(handle)));
        return ui::clBtnFace;
    }
    // Without a control there is no parent colour to blend with, and the result is 0.
    if (!FOwnerControl)
        return 0;
    return BlendColors(c, ControlBgColor(FOwnerControl->Parent()), t / 100.0);
}

// Answers a background query in one of two ways: BgType 1 is a plain colour and BgType 2 a bitmap
// with an offset. With PleaseDraw and a DrawDC, the parts that answer from this state paint into
// the DC. A bitmap that is handed out still belongs to this state.
void TsCommonData::GetBgInfo(TacBGQuery& query, int state, HWND handle)
{
    const SectionData* s = Section();
    if (!Skinned() || FCustomColor || !s) {
        query.BgType = 1;
        ui::Form* form = FOwnerControl ? nullptr : ProviderFormOf(FOwnerObject);
        query.Color = FOwnerControl ? FOwnerControl->GetColor() : form ? form->GetColor() : ui::clBtnFace;
        return;
    }
    SkinManager* manager = GetSkinManager();
    int t = state == 1 ? s->HotTransparency : s->Transparency;
    int g = state == 1 ? s->HotGradientPercent : s->GradientPercent;
    int im = state == 1 ? s->HotImagePercent : s->ImagePercent;
    bool light = true;
    // A border counts as light if its parts add up to at most 24 on each axis: 12 and 12 pass, 16
    // and 12 make 28 and do not. Only a fully transparent control with a light border hands the
    // query on to its parent; one with a heavier border goes on to its own cache.
    if (manager->IsValidImgIndex(BorderIndex)) {
        const MaskData& m = manager->Mask(BorderIndex);
        light = m.WL + m.WR <= 24 && m.WT + m.WB <= 24;
    }
    if (t == 100 && light) {
        if (FOwnerControl && FOwnerControl->Parent()) {
            if (QueryBgOfControl(query, FOwnerControl->Parent(), query.PleaseDraw) && query.BgType == 2) {
                // Each level adds its own position on the way back. If a form answers with offset
                // 0, 0, a transparent panel at 5, 5 makes it 5, 5 and a control at 10, 20 on that
                // panel makes it 15, 25: its top left corner within the form's bitmap.
                query.Offset.x += FOwnerControl->Left();
                query.Offset.y += FOwnerControl->Top();
            }
        } else if (HWND parent = handle ? GetParent(handle) : nullptr) {
            // A wrapped window passes on what its parent window shows under it.
            const bool pleaseDraw = query.PleaseDraw;
            if (QueryBgOfWnd(query, parent, false) && query.BgType == 2) {
                RECT r{};
                GetWindowRect(handle, &r);
                // One point is mapped, so only left and top become parent coordinates. Right and
                // bottom stay in screen coordinates and must not be used.
                MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 1);
                query.Offset.x += r.left;
                query.Offset.y += r.top;
            }
            query.PleaseDraw = pleaseDraw;
        } else {
            query.BgType = 1;
            query.Color = manager->GlobalColor();
        }
        return;
    }
    if (!FCacheBmp && (t == 100)) {
        query.BgType = 1;
        query.Color = FOwnerControl && FOwnerControl->Parent() ? ControlBgColor(FOwnerControl->Parent())
                                                                : manager->GlobalColor();
        return;
    }
    // This background exists only as a picture and there is no cache to take it from. No single
    // colour describes it, so the mask key colour is returned in place of one.
    if (!FCacheBmp && ((t != 0 && t != 100) || (t == 0 && (g > 0 || im > 0)))) {
        query.BgType = 1;
        query.Color = MaskKeyColor;
        return;
    }
    // An opaque background without gradient or image is fully described by its colour. Bmp is
    // filled in as well but may be null here.
    if (t == 0 && g <= 0 && im <= 0) {
        query.BgType = 1;
        query.Bmp = FCacheBmp.get();
        query.Color = GetBgColor(state, nullptr);
        if (query.PleaseDraw && query.DrawDC) {
            HBRUSH brush = CreateSolidBrush(ui::ColorToRGB(query.Color));
            FillRect(query.DrawDC, &query.R, brush);
            DeleteObject(brush);
        }
        return;
    }
    query.BgType = 2;
    // When drawing, Offset is the source point within the cache. When the bitmap is handed out
    // instead, Offset is reset to 0, 0, the start from which transparent children add their
    // positions.
    if (query.PleaseDraw && query.DrawDC && FCacheBmp) {
        BitBlt(query.DrawDC, query.R.left, query.R.top, query.R.right - query.R.left, query.R.bottom - query.R.top,
               FCacheBmp->Canvas().Handle(), query.Offset.x, query.Offset.y, SRCCOPY);
    } else {
        query.Bmp = FCacheBmp.get();
        query.Offset = {0, 0};
    }
}

// Finds what lies under this control without having it drawn. QueryBgOfControl fills in a colour
// if the parent does not answer, so its result is not looked at. With Ready false the caller goes
// by FillColor; the last branch leaves info.Bmp as it was.
void TsCommonData::GetParentCache(TCacheInfo& info)
{
    if (Skinned() && FOwnerControl && FOwnerControl->Parent()) {
        TacBGQuery query;
        QueryBgOfControl(query, FOwnerControl->Parent(), false);
        BgQueryToCacheInfo(query, info);
        return;
    }
    info.X = info.Y = 0;
    info.FillColor = GetBgColor(0, nullptr);
    info.Ready = false;
}

// Shows, replaces or removes the glow around the owner or, without a control, around the window in
// handle. Here a is the outline in screen coordinates, b the visible part relative to the
// outline's corner, and host the window that the glow belongs to. Without a control, neither hide
// nor the mouse state is looked at.
void TsCommonData::UpdateGlow(bool hide, HWND handle)
{
    SkinManager* manager = GetSkinManager();
    if (!manager || !manager->AllowGlowing())
        return;
    const SectionData* s = Section();
    if (!s || s->GlowCount < 1)
        return;
    RECT a{}, b{};
    HWND host = nullptr;
    if (FOwnerControl) {
        // A press or the mouse going hides the glow; its window goes with it.
        if (!FMouseAbove || FOwnerControl->LButtonDown() || (hide && GlowID != -1)) {
            RemoveGlowEffect(GlowID, this);
            GlowID = -1;
            return;
        }
        if (ui::Form* form = FOwnerControl->ParentForm()) {
            // A form that is embedded in another window uses the top-level window around it as
            // host.
            ui::WinControl* outer = form->Parent();
            if (outer && outer->HandleAllocated())
                host = GetAncestor(outer->HandleIfAllocated(), GA_ROOT);
            else if (form->HandleAllocated())
                host = form->HandleIfAllocated();
            // An MDI child's glow hangs on its skinned frame: the child is a window inside it.
            if (form->FormStyle() == ui::fsMDIChild)
                if (ui::Form* frame = form->MDIParent(); frame && frame->HandleAllocated() && ProviderOf(frame))
                    host = frame->HandleIfAllocated();
        }
        auto* windowed = dynamic_cast<ui::WinControl*>(FOwnerControl);
        if (windowed) {
            if (!windowed->HandleAllocated())
                return;
            HWND wnd = windowed->HandleIfAllocated();
            GetWindowRect(wnd, &a);
            HDC dc = GetWindowDC(wnd);
            GetClipBox(dc, &b);
            ReleaseDC(wnd, dc);
        } else {
            ui::WinControl* parent = FOwnerControl->Parent();
            if (!parent || !parent->HandleAllocated())
                return;
            const RECT bounds = FOwnerControl->BoundsRect();
            const POINT origin = parent->ClientToScreen(POINT{bounds.left, bounds.top});
            a = RECT{origin.x, origin.y, origin.x + bounds.right - bounds.left, origin.y + bounds.bottom - bounds.top};
            HWND wnd = parent->HandleIfAllocated();
            HDC dc = GetDC(wnd);
            RECT clip{};
            GetClipBox(dc, &clip);
            ReleaseDC(wnd, dc);
            // The parent's clip box is in its client coordinates, while b has to start at the
            // control's corner. With a control from 50 to 150 and a clip ending at 120, the
            // intersection 50 to 120 becomes 0 to 70.
            IntersectRect(&b, &clip, &bounds);
            OffsetRect(&b, -bounds.left, -bounds.top);
        }
    } else {
        if (!handle)
            return;
        GetWindowRect(handle, &a);
        HDC dc = GetWindowDC(handle);
        GetClipBox(dc, &b);
        ReleaseDC(handle, dc);
        host = GetAncestor(handle, GA_ROOT);
    }
    // A glow that shows already makes way for the new one, so that two never pile up.
    RemoveGlowEffect(GlowID, this);
    GlowID = AddGlowEffect(a, b, FSkinSection, u"GLOW", s->GlowMargin, 255, host, manager, this);
}

// Asks a control for its background and returns whether it answered. On false the query is still
// usable: either the control was painted into DrawDC or a plain colour was filled in. A null
// control returns false and leaves the query untouched.
bool QueryBgOfControl(TacBGQuery& query, ui::Control* control, bool sendPleaseDraw)
{
    if (!control)
        return false;
    bool keptPleaseDraw = query.PleaseDraw;
    // BgType is cleared so that any other value afterwards proves an answer. PleaseDraw is
    // replaced for this call only and put back at the end.
    query.BgType = 0;
    query.PleaseDraw = sendPleaseDraw;
    auto* w = dynamic_cast<ui::WinControl*>(control);
    if (w && w->HandleAllocated())
        SendMessageW(w->HandleIfAllocated(), SM_SKINCMD, SkinWParam(scGetBackground), LPARAM(&query));
    else
        control->Perform(SM_SKINCMD, SkinWParam(scGetBackground), LPARAM(&query));
    bool answered = query.BgType != 0;
    if (!answered && keptPleaseDraw && query.DrawDC) {
        // Asked to be drawn: a control that knows no skin paints itself there, its area R (in the
        // asker's coordinates) moved by Offset into its own.
        HDC dc = query.DrawDC;
        const int saved = SaveDC(dc);
        POINT origin{};
        GetViewportOrgEx(dc, &origin);
        // With Offset 10, 20 the origin moves by -10, -20, so the control's point 10, 20 lands on
        // the asker's 0, 0. The clip is set after that and thus in the control's coordinates: an R
        // of 0, 0, 50, 30 becomes 10, 20, 60, 50. RestoreDC undoes both.
        SetViewportOrgEx(dc, origin.x - query.Offset.x, origin.y - query.Offset.y, nullptr);
        RECT clip = query.R;
        OffsetRect(&clip, query.Offset.x, query.Offset.y);
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        control->Perform(WM_ERASEBKGND, WPARAM(dc), 0);
        control->Perform(WM_PAINT, WPARAM(dc), 0);
        RestoreDC(dc, saved);
    } else if (!answered) {
        // Unanswered: a colour answer from the control's own background colour.
        LRESULT color = SendAcCode(control, scGetBgColor);
        query.BgType = 1;
        query.Color = color != 0 ? uint32_t(color) : ui::ColorToRGB(control->GetColor());
        if (query.PleaseDraw && query.Bmp && query.DrawDC) {
            HBRUSH brush = CreateSolidBrush(query.Color);
            FillRect(query.DrawDC, &query.R, brush);
            DeleteObject(brush);
        }
    }
    query.PleaseDraw = keptPleaseDraw;
    return answered;
}

// Only BgType 2 carries a usable bitmap. Anything else becomes a fill colour with Ready false,
// with system colours resolved to real ones.
void BgQueryToCacheInfo(const TacBGQuery& query, TCacheInfo& info)
{
    if (query.BgType == 2) {
        info = MakeCacheInfo(query.Bmp, query.Offset.x, query.Offset.y);
        return;
    }
    info.X = info.Y = 0;
    info.Ready = false;
    info.Bmp = nullptr;
    info.FillColor = ui::ColorToRGB(query.Color);
}

// The mask key colour is returned for a null control and stands for no colour known. A control
// that is not skin aware is not asked for a skin colour; its own Color is used.
uint32_t ControlBgColor(ui::Control* control)
{
    if (!control)
        return MaskKeyColor;
    // Black is an answer like any other: 0 must not read as "unanswered".
    if (SendAcCode(control, scIsSkinAware) == 1)
        return ui::ColorToRGB(
            ui::Color(control->Perform(SM_SKINCMD, SkinWParam(scGetBgColor), LPARAM(MaskKeyColor))));
    return ui::ColorToRGB(control->GetColor());
}

// Walks up the parents to find the section whose font colours the control should take over.
// Parents with a transparency above 50 are passed over, since mostly what lies behind them is
// seen. The first more solid one decides, and it yields its index only if its section has
// GiveOwnFont.
int ParentFontIndex(ui::Control* control, int defaultIndex, SkinManager* manager)
{
    if (!control || !manager)
        return defaultIndex;
    for (ui::Control* c = control; c && c->Parent(); c = c->Parent()) {
        ui::WinControl* parent = c->Parent();
        if (!parent->HandleAllocated())
            return defaultIndex;
        // The index travels raised by one, so that 0 can mean no answer: index 4 arrives as 5, and
        // an unanswered message gives -1 here.
        int d = int(SendAcMessage(parent->HandleIfAllocated(), scGetSkinIndex, 0)) - 1;
        if (d < 0 || !manager->IsValidSkinIndex(d))
            return defaultIndex;
        const SectionData& s = manager->Section(d);
        if (s.Transparency > 50)
            continue;
        return s.GiveOwnFont ? d : defaultIndex;
    }
    return defaultIndex;
}

void SuppressHints()
{
    EngineFlags& e = Engine();
    // Without this test a second call would save the false set by the first, and the original
    // setting would be lost. The calls are not counted, so a single RestoreHints ends the
    // suppression.
    if (e.HintsSuppressed)
        return;
    e.SavedShowHint = ui::App().ShowHint();
    ui::App().SetShowHint(false);
    e.HintsSuppressed = true;
}

void RestoreHints()
{
    EngineFlags& e = Engine();
    if (!e.HintsSuppressed)
        return;
    ui::App().SetShowHint(e.SavedShowHint);
    e.HintsSuppressed = false;
}

LRESULT ApplicationAnswer() { return LRESULT(&ui::App()); }

// Answers the two queries that need no skin state, so it also works for a window without a
// TsCommonData. Other sub-codes return false and are left to the caller.
bool AnswerSkinQuery(ui::Message& message)
{
    if (message.Msg != SM_SKINCMD)
        return false;
    switch (SubCodeOf(message.WParam)) {
    case scIsSkinAware:
        message.Result = 1;
        return true;
    case scGetApplication:
        message.Result = ApplicationAnswer();
        return true;
    default:
        return false;
    }
}

} // namespace skin
