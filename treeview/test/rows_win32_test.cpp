// Handlers that take nodes away while the tree is in the middle of work that goes on with them:
// a paste whose reading handler deletes the new node (or clears the tree), and an incremental
// search whose comparison handler deletes a node the search means to stop at. Freed blocks are
// kept out of reuse and marked in these tests, so a use of one stops the tree.
#include "treeview/string_tree.h"
#include "treeview/tree_hint.h"
#include "treeview/test/kept_tree.h"
#include "treeview/test/tree_fixture.h"
#include "treeview/test/treeform_win32.h"
#include "ui/edit.h"
#include "ui/test/uitest.h"
#include "core/stream.h"
#include <commctrl.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace treeview::test {
namespace {

// What a handler of these tests takes away once it is asked: the node, its place, or everything.
enum class Act { Node, Parent, Tree };
void TakeAway(TBaseVirtualTree* sender, PVirtualNode node, Act act)
{
    switch (act) {
    case Act::Node: sender->DeleteNode(node); break;
    case Act::Parent: sender->DeleteNode(node->Parent); break;
    case Act::Tree: sender->Clear(); break;
    }
}

class Rows : public TreeInForm<TVirtualStringTree> {
protected:
    Rows()
    {
        tree->ClipboardFormats().Add(u"Virtual Tree Data");
        tree->SetNodeDataSize(sizeof(char16_t) * 4);
        UseTwoCharacterNames(*tree);
        form->Show();
        Pump();
    }
    ~Rows() override
    {
        DropHandlers(*tree);
        tree->OnSaveNode = nullptr;
        tree->OnLoadNode = nullptr;
        tree->OnGetText = nullptr;
        tree->OnIncrementalSearch = nullptr;
        OleSetClipboard(nullptr);
        form.reset();
    }
    PVirtualNode Named(PVirtualNode parent, const char16_t* name)
    {
        PVirtualNode node = tree->AddChild(parent);
        std::memcpy(tree->GetNodeData(node), name, 4);
        return node;
    }
};

// The application calls the paste itself (not through the window's message), so no call of the
// tree's is open around it when the reading handler deletes what is being read.
TEST_F(Rows, APasteWhoseReadingHandlerFreesTheNewNodeOrTheTreeStaysSound)
{
    for (Act act : {Act::Node, Act::Parent, Act::Tree}) {
        SCOPED_TRACE(act == Act::Node ? "handler deletes the new node"
                     : act == Act::Parent ? "handler deletes the place of the new node" : "handler clears the tree");
        tree->OnLoadNode = nullptr;
        UseTwoCharacterNames(*tree);
        tree->Clear();
        PVirtualNode a = Named(nullptr, u"ab");
        PVirtualNode b = Named(nullptr, u"cd");
        Named(a, u"ef");
        tree->SetSelected(a, true);
        tree->CopyToClipBoard();
        tree->ClearSelection();
        tree->SetFocusedNode(b);   // the copy goes under b (child last)
        std::set<PVirtualNode> freed;
        tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) {
            EXPECT_TRUE(freed.insert(node).second) << "told twice about one freed node";
        };
        int fired = 0;
        tree->OnLoadNode = [&, act](TBaseVirtualTree* sender, PVirtualNode node, core::Stream& stream) {
            stream.ReadBuffer(sender->GetNodeData(node), 4);
            if (fired++)
                return;
            TakeAway(sender, node, act);
        };
        EXPECT_TRUE(tree->PasteFromClipboard());
        EXPECT_GE(fired, 1);
        EXPECT_EQ(tree->UpdateCount(), 0u);
        ExpectConsistent(*tree);
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
            EXPECT_EQ(freed.count(node), 0u) << "a node the tree told freed is still in it";
        tree->OnFreeNode = nullptr;
        tree->OnLoadNode = nullptr;
    }
}

