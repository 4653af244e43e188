// The string tree's content export: ANSI and UTF-16 text, an HTML table, an RTF table, events only,
// and the clipboard formats built from them.
#include "treeview/string_tree.h"
#include "core/codepage.h"
#include <cstdio>
#include <cstring>
#include <functional>

namespace treeview {

namespace {

// Writes the nodes of a chosen source as delimited text, HTML or RTF, or only raises events for
// them, and packs the built formats into global memory for the clipboard. For the built formats
// PlanColumns first fixes the columns; a first walk over the nodes then measures, and a second one
// writes. HTML and RTF take each node cell's font from the measuring canvas after
// PrepareTextPaint. RtfWriter gathers fonts and colors while the body grows, so its tables are
// made last and put in front. Handlers run between these steps, which is why the exports open a
// ReleaseScope before fetching a node.
constexpr char Quote = '"';

// Standard UTF-8; a high surrogate without its low half is dropped, a lone low surrogate is
// written as the three bytes of its own value.
void AppendUtf8(std::string& out, core::StringView text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The length is tested before the next unit is read, so a high surrogate at the very
            // end is dropped without reading past the view. When the next unit is not a low half,
            // it stays for the next turn of the loop.
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Each half carries ten bits above the base 0x10000: D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80. The extra step of i then
                // passes over the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                continue;
            }
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
}

// Text of an HTML document: UTF-8 with the markup characters escaped, so that a cell text never
// becomes markup.
std::string HtmlText(core::StringView text)
{
    std::string utf8;
    AppendUtf8(utf8, text);
    std::string out;
    out.reserve(utf8.size());
    // Going byte by byte is enough: every byte of a multi-byte UTF-8 sequence is 0x80 or above and
    // cannot match a markup character. One pass also keeps the ampersands of the new entities from
    // being escaped again.
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string HtmlColor(TColor color)
{
    // Symbolic colors are resolved to a plain value first. Red sits in the lowest byte, so
    // 0x00FF8000 comes out as #0080FF, the reverse of its hexadecimal order.
    uint32_t rgb = ui::ColorToRGB(ui::Color(color));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", unsigned(GetRValue(rgb)), unsigned(GetGValue(rgb)),
                  unsigned(GetBValue(rgb)));
    return buffer;
}

std::string Number(long long value)
{
    return std::to_string(value);
}

TAlignment Mirrored(TAlignment alignment)
{
    // Right-to-left columns swap left and right; centered text stays as it is.
    return alignment == taLeftJustify ? taRightJustify : alignment == taRightJustify ? taLeftJustify : alignment;
}

} // namespace

// ---- Node and column selection ----

namespace {

struct ExportPlan {
    // The exported columns in display order; one null entry stands for column -1.
    std::vector<TVirtualTreeColumn*> columns;
    bool useColumns = false;
    TColumnIndex mainColumn = NoColumn;
};

// Without columns the plan holds a single null, so the per-column loops of HTML and RTF still run
// once and write one cell per node. The column pointers are borrowed from the header. If the main
// column is not among the exported ones, no cell matches mainColumn and the level is not shown.
ExportPlan PlanColumns(TCustomVirtualStringTree& tree)
{
    ExportPlan plan;
    TVTHeader& header = tree.Header();
    plan.useColumns = header.UseColumns();
    plan.mainColumn = header.MainColumn();
    if (plan.useColumns) {
        for (TVirtualTreeColumn* column : header.Columns().GetVisibleColumns())
            if (column->Options() & coVisible)
                plan.columns.push_back(column);
    } else {
        plan.columns.push_back(nullptr);
    }
    return plan;
}

// Turns the plan's null entry into the index that the tree's text and painting calls take for a
// node without columns.
TColumnIndex IndexOf(const TVirtualTreeColumn* column)
{
    return column ? column->Index() : NoColumn;
}

// Only the two plain states are matched: a node in any other check state is left out by emChecked
// and by emUnchecked alike.
bool ModeAllows(const TCustomVirtualStringTree& tree, PVirtualNode node)
{
    switch (tree.TreeOptions().ExportMode()) {
    case emChecked: return node->CheckState == csCheckedNormal;
    case emUnchecked: return node->CheckState == csUncheckedNormal;
    default: return true;
    }
}

} // namespace

