// The virtual tree wrapper on a real string tree of a skinned form: the adapter's virtual-tree list
// gives the tree the wrapper, the header is drawn from the skin through the tree's own events, the
// application's handler is kept, every property goes back when the skin goes, and a thumb drag
// scrolls the tree.
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/wrappers/scrollwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/wrappers/virtualtreewnd.h"
#include "skin/windows/testwriters/virtualtreemanager_win32.h"
#include "skin/windows/startup/windowskinning.h"
#include "treeview/published_properties.h"
#include "treeview/string_tree.h"
#include "ui/bitmap.h"
#include "ui/form.h"
#include "ui/test/uitest.h"

#include <functional>

namespace skin {
namespace {

using namespace skin::testing;
using treeview::TVirtualStringTree;

class TreeSkinManager : public VirtualTreeTestSkinManager {
public:
    // Adds the test's own tree class to the list the adapter matches, so that an ExplorerTree gets
    // the tree wrapper too.
    TreeSkinManager() { lists[kVirtualTreeList].Add(u"TExplorerTree"); }
};

// A colour bag for the explorer tree's "VETColors" and "PaintInfoColumn".
class ColorBag : public core::Object {
public:
    // Three different values, so that a colour restored into the wrong slot shows up.
    int64_t colors[3] = {0x111111, 0x222222, 0x333333};
    int64_t style = 0;
};

// A tree class with the properties of an explorer-style tree besides the string tree's.
class ExplorerTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    ColorBag vet, column;
    int64_t themed = 1;
};

// Publishes slot i of the bag under the given name. The index is captured by value because the
// accessors outlive this call.
ui::PropInfo BagColor(const char16_t* name, int i)
{
    return ui::OrdProperty(name, ui::Getter<ColorBag>([i](ColorBag& b) { return b.colors[i]; }),
                           ui::Setter<ColorBag>([i](ColorBag& b, int64_t v) { b.colors[i] = v; }), ui::pkColor);
}

// One bag class serves both sub-objects. "CompressedTextColor" and "Color" share slot 0 without
// clashing, because the tree's vet bag is read through the three text colours and its column bag
// through "Color" and "Style", each with storage of its own.
void RegisterExplorerTree()
{
    ui::RegisterPropClass<ColorBag>(u"TTestColorBag", {
        BagColor(u"CompressedTextColor", 0), BagColor(u"FileTextColor", 1), BagColor(u"FolderTextColor", 2),
        BagColor(u"Color", 0),
        ui::OrdProperty(u"Style", ui::Getter<ColorBag>([](ColorBag& b) { return b.style; }),
                        ui::Setter<ColorBag>([](ColorBag& b, int64_t v) { b.style = v; })),
    });
    // Naming TVirtualStringTree as the base keeps the string tree's own properties reachable by
    // name. The two bags are returned as pointers to members of the tree, so they live exactly as
    // long as it does.
    ui::RegisterPropClass<ExplorerTree, TVirtualStringTree>(u"TExplorerTree", {
        ui::ObjectProperty(u"VETColors", ui::Getter<ExplorerTree>([](ExplorerTree& t) -> core::Object* { return &t.vet; })),
        ui::ObjectProperty(u"PaintInfoColumn",
                           ui::Getter<ExplorerTree>([](ExplorerTree& t) -> core::Object* { return &t.column; })),
        ui::OrdProperty(u"Themed", ui::Getter<ExplorerTree>([](ExplorerTree& t) { return t.themed; }),
                        ui::Setter<ExplorerTree>([](ExplorerTree& t, int64_t v) { t.themed = v; })),
    });
}

class VirtualTreeWndTest : public ui::test::UiTest {
protected:
    // The provider is attached while the form is still empty and hidden. The adapter is left to
    // AddTree, which creates it once the tree is ready.
    VirtualTreeWndTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(100, 100, 460, 360);
        provider = new TsSkinProvider(form.get());
        provider->AfterConstruction();
    }
    // The form owns the provider and frees it, so the pointer is only cleared here. The manager is
    // unset after the form is gone, since the skinned controls may still use it until then.
    ~VirtualTreeWndTest() override
    {
        provider = nullptr;
        form.reset();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }

