// The string tree's portable half: texts through events, measuring and the per-node width cache,
// shortening, cell spans, paths, incremental search by text and the caption chunk of node streams.
#include "treeview/string_tree.h"
#include "treeview/text_widths_win32.h"
#include "treeview/unit_services.h"
#include <string>
#include "core/exception.h"
#include <algorithm>
#include <cstring>

namespace treeview {

TCustomVirtualStringTree::TCustomVirtualStringTree(core::Component* owner)
    : TCustomVirtualStringTree(owner, NewOptions<TCustomStringTreeOptions>, NewHeader<TVTHeader>)
{
}

TCustomVirtualStringTree::TCustomVirtualStringTree(core::Component* owner, TTreeOptionsClass options,
                                                   TVTHeaderClass header)
    : TCustomVirtualTreeControl(owner, options, header)
{
    m_internal_data_offset = ReserveInternalData(sizeof(uint32_t));
    AfterConstruction();
}

TCustomVirtualStringTree::~TCustomVirtualStringTree()
{
    BeginDestruction();
}

uint32_t* TCustomVirtualStringTree::WidthSlot(PVirtualNode node) const
{
    if (!node || node == RootNode())
        return nullptr;
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(node) + m_internal_data_offset);
}

uint32_t TCustomVirtualStringTree::CachedWidth(PVirtualNode node) const
{
    uint32_t* slot = WidthSlot(node);
    return slot ? *slot : 0;
}

void TCustomVirtualStringTree::ClearAllWidths()
{
    for (PVirtualNode node = GetFirstNoInit(); node; node = GetNextNoInit(node))
        *WidthSlot(node) = 0;
}

void TCustomVirtualStringTree::SetDefaultText(core::StringView value)
{
    ReleaseScope releaseScope(*this);
    if (value == m_default_text)
        return;
    m_default_text = core::String(value);
    if (!Loading())
        Invalidate();
}

void TCustomVirtualStringTree::SetFontMetrics(int textHeight, int ellipsisWidth)
{
    m_text_height = textHeight;
    m_ellipsis_width = ellipsisWidth;
    ClearAllWidths();
}

void TCustomVirtualStringTree::HandleMainColumnChange()
{
    CancelEditing();
    ClearAllWidths();
}

void TCustomVirtualStringTree::DoMainColumnChanged(TColumnIndex column)
{
    TCustomVirtualTreeControl::DoMainColumnChanged(column);
    HandleMainColumnChange();
}

int TCustomVirtualStringTree::DoGetNodeWidth(PVirtualNode node, TColumnIndex column)
{
    int width = 0;
    MeasureNode(nullptr, node, column, m_fit, width);
    return width;
}

int TCustomVirtualStringTree::NodeWidthOnCanvas(TCanvas* canvas, PVirtualNode node, TColumnIndex column)
{
    return NodeWidth(canvas, node, column);
}

core::String TCustomVirtualStringTree::ItemText(PVirtualNode node)
{
    return Text(node, Header().MainColumn());
}

void TCustomVirtualStringTree::UpdateFontMetrics()
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, Font().Handle());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SIZE ellipsis{0, 0};
    GetTextExtentPoint32W(dc, L"...", 3, &ellipsis);
    SelectObject(dc, old);
    DeleteDC(dc);
    SetFontMetrics(metrics.tmHeight, ellipsis.cx);
}

void TCustomVirtualStringTree::CreateHandle()
{
    TCustomVirtualTreeControl::CreateHandle();
    UpdateFontMetrics();
}

void TCustomVirtualStringTree::WndProc(ui::Message& message)
{
    TCustomVirtualTreeControl::WndProc(message);
    if (message.Msg == ui::CM_FONTCHANGED)
        UpdateFontMetrics();
}

void TCustomVirtualStringTree::QueryText(PVirtualNode node, TColumnIndex column, TVSTTextType textType, core::String& text)
{
    ReleaseScope releaseScope(*this);
    if (OnGetText && !IsDeletedNode(node))
        OnGetText(this, node, column, textType, text);
}

core::String TCustomVirtualStringTree::Text(PVirtualNode node, TColumnIndex column)
{
    CORE_ASSERT(node, u"Node must not be nil.");
    // A deleted node has no text, and OnGetText is not asked about it (OnInitNode may delete it).
    if (IsDeletedNode(node))
        return core::String();
    ReleaseScope releaseScope(*this);
    if (!treeview::HasState(node, vsInitialized)) {
        InitializeNode(node);
        if (IsDeletedNode(node))
            return core::String();
    }
    core::String text = m_default_text;
    QueryText(node, column, ttNormal, text);
    return text;
}