// ---- Text ----

namespace {

// Delimited text of either width: a header line of captions with columns, then one line per node,
// the main column padded so that the columns after it stay aligned across levels.
template <class Char> struct DelimitedExport {
    using Str = std::basic_string<Char>;
    using View = std::basic_string_view<Char>;
    TCustomVirtualStringTree& tree;
    TVSTTextSourceType source;
    // A view, not a copy: the separator's characters must live until Run returns.
    View separator;
    std::function<Str(core::StringView)> convert;
    // Whether a cell is quoted; a text without columns is quoted only for its line breaks.
    std::function<bool(const Str&, bool withColumns)> quote;
    // Returning false skips the node, and the after handler is then not called for it. Either
    // handler may be empty, which Run tests before each call.
    std::function<bool(PVirtualNode)> before;
    std::function<void(PVirtualNode)> after;

    // Quotes inside a quoted cell are doubled so that a reader can tell them from the closing one:
    // a"b becomes "a""b". Text that needs no quoting is returned unchanged.
    Str Cell(const Str& text, bool withColumns) const
    {
        if (!quote(text, withColumns))
            return text;
        Str out(1, Char('"'));
        for (Char c : text) {
            out += c;
            if (c == Char('"'))
                out += c;
        }
        out += Char('"');
        return out;
    }

    Str Run() const
    {
        ExportPlan plan = PlanColumns(tree);
        uint32_t maxLevel = 0;
        size_t rows = 0;
        // The first walk covers the whole source, including nodes that the before handler will
        // refuse later. The padding width therefore does not depend on the handler's answers, and
        // it is known when the header line is written.
        for (PVirtualNode run = tree.FirstOfSource(source); run; run = tree.NextOfSource(run, source)) {
            maxLevel = std::max(maxLevel, tree.GetNodeLevel(run));
            ++rows;
        }
        size_t done = 0;
        Str pad;
        for (uint32_t i = 0; i < maxLevel; ++i)
            pad += separator;
        TBufferedText<Char> buffer;
        if (plan.useColumns) {
            for (size_t i = 0; i < plan.columns.size(); ++i) {
                buffer.Add(convert(plan.columns[i]->Text()));
                if (i + 1 < plan.columns.size()) {
                    // The main caption is followed by a full pad so that later captions stand over
                    // their cells. With commas, a deepest level of 2 and the main column first,
                    // the header is Name,,,Size and a node of level 1 gives ,A,,B: Size and B are
                    // both the fourth field. A main column in last place needs no padding after
                    // it.
                    if (IndexOf(plan.columns[i]) == plan.mainColumn)
                        buffer.Add(pad);
                    buffer.Add(separator);
                }
            }
            buffer.AddNewLine();
        }
        for (PVirtualNode node = tree.FirstOfSource(source); node; node = tree.NextOfSource(node, source)) {
            // Progress counts refused nodes too, because rows was counted without asking the
            // handler; done thus moves towards the same total.
            buffer.Progress(done++, rows);
            if (before && !before(node))
                continue;
            uint32_t level = tree.GetNodeLevel(node);
            if (!plan.useColumns) {
                // The pad is cut by characters, so the level is multiplied by the separator's
                // length; a separator of two characters at level 3 takes six.
                buffer.Add(View(pad).substr(0, level * separator.size()));
                buffer.Add(Cell(convert(tree.Text(node, NoColumn)), false));
                buffer.AddNewLine();
                if (after)
                    after(node);
                continue;
            }
            for (size_t i = 0; i < plan.columns.size(); ++i) {
                TColumnIndex column = IndexOf(plan.columns[i]);
                bool main = column == plan.mainColumn;
                if (main)
                    buffer.Add(View(pad).substr(0, level * separator.size()));
                buffer.Add(Cell(convert(tree.Text(node, column)), true));
                // The indent before the cell and this rest after it add up to maxLevel separators
                // for every level, which keeps the following columns aligned.
                if (main)
                    buffer.Add(View(pad).substr(0, (maxLevel - level) * separator.size()));
                if (i + 1 < plan.columns.size())
                    buffer.Add(separator);
            }
            if (after)
                after(node);
            buffer.AddNewLine();
        }
        return buffer.TakeText();
    }
};

} // namespace