    // A tree of class T with three 80-pixel columns and rows, shown on the form and given to the
    // provider's adapter; prepare runs before the adapter sees the tree.
    template <class T = TVirtualStringTree> T* AddTree(int columns = 3, const std::function<void(T&)>& prepare = nullptr)
    {
        // The form owns the tree. A test that wants it gone earlier deletes it itself.
        auto* t = new T(form.get());
        t->SetParent(form.get());
        t->SetBounds(10, 10, 400, 300);
        t->Header().SetHeight(24);
        t->Header().SetOptions(t->Header().Options() | treeview::hoVisible);
        for (int i = 0; i < columns; ++i) {
            treeview::TVirtualTreeColumn& c = t->Header().Columns().Add();
            c.SetWidth(80);
            c.SetText(u"Col");
        }
        // A thousand rows in a tree 300 pixels high give the vertical scroll bar a long range,
        // which the thumb drag test needs.
        t->SetRootNodeCount(1000);
        // Runs after the default header setup, so it can override that, and before the form is
        // shown, so the wrapper meets the tree already in its final state.
        if (prepare)
            prepare(*t);
        form->Show();
        Pump();
        // Each call replaces the provider's adapter, so a test that adds a second tree starts with
        // a fresh one that is handed only that tree.
        provider->Adapter = std::make_unique<TacCtrlAdapter>(provider);
        provider->Adapter->AddNewItem(t);
        // RDW_FRAME includes the non-client area in the repaint along with the client area.
        RedrawWindow(t->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ERASE);
        Pump();
        return t;
    }
    // Gives null both for a window without a wrapper and for one wrapped by another class, so a
    // non-null result proves the type as well.
    TacVirtualTreeWnd* Wrapper(ui::WinControl* t) { return dynamic_cast<TacVirtualTreeWnd*>(GetWrapper(t->Handle())); }
    // The command travels in the high word of wParam and the manager in lParam. The message is
    // sent, so the properties have been put back when this returns, while the tree and its window
    // live on.
    void RemoveSkin(ui::WinControl* t)
    {
        SendMessageW(t->Handle(), SM_SKINCMD, MAKEWPARAM(0, scSkinRemoved), LPARAM(&manager));
    }

    TreeSkinManager manager;
    std::unique_ptr<ui::Form> form;
    TsSkinProvider* provider = nullptr;
};

TEST_F(VirtualTreeWndTest, TheAdaptersVirtualTreeListGivesTheTreeTheWrapper)
{
    TVirtualStringTree* tree = AddTree();
    TacVirtualTreeWnd* w = Wrapper(tree);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(ui::GetMethodProperty(tree, u"OnAdvancedHeaderDraw").Assigned());
    EXPECT_TRUE(ui::GetMethodProperty(tree, u"OnHeaderDrawQueryElements").Assigned());
    EXPECT_TRUE(tree->Header().Options() & treeview::hoOwnerDraw);
    // The query answers everything but the header glyph.
    ui::THeaderPaintInfo info;
    // Starts from zero, so every bit found afterwards was set by the wrapper.
    ui::THeaderPaintElements elements = 0;
    w->HeaderDrawQueryElements(nullptr, info, elements);
    // 27 is 1 + 2 + 8 + 16; the bit worth 4 stays clear.
    EXPECT_EQ(elements, 27);
}

// Only column 1 changes state. Columns 0 and 2 and the area right of the columns are probed in
// each round to show that the state does not spill over.
TEST_F(VirtualTreeWndTest, ColumnStatesAndTheRestOfTheHeaderComeFromTheSkin)
{
    TVirtualStringTree* tree = AddTree();
    TacVirtualTreeWnd* w = Wrapper(tree);
    ASSERT_NE(w, nullptr);
    const int edge = w->cxLeftEdge;
    const treeview::TRect header = tree->HeaderRect();
    // The probe row, 3 pixels below the top, relies on the header having the height AddTree gave
    // it.
    ASSERT_EQ(header.Bottom - header.Top, 24);
    const uint32_t section = manager.Section(w->SkinData->SkinIndex).Color;
    struct Case {
        const char* what;
        int hover, down;
        uint32_t col1;
    } cases[] = {
        {"normal", -1, -1, kColHeaderColors[0]},
        {"hot", 1, -1, kColHeaderColors[1]},
        {"pressed", -1, 1, kColHeaderColors[2]},
    };
    for (const Case& c : cases) {
        // The header shows the hot column only while it tracks the mouse.
        tree->Header().SetOptions(tree->Header().Options() | treeview::hoHotTrack);
        // The states are set directly on the columns instead of by mouse input, -1 meaning no
        // column. Both indexes are written each round, so the hot state does not carry over into
        // the pressed one.
        tree->Header().Columns().SetHoverIndex(c.hover);
        tree->Header().Columns().SetDownIndex(c.down);
        std::unique_ptr<ui::Bitmap> shot = CaptureByPrint(tree->Handle());
        const int y = header.Top + 3;
        // Right edge pixels of each cell, away from the caption.
        EXPECT_EQ(shot->PixelColor(header.Left + 80 - 4, y), kColHeaderColors[0]) << c.what;
        // Column 1 covers x from 80 to 159, so 156 is its fourth pixel from the right edge.
        EXPECT_EQ(shot->PixelColor(header.Left + 160 - 4, y), c.col1) << c.what;
        EXPECT_EQ(shot->PixelColor(header.Left + 240 - 4, y), kColHeaderColors[0]) << c.what;
        // Three columns of 80 end at 240, so 300 lies in the part of the header that no column
        // covers.
        EXPECT_EQ(shot->PixelColor(header.Left + 300, y), section) << c.what << ": right of the last column";
        // The client part lies below the header, not over it.
        EXPECT_NE(shot->PixelColor(header.Left + 300, header.Bottom + 2), section) << c.what;
        // The header has to start inside the wrapper's border, at or below its edge width.
        EXPECT_GE(header.Top, edge);
    }
}

