// Handlers that free what they are told about: for each event that hands a node to the
// application, reached by its real road (keys, mouse, a program's call), a handler deletes that
// node, deletes its parent or clears the tree. The operation must end with a sound tree and never
// touch a freed node (the tests keep freed blocks out of reuse and the tree stops at one).
#include "core/stream.h"
#include "treeview/edit_link.h"
#include "treeview/string_tree.h"
#include "treeview/test/tree_fixture.h"
#include "treeview/test/treeform_win32.h"
#include "ui/test/uitest.h"
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace treeview::test {
namespace {

class FreeingTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    using TVirtualStringTree::FinishCutOrCopy;
    using TVirtualStringTree::MarkCutCopySet;
    using TVirtualStringTree::ChangeStates;
};

enum class Act { Node, Parent, Tree };

class HandlerFrees : public TreeInForm<FreeingTree> {
protected:
    HandlerFrees()
    {
        tree->SetDefaultNodeHeight(20);
        tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
            text = node == target ? u"qq" : u"r" + core::String(1, char16_t(u'0' + node->Index % 10));
        };
        form->Show();
        Pump();
    }
    ~HandlerFrees() override
    {
        Disarm();
        tree->OnGetText = nullptr;
        form.reset();
    }

    // A B C D at the top; B open with b0 b1 b2; b1 (the target) closed with two children.
    void Build()
    {
        tree->SetRootNodeCount(0);
        tree->SetRootNodeCount(4);
        PVirtualNode b = tree->GetFirstChild(nullptr);
        b = tree->GetNextSibling(b);
        tree->SetChildCount(b, 3);
        tree->SetExpanded(b, true);
        target = tree->GetNextSibling(tree->GetFirstChild(b));
        tree->SetChildCount(target, 2);
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            tree->SetCheckType(n, ctCheckBox);
        Pump();
    }
    void Disarm()
    {
        tree->OnChecking = nullptr;
        tree->OnChecked = nullptr;
        tree->OnNewText = nullptr;
        tree->OnEdited = nullptr;
        tree->OnEditCancelled = nullptr;
        tree->OnColumnDblClick = nullptr;
        tree->OnNodeHeightDblClickResize = nullptr;
        tree->OnExpanding = nullptr;
        tree->OnExpanded = nullptr;
        tree->OnCollapsing = nullptr;
        tree->OnCollapsed = nullptr;
        tree->OnFocusChanging = nullptr;
        tree->OnFocusChanged = nullptr;
        tree->OnChange = nullptr;
        tree->OnHotChange = nullptr;
        tree->OnIncrementalSearch = nullptr;
        tree->OnGetPopupMenu = nullptr;
        tree->OnDragAllowed = nullptr;
        tree->OnEditing = nullptr;
        tree->OnStructureChange = nullptr;
    }
    // What every handler of the table does, once, when it is told about the target.
    void Hit(PVirtualNode node)
    {
        if (node != target || fired++)
            return;
        Free();
    }
    void Free()
    {
        switch (act) {
        case Act::Node: tree->DeleteNode(target); break;
        case Act::Parent: tree->DeleteNode(target->Parent); break;
        case Act::Tree: tree->Clear(); break;
        }
    }

    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(tree->Handle(), msg, w, l); }
    void Key(WPARAM key)
    {
        Send(WM_KEYDOWN, key, 1);
        Send(WM_KEYUP, key, 0xC0000001);
    }
    int Centre() { const TRect r = tree->GetDisplayRect(target, NoColumn, false); return (r.Top + r.Bottom) / 2; }
    // The client point on the target's row where a hit test reports the positions.
    LPARAM At(THitPositions positions, int y = -1)
    {
        if (y < 0)
            y = Centre();
        for (int x = 0; x < tree->ClientWidth(); ++x) {
            THitInfo info;
            tree->GetHitTestInfoAt(x, y, true, info);
            if (info.HitPositions & positions)
                return MAKELPARAM(x, y);
        }
        ADD_FAILURE() << "no such place on the row";
        return 0;
    }
    void Click(LPARAM at)
    {
        Send(WM_LBUTTONDOWN, MK_LBUTTON, at);
        Send(WM_LBUTTONUP, 0, at);
    }
    void DoubleClick(LPARAM at)
    {
        Click(at);
        Send(WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        Send(WM_LBUTTONUP, 0, at);
    }
    void SetOption(TVTMiscOptions misc) { tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | misc)); }
    void SetSelectionOption(TVTSelectionOptions option)
    {
        tree->TreeOptions().SetSelectionOptions(TVTSelectionOptions(tree->TreeOptions().SelectionOptions() | option));
    }
    void ShowColumns()
    {
        for (int i = 0; i < 2; ++i)
            tree->Header().Columns().Add().SetWidth(150);
        tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() | hoVisible));
        Pump();
    }
    void Edit()
    {
        SetOption(toEditable);
        ASSERT_TRUE(tree->EditNode(target, NoColumn));
    }
    HWND Editor()
    {
        auto* link = dynamic_cast<TStringEditLink*>(tree->EditLink().get());
        return link && link->Edit() ? link->Edit()->Handle() : nullptr;
    }
    void EditorKey(WPARAM key)
    {
        HWND editor = Editor();
        ASSERT_NE(editor, nullptr);
        SendMessageW(editor, WM_CHAR, u'z', 0);
        SendMessageW(editor, WM_KEYDOWN, key, 0);
        SendMessageW(editor, WM_KEYUP, key, 0xC0000000);
    }

    PVirtualNode target = nullptr;
    Act act = Act::Node;
    int fired = 0;
};

