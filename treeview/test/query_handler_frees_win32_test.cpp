// Handlers of the events that only ask (texts, sizes, comparisons, saved data) and of the painting
// steps, when they delete the node they are asked about, its parent, or clear the tree: the
// operation that asked must end with a sound tree and never touch a freed node (freed blocks are
// kept out of reuse in these tests and the tree stops at one). Also the walks of the tree's own
// that call back into the application (IterateSubtree, the initialising searches).
#include "treeview/draw_tree.h"
#include "treeview/string_tree.h"
#include "treeview/test/tree_fixture.h"
#include "treeview/test/treeform_win32.h"
#include "ui/bitmap.h"
#include "ui/printer.h"
#include "ui/test/uitest.h"
#include "core/stream.h"
#include <functional>
#include <map>
#include <set>
#include <string>

namespace treeview::test {
namespace {

enum class Act { Node, Parent, Tree };
const char* ActName(Act act) { return act == Act::Node ? "node" : act == Act::Parent ? "parent" : "tree"; }
// Deletes the node, its parent, or everything.
void TakeAway(TBaseVirtualTree& tree, PVirtualNode node, Act act)
{
    switch (act) {
    case Act::Node: tree.DeleteNode(node); break;
    case Act::Parent: tree.DeleteNode(node->Parent); break;
    case Act::Tree: tree.Clear(); break;
    }
}

class QueryFrees : public TreeInForm<TVirtualStringTree> {
protected:
    QueryFrees()
    {
        tree->SetDefaultNodeHeight(20);
        tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
            text = u"r" + core::String(1, char16_t(u'0' + node->Index % 10));
        };
        form->Show();
        Pump();
    }
    ~QueryFrees() override { form.reset(); }

    // A B C D at the top; B open with b0 b1 b2; b1 (the target) open with two children.
    void Build()
    {
        fired = 0;
        tree->Clear();
        tree->SetRootNodeCount(4);
        PVirtualNode b = tree->GetNextSibling(tree->GetFirstChild(nullptr));
        tree->SetChildCount(b, 3);
        tree->SetExpanded(b, true);
        target = tree->GetNextSibling(tree->GetFirstChild(b));
        tree->SetChildCount(target, 2);
        tree->SetExpanded(target, true);
        Pump();
        freed.clear();
        tree->OnFreeNode = [this](TBaseVirtualTree*, PVirtualNode node) { freed.insert(node); };
    }
    // The same shape, nothing initialised below the top level: the target and its parent are
    // initialised by the first call that looks at them.
    void BuildCold()
    {
        fired = 0;
        tree->Clear();
        tree->SetRootNodeCount(4);
        PVirtualNode b = tree->GetFirstChildNoInit(nullptr)->NextSibling;
        tree->SetChildCount(b, 3);
        target = tree->GetFirstChildNoInit(b)->NextSibling;
        ASSERT_FALSE(HasState(target, vsInitialized));
    }
    // Frees once, when told about the target.
    void Hit(PVirtualNode node)
    {
        EXPECT_EQ(freed.count(node), 0u) << "a handler was asked about a node it was told freed";
        if (node != target || fired++)
            return;
        TakeAway(*tree, target, act);
    }
    void Paint()
    {
        InvalidateRect(tree->Handle(), nullptr, TRUE);
        UpdateWindow(tree->Handle());
    }

