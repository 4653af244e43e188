// Helpers of the tests of handlers raised from the application's own calls: a view whose width
// step can act, every event set to answer quietly, the names kept in the nodes' data, and the
// table of the application's calls with handlers that strike at what they are told of (run on the
// portable view here and on the window control in a form by the Windows tests).
#pragma once
#include "tree_fixture.h"
#include "viewport_fixture.h"
#include "treeview/header.h"
#include "core/stream.h"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

namespace treeview::test {

// A tree that tells the test of every row whose width it asks for.
template <class Base>
class TellsWidths : public Base {
public:
    using Base::Base;
    std::function<void(PVirtualNode)> OnWidth;

protected:
    int DoGetNodeWidth(PVirtualNode node, TColumnIndex column) override
    {
        if (OnWidth)
            OnWidth(node);
        return Base::DoGetNodeWidth(node, column);
    }
};
using RoadTree = TellsWidths<ViewTree>;

// Every event of the model and the view answers, and does nothing else.
inline void SetQuietHandlers(TTreeViewport& t)
{
    t.OnInitNode = [](TBaseVirtualTree* tree, PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& s) {
        if (!parent || parent == tree->RootNode())
            s |= ivsHasChildren;
    };
    t.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { count = 2; };
    t.OnGetNodeDataSize = [](TBaseVirtualTree*, int32_t& size) { size = 8; };
    t.OnFreeNode = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnResetNode = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnMeasureItem = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, int&) {};
    t.OnStructureChange = [](TBaseVirtualTree*, PVirtualNode, TChangeReason) {};
    t.OnChange = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnUpdating = [](TBaseVirtualTree*, TVTUpdateState) {};
    t.OnStateChange = [](TBaseVirtualTree*, TVirtualTreeStates, TVirtualTreeStates) {};
    t.OnCompareNodes = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int&) {};
    t.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool&) {};
    t.OnFocusChanged = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex) {};
    t.OnExpanding = [](TBaseVirtualTree*, PVirtualNode, bool&) {};
    t.OnExpanded = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnCollapsing = [](TBaseVirtualTree*, PVirtualNode, bool&) {};
    t.OnCollapsed = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnChecking = [](TBaseVirtualTree*, PVirtualNode, TCheckState&, bool&) {};
    t.OnChecked = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnGetCellIsEmpty = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool&) {};
    t.OnGetImageIndex = [](TBaseVirtualTree*, PVirtualNode, TVTImageKind, TColumnIndex, bool&, int&) {};
    t.OnScroll = [](TBaseVirtualTree*, int, int) {};
    t.OnShowScrollbar = [](TBaseVirtualTree*, TScrollBarKind, bool) {};
    t.OnSaveNode = [](TBaseVirtualTree*, PVirtualNode, core::Stream&) {};
    t.OnLoadNode = [](TBaseVirtualTree*, PVirtualNode, core::Stream&) {};
    t.OnGetNodeExtraWidth = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, int&) {};
    t.OnColumnResize = [](TVTHeader*, TColumnIndex) {};
    t.OnBeforeAutoFitColumns = [](TVTHeader*, TSmartAutoFitType&) {};
    t.OnAfterAutoFitColumns = [](TVTHeader*) {};
    t.OnBeforeAutoFitColumn = [](TVTHeader*, TColumnIndex, TSmartAutoFitType&, bool&) {};
    t.OnAfterAutoFitColumn = [](TVTHeader*, TColumnIndex) {};
    t.OnBeforeGetMaxColumnWidth = [](TVTHeader*, TColumnIndex, bool&) {};
    t.OnAfterGetMaxColumnWidth = [](TVTHeader*, TColumnIndex, int&) {};
    t.OnGetNodeDataSize = nullptr;
}

