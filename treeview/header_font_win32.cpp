// The header's font (its own, or the tree's with ParentFont), the header stream's font fields mapped
// onto it, the tree's colour for the columns, and the look of a dragged column's image.
#include "treeview/custom_tree_control.h"

namespace treeview {

THeaderFontRecord TCustomVirtualTreeControl::HeaderFontRecord() const
{
    THeaderFontRecord font = TTreeViewport::HeaderFontRecord();
    font.Color = TColor(m_header_font.FontColor());
    font.Height = m_header_font.Height();
    font.Name = m_header_font.Name();
    font.Pitch = uint8_t(m_header_font.Pitch());
    font.Style = uint8_t(m_header_font.Style() & 0x0F);
    return font;
}

void TCustomVirtualTreeControl::SetHeaderFontRecord(const THeaderFontRecord& font)
{
    TTreeViewport::SetHeaderFontRecord(font);
    m_header_font.SetColor(ui::Color(font.Color));
    m_header_font.SetHeight(font.Height);
    m_header_font.SetName(font.Name);
    // The stream reader has already turned an unknown pitch into the default.
    m_header_font.SetPitch(font.Pitch <= ui::fpFixed ? ui::FontPitch(font.Pitch) : ui::fpDefault);
    m_header_font.SetStyle(font.Style & 0x0F);
}

void TCustomVirtualTreeControl::AssignHeaderFont(const TTreeViewport& source)
{
    // The whole font: the record holds neither its character set nor its quality.
    if (const auto* tree = dynamic_cast<const TCustomVirtualTreeControl*>(&source))
        m_header_font.Assign(tree->m_header_font);
    else
        TTreeViewport::AssignHeaderFont(source);
}

void TCustomVirtualTreeControl::InitializeHeader()
{
    // A font of its own, the platform's default; a change of it repaints the header.
    m_header_font.OnChange = [this] { Header().Invalidate(NoColumn); };
    TVTDragImage& image = *m_column_drag_image;
    image.SetFade(false);
    image.SetPostBlendBias(0);
    image.SetPreBlendBias(-50);
    image.SetTransparency(140);
}

void TCustomVirtualTreeControl::SetHeaderFont(const ui::Font& value)
{
    m_header_font.Assign(value);
    Header().SetParentFont(false);
}

void TCustomVirtualTreeControl::CopyTreeFontToHeader() { m_header_font.Assign(Font()); }

TColor TCustomVirtualTreeControl::TreeColor() const { return TColor(GetColor()); }

} // namespace treeview
