// The string tree's in-place editor in a real form: Enter, Escape and focus loss end or cancel the
// edit with the right writes, the editor's geometry (minimum width, right-aligned growth, typing),
// multi-line nodes, structure changes that close the editor, and the release of an unused editor.
#include "treeview/edit_link.h"
#include "treeview/test/kept_tree.h"
#include "treeview/test/treeform_win32.h"
#include "ui/edit.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace treeview::test {
namespace {

// Fixture for the tests below: a shown form with a string tree of three editable root nodes and
// two columns, 150 and 100 pixels wide, plus a second edit to take the focus. The handlers record
// what an edit did, so a test opens an edit, sends window messages or changes the tree, runs Pump
// for what was posted, then compares writes, edits and cancels.
class Editing : public TreeInForm<TVirtualStringTree> {
protected:
    Editing()
    {
        tree->Header().SetOptions(tree->Header().Options() | hoVisible);
        for (int width : {150, 100}) {
            TVirtualTreeColumn& column = tree->Header().Columns().Add();
            column.SetWidth(width);
        }
        auto& options = tree->TreeOptions();
        options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() | toEditable));
        // Each node owns two neighbouring entries of texts: node 1 reads entry 2 for column 0 and
        // entry 3 for column 1. NoColumn falls on the first entry as well, which the case without
        // columns uses. Index counts among siblings, so child nodes share the entries of root
        // nodes.
        tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                 core::String& text) { text = texts.at(node->Index * 2 + (column == 1)); };
        // The written text also goes back into texts, so it is what the next edit of that cell
        // starts with. Tests that loop over one cell therefore put the old text back first.
        tree->OnNewText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, core::StringView text) {
            writes.push_back(core::String(text));
            texts.at(node->Index * 2 + (column == 1)) = core::String(text);
        };
        tree->OnEditCancelled = [this](TBaseVirtualTree*, TColumnIndex) { ++cancels; };
        tree->OnEdited = [this](TBaseVirtualTree*, PVirtualNode, TColumnIndex) { ++edits; };
        tree->SetRootNodeCount(3);
        other = new ui::Edit(form.get());
        other->SetParent(form.get());
        // The tree's bounds end at y = 310, so this edit lies just below it without overlapping.
        other->SetBounds(10, 312, 100, 6);
        form->Show();
        Pump();
    }
    ~Editing() override
    {
        // The handlers use this fixture's members, while the form belongs to the base class and
        // would otherwise be destroyed after them. They are detached first and the form is freed
        // here, so tearing down the tree cannot call into vectors that are gone.
        tree->OnGetText = nullptr;
        tree->OnNewText = nullptr;
        tree->OnEditCancelled = nullptr;
        tree->OnEdited = nullptr;
        form.reset();
    }

    // Null when no edit runs, since the cast of a null link yields null, and also when the link is
    // of another type. The pointer is borrowed from the link: fetch it again after each new
    // EditNode.
    TVTEdit* Editor()
    {
        auto* link = dynamic_cast<TStringEditLink*>(tree->EditLink().get());
        return link ? link->Edit() : nullptr;
    }
    // Sends one WM_CHAR for each UTF-16 unit straight to the window, past the message queue.
    // Control characters work too: "\b" acts as Backspace and "\r" as the character of Enter.
    void Type(HWND window, core::StringView text)
    {
        for (char16_t c : text)
            SendMessageW(window, WM_CHAR, WPARAM(c), 0);
    }
    // Sends the key messages only. No TranslateMessage runs on them, so no WM_CHAR follows:
    // VK_RETURN sent this way inserts no line break by itself. The bits of the key-up mark a key
    // that was down and is being released.
    void Key(HWND window, WPARAM key)
    {
        SendMessageW(window, WM_KEYDOWN, key, 0);
        SendMessageW(window, WM_KEYUP, key, 0xC0000000);
    }
    RECT EditorBounds(TVTEdit* edit) { return edit->BoundsRect(); }

    std::vector<core::String> texts{u"alpha", u"one", u"beta", u"two", u"gamma", u"three"};
    std::vector<core::String> writes;
    // Both only count up, as does the list of writes; a test with several cases resets what it
    // compares.
    int cancels = 0, edits = 0;
    ui::Edit* other = nullptr;
};

