// Random sequences on two trees whose event handlers, at random, delete the node they are told about,
// its parent, its children or another node, clear the tree, move or add nodes. Each sequence draws
// its options and the trees' shapes, then runs steps through every road into the tree: the
// program's calls, keys and mouse messages sent to the windows, the clipboard, streams and drag and
// drop between the two trees, paints, hints, exports and walks of the tree. The query and paint
// handlers (text, images, hints, heights, comparisons, the paint of rows and cells, streams) act as
// well, now and then, inside the paint, sort, search and hint code that asked them; a handler may
// also run a message loop, as one that shows a modal box does, or walk the tree with a callback
// that acts. Handlers act inside handlers down to a depth each sequence draws. After every step both trees must be whole (links and counts), and
// nothing the trees keep (focus, anchor, hot node, edited node, drop target, selection) may be a node
// that is gone. Freed node blocks are kept out of reuse and marked, so that a use of one stops the
// program where it happens.
//
// Sequences are numbered by their seeds. TREE_FUZZ_SEED chooses the first seed and
// TREE_FUZZ_COUNT how many run; a failure names its seed and the steps that led to it, and so
// do a crash and a hanging step (the seed is printed before each sequence, the last steps and the
// stack by the crash handlers and a watchdog). TREE_FUZZ_KEEP_GOING=1 lists every failing seed
// instead of stopping at the first, TREE_FUZZ_ACT overrides how often the handlers act.
// This is a program of its own so that a crash stops only it.
#include "treeview/edit_link.h"
#include "treeview/string_tree.h"
#include "ui/printer.h"
#include "ui/test/uitest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace treeview::test {
namespace {

// Every node freed by these tests stays marked and is never handed out again, and every handler
// must run inside a release scope.
[[maybe_unused]] const bool g_freed_blocks_kept = (NodePool::KeepFreedBlocks(true), g_check_handler_scopes = true, true);

constexpr uint64_t DefaultFirstSeed = 1;
// About a minute under Wine; TREE_FUZZ_COUNT runs more.
constexpr int DefaultCount = 200;
// A sequence takes between these numbers of steps.
constexpr int FewestSteps = 40, MostSteps = 150;
// Handlers act inside handlers up to a depth drawn between these: deeper, an application's handler
// would recurse without end.
constexpr int ShallowestNesting = 2, DeepestNesting = 4;

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 0) : fallback;
}

// splitmix64: the same numbers on every platform and library.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return n <= 0 ? 0 : int(Next() % uint64_t(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    uint64_t m_state;
};

// The last steps and handler actions, printed with the seed when a sequence fails or the process
// dies in one (a watchdog prints it from its own thread when a step hangs).
struct Trail {
    uint64_t seed = 0;
    bool running = false;
    std::atomic<uint64_t> steps{0};   // steps taken so far, for the watchdog
    std::string options;   // the sequence's options, kept however long it runs
    std::string failure;   // the first failure found, which may crash the sequence right after
    std::deque<std::string> lines;
    std::mutex lock;
    void Start(uint64_t s)
    {
        std::lock_guard<std::mutex> hold(lock);
        seed = s;
        running = true;
        options.clear();
        failure.clear();
        lines.clear();
    }
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (lines.size() == 80)
            lines.pop_front();
        lines.push_back(std::move(line));
    }
    void Print()
    {
        // A crash may come while the lock is held: then the trail is printed as it stands.
        std::unique_lock<std::mutex> hold(lock, std::defer_lock);
        for (int i = 0; i < 100 && !hold.try_lock(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::fprintf(stderr, "tree sequences: seed %llu failed; its last steps:\n", (unsigned long long)seed);
        std::fprintf(stderr, "  %s\n", options.c_str());
        for (const std::string& line : lines)
            std::fprintf(stderr, "  %s\n", line.c_str());
        if (!failure.empty())
            std::fprintf(stderr, "  failure: %s\n", failure.c_str());
        std::fprintf(stderr, "tree sequences: run it alone with TREE_FUZZ_SEED=%llu TREE_FUZZ_COUNT=1\n",
                     (unsigned long long)seed);
        std::fflush(stderr);
    }
};
Trail g_trail;

// The return addresses from a context on (for addr2line on the program).
void PrintStack(CONTEXT context)
{
    std::fprintf(stderr, "tree sequences: stack");
    for (int i = 0; i < 40 && context.Rip; ++i) {
        std::fprintf(stderr, " %llx", (unsigned long long)context.Rip);
        DWORD64 image = 0;
        if (PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image, nullptr)) {
            void* handlerData = nullptr;
            DWORD64 frame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, context.Rip, function, &context, &handlerData, &frame, nullptr);
        } else {
            // A leaf function: the return address is on top of the stack.
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
        }
    }
    std::fprintf(stderr, "\ntree sequences: x86_64-w64-mingw32-addr2line -f -C -i -e treeview_sequences_tests.exe "
                         "names the addresses\n");
    std::fflush(stderr);
}

// Both end the process at once: a debugger started for the crash would wait for ever in CI.
void PrintTrailOnAbort(int)
{
    if (g_trail.running)
        g_trail.Print();
    CONTEXT context{};
    RtlCaptureContext(&context);
    PrintStack(context);
    TerminateProcess(GetCurrentProcess(), 3);
}

LONG WINAPI PrintTrailOnCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "tree sequences: exception %08lx at %p\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    if (g_trail.running)
        g_trail.Print();
    PrintStack(*info->ContextRecord);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

// A step that runs for this long hangs: the trail is printed and the process ends.
constexpr int HangSeconds = 60;

void WatchForHangs()
{
    // The stack of the hanging step tells where it loops.
    HANDLE main = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::thread([main] {
        uint64_t seen = g_trail.steps.load();
        int still = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const uint64_t now = g_trail.steps.load();
            still = now == seen && g_trail.running ? still + 1 : 0;
            seen = now;
            if (still == HangSeconds) {
                std::fprintf(stderr, "tree sequences: a step runs for %d seconds\n", HangSeconds);
                g_trail.Print();
                CONTEXT context{};
                context.ContextFlags = CONTEXT_FULL;
                if (main && SuspendThread(main) != DWORD(-1) && GetThreadContext(main, &context))
                    PrintStack(context);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }).detach();
}

// The user data of a node: its number, given when it is initialised (copies get new ones).
struct NodeData {
    uint32_t id;
};

class SequenceTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    using TVirtualStringTree::LocateInSelection;
    PVirtualNode LastSearchNode() const { return m_last_search_node; }
    // Stands in for the system's drag loop: the test moves over a tree and drops there.
    std::function<void(DWORD allowed, IDataObject* data, DWORD& effect)> dragLoop;
    char name = 'A';

protected:
    void StartOLEDragLoop(DWORD allowed, IDataObject* data, DWORD& effect) override
    {
        if (dragLoop)
            dragLoop(allowed, data, effect);
    }
};

// Handles whatever is queued (paints among it), as the window tests do.
void Pump()
{
    for (int i = 0; i < 5; ++i)
        ui::App().ProcessMessages();
}

// The trees of the running sequence, for naming nodes in the trail.
SequenceTree* g_trees[2] = {};

// "n12": the number of a node ("A.root" for a root), read without walking up to its root, which may be gone.
std::string Describe(PVirtualNode node)
{
    if (!node)
        return "nil";
    if (NodePool::IsFreedBlock(node))
        return "freed";
    for (SequenceTree* t : g_trees)
        if (t && node == t->RootNode())
            return std::string(1, t->name) + ".root";
    return "n" + std::to_string(g_trees[0]->GetNodeData<NodeData>(node)->id);
}

struct Options {
    bool multi, extendedFocus, fullRow, rightClickSelect, autoSort, toggleOnDblClick, checks, lazy, editable,
        hotTrack, search, autoDeleteMoved, changeDelay, gridExtensions, variableHeight, images;
    int columns;
    int actPercent;        // how often a handler acts
    int queryPercent;      // how often a query or paint handler acts (while the step allows it)
    int hintMode;          // -1: no hints, else a TVTHintMode
    int nesting;           // how deep handlers act inside handlers
    int steps;
};

class Sequence {
public:
    Sequence(uint64_t seed, std::vector<core::String>& errors) : m_main(seed), m_query(seed), m_seed(seed), m_errors(errors) {}
    ~Sequence()
    {
        for (SequenceTree* t : m_trees)
            if (t)
                DropHandlers(*t);
        g_trees[0] = g_trees[1] = nullptr;
        // A tree left broken is not taken apart, nor painted again: that could crash far from the cause.
        ui::App().CancelHint();
        if (!m_failure.empty() && m_form) {
            ShowWindow(m_form->Handle(), SW_HIDE);
            (void)m_form.release();
            (void)m_images.release();
            return;
        }
        m_form.reset();
    }