TEST_F(HandlerFrees, EveryNodeEventSurvivesAHandlerThatFreesItsNodeItsParentOrTheTree)
{
    struct Road {
        const char* name;
        std::function<void()> arm;     // options, state and the handler
        std::function<void()> drive;   // the road that fires the event
    };
    const TVTMiscOptions baseMisc = tree->TreeOptions().MiscOptions();
    const TVTSelectionOptions baseSelection = tree->TreeOptions().SelectionOptions();
    const TVTPaintOptions basePaint = tree->TreeOptions().PaintOptions();
    auto checked = [this] {
        SetOption(toCheckSupport);
        tree->OnChecked = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); };
    };
    auto checking = [this] {
        SetOption(toCheckSupport);
        tree->OnChecking = [this](TBaseVirtualTree*, PVirtualNode node, TCheckState&, bool&) { Hit(node); };
    };
    auto newText = [this] {
        tree->OnNewText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, core::StringView) { Hit(node); };
    };
    auto expanding = [this] {
        tree->OnExpanding = [this](TBaseVirtualTree*, PVirtualNode node, bool&) { Hit(node); };
    };
    auto expanded = [this] { tree->OnExpanded = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); }; };
    auto collapsing = [this] {
        tree->SetExpanded(target, true);
        tree->OnCollapsing = [this](TBaseVirtualTree*, PVirtualNode node, bool&) { Hit(node); };
    };
    auto collapsed = [this] {
        tree->SetExpanded(target, true);
        tree->OnCollapsed = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); };
    };
    auto focusChanging = [this] {
        tree->SetFocusedNode(tree->GetPreviousSibling(target));
        tree->OnFocusChanging = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TColumnIndex, TColumnIndex,
                                       bool&) { Hit(node); };
    };
    auto focusChanged = [this] {
        tree->SetFocusedNode(tree->GetPreviousSibling(target));
        tree->OnFocusChanged = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex) { Hit(node); };
    };
    auto change = [this] {
        tree->SetChangeDelay(0);
        tree->SetFocusedNode(tree->GetPreviousSibling(target));
        tree->OnChange = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); };
    };
    // The edit is cancelled by a structure change on the edited node or around it; the handler
    // frees what the change is about to use.
    auto editCancelled = [this] {
        Edit();
        tree->OnEditCancelled = [this](TBaseVirtualTree*, TColumnIndex) {
            if (!fired++)
                Free();
        };
    };
    auto select = [this] {
        tree->TreeOptions().SetSelectionOptions(TVTSelectionOptions(tree->TreeOptions().SelectionOptions() | toMultiSelect));
        tree->SetSelected(tree->GetPreviousSibling(target), true);
        tree->SetSelected(target, true);
    };
    auto structureChange = [this] {
        tree->SetChangeDelay(0);
        tree->OnStructureChange = [this](TBaseVirtualTree*, PVirtualNode node, TChangeReason) { Hit(node); };
    };
    // Told about the focused target as the node the focus leaves.
    auto focusLeaving = [this] {
        tree->SetFocusedNode(target);
        tree->OnFocusChanging = [this](TBaseVirtualTree*, PVirtualNode old, PVirtualNode, TColumnIndex, TColumnIndex,
                                       bool&) { Hit(old); };
    };
    // Told about the target as the node the focus would go to.
    auto focusAsked = [this] {
        tree->OnFocusChanging = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TColumnIndex, TColumnIndex,
                                       bool&) { Hit(node); };
    };
    const Road roads[] = {
        {"OnChecked, space", checked, [this] { tree->SetFocusedNode(target); Key(VK_SPACE); }},
        {"OnChecked, mouse", checked, [this] { Click(At(hiOnItemCheckbox)); }},
        {"OnChecked, CheckState", checked, [this] { tree->SetCheckState(target, csCheckedNormal); }},
        {"OnChecking, space", checking, [this] { tree->SetFocusedNode(target); Key(VK_SPACE); }},
        {"OnChecking, mouse", checking, [this] { Click(At(hiOnItemCheckbox)); }},
        {"OnChecking, double click", checking, [this] { DoubleClick(At(hiOnItemCheckbox)); }},
        {"OnNewText, Text", newText, [this] { tree->SetText(target, NoColumn, u"new"); }},
        {"OnNewText, editor's Enter", [this, newText] { newText(); Edit(); }, [this] { EditorKey(VK_RETURN); }},
        {"OnEdited, editor's Enter",
         [this] {
             Edit();
             tree->OnEdited = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex) { Hit(node); };
         },
         [this] { EditorKey(VK_RETURN); }},
        {"OnEditCancelled, editor's Escape", editCancelled, [this] { EditorKey(VK_ESCAPE); }},
        {"OnEditCancelled, DeleteSelectedNodes", [this, select, editCancelled] { select(); editCancelled(); },
         [this] { tree->DeleteSelectedNodes(); }},
        {"OnEditCancelled, cut nodes deleted",
         [this, select, editCancelled] {
             select();
             tree->MarkCutCopySet();
             tree->ChangeStates(tsCutPending, 0);
             editCancelled();
         },
         [this] { tree->FinishCutOrCopy(); }},
        {"OnEditCancelled, child count of the parent", editCancelled,
         [this] { tree->SetChildCount(target->Parent, 0); }},
        {"OnEditCancelled, parent loses its children", editCancelled,
         [this] { tree->SetHasChildren(target->Parent, false); }},
        {"OnEditCancelled, parent's children initialised anew",
         [this, editCancelled] {
             tree->OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { count = 0; };
             editCancelled();
         },
         [this] { tree->ReinitChildren(target->Parent, false); }},
        {"OnEditCancelled, ResetNode", editCancelled, [this] { tree->ResetNode(target); }},
        {"OnEditCancelled, AddChild", editCancelled, [this] { tree->AddChild(target); }},
        {"OnEditCancelled, InsertNode", editCancelled, [this] { tree->InsertNode(target, amInsertAfter); }},
        {"OnColumnDblClick, full row toggles",
         [this] {
             SetOption(toToggleOnDblClick);
             tree->TreeOptions().SetSelectionOptions(TVTSelectionOptions(tree->TreeOptions().SelectionOptions() | toFullRowSelect));
             tree->OnColumnDblClick = [this](TBaseVirtualTree*, TColumnIndex, ui::ShiftState) {
                 if (!fired++)
                     Free();
             };
         },
         [this] { DoubleClick(MAKELPARAM(300, Centre())); }},
        {"OnNodeHeightDblClickResize, lower edge",
         [this] {
             TVirtualTreeColumn& column = tree->Header().Columns().Add();
             column.SetWidth(200);
             column.SetOptions(TVTColumnOptions(column.Options() | coFixed));
             tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() | hoVisible));
             SetOption(TVTMiscOptions(toNodeHeightResize | toNodeHeightDblClickResize));
             tree->SetNodeHeight(target, 30);
             Pump();
             tree->OnNodeHeightDblClickResize = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, ui::ShiftState,
                                                       TPoint, bool&) { Hit(node); };
         },
         [this] {
             const int bottom = tree->GetDisplayRect(target, NoColumn, false).Bottom - 2;
             DoubleClick(At(hiOnItem, bottom));
         }},
        {"OnExpanding, right key", expanding, [this] { tree->SetFocusedNode(target); Key(VK_RIGHT); }},
        {"OnExpanding, button", expanding, [this] { Click(At(hiOnItemButton)); }},
        {"OnExpanding, Expanded", expanding, [this] { tree->SetExpanded(target, true); }},
        {"OnExpanded, right key", expanded, [this] { tree->SetFocusedNode(target); Key(VK_RIGHT); }},
        {"OnExpanded, button", expanded, [this] { Click(At(hiOnItemButton)); }},
        {"OnExpanded, double click", [this, expanded] { SetOption(toToggleOnDblClick); expanded(); },
         [this] { DoubleClick(At(hiOnItemLabel)); }},
        {"OnExpanded, FullExpand", expanded, [this] { tree->FullExpand(); }},
        {"OnCollapsing, left key", collapsing, [this] { tree->SetFocusedNode(target); Key(VK_LEFT); }},
        {"OnCollapsing, ToggleNode", collapsing, [this] { tree->ToggleNode(target); }},
        {"OnCollapsed, left key", collapsed, [this] { tree->SetFocusedNode(target); Key(VK_LEFT); }},
        {"OnCollapsed, button", collapsed, [this] { Click(At(hiOnItemButton)); }},
        {"OnCollapsed, FullCollapse", collapsed, [this] { tree->FullCollapse(); }},
        {"OnFocusChanging, down key", focusChanging, [this] { Key(VK_DOWN); }},
        {"OnFocusChanging, click", focusChanging, [this] { Click(At(hiOnItemLabel)); }},
        {"OnFocusChanging, FocusedNode", focusChanging, [this] { tree->SetFocusedNode(target); }},
        {"OnFocusChanged, down key", focusChanged, [this] { Key(VK_DOWN); }},
        {"OnFocusChanged, click", focusChanged, [this] { Click(At(hiOnItemLabel)); }},
        {"OnFocusChanged, FocusedNode", focusChanged, [this] { tree->SetFocusedNode(target); }},
        {"OnChange, down key", change, [this] { Key(VK_DOWN); }},
        {"OnChange, click", change, [this] { Click(At(hiOnItemLabel)); }},
        {"OnChange, Selected", change, [this] { tree->SetSelected(target, true); }},
        {"OnHotChange, mouse move",
         [this] {
             tree->TreeOptions().SetPaintOptions(TVTPaintOptions(tree->TreeOptions().PaintOptions() | toHotTrack));
             tree->OnHotChange = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node) { Hit(node); };
         },
         [this] { Send(WM_MOUSEMOVE, 0, At(hiOnItemLabel)); }},
        {"OnIncrementalSearch, typing",
         [this] {
             tree->SetIncrementalSearch(isAll);
             tree->SetFocusedNode(tree->GetFirst());
             tree->OnIncrementalSearch = [this](TBaseVirtualTree*, PVirtualNode node, core::StringView, int& result) {
                 result = node == target ? 0 : 1;
                 Hit(node);
             };
         },
         [this] {
             Send(WM_KEYDOWN, 'Q', 1);
             Send(WM_CHAR, u'q', 1);
             Send(WM_KEYUP, 'Q', 0xC0000001);
         }},
        {"OnGetPopupMenu, right click",
         [this] {
             tree->OnGetPopupMenu = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, int, int, bool&,
                                           TPopupMenu*&) { Hit(node); };
         },
         [this] {
             const LPARAM at = At(hiOnItemLabel);
             Send(WM_RBUTTONDOWN, MK_RBUTTON, at);
             Send(WM_RBUTTONUP, 0, at);
             POINT screen{short(LOWORD(at)), short(HIWORD(at))};
             ClientToScreen(tree->Handle(), &screen);
             Send(WM_CONTEXTMENU, WPARAM(tree->Handle()), MAKELPARAM(screen.x, screen.y));
         }},
        {"OnStructureChange, DeleteNode of a child",
         [this] {
             tree->SetChangeDelay(0);
             tree->OnStructureChange = [this](TBaseVirtualTree*, PVirtualNode node, TChangeReason) { Hit(node); };
         },
         [this] { tree->DeleteNode(tree->GetFirstChild(target)); }},
        {"OnChange, DeleteNode of a selected node",
         [this, select] {
             select();
             tree->OnChange = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); };
         },
         [this] { tree->DeleteNode(target); }},
        {"OnDragAllowed, press",
         [this] {
             tree->OnDragAllowed = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, bool&) { Hit(node); };
         },
         [this] { Click(At(hiOnItemLabel)); }},
        {"OnEditing, F2",
         [this] {
             SetOption(toEditable);
             tree->SetFocusedNode(target);
             tree->OnEditing = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, bool&) { Hit(node); };
         },
         [this] { Key(VK_F2); }},
        {"OnEditing, EditNode",
         [this] {
             SetOption(toEditable);
             tree->OnEditing = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, bool&) { Hit(node); };
         },
         [this] { tree->EditNode(target, NoColumn); }},
        // The node's own structure change, delivered while its deletion or reset goes on.
        {"OnStructureChange, DeleteNode of the node with children", structureChange, [this] { tree->DeleteNode(target); }},
        {"OnStructureChange, HasChildren off", structureChange, [this] { tree->SetHasChildren(target, false); }},
        {"OnStructureChange, ResetNode", structureChange, [this] { tree->ResetNode(target); }},
        {"OnStructureChange, AddChild", structureChange, [this] { EXPECT_EQ(tree->AddChild(target), nullptr); }},
        {"OnStructureChange, child count down", structureChange, [this] { tree->SetChildCount(target, 1); }},
        // The focus leaves a node that is being deleted.
        {"OnFocusChanging, DeleteNode of the focused node", focusLeaving, [this] { tree->DeleteNode(target); }},
        {"OnFocusChanging, DeleteSelectedNodes with the focused node", [this, select, focusLeaving] { select(); focusLeaving(); },
         [this] { tree->DeleteSelectedNodes(); }},
        {"OnFocusChanging, parent's children deleted", focusLeaving, [this] { tree->DeleteChildren(target->Parent); }},
        // Keys that ask OnFocusChanging or OnChange before they focus a row taken earlier.
        {"OnFocusChanging, Home with columns",
         [this, focusAsked] {
             ShowColumns();
             tree->SetFocusedNode(target);
             focusAsked();
         },
         [this] { Key(VK_HOME); }},
        {"OnFocusChanging, Tab with extended focus",
         [this, focusAsked] {
             ShowColumns();
             SetSelectionOption(toExtendedFocus);
             tree->SetFocusedNode(target);
             tree->SetFocusedColumn(0);
             focusAsked();
         },
         [this] { Key(VK_TAB); }},
        {"OnChange, Shift+Up leaves the range",
         [this] {
             SetSelectionOption(toMultiSelect);
             tree->SetChangeDelay(0);
             tree->SetFocusedNode(tree->GetPreviousSibling(target));
             tree->SetSelected(tree->GetPreviousSibling(target), true);
             {
                 ui::test::KeysDown shift({VK_SHIFT});
                 Key(VK_DOWN);
             }
             tree->OnChange = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); };
         },
         [this] {
             ui::test::KeysDown shift({VK_SHIFT});
             Key(VK_UP);
         }},
        {"OnChange, Shift+click on the range anchor",
         [this] {
             SetSelectionOption(toMultiSelect);
             tree->SetChangeDelay(0);
             Click(At(hiOnItemLabel));
             tree->OnChange = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); };
         },
         [this] {
             ui::test::KeysDown shift({VK_SHIFT});
             Click(At(hiOnItemLabel));
         }},
        {"OnChange, right button release asks for the popup",
         [this] {
             SetSelectionOption(toRightClickSelect);
             tree->SetChangeDelay(0);
             tree->OnChange = [this](TBaseVirtualTree*, PVirtualNode node) { Hit(node); };
             tree->OnGetPopupMenu = [](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, int, int, bool&, TPopupMenu*&) {
                 EXPECT_FALSE(node && (TBaseVirtualTree::IsDeleted(node) || NodePool::IsFreedBlock(node)));
             };
         },
         [this] {
             const LPARAM at = At(hiOnItemLabel);
             Send(WM_RBUTTONDOWN, MK_RBUTTON, at);
             Send(WM_RBUTTONUP, 0, at);
         }},
        // A caption read from a stream: the copy being read, its parent or everything goes.
        {"OnNewText, CopyTo reads the copy's captions",
         [this] {
             tree->OnNewText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, core::StringView) {
                 if (fired++)
                     return;
                 target = node;
                 Free();
             };
         },
         [this] { tree->CopyTo(target, target, amInsertAfter, false); }},
    };
    const Act acts[] = {Act::Node, Act::Parent, Act::Tree};
    const char* actNames[] = {"deletes the node", "deletes its parent", "clears the tree"};
    for (const Road& road : roads) {
        for (Act a : acts) {
            SCOPED_TRACE(std::string(road.name) + ": the handler " + actNames[int(a)]);
            tree->TreeOptions().SetMiscOptions(baseMisc);
            tree->TreeOptions().SetSelectionOptions(baseSelection);
            tree->TreeOptions().SetPaintOptions(basePaint);
            tree->Header().Columns().Clear();
            tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() & ~hoVisible));
            tree->OnInitChildren = nullptr;
            Build();
            tree->SetFocus();
            act = a;
            fired = 0;
            road.arm();
            road.drive();
            Pump();
            Disarm();
            // A deleted node may be told about again while it goes (OnChange of its deselection).
            EXPECT_GE(fired, 1) << "the road did not reach the handler";
            EXPECT_FALSE(tree->IsEditing());
            ExpectConsistent(*tree);
            // Nothing the tree keeps is a node that went.
            for (PVirtualNode kept : {tree->FocusedNode(), tree->RangeAnchor(), tree->HotNode(), tree->DropTargetNode()})
                EXPECT_FALSE(kept && (TBaseVirtualTree::IsDeleted(kept) || NodePool::IsFreedBlock(kept)));
            // The tree stays usable: every node reached from the top is live.
            for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
                tree->InvalidateNode(n);
            EXPECT_TRUE(m_errors.empty()) << (m_errors.empty() ? "" : std::string(m_errors[0].begin(), m_errors[0].end()));
            m_errors.clear();
            if (tree->IsEditing())
                tree->CancelEditNode();
            Send(WM_CANCELMODE);
            tree->SetChangeDelay(0);
        }
    }
}