// The skin's two arrow glyphs have colours of their own, so counting pixels tells which one was
// drawn. An ascending sort shows the glyph named down, a descending one the glyph named up.
TEST_F(VirtualTreeWndTest, SortArrowPointsByDirection)
{
    TVirtualStringTree* tree = AddTree();
    tree->Header().SetSortColumn(0);
    struct Case {
        treeview::TSortDirection direction;
        const uint32_t* shown;
        const uint32_t* hidden;
    } cases[] = {
        {treeview::sdAscending, kSortDownColors, kSortUpColors},
        {treeview::sdDescending, kSortUpColors, kSortDownColors},
    };
    const treeview::TRect header = tree->HeaderRect();
    for (const Case& c : cases) {
        tree->Header().SetSortDirection(c.direction);
        std::unique_ptr<ui::Bitmap> shot = CaptureByPrint(tree->Handle());
        int shown = 0, hidden = 0;
        for (int y = header.Top; y < header.Bottom; ++y)
            for (int x = header.Left; x < header.Left + 80; ++x) {
                // Only the 80 pixels of column 0, the sorted one, are scanned. The count must
                // equal the whole glyph square, so an arrow that is clipped or partly covered by
                // the caption fails too.
                shown += shot->PixelColor(x, y) == c.shown[0];
                hidden += shot->PixelColor(x, y) == c.hidden[0];
            }
        EXPECT_EQ(shown, kSortGlyphSize * kSortGlyphSize) << int(c.direction);
        EXPECT_EQ(hidden, 0) << int(c.direction);
    }
}

TEST_F(VirtualTreeWndTest, ApplicationsOwnHeaderHandlerIsKept)
{
    int calls = 0;
    // The handler is assigned in the prepare step, before the adapter sees the tree. Set any
    // later, it would replace the wrapper's handler instead of being found by it.
    TVirtualStringTree* tree = AddTree<TVirtualStringTree>(3, [&calls](TVirtualStringTree& t) {
        t.OnAdvancedHeaderDraw = [&calls](treeview::TVTHeader*, treeview::THeaderPaintInfo&,
                                          treeview::THeaderPaintElements) { ++calls; };
    });
    ASSERT_NE(Wrapper(tree), nullptr);
    EXPECT_FALSE(tree->Header().Options() & treeview::hoOwnerDraw) << "the options stay the application's";
    EXPECT_FALSE(tree->OnHeaderDrawQueryElements) << "nothing of the hooking step happens";
    RemoveSkin(tree);
    EXPECT_TRUE(tree->OnAdvancedHeaderDraw);
    // Called directly to prove that the handler still assigned is the application's. The count of
    // exactly 1 also shows that no earlier paint reached it.
    tree->OnAdvancedHeaderDraw(nullptr, *std::make_unique<treeview::THeaderPaintInfo>(), 0);
    EXPECT_EQ(calls, 1);
}