TEST_F(Editing, EnterWritesOnceEscapeNeverAndUnchangedTextIsNotWritten)
{
    // The last case separates ending from writing: Enter on an unchanged text counts as a finished
    // edit, yet OnNewText must not be called.
    struct Case {
        const char16_t* typed;
        WPARAM key;
        std::vector<core::String> writes;
        int edits, cancels;
    } cases[] = {
        {u"x", VK_RETURN, {u"alphax"}, 1, 0},
        {u"y", VK_ESCAPE, {}, 0, 1},
        {u"", VK_RETURN, {}, 1, 0},
    };
    for (const Case& c : cases) {
        texts[0] = u"alpha";
        writes.clear();
        edits = cancels = 0;
        ASSERT_TRUE(tree->EditNode(Node(0), 0));
        TVTEdit* edit = Editor();
        ASSERT_NE(edit, nullptr);
        HWND window = edit->Handle();
        EXPECT_EQ(edit->Text(), u"alpha");
        EXPECT_TRUE(IsWindowVisible(window));
        // "alpha" has five characters, so this puts the caret at its end. Typing "x" then appends
        // and gives "alphax" instead of replacing a selection.
        SendMessageW(window, EM_SETSEL, 5, 5);
        Type(window, c.typed);
        Key(window, c.key);
        Pump();
        EXPECT_FALSE(tree->IsEditing());
        // Ending the edit must also make the tree drop its link, not just hide the editor.
        EXPECT_EQ(tree->EditLink(), nullptr);
        EXPECT_EQ(writes, c.writes) << int(c.key);
        EXPECT_EQ(edits, c.edits);
        EXPECT_EQ(cancels, c.cancels);
    }
}

TEST_F(Editing, FocusLossAcceptsOrCancelsByTheAutoAcceptOption)
{
    for (bool autoAccept : {true, false}) {
        auto& options = tree->StringTreeOptions();
        // The option is set or removed explicitly in both rounds, so the result does not depend on
        // the tree's default.
        options.SetStringOptions(autoAccept ? TVTStringOptions(options.StringOptions() | toAutoAcceptEditChange)
                                            : TVTStringOptions(options.StringOptions() & ~toAutoAcceptEditChange));
        // Entry 2 is column 0 of node 1. The accepting round leaves "beta!" there, so the
        // cancelling round needs the reset to start from the same text.
        texts[2] = u"beta";
        writes.clear();
        edits = cancels = 0;
        ASSERT_TRUE(tree->EditNode(Node(1), 0));
        HWND window = Editor()->Handle();
        SendMessageW(window, EM_SETSEL, 4, 4);
        Type(window, u"!");
        // No key ends this edit; moving the focus within the form is the only trigger.
        other->SetFocus();
        Pump();
        EXPECT_FALSE(tree->IsEditing()) << autoAccept;
        EXPECT_EQ(writes, autoAccept ? std::vector<core::String>{u"beta!"} : std::vector<core::String>{});
        EXPECT_EQ(edits, autoAccept ? 1 : 0);
        EXPECT_EQ(cancels, autoAccept ? 0 : 1);
    }
}