    std::set<PVirtualNode> freed;
    PVirtualNode target = nullptr;
    Act act = Act::Node;
    int fired = 0;
};

TEST_F(QueryFrees, AskingAndPaintingSurviveAHandlerThatFreesItsNodeItsParentOrTheTree)
{
    struct Road {
        const char* name;
        std::function<void()> arm;
        std::function<void()> drive;
    };
    auto paint = [this] { Paint(); };
    const Road roads[] = {
        {"OnGetText, painting",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         paint},
        {"OnPaintText, painting",
         [this] {
             tree->OnPaintText = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVSTTextType) { Hit(node); };
         },
         paint},
        {"OnBeforeCellPaint, painting",
         [this] {
             tree->OnBeforeCellPaint = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVTCellPaintMode,
                                              const TRect&, TRect&) { Hit(node); };
         },
         paint},
        {"OnAfterCellPaint, painting",
         [this] {
             tree->OnAfterCellPaint = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, const TRect&) {
                 Hit(node);
             };
         },
         paint},
        {"OnBeforeItemErase, painting",
         [this] {
             tree->OnBeforeItemErase = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, ui::Color&,
                                              TItemEraseAction&) { Hit(node); };
         },
         paint},
        {"OnBeforeItemPaint, painting",
         [this] {
             tree->OnBeforeItemPaint = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, bool&) { Hit(node); };
         },
         paint},
        {"OnAfterItemPaint, painting",
         [this] {
             tree->OnAfterItemPaint = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&) { Hit(node); };
         },
         paint},
        {"OnDrawText, painting",
         [this] {
             tree->OnDrawText = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, core::StringView,
                                       const TRect&, bool&) { Hit(node); };
         },
         paint},
        {"OnMeasureItem, painting",
         [this] {
             tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toVariableNodeHeight));
             tree->OnMeasureItem = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, int&) { Hit(node); };
             tree->ReinitNode(nullptr, true);
         },
         paint},
        {"OnCompareNodes, SortTree",
         [this] {
             tree->OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
                 result = int(b->Index) - int(a->Index);
                 Hit(a);
                 Hit(b);
             };
         },
         [this] { tree->SortTree(NoColumn, sdAscending); }},
        {"OnCompareNodes, Sort of the target's level",
         [this] {
             tree->OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
                 result = int(b->Index) - int(a->Index);
                 Hit(a);
                 Hit(b);
             };
         },
         [this] { tree->Sort(target->Parent, NoColumn, sdAscending); }},
        {"OnGetText, ContentToText",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] { (void)tree->ContentToText(tstAll, '\t'); }},
        {"OnGetText, ContentToText with columns",
         [this] {
             for (int i = 0; i < 2; ++i)
                 tree->Header().Columns().Add().SetWidth(150);
             tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() | hoVisible));
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] {
             (void)tree->ContentToText(tstAll, '\t');
             tree->Header().Columns().Clear();
         }},
        {"OnGetText, ContentToHTML",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] { (void)tree->ContentToHTML(tstAll); }},
        {"OnGetText, ContentToRTF",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] { (void)tree->ContentToRTF(tstAll); }},
        // The tree's own data of the selection (the target and the node after it), as the
        // clipboard asks for it from outside any other call of the tree.
        {"OnSaveNode, RenderData",
         [this] {
             tree->TreeOptions().SetSelectionOptions(TVTSelectionOptions(tree->TreeOptions().SelectionOptions() | toMultiSelect));
             tree->SetSelected(target, true);
             tree->SetSelected(target->NextSibling, true);
             tree->OnSaveNode = [this](TBaseVirtualTree*, PVirtualNode node, core::Stream&) { Hit(node); };
         },
         [this] {
             FORMATETC format{CLIPFORMAT(RegisterClipboardFormatW(L"Virtual Tree Data")), nullptr, DVASPECT_CONTENT, -1,
                              TYMED_HGLOBAL};
             STGMEDIUM medium{};
             if (SUCCEEDED(tree->RenderData(format, medium, false)))
                 ReleaseStgMedium(&medium);
         }},
        {"OnGetText, column width",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] { (void)tree->GetMaxColumnWidth(NoColumn); }},
        // The application's own calls, from outside any other call of the tree.
        {"OnGetText, AutoFitColumns",
         [this] {
             for (int i = 0; i < 2; ++i)
                 tree->Header().Columns().Add().SetWidth(150);
             tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() | hoVisible));
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] {
             tree->Header().AutoFitColumns(false, smaNoColumn);
             tree->Header().Columns().Clear();
         }},
        {"OnGetText, GetDisplayRect of the text",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] { (void)tree->GetDisplayRect(target, NoColumn, true); }},
        {"OnGetText, UpdateRanges",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] { tree->UpdateRanges(); }},
        {"OnGetText, Print",
         [this] {
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] {
             ui::MetafilePrinter printer(300, 400);
             tree->Print(&printer, false);
         }},
        {"OnBeforeItemErase, PaintTree",
         [this] {
             tree->OnBeforeItemErase = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, ui::Color&,
                                              TItemEraseAction&) { Hit(node); };
         },
         [this] {
             ui::Bitmap image(300, 400, ui::pf32bit);
             tree->PaintTree(image.Canvas(), TRect{0, 0, 300, 400}, TPoint{0, 0}, poGridLines);
         }},
        {"OnPaintText, Print",
         [this] {
             tree->OnPaintText = [this](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVSTTextType) { Hit(node); };
         },
         [this] {
             ui::MetafilePrinter printer(300, 400);
             tree->Print(&printer, false);
         }},
        {"OnGetText, incremental search",
         [this] {
             tree->SetIncrementalSearch(isAll);
             tree->SetFocusedNode(tree->GetFirst());
             tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                 text = u"t";
                 Hit(node);
             };
         },
         [this] { SendMessageW(tree->Handle(), WM_CHAR, u'q', 1); }},
    };
    for (const Road& road : roads) {
        for (Act a : {Act::Node, Act::Parent, Act::Tree}) {
            SCOPED_TRACE(std::string(road.name) + ", handler frees the " + ActName(a));
            tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() & ~toVariableNodeHeight));
            Build();
            act = a;
            road.arm();
            road.drive();
            Pump();
            Paint();
            DropHandlers(*tree);
            tree->OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, core::String& text) { text = u"x"; };
            tree->OnPaintText = nullptr;
            tree->OnBeforeCellPaint = nullptr;
            tree->OnAfterCellPaint = nullptr;
            tree->OnBeforeItemErase = nullptr;
            tree->OnDrawText = nullptr;
            tree->OnBeforeItemPaint = nullptr;
            tree->OnAfterItemPaint = nullptr;
            tree->OnMeasureItem = nullptr;
            tree->OnSaveNode = nullptr;
            EXPECT_EQ(fired, 1) << "the road never asked about the target";
            ExpectConsistent(*tree);
        }
    }
}