inline std::string ShapeOf(TBaseVirtualTree& t, PVirtualNode parent)
{
    std::string out;
    for (PVirtualNode run = parent->FirstChild; run; run = run->NextSibling) {
        if (!out.empty())
            out += ' ';
        const char16_t name = *t.GetNodeData<char16_t>(run);
        out += name ? char(name) : '?';
        if (run->FirstChild)
            out += "(" + ShapeOf(t, run) + ")";
    }
    return out;
}

inline void NamesTravelIn(TBaseVirtualTree& t)
{
    t.OnSaveNode = [](TBaseVirtualTree* tree, PVirtualNode node, core::Stream& s) { s.WriteUInt16(*tree->GetNodeData<char16_t>(node)); };
    t.OnLoadNode = [](TBaseVirtualTree* tree, PVirtualNode node, core::Stream& s) { *tree->GetNodeData<char16_t>(node) = s.ReadUInt16(); };
}

inline PVirtualNode Named(TBaseVirtualTree& t, char name)
{
    for (PVirtualNode run = t.GetFirstNoInit(); run; run = t.GetNextNoInit(run))
        if (*t.GetNodeData<char16_t>(run) == char16_t(name))
            return run;
    return nullptr;
}


// A call, given the tree and what sets the size of the window around it.
using Resize = std::function<void(TSize)>;
using RoadCall = std::function<void(TTreeViewport&, const Resize&)>;

// The case under way, named on the standard error when a stop (the freed-node marker, the scope
// check) ends the process: the tests that run their cases in their own process set it.
inline std::string& CaseUnderWay()
{
    static std::string name;
    return name;
}
extern "C" inline void NameTheCaseUnderWay(int)
{
    std::fprintf(stderr, "stopped in %s\n", CaseUnderWay().c_str());
    std::fflush(stderr);
}

// The row heights a sweep's tree has: the default height for every row, or each row's own, which
// the tree asks OnMeasureItem for.
enum class Heights { Fixed, Variable };
constexpr Heights EveryHeights[] = {Heights::Fixed, Heights::Variable};

inline std::string CaseName(const std::string& call, Heights heights)
{
    return heights == Heights::Variable ? call + ", variable row heights" : call;
}

inline void SetHeights(TBaseVirtualTree& t, Heights heights)
{
    if (heights == Heights::Variable)
        t.TreeOptions().SetMiscOptions(t.TreeOptions().MiscOptions() | toVariableNodeHeight);
}

// Each call made from the application's own code on a tree with rows, two columns, a window and
// every handler set, with fixed and with variable row heights: the process goes on (the scope
// check stops it with the dispatcher's name). arm, when given, sets handlers of its own after the
// quiet ones; the tree must be whole after the call then.
inline void ExpectEachCallRaisesHandlersInsideAScope(const std::map<std::string, RoadCall>& calls,
                                                     const std::function<void(RoadTree&)>& arm = {})
{
    const auto run = [&arm](const RoadCall& call, Heights heights) {
        RecordingWindowPort port;
        RoadTree t(&port);
        port.SetTree(&t);
        const Resize resize = [&port](TSize size) { port.SetClientSize(size); };
        port.SetHandleAllocated(true);
        port.SetClientSize(TSize{300, 100});
        t.AfterConstruction();
        t.SetNodeDataSize(8);
        t.SetDefaultNodeHeight(20);
        SetHeights(t, heights);
        t.Header().Columns().Add().SetWidth(100);
        t.Header().Columns().Add().SetWidth(100);
        t.Header().SetOptions(t.Header().Options() | hoVisible | hoAutoResize);
        t.SetRootNodeCount(12);
        SetQuietHandlers(t);
        if (arm) {
            arm(t);
            // A call may refuse what its handlers did (a deletion inside an iteration), or be
            // handed nil for a row they deleted: an error, not a crash.
            try {
                call(t, resize);
            } catch (const std::exception&) {
            }
        } else {
            call(t, resize);
        }
        t.OnWidth = nullptr;
        DropHandlers(t);
        SetQuietHandlers(t);
        if (arm)
            ExpectConsistent(t);
    };
#ifdef _WIN32
    // A process per case costs seconds under Wine: the cases run in this one, where a stop ends the
    // whole program just as it ends a case's own, and names the case.
    const auto previous = std::signal(SIGABRT, NameTheCaseUnderWay);
    for (Heights heights : EveryHeights)
        for (const auto& [name, call] : calls) {
            CaseUnderWay() = CaseName(name, heights);
            SCOPED_TRACE(CaseUnderWay());
            run(call, heights);
        }
    std::signal(SIGABRT, previous);
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (Heights heights : EveryHeights)
        for (const auto& [name, call] : calls) {
            const std::string caseName = CaseName(name, heights);
            SCOPED_TRACE(caseName);
            EXPECT_EXIT(
                {
                    run(call, heights);
                    std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
                },
                ::testing::ExitedWithCode(0), "")
                << caseName;
        }
#endif
}