// The search walks round the tree from its first candidate until it comes back to it; a comparison
// handler that deletes that node must not send the walk round for ever.
TEST_F(Rows, ASearchWhoseHandlerDeletesItsFirstCandidateEnds)
{
    struct Case {
        const char* name;
        TVTSearchStart start;
        int focus;       // focused node before the key, -1 for none
        int asked;       // the handler deletes when asked about this node ...
        int victim;      // ... this node, once
    };
    const Case cases[] = {
        {"start over, first candidate deleted", ssAlwaysStartOver, -1, 1, 0},
        {"from the focus, start and first candidate deleted", ssFocusedNode, 0, 2, 1},
        {"from the focus, first candidate deleted, focus kept", ssFocusedNode, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree->OnIncrementalSearch = nullptr;
        tree->Clear();
        PVirtualNode nodes[5];
        for (int i = 0; i < 5; ++i) {
            char16_t name[3] = {u'n', char16_t(u'0' + i), 0};
            nodes[i] = Named(nullptr, name);
        }
        tree->SetFocusedNode(c.focus >= 0 ? nodes[c.focus] : nullptr);
        tree->SetIncrementalSearch(isAll);
        tree->SetIncrementalSearchStart(c.start);
        int calls = 0;
        bool deleted = false;
        tree->OnIncrementalSearch = [&](TBaseVirtualTree* sender, PVirtualNode node, core::StringView, int& result) {
            // Never a match, but a walk that does not end is cut off here so the test reports it.
            result = ++calls > 50 ? 0 : 1;
            if (!deleted && node == nodes[c.asked]) {
                deleted = true;
                sender->DeleteNode(nodes[c.victim]);
            }
        };
        SendMessageW(tree->Handle(), WM_KEYDOWN, 'Q', 1);
        SendMessageW(tree->Handle(), WM_CHAR, u'q', 1);
        Pump();
        EXPECT_TRUE(deleted);
        EXPECT_LE(calls, 8) << "the search went round the tree more than once";
        ExpectConsistent(*tree);
        tree->OnIncrementalSearch = nullptr;
        tree->SetIncrementalSearch(isNone);
    }
}

// Starting an edit asks the text and font of the node for the editor: a handler there that deletes
// the node (or clears the tree) cancels the edit that is being started.
TEST_F(Rows, AnEditWhoseStartingTextHandlerFreesTheNodeDoesNotStart)
{
    auto& options = tree->TreeOptions();
    options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() | toEditable));
    for (Act act : {Act::Node, Act::Tree}) {
        SCOPED_TRACE(act == Act::Node ? "handler deletes the node" : "handler clears the tree");
        tree->OnGetText = nullptr;
        tree->Clear();
        Named(nullptr, u"ab");
        PVirtualNode b = Named(nullptr, u"cd");
        Pump();
        bool armed = true;
        int cancels = 0;
        tree->OnEditCancelled = [&](TBaseVirtualTree*, TColumnIndex) { ++cancels; };
        tree->OnGetText = [&, act, b](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex, TVSTTextType,
                                      core::String& text) {
            text = u"t";
            if (!armed || node != b || !(sender->TreeStates() & tsEditing))
                return;
            armed = false;
            TakeAway(sender, node, act);
        };
        EXPECT_FALSE(tree->EditNode(b, NoColumn));
        EXPECT_FALSE(armed) << "the edit start never asked for the text";
        EXPECT_FALSE(tree->IsEditing());
        EXPECT_FALSE(tree->EditLink());
        EXPECT_LE(cancels, 1);
        Pump();
        ExpectConsistent(*tree);
        tree->OnGetText = nullptr;
        tree->OnEditCancelled = nullptr;
    }
}