// The tree's own walks that initialise nodes as they go, called by the application outside any
// other call of the tree, when OnInitNode frees what it is told about (or the selected first node).
TEST_F(QueryFrees, InitialisingWalksSurviveAnInitHandlerThatFrees)
{
    struct Road {
        const char* name;
        std::function<void()> drive;
    };
    const Road roads[] = {
        {"AbsoluteIndex", [this] { (void)tree->AbsoluteIndex(target); }},
        {"TotalCount", [this] { (void)tree->TotalCount(); }},
        {"IterateSubtree, initialising",
         [this] {
             tree->IterateSubtree(nullptr, [](TBaseVirtualTree*, PVirtualNode, void*, bool&) {}, nullptr, 0, true);
         }},
        {"GetDisplayRect", [this] { (void)tree->GetDisplayRect(target, NoColumn, false); }},
        {"Text", [this] { (void)tree->Text(target, NoColumn); }},
        {"NodeHeight, variable heights",
         [this] {
             tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toVariableNodeHeight));
             (void)tree->NodeHeight(target);
             tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() & ~toVariableNodeHeight));
         }},
        {"InvalidateChildren", [this] { tree->InvalidateChildren(target->Parent, true); }},
    };
    tree->TreeOptions().SetSelectionOptions(TVTSelectionOptions(tree->TreeOptions().SelectionOptions() | toMultiSelect));
    for (const Road& road : roads) {
        for (int what = 0; what < 4; ++what) {
            const Act a = what == 3 ? Act::Node : Act(what);
            SCOPED_TRACE(std::string(road.name) + (what == 3 ? ", handler deletes the selected first node"
                                                             : std::string(", handler frees the ") + ActName(a)));
            BuildCold();
            act = a;
            PVirtualNode first = tree->GetFirstChildNoInit(nullptr);
            tree->SetSelected(first, true);
            tree->SetFocusedNode(first);
            tree->OnInitNode = [this, what, first](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
                if (what < 3)
                    Hit(node);
                else if (node == target && !fired++)
                    tree->DeleteNode(first);
            };
            // No handler is asked about a node once it was told freed.
            std::set<PVirtualNode> freed;
            tree->OnFreeNode = [&freed](TBaseVirtualTree*, PVirtualNode node) { freed.insert(node); };
            tree->OnGetText = [&freed](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
                EXPECT_EQ(freed.count(node), 0u) << "OnGetText asked about a freed node";
                text = u"x";
            };
            try {
                road.drive();
            } catch (const std::exception&) {
                // A refusal is sound as long as the tree is.
            }
            DropHandlers(*tree);
            tree->OnGetText = nullptr;
            EXPECT_EQ(fired, 1) << "the road never initialised the target";
            int32_t selected = 0;
            for (PVirtualNode n = tree->GetFirstNoInit(); n; n = tree->GetNextNoInit(n))
                selected += HasState(n, vsSelected) ? 1 : 0;
            EXPECT_EQ(tree->SelectedCount(), selected);
            ExpectConsistent(*tree);
            Pump();
            Paint();
        }
    }
}