// The row the calls that bring a row into view are given: the first child of the first root row,
// whose parent is collapsed when it has children (the quiet handlers give it two).
inline PVirtualNode DeepRow(TBaseVirtualTree& t)
{
    PVirtualNode parent = t.GetFirstNoInit();
    return parent ? parent->FirstChild : nullptr;
}

// The application's calls that reach handlers, as made from its own code.
inline const std::map<std::string, RoadCall>& ApplicationCalls()
{
    static const std::map<std::string, RoadCall> calls = {

        {"GetNodeAt", [](TTreeViewport& t, const Resize&) { (void)t.GetNodeAt(5, 5); }},
        {"TopNode", [](TTreeViewport& t, const Resize&) { (void)t.TopNode(); }},
        {"BottomNode", [](TTreeViewport& t, const Resize&) { (void)t.BottomNode(); }},
        {"SetTopNode", [](TTreeViewport& t, const Resize&) { t.SetTopNode(t.GetLastChildNoInit(nullptr)); }},
        {"SetBottomNode", [](TTreeViewport& t, const Resize&) { t.SetBottomNode(t.GetLastChildNoInit(nullptr)); }},
        {"ScrollIntoView", [](TTreeViewport& t, const Resize&) { t.ScrollIntoView(t.GetLastChildNoInit(nullptr), true, true); }},
        {"ScrollIntoViewColumn", [](TTreeViewport& t, const Resize&) { t.ScrollIntoView(1, true); }},
        {"UpdateRanges", [](TTreeViewport& t, const Resize&) { t.UpdateRanges(); }},
        {"HandleScrollRequest", [](TTreeViewport& t, const Resize&) { t.HandleScrollRequest(TScrollBarKind::Vertical, scLineDown, 0); }},
        {"HandleWheel", [](TTreeViewport& t, const Resize&) { t.HandleWheel(-120, false, false, 3); }},
        {"AutoScrollAt", [](TTreeViewport& t, const Resize&) { t.AutoScrollAt(1, 199); }},
        {"SetMargin", [](TTreeViewport& t, const Resize&) { t.SetMargin(9); }},
        {"SetIndent", [](TTreeViewport& t, const Resize&) { t.SetIndent(40); }},
        {"SetBottomSpace", [](TTreeViewport& t, const Resize&) { t.SetBottomSpace(50); }},
        {"SetDefaultNodeHeight", [](TTreeViewport& t, const Resize&) { t.SetDefaultNodeHeight(30); }},
        {"UpdateScrollBars", [](TTreeViewport& t, const Resize&) { t.UpdateScrollBars(true); }},
        {"UpdateVerticalScrollBar", [](TTreeViewport& t, const Resize&) { t.UpdateVerticalScrollBar(true); }},
        {"UpdateHorizontalScrollBar", [](TTreeViewport& t, const Resize&) { t.UpdateHorizontalScrollBar(true); }},
        {"ScrollBarsAfterAResize", [](TTreeViewport& t, const Resize& resize) {
             resize(TSize{100, 50});
             t.UpdateScrollBars(true);
         }},
        {"AssignView", [](TTreeViewport& t, const Resize&) { RoadTree o; t.AssignView(o); }},
        {"ChangeScale", [](TTreeViewport& t, const Resize&) { t.ChangeScale(2, 1); }},
        {"SetOffsetY", [](TTreeViewport& t, const Resize&) { t.SetOffsetY(-40); }},
        {"SetOffsetXY", [](TTreeViewport& t, const Resize&) { t.TBaseVirtualTree::SetOffsetXY(5, -40); }},
        {"SetFocusedColumn", [](TTreeViewport& t, const Resize&) { t.SetFocusedColumn(1); }},
        {"InvalidateColumn", [](TTreeViewport& t, const Resize&) { t.InvalidateColumn(1); }},
        {"RepaintNode", [](TTreeViewport& t, const Resize&) { t.RepaintNode(t.GetFirstNoInit()); }},
        {"InvalidateChildren", [](TTreeViewport& t, const Resize&) { t.InvalidateChildren(nullptr, true); }},
        {"ReinitNode", [](TTreeViewport& t, const Resize&) { t.ReinitNode(t.GetFirstNoInit(), true); }},
        {"GetDisplayRect", [](TTreeViewport& t, const Resize&) { (void)t.GetDisplayRect(t.GetFirstNoInit(), 0, true); }},
        {"GetHitTestInfoAt", [](TTreeViewport& t, const Resize&) { THitInfo h; t.GetHitTestInfoAt(30, 30, true, h); }},
        {"GetMaxColumnWidth", [](TTreeViewport& t, const Resize&) { (void)t.GetMaxColumnWidth(0); }},
        {"AutoFitColumns", [](TTreeViewport& t, const Resize&) { t.Header().AutoFitColumns(false); }},
        {"ColumnWidth", [](TTreeViewport& t, const Resize&) { t.Header().Columns()[0].SetWidth(77); }},
        {"HeaderHeight", [](TTreeViewport& t, const Resize&) { t.Header().SetHeight(40); }},
        {"MainColumn", [](TTreeViewport& t, const Resize&) { t.Header().SetMainColumn(1); }},
        {"SortColumn", [](TTreeViewport& t, const Resize&) { t.Header().SetSortColumn(1); }},
        {"ColumnAdd", [](TTreeViewport& t, const Resize&) { t.Header().Columns().Add(); }},
        {"ColumnDelete", [](TTreeViewport& t, const Resize&) { t.Header().Columns().Delete(1); }},
        {"TotalCount", [](TTreeViewport& t, const Resize&) { (void)t.TotalCount(); }},
        {"AbsoluteIndex", [](TTreeViewport& t, const Resize&) { (void)t.AbsoluteIndex(t.GetLastChildNoInit(nullptr)); }},
        {"GetFirst", [](TTreeViewport& t, const Resize&) { (void)t.GetNext(t.GetFirst()); }},
        {"WalkTwice", [](TTreeViewport& t, const Resize&) {
             // The first walk initialises nodes and asks for children, the second finds all done.
             for (int walk = 0; walk < 2; ++walk) {
                 uint32_t seen = 0;
                 for (PVirtualNode run = t.GetFirst(); run; run = t.GetNext(run))
                     ++seen;
                 if (seen != t.TotalCount()) {
                     std::fprintf(stderr, "walk %d: %u nodes of %u\n", walk, seen, t.TotalCount());
                     std::abort();
                 }
             }
         }},
        {"AddChildInsideAnUpdate", [](TTreeViewport& t, const Resize&) {
             // Among the adds that run no handler, the first after the structure change was told:
             // it enters its state again.
             t.BeginUpdate();
             t.AddChild(nullptr);
             t.AddChild(nullptr);
             t.TimerFired(StructureChangeTimer);
             t.AddChild(nullptr);
             t.AddChild(nullptr);
             t.EndUpdate();
         }},
        {"AddChildInsideAnUpdateWithoutAStateHandler", [](TTreeViewport& t, const Resize&) {
             // States change silently; among the adds that run no handler, one below a parent not
             // yet initialised.
             t.OnStateChange = nullptr;
             t.BeginUpdate();
             t.AddChild(nullptr);
             t.AddChild(nullptr);
             PVirtualNode parent = t.GetLastChildNoInit(nullptr);
             t.AddChild(parent);
             if (!HasState(parent, vsInitialized))
                 std::abort();
             t.AddChild(nullptr);
             t.EndUpdate();
         }},
        {"GetLast", [](TTreeViewport& t, const Resize&) { (void)t.GetLast(); }},
        {"GetFirstVisible", [](TTreeViewport& t, const Resize&) { (void)t.GetNextVisible(t.GetFirstVisible()); }},
        {"ValidateNode", [](TTreeViewport& t, const Resize&) { t.ValidateNode(nullptr, true); }},
        {"FullExpand", [](TTreeViewport& t, const Resize&) { t.FullExpand(); }},
        {"ToggleNode", [](TTreeViewport& t, const Resize&) { t.ToggleNode(t.GetFirst()); }},
        {"SortTree", [](TTreeViewport& t, const Resize&) { t.SortTree(0, sdAscending); }},
        {"SetRootNodeCount", [](TTreeViewport& t, const Resize&) { t.SetRootNodeCount(9); }},
        {"SetNodeDataSize", [](TTreeViewport& t, const Resize&) { t.SetNodeDataSize(16); }},
        {"Clear", [](TTreeViewport& t, const Resize&) { t.Clear(); }},
        {"BeginEndUpdate", [](TTreeViewport& t, const Resize&) { t.BeginUpdate(); t.EndUpdate(); }},
        {"SaveLoad", [](TTreeViewport& t, const Resize&) {
             core::MemoryStream s;
             t.SaveToStream(s);
             s.SetPosition(0);
             t.LoadFromStream(s);
         }},
        {"CopyToOther", [](TTreeViewport& t, const Resize&) {
             RoadTree o;
             o.SetNodeDataSize(8);
             t.CopyTo(t.GetFirst(), &o, amAddChildLast, false);
             t.MoveTo(t.GetFirst(), &o, amAddChildLast, false);
         }},
        {"Checks", [](TTreeViewport& t, const Resize&) {
             t.TreeOptions().SetMiscOptions(t.TreeOptions().MiscOptions() | toCheckSupport);
             t.SetCheckType(t.GetFirst(), ctTriStateCheckBox);
             t.SetCheckState(t.GetFirst(), csCheckedNormal);
         }},
        {"FocusAndSelect", [](TTreeViewport& t, const Resize&) {
             t.SetFocusedNode(t.GetFirst());
             t.SetSelected(t.GetLast(), true);
             t.ClearSelection();
         }},
        {"Iterate", [](TTreeViewport& t, const Resize&) {
             t.IterateSubtree(nullptr, [](TBaseVirtualTree*, PVirtualNode, void*, bool&) {}, nullptr, 0, true);
         }},
        {"SetTopNodeBelowACollapsedParent", [](TTreeViewport& t, const Resize&) { t.SetTopNode(DeepRow(t)); }},
        {"SetBottomNodeBelowACollapsedParent", [](TTreeViewport& t, const Resize&) { t.SetBottomNode(DeepRow(t)); }},
    };
    return calls;
}