std::string TCustomVirtualStringTree::ContentToText(TVSTTextSourceType source, char separator)
{
    ReleaseScope releaseScope(*this);
    // The view points at the parameter itself, which is alive for the whole call since the export
    // finishes before returning.
    return ContentToText(source, std::string_view(&separator, 1));
}

std::string TCustomVirtualStringTree::ContentToText(TVSTTextSourceType source, std::string_view separator)
{
    // Text and export handlers may delete the node being written: its block stays, inert, until
    // the export is done, so the walk never steps from freed memory.
    ReleaseScope releaseScope(*this);
    // Texts holding a quote or a line break are quoted too: either would break the table apart.
    DelimitedExport<char> exporter{
        *this, source, separator, [](core::StringView text) { return core::ToAnsi(text); },
        [separator](const std::string& text, bool withColumns) {
            // The test runs on the converted text, the form that is written. A line break forces
            // quotes in either layout, while the separator and the quote character matter only
            // where cells stand side by side.
            return text.find_first_of("\r\n") != std::string::npos ||
                   (withColumns && (text.find(separator) != std::string::npos || text.find(Quote) != std::string::npos));
        },
        [this](PVirtualNode node) { return ModeAllows(*this, node) && DoBeforeNodeExport(etText, node); },
        [this](PVirtualNode node) { DoAfterNodeExport(etText, node); }};
    return exporter.Run();
}

core::String TCustomVirtualStringTree::ContentToUnicode(TVSTTextSourceType source, char16_t separator)
{
    ReleaseScope releaseScope(*this);
    return ContentToUnicode(source, core::StringView(&separator, 1));
}

core::String TCustomVirtualStringTree::ContentToUnicode(TVSTTextSourceType source, core::StringView separator)
{
    ReleaseScope releaseScope(*this);   // as in ContentToText
    // Every node of the source, no events; only a cell holding the separator is quoted.
    DelimitedExport<char16_t> exporter{
        *this, source, separator, [](core::StringView text) { return core::String(text); },
        [separator](const core::String& text, bool withColumns) {
            return withColumns && text.find(separator) != core::String::npos;
        },
        nullptr, nullptr};
    return exporter.Run();
}

// ---- HTML ----

namespace {

std::string HtmlFontStyle(const ui::Font& font, const char* className)
{
    std::string out = className ? std::string(".") + className + "{font:" : std::string(" style=\"{font:");
    if (font.Style() & ui::fsUnderline)
        out += " underline";
    if (font.Style() & ui::fsItalic)
        out += " italic";
    if (font.Style() & ui::fsBold)
        out += " bold";
    std::string name = HtmlText(font.Name());
    // A negative point size selects the height in pixels instead.
    if (font.Size() < 0)
        out += " " + Number(font.Height()) + "px \"" + name + "\";";
    else
        out += " " + Number(font.Size()) + "pt \"" + name + "\";";
    out += "color:" + HtmlColor(TColor(font.FontColor())) + ";}";
    if (!className)
        out += Quote;
    return out;
}

const char* AlignAttribute(TAlignment alignment)
{
    // Alignments other than right and center fall to left. The leading space lets the result be
    // appended straight after the previous attribute.
    return alignment == taRightJustify ? " align=right" : alignment == taCenter ? " align=center" : " align=left";
}

} // namespace