// An IterateSubtree callback that changes the structure: deletion is refused while the walk runs,
// and the refusal leaves a sound tree with the walk ended.
TEST_F(QueryFrees, AnIterateSubtreeCallbackThatDeletesIsRefusedSoundly)
{
    const std::function<void(TBaseVirtualTree&, PVirtualNode)> changes[] = {
        [](TBaseVirtualTree& t, PVirtualNode n) { t.DeleteNode(n); },
        [](TBaseVirtualTree& t, PVirtualNode n) { t.DeleteNode(n->Parent); },
        [](TBaseVirtualTree& t, PVirtualNode) { t.Clear(); },
        [](TBaseVirtualTree& t, PVirtualNode n) { t.SetChildCount(n->Parent, 0); },
        [](TBaseVirtualTree& t, PVirtualNode n) { t.ResetNode(n->Parent); },
        [](TBaseVirtualTree& t, PVirtualNode n) { t.SetHasChildren(n->Parent, false); },
        [](TBaseVirtualTree& t, PVirtualNode n) { t.MoveTo(n, PVirtualNode(nullptr), amAddChildFirst, false); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        Build();
        const auto& change = changes[i];
        try {
            tree->IterateSubtree(nullptr, [this, &change](TBaseVirtualTree*, PVirtualNode node, void*, bool&) {
                if (node == target && !fired++)
                    change(*tree, node);
            }, nullptr, 0, true);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(fired, 1);
        EXPECT_FALSE(tree->TreeStates() & tsIterating);
        ExpectConsistent(*tree);
        Paint();
    }
}

// Saving and loading with handlers that delete the node they are told about, its parent, or
// clear the tree (once): the stream code must stop with a sound tree.
TEST_F(QueryFrees, StreamHandlersThatFreeLeaveASoundTree)
{
    enum class Road { Save, Load, AddBelowTarget };
    for (Road road : {Road::Save, Road::Load, Road::AddBelowTarget}) {
        for (Act a : {Act::Node, Act::Parent, Act::Tree}) {
            SCOPED_TRACE(std::to_string(int(road)) + std::string(", handler frees the ") + ActName(a));
            Build();
            act = a;
            // Every node saves four bytes of its own, so that loading asks OnLoadNode about it.
            tree->OnSaveNode = [](TBaseVirtualTree*, PVirtualNode, core::Stream& stream) {
                const int32_t value = 7;
                stream.WriteBuffer(&value, sizeof value);
            };
            core::MemoryStream saved;
            tree->SaveToStream(saved);
            saved.SetPosition(0);
            auto free = [this](PVirtualNode node) {
                if (fired++)
                    return;
                switch (act) {
                case Act::Node: tree->DeleteNode(node); break;
                case Act::Parent: tree->DeleteNode(node->Parent); break;
                case Act::Tree: tree->Clear(); break;
                }
            };
            // Told about a node below the top level, so that its parent can go too.
            auto below = [this](PVirtualNode node) { return node->Parent != tree->RootNode(); };
            if (road == Road::Save) {
                tree->OnSaveNode = [&](TBaseVirtualTree*, PVirtualNode node, core::Stream&) {
                    if (below(node))
                        free(node);
                };
                core::MemoryStream out;
                tree->SaveToStream(out);
            } else {
                tree->OnLoadNode = [&](TBaseVirtualTree*, PVirtualNode node, core::Stream&) {
                    if (below(node))
                        free(node);
                };
                try {
                    if (road == Road::Load)
                        tree->LoadFromStream(saved);
                    else
                        tree->AddFromStream(saved, target);
                } catch (const std::exception&) {
                    // A refused load is sound as long as the tree is.
                }
            }
            tree->OnSaveNode = nullptr;
            tree->OnLoadNode = nullptr;
            DropHandlers(*tree);
            EXPECT_GE(fired, 1) << "the handler was never asked";
            ExpectConsistent(*tree);
            Paint();
        }
    }
}

// A handler of the read that collapses or expands a node read so far: the node's subtree is linked
// but not counted yet (its heights still 0), so the collapse takes from the shown count what was
// never added to it. The tree is counted afresh after the read.
TEST_F(QueryFrees, AReadWhoseHandlerTogglesANodeNotCountedYetLeavesTheCountsRight)
{
    for (bool collapse : {true, false}) {
        SCOPED_TRACE(collapse ? "collapses the node read" : "expands the node read");
        Build();
        tree->OnSaveNode = [](TBaseVirtualTree*, PVirtualNode, core::Stream& stream) {
            const int32_t value = 7;
            stream.WriteBuffer(&value, sizeof value);
        };
        if (!collapse)
            tree->SetExpanded(target, false);
        core::MemoryStream saved;
        tree->SaveToStream(saved);
        saved.SetPosition(0);
        tree->OnLoadNode = [&](TBaseVirtualTree*, PVirtualNode node, core::Stream& stream) {
            int32_t value = 0;
            stream.ReadBuffer(&value, sizeof value);
            if (node->ChildCount > 0 && !fired++)
                tree->SetExpanded(node, !collapse);
        };
        tree->LoadFromStream(saved);
        tree->OnSaveNode = nullptr;
        tree->OnLoadNode = nullptr;
        EXPECT_GE(fired, 1) << "the handler was never asked about a node with children";
        ExpectConsistent(*tree);
        Paint();
    }
}

// Handlers that cascade far deeper than one level: a node told freed deletes its parent. Deleting
// one leaf of a chain five levels deep then takes the whole chain, each deletion nested in the last.
TEST_F(QueryFrees, CascadingHandlersDeepInsideOneDeletionLeaveASoundTree)
{
    tree->Clear();
    tree->SetRootNodeCount(2);
    PVirtualNode run = tree->GetFirstChild(nullptr);
    for (int level = 0; level < 5; ++level) {
        tree->SetChildCount(run, 2);
        tree->SetExpanded(run, true);
        run = tree->GetFirstChild(run);
    }
    Pump();
    int told = 0;
    tree->OnFreeNode = [this, &told](TBaseVirtualTree*, PVirtualNode node) {
        ++told;
        if (PVirtualNode parent = node->Parent; parent != tree->RootNode() && !TBaseVirtualTree::IsDeleted(parent))
            tree->DeleteNode(parent);
    };
    tree->DeleteNode(run);
    EXPECT_EQ(told, 11);   // the chain of five with one sibling each, and the top node
    DropHandlers(*tree);
    ExpectConsistent(*tree);
    EXPECT_EQ(tree->RootNode()->ChildCount, 1u);
    Paint();
}

// A compare handler may change the tree in other ways than deleting: here it adds a node to another
// level of a tree that sorts itself, so that level is sorted while the first one still is.
TEST_F(QueryFrees, ACompareHandlerThatSortsAnotherLevelLeavesBothLevelsSound)
{
    Build();
    PVirtualNode b = target->Parent;
    tree->TreeOptions().SetAutoOptions(TVTAutoOptions(tree->TreeOptions().AutoOptions() | toAutoSort));
    tree->Header().SetSortColumn(NoColumn);
    tree->OnCompareNodes = [this, b](TBaseVirtualTree*, PVirtualNode x, PVirtualNode y, TColumnIndex, int& result) {
        result = int(y->Index) - int(x->Index);
        if (!fired++)
            tree->AddChild(b);
    };
    tree->Sort(nullptr, NoColumn, sdAscending);
    DropHandlers(*tree);
    EXPECT_EQ(fired > 0, true);
    EXPECT_EQ(tree->RootNode()->ChildCount, 4u);
    EXPECT_EQ(b->ChildCount, 4u);
    ExpectConsistent(*tree);
    Paint();
}

// The owner-draw tree's own events: once a handler of a cell's painting, sizing or hint deleted
// the node (its parent, or everything), the drawing, width and hint events are not asked about it.
class DrawQueryFrees : public TreeInForm<TVirtualDrawTree> {
protected:
    DrawQueryFrees()
    {
        tree->SetDefaultNodeHeight(20);
        tree->SetShowHint(true);
        tree->SetHintMode(hmHint);
        form->Show();
        Pump();
    }
    // The handlers capture the test's locals.
    ~DrawQueryFrees() override
    {
        DropHandlers(*tree);
        tree->OnDrawNode = nullptr;
        tree->OnDrawHint = nullptr;
        tree->OnGetCellContentMargin = nullptr;
        tree->OnBeforeCellPaint = nullptr;
        tree->OnGetNodeWidth = nullptr;
        tree->OnGetHintSize = nullptr;
    }
    void Paint()
    {
        InvalidateRect(tree->Handle(), nullptr, TRUE);
        UpdateWindow(tree->Handle());
    }
};

TEST_F(DrawQueryFrees, DrawingSizingAndHintsSkipANodeAHandlerFreed)
{
    enum class Road { BeforeCellPaint, NodeWidth, HintSize };
    std::set<PVirtualNode> freed;
    PVirtualNode target = nullptr;
    Act act = Act::Node;
    int fired = 0;
    auto ask = [&](PVirtualNode node) {
        EXPECT_EQ(freed.count(node), 0u) << "a handler was asked about a node it was told freed";
    };
    auto hit = [&](PVirtualNode node) {
        ask(node);
        if (node != target || fired++)
            return;
        TakeAway(*tree, target, act);
    };
    const std::pair<Road, const char*> roads[] = {{Road::BeforeCellPaint, "OnBeforeCellPaint, painting"},
                                                  {Road::NodeWidth, "OnGetNodeWidth, painting"},
                                                  {Road::HintSize, "OnGetHintSize, hint"}};
    for (auto [road, name] : roads) {
        for (Act a : {Act::Node, Act::Parent, Act::Tree}) {
            SCOPED_TRACE(std::string(name) + ", handler frees the " + ActName(a));
            tree->Clear();
            tree->SetRootNodeCount(2);
            PVirtualNode parent = tree->GetFirst();
            tree->SetChildCount(parent, 2);
            tree->SetExpanded(parent, true);
            target = tree->GetFirstChild(parent);
            Pump();
            freed.clear();
            fired = 0;
            act = a;
            tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { freed.insert(node); };
            tree->OnDrawNode = [&](TBaseVirtualTree*, const TVTPaintInfo& info) { ask(info.Node); };
            tree->OnDrawHint = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, TColumnIndex) { ask(node); };
            tree->OnGetCellContentMargin = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex,
                                               TVTCellContentMarginType, TPoint&) { ask(node); };
            tree->OnBeforeCellPaint = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVTCellPaintMode,
                                          const TRect&, TRect&) {
                if (road == Road::BeforeCellPaint)
                    hit(node);
                else
                    ask(node);
            };
            tree->OnGetNodeWidth = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, int&) {
                if (road == Road::NodeWidth)
                    hit(node);
                else
                    ask(node);
            };
            tree->OnGetHintSize = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TRect& r) {
                r = TRect{0, 0, 40, 16};
                hit(node);
            };
            if (road == Road::HintSize) {
                const TRect row = tree->GetDisplayRect(target, NoColumn, false);
                ui::HintInfo info;
                info.HintControl = tree;
                info.CursorPos = POINT{row.Left + 2, row.Top + 2};
                EXPECT_EQ(tree->Perform(ui::CM_HINTSHOW, 0, LPARAM(&info)), 1) << "a hint about a node that went";
            } else {
                Paint();
            }
            EXPECT_EQ(fired, 1) << "the road never asked about the target";
            ExpectConsistent(*tree);
        }
    }
}