void TCustomVirtualStringTree::SetText(PVirtualNode node, TColumnIndex column, core::StringView text)
{
    NodePool::CheckNotFreed(node, "Text");
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    // OnNewText may delete the node ("an empty name removes the entry"), or free the tree.
    NodeWatch watch(*this, node);
    CommitText(node, column, text);
    if (watch.Holds())
        InvalidateNode(node);
}

void TCustomVirtualStringTree::CommitText(PVirtualNode node, TColumnIndex column, core::StringView text)
{
    if (OnNewText) {
        const Lifeline lifeline(*this);
        OnNewText(this, node, column, text);
        if (!lifeline.Alive())
            return;
    }
    if (UpdateCount() == 0)
        UpdateScrollBars(true);
}

void TCustomVirtualStringTree::InvalidateNode(PVirtualNode node)
{
    ReleaseScope releaseScope(*this);
    NodePool::CheckNotFreed(node, "InvalidateNode");
    if (IsDeletedNode(node))
        return;
    TCustomVirtualTreeControl::InvalidateNode(node);
    if (uint32_t* slot = WidthSlot(node)) {
        *slot = 0;
        ExcludeStates(node, vsHeightMeasured);
    }
}

void TCustomVirtualStringTree::ReinitNode(PVirtualNode node, bool recursive)
{
    ReleaseScope releaseScope(*this);
    TCustomVirtualTreeControl::ReinitNode(node, recursive);
    if (uint32_t* slot = WidthSlot(node))
        *slot = 0;
}

core::String TCustomVirtualStringTree::Path(PVirtualNode node, TColumnIndex column, TVSTTextType textType, char16_t delimiter)
{
    if (!node || node == RootNode() || IsDeletedNode(node))
        return core::String(1, delimiter);
    // A text handler may delete the node it is asked about (or an ancestor, which takes the node
    // with it): the walk must not climb from a freed node, and the path of a node that went is none.
    ReleaseScope releaseScope(*this);
    core::String result;
    for (; node && node != RootNode(); node = node->Parent) {
        // Each level starts from an empty text, so that a level without a text of its own does not
        // repeat the one below it.
        core::String text;
        QueryText(node, column, textType, text);
        if (IsDeletedNode(node))
            return core::String(1, delimiter);
        result = text + delimiter + result;
    }
    return result;
}

void TCustomVirtualStringTree::PrepareTextPaint(PVirtualNode node, TCanvas* canvas, TColumnIndex column, TVSTTextType textType)
{
    if (OnPaintText && !IsDeletedNode(node))
        OnPaintText(this, canvas, node, column, textType);
}

TextWidthCache& TCustomVirtualStringTree::TextWidths()
{
    if (!m_text_widths)
        m_text_widths = std::make_unique<TextWidthCache>();
    return *m_text_widths;
}

int TCustomVirtualStringTree::TextExtent(TCanvas* canvas, core::StringView text)
{
    if (!canvas) {
        canvas = &MeasureCanvas();
        canvas->Font().Assign(Font());
    }
    const HDC dc = canvas->Handle();
    if (!dc)
        return 0;
    return TextWidths().Width(dc, canvas->Font(), text);
}

uint64_t TCustomVirtualStringTree::SystemTextMeasures() const
{
    return m_text_widths ? m_text_widths->SystemMeasures() : 0;
}

int TCustomVirtualStringTree::MeasureText(TCanvas* canvas, PVirtualNode node, TColumnIndex column, core::StringView text)
{
    int width = TextExtent(canvas, text);
    if (OnMeasureTextWidth && !IsDeletedNode(node))
        OnMeasureTextWidth(this, canvas, node, column, text, width);
    return width;
}

TCanvas& TCustomVirtualStringTree::MeasureCanvas()
{
    if (!m_measure_canvas) {
        m_measure_bitmap = std::make_unique<ui::Bitmap>(1, 1, ui::pf32bit);
        m_measure_canvas = std::make_unique<TCanvas>(m_measure_bitmap->Canvas().Handle());
    }
    return *m_measure_canvas;
}

int TCustomVirtualStringTree::ComputeTextWidth(TCanvas* canvas, PVirtualNode node, TColumnIndex column, core::StringView text)
{
    int width = 0;
    MeasureCell(canvas, node, column, text, nullptr, width);
    return width;
}

int TCustomVirtualStringTree::NodeWidth(TCanvas* canvas, PVirtualNode node, TColumnIndex column)
{
    int width = 0;
    MeasureNode(canvas, node, column, nullptr, width);
    return width;
}

