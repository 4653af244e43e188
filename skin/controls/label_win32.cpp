// Skinned labels.
#include "skin/controls/label.h"

#include "skin/engine/painting/skinpaint.h"
#include "ui/canvas.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {

namespace {

// Set while a label fixes its font colour in Paint: the font-change notification that causes is
// ignored.
bool g_painting_font = false;

} // namespace

TsCustomLabel::TsCustomLabel(core::Component* owner) : ui::Label(owner)
{
    SetTransparent(true);
}

void TsCustomLabel::SetSkinSection(core::StringView value)
{
    if (value == m_skin_section)
        return;
    m_skin_section = value;
    Invalidate();
}

// Writes the skin's colour into the label's own font and returns that same font, so the colour
// stays after painting. Paint calls it for this effect and ignores the result.
ui::Font& TsCustomLabel::GetCurrentFont()
{
    SkinManager* manager = DefaultManager();
    if (!manager || !manager->Active())
        return Font();
    // A negative index means no section was found for the parent, and the manager's global font
    // colour is used.
    int index = ParentFontIndex(this, -1, manager);
    uint32_t color = index >= 0 ? manager->Section(index).FontColor[0] : manager->GlobalFontColor();
    // MaskKeyColor counts as no colour and leaves the font alone. An equal colour is not set
    // again.
    if (color != MaskKeyColor && color != Font().FontColor())
        Font().SetColor(color);
    return Font();
}

int TsCustomLabel::SectionIndex() const
{
    SkinManager* manager = DefaultManager();
    if (m_skin_section.empty() || !manager || !manager->Active())
        return -1;
    return manager->GetSkinIndex(m_skin_section);
}

// Settles the font colour first, then takes one of three ways: the plain class library label, a
// disabled caption blended into its background, or the section's own text drawing.
void TsCustomLabel::Paint(ui::Canvas& canvas)
{
    SkinManager* manager = DefaultManager();
    const int index = SectionIndex();
    // Without the flag, the colour change would reach WndProc as a font change and invalidate the
    // label from inside its own painting, asking for yet another paint.
    if (!IsDestroying(this) && !g_painting_font) {
        g_painting_font = true;
        GetCurrentFont();
        // The label's own section comes after the parent's colour and so overrides it.
        if (index >= 0) {
            const SectionData& s = manager->Section(index);
            Font().SetColor(m_hot ? s.HotFontColor[0] : s.FontColor[0]);
        }
        g_painting_font = false;
    }
    // An enabled label with section index 0 or -1 is painted plainly, with the colour set above. A
    // disabled one goes on under an active skin, whatever its index, to get the blended look.
    if (!manager || !manager->Active() || (index <= 0 && Enabled())) {
        ui::Label::Paint(canvas);
        return;
    }
    TacBGQuery query;
    TCacheInfo ci;
    if (Parent()) {
        QueryBgOfControl(query, Parent(), false);
        BgQueryToCacheInfo(query, ci);
    }
    const RECT full{0, 0, Width(), Height()};
    if (index > 0)
        PaintSectionItemDC(index, m_skin_section, ci, true, m_hot ? 1 : 0, Rect{0, 0, Width(), Height()},
                           POINT{Left(), Top()}, canvas.Handle(), manager);
    const core::String text = Caption();
    const UINT flags = DrawFlags();
    RECT r = full;
    canvas.Font().Assign(Font());
    canvas.SetBrushStyle(ui::bsClear);
    // DT_CALCRECT only measures. With a height of 40 and text 16 high, the spare 24 moves the top
    // to 12 when centred and to 24 at the bottom.
    if (Layout() != ui::tlTop) {
        RECT calc = r;
        canvas.TextRect(calc, text, flags | DT_CALCRECT);
        r.top += (r.bottom - calc.bottom) / (Layout() == ui::tlCenter ? 2 : 1);
    }
    if (!Enabled()) {
        // Blended into what lies under the label instead of the embossed look.
        // A parent that answers with an empty picture (a group box before its first paint) leaves
        // nothing to pick from: its colour stands in.
        const bool picture = ci.Ready && ci.Bmp && !ci.Bmp->Empty();
        // The pixel is taken at the label's top left corner, shifted by the cached offset and
        // clamped to the picture: at a width of 100, x stays within 0 to 99. An empty picture
        // would make the upper limit -1, hence the test above.
        const uint32_t under = picture ? ci.Bmp->PixelColor(std::clamp<int>(ci.X + Left(), 0, ci.Bmp->Width() - 1),
                                                            std::clamp<int>(ci.Y + Top(), 0, ci.Bmp->Height() - 1))
                               : ci.Ready ? ControlBgColor(Parent())
                                          : ci.FillColor;
        canvas.Font().SetColor(BlendColors(ui::ColorToRGB(Font().FontColor()), under, 0.4));
        canvas.TextRect(r, text, flags);
        return;
    }
    // The section's colours with their contours, hot while the mouse is over the label.
    WriteSectionText(canvas, text.c_str(), true, r, flags, index, m_hot, manager);
}

void TsCustomLabel::WndProc(ui::Message& message)
{
    // Handled here completely: the base class does not see a font change unless the label is being
    // destroyed.
    if (message.Msg == ui::CM_FONTCHANGED && !IsDestroying(this)) {
        if (g_painting_font)
            return;
        if (AutoSize())
            AdjustBounds();
        Invalidate();
        return;
    }
    ui::Label::WndProc(message);
    switch (message.Msg) {
    case ui::CM_MOUSEENTER:
    case ui::CM_MOUSELEAVE:
        m_hot = message.Msg == ui::CM_MOUSEENTER;
        // Without a section the hover state changes no colour, so the repaint is spared; m_hot is
        // kept up to date all the same.
        if (SectionIndex() >= 0)
            Invalidate();
        break;
    default:
        break;
    }
    // Painting left the skin's colour in the font, so it is put back to the window text colour.
    // LParam names the manager that lost its skin; one other than the default is ignored.
    if (message.Msg == SM_SKINCMD && SubCodeOf(message.WParam) == scSkinRemoved && !IsDestroying(this) &&
        message.LParam == LPARAM(DefaultManager()))
        Font().SetColor(ui::clWindowText);
}

TsLabel::TsLabel(core::Component* owner) : TsCustomLabel(owner) {}

ui::Font& TsLabel::GetCurrentFont()
{
    if (IsDestroying(this) || !m_use_skin_color)
        return Font();
    return TsCustomLabel::GetCurrentFont();
}

void TsLabel::WndProc(ui::Message& message)
{
    // Stops here in every case. Passed on, the message would make the base class reset the colour
    // even with UseSkinColor off, overwriting a colour the skin never set.
    if (message.Msg == SM_SKINCMD && SubCodeOf(message.WParam) == scSkinRemoved) {
        if (!IsDestroying(this) && message.LParam == LPARAM(DefaultManager()) && m_use_skin_color)
            Font().SetColor(ui::clWindowText);
        return;
    }
    TsCustomLabel::WndProc(message);
}

TsEditLabel::TsEditLabel(core::Component* owner, TsBoundLabel* boundStruct) : TsLabel(owner), BoundLabel(boundStruct) {}

// Lets the bound label know that its label is going away; a null BoundLabel is skipped.
TsEditLabel::~TsEditLabel()
{
    if (BoundLabel)
        BoundLabel->LabelDestroyed();
}

ui::Label* MakeEditLabel(ui::Control* owner, TsBoundLabel* bound) { return new TsEditLabel(owner, bound); }

} // namespace skin