// A handler of one of a row's paint events deletes the row's node, its parent or everything: the
// rest of the paint asks no event about a node the application was told is freed.
TEST_F(HandlerFrees, ThePaintAsksNothingMoreAboutARowAHandlerDeleted)
{
    std::set<PVirtualNode> gone;
    int late = 0;
    auto told = [&](PVirtualNode node) {
        if (gone.count(node))
            ++late;
    };
    auto arm = [&](const char* deleter) {
        const std::string d = deleter;
        tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { gone.insert(node); };
        tree->OnGetText = [&, d](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
            told(node);
            text = u"row";
            if (d == "OnGetText")
                Hit(node);
        };
        tree->OnPaintText = [&, d](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVSTTextType) {
            told(node);
            if (d == "OnPaintText")
                Hit(node);
        };
        tree->OnBeforeItemErase = [&, d](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, ui::Color&,
                                         TItemEraseAction&) {
            told(node);
            if (d == "OnBeforeItemErase")
                Hit(node);
        };
        tree->OnBeforeItemPaint = [&, d](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&, bool&) {
            told(node);
            if (d == "OnBeforeItemPaint")
                Hit(node);
        };
        tree->OnBeforeCellPaint = [&, d](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVTCellPaintMode,
                                         const TRect&, TRect&) {
            told(node);
            if (d == "OnBeforeCellPaint")
                Hit(node);
        };
        tree->OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, core::StringView,
                                       int&) { told(node); };
        tree->OnDrawText = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, core::StringView, const TRect&,
                               bool&) { told(node); };
        tree->OnAfterCellPaint = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, const TRect&) {
            told(node);
        };
        tree->OnAfterItemPaint = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&) { told(node); };
        tree->OnAfterItemErase = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, const TRect&) { told(node); };
    };
    const char* deleters[] = {"OnBeforeItemErase", "OnBeforeItemPaint", "OnBeforeCellPaint", "OnGetText", "OnPaintText"};
    const Act acts[] = {Act::Node, Act::Parent, Act::Tree};
    for (const char* deleter : deleters) {
        for (Act a : acts) {
            SCOPED_TRACE(std::string(deleter) + " deletes, act " + std::to_string(int(a)));
            tree->OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, core::String& text) {
                text = u"row";
            };
            Build();
            gone.clear();
            late = 0;
            act = a;
            fired = 0;
            arm(deleter);
            RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            Pump();
            tree->OnPaintText = nullptr;
            tree->OnFreeNode = nullptr;
            tree->OnBeforeItemErase = nullptr;
            tree->OnBeforeItemPaint = nullptr;
            tree->OnBeforeCellPaint = nullptr;
            tree->OnMeasureTextWidth = nullptr;
            tree->OnDrawText = nullptr;
            tree->OnAfterCellPaint = nullptr;
            tree->OnAfterItemPaint = nullptr;
            tree->OnAfterItemErase = nullptr;
            EXPECT_GE(fired, 1) << "the paint did not reach the handler";
            EXPECT_FALSE(gone.empty());
            EXPECT_EQ(late, 0) << "an event was handed a node after its OnFreeNode";
            ExpectConsistent(*tree);
        }
    }
    tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
        text = node == target ? u"qq" : u"r" + core::String(1, char16_t(u'0' + node->Index % 10));
    };
}