TEST_F(Editing, NarrowCellsGetThirtyPixelsAndRightAlignedCellsGrowToTheLeft)
{
    ASSERT_TRUE(tree->EditNode(Node(0), 0));
    auto* link = dynamic_cast<TStringEditLink*>(tree->EditLink().get());
    ASSERT_NE(link, nullptr);
    TVTEdit* edit = link->Edit();
    // The second rectangle is what the editor should make of the first. A cell from 50 to 60 is
    // widened to the minimum of 30: left-aligned it keeps its left edge and ends at 80.
    // Right-aligned, 100 to 110 keeps its right edge and starts at 80. The last two are cut to the
    // client area: -8 becomes 0, and 500 becomes the client width.
    struct Case {
        TAlignment alignment;
        TRect given;
        RECT expected;
    } cases[] = {
        {taLeftJustify, {50, 5, 60, 25}, {50, 5, 80, 25}},
        {taRightJustify, {100, 5, 110, 25}, {80, 5, 110, 25}},
        {taLeftJustify, {-8, 5, 100, 25}, {0, 5, 100, 25}},
        {taLeftJustify, {350, 5, 500, 25}, {350, 5, tree->ClientWidth(), 25}},
    };
    for (const Case& c : cases) {
        tree->Header().Columns()[0].SetAlignment(c.alignment);
        // The edit is started anew after the alignment changed, and the new link is expected to
        // carry the column's alignment. The old link and edit pointers belong to the cancelled
        // edit, so both are fetched again.
        tree->CancelEditNode();
        ASSERT_TRUE(tree->EditNode(Node(0), 0));
        link = dynamic_cast<TStringEditLink*>(tree->EditLink().get());
        edit = link->Edit();
        EXPECT_EQ(link->Alignment(), c.alignment);
        link->SetBounds(c.given);
        RECT r = EditorBounds(edit);
        EXPECT_EQ(r.left, c.expected.left) << int(c.alignment) << " " << c.given.Left;
        EXPECT_EQ(r.right, c.expected.right) << int(c.alignment) << " " << c.given.Left;
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
    tree->CancelEditNode();
}

// A running editor moves with its cell: when the tree scrolls, a row height above it or its own
// changes, a column before it widens, or a tree without columns (editor reaching its right edge)
// is resized.
TEST_F(Editing, TheEditorFollowsItsCellWhileTheEditRuns)
{
    // The setup runs before the edit opens and prepares the tree, such as making it low enough to
    // scroll. The change runs while the editor is open and is the step under test.
    struct Case {
        const char* name;
        TColumnIndex column;
        std::function<void()> setup, change;
    } cases[] = {
        {"a row above grows", 1, [] {}, [this] { tree->SetNodeHeight(Node(0), 40); }},
        {"its own row grows", 1, [] {}, [this] { tree->SetNodeHeight(Node(1), 40); }},
        {"the column before widens", 1, [] {}, [this] { tree->Header().Columns()[0].SetWidth(200); }},
        {"the tree scrolls down", 0, [this] { tree->SetBounds(10, 10, 400, 70); },
         [this] { tree->SetOffsetY(tree->OffsetY() - 10); }},
        {"the tree scrolls sideways", 1, [this] { tree->Header().Columns()[0].SetWidth(500); },
         [this] { tree->SetOffsetX(tree->OffsetX() - 40); }},
        {"a tree without columns is resized", NoColumn,
         [this] {
             // Without columns the cell is addressed by NoColumn. Grid extensions keep the
             // editor's width independent of its text, so its right edge can be compared with the
             // client width.
             tree->Header().Columns().Clear();
             auto& options = tree->TreeOptions();
             options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() | toGridExtensions));
         },
         [this] { tree->SetBounds(10, 10, 300, 300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        Pump();
        ASSERT_TRUE(tree->EditNode(Node(1), c.column));
        TVTEdit* edit = Editor();
        ASSERT_NE(edit, nullptr);
        const RECT before = EditorBounds(edit);
        c.change();
        Pump();
        ASSERT_TRUE(tree->IsEditing());
        // The same edit must still be there: an editor that was closed and opened again at the new
        // place would not count as following.
        ASSERT_EQ(Editor(), edit);
        const TRect cell = tree->GetDisplayRect(Node(1), c.column, true, true);
        const RECT after = EditorBounds(edit);
        // Guards the case itself: if the change left the cell where it was, the comparisons below
        // would pass without showing anything.
        EXPECT_FALSE(EqualRect(&before, &after)) << "the case moves the cell";
        EXPECT_EQ(after.top, cell.Top);
        EXPECT_EQ(after.bottom, cell.Bottom);
        // The editor does not start left of the client area, so a cell scrolled partly out on the
        // left is compared with 0.
        EXPECT_EQ(after.left, std::max(0, cell.Left));
        if (c.column == NoColumn) {
            EXPECT_EQ(after.right, tree->ClientWidth()) << "the editor reaches the right edge";
        }
        tree->CancelEditNode();
        // Back to the fixture's tree.
        tree->SetBounds(10, 10, 400, 300);
        auto& options = tree->TreeOptions();
        options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() & ~toGridExtensions));
        // A case may have widened or removed columns, so they are rebuilt from nothing. Together
        // with the bounds, row heights and offsets this lets each case start from the same layout.
        tree->Header().Columns().Clear();
        for (int width : {150, 100})
            tree->Header().Columns().Add().SetWidth(width);
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node))
            tree->SetNodeHeight(node, tree->DefaultNodeHeight());
        tree->SetOffsetXY(0, 0);
    }
}