// The calls but those whose own checks count on handlers that only answer.
inline std::map<std::string, RoadCall> CallsForStrikes()
{
    std::map<std::string, RoadCall> calls = ApplicationCalls();
    for (const char* name : {"WalkTwice", "AddChildInsideAnUpdateWithoutAStateHandler"})
        calls.erase(name);
    return calls;
}

// What an ordinary handler does to the tree: deletes the node it is told of, or that node's parent,
// or every node.
enum class Strike { Node, Parent, Everything };

inline void StrikeAt(TBaseVirtualTree* tree, PVirtualNode node, Strike strike)
{
    // The handlers that a strike's own deletion raises do not strike again.
    // A deletion the tree refuses throws through here: the next case strikes again.
    static bool striking = false;
    if (striking)
        return;
    struct Striking {
        Striking() { striking = true; }
        ~Striking() { striking = false; }
    } guard;
    if (strike == Strike::Everything)
        tree->Clear();
    else if (node && node != tree->RootNode() && !TBaseVirtualTree::IsDeleted(node)) {
        PVirtualNode victim = strike == Strike::Parent ? node->Parent : node;
        if (victim != tree->RootNode())
            tree->DeleteNode(victim);
    }
}

// What a handler does when told of a node.
using StrikeWith = std::function<void(TBaseVirtualTree*, PVirtualNode)>;