// A compare handler that changes the tree while the sort runs: the tree stays whole and the sort
// asks nothing about a node that went.
TEST_F(HandlerFrees, ACompareHandlerThatChangesTheTreeLeavesItWhole)
{
    struct Row {
        const char* name;
        std::function<void(PVirtualNode)> act;
    };
    const Row rows[] = {
        {"deletes a node", [this](PVirtualNode node) { tree->DeleteNode(node); }},
        {"deletes the parent", [this](PVirtualNode node) { tree->DeleteNode(node->Parent); }},
        {"clears the tree", [this](PVirtualNode) { tree->Clear(); }},
        {"moves a node up a level", [this](PVirtualNode node) { tree->MoveTo(node, node->Parent, amInsertAfter, false); }},
        {"moves a node to the front", [this](PVirtualNode node) { tree->MoveTo(node, node->Parent, amAddChildFirst, false); }},
        {"sorts the whole tree again", [this](PVirtualNode) { tree->SortTree(NoColumn, sdDescending); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Build();
        PVirtualNode parent = target->Parent;
        tree->SetChildCount(parent, 40);   // more than one run of the merge
        std::set<PVirtualNode> gone;
        int late = 0, asked = 0;
        tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { gone.insert(node); };
        tree->OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
            late += int(gone.count(a) + gone.count(b));
            result = a->Index < b->Index ? 1 : a->Index > b->Index ? -1 : 0;   // the reverse order
            if (++asked == 20)
                row.act(b->Parent == parent ? b : a);
        };
        tree->Sort(parent, NoColumn, sdAscending);
        tree->OnCompareNodes = nullptr;
        tree->OnFreeNode = nullptr;
        EXPECT_GE(asked, 20);
        EXPECT_EQ(late, 0) << "the handler was asked about a node after its OnFreeNode";
        EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
        ExpectConsistent(*tree);
    }
}

// A walk's state-change handler that deletes a node while the walk's state is still set: the
// assertion reaches the caller, and the state does not stay.
TEST_F(HandlerFrees, AStateChangeHandlerThatRaisesLeavesTheWalksStateBehind)
{
    Build();
    tree->OnStateChange = [this](TBaseVirtualTree*, TVirtualTreeStates, TVirtualTreeStates leave) {
        if (leave & tsIterating)
            tree->DeleteNode(tree->GetFirst());
    };
    int visited = 0;
    EXPECT_THROW(tree->IterateSubtree(nullptr, [&](TBaseVirtualTree*, PVirtualNode, void*, bool&) { ++visited; }, nullptr),
                 core::EAssertionFailed);
    tree->OnStateChange = nullptr;
    EXPECT_GT(visited, 0);
    EXPECT_FALSE(tree->TreeStates() & tsIterating);
    const uint32_t before = tree->ChildCount(nullptr);
    tree->DeleteNode(tree->GetFirst());
    EXPECT_EQ(tree->ChildCount(nullptr), before - 1);
    ExpectConsistent(*tree);
}

// A handler that raises in the middle of a deletion: what the deletion had not finished stays in
// the tree, whole and counted, and nothing is left neither linked nor freed. The free order of a
// cleared tree is D C b2 t1 t0 t b0 B A (t is the target b1), so the raises fall on a leaf, on a
// leaf two levels down, on a level's own end and on the last node; the focus change raises while
// a leaf two levels down is unlinked (Clear drops the focus before it starts).
TEST_F(HandlerFrees, ADeletionInterruptedByAHandlerLeavesNoNodeBehind)
{
    enum Op { Clear, Children, Node };   // Clear, DeleteChildren of B, DeleteNode of B
    struct Row {
        const char* name;
        int raiseAt;      // which OnFreeNode raises; 0: the focus change raises instead
        Op op;
    };
    const Row rows[] = {
        {"Clear, first leaf", 1, Clear},       {"Clear, leaf two levels down", 4, Clear},
        {"Clear, the level's last leaf", 5, Clear}, {"Clear, a level's own end", 6, Clear},
        {"Clear, the upper level's end", 8, Clear}, {"Clear, the last node", 9, Clear},
        {"DeleteChildren, leaf below", 2, Children},  {"DeleteChildren, level's end", 3, Children},
        {"DeleteChildren, focus change below", 0, Children},
        // B's children go first (b2 t1 t0 t b0), then B itself.
        {"DeleteNode, first child", 1, Node},   {"DeleteNode, leaf two levels down", 2, Node},
        {"DeleteNode, a level's own end", 4, Node}, {"DeleteNode, the last child", 5, Node},
        {"DeleteNode, the node itself", 6, Node},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Build();
        PVirtualNode b = target->Parent;
        int freed = 0;
        tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) {
            if (++freed == row.raiseAt)
                throw std::runtime_error("free failed");
        };
        if (row.raiseAt == 0) {
            tree->SetFocusedNode(target->FirstChild);
            tree->OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex,
                                       bool&) { throw std::runtime_error("focus failed"); };
        }
        switch (row.op) {
        case Clear: EXPECT_THROW(tree->Clear(), std::runtime_error); break;
        case Children: EXPECT_THROW(tree->DeleteChildren(b), std::runtime_error); break;
        case Node: EXPECT_THROW(tree->DeleteNode(b), std::runtime_error); break;
        }
        tree->OnFreeNode = nullptr;
        tree->OnFocusChanging = nullptr;
        EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
        ExpectConsistent(*tree);
        tree->Clear();
        EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
        EXPECT_EQ(tree->TotalCount(), 0u);
    }
}

