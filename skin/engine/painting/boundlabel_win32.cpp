// The bound label of edit-like skinned controls.
#include "skin/engine/painting/boundlabel.h"

#include "ui/wincontrol.h"

namespace skin {

// No label is made until SetActive(true). The common data is only pointed to, and must live as
// long as labels are activated or aligned.
TsBoundLabel::TsBoundLabel(TsCommonData* commonData, EditLabelFactory factory)
    : FCommonData(commonData), m_factory(std::move(factory))
{
}

TsBoundLabel::~TsBoundLabel()
{
    ui::Label* label = FTheLabel;
    // Cleared before the delete, so the member never points to a label being destroyed.
    FTheLabel = nullptr;
    delete label;
}

void TsBoundLabel::LabelDestroyed()
{
    FTheLabel = nullptr;
    // With the flag cleared as well, a later SetActive(true) can make a new label.
    FActive = false;
}

ui::Alignment TsBoundLabel::AlignmentOfLayout() const
{
    switch (FLayout) {
    case sclTopLeft: return ui::taLeftJustify;
    case sclTopCenter: return ui::taCenter;
    // Left and top right layouts both end the text at the side nearest their anchor edge.
    default: return ui::taRightJustify;
    }
}

void TsBoundLabel::SetActive(bool value)
{
    if (value == FActive)
        return;
    ui::Control* control = FCommonData->OwnerControl();
    if (!value) {
        ui::Label* label = FTheLabel;
        FTheLabel = nullptr;
        delete label;
        FActive = false;
        return;
    }
    if (!control || !m_factory)
        return;
    FActive = true;
    if (!FTheLabel)
        FTheLabel = m_factory(control, this);
    if (m_font_set) {
        FTheLabel->Font().Assign(FFont);
        FTheLabel->SetParentFont(false);
    }
    // Kept hidden during the setup. It must be shown again before AlignLabel, which skips a hidden
    // label.
    FTheLabel->SetVisible(false);
    // The label needs the same parent because AlignLabel computes its place from the control's
    // Left and Top.
    FTheLabel->SetParent(control->Parent());
    FTheLabel->SetFocusControl(dynamic_cast<ui::WinControl*>(control));
    FTheLabel->SetAlignment(AlignmentOfLayout());
    // A control named Edit1 gets the label Edit1Label, and the caption Edit1 if none was set.
    FTheLabel->SetName(control->Name() + u"Label");
    if (FText.empty())
        FText = control->Name();
    FTheLabel->SetCaption(FText);
    FTheLabel->SetVisible(control->Visible() || IsDesigning(FTheLabel));
    FTheLabel->SetEnabled(control->Enabled());
    AlignLabel();
}

void TsBoundLabel::SetCaption(core::StringView value)
{
    if (value == FText)
        return;
    // Kept even while inactive; SetActive hands it to the label later.
    FText = value;
    if (FActive && FTheLabel) {
        FTheLabel->SetCaption(FText);
        AlignLabel();
    }
}

void TsBoundLabel::SetIndent(int value)
{
    if (value == FIndent)
        return;
    FIndent = value;
    if (FActive)
        AlignLabel();
}

void TsBoundLabel::SetMaxWidth(int value)
{
    if (value == FMaxWidth)
        return;
    FMaxWidth = value;
    if (FActive)
        AlignLabel();
}

void TsBoundLabel::SetLayout(TsCaptionLayout value)
{
    if (value == FLayout)
        return;
    FLayout = value;
    if (FTheLabel)
        FTheLabel->SetAlignment(AlignmentOfLayout());
    if (FActive)
        AlignLabel();
}

ui::Font& TsBoundLabel::Font() { return FTheLabel ? FTheLabel->Font() : FFont; }

void TsBoundLabel::SetFont(const ui::Font& value)
{
    // Without a label the font is kept for the label to come.
    if (!FTheLabel) {
        FFont.Assign(value);
        m_font_set = true;
        return;
    }
    FTheLabel->Font().Assign(value);
    FTheLabel->SetParentFont(false);
    AlignLabel();
}

bool TsBoundLabel::UseSkinColor() const
{
    auto* link = dynamic_cast<EditLabelLink*>(FTheLabel);
    // The cast gives null both without a label and for a label that lacks the interface; both
    // count as using the skin colour.
    return link ? link->GetUseSkinColor() : true;
}

void TsBoundLabel::SetUseSkinColor(bool value)
{
    if (auto* link = dynamic_cast<EditLabelLink*>(FTheLabel))
        link->SetUseSkinColor(value);
}

void TsBoundLabel::AlignLabel()
{
    ui::Label* l = FTheLabel;
    ui::Control* c = FCommonData->OwnerControl();
    if (!l || !l->Visible() || !c)
        return;
    // The maximum width branch below turns this off, so it is turned on again to measure the
    // text's natural size.
    l->SetAutoSize(true);
    if (FLayout == sclLeft) {
        // A 40 x 14 label with indent 2, for a control at (100, 20) that is 24 high, lands at left
        // 54 and top 25.
        l->SetBounds(c->Left() - l->Width() - FIndent - 4, c->Top() + (c->Height() - l->Height()) / 2, l->Width(),
                     l->Height());
    } else {
        int left = c->Left();
        if (FLayout == sclTopCenter)
            left = c->Left() + (c->Width() - l->Width()) / 2;
        else if (FLayout == sclTopRight)
            left = c->Left() + c->Width() - l->Width();
        l->SetBounds(left, c->Top() - l->Height() - FIndent, l->Width(), l->Height());
    }
    // Zero means no limit. Otherwise automatic sizing must go off first, so that the fixed width
    // holds and the text wraps.
    if (FMaxWidth != 0) {
        l->SetAutoSize(false);
        l->SetWidth(FMaxWidth);
        l->SetWordWrap(true);
        l->SetHeight(std::max(l->Height(), c->Height()));
    }
}

} // namespace skin