// Every event that names a node strikes at it.
template <class T>
void ArmStrikes(TellsWidths<T>& t, StrikeWith s)
{
    // A row below a collapsed parent, for the calls that bring a row into view.
    t.SetChildCount(t.GetFirstNoInit(), 3);
    t.OnInitNode = [s](TBaseVirtualTree* tree, PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& states) {
        if (!parent || parent == tree->RootNode())
            states |= ivsHasChildren;
        s(tree, node);
    };
    t.OnInitChildren = [s](TBaseVirtualTree* tree, PVirtualNode node, uint32_t& count) {
        count = 2;
        s(tree, node);
    };
    t.OnMeasureItem = [s](TBaseVirtualTree* tree, TCanvas*, PVirtualNode node, int&) { s(tree, node); };
    t.OnStructureChange = [s](TBaseVirtualTree* tree, PVirtualNode node, TChangeReason) { s(tree, node); };
    t.OnChange = [s](TBaseVirtualTree* tree, PVirtualNode node) { s(tree, node); };
    t.OnCompareNodes = [s](TBaseVirtualTree* tree, PVirtualNode node, PVirtualNode, TColumnIndex, int&) { s(tree, node); };
    t.OnFocusChanging = [s](TBaseVirtualTree* tree, PVirtualNode, PVirtualNode node, TColumnIndex, TColumnIndex, bool&) {
        s(tree, node);
    };
    t.OnFocusChanged = [s](TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex) { s(tree, node); };
    t.OnExpanding = [s](TBaseVirtualTree* tree, PVirtualNode node, bool&) { s(tree, node); };
    t.OnExpanded = [s](TBaseVirtualTree* tree, PVirtualNode node) { s(tree, node); };
    t.OnCollapsing = [s](TBaseVirtualTree* tree, PVirtualNode node, bool&) { s(tree, node); };
    t.OnCollapsed = [s](TBaseVirtualTree* tree, PVirtualNode node) { s(tree, node); };
    t.OnChecking = [s](TBaseVirtualTree* tree, PVirtualNode node, TCheckState&, bool&) { s(tree, node); };
    t.OnChecked = [s](TBaseVirtualTree* tree, PVirtualNode node) { s(tree, node); };
    t.OnGetCellIsEmpty = [s](TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex, bool&) { s(tree, node); };
    t.OnGetImageIndex = [s](TBaseVirtualTree* tree, PVirtualNode node, TVTImageKind, TColumnIndex, bool&, int&) {
        s(tree, node);
    };
    t.OnGetNodeExtraWidth = [s](TBaseVirtualTree* tree, PVirtualNode node, TColumnIndex, int&) { s(tree, node); };
    t.OnSaveNode = [s](TBaseVirtualTree* tree, PVirtualNode node, core::Stream&) { s(tree, node); };
    t.OnWidth = [&t, s](PVirtualNode node) { s(&t, node); };
}

} // namespace treeview::test