// The focus leaves a node while DeleteNode unlinks it, and the handler tries to give it children (its
// child count, a stream read into it): nothing is added below a node whose deletion runs, and an
// OnFreeNode that raises for it passes the error on with the node given back.
TEST_F(HandlerFrees, ANodeBeingUnlinkedTakesNoChildrenAndIsFreedWhenAFreeHandlerRaises)
{
    core::MemoryStream saved;
    tree->SetRootNodeCount(2);
    tree->SaveToStream(saved, tree->GetFirstChild(nullptr));
    for (bool byStream : {false, true}) {
        SCOPED_TRACE(byStream ? "a stream read into it" : "its child count");
        Build();
        PVirtualNode leaf = target->NextSibling;   // b2, no children
        tree->SetFocusedNode(leaf);
        int given = 0;
        tree->OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode old, PVirtualNode, TColumnIndex, TColumnIndex, bool&) {
            if (old != leaf || given++)
                return;
            if (byStream) {
                saved.SetPosition(0);
                tree->AddFromStream(saved, old);
            } else {
                tree->SetChildCount(old, 2);
            }
            EXPECT_EQ(old->ChildCount, 0u) << "nothing comes below a node being deleted";
        };
        int freed = 0;
        tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) {
            if (++freed == 1)
                throw std::runtime_error("free failed");
        };
        EXPECT_THROW(tree->DeleteNode(leaf), std::runtime_error) << "the error passes on";
        tree->OnFreeNode = nullptr;
        tree->OnFocusChanging = nullptr;
        EXPECT_EQ(given, 1);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount()) << "a block neither in the tree nor given back";
        ExpectConsistent(*tree);
    }
}