TEST_F(Editing, TypingResizesTheEditorUnlessGridExtensionsAreOn)
{
    for (bool grid : {false, true}) {
        auto& options = tree->TreeOptions();
        options.SetMiscOptions(grid ? TVTMiscOptions(options.MiscOptions() | toGridExtensions)
                                    : TVTMiscOptions(options.MiscOptions() & ~toGridExtensions));
        ASSERT_TRUE(tree->EditNode(Node(0), 0));
        TVTEdit* edit = Editor();
        HWND window = edit->Handle();
        // Widths depend on the font, so the test compares against the starting width instead of
        // fixed numbers.
        const int before = EditorBounds(edit).right - EditorBounds(edit).left;
        SendMessageW(window, EM_SETSEL, 5, 5);
        Type(window, u"wwwwwwwww");
        Pump();
        const int grown = EditorBounds(edit).right - EditorBounds(edit).left;
        // 0 to -1 selects the whole text, so the single Backspace below empties the editor.
        SendMessageW(window, EM_SETSEL, 0, -1);
        Type(window, u"\b");
        Pump();
        const int shrunk = EditorBounds(edit).right - EditorBounds(edit).left;
        if (grid) {
            EXPECT_EQ(grown, before);
            EXPECT_EQ(shrunk, before);
        } else {
            EXPECT_GT(grown, before);
            EXPECT_EQ(shrunk, 30); // an empty text leaves the minimum
        }
        tree->CancelEditNode();
    }
}

TEST_F(Editing, EnterInAMultiLineNodeAddsALineAndCtrlEnterEnds)
{
    PVirtualNode node = Node(2);
    // The state is set before the edit opens because the editor's window gets its multi-line style
    // when it is made; the style check below relies on that.
    node->States |= vsMultiline;
    ASSERT_TRUE(tree->EditNode(node, 0));
    TVTEdit* edit = Editor();
    HWND window = edit->Handle();
    EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & ES_AUTOVSCROLL);
    SendMessageW(window, EM_SETSEL, 5, 5);
    // The key message alone must not end the edit in a multi-line node. The line break itself
    // comes from the "\r" typed next, which the edit control stores as "\r\n".
    Key(window, VK_RETURN);
    Type(window, u"\rdelta");
    Pump();
    EXPECT_TRUE(tree->IsEditing());
    EXPECT_EQ(edit->Text(), u"gamma\r\ndelta");
    {
        // Ctrl counts as held only while this object lives, so the block covers just the Enter
        // that should end the edit.
        ui::test::KeysDown ctrl{VK_CONTROL};
        Key(window, VK_RETURN);
    }
    Pump();
    EXPECT_FALSE(tree->IsEditing());
    EXPECT_EQ(writes, std::vector<core::String>{u"gamma\r\ndelta"});
}

TEST_F(Editing, StructureChangesCloseAnOpenEditor)
{
    // None of these steps addresses the editor directly; each must cancel the edit as a side
    // effect, once and without writing.
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"Clear", [this] { tree->Clear(); }},
        {"AddChild", [this] { tree->AddChild(nullptr); }},
        {"DeleteNode of the edited node", [this] { tree->DeleteNode(Node(0)); }},
        {"RootNodeCount 0", [this] { tree->SetRootNodeCount(0); }},
        {"focused column", [this] { tree->SetFocusedColumn(1); }},
    };
    for (const Case& c : cases) {
        // Brings the tree back to three nodes: the case before may have left none, two or four.
        tree->SetRootNodeCount(3);
        cancels = 0;
        ASSERT_TRUE(tree->EditNode(Node(0), 0)) << c.what;
        TVTEdit* edit = Editor();
        // The window handle is taken before the change, since the edit may be freed by the time
        // Pump returns. IsWindowVisible also answers false for a window that no longer exists.
        HWND window = edit->Handle();
        c.change();
        Pump();
        EXPECT_FALSE(tree->IsEditing()) << c.what;
        EXPECT_EQ(cancels, 1) << c.what;
        EXPECT_FALSE(IsWindowVisible(window)) << c.what;
    }
    // Checked once for all cases, because writes is not cleared between them.
    EXPECT_TRUE(writes.empty());
}