// A fit's rows whose texts the width cache leaves to the system: TextWidthWorkers measures them.
// The fit asks DoGetNodeWidth as it would (a class may add to the width), and the text of the row it
// asks about is taken over when the workers measure it as the tree would; the row's width, with what
// DoGetNodeWidth gave then, is what the text's extent is added to.
class TCustomVirtualStringTree::FitMeasure final : public TColumnFitMeasure {
public:
    // What the threads leave is measured on the tree's own context, as every row was before them.
    explicit FitMeasure(TCustomVirtualStringTree& tree)
        : m_tree(tree), m_life(tree),
          m_workers(tree.Font(), [this] { return m_life.Alive() ? m_tree.MeasureCanvas().Handle() : nullptr; })
    {
        m_tree.m_fit = this;
    }
    ~FitMeasure() override
    {
        if (m_life.Alive())
            m_tree.m_fit = nullptr;
    }
    FitMeasure(const FitMeasure&) = delete;
    FitMeasure& operator=(const FitMeasure&) = delete;

    bool NodeWidth(PVirtualNode node, TColumnIndex column, int& width) override
    {
        m_asked = node;
        m_taken = false;
        width = m_tree.DoGetNodeWidth(node, column);
        m_asked = nullptr;
        return !m_taken;
    }
    void Keep(int rest) override
    {
        m_workers.Add(m_text, rest);
        m_text.clear();
    }
    void Drop() override { m_text.clear(); }
    int Widest() override
    {
        // Only what other threads send, and the paints: no input, timer or posted message runs in
        // the middle of the fit.
        return m_workers.Widest([] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
                DispatchMessageW(&msg);
        });
    }

    // Takes the text of the row asked about, measured on canvas, when the workers measure it as the
    // tree would; only the one row's (a handler may ask about other rows meanwhile).
    bool Take(TCanvas& canvas, PVirtualNode node, core::StringView text)
    {
        if (node != m_asked || m_taken || !m_tree.TextWidths().LeftToSystem(canvas.Handle(), canvas.Font(), text) ||
            !TextWidthCache::SameGlyphs(canvas.Font(), m_workers.Font()))
            return false;
        m_text.assign(text);
        m_taken = true;
        return true;
    }

private:
    TCustomVirtualStringTree& m_tree;
    const Lifeline m_life;
    TextWidthWorkers m_workers;
    PVirtualNode m_asked = nullptr;
    bool m_taken = false;
    core::String m_text;
};

std::unique_ptr<TColumnFitMeasure> TCustomVirtualStringTree::BeginColumnFit(TColumnIndex)
{
    return std::make_unique<FitMeasure>(*this);
}

bool TCustomVirtualStringTree::MeasureCell(TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                                           core::StringView text, FitMeasure* away, int& width)
{
    ReleaseScope releaseScope(*this);
    width = 2 * TextMargin();
    // The text handler that gave the text may have deleted the node: nothing more is asked about it.
    if (!text.empty() && !IsDeletedNode(node)) {
        if (!canvas)
            canvas = &MeasureCanvas();
        canvas->Font().Assign(Font());
        PrepareTextPaint(node, canvas, column, ttNormal);
        if (away && !OnMeasureTextWidth && away->Take(*canvas, node, text))
            return false;
        width += MeasureText(canvas, node, column, text);
    }
    return true;
}

bool TCustomVirtualStringTree::MeasureNode(TCanvas* canvas, PVirtualNode node, TColumnIndex column, FitMeasure* away,
                                           int& width)
{
    width = 0;
    if (!node || node == RootNode())
        return true;
    if (column >= 0 && treeview::HasState(node, vsMultiline)) {
        width = Header().Columns()[column].Width();
        return true;
    }
    // The text and width handlers may delete the node: no width is kept in it then.
    ReleaseScope releaseScope(*this);
    if (column == Header().MainColumn()) {
        uint32_t* slot = WidthSlot(node);
        if (*slot == 0) {
            if (!MeasureCell(canvas, node, column, Text(node, column), away, width))
                return false;
            width = std::max(0, width);
            if (IsDeletedNode(node))
                return true;
            *slot = uint32_t(width);
        }
        width = int(*slot);
        return true;
    }
    return MeasureCell(canvas, node, column, Text(node, column), away, width);
}