// The application sizes a hint from its own message loop, outside any call of the tree: the font
// and hint handlers it asks may delete the node of the hint or clear the tree.
TEST_F(Rows, AHintWhoseHandlerFreesItsNodeIsNotShown)
{
    struct Road {
        const char* name;
        TVTHintMode mode;
        bool font;   // the font handler acts, else the hint text handler
    };
    const Road roads[] = {{"tooltip, OnPaintText", hmTooltip, true},
                          {"tooltip, OnGetHint", hmTooltip, false},
                          {"hint, OnGetHint", hmHint, false}};
    for (const Road& road : roads) {
        for (Act act : {Act::Node, Act::Tree}) {
            SCOPED_TRACE(std::string(road.name) + (act == Act::Node ? ", deletes the node" : ", clears the tree"));
            tree->Clear();
            PVirtualNode a = Named(nullptr, u"ab");
            Named(nullptr, u"cd");
            tree->SetHintMode(road.mode);
            std::set<PVirtualNode> freed;
            tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { freed.insert(node); };
            int fired = 0;
            auto hit = [&](TBaseVirtualTree* sender, PVirtualNode node) {
                EXPECT_EQ(freed.count(node), 0u) << "a handler was asked about a freed node";
                if (node != a || fired++)
                    return;
                TakeAway(sender, node, act);
            };
            if (road.font)
                tree->OnPaintText = [&](TBaseVirtualTree* sender, TCanvas*, PVirtualNode node, TColumnIndex, TVSTTextType) {
                    hit(sender, node);
                };
            tree->OnGetHint = [&](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex, TVTTooltipLineBreakStyle&,
                                  core::String& hint) {
                hint = u"a hint much longer than the cell it belongs to, so that it is shown";
                if (!road.font)
                    hit(sender, node);
            };
            TVTHintData data;
            data.Tree = tree;
            data.Node = a;
            data.Column = NoColumn;
            TVirtualTreeHintWindow window;
            RECT r = window.CalcHintRect(300, u" ", &data);
            EXPECT_EQ(fired, 1);
            EXPECT_TRUE(IsRectEmpty(&r)) << "a hint about a node that went";
            EXPECT_EQ(window.HintData().Node, nullptr);
            ExpectConsistent(*tree);
            tree->OnPaintText = nullptr;
            tree->OnGetHint = nullptr;
            tree->OnFreeNode = nullptr;
        }
    }
    // The tooltip's picture takes the text and its place from the tree when the hint window paints.
    for (Act act : {Act::Node, Act::Tree}) {
        SCOPED_TRACE(act == Act::Node ? "text of a tooltip, deletes the node" : "text of a tooltip, clears the tree");
        tree->Clear();
        PVirtualNode a = Named(nullptr, u"ab");
        int fired = 0;
        tree->OnPaintText = [&](TBaseVirtualTree* sender, TCanvas*, PVirtualNode node, TColumnIndex, TVSTTextType) {
            if (node != a || fired++)
                return;
            TakeAway(sender, node, act);
        };
        ui::Font font;
        TRect r{1, 1, 2, 2};
        core::String text = u"x";
        tree->GetTextInfo(a, NoColumn, font, r, text);
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(text.empty());
        ExpectConsistent(*tree);
        tree->OnPaintText = nullptr;
    }
}

// Accessibility tools ask for the place of a node that is not initialised yet; its init handler
// may delete it.
TEST_F(Rows, TheItemRectangleOfANodeItsInitHandlerDeletesIsNone)
{
    tree->Clear();
    PVirtualNode top = Named(nullptr, u"ab");
    tree->SetChildCount(top, 3);   // collapsed: nothing paints or initialises the children
    PVirtualNode second = tree->GetFirstChildNoInit(top)->NextSibling;
    ASSERT_FALSE(HasState(second, vsInitialized));
    tree->OnInitNode = [&](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
        if (node == second)
            sender->DeleteNode(node);
    };
    RECT r{};
    std::memcpy(&r, &second, sizeof(second));
    EXPECT_EQ(SendMessageW(tree->Handle(), TVM_GETITEMRECT, 0, LPARAM(&r)), 0);
    EXPECT_EQ(top->ChildCount, 2u);
    ExpectConsistent(*tree);
    tree->OnInitNode = nullptr;
}

// The string tree's own walks over texts: once a text handler deleted the node (or its parent, or
// cleared the tree), no handler is asked about the node again and nothing climbs from it.
TEST_F(Rows, TextHandlersThatFreeStopTheStringTreesWalks)
{
    struct Road {
        const char* name;
        std::function<void(PVirtualNode)> drive;
    };
    const Road roads[] = {
        {"Path", [this](PVirtualNode node) { EXPECT_EQ(tree->Path(node, NoColumn, ttNormal, u'\\'), u"\\"); }},
        {"painting", [this](PVirtualNode) {
             InvalidateRect(tree->Handle(), nullptr, TRUE);
             UpdateWindow(tree->Handle());
         }},
    };
    for (const Road& road : roads) {
        for (Act act : {Act::Node, Act::Parent, Act::Tree}) {
            SCOPED_TRACE(std::string(road.name) + (act == Act::Node ? ", deletes the node"
                                                   : act == Act::Parent ? ", deletes the parent" : ", clears the tree"));
            tree->OnGetText = nullptr;
            tree->Clear();
            PVirtualNode a = Named(nullptr, u"ab");
            PVirtualNode target = Named(a, u"cd");
            tree->SetExpanded(a, true);
            Pump();
            std::set<PVirtualNode> freed;
            tree->OnFreeNode = [&](TBaseVirtualTree*, PVirtualNode node) { freed.insert(node); };
            int fired = 0;
            auto asked = [&](PVirtualNode node) {
                EXPECT_EQ(freed.count(node), 0u) << "a handler was asked about a node it was told freed";
            };
            tree->OnGetText = [&, act](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex, TVSTTextType,
                                       core::String& text) {
                asked(node);
                text = u"t";
                if (node != target || fired++)
                    return;
                TakeAway(sender, node, act);
            };
            tree->OnPaintText = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, TVSTTextType) {
                asked(node);
            };
            tree->OnDrawText = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode node, TColumnIndex, core::StringView,
                                   const TRect&, bool&) { asked(node); };
            road.drive(target);
            Pump();
            EXPECT_EQ(fired, 1);
            ExpectConsistent(*tree);
            tree->OnGetText = nullptr;
            tree->OnPaintText = nullptr;
            tree->OnDrawText = nullptr;
            tree->OnFreeNode = nullptr;
        }
    }
}