// A deletion cancels the edit of a node it takes; the cancel's handler may delete nodes itself,
// the very ones among them: each node is then freed once and the tree stays whole.
TEST_F(Editing, ACancelHandlerThatDeletesDuringADeletionFreesEachNodeOnce)
{
    using Action = std::function<void(PVirtualNode parent, PVirtualNode child)>;
    const Action deleteChild = [this](PVirtualNode, PVirtualNode child) { tree->DeleteNode(child); };
    const Action deleteParent = [this](PVirtualNode parent, PVirtualNode) { tree->DeleteNode(parent); };
    const Action deleteChildren = [this](PVirtualNode parent, PVirtualNode) { tree->DeleteChildren(parent); };
    const Action clear = [this](PVirtualNode, PVirtualNode) { tree->Clear(); };
    // The outer action is called by the test and cancels the edit; the inner one runs in the
    // cancel handler, in the middle of the outer. In "clear inside child", deleting the child
    // cancels its edit, the handler's Clear frees all nodes, and the outer deletion must then not
    // free the child a second time.
    const struct {
        const char* what;
        Action inner, outer;
    } cases[] = {
        {"child inside child", deleteChild, deleteChild},
        {"parent inside parent", deleteParent, deleteParent},
        {"parent inside child", deleteParent, deleteChild},
        {"clear inside child", clear, deleteChild},
        {"clear inside children", clear, deleteChildren},
        {"children inside children", deleteChildren, deleteChildren},
    };
    std::map<PVirtualNode, int> freed;
    tree->OnFreeNode = [&freed](TBaseVirtualTree*, PVirtualNode node) { ++freed[node]; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree->SetRootNodeCount(3);
        PVirtualNode parent = Node(1);
        tree->AddChild(parent);
        // The edited node is the second of two children, so deleting only the child leaves a
        // parent with a sibling whose links must still be right.
        PVirtualNode child = tree->AddChild(parent);
        tree->SetExpanded(parent, true);
        // Every node initialised, so that each free is reported.
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNext(n))
            ;
        // Building the case comes first, then the counts are emptied. The Clear that ended the
        // previous case was counted too, and its addresses may be in use again by the new nodes.
        freed.clear();
        // Lets the inner action run once even if it raises the cancel event again, and shows
        // afterwards that the handler was reached at all.
        bool inside = false;
        tree->OnEditCancelled = [&](TBaseVirtualTree*, TColumnIndex) {
            if (!inside) {
                inside = true;
                c.inner(parent, child);
            }
        };
        ASSERT_TRUE(tree->EditNode(child, 0));
        // From here parent and child may point to freed nodes. The addresses left in freed serve
        // only as keys and are not followed.
        c.outer(parent, child);
        Pump();
        EXPECT_TRUE(inside);
        EXPECT_FALSE(tree->IsEditing());
        for (const auto& [node, times] : freed)
            EXPECT_EQ(times, 1);
        uint32_t walked = 0;
        // Walks without initialising nodes, so the count reflects the tree as the deletion left
        // it. A case has at most five nodes; the limit ends the walk if broken links form a
        // circle.
        for (PVirtualNode n = tree->GetFirstNoInit(); n && walked <= 10; n = tree->GetNextNoInit(n))
            ++walked;
        EXPECT_EQ(walked, tree->TotalCount());
        // The handler refers to locals of this round, so it is removed before the round ends.
        tree->OnEditCancelled = nullptr;
        tree->Clear();
    }
    tree->OnFreeNode = nullptr;
}

// A link whose edit reports its end.
class CountedEdit : public TVTEdit {
public:
    // The count goes up on construction and down on destruction. The caller's variable must
    // outlive the edit, which can live on until the message loop has run.
    CountedEdit(TStringEditLink* link, int& alive) : TVTEdit(link), m_alive(alive) { ++m_alive; }
    ~CountedEdit() override { --m_alive; }

private:
    int& m_alive;
};

class CountedLink : public TStringEditLink {
public:
    // The edit needs a pointer to its link, so the link is made first and then takes over the edit
    // through SetEdit.
    static std::shared_ptr<CountedLink> Make(int& alive)
    {
        std::shared_ptr<CountedLink> link(new CountedLink);
        link->SetEdit(new CountedEdit(link.get(), alive));
        return link;
    }
};

TEST_F(Editing, AnEditorThatNeverGotAWindowIsFreedWithItsLinkAndOneWithAWindowAfterTheQueue)
{
    int alive = 0;
    {
        // The link's last reference goes at the end of this block. The edit has no window yet, so
        // no release has to be posted and the count must be back at 0 without a Pump.
        auto link = CountedLink::Make(alive);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(link->Edit()->HandleIfAllocated(), nullptr);
    }
    EXPECT_EQ(alive, 0);

    // Replaces the link the tree would use with a counting one, this time for an edit that does
    // get a window.
    tree->OnCreateEditor = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::shared_ptr<IVTEditLink>& link) {
        link = CountedLink::Make(alive);
    };
    ASSERT_TRUE(tree->EditNode(Node(0), 0));
    EXPECT_EQ(alive, 1);
    tree->EndEditNode();
    // The release is posted: the edit goes once the loop has run.
    Pump();
    EXPECT_EQ(alive, 0);
    tree->OnCreateEditor = nullptr;
}