std::string TCustomVirtualStringTree::ContentToHTML(TVSTTextSourceType source, core::StringView caption)
{
    ReleaseScope releaseScope(*this);   // as in ContentToText
    ExportPlan plan = PlanColumns(*this);
    uint32_t maxLevel = 0;
    size_t rows = 0;
    // Only nodes the export mode lets through are measured, so an unchecked deep branch does not
    // widen the main column when checked nodes alone are exported.
    for (PVirtualNode run = FirstOfSource(source); run; run = NextOfSource(run, source))
        if (ModeAllows(*this, run)) {
            maxLevel = std::max(maxLevel, GetNodeLevel(run));
            ++rows;
        }
    size_t done = 0;
    TCanvas& canvas = MeasureCanvas();
    FontWatch watch(*this, canvas);

    const std::string pad = "padding-left:" + Number(Margin()) + "px;padding-right:" + Number(Margin()) + "px;";
    const std::string line = LineStyle() == lsSolid ? "solid;" : "dotted;";
    const std::string q(1, Quote);
    std::string attributes = " ";
    if (!caption.empty())
        attributes = " caption=" + q + HtmlText(caption) + q;
    if (BorderStyle() != bsNone)
        attributes += " border=" + q + Number(BorderWidth() + 1) + q + " frame=box";

    TBufferedAnsiString buffer;
    buffer.Add("<META http-equiv=" + q + "Content-Type" + q + " content=" + q + "text/html; charset=utf-8" + q + ">");
    buffer.Add("<style type=" + q + "text/css" + q + ">");
    buffer.AddNewLine();
    buffer.Add(HtmlFontStyle(Font(), "default"));
    buffer.AddNewLine();
    buffer.Add(HtmlFontStyle(HeaderFont(), "header"));
    buffer.AddNewLine();
    TVTPaintOptions paintOptions = TreeOptions().PaintOptions();
    if (paintOptions & toShowHorzGridLines)
        buffer.Add(".noborder{border-style:" + line + " border-bottom:1;border-left:0;border-right:0; border-top:0;" + pad + "}");
    else
        buffer.Add(".noborder{border-style:none;" + pad + "}");
    buffer.AddNewLine();
    buffer.Add(".normalborder {border-top:none; border-left:none; vertical-align:top;");
    buffer.Add((paintOptions & toShowVertGridLines) ? "border-right:1 " + line : std::string("border-right:none;"));
    buffer.Add((paintOptions & toShowHorzGridLines) ? "border-bottom:1 " + line : std::string("border-bottom:none;"));
    buffer.Add(pad + "}</style>");
    buffer.AddNewLine();
    buffer.Add("<table class=" + q + "default" + q + " bgcolor=" + HtmlColor(TColor(ControlColor())) + attributes +
               " cellspacing=" + q + "0" + q + " cellpadding=" + Number(Margin()) + ">");
    buffer.AddNewLine();

    if (plan.useColumns) {
        DoBeforeHeaderExport(etHTML);
        buffer.Add("<tr class=" + q + "header" + q + " style=" + q + pad + q + ">");
        buffer.AddNewLine();
        for (TVirtualTreeColumn* column : plan.columns) {
            DoBeforeColumnExport(etHTML, column);
            buffer.Add("<th height=" + q + Number(Header().Height()) + "px" + q);
            TAlignment alignment = column->CaptionAlignment();
            if (column->BiDiMode() != bdLeftToRight) {
                alignment = Mirrored(alignment);
                buffer.Add(" dir=" + q + "rtl" + q);
            }
            buffer.Add(AlignAttribute(alignment));
            // In the table the main column is maxLevel + 1 columns wide: one for each possible
            // indent step and one for the text. Its caption has to span them all, or the captions
            // after it would stand over the wrong cells.
            if (column->Index() == plan.mainColumn && maxLevel > 0)
                buffer.Add(" colspan=" + q + Number(maxLevel + 1) + q);
            buffer.Add(" bgcolor=" + HtmlColor(TColor(ui::clBtnFace)));
            buffer.Add(" width=" + q + Number(column->Width()) + "px" + q + ">");
            buffer.Add(HtmlText(column->Text()));
            buffer.Add("</th>");
            DoAfterColumnExport(etHTML, column);
        }
        buffer.Add("</tr>");
        buffer.AddNewLine();
        DoAfterHeaderExport(etHTML);
    }

    for (PVirtualNode node = FirstOfSource(source); node; node = NextOfSource(node, source)) {
        if (!ModeAllows(*this, node))
            continue;
        // Counted after the mode test, as rows was; a node refused by the handler below still
        // counts as done.
        buffer.Progress(done++, rows);
        if (!DoBeforeNodeExport(etHTML, node))
            continue;
        uint32_t level = GetNodeLevel(node);
        std::string height = q + Number(NodeHeight(node)) + "px" + q;
        buffer.Add(" <tr class=" + q + "default" + q + ">");
        buffer.AddNewLine();
        for (TVirtualTreeColumn* column : plan.columns) {
            TColumnIndex index = IndexOf(column);
            // The order matters: the cell starts from the tree's font, so nothing is left over
            // from the cell before, and the flag is cleared after that assignment. What it reports
            // later is then the work of PrepareTextPaint alone, and only such a cell gets an
            // inline style.
            canvas.Font().Assign(Font());
            ClearFontChangedFlag();
            PrepareTextPaint(node, &canvas, index, ttNormal);
            // True without a column as well, so the branches that read column->Color() are not
            // reached with a null pointer.
            bool parentColor = !column || (column->Options() & coParentColor);
            if (index == plan.mainColumn) {
                // One empty cell for each level stands in front of the text. Only the first gives
                // a height in the plain form, as one cell is enough to set the height of the row.
                for (uint32_t i = 0; i < level; ++i) {
                    if (parentColor)
                        buffer.Add(i == 0 ? " <td height=" + height + ">&nbsp;</td>" : std::string(" <td>&nbsp;</td>"));
                    else
                        buffer.Add("<td class=" + q + "noborder" + q + " width=" + q + Number(Indent()) + q + " height=" +
                                   height + " bgcolor=" + HtmlColor(column->Color()) + ">&nbsp;</td>");
                }
            }
            if (FontChangedFlag())
                buffer.Add(" <td class=" + q + "normalborder" + q + " " + HtmlFontStyle(canvas.Font(), nullptr) +
                           " height=" + height);
            else
                buffer.Add(" <td class=" + q + "normalborder" + q + "  height=" + height);
            // Without a column the tree's own alignment and reading direction apply.
            TAlignment alignment = column ? column->Alignment() : Alignment();
            TBiDiMode bidi = column ? column->BiDiMode() : BiDiMode();
            if (bidi != bdLeftToRight) {
                alignment = Mirrored(alignment);
                buffer.Add(" dir=" + q + "rtl" + q);
            }
            buffer.Add(AlignAttribute(alignment));
            // The text cell takes the columns that its indent left over. With maxLevel 3 a node of
            // level 1 has one indent cell and a span of 3, four in all like the caption. At the
            // deepest level the span would be 1 and is left out.
            if (index == plan.mainColumn && maxLevel > 0 && level < maxLevel)
                buffer.Add(" colspan=" + q + Number(maxLevel - level + 1) + q);
            if (column && !parentColor)
                buffer.Add(" bgcolor=" + HtmlColor(column->Color()));
            buffer.Add(">" + HtmlText(Text(node, index)) + "</td>");
        }
        DoAfterNodeExport(etHTML, node);
        buffer.Add(" </tr>");
        buffer.AddNewLine();
    }
    buffer.Add("</table>");
    return buffer.TakeText();
}