core::String TCustomVirtualStringTree::ShortenText(TCanvas* canvas, PVirtualNode node, TColumnIndex column,
                                                   core::StringView s, int width, int ellipsisWidth)
{
    ReleaseScope releaseScope(*this);
    bool done = false;
    core::String result;
    if (OnShortenString && !IsDeletedNode(node))
        OnShortenString(this, canvas, node, column, s, width, result, done);
    if (done)
        return result;
    if (ellipsisWidth <= 0)
        ellipsisWidth = TextExtent(canvas, u"...");
    if (s.empty() || width <= 0 || width <= ellipsisWidth)
        return {};
    // The longest prefix that fits beside "..." (never the whole text).
    size_t low = FittingPrefix([&](core::StringView prefix) { return TextExtent(canvas, prefix); }, s, width - ellipsisWidth);
    // Never split a surrogate pair.
    if (low > 0 && s[low - 1] >= 0xD800 && s[low - 1] <= 0xDBFF)
        --low;
    return core::String(s.substr(0, low)) + u"...";
}

bool TCustomVirtualStringTree::IsCellEmpty(PVirtualNode node, TColumnIndex column)
{
    ReleaseScope releaseScope(*this);
    if (!Text(node, column).empty())
        return false;
    return TCustomVirtualTreeControl::IsCellEmpty(node, column);
}

TColumnIndex TCustomVirtualStringTree::AdjustCellRect(TVTPaintInfo& info)
{
    TVirtualTreeColumns& columns = Header().Columns();
    TColumnIndex next = columns.GetNextVisibleColumn(info.Column);
    if ((TreeOptions().AutoOptions() & toAutoSpanColumns) && Header().UseColumns() && info.BidiMode == bdLeftToRight) {
        while (columns.IsValidColumn(next) && columns[next].BiDiMode() == bdLeftToRight && IsCellEmpty(info.Node, next)) {
            info.CellRect.Right += columns[next].Width();
            next = columns.GetNextVisibleColumn(next);
        }
        if (!columns.IsValidColumn(next))
            next = InvalidColumn;
    }
    return next;
}

int TCustomVirtualStringTree::MatchSearchText(PVirtualNode node, core::StringView searchText)
{
    if (OnIncrementalSearch)
        return TCustomVirtualTreeControl::MatchSearchText(node, searchText);
    core::String text = Text(node, FocusedColumn());
    return text.compare(0, searchText.size(), searchText) == 0 && text.size() >= searchText.size() ? 0 : 1;
}

void TCustomVirtualStringTree::GetTextInfo(PVirtualNode node, TColumnIndex column, ui::Font& font, TRect& r,
                                           core::String& text)
{
    // The hint window asks from outside any call of the tree, and the font and text handlers may
    // delete the node: its block stays until this is done, and a node that went has no text.
    ReleaseScope releaseScope(*this);
    ui::Bitmap scratch(1, 1, ui::pf32bit);
    TCanvas canvas(scratch.Canvas().Handle());
    canvas.Font().Assign(font);
    int lineHeight = TextHeight();
    {
        FontWatch watch(*this, canvas);
        ClearFontChangedFlag();
        PrepareTextPaint(node, &canvas, column, ttNormal);
        if (FontChangedFlag()) {
            font.Assign(canvas.Font());
            TEXTMETRICW metrics{};
            HGDIOBJ old = SelectObject(canvas.Handle(), canvas.Font().Handle());
            GetTextMetricsW(canvas.Handle(), &metrics);
            SelectObject(canvas.Handle(), old);
            lineHeight = metrics.tmHeight;
        }
    }
    text = Text(node, column);   // empty, and nothing asked, for a node the font handler deleted
    if (IsDeletedNode(node)) {
        text.clear();
        r = TRect{};
        return;
    }
    r = GetDisplayRect(node, column, true, !treeview::HasState(node, vsMultiline));
    if (TreeOptions().PaintOptions() & toShowHorzGridLines)
        --r.Bottom;
    const int grow = (lineHeight - (r.Bottom - r.Top)) / 2;
    r.Top -= grow;
    r.Bottom += grow;
}

int TCustomVirtualStringTree::ComputeNodeHeight(TCanvas* canvas, PVirtualNode node, TColumnIndex column, core::StringView s)
{
    ReleaseScope releaseScope(*this);
    core::String text = s.empty() ? Text(node, column) : core::String(s);
    UINT format = DT_NOPREFIX | DT_CALCRECT | DT_WORDBREAK;
    TVTPaintInfo info;
    info.Node = node;
    info.Column = column;
    TVirtualTreeColumns& columns = Header().Columns();
    if (!columns.IsValidColumn(column)) {
        info.BidiMode = BiDiMode();
        info.CellRect.Right = ClientWidth();
    } else {
        info.BidiMode = columns[column].BiDiMode();
        info.CellRect.Right = columns[column].Width() - TextMargin();
        info.CellRect.Left = TextMargin() + Margin();
        if (column == Header().MainColumn()) {
            int selectLevel = 0;
            const int levels = (TreeOptions().PaintOptions() & toFixedIndent) ? 1 : int(DetermineLineImage(node, selectLevel).size());
            info.CellRect.Left += int(Indent()) * levels;
        }
        AdjustCellRect(info);
    }
    if (info.BidiMode != bdLeftToRight)
        format |= DT_RTLREADING | DT_RIGHT;
    std::unique_ptr<ui::Bitmap> scratch;
    std::unique_ptr<TCanvas> own;
    if (!canvas) {
        scratch = std::make_unique<ui::Bitmap>(1, 1, ui::pf32bit);
        own = std::make_unique<TCanvas>(scratch->Canvas().Handle());
        own->Font().Assign(Font());
        canvas = own.get();
    }
    RECT r{info.CellRect.Left, 0, info.CellRect.Right, 0};
    canvas->TextRect(r, text, format);
    return int(r.bottom - r.top);
}