    // The failure, empty when the sequence passed.
    std::string Run()
    {
        Setup();
        for (m_step = 0; m_step < m_options.steps && m_failure.empty(); ++m_step) {
            ++g_trail.steps;
            m_query = Random(m_seed * 0x100000001B3ull + uint64_t(m_step));
            m_query_acts = m_query.Chance(40) ? 1 + m_query.Below(3) : 0;
            try {
                Step();
            } catch (const std::exception& e) {
                Note(std::string("  (exception: ") + e.what() + ")");
            }
            if (m_failure.empty())
                Pump();
            for (SequenceTree* t : m_trees)
                if (m_failure.empty())
                    Validate(*t);
        }
        return m_failure;
    }

private:
    // ---- Set-up: options and shapes ----
    void Setup()
    {
        Random& r = R();
        m_options = Options{r.Chance(50), r.Chance(40), r.Chance(30), r.Chance(40), r.Chance(25), r.Chance(50),
                            r.Chance(50), r.Chance(40), r.Chance(60), r.Chance(40), r.Chance(30), r.Chance(50),
                            r.Chance(20), r.Chance(20), r.Chance(30), r.Chance(40), r.Chance(50) ? 0 : 1 + r.Below(3),
                            0, 0, -1, 0, 0};
        const int acts[] = {5, 15, 30, 60};
        m_options.actPercent = acts[r.Below(4)];
        const int queryActs[] = {0, 2, 10, 40};
        m_options.queryPercent = queryActs[r.Below(4)];
        m_options.hintMode = r.Chance(40) ? -1 : r.Below(4);
        m_options.nesting = ShallowestNesting + r.Below(DeepestNesting - ShallowestNesting + 1);
        m_options.steps = FewestSteps + r.Below(MostSteps - FewestSteps + 1);
        // TREE_FUZZ_ACT sets how often handlers act (0: never, which tells a fault of the roads
        // themselves from one that needs a handler).
        if (const char* act = std::getenv("TREE_FUZZ_ACT"); act && *act)
            m_options.actPercent = m_options.queryPercent = std::atoi(act);
        const Options& o = m_options;
        auto flag = [](const char* name, bool on) { return std::string(", ") + name + " " + (on ? "1" : "0"); };
        g_trail.options = "options:" + flag("multi", o.multi).substr(1) + flag("extended focus", o.extendedFocus) +
                          flag("full row", o.fullRow) + flag("right-click select", o.rightClickSelect) +
                          flag("auto sort", o.autoSort) + flag("toggle on double click", o.toggleOnDblClick) +
                          flag("checks", o.checks) + flag("lazy", o.lazy) + flag("editable", o.editable) +
                          ", columns " + std::to_string(o.columns) + flag("grid extensions", o.gridExtensions) +
                          flag("change delay", o.changeDelay) + flag("hot track", o.hotTrack) +
                          flag("incremental search", o.search) + flag("auto delete moved", o.autoDeleteMoved) +
                          flag("variable height", o.variableHeight) + flag("images", o.images) +
                          ", hint mode " + std::to_string(o.hintMode) + ", handlers act " + std::to_string(o.actPercent) +
                          "%, query handlers " + std::to_string(o.queryPercent) + "%, nesting " +
                          std::to_string(o.nesting) + ", steps " + std::to_string(o.steps);

        // Nor may the cursor where an earlier sequence's hint left it change what a move finds.
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
        // What an earlier sequence (or program) left on the clipboard would change what a paste does.
        OleSetClipboard(nullptr);
        if (o.images) {
            m_images = std::make_unique<TCustomImageList>(nullptr, 16, 16);
            ui::Bitmap picture(16, 16, ui::pf24bit);
            picture.Canvas().SetBrushColor(ui::clRed);
            picture.Canvas().FillRect(RECT{0, 0, 16, 16});
            m_images->Add(picture);
        }
        m_form.reset(new ui::Form());
        m_form->SetClientSize(820, 320);
        for (int i = 0; i < 2; ++i) {
            auto* t = new SequenceTree(m_form.get());
            t->name = char('A' + i);
            t->SetParent(m_form.get());
            t->SetBounds(10 + 405 * i, 10, 395, 300);
            m_trees[i] = g_trees[i] = t;
            Configure(*t);
        }
        m_form->Show();
        for (SequenceTree* t : m_trees)
            Shape(*t);
        Pump();
        m_trees[0]->SetFocus();
        m_acting = true;
    }

    void Configure(SequenceTree& t)
    {
        const Options& o = m_options;
        t.SetNodeDataSize(sizeof(NodeData));
        t.SetDefaultNodeHeight(18);
        auto& opt = t.TreeOptions();
        opt.SetSelectionOptions(TVTSelectionOptions(opt.SelectionOptions() | (o.multi ? toMultiSelect : 0) |
                                                    (o.extendedFocus ? toExtendedFocus : 0) |
                                                    (o.fullRow ? toFullRowSelect : 0) |
                                                    (o.rightClickSelect ? toRightClickSelect : 0)));
        opt.SetAutoOptions(TVTAutoOptions((opt.AutoOptions() & ~toAutoDeleteMovedNodes) | (o.autoSort ? toAutoSort : 0) |
                                          (o.checks ? toAutoTristateTracking : 0) |
                                          (o.autoDeleteMoved ? toAutoDeleteMovedNodes : 0)));
        opt.SetMiscOptions(TVTMiscOptions(opt.MiscOptions() | toAcceptOLEDrop |
                                          (o.toggleOnDblClick ? toToggleOnDblClick : 0) |
                                          (o.checks ? toCheckSupport : 0) | (o.editable ? toEditable : 0) |
                                          (o.gridExtensions ? toGridExtensions : 0) |
                                          (o.variableHeight ? toVariableNodeHeight : 0)));
        if (o.hotTrack)
            opt.SetPaintOptions(TVTPaintOptions(opt.PaintOptions() | toHotTrack));
        if (o.search)
            t.SetIncrementalSearch(isAll);
        if (o.images)
            t.SetImages(m_images.get());
        if (o.hintMode >= 0) {
            t.SetShowHint(true);
            t.SetHintMode(TVTHintMode(o.hintMode));
            t.SetHintAnimation(hatNone);
        }
        t.SetDragOperations(doCopy | doMove);
        // The tree's timers fire only when a step sends them, never at a moment the clock chooses:
        // a seed runs the same steps every time. Delayed changes wait for them too.
        constexpr uint32_t Never = 3600000;
        t.SetChangeDelay(o.changeDelay ? Never : 0);
        t.SetEditDelay(Never);
        t.SetAutoExpandDelay(Never);
        t.SetAutoScrollDelay(Never);
        t.SetIncrementalSearchTimeout(Never);
        t.Beep = [] {};
        t.ShowHelp = [](int) {};
        for (int c = 0; c < o.columns; ++c) {
            TVirtualTreeColumn& column = t.Header().Columns().Add();
            column.SetText(u"c" + core::String(1, char16_t(u'0' + c)));
            column.SetWidth(110);
        }
        if (o.columns)
            t.Header().SetOptions(TVTHeaderOptions(t.Header().Options() | hoVisible));
        Arm(t);
    }

    // Random shapes: nodes added by the program, or made on demand by the initialisation events.
    void Shape(SequenceTree& t)
    {
        if (m_options.lazy) {
            t.SetRootNodeCount(uint32_t(2 + R().Below(8)));
            return;
        }
        const int count = 3 + R().Below(30);
        for (int i = 0; i < count; ++i) {
            std::vector<PVirtualNode> nodes = Nodes(t);
            PVirtualNode parent =
                nodes.empty() || R().Chance(30) ? nullptr : nodes[size_t(R().Below(int(nodes.size())))];
            t.AddChild(parent);
        }
        for (PVirtualNode n : Nodes(t))
            if (R().Chance(40))
                t.SetExpanded(n, true);
    }