// An edit whose move runs what a handler may do then: end the edit, so that the tree lets go of
// the link.
class MovedEdit : public TVTEdit {
public:
    using TVTEdit::TVTEdit;
    // Empty means that moves do nothing extra. It is used up by the first move after it was set.
    std::function<void()> onMoved;

protected:
    void WndProc(ui::Message& message) override
    {
        // The base handles the message first, so the move is complete when the handler runs. The
        // handler is taken out of onMoved before it is called, so a further move it causes does
        // not call it again.
        TVTEdit::WndProc(message);
        if (message.Msg == WM_WINDOWPOSCHANGED && onMoved)
            std::exchange(onMoved, nullptr)();
    }
};

class MovedLink : public TStringEditLink {
public:
    // Also hands the edit out through the reference, so the test can arm onMoved later. The link
    // owns the edit; the caller's pointer is only borrowed.
    static std::shared_ptr<MovedLink> Make(MovedEdit*& edit)
    {
        std::shared_ptr<MovedLink> link(new MovedLink);
        edit = new MovedEdit(link.get());
        link->SetEdit(edit);
        return link;
    }
};

// A placement posted while the edit runs (the column left of the cell grew) moves the editor; a
// handler run by the move ends the edit, and the tree lets go of the link: the placement goes no
// further with the link or its edit.
TEST_F(Editing, APlacementWhoseMoveEndsTheEditGoesNoFurther)
{
    MovedEdit* edit = nullptr;
    // A weak pointer does not keep the link alive, so expired() tells whether the tree and the
    // placement have both let go. The handler's own shared pointer ends with the handler.
    std::weak_ptr<MovedLink> made;
    tree->OnCreateEditor = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::shared_ptr<IVTEditLink>& link) {
        auto moved = MovedLink::Make(edit);
        made = moved;
        link = moved;
    };
    ASSERT_TRUE(tree->EditNode(Node(0), 1));
    ASSERT_NE(edit, nullptr);
    // Armed only after EditNode returned, so the editor's first placement does not trigger it.
    // Widening column 0 from 150 to 180 then shifts the cell of column 1, and the move happens
    // during Pump.
    edit->onMoved = [&] { tree->EndEditNode(); };
    tree->Header().Columns()[0].SetWidth(180);
    Pump();
    EXPECT_FALSE(tree->IsEditing());
    EXPECT_TRUE(made.expired()) << "the link outlived the edit";
    tree->OnCreateEditor = nullptr;
}

// Expanding or collapsing a node above the edited one moves the edited row: the editor moves with it.
TEST_F(Editing, TheEditorFollowsItsRowWhenANodeAboveIsToggled)
{
    PVirtualNode above = tree->GetFirst();
    PVirtualNode edited = tree->GetNextSibling(above);
    // Two children give the toggle rows to insert and remove above the edited one. The node starts
    // collapsed, so the first toggle expands it and the second collapses it, in the order of the
    // loop.
    tree->AddChild(above);
    tree->AddChild(above);
    Pump();
    for (bool expand : {true, false}) {
        SCOPED_TRACE(expand ? "expanded" : "collapsed");
        ASSERT_TRUE(tree->EditNode(edited, 1));
        TVTEdit* edit = Editor();
        ASSERT_NE(edit, nullptr);
        tree->ToggleNode(above);
        Pump();
        ASSERT_EQ(tree->Expanded(above), expand);
        ASSERT_TRUE(tree->IsEditing());
        const TRect cell = tree->GetDisplayRect(edited, 1, true, true);
        const RECT after = EditorBounds(edit);
        EXPECT_EQ(after.top, cell.Top);
        EXPECT_EQ(after.bottom, cell.Bottom);
        tree->CancelEditNode();
    }
}