// What an operation hands out after its handlers ran: never a node they deleted, nil instead.
TEST_F(HandlerFrees, ResultsAndReportsNeverHandOutADeletedNode)
{
    FreeingTree other(form.get());
    other.SetParent(form.get());
    other.SetBounds(10, 10, 100, 100);
    other.SetRootNodeCount(1);
    PVirtualNode reported = nullptr;
    bool told = false;
    auto report = [&](TBaseVirtualTree*, PVirtualNode node, TChangeReason reason) {
        if (reason == crNodeMoved || reason == crNodeCopied)
            reported = node, told = true;
    };

    // A move to another tree deletes the source: its report names no node.
    Build();
    tree->SetChangeDelay(0);
    tree->OnStructureChange = report;
    tree->MoveTo(target, &other, amAddChildLast, false);
    EXPECT_TRUE(told);
    EXPECT_EQ(reported, nullptr);
    EXPECT_EQ(other.RootNode()->TotalCount, 5u);   // the moved node and its two children came along
    tree->OnStructureChange = nullptr;
    ExpectConsistent(*tree);
    ExpectConsistent(other);

    // OnNodeMoved of a move across trees deletes the target: the other new nodes are not reported.
    Build();
    int moved = 0;
    PVirtualNode into = other.GetFirst();
    tree->OnNodeMoved = [&](TBaseVirtualTree*, PVirtualNode node) {
        EXPECT_FALSE(TBaseVirtualTree::IsDeleted(node));
        if (moved++ == 0)
            other.DeleteNode(into);
    };
    tree->MoveTo(target, into, amAddChildLast, true);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(tree->ChildCount(target), 2u) << "the source keeps what did not arrive";
    tree->OnNodeMoved = nullptr;
    ExpectConsistent(*tree);
    ExpectConsistent(other);

    // A copy deleted by OnNodeCopied is not the result.
    Build();
    tree->OnNodeCopied = [this](TBaseVirtualTree*, PVirtualNode node) { tree->DeleteNode(node); };
    EXPECT_EQ(tree->CopyTo(target, target, amInsertAfter, false), nullptr);
    tree->OnNodeCopied = nullptr;
    // A copy of children into the target, whose OnNodeCopied deletes the target.
    tree->OnNodeCopied = [this](TBaseVirtualTree*, PVirtualNode node) { tree->DeleteNode(node->Parent); };
    EXPECT_EQ(tree->CopyTo(target, tree->GetPreviousSibling(target), amAddChildLast, true), nullptr);
    tree->OnNodeCopied = nullptr;
    ExpectConsistent(*tree);

    // A new node deleted by its own structure change is not the result.
    Build();
    tree->OnStructureChange = [this](TBaseVirtualTree*, PVirtualNode node, TChangeReason reason) {
        if (reason == crNodeAdded)
            tree->DeleteNode(node);
    };
    const uint32_t before = tree->TotalCount();
    EXPECT_EQ(tree->InsertNode(target, amInsertAfter), nullptr);
    EXPECT_EQ(tree->TotalCount(), before);
    tree->OnStructureChange = nullptr;
    ExpectConsistent(*tree);
}

// A node deleted while tree code holds it keeps its block, marked, until that code is done; an
// operation handed it then does nothing and raises nothing, and the block goes exactly once.
TEST_F(HandlerFrees, ADeletedNodeIsInertUntilTheOutermostCallEnds)
{
    Build();
    int freed = 0, events = 0;
    tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    PVirtualNode held = nullptr;
    tree->SetChangeDelay(0);
    tree->OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode node, TChangeReason reason) {
        if (node != target || reason != crChildDeleted || held)
            return;
        held = node;
        const size_t live = tree->Pool().LiveCount();
        tree->DeleteNode(node);
        // Deleted and told, but its block (and its children's) is kept while the outer call runs.
        EXPECT_TRUE(TBaseVirtualTree::IsDeleted(node));
        EXPECT_FALSE(NodePool::IsFreedBlock(node));
        EXPECT_EQ(tree->Pool().LiveCount(), live);
        tree->OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++events; };
        tree->OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool&) {
            ++events;
        };
        const int told = freed;
        tree->DeleteNode(node);
        tree->SetSelected(node, true);
        tree->SetFocusedNode(node);
        tree->ToggleNode(node);
        EXPECT_EQ(tree->AddChild(node), nullptr);
        EXPECT_EQ(tree->InsertNode(node, amInsertAfter), nullptr);
        tree->MoveTo(node, tree->GetFirst(), amInsertAfter, false);
        EXPECT_EQ(tree->CopyTo(node, tree->GetFirst(), amInsertAfter, false), nullptr);
        EXPECT_EQ(freed, told);
        EXPECT_EQ(events, 0);
        EXPECT_EQ(tree->FocusedNode(), nullptr);
        EXPECT_EQ(tree->SelectedCount(), 0);
    };
    tree->DeleteNode(target);   // its children's deletion reports crChildDeleted for it
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(NodePool::IsFreedBlock(held)) << "given back once the outer deletion ended";
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
    tree->OnStructureChange = nullptr;
    tree->OnChange = nullptr;
    tree->OnFocusChanging = nullptr;
    tree->OnFreeNode = nullptr;
    ExpectConsistent(*tree);
}