// A hit test on a row not initialised yet, whose OnInitNode removes the row (or everything): the
// caller gets no node, never the freed one.
TEST_F(QueryFrees, AHitTestAnswersNoNodeWhenTheInitHandlerDeletesTheRowHit)
{
    for (Act a : {Act::Node, Act::Tree}) {
        SCOPED_TRACE(std::string("handler frees the ") + ActName(a));
        BuildCold();
        act = a;
        target = tree->GetFirstChildNoInit(nullptr)->NextSibling->NextSibling;   // C, the third row
        // Inside an update the window measures no rows, which would initialise the target.
        tree->BeginUpdate();
        tree->ResetNode(target);
        ASSERT_FALSE(HasState(target, vsInitialized));
        tree->OnInitNode = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) { Hit(node); };
        THitInfo info;
        tree->GetHitTestInfoAt(30, 2 * 20 + 10, true, info);
        DropHandlers(*tree);
        tree->EndUpdate();
        EXPECT_EQ(fired, 1) << "the hit test never initialised the target";
        EXPECT_EQ(info.HitNode, nullptr);
        EXPECT_EQ(info.HitPositions, THitPositions(hiNowhere));
        ExpectConsistent(*tree);
    }
}

// Roads where a handler is raised from a call of the application or of the system rather than from
// one of the tree's messages: a hint asked or drawn, the clipboard asking, wheel panning, a line
// style set, a window made, a drag begun, a drop handed over. Each raises it
// inside a release scope; the test builds' check stops the program otherwise, naming the road.
TEST_F(QueryFrees, RoadsFromOutsideTheTreesMessagesRaiseHandlersInsideAScope)
{
    const auto quiet = [](auto&&...) {};
    Build();
    tree->OnStateChange = quiet;
    tree->OnGetHint = quiet;
    tree->OnBeforeCellPaint = quiet;
    tree->OnCreateDataObject = quiet;
    tree->OnGetUserClipboardFormats = quiet;
    tree->OnRenderOLEData = quiet;
    tree->OnGetLineStyle = quiet;
    TVTTooltipLineBreakStyle lineBreak = hlbDefault;
    (void)tree->NodeHintText(target, 0, lineBreak);
    (void)tree->QueryContentMargin(target, 0, ccmtAllSides, nullptr);
    tree->CancelCutOrCopy();
    if (IDataObject* object = tree->CreateDataObject(false))
        object->Release();
    std::vector<FORMATETC> formats;
    tree->NativeClipboardFormats(formats);
    FORMATETC format{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
    STGMEDIUM medium{};
    (void)tree->RenderData(format, medium, false);
    tree->BeginWheelPanning(POINT{20, 20});
    tree->EndWheelPanning();
    tree->SetLineStyle(lsCustomStyle);
    tree->RecreateWnd();
    tree->HandleNeeded();
    Pump();
    // The application starts a drag of the class library from code of its own (the release that
    // ends the drag's loop is queued first), asks for the drag manager and hands a drop over.
    tree->OnCreateDragManager = quiet;
    tree->SetDragType(dtVCL);
    PostMessageW(tree->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    tree->BeginDrag(true);
    (void)tree->DragManager();
    if (IDataObject* object = tree->CreateDataObject(false)) {
        DWORD effect = DROPEFFECT_COPY;
        (void)tree->ProcessDrop(object, tree->GetFirst(), effect, amInsertAfter);
        object->Release();
    }
    Pump();
    // The class library's click, made by the application: its events are not the tree's, so the
    // check cannot see them; the handler asks.
    bool clickInScope = false;
    tree->OnClick = [&](core::Object*) { clickInScope = tree->InReleaseScope(); };
    tree->Click();
    tree->OnClick = nullptr;
    EXPECT_TRUE(clickInScope);
    DropHandlers(*tree);
}

// The string tree's node-stream steps are public: the application may write or read one node's
// chunks itself. The save, text and new-text handlers they raise run inside a scope, as every other
// public call's do. (The scope check is off here so that a miss is counted, not a stop.)
TEST_F(QueryFrees, TheStringTreesPublicNodeStreamStepsRaiseHandlersInsideAScope)
{
    Build();
    tree->StringTreeOptions().SetStringOptions(tree->StringOptions() | toSaveCaptions);
    struct Check {
        std::map<std::string, bool> inScope;
    } seen;
    std::string road;
    auto note = [&](TBaseVirtualTree* t) {
        auto [it, added] = seen.inScope.emplace(road, t->InReleaseScope());
        if (!added)
            it->second = it->second && t->InReleaseScope();
    };
    tree->OnSaveNode = [&](TBaseVirtualTree* t, PVirtualNode, core::Stream&) { note(t); };
    tree->OnGetText = [&](TBaseVirtualTree* t, PVirtualNode, TColumnIndex, TVSTTextType, core::String& text) {
        note(t);
        text = u"caption";
    };
    tree->OnNewText = [&](TBaseVirtualTree* t, PVirtualNode, TColumnIndex, core::StringView) { note(t); };
    const bool checked = g_check_handler_scopes.exchange(false);
    core::MemoryStream stream;
    road = "WriteChunks";
    tree->WriteChunks(stream, target);
    road = "WriteCaptionChunk";
    tree->WriteCaptionChunk(stream, target);
    road = "ReadChunk";
    core::MemoryStream caption;
    caption.WriteUInt16(u'x');
    caption.SetPosition(0);
    (void)tree->ReadChunk(caption, NodeStreamVersion, target, CaptionChunk, 2);
    g_check_handler_scopes = checked;
    DropHandlers(*tree);
    tree->OnSaveNode = nullptr;
    tree->OnGetText = nullptr;
    tree->OnNewText = nullptr;
    for (const char* name : {"WriteChunks", "WriteCaptionChunk", "ReadChunk"}) {
        ASSERT_TRUE(seen.inScope.count(name)) << name << ": no handler raised";
        EXPECT_TRUE(seen.inScope[name]) << name << " raised a handler outside a release scope";
    }
}

// The draw tree's hint and margin queries, which the hint window's painting reaches outside any
// call of the tree.
TEST_F(DrawQueryFrees, HintAndMarginHandlersRunInsideAScope)
{
    const auto quiet = [](auto&&...) {};
    tree->SetRootNodeCount(3);
    tree->OnDrawHint = quiet;
    tree->OnGetHintSize = quiet;
    tree->OnGetCellContentMargin = quiet;
    PVirtualNode node = tree->GetFirst();
    TRect r{0, 0, 40, 16};
    tree->QueryHintSize(node, 0, r);
    ui::Bitmap bitmap;
    bitmap.SetSize(40, 16);
    TCanvas canvas(bitmap.Canvas().Handle());
    tree->DrawHint(&canvas, node, r, 0);
    (void)tree->QueryContentMargin(node, 0, ccmtAllSides, nullptr);
}

} // namespace
} // namespace treeview::test
