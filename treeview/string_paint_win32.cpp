// The string tree's cell painting: the normal text (font and colours, OnPaintText, shortening with
// an ellipsis, OnDrawText) and the static text beside it.
#include "treeview/string_tree.h"
#include <utility>

namespace treeview {

namespace {
// DT_LEFT is 0, so a left-aligned text adds no bit to the format.
UINT AlignmentFlag(TAlignment alignment)
{
    return alignment == taRightJustify ? DT_RIGHT : alignment == taCenter ? DT_CENTER : DT_LEFT;
}

// An OnPaintText handler asks for an opaque text background with ETO_OPAQUE.
void UseTextFlagsBackground(TCanvas& canvas)
{
    // Both painters set the flags to 0 before OnPaintText, so without a request from the handler
    // the text is drawn over whatever background the cell already has.
    canvas.SetBrushStyle((canvas.TextFlags() & ETO_OPAQUE) ? ui::bsSolid : ui::bsClear);
}
} // namespace

void TCustomVirtualStringTree::PaintNodeContent(TVTPaintInfo& info)
{
    // FontChangedFlag in PaintNormalText relies on this hook. It covers both texts and is released
    // on the early returns too.
    FontWatch watch(*this, *info.Canvas);
    core::String text = Text(info.Node, info.Column);
    // A text or font handler may delete the node being painted: no handler is asked about it again.
    if (IsDeletedNode(info.Node))
        return;
    if (!text.empty())
        PaintNormalText(info, std::move(text));
    if (IsDeletedNode(info.Node))
        return;
    if (Alignment() != taCenter && !treeview::HasState(info.Node, vsMultiline) && (StringOptions() & toShowStaticText)) {
        // Starts empty rather than from DefaultText, so without an OnGetText answer no static text
        // is drawn.
        core::String staticText;
        QueryText(info.Node, info.Column, ttStatic, staticText);
        if (!staticText.empty())
            PaintStaticText(info, staticText);
    }
}

// Sets the colours before OnPaintText runs, so the handler can override them. Later steps win: a
// selection colour replaces the hot colour, but the hot underline stays.
void TCustomVirtualStringTree::ApplyTextColors(TVTPaintInfo& info)
{
    TCanvas& canvas = *info.Canvas;
    canvas.Font().Assign(Font());
    const auto paintOptions = TreeOptions().PaintOptions();
    // The explorer look marks selected and hot rows itself, in light colours.
    const bool explorer = UsesExplorerTheme();
    if ((paintOptions & toHotTrack) && info.Node == HotNode()) {
        if (!explorer)
            canvas.Font().SetStyle(canvas.Font().Style() | ui::fsUnderline);
        canvas.Font().SetColor(ui::Color(Colors().Color(TVTColors::HotColor)));
    }
    if ((info.PaintOptions & poDrawSelection) &&
        (info.Column == FocusedColumn() || (TreeOptions().SelectionOptions() & toFullRowSelect))) {
        // The drop target is judged apart from the focus: with dmOnNode it gets the highlight
        // colour even when unselected, with other drop modes only when it is selected and the
        // explorer look is off.
        if (info.Node == DropTargetNode()) {
            if (LastDropMode() == dmOnNode || (Selected(info.Node) && !explorer))
                canvas.Font().SetColor(ui::clHighlightText);
        } else if (Selected(info.Node) && (Focused() || (paintOptions & toPopupMode)) && !explorer) {
            canvas.Font().SetColor(ui::clHighlightText);
        }
    }
}

void TCustomVirtualStringTree::PaintNormalText(TVTPaintInfo& info, core::String text)
{
    TCanvas& canvas = *info.Canvas;
    ApplyTextColors(info);
    canvas.SetTextFlags(0);
    TRect r = info.ContentRect;
    // Read before OnPaintText, which may delete the node.
    const bool disabled = treeview::HasState(info.Node, vsDisabled) || !Enabled();
    UINT format;
    if (treeview::HasState(info.Node, vsMultiline)) {
        r.Left += TextMargin();
        r.Right -= TextMargin();
        PrepareTextPaint(info.Node, &canvas, info.Column, ttNormal);
        if (disabled)
            canvas.Font().SetColor(ui::Color(Colors().Color(TVTColors::DisabledColor)));
        // DT_NOPREFIX draws an ampersand as it is; DT_EDITCONTROL leaves out a last line that
        // would be only partly visible.
        format = DT_NOPREFIX | DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL | AlignmentFlag(info.Alignment);
    } else {
        r.Left += TextMargin();
        r.Right -= TextMargin();
        // Must follow ApplyTextColors, whose own font changes would otherwise count as the
        // handler's.
        ClearFontChangedFlag();
        int ellipsisWidth = EllipsisWidth();
        PrepareTextPaint(info.Node, &canvas, info.Column, ttNormal);
        if (FontChangedFlag()) {
            // The cached width belongs to the tree's font; 0 makes ShortenText measure "..." in
            // the handler's font.
            ellipsisWidth = 0;
            // Kept in info because PaintStaticText places its text by this width.
            info.NodeWidth = TextExtent(&canvas, text) + 2 * TextMargin();
        }
        // Comes after OnPaintText, so a disabled node's colour beats the handler's.
        if (disabled)
            canvas.Font().SetColor(ui::Color(Colors().Color(TVTColors::DisabledColor)));
        format = DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE;
        // Compares the bare text with the room between the margins. With a margin of 4 and a
        // content width of 100 the room is 92: a NodeWidth of 100 still fits, 101 is shortened.
        // Without a column (negative index) the text is never shortened.
        if (info.Column >= 0 && info.NodeWidth - 2 * TextMargin() > r.Right - r.Left) {
            text = ShortenText(&canvas, info.Node, info.Column, text, r.Right - r.Left, ellipsisWidth);
            // A shortened text that was centred is drawn from the left edge; only right alignment
            // is kept.
            if (info.Alignment == taRightJustify)
                format |= DT_RIGHT;
        } else {
            format |= AlignmentFlag(info.Alignment);
        }
    }
    if (info.BidiMode != bdLeftToRight)
        format |= DT_RTLREADING;
    UseTextFlagsBackground(canvas);
    DrawCellText(info, text, r, format);
}

// Runs after PaintNormalText and starts again from the tree's font, so nothing OnPaintText did to
// the normal text's font carries over.
void TCustomVirtualStringTree::PaintStaticText(TVTPaintInfo& info, core::StringView text)
{
    TCanvas& canvas = *info.Canvas;
    canvas.Font().Assign(Font());
    // Without full row selection the static text keeps the tree's font colour, even in a selected
    // node.
    if (TreeOptions().SelectionOptions() & toFullRowSelect) {
        if (info.Node == DropTargetNode())
            canvas.Font().SetColor(LastDropMode() == dmOnNode || Selected(info.Node) ? ui::clHighlightText
                                                                                     : Font().FontColor());
        else if (Selected(info.Node))
            canvas.Font().SetColor((Focused() || (TreeOptions().PaintOptions() & toPopupMode)) ? ui::clHighlightText
                                                                                              : Font().FontColor());
    }
    canvas.SetTextFlags(0);
    PrepareTextPaint(info.Node, &canvas, info.Column, ttStatic);
    UseTextFlagsBackground(canvas);
    if (treeview::HasState(info.Node, vsDisabled) || !Enabled())
        canvas.Font().SetColor(ui::Color(Colors().Color(TVTColors::DisabledColor)));
    // For a left-aligned cell starting at 20, with NodeWidth 60 and a margin of 4, the static text
    // starts at 84.
    RECT r{info.ContentRect.Left, info.ContentRect.Top, info.ContentRect.Right, info.ContentRect.Bottom};
    if (info.Alignment == taRightJustify)
        r.right -= info.NodeWidth + TextMargin();
    else
        r.left += info.NodeWidth + TextMargin();
    canvas.TextRect(r, text, DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE);
}

// Receives the text already shortened, so OnDrawText sees what would be drawn, not the full cell
// text. If OnPaintText deleted the node, the handler is skipped and the text is still drawn.
void TCustomVirtualStringTree::DrawCellText(TVTPaintInfo& info, core::StringView text, const TRect& cellRect, UINT drawFormat)
{
    bool defaultDraw = true;
    // A handler that fills behind the text leaves its brush behind; the text keeps the background
    // mode chosen before it.
    const ui::BrushStyle style = info.Canvas->BrushStyle();
    if (OnDrawText && !IsDeletedNode(info.Node))
        OnDrawText(this, info.Canvas, info.Node, info.Column, text, cellRect, defaultDraw);
    if (!defaultDraw)
        return;
    RECT r{cellRect.Left, cellRect.Top, cellRect.Right, cellRect.Bottom};
    info.Canvas->SetBrushStyle(style);
    info.Canvas->TextRect(r, text, drawFormat);
}

} // namespace treeview