// ---- RTF ----

namespace {

// Writes runs of text and remembers the fonts and colors they use. Font, color and size hold from
// one run to the next and are written only when they change, so other code must not put character
// formatting into the same body. Underline, italic and bold are switched on and off within each
// run.
class RtfWriter {
public:
    // The screen's resolution is asked once: a font's point size is asked for every cell.
    explicit RtfWriter(int ppi) : m_ppi(ppi) {}
    void Run(TBufferedAnsiString& body, core::StringView text, const ui::Font& font)
    {
        // An empty text leaves the body, the remembered state and the tables untouched, so a font
        // used only by empty cells is not listed.
        if (text.empty())
            return;
        ui::FontStyles style = font.Style();
        if (style & ui::fsUnderline)
            body.Add("\\ul");
        if (style & ui::fsItalic)
            body.Add("\\i");
        if (style & ui::fsBold)
            body.Add("\\b");
        int fontIndex = -1;
        if (m_font >= 0 && m_fonts[size_t(m_font)] == font.Name())
            fontIndex = m_font;   // the common case: the font of the cell before
        // Searched only when the shortcut missed. Names are compared without regard to case, so
        // two spellings of one font share an entry.
        for (size_t i = 0; fontIndex < 0 && i < m_fonts.size(); ++i)
            if (core::AnsiSameText(m_fonts[i], font.Name()))
                fontIndex = int(i);
        bool newFont = fontIndex < 0;
        if (newFont) {
            m_fonts.push_back(font.Name());
            fontIndex = int(m_fonts.size()) - 1;
        }
        if (newFont || fontIndex != m_font) {
            body.Add("\\f" + Number(fontIndex));
            m_font = fontIndex;
        }
        uint32_t rgb = ui::ColorToRGB(font.FontColor());
        int colorIndex = -1;
        // A color is added only when it is absent, so at most one entry matches and the loop needs
        // no early exit.
        for (size_t i = 0; i < m_colors.size(); ++i)
            if (m_colors[i] == rgb)
                colorIndex = int(i);
        bool newColor = colorIndex < 0;
        if (newColor) {
            m_colors.push_back(rgb);
            colorIndex = int(m_colors.size()) - 1;
        }
        if (newColor || colorIndex != m_color) {
            // Tables starts the color table with an empty entry, which RTF reads as the automatic
            // color at index 0. The first remembered color is therefore number 1.
            body.Add("\\cf" + Number(colorIndex + 1));
            m_color = colorIndex;
        }
        // A font height of -16 at 96 pixels per inch gives 12 points, and RTF counts in half
        // points, so \fs24 is written.
        int size = -MulDiv(font.Height(), 72, m_ppi);
        // The flag makes the first run write its size even if that equals the initial value of
        // m_size.
        if (!m_has_size || size != m_size) {
            body.Add("\\fs" + Number(2 * size));
            m_size = size;
            m_has_size = true;
        }
        body.Add(" ");
        char piece[16];
        for (char16_t unit : text) {
            // A carriage return is dropped and the line feed makes the break, so a pair of both
            // yields one new paragraph and not two.
            if (unit == u'\n') {
                body.Add("{\\par}");
            } else if (unit != u'\r') {
                int length = std::snprintf(piece, sizeof piece, "\\u%d\\'3f", int(int16_t(unit)));
                body.Add(std::string_view(piece, size_t(length)));
            }
        }
        if (style & ui::fsUnderline)
            body.Add("\\ul0");
        if (style & ui::fsItalic)
            body.Add("\\i0");
        if (style & ui::fsBold)
            body.Add("\\b0");
    }
    // Call this after the last Run, since earlier results would lack later fonts. The entries must
    // keep the order in which they were gathered, because the body already refers to them by
    // position.
    std::string Tables() const
    {
        std::string out = "{\\fonttbl";
        for (size_t i = 0; i < m_fonts.size(); ++i)
            out += "{\\f" + Number(long(i)) + " " + core::ToAnsi(m_fonts[i]) + ";}";
        out += "}{\\colortbl;";
        for (uint32_t rgb : m_colors)
            out += "\\red" + Number(GetRValue(rgb)) + "\\green" + Number(GetGValue(rgb)) + "\\blue" + Number(GetBValue(rgb)) + ";";
        out += "}";
        return out;
    }

private:
    int m_ppi;
    std::vector<core::String> m_fonts;
    std::vector<uint32_t> m_colors;
    // Index -1 matches no entry, so the first run writes its font and color.
    int m_font = -1, m_color = -1, m_size = 0;
    bool m_has_size = false;
};

const char* RtfAlignment(TAlignment alignment)
{
    // Left alignment needs no word, because the \pard in front of each use has already reset the
    // paragraph to it.
    return alignment == taRightJustify ? "\\qr" : alignment == taCenter ? "\\qc" : "";
}

int ScreenPixelsPerInch()
{
    HDC dc = GetDC(nullptr);
    int ppi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    // A resolution that cannot be read falls back to 96, which also keeps the divisions by ppi
    // from dividing by zero.
    return ppi > 0 ? ppi : 96;
}

} // namespace