// An edit whose block is kept, filled with a pattern, when it is deleted: a call through it
// afterwards crashes.
class KeptEdit : public ui::Edit {
public:
    using ui::Edit::Edit;
    static void operator delete(KeptEdit* edit, std::destroying_delete_t)
    {
        edit->~KeptEdit();
        std::memset(static_cast<void*>(edit), Kept<TVirtualStringTree>::Pattern, sizeof(KeptEdit));
        kept.push_back(edit);
    }
    static void operator delete(void* block) { ::operator delete(block); }
    static inline std::vector<void*> kept;
};

// The focus goes from a tree to an edit, and the tree's exit handler frees the edit that is to
// get the focus, or the tree itself: the change touches neither afterwards.
TEST_F(Rows, AFocusChangeWhoseExitHandlerFreesAControlTouchesItNoMore)
{
    using KeptTree = Kept<TVirtualStringTree>;
    for (bool freesTree : {false, true}) {
        SCOPED_TRACE(freesTree ? "frees the tree losing the focus" : "frees the edit getting the focus");
        std::unique_ptr<ui::Form> own(new ui::Form());
        own->SetClientSize(200, 140);
        KeptTree* leaving = new KeptTree(own.get());
        leaving->SetParent(own.get());
        leaving->SetBounds(0, 0, 200, 100);
        KeptEdit* gaining = new KeptEdit(own.get());
        gaining->SetParent(own.get());
        gaining->SetBounds(0, 110, 200, 24);
        own->Show();
        leaving->SetFocus();
        Pump();
        int entered = 0;
        gaining->OnEnter = [&](core::Object*) { ++entered; };
        leaving->OnExit = [&, freesTree](core::Object*) {
            if (freesTree)
                delete std::exchange(leaving, nullptr);
            else
                delete std::exchange(gaining, nullptr);
        };
        // A fault inside a window procedure may be swallowed on its way out: it is counted where
        // it happens.
        static int faults;
        faults = 0;
        PVOID counter = AddVectoredExceptionHandler(1, [](EXCEPTION_POINTERS* e) -> LONG {
            if (e->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
                ++faults;
            return EXCEPTION_CONTINUE_SEARCH;
        });
        ::SetFocus(gaining->Handle());
        Pump();
        RemoveVectoredExceptionHandler(counter);
        EXPECT_EQ(faults, 0) << "a freed control was called";
        ASSERT_EQ((freesTree ? KeptTree::kept : KeptEdit::kept).size(), 1u) << "the exit handler ran";
        for (void* block : KeptTree::kept)
            EXPECT_TRUE(KeptTree::Untouched(block)) << "the freed tree was touched";
        for (void* block : KeptEdit::kept) {
            const auto* bytes = static_cast<const unsigned char*>(block);
            EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(KeptEdit), [](unsigned char b) { return b == KeptTree::Pattern; }))
                << "the freed edit was touched";
        }
        if (freesTree) {
            EXPECT_EQ(entered, 1);
            EXPECT_EQ(own->ActiveControl(), gaining);
        } else {
            EXPECT_EQ(own->ActiveControl(), nullptr);
            leaving->OnExit = nullptr;
        }
        own.reset();
        KeptTree::FreeKept();
        for (void* block : KeptEdit::kept)
            ::operator delete(block);
        KeptEdit::kept.clear();
    }
}

// Disabling or enabling the tree repaints all of it: a disabled tree greys its texts.
TEST_F(Rows, AnEnabledChangeRepaintsTheWholeTree)
{
    Named(nullptr, u"ab");
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        UpdateWindow(tree->Handle());
        ASSERT_FALSE(GetUpdateRect(tree->Handle(), nullptr, FALSE));
        tree->SetEnabled(enabled);
        RECT invalid{};
        EXPECT_TRUE(GetUpdateRect(tree->Handle(), &invalid, FALSE));
        RECT client{};
        GetClientRect(tree->Handle(), &client);
        EXPECT_TRUE(EqualRect(&invalid, &client));
    }
}

} // namespace
} // namespace treeview::test