// A step that moves the edited cell and then makes the tree's window anew loses the placement
// posted to the old window: later edits still follow their cells.
TEST_F(Editing, APlacementLostWithTheWindowLeavesLaterEditsFollowingTheirCells)
{
    ASSERT_TRUE(tree->EditNode(Node(1), 1));
    // Moves the cell and posts a placement. There is deliberately no Pump before the window is
    // replaced, or the placement would arrive and nothing would be lost.
    tree->SetNodeHeight(Node(0), 30);
    auto& options = tree->TreeOptions();
    const HWND old = tree->Handle();
    // Flipping the option changes it whatever its value was, and the change makes the tree replace
    // its window. The check below confirms that it did.
    options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() ^ toFullRepaintOnResize));
    ASSERT_NE(tree->Handle(), old) << "the window was made anew";
    Pump();
    tree->CancelEditNode();
    Pump();
    ASSERT_TRUE(tree->EditNode(Node(1), 1));
    TVTEdit* edit = Editor();
    ASSERT_NE(edit, nullptr);
    // The second edit needs a placement of its own. If the tree still took the lost one for
    // pending, the editor would stay at the old row position and the comparison with the cell
    // would fail.
    tree->SetNodeHeight(Node(0), 50);
    Pump();
    const TRect cell = tree->GetDisplayRect(Node(1), 1, true, true);
    const RECT after = EditorBounds(edit);
    EXPECT_EQ(after.top, cell.Top);
    EXPECT_EQ(after.bottom, cell.Bottom);
    tree->CancelEditNode();
}

// The editor follows its cell by asking the handlers for the cell's rectangle; a handler that frees
// the tree there ends the move, and nothing touches the tree after it.
TEST_F(Editing, AMoveOfTheEditorWhoseMeasureHandlerFreesTheTreeTouchesItNoMore)
{
    using KeptTree = Kept<TVirtualStringTree>;
    // Both changes are sent as plain window messages, so the tree handles them in its own window
    // procedure, as it would with a real resize or scroll.
    struct Case {
        const char* name;
        std::function<void(KeptTree&)> change;
    } cases[] = {
        {"a tree without columns is resized",
         [](KeptTree& t) { SendMessageW(t.Handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(300, 250)); }},
        {"the tree scrolls", [](KeptTree& t) { SendMessageW(t.Handle(), WM_VSCROLL, SB_LINEDOWN, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate form owns the tree that gets deleted, so the fixture's own tree stays whole
        // for its destructor.
        std::unique_ptr<ui::Form> own(new ui::Form());
        own->SetClientSize(200, 120);
        auto* doomed = new KeptTree(own.get());
        doomed->SetParent(own.get());
        doomed->SetBounds(0, 0, 200, 60);
        auto& options = doomed->TreeOptions();
        // Variable node heights make the tree ask OnMeasureItem, which is the handler that frees
        // it.
        options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() | toEditable | toVariableNodeHeight));
        bool armed = false;
        doomed->OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, core::String& text) {
            text = u"text";
        };
        // The rectangle of the cell asks for the height of a row not measured yet.
        doomed->OnMeasureItem = [&](TBaseVirtualTree* sender, TCanvas*, PVirtualNode, int&) {
            // The flag falls before the delete: the handler belongs to the tree being deleted, so
            // nothing captured should be used after that. It also limits the deletion to one call.
            if (armed) {
                armed = false;
                delete static_cast<KeptTree*>(sender);
            }
        };
        doomed->SetRootNodeCount(20);
        own->Show();
        Pump();
        ASSERT_TRUE(doomed->EditNode(doomed->GetFirst(), NoColumn));
        Pump();
        ASSERT_TRUE(doomed->IsEditing());
        // The edited row is measured anew.
        doomed->InvalidateNode(doomed->GetFirst());
        // Armed only now, because building, showing and opening the edit also measure rows and
        // would free the tree too early.
        armed = true;
        // After this step doomed may already be freed, so the rest looks only at the memory that
        // KeptTree holds back for inspection.
        c.change(*doomed);
        // The editor is placed once the step that moved its cell is over.
        Pump();
        ASSERT_EQ(KeptTree::kept.size(), 1u) << "the measure handler freed the tree";
        EXPECT_TRUE(KeptTree::Untouched(KeptTree::kept.front())) << "the freed tree was written to";
        // The form is destroyed while the kept memory still exists. FreeKept then empties the
        // list, which the next case needs to find exactly one kept tree again.
        own.reset();
        KeptTree::FreeKept();
    }
}

} // namespace
} // namespace treeview::test