std::string TCustomVirtualStringTree::ContentToRTF(TVSTTextSourceType source)
{
    ReleaseScope releaseScope(*this);   // as in ContentToText
    ExportPlan plan = PlanColumns(*this);
    TCanvas& canvas = MeasureCanvas();
    FontWatch watch(*this, canvas);
    int ppi = ScreenPixelsPerInch();
    RtfWriter rtf(ppi);
    size_t rows = 0;
    for (PVirtualNode run = FirstOfSource(source); run; run = NextOfSource(run, source))
        rows += ModeAllows(*this, run);
    size_t done = 0;
    TBufferedAnsiString body;
    body.Add("\\uc1\\trowd\\trgaph70");
    // There are 1440 twips to an inch, and adding half of ppi rounds to the nearest: 50 pixels at
    // 110 pixels per inch give 655, not 654.
    auto twips = [ppi](long long pixels) { return (pixels * 1440 + ppi / 2) / ppi; };
    if (plan.useColumns) {
        long long sum = 0;
        for (TVirtualTreeColumn* column : plan.columns) {
            // RTF wants the right edge of each cell, not its width: widths of 100 and 50 pixels at
            // 96 pixels per inch give 1500 and 2250. Converting the running sum keeps rounding
            // errors from adding up.
            sum += column->Width();
            body.Add("\\cellx" + Number(twips(sum)));
        }
    } else {
        body.Add("\\cellx" + Number(twips(ClientWidth())));
    }
    if (plan.useColumns) {
        DoBeforeHeaderExport(etRTF);
        body.Add("\\pard\\intbl");
        for (TVirtualTreeColumn* column : plan.columns) {
            DoBeforeColumnExport(etRTF, column);
            TAlignment alignment = column->CaptionAlignment();
            if (column->BiDiMode() != bdLeftToRight)
                alignment = Mirrored(alignment);
            body.Add(RtfAlignment(alignment));
            rtf.Run(body, column->Text(), HeaderFont());
            // Written for an empty caption too, since the number of cells has to match the edges
            // defined above.
            body.Add("\\cell");
            DoAfterColumnExport(etRTF, column);
        }
        body.Add("\\row");
        DoAfterHeaderExport(etRTF);
    }
    for (PVirtualNode node = FirstOfSource(source); node; node = NextOfSource(node, source)) {
        if (!ModeAllows(*this, node))
            continue;
        body.Progress(done++, rows);
        if (!DoBeforeNodeExport(etRTF, node))
            continue;
        uint32_t level = GetNodeLevel(node);
        for (TVirtualTreeColumn* column : plan.columns) {
            TColumnIndex index = IndexOf(column);
            body.Add("\\pard\\intbl");
            TAlignment alignment = column ? column->Alignment() : Alignment();
            if ((column ? column->BiDiMode() : BiDiMode()) != bdLeftToRight)
                alignment = Mirrored(alignment);
            body.Add(RtfAlignment(alignment));
            // PrepareTextPaint may have changed the canvas font for the cell before, so each cell
            // starts again from the tree's font.
            canvas.Font().Assign(Font());
            PrepareTextPaint(node, &canvas, index, ttNormal);
            // The level is shown by tabs inside the main cell, so the number of cells stays the
            // same for each node and no spanning is needed.
            if (index == plan.mainColumn && level >= 1) {
                for (uint32_t i = 0; i < level; ++i)
                    body.Add("\\tab");
                body.Add(" ");
            }
            rtf.Run(body, Text(node, index), canvas.Font());
            body.Add("\\cell");
        }
        body.Add("\\row");
        DoAfterNodeExport(etRTF, node);
    }
    // Resetting the paragraph without \intbl ends the table, so that what follows does not fall
    // into its last row.
    body.Add("\\pard\\par");
    // The tables are known only once the body is written: they go in front of it in the body's own
    // memory (its room has an eighth to spare), which a copy of the whole text would take afresh.
    std::string text = body.TakeText();
    const std::string head = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1043" + rtf.Tables();
    // One more byte is for the closing brace. With the room secured here, neither the insertion
    // nor the brace moves the text to new memory.
    if (text.capacity() < text.size() + head.size() + 1)
        text.reserve(text.size() + head.size() + 1);
    text.insert(0, head);
    text += '}';
    return text;
}