// The focus leaves a node while its parent's children are deleted: a handler that moves that
// node away, gives it children or copies into it changes nothing the deletion holds.
TEST_F(HandlerFrees, ANodeWhoseDeletionRunsIsNeitherMovedNorGivenNodes)
{
    struct Row {
        const char* name;
        std::function<void(PVirtualNode)> act;
    };
    const Row rows[] = {
        {"moved away", [this](PVirtualNode node) { tree->MoveTo(node, tree->GetFirst(), amInsertBefore, false); }},
        {"given children", [this](PVirtualNode node) { tree->SetChildCount(node, 2); }},
        {"given a copy", [this](PVirtualNode node) { EXPECT_EQ(tree->CopyTo(tree->GetFirst(), node, amAddChildLast, false), nullptr); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Build();
        PVirtualNode parent = target->Parent;
        PVirtualNode last = tree->GetLastChild(parent);
        tree->SetExpanded(last, true);
        tree->SetFocusedNode(last);
        int told = 0;
        tree->OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode old, PVirtualNode, TColumnIndex, TColumnIndex, bool&) {
            if (old == last && told++ == 0)
                row.act(old);
        };
        const uint32_t top = tree->ChildCount(nullptr);
        tree->DeleteChildren(parent);
        tree->OnFocusChanging = nullptr;
        EXPECT_EQ(told, 1);
        EXPECT_EQ(tree->ChildCount(parent), 0u);
        EXPECT_EQ(tree->ChildCount(nullptr), top);
        EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
        ExpectConsistent(*tree);
    }
}

// A node's own deletion runs its children's OnFreeNode and the focus leaving it: what a handler
// does there to the node (or gives it, to be freed with it) leaves it alone, and the rest of the
// tree exactly as it was without the node.
TEST_F(HandlerFrees, TheNodeWhoseOwnDeletionRunsIsInertToItsHandlers)
{
    struct Row {
        const char* name;
        std::function<void(PVirtualNode)> act;
    };
    const Row rows[] = {
        {"toggled", [this](PVirtualNode node) { tree->ToggleNode(node); }},
        {"expanded", [this](PVirtualNode node) { tree->FullExpand(node); }},
        {"given a child", [this](PVirtualNode node) {
             if (PVirtualNode child = tree->AddChild(node))
                 tree->ValidateNode(child, false);   // initialised, so its OnFreeNode comes
         }},
        {"given a node moved in", [this](PVirtualNode node) { tree->MoveTo(tree->GetLastChild(nullptr), node, amAddChildLast, false); }},
        {"given a copy", [this](PVirtualNode node) { EXPECT_EQ(tree->CopyTo(tree->GetFirst(), node, amAddChildLast, false), nullptr); }},
        {"given a child count", [this](PVirtualNode node) { tree->SetChildCount(node, 2); }},
        {"edited", [this](PVirtualNode node) {
             SetOption(toEditable);
             tree->EditNode(node, NoColumn);
         }},
        {"checked", [this](PVirtualNode node) { tree->SetCheckState(node, csCheckedNormal); }},
        {"reset", [this](PVirtualNode node) { tree->ResetNode(node); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Build();
        SetOption(toCheckSupport);
        PVirtualNode node = target;
        tree->ValidateNode(node, true);
        tree->SetFocusedNode(node);
        const uint32_t left = tree->TotalCount() - 3;   // without the node and its two children
        const uint32_t top = tree->ChildCount(nullptr);
        int acts = 0;
        // Each time the deletion tells about the node or one of its children, a few times over.
        auto act = [&](PVirtualNode told) {
            if ((told == node || (!TBaseVirtualTree::IsDeleted(node) && told->Parent == node)) && acts++ < 4) {
                const uint32_t children = node->ChildCount;
                row.act(node);
                EXPECT_LE(node->ChildCount, children) << "nothing comes below it";
                EXPECT_FALSE(HasState(node, vsExpanded));
            }
        };
        tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode freed) {
            if (freed != node)
                act(freed);
        };
        tree->OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode old, PVirtualNode, TColumnIndex, TColumnIndex,
                                    bool&) { act(old); };
        tree->DeleteNode(node);
        tree->OnFreeNode = nullptr;
        tree->OnFocusChanging = nullptr;
        tree->CancelEditNode();
        EXPECT_GE(acts, 2);
        EXPECT_EQ(tree->TotalCount(), left);
        EXPECT_EQ(tree->ChildCount(nullptr), top);
        EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
        ExpectConsistent(*tree);
    }
}

// A copy into the node itself (or into its own subtree) whose OnNodeCopying deletes the source,
// the target or the target's parent; while that deletion runs, a handler collapses the parent of
// what goes. The copy stops and the shown rows are counted once.
TEST_F(HandlerFrees, ACopyIntoItselfStopsWhenItsHandlerDeletesWhatItCopiesOrWhereTo)
{
    enum Victim { Source, Target, TargetsParent };
    struct Row {
        const char* name;
        bool fromParent;   // the source is the target's parent, else the target itself
        Victim victim;
    };
    const Row rows[] = {
        {"into itself, source deleted", false, Source},
        {"into itself, target's parent deleted", false, TargetsParent},
        {"into its child, source deleted", true, Source},
        {"into its child, target deleted", true, Target},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Build();
        tree->SetExpanded(target, true);
        Pump();
        PVirtualNode source = row.fromParent ? target->Parent : target;
        PVirtualNode victim = row.victim == Target ? target : row.victim == Source ? source : target->Parent;
        PVirtualNode above = victim->Parent;
        bool collapsed = false;
        int asked = 0;
        tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) {
            if (!collapsed && above != tree->RootNode()) {
                collapsed = true;
                tree->SetExpanded(above, false);
            }
        };
        tree->OnNodeCopying = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, bool&) {
            if (asked++ == 0)
                tree->DeleteNode(victim);
        };
        EXPECT_EQ(tree->CopyTo(source, target, amAddChildFirst, false), nullptr);
        tree->OnFreeNode = nullptr;
        tree->OnNodeCopying = nullptr;
        EXPECT_EQ(asked, 1) << "the copy stopped";
        EXPECT_TRUE(NodePool::IsFreedBlock(victim)) << "the copy's scope gave the deleted node back";
        EXPECT_LE(tree->VisibleCount(), tree->TotalCount());
        EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
        ExpectConsistent(*tree);
    }
}

// A handler that frees the tree while a deletion inside it is pending: the kept blocks go with
// the tree, once.
TEST_F(HandlerFrees, ATreeFreedInsideItsOwnCallGivesBackWhatItKept)
{
    auto* doomed = new FreeingTree(nullptr);
    doomed->SetRootNodeCount(3);
    int freed = 0;
    doomed->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode) { ++freed; };
    doomed->SetChangeDelay(0);
    bool done = false;
    doomed->OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason) {
        if (std::exchange(done, true))
            return;
        doomed->DeleteNode(doomed->GetFirst());
        delete doomed;
    };
    doomed->ValidateNode(nullptr, true);   // initialised, so that OnFreeNode reaches them
    doomed->SetChildCount(doomed->GetFirst(), 1);
    EXPECT_EQ(freed, 3);
}
// A walk that a handler of a parent's deletion starts on a node already cut off stops there, and
// hands out nil: the node is no longer in the tree, and is freed once the deletion is done.
TEST_F(HandlerFrees, AWalkStoppedOnANodeBeingCutOffHandsOutNothing)
{
    Build();
    PVirtualNode parent = target->Parent;
    PVirtualNode last = tree->GetLastChild(parent);
    tree->SetFocusedNode(last);
    int walks = 0;
    tree->OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode old, PVirtualNode, TColumnIndex, TColumnIndex, bool&) {
        if (old != last || walks++)
            return;
        PVirtualNode stopped = tree->IterateSubtree(
            old, [](TBaseVirtualTree*, PVirtualNode, void*, bool& abort) { abort = true; }, nullptr);
        EXPECT_EQ(stopped, nullptr);
    };
    tree->DeleteChildren(parent);
    tree->OnFocusChanging = nullptr;
    EXPECT_EQ(walks, 1);
    EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
    ExpectConsistent(*tree);
}