core::String TCustomVirtualStringTree::NodeHintText(PVirtualNode node, TColumnIndex column,
                                                    TVTTooltipLineBreakStyle& lineBreakStyle)
{
    ReleaseScope releaseScope(*this);
    core::String hint = Hint();
    if (OnGetHint && !IsDeletedNode(node))
        OnGetHint(this, node, column, lineBreakStyle, hint);
    return hint;
}

core::String TCustomVirtualStringTree::NodeTooltipText(PVirtualNode node, TColumnIndex column,
                                                       TVTTooltipLineBreakStyle& lineBreakStyle)
{
    core::String hint = Hint();
    if (IsDeletedNode(node))
        return hint;
    ReleaseScope releaseScope(*this);
    if (OnGetHint)
        OnGetHint(this, node, column, lineBreakStyle, hint);
    else
        hint = Text(node, column);
    return hint;
}

PVirtualNode TCustomVirtualStringTree::FirstOfSource(TVSTTextSourceType source)
{
    switch (source) {
    case tstInitialized: return GetFirstInitialized();
    case tstSelected: return GetFirstSelected();
    case tstCutCopySet: return GetFirstCutCopy();
    case tstVisible: return GetFirstVisible(nullptr, true);
    default: return GetFirst();
    }
}

PVirtualNode TCustomVirtualStringTree::NextOfSource(PVirtualNode node, TVSTTextSourceType source)
{
    switch (source) {
    case tstInitialized: return GetNextInitialized(node);
    case tstSelected: return GetNextSelected(node);
    case tstCutCopySet: return GetNextCutCopy(node);
    case tstVisible: return GetNextVisible(node, true);
    default: return GetNext(node);
    }
}

// Caption chunk: chunk type (32-bit, 3), chunk size (32-bit, bytes), then the main column's text as
// UTF-16 code units without a terminator.
void TCustomVirtualStringTree::WriteCaptionChunk(core::Stream& stream, PVirtualNode node)
{
    ReleaseScope releaseScope(*this);   // public: the application may write a node's chunks itself
    if (!(StringOptions() & toSaveCaptions) || !node || node == RootNode() || !treeview::HasState(node, vsInitialized))
        return;
    core::String text = Text(node, Header().MainColumn());
    if (text.empty())
        return;
    stream.WriteInt32(CaptionChunk);
    stream.WriteInt32(int32_t(text.size() * 2));
    for (char16_t unit : text)
        stream.WriteUInt16(unit);
}

void TCustomVirtualStringTree::WriteChunks(core::Stream& stream, PVirtualNode node)
{
    ReleaseScope releaseScope(*this);   // the save handler may delete the node the caption is read from
    TCustomVirtualTreeControl::WriteChunks(stream, node);
    WriteCaptionChunk(stream, node);
}

bool TCustomVirtualStringTree::ReadChunk(core::Stream& stream, int version, PVirtualNode node, int32_t chunkType,
                                         int32_t chunkSize)
{
    ReleaseScope releaseScope(*this);   // the load handlers may delete the node read into
    if (chunkType != CaptionChunk)
        return TCustomVirtualTreeControl::ReadChunk(stream, version, node, chunkType, chunkSize);
    core::String text;
    if (chunkSize > 0) {
        // A size beyond the stream's end is refused rather than filled with guesses.
        if (stream.Size() - stream.Position() < int64_t(chunkSize))
            throw EVirtualTreeError(u"Unable to load tree structure, not enough data available.", hcTFStreamTooSmall);
        text.resize(size_t(chunkSize / 2));
        for (char16_t& unit : text)
            unit = stream.ReadUInt16();
        if (chunkSize % 2)
            stream.ReadUInt8();
    }
    SetText(node, Header().MainColumn(), text);
    return true;
}

} // namespace treeview
