// Public calls made from the application's own code (no message, no operation around them), with
// handlers set on every event the model and the view raise: none of them may raise a handler outside
// a release scope, and the walks, the writer and the pool hold up when the handlers act.
#include "handler_roads.h"
#include "core/testing/inchild.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace treeview::test {
namespace {

[[maybe_unused]] const bool g_checked = (NodePool::KeepFreedBlocks(true), g_check_handler_scopes = true, true);

// Each raises its handlers inside a scope.
TEST(HandlerRoads, ApplicationCallsRaiseHandlersOnlyInsideAScope)
{
    ExpectEachCallRaisesHandlersInsideAScope(ApplicationCalls());
}

// Each call again, with every event that names a node deleting it, its parent or every node.
void ExpectEachCallHoldsUpUnderStrikes(const std::map<std::string, RoadCall>& calls)
{
    for (Strike s : {Strike::Node, Strike::Parent, Strike::Everything}) {
        SCOPED_TRACE(int(s));
        ExpectEachCallRaisesHandlersInsideAScope(calls, [s](RoadTree& t) {
            ArmStrikes(t, [s](TBaseVirtualTree* tree, PVirtualNode node) { StrikeAt(tree, node, s); });
        });
    }
}

// Every call with every strike: nothing freed is used (the sanitizers and the freed-node marker
// stop the process), and the tree is whole afterwards.
TEST(HandlerRoads, ApplicationCallsHoldUpWhenTheirHandlersDeleteWhatTheyAreToldOf)
{
    const std::map<std::string, RoadCall> calls = CallsForStrikes();
    ExpectEachCallHoldsUpUnderStrikes(calls);
}

// Further calls of the model, the view and the header, made from the application's own code: each
// raises its handlers inside a scope, and holds up when they delete what they are told of.
TEST(HandlerRoads, FurtherApplicationCallsRaiseHandlersInsideAScopeAndHoldUpUnderStrikes)
{
    const std::map<std::string, RoadCall> calls = {
        {"SetNodeHeight", [](TTreeViewport& t, const Resize&) { t.SetNodeHeight(t.GetFirst(), 40); }},
        {"SetIsDisabled", [](TTreeViewport& t, const Resize&) { t.SetIsDisabled(t.GetFirst(), true); }},
        {"SetIsVisible", [](TTreeViewport& t, const Resize&) { t.SetIsVisible(t.GetFirst(), false); }},
        {"SetIsHidden", [](TTreeViewport& t, const Resize&) { t.SetIsHidden(t.GetFirst(), true); }},
        {"SetExpanded", [](TTreeViewport& t, const Resize&) { t.SetExpanded(t.GetFirst(), true); }},
        {"SetHasChildren", [](TTreeViewport& t, const Resize&) { t.SetHasChildren(t.GetFirst(), false); }},
        {"SetChildCount", [](TTreeViewport& t, const Resize&) { t.SetChildCount(t.GetFirst(), 5); }},
        {"InsertNode", [](TTreeViewport& t, const Resize&) { t.InsertNode(t.GetFirstNoInit(), amInsertAfter); }},
        {"MoveToWithin", [](TTreeViewport& t, const Resize&) {
             t.MoveTo(DeepRow(t), t.GetLastChildNoInit(nullptr), amAddChildFirst, false);
         }},
        {"CopyToWithin", [](TTreeViewport& t, const Resize&) {
             PVirtualNode source = t.GetFirst();
             if (source)
                 t.CopyTo(source, t.GetLastChildNoInit(nullptr), amAddChildFirst, false);
         }},
        {"DeleteChildren", [](TTreeViewport& t, const Resize&) { t.DeleteChildren(t.GetFirst()); }},
        {"DeleteSelectedNodes", [](TTreeViewport& t, const Resize&) {
             t.SetSelected(t.GetFirst(), true);
             t.DeleteSelectedNodes();
         }},
        {"ValidateChildren", [](TTreeViewport& t, const Resize&) { t.ValidateChildren(nullptr, true); }},
        {"ResetNode", [](TTreeViewport& t, const Resize&) { t.ResetNode(t.GetFirst()); }},
        {"ReinitChildren", [](TTreeViewport& t, const Resize&) { t.ReinitChildren(nullptr, true); }},
        {"FullCollapse", [](TTreeViewport& t, const Resize&) {
             t.FullExpand();
             t.FullCollapse();
         }},
        {"SortOneLevel", [](TTreeViewport& t, const Resize&) { t.Sort(t.GetFirst(), 0, sdDescending); }},
        {"GetNextLevel", [](TTreeViewport& t, const Resize&) { (void)t.GetNextLevel(t.GetFirst(), 1); }},
        {"AddFromStream", [](TTreeViewport& t, const Resize&) {
             core::MemoryStream s;
             t.SaveToStream(s, t.GetFirst());
             s.SetPosition(0);
             t.AddFromStream(s, t.GetLastChildNoInit(nullptr));
         }},
        {"SetOffsetX", [](TTreeViewport& t, const Resize&) { t.SetOffsetX(-30); }},
        {"ColumnSetWidth", [](TTreeViewport& t, const Resize&) { t.Header().Columns()[0].SetWidth(250); }},
        {"ColumnSetPosition", [](TTreeViewport& t, const Resize&) { t.Header().Columns()[1].SetPosition(0); }},
        {"ColumnHide", [](TTreeViewport& t, const Resize&) {
             TVirtualTreeColumn& c = t.Header().Columns()[0];
             c.SetOptions(c.Options() & ~coVisible);
         }},
        {"ColumnsClear", [](TTreeViewport& t, const Resize&) { t.Header().Columns().Clear(); }},
        {"HeaderSetMainColumn", [](TTreeViewport& t, const Resize&) { t.Header().SetMainColumn(1); }},
        {"HeaderSetSortColumn", [](TTreeViewport& t, const Resize&) {
             t.Header().SetSortColumn(1);
             t.Header().SetSortDirection(sdDescending);
         }},
        {"HeaderSetHeight", [](TTreeViewport& t, const Resize&) { t.Header().SetHeight(40); }},
        {"HeaderHide", [](TTreeViewport& t, const Resize&) { t.Header().SetOptions(t.Header().Options() & ~hoVisible); }},
        {"HeaderStream", [](TTreeViewport& t, const Resize&) {
             core::MemoryStream s;
             t.Header().SaveToStream(s);
             s.SetPosition(0);
             t.Header().LoadFromStream(s);
         }},
    };
    ExpectEachCallRaisesHandlersInsideAScope(calls);
    ExpectEachCallHoldsUpUnderStrikes(calls);
}

// More of the application's calls that reach handlers: MeasureItemHeight (OnMeasureItem) and
// EndSynch (the state and update handlers) open no scope, so the check stops the program.
TEST(HandlerRoads, MeasureItemHeightAndEndSynchRaiseHandlersOnlyInsideAScope)
{
    ExpectEachCallRaisesHandlersInsideAScope({
        {"MeasureItemHeight", [](TTreeViewport& t, const Resize&) { t.MeasureItemHeight(nullptr, t.GetFirstNoInit()); }},
        {"BeginEndSynch", [](TTreeViewport& t, const Resize&) { t.BeginSynch(); t.EndSynch(); }},
    });
}

// MeasureItemHeight called by the application with a measure handler that deletes its row and
// gives a height: the height is not written into the freed block. Sequence: twelve rows, the
// handler deletes the first and answers 40; MeasureItemHeight(nullptr, first).
TEST(HandlerRoads, MeasureItemHeightWithAHandlerThatDeletesTheRow)
{
    // The scope check is off here, to show what a shipped program does: the freed-node marker
    // stops the process where the freed row is used.
    testchild::ExpectExit(
        [] {
            g_check_handler_scopes = false;
            RecordingWindowPort port;
            RoadTree t(&port);
            port.SetTree(&t);
            port.SetClientSize(TSize{300, 100});
            t.AfterConstruction();
            t.SetNodeDataSize(8);
            t.SetRootNodeCount(12);
            t.OnMeasureItem = [](TBaseVirtualTree* tree, TCanvas*, PVirtualNode node, int& height) {
                tree->DeleteNode(node);
                height = 40;
            };
            t.MeasureItemHeight(nullptr, t.GetFirstNoInit());
            t.OnMeasureItem = nullptr;
            if (t.RootNodeCount() != 11u)
                std::_Exit(2);
            ExpectConsistent(t);
            std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
        },
        0);
}

// A width handler (the view's, without columns) that deletes the row it is asked about, called
// from the application: the walk goes on, nothing stops, and the tree stays whole.
TEST(HandlerRoads, UpdateRangesFromTheApplicationWithAWidthHandlerThatDeletes)
{
    RecordingWindowPort port;
    RoadTree t(&port);
    port.SetTree(&t);
    port.SetClientSize(TSize{300, 100});
    t.AfterConstruction();
    t.SetNodeDataSize(8);
    for (int i = 0; i < 6; ++i)
        t.AddChild(nullptr);
    // Rows 0, 2 and 4 go when they are first asked (the walk's own updates may ask again).
    std::vector<PVirtualNode> doomed = {t.GetFirstNoInit(), nullptr, nullptr};
    doomed[1] = doomed[0]->NextSibling->NextSibling;
    doomed[2] = doomed[1]->NextSibling->NextSibling;
    t.OnWidth = [&](PVirtualNode node) {
        for (PVirtualNode& d : doomed)
            if (d == node) {
                d = nullptr;
                t.DeleteNode(node);
                return;
            }
    };
    t.UpdateRanges();
    t.OnWidth = nullptr;
    EXPECT_EQ(t.RootNodeCount(), 3u);
    ExpectConsistent(t);
}

// ---- The writer ----

// A save of one node whose handler deletes it and adds another in its place: nothing of a freed
// block is read, and the stream reads back.
TEST(HandlerRoads, ASaveOfOneNodeThatItsHandlerReplaces)
{
    TestTree source;
    source.SetNodeDataSize(8);
    PVirtualNode a = Add(source, nullptr, 'a');
    Add(source, a, '1');
    Add(source, a, '2');
    source.ValidateNode(nullptr, true);
    source.OnSaveNode = [&](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) {
        s.WriteUInt16(*t->GetNodeData<char16_t>(node));
        if (node == a) {
            t->DeleteNode(a);
            Add(*t, nullptr, 'z');
        }
    };
    core::MemoryStream stream;
    source.SaveToStream(stream, a);
    source.OnSaveNode = nullptr;
    stream.SetPosition(0);
    TestTree other;
    other.SetNodeDataSize(8);
    NamesTravelIn(other);
    other.LoadFromStream(stream);
    EXPECT_EQ(ShapeOf(other, other.RootNode()), "a(1 2)");
    ExpectConsistent(source);
    other.OnLoadNode = nullptr;
    other.OnSaveNode = nullptr;
}

// A save handler that moves the node it saves, or a sibling not yet written, within its level (a
// handler that keeps its rows in order of use): every node is written once, and the stream reads
// back to as many nodes as the tree holds.
TEST(HandlerRoads, ASaveHandlerThatMovesNodesWithinTheLevelWritesEachNodeOnce)
{
    struct Case {
        const char* name;
        char16_t moved;
        TVTNodeAttachMode mode;
        char target;
        const char* tree;
    };
    const Case cases[] = {
        {"to the front", u'b', amInsertBefore, 'a', "b a c d"},
        {"to the end", u'b', amInsertAfter, 'd', "a c d b"},
        {"below a later sibling", u'b', amAddChildLast, 'c', "a c(b) d"},
        {"a later sibling to the front", u'd', amInsertBefore, 'a', "d a b c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree source;
        source.SetNodeDataSize(8);
        for (char n : {'a', 'b', 'c', 'd'})
            Add(source, nullptr, n);
        source.ValidateNode(nullptr, true);
        bool moved = false;
        source.OnSaveNode = [&](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) {
            const char16_t name = *t->GetNodeData<char16_t>(node);
            s.WriteUInt16(name);
            if (name == u'b' && !moved) {
                moved = true;
                t->MoveTo(Named(*t, char(c.moved)), Named(*t, c.target), c.mode, false);
            }
        };
        core::MemoryStream stream;
        source.SaveToStream(stream);
        EXPECT_EQ(ShapeOf(source, source.RootNode()), c.tree);
        source.OnSaveNode = nullptr;
        stream.SetPosition(0);
        TestTree other;
        other.SetNodeDataSize(8);
        NamesTravelIn(other);
        other.LoadFromStream(stream);
        EXPECT_EQ(other.TotalCount() - 1, source.TotalCount() - 1) << ShapeOf(other, other.RootNode());
        other.OnLoadNode = nullptr;
        other.OnSaveNode = nullptr;
    }
}

// A move to another tree whose save handler deletes the source, or the source's parent.
TEST(HandlerRoads, AMoveAcrossTreesWhoseSaveHandlerDeletesTheSourceMovesNothing)
{
    for (bool parent : {false, true}) {
        SCOPED_TRACE(parent ? "its parent" : "the source");
        TestTree source;
        source.SetNodeDataSize(8);
        PVirtualNode p = Add(source, nullptr, 'p');
        PVirtualNode a = Add(source, p, 'a');
        Add(source, a, '1');
        source.ValidateNode(nullptr, true);
        source.OnSaveNode = [&](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) {
            s.WriteUInt16(*t->GetNodeData<char16_t>(node));
            if (node == a)
                t->DeleteNode(parent ? p : a);
        };
        TestTree other;
        other.SetNodeDataSize(8);
        NamesTravelIn(other);
        source.MoveTo(a, &other, amAddChildLast, false);
        source.OnSaveNode = nullptr;
        // The move stops once the source went (the writer's handlers deleted it): nothing arrives.
        EXPECT_EQ(ShapeOf(other, other.RootNode()), "");
        EXPECT_EQ(ShapeOf(source, source.RootNode()), parent ? "" : "p");
        ExpectConsistent(source);
        ExpectConsistent(other);
        other.OnLoadNode = nullptr;
        other.OnSaveNode = nullptr;
    }
}

// A save handler that copies a node with children to another tree (a mirror kept up to date as the
// rows are saved), before or after the save reached that node: the save and the copy each hold
// every node. Sequence: a, b(1 2), c at the top; saving a copies b, or saving c copies a's
// subtree; the copy writes b's children and marks them written for the save around it, so the save
// then writes b without children (or the copy of an already saved node goes without its children).
TEST(HandlerRoads, ACopyAcrossTreesFromASaveHandlerLosesNoChildren)
{
    for (char copied : {'b', 'a'}) {
        SCOPED_TRACE(std::string("copies ") + copied);
        TestTree source;
        source.SetNodeDataSize(8);
        PVirtualNode a = Add(source, nullptr, 'a');
        Add(source, a, '0');
        PVirtualNode b = Add(source, nullptr, 'b');
        Add(source, b, '1');
        Add(source, b, '2');
        Add(source, nullptr, 'c');
        source.ValidateNode(nullptr, true);
        TestTree mirror;
        mirror.SetNodeDataSize(8);
        NamesTravelIn(mirror);
        const char16_t trigger = copied == 'b' ? u'a' : u'c';
        source.OnSaveNode = [&](TBaseVirtualTree* t, PVirtualNode node, core::Stream& s) {
            const char16_t name = *t->GetNodeData<char16_t>(node);
            s.WriteUInt16(name);
            if (name == trigger)
                t->CopyTo(Named(*t, copied), &mirror, amAddChildLast, false);
        };
        core::MemoryStream stream;
        source.SaveToStream(stream);
        source.OnSaveNode = nullptr;
        EXPECT_EQ(ShapeOf(mirror, mirror.RootNode()), copied == 'b' ? "b(1 2)" : "a(0)");
        stream.SetPosition(0);
        TestTree other;
        other.SetNodeDataSize(8);
        NamesTravelIn(other);
        other.LoadFromStream(stream);
        EXPECT_EQ(ShapeOf(other, other.RootNode()), "a(0) b(1 2) c");
        for (TestTree* t : {&other, &mirror}) {
            t->OnLoadNode = nullptr;
            t->OnSaveNode = nullptr;
        }
    }
}

// ---- The pool under NodeDataSize from handlers ----

// Sizes changed again and again inside nested scopes, nodes added and deleted between, and an
// exception in the middle: the data of every live node is whole, and nothing leaks or is read freed.
TEST(HandlerRoads, NodeDataSizeChangedRepeatedlyInsideNestedScopes)
{
    TestTree t;
    t.SetNodeDataSize(8);
    for (int i = 0; i < 5; ++i)
        t.AddChild(nullptr);
    auto fill = [&](uint8_t byte) {
        const size_t size = size_t(t.NodeDataSize());
        for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
            std::memset(t.GetNodeData<uint8_t>(n), byte, size);
    };
    try {
        TBaseVirtualTree::ReleaseScope outer(t);
        const int32_t sizes[] = {64, 8, 200, 200, 24, 300};
        uint8_t byte = 1;
        for (int32_t size : sizes) {
            TBaseVirtualTree::ReleaseScope inner(t);
            t.SetNodeDataSize(size);
            fill(byte++);
            PVirtualNode extra = t.AddChild(t.GetFirstNoInit());
            std::memset(t.GetNodeData<uint8_t>(extra), 0x77, size_t(size));
            t.DeleteNode(t.GetLastNoInit());
            if (size == 24)
                t.SortTree(NoColumn, sdAscending);
        }
        fill(0xEE);
        throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
    fill(0xAB);
    t.SetNodeDataSize(4);
    fill(0xCD);
    t.AddChild(nullptr);
    ExpectConsistent(t);
    t.Clear();
    EXPECT_EQ(t.GetFirstNoInit(), nullptr);
}

// From a handler raised inside an operation: the sort's mark (kept past the data) stays out of the
// application's bytes.
TEST(HandlerRoads, NodeDataSizeFromAHandlerKeepsTheSortWhole)
{
    TestTree t;
    t.SetNodeDataSize(8);
    PVirtualNode first = t.AddChild(nullptr);
    t.AddChild(nullptr);
    bool once = false;
    t.OnChange = [&](TBaseVirtualTree* tree, PVirtualNode) {
        if (once)
            return;
        once = true;
        tree->SetNodeDataSize(40);
        for (PVirtualNode n = tree->GetFirstNoInit(); n; n = tree->GetNextNoInit(n)) {
            std::memset(tree->GetNodeData<uint8_t>(n), 0xFF, 40);
            *tree->GetNodeData<int>(n) = int(n->Index);
        }
    };
    t.OnCompareNodes = [](TBaseVirtualTree* tree, PVirtualNode a, PVirtualNode b, TColumnIndex, int& r) {
        r = *tree->GetNodeData<int>(b) - *tree->GetNodeData<int>(a);
    };
    TBaseVirtualTree::ReleaseScope scope(t);
    t.Selected(first);
    t.SetSelected(first, true);
    t.SortTree(NoColumn, sdAscending);
    DropHandlers(t);
    for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
        for (int i = 4; i < 40; ++i)
            EXPECT_EQ(t.GetNodeData<uint8_t>(n)[i], 0xFF) << "byte " << i;
    ExpectConsistent(t);
}

// Set from OnFreeNode while DeleteNode, DeleteChildren or Clear frees: the tree is made again at
// the new size, no error is raised, and every node's data area of that size is its own.
TEST(HandlerRoads, NodeDataSizeFromAFreeHandlerRemakesTheTreeAtTheNewSize)
{
    const std::map<std::string, std::function<void(TestTree&)>> deletions = {
        {"DeleteNode", [](TestTree& t) { t.DeleteNode(t.GetFirstNoInit()); }},
        {"DeleteChildren", [](TestTree& t) { t.DeleteChildren(t.GetFirstNoInit()); }},
        {"Clear", [](TestTree& t) { t.Clear(); }},
    };
    for (const auto& [name, deletion] : deletions) {
        SCOPED_TRACE(name);
        TestTree t;
        t.SetNodeDataSize(8);
        t.SetRootNodeCount(4);
        t.SetChildCount(t.GetFirstNoInit(), 3);
        for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
            *t.GetNodeData<uint64_t>(n) = 1;
        bool once = false;
        t.OnFreeNode = [&](TBaseVirtualTree* tree, PVirtualNode) {
            if (!once) {
                once = true;
                tree->SetNodeDataSize(200);
            }
        };
        EXPECT_NO_THROW(deletion(t));
        DropHandlers(t);
        EXPECT_TRUE(once);
        EXPECT_EQ(t.NodeDataSize(), 200);
        // The remade rows stay, but for the clear, which goes on to take them too.
        EXPECT_EQ(t.RootNodeCount(), name == "Clear" ? 0u : 4u);
        for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
            std::memset(t.GetNodeData<uint8_t>(n), 0xA5, 200);
        ExpectConsistent(t);
    }
}

// A read-only tree keeps its nodes and a loading one makes none until the load ends: a size the
// nodes were not made with is refused, and the nodes and their data stay as they were. Without
// nodes, or once writable or loaded, the size changes.
TEST(HandlerRoads, NodeDataSizeOnAReadOnlyOrLoadingTreeWithNodesIsRefused)
{
    const std::map<std::string, std::function<void(TestTree&, bool)>> keepers = {
        {"read-only", [](TestTree& t, bool on) {
             const TVTMiscOptions misc = t.TreeOptions().MiscOptions();
             t.TreeOptions().SetMiscOptions(TVTMiscOptions(on ? misc | toReadOnly : misc & ~toReadOnly));
         }},
        {"loading", [](TestTree& t, bool on) { t.SetLoading(on); }},
    };
    for (const auto& [name, keep] : keepers) {
        SCOPED_TRACE(name);
        TestTree t;
        t.SetNodeDataSize(8);
        t.SetRootNodeCount(4);
        for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
            *t.GetNodeData<uint64_t>(n) = n->Index;
        keep(t, true);
        for (int32_t size : {96, 4}) {
            EXPECT_THROW(t.SetNodeDataSize(size), EVirtualTreeError) << size;
            EXPECT_EQ(t.NodeDataSize(), 8);
        }
        for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
            EXPECT_EQ(*t.GetNodeData<uint64_t>(n), n->Index);
        ExpectConsistent(t);
        keep(t, false);
        t.SetNodeDataSize(96);
        EXPECT_EQ(t.RootNodeCount(), 4u);
        for (PVirtualNode n = t.GetFirstNoInit(); n; n = t.GetNextNoInit(n))
            std::memset(t.GetNodeData<uint8_t>(n), 0xFF, 96);
        ExpectConsistent(t);
        t.Clear();
        keep(t, true);
        t.SetNodeDataSize(16);
        EXPECT_EQ(t.NodeDataSize(), 16);
        keep(t, false);
    }
}

// Reinitialising the children: a handler of one child deletes it and both its neighbours. The
// children before it were reinitialised already and are not asked again.
TEST(HandlerRoads, ReinitChildrenWhoseHandlerDeletesTheChildAndBothNeighboursAsksEachChildOnce)
{
    RecordingWindowPort port;
    RoadTree t(&port);
    port.SetTree(&t);
    t.AfterConstruction();
    t.SetNodeDataSize(8);
    PVirtualNode a = Add(t, nullptr, 'a');
    Add(t, nullptr, 'b');
    Add(t, nullptr, 'c');
    Add(t, nullptr, 'd');
    t.ValidateNode(nullptr, true);
    std::map<char, int> inits;
    t.OnInitNode = [&](TBaseVirtualTree* tree, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        const char name = char(*tree->GetNodeData<char16_t>(node));
        ++inits[name];
        if (name == 'c') {
            PVirtualNode before = node->PrevSibling, after = node->NextSibling;
            tree->DeleteNode(before);
            tree->DeleteNode(after);
            tree->DeleteNode(node);
        }
    };
    t.ReinitChildren(nullptr, false);
    DropHandlers(t);
    EXPECT_EQ(inits['a'], 1);
    EXPECT_EQ(inits['c'], 1);
    EXPECT_EQ(t.RootNodeCount(), 1u);
    EXPECT_EQ(t.GetFirst(), a);
    ExpectConsistent(t);
}

} // namespace
} // namespace treeview::test