    // ---- Handlers ----
    void Arm(SequenceTree& t)
    {
        SequenceTree* self = &t;
        t.OnInitNode = [this, self](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates& states) {
            sender->GetNodeData<NodeData>(node)->id = ++m_next_id;
            if (m_options.checks)
                node->CheckType = m_next_id % 3 ? ctCheckBox : ctTriStateCheckBox;
            // On-demand shapes: the answer comes from the node's number, not from the sequence's
            // random numbers, so that the moment a paint initialises a node does not change the steps.
            const uint32_t level = sender->GetNodeLevel(node);
            if (m_options.lazy && level < 3 && (m_next_id * 2654435761u >> 7) % 3 == 0)
                states |= ivsHasChildren;
            Query(*self, "OnInitNode", node);
        };
        t.OnInitChildren = [this, self](TBaseVirtualTree* sender, PVirtualNode node, uint32_t& count) {
            count = (sender->GetNodeData<NodeData>(node)->id * 2246822519u >> 9) % 5;
            Query(*self, "OnInitChildren", node);
        };
        t.OnFreeNode = [this](TBaseVirtualTree*, PVirtualNode node) {
            if (NodePool::IsFreedBlock(node) || !m_told_freed.insert(node).second)
                Fail("OnFreeNode was told about a node freed before");
        };
        t.OnGetText = [this, self](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                   core::String& text) {
            const uint32_t id = sender->GetNodeData<NodeData>(node)->id;
            std::string s = "n" + std::to_string(id) + (column > 0 ? "/" + std::to_string(column) : "");
            text.assign(s.begin(), s.end());
            Query(*self, "OnGetText", node);
        };
        t.OnCompareNodes = [this, self](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
            const uint32_t x = sender->GetNodeData<NodeData>(a)->id, y = sender->GetNodeData<NodeData>(b)->id;
            result = x < y ? -1 : x > y ? 1 : 0;
            Query(*self, "OnCompareNodes", a, b);
        };
        t.OnSaveNode = [this, self](TBaseVirtualTree* sender, PVirtualNode node, core::Stream& stream) {
            stream.WriteBuffer(sender->GetNodeData(node), sizeof(NodeData));
            Query(*self, "OnSaveNode", node);
        };
        t.OnLoadNode = [this, self](TBaseVirtualTree* sender, PVirtualNode node, core::Stream& stream) {
            // A copy is a node of its own: the number saved is skipped.
            NodeData saved{};
            stream.ReadBuffer(&saved, sizeof saved);
            sender->GetNodeData<NodeData>(node)->id = ++m_next_id;
            Query(*self, "OnLoadNode", node);
        };
        // Query and paint events: each answers, and may then act as well.
        t.OnGetImageIndex = [this, self](TBaseVirtualTree* sender, PVirtualNode node, TVTImageKind kind, TColumnIndex,
                                         bool&, int& index) {
            if (kind == TVTImageKind::ikNormal && sender->GetNodeData<NodeData>(node)->id % 2)
                index = 0;
            Query(*self, "OnGetImageIndex", node);
        };
        t.OnGetHint = [this, self](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex, TVTTooltipLineBreakStyle&,
                                   core::String& hint) {
            const std::string s = "hint of n" + std::to_string(sender->GetNodeData<NodeData>(node)->id);
            hint.assign(s.begin(), s.end());
            Query(*self, "OnGetHint", node);
        };
        t.OnMeasureItem = [this, self](TBaseVirtualTree* sender, TCanvas*, PVirtualNode node, int& height) {
            height = 14 + int(sender->GetNodeData<NodeData>(node)->id % 3) * 6;
            Query(*self, "OnMeasureItem", node);
        };
        t.OnGetCellIsEmpty = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, bool&) {
            Query(*self, "OnGetCellIsEmpty", node);
        };
        t.OnBeforeCellPaint = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVTCellPaintMode,
                                           const TRect&, TRect&) { Query(*self, "OnBeforeCellPaint", node); };
        t.OnAfterCellPaint = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, const TRect&) {
            Query(*self, "OnAfterCellPaint", node);
        };
        t.OnBeforeItemErase = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, ui::Color&,
                                           TItemEraseAction&) { Query(*self, "OnBeforeItemErase", node); };
        t.OnAfterItemErase = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&) {
            Query(*self, "OnAfterItemErase", node);
        };
        t.OnBeforeItemPaint = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, bool&) {
            Query(*self, "OnBeforeItemPaint", node);
        };
        t.OnAfterItemPaint = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&) {
            Query(*self, "OnAfterItemPaint", node);
        };
        t.OnPaintText = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVSTTextType) {
            Query(*self, "OnPaintText", node);
        };
        t.OnDrawText = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, core::StringView,
                                    const TRect&, bool&) { Query(*self, "OnDrawText", node); };
        t.OnMeasureTextWidth = [this, self](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, core::StringView,
                                            int&) { Query(*self, "OnMeasureTextWidth", node); };
        t.OnBeforePaint = [this, self](TBaseVirtualTree*, TCanvas*) { Query(*self, "OnBeforePaint", nullptr); };
        t.OnAfterPaint = [this, self](TBaseVirtualTree*, TCanvas*) { Query(*self, "OnAfterPaint", nullptr); };
        // The tree holds back the state changes of its own structure steps until it is whole
        // again, so this handler acts like the others. Not on the validation states alone: they
        // change as the validation thread goes, and a seed's steps would follow its timing.
        t.OnStateChange = [this, self](TBaseVirtualTree*, TVirtualTreeStates enter, TVirtualTreeStates leave) {
            constexpr TVirtualTreeStates validation = tsStopValidation | tsUseCache | tsValidating | tsValidationNeeded;
            if ((enter | leave) & ~validation)
                Event(*self, "OnStateChange", nullptr);
            else
                HandedLive(*self, "OnStateChange", nullptr, nullptr);
        };
        t.OnScroll = [this, self](TBaseVirtualTree*, int, int) { Query(*self, "OnScroll", nullptr); };
        t.OnKeyAction = [this, self](TBaseVirtualTree*, uint16_t&, TBaseVirtualTree::TShiftState&, bool&) {
            Event(*self, "OnKeyAction", nullptr);
        };
        t.OnChange = [this, self](TBaseVirtualTree*, PVirtualNode node) { Event(*self, "OnChange", node); };
        t.OnStructureChange = [this, self](TBaseVirtualTree*, PVirtualNode node, TChangeReason reason) {
            static const char* const reasons[] = {"crIgnore", "crAccumulated", "crChildAdded", "crChildDeleted",
                                                  "crNodeAdded", "crNodeCopied", "crNodeMoved"};
            Event(*self, std::string("OnStructureChange(") + (reason < std::size(reasons) ? reasons[reason] : "?") + ")", node);
        };
        t.OnFocusChanging = [this, self](TBaseVirtualTree*, PVirtualNode oldNode, PVirtualNode newNode, TColumnIndex,
                                         TColumnIndex, bool& allowed) {
            PVirtualNode told = R().Chance(50) ? oldNode : newNode;
            Event(*self, "OnFocusChanging(old " + Describe(oldNode) + ")", told, told == oldNode ? newNode : oldNode);
            if (R().Chance(5))
                allowed = false;
        };
        t.OnFocusChanged = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex) {
            Event(*self, "OnFocusChanged", node);
        };
        t.OnChecking = [this, self](TBaseVirtualTree*, PVirtualNode node, TCheckState&, bool&) {
            Event(*self, "OnChecking", node);
        };
        t.OnChecked = [this, self](TBaseVirtualTree*, PVirtualNode node) { Event(*self, "OnChecked", node); };
        t.OnExpanding = [this, self](TBaseVirtualTree*, PVirtualNode node, bool&) { Event(*self, "OnExpanding", node); };
        t.OnExpanded = [this, self](TBaseVirtualTree*, PVirtualNode node) { Event(*self, "OnExpanded", node); };
        t.OnCollapsing = [this, self](TBaseVirtualTree*, PVirtualNode node, bool&) { Event(*self, "OnCollapsing", node); };
        t.OnCollapsed = [this, self](TBaseVirtualTree*, PVirtualNode node) { Event(*self, "OnCollapsed", node); };
        t.OnHotChange = [this, self](TBaseVirtualTree*, PVirtualNode, PVirtualNode node) {
            Event(*self, "OnHotChange", node);
        };
        t.OnNodeMoving = [this, self](TBaseVirtualTree*, PVirtualNode node, PVirtualNode target, bool&) {
            Event(*self, "OnNodeMoving", node, target);
        };
        t.OnNodeMoved = [this, self](TBaseVirtualTree*, PVirtualNode node) { Event(*self, "OnNodeMoved", node); };
        t.OnNodeCopying = [this, self](TBaseVirtualTree*, PVirtualNode node, PVirtualNode target, bool&) {
            Event(*self, "OnNodeCopying", node, target);
        };
        t.OnNodeCopied = [this, self](TBaseVirtualTree*, PVirtualNode node) { Event(*self, "OnNodeCopied", node); };
        t.OnResetNode = [this, self](TBaseVirtualTree*, PVirtualNode node) { Event(*self, "OnResetNode", node); };
        t.OnNewText = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, core::StringView) {
            Event(*self, "OnNewText", node);
        };
        t.OnEditing = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, bool&) {
            Event(*self, "OnEditing", node);
        };
        t.OnEdited = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex) { Event(*self, "OnEdited", node); };
        t.OnEditCancelled = [this, self](TBaseVirtualTree*, TColumnIndex) { Event(*self, "OnEditCancelled", nullptr); };
        t.OnDragAllowed = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, bool& allowed) {
            allowed = m_drag_wanted;
            Event(*self, "OnDragAllowed", node);
        };
        t.OnGetPopupMenu = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, int, int, bool&, TPopupMenu*&) {
            Event(*self, "OnGetPopupMenu", node);
        };
        t.OnIncrementalSearch = [this, self](TBaseVirtualTree*, PVirtualNode node, core::StringView, int& result) {
            result = R().Chance(30) ? 0 : 1;
            Event(*self, "OnIncrementalSearch", node);
        };
        t.OnColumnClick = [this, self](TBaseVirtualTree*, TColumnIndex, ui::ShiftState) {
            Event(*self, "OnColumnClick", nullptr);
        };
        t.OnHeaderClick = [this, self](TVTHeader* header, const TVTHeaderHitInfo& info) {
            if (info.Column >= 0) {
                header->SetSortColumn(info.Column);
                self->SetSortDirection(self->SortDirection() == sdAscending ? sdDescending : sdAscending);
            }
            Event(*self, "OnHeaderClick", nullptr);
        };
        t.OnGetHelpContext = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, int&) {
            Event(*self, "OnGetHelpContext", node);
        };
        t.OnNodeHeightDblClickResize = [this, self](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, ui::ShiftState,
                                                    TPoint, bool&) { Event(*self, "OnNodeHeightDblClickResize", node); };
        t.OnDragOver = [](TBaseVirtualTree*, core::Object*, ui::ShiftState, TDragState, TPoint, TDropMode, DWORD&) {
            return true;
        };
        t.OnDragDrop = [this, self](TBaseVirtualTree*, core::Object*, IDataObject* data, const std::vector<UINT>&,
                                    ui::ShiftState, TPoint, DWORD& effect, TDropMode mode) {
            Event(*self, "OnDragDrop", nullptr);
            PVirtualNode target = self->DropTargetNode();
            const TVTNodeAttachMode attach = !target ? amAddChildLast
                                             : mode == dmAbove ? amInsertBefore
                                             : mode == dmBelow ? amInsertAfter
                                                               : amAddChildLast;
            self->ProcessDrop(data, target, effect, attach);
        };
    }

    static void DropHandlers(SequenceTree& t)
    {
        t.OnInitNode = nullptr;
        t.OnInitChildren = nullptr;
        t.OnFreeNode = nullptr;
        t.OnGetText = nullptr;
        t.OnCompareNodes = nullptr;
        t.OnSaveNode = nullptr;
        t.OnLoadNode = nullptr;
        t.OnGetImageIndex = nullptr;
        t.OnGetHint = nullptr;
        t.OnMeasureItem = nullptr;
        t.OnGetCellIsEmpty = nullptr;
        t.OnBeforeCellPaint = nullptr;
        t.OnAfterCellPaint = nullptr;
        t.OnBeforeItemErase = nullptr;
        t.OnAfterItemErase = nullptr;
        t.OnBeforeItemPaint = nullptr;
        t.OnAfterItemPaint = nullptr;
        t.OnPaintText = nullptr;
        t.OnDrawText = nullptr;
        t.OnMeasureTextWidth = nullptr;
        t.OnBeforePaint = nullptr;
        t.OnAfterPaint = nullptr;
        t.OnStateChange = nullptr;
        t.OnScroll = nullptr;
        t.OnKeyAction = nullptr;
        t.OnChange = nullptr;
        t.OnStructureChange = nullptr;
        t.OnFocusChanging = nullptr;
        t.OnFocusChanged = nullptr;
        t.OnChecking = nullptr;
        t.OnChecked = nullptr;
        t.OnExpanding = nullptr;
        t.OnExpanded = nullptr;
        t.OnCollapsing = nullptr;
        t.OnCollapsed = nullptr;
        t.OnHotChange = nullptr;
        t.OnNodeMoving = nullptr;
        t.OnNodeMoved = nullptr;
        t.OnNodeCopying = nullptr;
        t.OnNodeCopied = nullptr;
        t.OnResetNode = nullptr;
        t.OnNewText = nullptr;
        t.OnEditing = nullptr;
        t.OnEdited = nullptr;
        t.OnEditCancelled = nullptr;
        t.OnDragAllowed = nullptr;
        t.OnGetPopupMenu = nullptr;
        t.OnIncrementalSearch = nullptr;
        t.OnColumnClick = nullptr;
        t.OnHeaderClick = nullptr;
        t.OnGetHelpContext = nullptr;
        t.OnNodeHeightDblClickResize = nullptr;
        t.Beep = nullptr;
        t.ShowHelp = nullptr;
        t.OnDragOver = nullptr;
        t.OnDragDrop = nullptr;
        t.dragLoop = nullptr;
    }

    // A handler must never be handed a node that is gone, nor one it was told is being freed.
    bool HandedLive(SequenceTree& t, const std::string& event, PVirtualNode node, PVirtualNode other)
    {
        if (!m_failure.empty())
            return false;
        for (PVirtualNode n : {node, other})
            if (n && NodePool::IsFreedBlock(n)) {
                Fail(std::string(1, t.name) + "." + event + " was handed a freed node");
                return false;
            } else if (n && m_told_freed.count(n)) {
                Fail(std::string(1, t.name) + "." + event + " was handed a node after its OnFreeNode");
                return false;
            }
        return true;
    }

    // Every event that hands a node over comes here: the node must be live, and the handler may act.
    void Event(SequenceTree& t, const std::string& event, PVirtualNode node, PVirtualNode other = nullptr)
    {
        if (!HandedLive(t, event, node, other))
            return;
        if (!m_acting || m_quiet || m_depth >= m_options.nesting || !R().Chance(m_options.actPercent))
            return;
        ActInHandler(t, event, node);
    }

    // Query and paint events (asked many times a paint) act seldom: only while the step allows it
    // a few more acts, and drawn from the step's own numbers.
    void Query(SequenceTree& t, const std::string& event, PVirtualNode node, PVirtualNode other = nullptr)
    {
        if (!HandedLive(t, event, node, other))
            return;
        if (!m_acting || m_quiet || m_query_acts <= 0 || m_depth >= m_options.nesting ||
            !m_query.Chance(m_options.queryPercent))
            return;
        --m_query_acts;
        Random* outer = m_rng;
        m_rng = &m_query;
        ActInHandler(t, event, node);
        m_rng = outer;
    }

    void ActInHandler(SequenceTree& t, const std::string& event, PVirtualNode node)
    {
        // A copy reports its source to the target tree: the handler acts on the node's own tree.
        SequenceTree* owner = &t;
        if (node && node != t.RootNode())
            owner = dynamic_cast<SequenceTree*>(TBaseVirtualTree::TreeFromNode(node));
        if (!owner) {
            // A node not linked yet (one being read): the handler acts on the tree only.
            owner = &t;
            node = nullptr;
        }
        ++m_depth;
        ++m_acts;
        Act(*owner, node, std::string(size_t(m_depth) * 2, ' ') + "in " + std::string(1, t.name) + "." + event +
                              " of " + std::string(owner != &t ? "the other tree's " : "") + Describe(node) + ": ");
        --m_depth;
    }

    // What a handler does with the node it was told about: said in the trail, then done.
    void Act(SequenceTree& t, PVirtualNode node, const std::string& in)
    {
        if (node == t.RootNode())
            node = nullptr;
        SequenceTree& other = *m_trees[&t == m_trees[0] ? 1 : 0];
        auto say = [&](const std::string& what) { Note(in + what); };
        // The first acts are on the tree; without a node only they are drawn.
        const int acts = 17, treeActs = 9;
        int act = node ? R().Below(acts) : R().Below(treeActs);
        // While a tree walks its nodes (IterateSubtree), deleting in it is refused with an
        // assertion: a handler that knows the walk runs selects instead.
        const bool deletes = act <= 2 || (act >= 9 && act <= 13);   // a move or a new child count may delete
        if (deletes && (((act == 2 ? other : t).TreeStates()) & tsIterating))
            act = node ? acts - 1 : 3;
        const bool onlyDeletes = act <= 2 || (act >= 9 && act <= 11);
        if (!onlyDeletes)
            ++m_reshaping_acts;
        switch (act) {
        case 0:
            if (PVirtualNode victim = RandomNode(t)) {
                say("deletes " + Describe(victim));
                t.DeleteNode(victim);
            }
            break;
        case 1:
            say("clears the tree");
            t.Clear();
            break;
        case 2:
            if (PVirtualNode victim = RandomNode(other)) {
                say("deletes " + Describe(victim) + " of the other tree");
                other.DeleteNode(victim);
            }
            break;
        case 3: {
            PVirtualNode focus = RandomNode(t);
            say("focuses " + Describe(focus));
            t.SetFocusedNode(focus);
            break;
        }
        case 4:
            say("adds a child to " + Describe(node));
            if (node && R().Chance(50))
                ExpectLive(t, t.InsertNode(node, R().Chance(50) ? amInsertBefore : amInsertAfter), "InsertNode");
            else
                ExpectLive(t, t.AddChild(node), "AddChild");
            break;
        case 5:
            ModalLoop(t, other, say);
            break;
        case 6:
            Iterate(t, node, say);
            break;
        case 7: {
            const TSortDirection direction = R().Chance(50) ? sdAscending : sdDescending;
            if (node && node->Parent != t.RootNode() && R().Chance(50)) {
                say("sorts the children of its parent " + Describe(node->Parent));
                t.Sort(node->Parent, NoColumn, direction);
            } else {
                say("sorts the tree");
                t.SortTree(NoColumn, direction);
            }
            break;
        }
        case 8:
            if (R().Chance(50)) {
                say("expands all below " + Describe(node));
                t.FullExpand(node);
            } else {
                say("collapses all below " + Describe(node));
                t.FullCollapse(node);
            }
            break;
        case 9:
            say("deletes the node");
            t.DeleteNode(node);
            break;
        case 10:
            if (node->Parent != t.RootNode()) {
                say("deletes its parent " + Describe(node->Parent));
                t.DeleteNode(node->Parent);
                break;
            }
            [[fallthrough]];
        case 11:
            say("deletes its children");
            t.DeleteChildren(node);
            break;
        case 12: {
            PVirtualNode target = RandomNode(R().Chance(70) ? t : other);
            const TVTNodeAttachMode mode = RandomAttachMode();
            if (!target || (target != node && !t.HasAsParent(target, node))) {
                say("moves it to " + Describe(target) + " mode " + std::to_string(int(mode)));
                t.MoveTo(node, target, mode, false);
            }
            break;
        }
        case 13: {
            const uint32_t count = uint32_t(R().Below(4));
            say("sets its child count to " + std::to_string(count));
            t.SetChildCount(node, count);
            break;
        }
        case 14:
            say("toggles it");
            t.ToggleNode(node);
            break;
        case 15:
            say("edits it");
            t.EditNode(node, m_options.columns ? TColumnIndex(R().Below(m_options.columns)) : NoColumn);
            break;
        default:
            say("toggles its selection");
            t.SetSelected(node, !t.Selected(node));
            break;
        }
    }

    // A handler that shows a modal box: the box's loop handles what is queued for the trees, and
    // what the user does meanwhile (a paint, a key, a click, a timer) while the tree is still in the
    // middle of whatever fired the event.
    void ModalLoop(SequenceTree& t, SequenceTree& other, const std::function<void(const std::string&)>& say)
    {
        SequenceTree& to = R().Chance(70) ? t : other;
        const HWND w = to.Handle();
        const int x = R().Below(to.ClientWidth()), y = R().Below(to.ClientHeight());
        const LPARAM at = MAKELPARAM(x, y);
        const std::string where = std::string(1, to.name) + " at " + std::to_string(x) + "," + std::to_string(y);
        switch (R().Below(6)) {
        case 0:
            say("runs a modal loop");
            break;
        case 1:
            say("runs a modal loop while " + std::string(1, to.name) + " is repainted");
            InvalidateRect(w, nullptr, TRUE);
            break;
        case 2: {
            const WPARAM keys[] = {VK_DOWN, VK_UP, VK_DELETE, VK_SPACE, VK_RIGHT, VK_LEFT, VK_F2, VK_ESCAPE, VK_RETURN};
            const WPARAM key = keys[R().Below(int(std::size(keys)))];
            say("runs a modal loop that gets key " + std::to_string(key) + " for " + std::string(1, to.name));
            PostMessageW(w, WM_KEYDOWN, key, 1);
            PostMessageW(w, WM_KEYUP, key, 0xC0000001);
            break;
        }
        case 3:
            say("runs a modal loop that gets a click on " + where);
            PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
            PostMessageW(w, WM_LBUTTONUP, 0, at);
            break;
        case 4:
            say("runs a modal loop that gets a mouse move to " + where);
            PostMessageW(w, WM_MOUSEMOVE, 0, at);
            break;
        default: {
            const unsigned timers[] = {ExpandTimer, EditTimer, ChangeTimer, StructureChangeTimer, SearchTimer, ScrollTimer};
            const unsigned id = timers[R().Below(int(std::size(timers)))];
            say("runs a modal loop that gets timer " + std::to_string(id) + " for " + std::string(1, to.name));
            PostMessageW(w, WM_TIMER, id, 0);
            break;
        }
        }
        Pump();
    }

    // IterateSubtree (below node, or the whole tree) with a callback that acts as a handler would.
    void Iterate(SequenceTree& t, PVirtualNode node, const std::function<void(const std::string&)>& say)
    {
        const TVirtualNodeStates filters[] = {0, 0, vsSelected, vsVisible, vsExpanded, vsInitialized};
        const TVirtualNodeStates filter = filters[R().Below(int(std::size(filters)))];
        const bool doInit = R().Chance(30), childrenOnly = R().Chance(30);
        say("iterates below " + Describe(node) + " (filter " + std::to_string(filter) + (doInit ? ", initialising" : "") +
            (childrenOnly ? ", children only" : "") + ")");
        PVirtualNode stopped = t.IterateSubtree(
            node,
            [this, &t](TBaseVirtualTree*, PVirtualNode n, void*, bool& abort) {
                if (!m_failure.empty()) {
                    abort = true;
                    return;
                }
                Event(t, "IterateSubtree's callback", n);
                abort = R().Chance(3);
            },
            nullptr, filter, doInit, childrenOnly);
        ExpectLive(t, stopped, "IterateSubtree");
    }

    // ---- Steps ----
    void Step()
    {
        SequenceTree& t = *m_trees[R().Chance(75) ? 0 : 1];
        SequenceTree& other = *m_trees[&t == m_trees[0] ? 1 : 0];
        m_drag_wanted = false;
        const int kind = R().Below(100);
        if (kind < 36)
            ApiStep(t, other);
        else if (kind < 40)
            PublicCallStep(t);
        else if (kind < 70)
            KeyStep(t);
        else
            MouseStep(t, other);
    }

    void ApiStep(SequenceTree& t, SequenceTree& other, bool inUpdate = false)
    {
        PVirtualNode node = RandomNode(t);
        const std::string on = std::string(1, t.name) + ": ";
        switch (R().Below(inUpdate ? 37 : 39)) {
        case 0:
            Note(on + "AddChild to " + Describe(node));
            ExpectLive(t, t.AddChild(R().Chance(30) ? nullptr : node), "AddChild");
            break;
        case 1:
            if (node) {
                Note(on + "InsertNode at " + Describe(node));
                ExpectLive(t, t.InsertNode(node, RandomAttachMode()), "InsertNode");
            }
            break;
        case 2:
        case 3:
            if (node) {
                Note(on + "DeleteNode " + Describe(node));
                t.DeleteNode(node);
            }
            break;
        case 4:
            Note(on + "DeleteSelectedNodes");
            t.DeleteSelectedNodes();
            break;
        case 5:
            if (node) {
                Note(on + "DeleteChildren of " + Describe(node));
                t.DeleteChildren(node, R().Chance(50));
            }
            break;
        case 6:
        case 7: {
            SequenceTree& to = R().Chance(60) ? t : other;
            PVirtualNode target = RandomNode(to);
            const TVTNodeAttachMode mode = RandomAttachMode();
            const bool childrenOnly = R().Chance(25);
            if (node) {
                Note(on + "MoveTo " + Describe(node) + " -> " + Describe(target) + " mode " + std::to_string(int(mode)) +
                     (childrenOnly ? " children only" : ""));
                if (target)
                    t.MoveTo(node, target, mode, childrenOnly);
                else
                    t.MoveTo(node, &to, mode, childrenOnly);
            }
            break;
        }
        case 8:
        case 9: {
            SequenceTree& to = R().Chance(60) ? t : other;
            PVirtualNode target = RandomNode(to);
            const TVTNodeAttachMode mode = RandomAttachMode();
            const bool childrenOnly = R().Chance(25);
            if (node) {
                Note(on + "CopyTo " + Describe(node) + " -> " + Describe(target) + " mode " + std::to_string(int(mode)) +
                     (childrenOnly ? " children only" : ""));
                ExpectLive(to, target ? t.CopyTo(node, target, mode, childrenOnly) : t.CopyTo(node, &to, mode, childrenOnly),
                           "CopyTo");
            }
            break;
        }
        case 10:
            if (node) {
                const uint32_t count = uint32_t(R().Below(5));
                Note(on + "SetChildCount of " + Describe(node) + " to " + std::to_string(count));
                t.SetChildCount(node, count);
            } else {
                Note(on + "SetRootNodeCount");
                t.SetRootNodeCount(uint32_t(R().Below(8)));
            }
            break;
        case 11:
            if (node) {
                const bool has = R().Chance(40);
                Note(on + "SetHasChildren of " + Describe(node) + " " + std::to_string(has));
                t.SetHasChildren(node, has);
            }
            break;
        case 12:
            Note(on + "ResetNode " + Describe(node));
            if (node)
                t.ResetNode(node);
            break;
        case 13:
            if (node) {
                Note(on + "ReinitNode " + Describe(node));
                t.ReinitNode(node, R().Chance(50));
            }
            break;
        case 14:
            if (node) {
                Note(on + "ReinitChildren " + Describe(node));
                t.ReinitChildren(node, R().Chance(50));
            }
            break;
        case 15:
            Note(on + "Sort " + Describe(node));
            t.Sort(node, NoColumn, R().Chance(50) ? sdAscending : sdDescending);
            break;
        case 16:
            Note(on + "SortTree");
            t.SortTree(NoColumn, R().Chance(50) ? sdAscending : sdDescending);
            break;
        case 17:
            if (node) {
                Note(on + "ToggleNode " + Describe(node));
                t.ToggleNode(node);
            }
            break;
        case 18:
            if (node) {
                Note(on + "Expanded of " + Describe(node));
                t.SetExpanded(node, !t.Expanded(node));
            }
            break;
        case 19:
            if (R().Chance(50)) {
                Note(on + "FullExpand");
                t.FullExpand(R().Chance(70) ? nullptr : node);
            } else {
                Note(on + "FullCollapse");
                t.FullCollapse(R().Chance(70) ? nullptr : node);
            }
            break;
        case 20:
            if (node) {
                const TCheckState states[] = {csUncheckedNormal, csCheckedNormal, csMixedNormal};
                Note(on + "CheckState of " + Describe(node));
                if (node->CheckType == ctNone) {
                    t.SetCheckType(node, ctCheckBox);
                    if (!Linked(t, node))
                        break;
                }
                t.SetCheckState(node, states[R().Below(3)]);
            }
            break;
        case 21:
            if (node) {
                Note(on + "Selected of " + Describe(node));
                t.SetSelected(node, !t.Selected(node));
            }
            break;
        case 22:
            Note(on + "FocusedNode " + Describe(node));
            t.SetFocusedNode(node);
            break;
        case 23:
            switch (R().Below(3)) {
            case 0: Note(on + "SelectAll"); t.SelectAll(R().Chance(50)); break;
            case 1: Note(on + "ClearSelection"); t.ClearSelection(); break;
            default: Note(on + "InvertSelection"); t.InvertSelection(R().Chance(50)); break;
            }
            break;
        case 24:
            if (node) {
                Note(on + "EditNode " + Describe(node));
                t.EditNode(node, m_options.columns ? TColumnIndex(R().Below(m_options.columns)) : NoColumn);
            }
            break;
        case 25:
            if (R().Chance(50)) {
                Note(on + "EndEditNode");
                t.EndEditNode();
            } else {
                Note(on + "CancelEditNode");
                t.CancelEditNode();
            }
            break;
        case 26:
            if (node) {
                Note(on + "Text of " + Describe(node));
                t.SetText(node, NoColumn, u"new");
            }
            break;
        case 27: {
            // Saved and read back: into the same tree, as another tree's content, or added below a node.
            core::MemoryStream stream;
            Note(on + "SaveToStream " + Describe(node));
            PVirtualNode saved = R().Chance(50) ? node : nullptr;
            const uint64_t acts = m_acts, reshaping = m_reshaping_acts;
            t.SaveToStream(stream, saved);
            CheckSaved(t, stream, saved, m_acts != acts, m_reshaping_acts != reshaping);
            stream.Seek(0, core::soBeginning);
            SequenceTree& into = R().Chance(50) ? t : other;
            if (R().Chance(30)) {
                Note(std::string(1, into.name) + ": LoadFromStream");
                into.LoadFromStream(stream);
            } else {
                PVirtualNode target = RandomNode(into);
                Note(std::string(1, into.name) + ": AddFromStream to " + Describe(target));
                into.AddFromStream(stream, target ? target : into.RootNode());
            }
            break;
        }
        case 28:
            Note(on + "CopyToClipBoard");
            t.CopyToClipBoard();
            break;
        case 29:
            Note(on + "CutToClipBoard");
            t.CutToClipBoard();
            break;
        case 30:
        case 31: {
            SequenceTree& into = R().Chance(50) ? t : other;
            Note(std::string(1, into.name) + ": PasteFromClipboard at " + Describe(into.FocusedNode()));
            into.PasteFromClipboard();
            break;
        }
        case 32:
            Note(on + "Clear");
            if (R().Chance(30))
                t.Clear();
            break;
        case 33: {
            // A walk whose callback acts as a handler would.
            auto say = [&](const std::string& what) { Note(on + what); };
            Iterate(t, R().Chance(30) ? nullptr : node, say);
            break;
        }
        case 34:
            // Painted now, not when the queue gets to it (after a scroll, at times).
            if (node && R().Chance(50)) {
                Note(on + "ScrollIntoView " + Describe(node));
                t.ScrollIntoView(node, R().Chance(50));
            }
            Note(on + "paint");
            RedrawWindow(t.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            break;
        case 35:
            Hint(t);
            break;
        case 36: {
            const TVSTTextSourceType sources[] = {tstAll, tstInitialized, tstSelected, tstCutCopySet, tstVisible};
            const TVSTTextSourceType source = sources[R().Below(5)];
            Note(on + "export " + std::to_string(int(source)));
            if (R().Chance(50))
                (void)t.ContentToUnicode(source, u'\t');
            else
                (void)t.ContentToHTML(source);
            break;
        }
        case 37: {
            // Timers of the tree: expand (drop hover), edit, the delayed changes, incremental
            // search, auto-scroll, header.
            const unsigned timers[] = {ExpandTimer, EditTimer, ChangeTimer, StructureChangeTimer, SearchTimer, ScrollTimer,
                                       HeaderTimer};
            const unsigned id = timers[R().Below(int(std::size(timers)))];
            Note(on + "timer " + std::to_string(id));
            SendMessageW(t.Handle(), WM_TIMER, id, 0);
            break;
        }
        default: {
            // Changes inside an update bracket are reported when it closes.
            Note(on + "BeginUpdate");
            t.BeginUpdate();
            // The bracket closes when a call in it throws, as an application's would: a tree left
            // in an update is not what the sequence tests.
            try {
                for (int i = R().Below(4); i >= 0; --i)
                    ApiStep(t, other, true);
            } catch (...) {
                Note(on + "EndUpdate");
                t.EndUpdate();
                throw;
            }
            Note(on + "EndUpdate");
            t.EndUpdate();
            break;
        }
        }
    }

    // The application's own calls that run handlers (widths, painting, printing, hit tests,
    // ranges) from outside any other call of the tree, with the handlers acting as in any step.
    void PublicCallStep(SequenceTree& t)
    {
        const std::string on = std::string(1, t.name) + ": ";
        const int columns = t.Header().Columns().Count();
        const TColumnIndex column = columns > 0 && R().Chance(70) ? TColumnIndex(R().Below(columns)) : NoColumn;
        switch (R().Below(8)) {
        case 0: {
            PVirtualNode node = RandomVisibleNode(t);
            if (!node)
                break;
            Note(on + "GetDisplayRect of " + Describe(node) + " column " + std::to_string(column));
            (void)t.GetDisplayRect(node, column, R().Chance(50));
            break;
        }
        case 1: {
            const int x = R().Below(std::max(1, t.ClientWidth())), y = R().Below(std::max(1, t.ClientHeight()));
            Note(on + "GetHitTestInfoAt " + std::to_string(x) + "," + std::to_string(y));
            THitInfo info;
            t.GetHitTestInfoAt(x, y, true, info);
            ExpectLive(t, info.HitNode, "GetHitTestInfoAt");
            break;
        }
        case 2:
            Note(on + "GetMaxColumnWidth of column " + std::to_string(column));
            (void)t.GetMaxColumnWidth(column, R().Chance(30));
            break;
        case 3: {
            const TSmartAutoFitType types[] = {smaAllColumns, smaNoColumn, smaUseColumnOption};
            Note(on + "AutoFitColumns");
            t.Header().AutoFitColumns(false, types[R().Below(3)]);
            break;
        }
        case 4: {
            Note(on + "PaintTree to a bitmap");
            ui::Bitmap image(200, 300, ui::pf32bit);
            const int top = R().Below(std::max<int>(1, int(t.RangeY())));
            t.PaintTree(image.Canvas(), TRect{0, top, 200, top + 300}, TPoint{0, 0}, poGridLines);
            break;
        }
        case 5: {
            Note(on + "Print");
            ui::MetafilePrinter printer(300, 400);
            t.Print(&printer, R().Chance(50));
            break;
        }
        case 6:
            Note(on + "UpdateScrollBars");
            t.UpdateScrollBars(R().Chance(50));
            break;
        default:
            Note(on + "UpdateRanges");
            t.UpdateRanges();
            break;
        }
    }

    void KeyStep(SequenceTree& t)
    {
        struct Key {
            WORD code;
            const char* name;
        };
        static const Key keys[] = {
            {VK_UP, "Up"}, {VK_DOWN, "Down"}, {VK_LEFT, "Left"}, {VK_RIGHT, "Right"}, {VK_HOME, "Home"},
            {VK_END, "End"}, {VK_PRIOR, "PageUp"}, {VK_NEXT, "PageDown"}, {VK_TAB, "Tab"}, {VK_SPACE, "Space"},
            {VK_F2, "F2"}, {VK_RETURN, "Enter"}, {VK_ESCAPE, "Escape"}, {VK_ADD, "+"}, {VK_SUBTRACT, "-"},
            {VK_MULTIPLY, "*"}, {VK_BACK, "Back"}, {VK_DELETE, "Delete"}, {'N', "N"}, {'1', "1"}, {VK_F1, "F1"},
        };
        if (R().Chance(5)) {
            // The clipboard's messages.
            const UINT messages[] = {WM_COPY, WM_CUT, WM_PASTE};
            const char* names[] = {"WM_COPY", "WM_CUT", "WM_PASTE"};
            const int which = R().Below(3);
            Note(std::string(1, t.name) + ": " + names[which]);
            SendMessageW(t.Handle(), messages[which], 0, 0);
            return;
        }
        const Key& key = keys[R().Below(int(std::size(keys)))];
        const bool shift = R().Chance(35), ctrl = R().Chance(20);
        // An open editor takes the keys first.
        HWND window = t.Handle();
        if (auto* link = dynamic_cast<TStringEditLink*>(t.EditLink().get()); link && link->Edit() && t.IsEditing() &&
                                                                              R().Chance(70))
            window = link->Edit()->Handle();
        Note(std::string(1, t.name) + ": key " + (shift ? "Shift+" : "") + (ctrl ? "Ctrl+" : "") + key.name +
             (window != t.Handle() ? " to the editor" : ""));
        const auto modifiers = HoldModifiers(shift, ctrl);
        SendMessageW(window, WM_KEYDOWN, key.code, 1);
        if (key.code == 'N' && !ctrl)
            SendMessageW(window, WM_CHAR, shift ? u'N' : u'n', 1);
        else if (key.code == '1' && !ctrl)
            SendMessageW(window, WM_CHAR, u'1', 1);
        else if (key.code == VK_ADD || key.code == VK_SUBTRACT || key.code == VK_MULTIPLY)
            SendMessageW(window, WM_CHAR, key.code == VK_ADD ? u'+' : key.code == VK_SUBTRACT ? u'-' : u'*', 1);
        SendMessageW(window, WM_KEYUP, key.code, 0xC0000001);
    }

    // Shift and Ctrl held down for the tree's own reading of the keyboard, until the result goes.
    static std::unique_ptr<ui::test::KeysDown> HoldModifiers(bool shift, bool ctrl)
    {
        if (shift && ctrl)
            return std::make_unique<ui::test::KeysDown>(std::initializer_list<int>{VK_SHIFT, VK_CONTROL});
        if (shift || ctrl)
            return std::make_unique<ui::test::KeysDown>(std::initializer_list<int>{shift ? VK_SHIFT : VK_CONTROL});
        return nullptr;
    }

    // A client point on node's row where the hit test finds the part wanted; false when there is none.
    bool PointOn(SequenceTree& t, PVirtualNode node, THitPositions wanted, POINT& p)
    {
        if (!node || !t.IsEffectivelyVisible(node) || !t.VisiblePath(node))
            return false;
        const Quiet quiet(*this);
        const TRect r = t.GetDisplayRect(node, NoColumn, false);
        if (r.Bottom <= 0 || r.Top >= t.ClientHeight())
            return false;
        const int y = (r.Top + r.Bottom) / 2;
        for (int x = 0; x < t.ClientWidth(); x += 2) {
            THitInfo info;
            t.GetHitTestInfoAt(x, y, true, info);
            if (info.HitPositions & wanted) {
                p = POINT{x, y};
                return true;
            }
        }
        return false;
    }

    void MouseStep(SequenceTree& t, SequenceTree& other)
    {
        const HWND w = t.Handle();
        const std::string on = std::string(1, t.name) + ": ";
        PVirtualNode node = RandomVisibleNode(t);
        struct Part {
            THitPositions position;
            const char* name;
        };
        static const Part parts[] = {{hiOnItemLabel, "label"}, {hiOnItemButton, "button"}, {hiOnItemCheckbox, "check box"},
                                     {hiOnItemRight, "right of the row"}, {hiOnItemIndent, "indent"}};
        POINT p{t.ClientWidth() - 5, t.ClientHeight() - 5};
        const char* where = "empty space";
        if (node && R().Chance(85)) {
            const Part& part = parts[R().Below(int(std::size(parts)))];
            if (PointOn(t, node, part.position, p))
                where = part.name;
            else
                node = nullptr;
        }
        const LPARAM at = MAKELPARAM(p.x, p.y);
        const bool shift = R().Chance(25), ctrl = R().Chance(25);
        const WPARAM keys = (shift ? MK_SHIFT : 0) | (ctrl ? MK_CONTROL : 0);
        const auto modifiers = HoldModifiers(shift, ctrl);
        const std::string mods = std::string(shift ? "Shift+" : "") + (ctrl ? "Ctrl+" : "");
        const std::string target = " on " + std::string(where) + " of " + Describe(node);
        switch (R().Below(9)) {
        case 0:
        case 1:
            Note(on + mods + "click" + target);
            SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
            SendMessageW(w, WM_LBUTTONUP, keys, at);
            break;
        case 2:
            Note(on + mods + "double click" + target);
            SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
            SendMessageW(w, WM_LBUTTONUP, keys, at);
            SendMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON | keys, at);
            SendMessageW(w, WM_LBUTTONUP, keys, at);
            break;
        case 3: {
            Note(on + mods + "right click" + target);
            SendMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON | keys, at);
            SendMessageW(w, WM_RBUTTONUP, keys, at);
            POINT screen = p;
            ClientToScreen(w, &screen);
            SendMessageW(w, WM_CONTEXTMENU, WPARAM(w), MAKELPARAM(screen.x, screen.y));
            break;
        }
        case 4:
            Note(on + "mouse moves" + target);
            SendMessageW(w, WM_MOUSEMOVE, keys, at);
            break;
        case 5: {
            // A header click (the handler sorts by the column clicked).
            if (!m_options.columns)
                break;
            const int x = 20 + R().Below(m_options.columns * 110 - 30);
            POINT screen{x, -t.Header().Height() / 2};
            ClientToScreen(w, &screen);
            Note(on + "header click at " + std::to_string(x));
            SendMessageW(w, WM_NCLBUTTONDOWN, HTBORDER, MAKELPARAM(screen.x, screen.y));
            SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(x, -t.Header().Height() / 2));
            break;
        }
        case 6: {
            // A rubber band from the empty space at the right or below, over some rows.
            const int x0 = t.ClientWidth() - 4 - R().Below(30), y0 = R().Below(t.ClientHeight());
            const int x1 = R().Below(t.ClientWidth()), y1 = R().Below(t.ClientHeight());
            Note(on + mods + "rubber band " + std::to_string(x0) + "," + std::to_string(y0) + " to " +
                 std::to_string(x1) + "," + std::to_string(y1));
            SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(x0, y0));
            SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON | keys, MAKELPARAM((x0 + x1) / 2, (y0 + y1) / 2));
            SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON | keys, MAKELPARAM(x1, y1));
            SendMessageW(w, WM_LBUTTONUP, keys, MAKELPARAM(x1, y1));
            break;
        }
        default:
            Drag(t, other, node, p, keys, mods + "drag" + target);
            break;
        }
    }

    // A drag of the rows from a press on node: the tree's own drag runs, and the stand-in for the
    // system's loop moves over one of the trees and drops there (or leaves).
    void Drag(SequenceTree& t, SequenceTree& other, PVirtualNode node, POINT from, WPARAM keys, const std::string& what)
    {
        if (!node)
            return;
        SequenceTree& to = R().Chance(50) ? t : other;
        PVirtualNode over = RandomVisibleNode(to);
        POINT onto{to.ClientWidth() / 2, to.ClientHeight() - 4};
        const THitPositions parts[] = {hiOnItemLabel, hiOnItemRight, hiOnItemIndent};
        if (over && !PointOn(to, over, parts[R().Below(3)], onto))
            over = nullptr;
        const bool drop = R().Chance(85);
        Note(std::string(1, t.name) + ": " + what + " onto " + std::string(1, to.name) + "." + Describe(over) +
             (drop ? "" : " and back"));
        DWORD dragKeys = MK_LBUTTON | ((keys & MK_SHIFT) ? MK_SHIFT : 0) | ((keys & MK_CONTROL) ? MK_CONTROL : 0);
        t.dragLoop = [this, &to, onto, drop, dragKeys](DWORD allowed, IDataObject* data, DWORD& effect) {
            IDropTarget* target = nullptr;
            if (FAILED(to.DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target))))
                return;
            POINT screen = onto;
            ClientToScreen(to.Handle(), &screen);
            DWORD e = allowed;
            target->DragEnter(data, dragKeys, POINTL{screen.x, screen.y}, &e);
            e = allowed;
            target->DragOver(dragKeys, POINTL{screen.x + 1, screen.y}, &e);
            if (drop) {
                e = allowed;
                if (target->Drop(data, dragKeys & ~MK_LBUTTON, POINTL{screen.x + 1, screen.y}, &e) == S_OK)
                    effect = e;
            } else {
                target->DragLeave();
            }
            target->Release();
        };
        m_drag_wanted = true;
        const HWND w = t.Handle();
        SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(from.x, from.y));
        SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON | keys, MAKELPARAM(from.x + 12, from.y + 6));
        SendMessageW(w, WM_LBUTTONUP, keys, MAKELPARAM(from.x + 12, from.y + 6));
        m_drag_wanted = false;
        t.dragLoop = nullptr;
    }

    // While the test reads the trees for its own choices, handlers answer without acting: the
    // nodes it has chosen stay.
    struct Quiet {
        explicit Quiet(Sequence& s) : sequence(s), was(s.m_quiet) { s.m_quiet = true; }
        ~Quiet() { sequence.m_quiet = was; }
        Sequence& sequence;
        bool was;
    };

    // The mouse comes to rest over a row (or anywhere) of t: the application asks the tree for
    // its hint and shows it from the queue.
    void Hint(SequenceTree& t)
    {
        if (m_options.hintMode < 0)
            return;
        PVirtualNode over = RandomVisibleNode(t);
        POINT p{R().Below(t.ClientWidth()), R().Below(t.ClientHeight())};
        const THitPositions parts[] = {hiOnItemLabel, hiOnItemRight, hiOnNormalIcon};
        if (over && !PointOn(t, over, parts[R().Below(3)], p))
            over = nullptr;
        Note(std::string(1, t.name) + ": the mouse rests over " + Describe(over));
        POINT screen = p;
        ClientToScreen(t.Handle(), &screen);
        SetCursorPos(screen.x, screen.y);
        ui::App().SetMouseControl(nullptr);
        SendMessageW(t.Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    }

    // ---- The save check ----
    // A node as a saved stream holds it: its number (user data), caption and children.
    struct SavedNode {
        uint32_t id = 0;
        bool hasId = false;
        core::String caption;
        std::vector<SavedNode> children;
    };

    // Reads the stream's node chunks as the format lays them out, strictly: every count of
    // children is followed by that many node chunks, and every chunk ends where its size says.
    // Empty when the stream is sound, else what is wrong.
    static std::string ParseSaved(const uint8_t* bytes, size_t size, std::vector<SavedNode>& roots)
    {
        size_t at = 0;
        auto u32 = [&](size_t where) {
            return uint32_t(bytes[where]) | uint32_t(bytes[where + 1]) << 8 | uint32_t(bytes[where + 2]) << 16 |
                   uint32_t(bytes[where + 3]) << 24;
        };
        std::function<std::string(size_t, SavedNode&)> node = [&](size_t limit, SavedNode& out) -> std::string {
            if (limit - at < 8 || u32(at) != 1)
                return "no node chunk at byte " + std::to_string(at);
            const size_t end = at + 8 + u32(at + 4);
            if (end > limit)
                return "a node chunk runs past its parent at byte " + std::to_string(at);
            at += 8;
            while (at < end) {
                if (end - at < 8)
                    return "a chunk header cut at byte " + std::to_string(at);
                const uint32_t type = u32(at), chunkEnd = uint32_t(at + 8 + u32(at + 4));
                if (chunkEnd > end)
                    return "a chunk runs past its node at byte " + std::to_string(at);
                at += 8;
                if (type == 2) {
                    if (chunkEnd - at < 17)
                        return "a short base chunk at byte " + std::to_string(at);
                    const uint32_t count = u32(at);
                    at += 17;
                    for (uint32_t i = 0; i < count; ++i) {
                        out.children.emplace_back();
                        if (std::string problem = node(chunkEnd, out.children.back()); !problem.empty())
                            return "child " + std::to_string(i) + " of " + std::to_string(count) + ": " + problem;
                    }
                    if (at != chunkEnd)
                        return "bytes after the announced children at byte " + std::to_string(at);
                } else if (type == 4 && chunkEnd - at == sizeof(NodeData)) {
                    out.id = u32(at), out.hasId = true;
                } else if (type == 3 && (chunkEnd - at) % 2 == 0) {
                    for (size_t i = at; i < chunkEnd; i += 2)
                        out.caption += char16_t(bytes[i] | bytes[i + 1] << 8);
                } else {
                    return "an unexpected chunk of type " + std::to_string(type) + " at byte " + std::to_string(at - 8);
                }
                at = chunkEnd;
            }
            return std::string();
        };
        if (size < 16)
            return "shorter than its header";
        at = 12;
        const uint32_t count = u32(at);
        at += 4;
        for (uint32_t i = 0; i < count; ++i) {
            roots.emplace_back();
            if (std::string problem = node(size, roots.back()); !problem.empty())
                return "node " + std::to_string(i) + " of " + std::to_string(count) + ": " + problem;
        }
        return at == size ? std::string() : "bytes after the announced nodes";
    }

    // Where saved differs from what the save of node should have written; empty when it does not.
    std::string SavedDiffers(SequenceTree& t, PVirtualNode node, const SavedNode& saved)
    {
        const std::string where = Describe(node);
        const bool initialised = HasState(node, vsInitialized);
        if (!saved.hasId || saved.id != t.GetNodeData<NodeData>(node)->id)
            return where + ": its data is not the node's";
        const core::String caption = initialised ? t.Text(node, t.Header().MainColumn()) : core::String();
        if (saved.caption != caption)
            return where + ": its caption is not the node's";
        std::vector<PVirtualNode> children;
        if (initialised)
            for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
                children.push_back(child);
        if (children.size() != saved.children.size())
            return where + ": " + std::to_string(saved.children.size()) + " children saved of " +
                   std::to_string(children.size());
        for (size_t i = 0; i < children.size(); ++i)
            if (std::string problem = SavedDiffers(t, children[i], saved.children[i]); !problem.empty())
                return problem;
        return std::string();
    }

    // Where the live children of parent do not lie, in their order, among saved (with their numbers,
    // captions and, recursively, children); empty when they do. Nodes saved and deleted later are
    // passed over.
    std::string SavedMisses(SequenceTree& t, PVirtualNode parent, const std::vector<SavedNode>& saved)
    {
        // A node written before it was initialised (a handler's deletion may initialise it later)
        // was written without caption and children.
        auto same = [&](PVirtualNode child, const SavedNode& node) {
            const bool initialised = HasState(child, vsInitialized);
            if (!node.hasId || node.id != t.GetNodeData<NodeData>(child)->id)
                return false;
            if (node.caption.empty() && node.children.empty())
                return true;
            return initialised && node.caption == t.Text(child, t.Header().MainColumn()) &&
                   SavedMisses(t, child, node.children).empty();
        };
        size_t at = 0;
        for (PVirtualNode child = parent->FirstChild; child; child = child->NextSibling) {
            while (at < saved.size() && !same(child, saved[at]))
                ++at;
            if (at == saved.size())
                return Describe(child) + " outlived the save but is not in its place in the stream";
            ++at;
        }
        return std::string();
    }

    // Every save reads back: the stream holds what it announces; when no handler acted while it was
    // written, exactly the nodes saved (shape, numbers and captions); when the handlers of a save of
    // the whole tree only deleted, every node left lies in the stream where the tree has it.
    void CheckSaved(SequenceTree& t, core::MemoryStream& stream, PVirtualNode node, bool acted, bool reshaped)
    {
        const Quiet quiet(*this);
        std::vector<SavedNode> roots;
        std::string problem = ParseSaved(stream.Memory(), size_t(stream.Size()), roots);
        if (problem.empty() && acted && !reshaped && !node)
            problem = SavedMisses(t, t.RootNode(), roots);
        if (problem.empty() && !acted) {
            std::vector<PVirtualNode> saved;
            if (node)
                saved.push_back(node);
            else
                for (PVirtualNode run = t.RootNode()->FirstChild; run; run = run->NextSibling)
                    saved.push_back(run);
            if (saved.size() != roots.size())
                problem = std::to_string(roots.size()) + " nodes saved of " + std::to_string(saved.size());
            for (size_t i = 0; problem.empty() && i < saved.size(); ++i)
                problem = SavedDiffers(t, saved[i], roots[i]);
        }
        if (!problem.empty())
            Fail(std::string(1, t.name) + ": the saved stream does not read back: " + problem);
    }

    // ---- Validation ----
    void Validate(SequenceTree& t)
    {
        const Quiet quiet(*this);
        const std::string name(1, t.name);
        std::unordered_set<PVirtualNode> linked;
        std::string problem;
        uint32_t visible = 0;
        // Counts and links of the subtree; heights as the tree keeps them.
        struct Walk {
            SequenceTree& t;
            std::unordered_set<PVirtualNode>& linked;
            std::string& problem;
            uint32_t& visible;
            uint32_t Count(PVirtualNode node, bool shown)
            {
                uint32_t total = 1, index = 0, children = 0;
                uint64_t height = node->NodeHeight;
                PVirtualNode prev = nullptr;
                for (PVirtualNode child = node->FirstChild; child && problem.empty(); child = child->NextSibling) {
                    if (NodePool::IsFreedBlock(child)) {
                        problem = "a freed node is linked below " + Describe(node);
                        return 0;
                    }
                    if (!linked.insert(child).second) {
                        problem = "a node is linked twice";
                        return 0;
                    }
                    if (child->Parent != node || child->Index != index++ || child->PrevSibling != prev)
                        problem = "the links of " + Describe(child) + " are wrong";
                    prev = child;
                    ++children;
                    const bool childShown = shown && HasState(node, vsExpanded) && t.IsEffectivelyVisible(child);
                    if (childShown)
                        ++visible;
                    const uint32_t before = child->TotalHeight;
                    total += Count(child, childShown);
                    if (HasState(node, vsExpanded) && t.IsEffectivelyVisible(child))
                        height += before;
                }
                if (!problem.empty())
                    return 0;
                if (node->LastChild != prev || node->ChildCount != children)
                    problem = "the child count or last child of " + Describe(node) + " is wrong";
                else if (node->TotalCount != total)
                    problem = "the total count of " + Describe(node) + " is wrong";
                else if (node->TotalHeight != height)
                    problem = "the total height of " + Describe(node) + " is wrong";
                return total;
            }
        } walk{t, linked, problem, visible};
        walk.Count(t.RootNode(), true);
        if (problem.empty() && t.VisibleCount() != visible)
            problem = "the visible count is " + std::to_string(t.VisibleCount()) + ", not " + std::to_string(visible);
        if (problem.empty() && t.Pool().LiveCount() != linked.size())
            problem = std::to_string(t.Pool().LiveCount()) + " node blocks are in use for " +
                      std::to_string(linked.size()) + " nodes";
        auto reference = [&](const char* what, PVirtualNode node) {
            if (problem.empty() && node && !linked.count(node))
                problem = std::string("the ") + what + " is " +
                          (NodePool::IsFreedBlock(node) ? "a freed node" : "not in the tree");
        };
        if (problem.empty()) {
            reference("focused node", t.FocusedNode());
            reference("range anchor", t.RangeAnchor());
            reference("hot node", t.HotNode());
            reference("drop target", t.DropTargetNode());
            reference("pressed check node", t.CheckNode());
            reference("last search hit", t.LastSearchNode());
            reference("hint's node", t.HintData().Node);
            if (auto* link = dynamic_cast<TStringEditLink*>(t.EditLink().get()); link && t.IsEditing())
                reference("edited node", link->Node());
            for (PVirtualNode n : t.DragSelection())
                reference("dragged node", n);
        }
        if (problem.empty()) {
            int32_t selected = 0;
            for (PVirtualNode n : linked)
                if (HasState(n, vsSelected)) {
                    ++selected;
                    int32_t index = 0;
                    if (!t.LocateInSelection(n, index))
                        problem = "the selected node " + Describe(n) + " is not in the selection list";
                }
            if (problem.empty() && selected != t.SelectedCount())
                problem = "the selection list counts " + std::to_string(t.SelectedCount()) + " nodes, the tree has " +
                          std::to_string(selected) + " selected";
        }
        if (problem.empty() && !m_errors.empty()) {
            // Errors routed to the application (a handler's exception in a window procedure) are
            // noted, not failures: a failed paste or stream is allowed to say so.
            for (const core::String& e : m_errors)
                Note("  (error reported: " + std::string(e.begin(), e.end()) + ")");
            m_errors.clear();
        }
        if (!problem.empty())
            Fail(name + ": " + problem);
    }

    // ---- Helpers ----
    // The linked nodes of t in tree order, without initialising any (the first `limit` of them).
    static std::vector<PVirtualNode> Nodes(SequenceTree& t, size_t limit = 400)
    {
        std::vector<PVirtualNode> out;
        std::vector<PVirtualNode> stack{t.RootNode()};
        while (!stack.empty() && out.size() < limit) {
            PVirtualNode n = stack.back();
            stack.pop_back();
            if (n != t.RootNode())
                out.push_back(n);
            std::vector<PVirtualNode> children;
            for (PVirtualNode c = n->FirstChild; c && !NodePool::IsFreedBlock(c); c = c->NextSibling)
                children.push_back(c);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        return out;
    }
    // A node an operation returns is nil, the tree's root (a copy of children into it) or one of its nodes.
    void ExpectLive(SequenceTree& t, PVirtualNode node, const char* operation)
    {
        if (node && node != t.RootNode() && (NodePool::IsFreedBlock(node) || !Linked(t, node)))
            Fail(std::string(operation) + " returned " +
                 (NodePool::IsFreedBlock(node) ? "a freed node" : "a node not in the tree"));
    }
    // Whether node is still one of t's (the test's own pointers are not kept across handlers).
    bool Linked(SequenceTree& t, PVirtualNode node)
    {
        const std::vector<PVirtualNode> nodes = Nodes(t, SIZE_MAX);
        return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
    }
    PVirtualNode RandomNode(SequenceTree& t)
    {
        std::vector<PVirtualNode> nodes = Nodes(t);
        if (nodes.empty() || R().Chance(5))
            return nullptr;
        return nodes[size_t(R().Below(int(nodes.size())))];
    }
    PVirtualNode RandomVisibleNode(SequenceTree& t)
    {
        const Quiet quiet(*this);
        std::vector<PVirtualNode> nodes;
        for (PVirtualNode n : Nodes(t))
            if (t.VisiblePath(n) && t.IsEffectivelyVisible(n))
                nodes.push_back(n);
        return nodes.empty() ? nullptr : nodes[size_t(R().Below(int(nodes.size())))];
    }
    TVTNodeAttachMode RandomAttachMode()
    {
        const TVTNodeAttachMode modes[] = {amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast};
        return modes[R().Below(4)];
    }
    void Note(std::string line)
    {
        if (line.rfind(' ', 0) != 0)
            line = "step " + std::to_string(m_step) + ": " + line;
        g_trail.Add(std::move(line));
    }
    void Fail(const std::string& problem)
    {
        if (!m_failure.empty())
            return;
        m_failure = "step " + std::to_string(m_step) + ": " + problem;
        std::lock_guard<std::mutex> hold(g_trail.lock);
        g_trail.failure = m_failure;
    }

    // The steps draw from m_main. Query and paint handlers, which run as often as the tree asks and
    // paints, draw from m_query, begun afresh at every step: how often a paint asks cannot change
    // the steps that follow.
    Random m_main;
    Random m_query;
    Random* m_rng = &m_main;
    Random& R() { return *m_rng; }
    uint64_t m_seed;
    int m_query_acts = 0;   // how many more times query handlers may act in this step
    std::vector<core::String>& m_errors;
    Options m_options{};
    std::unique_ptr<TCustomImageList> m_images;   // outlives the form, whose trees show it
    std::unique_ptr<ui::Form> m_form;
    SequenceTree* m_trees[2] = {};
    std::string m_failure;
    int m_step = 0;
    int m_depth = 0;
    uint64_t m_acts = 0;   // how many times handlers acted so far
    uint64_t m_reshaping_acts = 0;   // of them, the ones that did more than delete
    uint32_t m_next_id = 0;
    bool m_drag_wanted = false;
    bool m_acting = false;   // handlers act once the trees are made
    bool m_quiet = false;    // the test's own reads (hit tests) run: handlers answer but do not act
    std::unordered_set<PVirtualNode> m_told_freed;   // node blocks are never reused by these tests
};

class TreeSequences : public ui::test::UiTest {};

TEST_F(TreeSequences, HandlersThatDeleteWhatTheyAreToldAboutLeaveBothTreesWhole)
{
    const uint64_t first = EnvNumber("TREE_FUZZ_SEED", DefaultFirstSeed);
    const uint64_t count = EnvNumber("TREE_FUZZ_COUNT", DefaultCount);
    // TREE_FUZZ_KEEP_GOING=1 goes on after a failure (not after a crash) to list every failing seed.
    const bool keepGoing = EnvNumber("TREE_FUZZ_KEEP_GOING", 0) != 0;
    std::signal(SIGABRT, PrintTrailOnAbort);
    SetUnhandledExceptionFilter(PrintTrailOnCrash);
    WatchForHangs();
    // Hints show from the queue as soon as the mouse rests, not after a pause the clock decides.
    const unsigned hintPause = ui::App().HintPause();
    ui::App().SetHintPause(0);
    for (uint64_t seed = first; seed < first + count; ++seed) {
        std::fprintf(stderr, "tree sequences: seed %llu\n", (unsigned long long)seed);
        std::fflush(stderr);
        g_trail.Start(seed);
        std::string failure;
        {
            Sequence sequence(seed, m_errors);
            failure = sequence.Run();
        }
        if (!failure.empty()) {
            g_trail.Print();
            ADD_FAILURE() << "seed " << seed << ", " << failure;
            if (!keepGoing)
                break;
        }
    }
    g_trail.running = false;
    ui::App().SetHintPause(hintPause);
    // The real cursor away from the windows of later tests.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
}

} // namespace
} // namespace treeview::test