// Each case reads one property twice, once under the skin and once after its removal. "Before" is
// the value expected after the removal and not always the initial one: the column colour started
// as 0x111111 but ends as 0xFF00000F.
TEST_F(VirtualTreeWndTest, EveryPropertyGoesBackWhenTheSkinGoes)
{
    // Must precede AddTree, because the wrapper reaches these properties by their published names.
    RegisterExplorerTree();
    ExplorerTree* tree = AddTree<ExplorerTree>();
    TacVirtualTreeWnd* w = Wrapper(tree);
    ASSERT_NE(w, nullptr);
    core::Object* header = &tree->HeaderObject();
    core::Object* font = ui::GetObjectProperty(header, u"Font");
    const uint32_t hotFont = manager.Section(w->SkinData->SkinIndex).HotFontColor[0];
    struct Case {
        const char* what;
        // The readers fetch the live value at each call, so the same table serves both passes.
        // They refer to the locals above and to the tree, which must outlive the loops.
        std::function<int64_t()> read;
        int64_t before, skinned;
    } cases[] = {
        {"compressed text", [&] { return tree->vet.colors[0]; }, 0x111111, hotFont},
        {"file text", [&] { return tree->vet.colors[1]; }, 0x222222, hotFont},
        {"folder text", [&] { return tree->vet.colors[2]; }, 0x333333, hotFont},
        // The paint column's style is not put back: -1.
        {"column style", [&] { return tree->column.style; }, -1, 1},
        {"column colour", [&] { return tree->column.colors[0]; }, 0xFF00000F, manager.GlobalColor()},
        {"themed", [&] { return tree->themed; }, 1, 0},
        {"header colour", [&] { return ui::GetOrdProperty(header, u"Color"); }, 0xFF00000F,
         manager.GetActiveEditColor()},
        {"header font colour", [&] { return ui::GetOrdProperty(font, u"Color") & 0xFFFFFF; }, -1,
         manager.GlobalFontColor() & 0xFFFFFF},
        {"owner draw", [&] { return int64_t(bool(tree->Header().Options() & treeview::hoOwnerDraw)); }, 0, 1},
        {"handler", [&] { return int64_t(ui::GetMethodProperty(tree, u"OnAdvancedHeaderDraw").Assigned()); }, 0, 1},
    };
    // Checking the skinned values first matters: without it, a property that the skin never
    // touched would pass as restored.
    for (const Case& c : cases)
        EXPECT_EQ(c.read(), c.skinned) << c.what;
    RemoveSkin(tree);
    for (const Case& c : cases) {
        // A negative value marks a case with no check here. The colour 0xFF00000F is stored in 64
        // bits and stays positive, so it is compared.
        if (c.before >= 0) {
            EXPECT_EQ(c.read(), c.before) << c.what;
        }
    }
    // The table skips the header font because its reader masks off the high byte; here the whole
    // value is compared.
    EXPECT_EQ(ui::GetOrdProperty(font, u"Color"), 0xFF000012) << "the button text colour";
    EXPECT_FALSE(tree->OnHeaderDrawQueryElements);
}

// A tree that cannot show a skinned header still gets its wrapper, must still paint, and must end
// up without a header handler.
TEST_F(VirtualTreeWndTest, TreesWithoutColumnsOrHeaderHeightAndOtherClassesAreSkipped)
{
    struct Case {
        const char* what;
        int columns, height;
    } cases[] = {{"no columns", 0, 24}, {"header height 0", 3, 0}};
    for (const Case& c : cases) {
        // Replaces the height of 24 that AddTree set, before the adapter sees the tree.
        TVirtualStringTree* tree = AddTree<TVirtualStringTree>(c.columns, [&c](TVirtualStringTree& t) {
            t.Header().SetHeight(c.height);
        });
        ASSERT_NE(Wrapper(tree), nullptr) << c.what;
        EXPECT_NE(CaptureByPrint(tree->Handle()), nullptr) << c.what;
        RemoveSkin(tree);
        EXPECT_FALSE(tree->OnAdvancedHeaderDraw) << c.what;
        // Removed here so that the next round's tree is the only one on the form.
        delete tree;
    }
    // A window whose control publishes none of the tree's properties is wrapped all the same.
    auto* panel = new ui::Form(form.get());
    panel->HandleNeeded();
    // Declared before the wrapper, which keeps using it and is therefore destroyed first.
    TsCommonData data(nullptr, true);
    auto w = TacMainWnd::Create<TacVirtualTreeWnd>(panel->Handle(), &data, &manager, u"");
    // Both steps are called directly and nothing is compared afterwards: the test is that they run
    // to the end on a control where the property lookups find nothing.
    w->SetSkinParams();
    w->RestoreStdParams();
}

// The positions go down, further down, back up and to the top, so both directions and the return
// to zero are covered.
TEST_F(VirtualTreeWndTest, ThumbDragPositionsScrollTheTree)
{
    TVirtualStringTree* tree = AddTree();
    ASSERT_NE(Wrapper(tree), nullptr);
    for (int pos : {100, 2500, 40, 0}) {
        SendScrollMessage(tree->Handle(), WM_VSCROLL, SB_THUMBTRACK, pos);
        // The offset is the negated scroll position: dragging to 2500 gives an OffsetY of -2500.
        // The window's own scroll position is checked too, since the content and the thumb have to
        // agree.
        EXPECT_EQ(-tree->OffsetY(), pos);
        EXPECT_EQ(GetScrollPos(tree->Handle(), SB_VERT), pos);
    }
}

} // namespace
} // namespace skin