// ---- Custom ----

void TCustomVirtualStringTree::ContentToCustom(TVSTTextSourceType source)
{
    // Builds no text itself: the output is whatever the handlers write. They see the tree's start,
    // the header with its columns, the nodes in source order and the tree's end, each between its
    // before and after event.
    ReleaseScope releaseScope(*this);   // as in ContentToText
    DoBeforeTreeExport(etCustom);
    // The header events need a header that is shown as well as columns in use; otherwise the nodes
    // follow the tree's start directly.
    if (Header().UseColumns() && (Header().Options() & hoVisible)) {
        DoBeforeHeaderExport(etCustom);
        for (TVirtualTreeColumn* column : Header().Columns().GetVisibleColumns()) {
            DoBeforeColumnExport(etCustom, column);
            DoColumnExport(etCustom, column);
            DoAfterColumnExport(etCustom, column);
        }
        DoAfterHeaderExport(etCustom);
    }
    for (PVirtualNode node = FirstOfSource(source); node; node = NextOfSource(node, source)) {
        if (!ModeAllows(*this, node))
            continue;
        DoBeforeNodeExport(etCustom, node);
        DoNodeExport(etCustom, node);
        DoAfterNodeExport(etCustom, node);
    }
    DoAfterTreeExport(etCustom);
}