// The focus leaves the editor, whose end runs a handler that pumps messages: the editor's own
// release, posted by that end, frees it in the middle of its message, which then touches nothing
// of it; what the handler deleted meanwhile is given back when the message is done.
TEST_F(HandlerFrees, AnEditorFreedWhileTheFocusLeavesItIsNotTouchedAfterwards)
{
    FreeingTree other(form.get());
    other.SetParent(form.get());
    other.SetBounds(10, 10, 100, 100);
    Build();
    tree->StringTreeOptions().SetStringOptions(TVTStringOptions(tree->StringOptions() | toAutoAcceptEditChange));
    Edit();
    HWND editor = Editor();
    ASSERT_NE(editor, nullptr);
    SetFocus(editor);
    Pump();
    // The editor's own exit event is the next thing its message would run: once the editor is
    // gone, it must not be reached.
    int ends = 0, afterwards = 0;
    bool gone = false;
    auto* link = dynamic_cast<TStringEditLink*>(tree->EditLink().get());
    ASSERT_NE(link, nullptr);
    link->Edit()->OnExit = [&gone, &afterwards](core::Object*) { afterwards += gone; };
    tree->OnEdited = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex) {
        if (ends++)
            return;
        tree->DeleteNode(tree->GetFirst());
        ui::App().ProcessMessages();
        gone = !IsWindow(editor);
        EXPECT_FALSE(gone) << "the release waits for the editor's message to return";
    };
    SetFocus(other.Handle());
    Pump();
    EXPECT_FALSE(IsWindow(editor)) << "the release came through";
    tree->OnEdited = nullptr;
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(afterwards, 0);
    EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
    ExpectConsistent(*tree);
}

// The tree's own steps change its states in the middle of their work (a node linked but not
// counted, a level half cleared, the end of a paint or a walk): a state-change handler that
// deletes, clears, adds or raises is told once the step is whole. For each step and each act, the
// handler acts at each of the step's state changes in turn; afterwards the tree is whole, nothing
// was handed over after its OnFreeNode, and a handler that only listens heard every change the
// step made, in order, by the time the step returned.
TEST_F(HandlerFrees, AStateChangeHandlerActsOnlyOnceTheTreeIsWhole)
{
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    core::MemoryStream saved;
    const Step steps[] = {
        {"delete a node", [this] { tree->DeleteNode(target); }},
        {"delete children", [this] { tree->DeleteChildren(target->Parent); }},
        {"clear", [this] { tree->Clear(); }},
        {"sort", [this] { tree->SortTree(NoColumn, sdDescending); }},
        {"expand", [this] { tree->ToggleNode(target); }},
        {"collapse", [this] { tree->ToggleNode(target->Parent); }},
        {"full expand", [this] { tree->FullExpand(); }},
        {"stream load", [&] {
             saved.SetPosition(0);
             tree->LoadFromStream(saved);
         }},
        {"paint", [this] { RedrawWindow(tree->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }},
    };
    struct Reaction {
        const char* name;
        std::function<void()> act;
    };
    const Reaction reactions[] = {
        {"deletes a node", [this] {
             if (PVirtualNode first = tree->GetFirst())
                 tree->DeleteNode(tree->GetNextSibling(first) ? tree->GetNextSibling(first) : first);
         }},
        {"clears", [this] { tree->Clear(); }},
        {"adds", [this] {
             tree->AddChild(tree->GetLast());
             tree->AddChild(nullptr);
         }},
        {"raises", [] { throw std::runtime_error("state change refused"); }},
    };
    tree->OnCompareNodes = [](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int& result) {
        result = a->Index < b->Index ? -1 : a->Index > b->Index ? 1 : 0;
    };
    std::set<PVirtualNode> gone;
    tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { gone.insert(node); };
    auto prepare = [&] {
        Build();
        // Cache states set, so that the step's first structure change changes them.
        tree->ChangeStates(tsUseCache, tsValidationNeeded | tsStopValidation);
        tree->InvalidateNode(target);
        gone.clear();
    };
    // The cache and validation states are also changed by the validation thread; a listener
    // replays the rest only.
    const TVirtualTreeStates ours = ~TVirtualTreeStates(tsUseCache | tsValidationNeeded | tsStopValidation);
    Build();
    tree->SaveToStream(saved);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A listener first: what it is told, replayed from the states before, gives the states after.
        prepare();
        TVirtualTreeStates replayed = tree->TreeStates();
        int changes = 0;
        tree->OnStateChange = [&](TBaseVirtualTree*, TVirtualTreeStates enter, TVirtualTreeStates leave) {
            ++changes;
            replayed = (replayed | enter) & ~leave;
        };
        step.run();
        tree->OnStateChange = nullptr;
        EXPECT_GT(changes, 0);
        EXPECT_EQ(replayed & ours, tree->TreeStates() & ours);
        ExpectConsistent(*tree);
        // The validation thread's timing may add or spare a change or two: each count is tried.
        for (const Reaction& reaction : reactions)
            for (int at = 1; at <= changes; ++at) {
                SCOPED_TRACE(std::string(reaction.name) + " at change " + std::to_string(at));
                prepare();
                int told = 0, late = 0;
                tree->OnStateChange = [&](TBaseVirtualTree*, TVirtualTreeStates, TVirtualTreeStates) {
                    for (PVirtualNode n : {tree->FocusedNode(), tree->GetFirst(), tree->GetLast()})
                        late += int(n && gone.count(n));
                    if (++told == at)
                        reaction.act();
                };
                try {
                    step.run();
                } catch (const std::runtime_error&) {
                }
                tree->OnStateChange = nullptr;
                Pump();
                EXPECT_GT(told, 0);
                EXPECT_EQ(late, 0) << "a node was reachable after its OnFreeNode";
                // No bracket or guard state stays behind, also after a raise.
                EXPECT_EQ(tree->TreeStates() & (tsPainting | tsToggling | tsIterating | tsExpanding | tsUpdating), 0u);
                EXPECT_EQ(tree->UpdateCount(), 0u);
                EXPECT_EQ(tree->Pool().LiveCount(), tree->TotalCount());
                ExpectConsistent(*tree);
            }
    }
    tree->OnFreeNode = nullptr;
    tree->OnCompareNodes = nullptr;
}
} // namespace
} // namespace treeview::test