// ---- Clipboard ----

namespace {

// CF_HTML: a header of byte offsets (counted from the header's start), a document, the fragment.
std::string WrapHtmlFragment(const std::string& fragment)
{
    const std::string doctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">";
    const std::string head =
        "<html><head><META http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head><body><!--StartFragment-->";
    const std::string tail = "<!--EndFragment--></body></html>";
    // Padding each number to eight digits gives every header line a fixed length, so the offsets
    // can be worked out before the header is written.
    auto line = [](const char* label, size_t value) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%s%.8zu\r\n", label, value);
        return std::string(buffer);
    };
    // 97 is the length of the header itself: 13 bytes for the version line, then 20, 18, 24 and 22
    // for the four offset lines. Changing a label or the number of digits changes it. The fragment
    // starts after the doctype and head, and a fragment of 10 bytes ends 10 further on.
    const size_t start = 97, fragmentStart = start + doctype.size() + head.size();
    std::string out = "Version:1.0\r\n" + line("StartHTML:", start) +
                      line("EndHTML:", fragmentStart + fragment.size() + tail.size()) +
                      line("StartFragment:", fragmentStart) + line("EndFragment:", fragmentStart + fragment.size());
    return out + doctype + head + fragment + tail;
}

std::string ListSeparator()
{
    // The returned count includes the terminator, so 0 is a failure and 1 an empty separator; a
    // comma serves for both.
    wchar_t buffer[8] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, buffer, 8) <= 1)
        return ",";
    // The cast holds on Windows, where wchar_t has 16 bits like char16_t.
    return core::ToAnsi(core::String(reinterpret_cast<const char16_t*>(buffer)));
}

UINT Registered(const wchar_t* name)
{
    // Windows gives the same number for a name each time it is registered, so the result can be
    // compared with a format that was registered elsewhere.
    return RegisterClipboardFormatW(name);
}

} // namespace

// Returns a new block that the caller then owns, or null when the format is not one of those below
// or the memory cannot be had.
HGLOBAL TCustomVirtualStringTree::ContentToClipboard(uint16_t format, TVSTTextSourceType source)
{
    ReleaseScope releaseScope(*this);
    std::string data;
    if (format == CF_TEXT) {
        data = ContentToText(source, '\t');
        // A std::string's size leaves out its terminator, so the zero is appended as data and gets
        // copied with the rest.
        data += '\0';
    } else if (format == CF_UNICODETEXT) {
        core::String text = ContentToUnicode(source, u'\t');
        // The size is in bytes and takes in the terminating unit: two characters make (2 + 1) * 2
        // = 6 bytes.
        data.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    } else if (format == Registered(L"CSV")) {
        // Uses the list separator of the user's locale, which may be longer than one character,
        // hence the overload that takes a view.
        data = ContentToText(source, ListSeparator());
        data += '\0';
    } else if (format == Registered(L"Rich Text Format") || format == Registered(L"Rich Text Format Without Objects")) {
        data = ContentToRTF(source);
        data += '\0';
    } else if (format == Registered(L"HTML Format")) {
        data = WrapHtmlFragment(ContentToHTML(source));
        data += '\0';
    } else {
        return nullptr;
    }
    // The clipboard requires movable memory. The size is not zero even for an empty export,
    // because each branch has added a terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, data.size());
    if (!block)
        return nullptr;
    void* memory = GlobalLock(block);
    if (!memory) {
        // A block that cannot be locked is freed here, since the caller gets null and could not
        // free it.
        GlobalFree(block);
        return nullptr;
    }
    std::memcpy(memory, data.data(), data.size());
    GlobalUnlock(block);
    return block;
}

} // namespace treeview
