// Trees as OLE drop targets and drag sources: the drop effect chosen for keys and source, the drop
// target and mode under the pointer, refusal without a handler, auto-expand and auto-scroll, errors
// of the drop handler, drop processing and real drags between two trees.
#include "treeview/dataobject_win32.h"
#include "treeview/string_tree.h"
#include "treeview/test/kept_tree.h"
#include "treeview/test/treeform_win32.h"
#include "ui/panel.h"

#include <shlobj.h>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace treeview::test {
namespace {

// Exercises the trees in two ways: by calling a tree's drop target or drop processing directly,
// with chosen points, effects and data, and by queuing mouse input so that a whole drag runs from
// press to release. The base fixture puts two prepared trees on one form, records each accepted
// drag-over and owns the drop target reference; later fixtures add a ready drag between the trees
// and a panel as a partner without OLE data. Handlers capture locals of the test bodies, so they
// must be cleared before the trees go. Trees deleted inside their own handlers are checked
// afterwards through memory that is kept back for the purpose.
constexpr int RowHeight = 18;

class OpenTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    using TVirtualStringTree::ChangeStates;
    // The auto-scroll delay's clock when set (milliseconds, never 0).
    uint32_t now = 0;

protected:
    // Zero stands for "not set", so a test that leaves now alone runs on the tree's own tick
    // count. The auto-scroll delay test writes times such as 7000 and 8000 here and so passes a
    // whole second without waiting.
    uint32_t TickMilliseconds() const override { return now ? now : TVirtualStringTree::TickMilliseconds(); }
};

// Two string trees side by side; nodes carry two-character names as their data, which travel in
// the node stream.
class DropTest : public TreeInForm<OpenTree> {
protected:
    // The order matters: each tree gets its parent, its node data size and the drop option before
    // the form is shown, and no node exists until a test adds one.
    DropTest()
    {
        form->SetClientSize(440, 320);
        tree->SetBounds(10, 10, 200, 300);
        second = new OpenTree(form.get());
        second->SetParent(form.get());
        second->SetBounds(230, 10, 200, 300);
        for (OpenTree* t : {tree, second})
            Prepare(*t);
        // Registered as drop targets when their windows are made.
        for (OpenTree* t : {tree, second})
            t->TreeOptions().SetMiscOptions(t->TreeOptions().MiscOptions() | toAcceptOLEDrop);
        form->Show();
        Pump();
    }
    // Test bodies install handlers that capture their locals by reference, and those locals are
    // gone when this runs. The handlers are therefore cleared before the trees are destroyed, so
    // that nothing raised during destruction can call into a dead stack frame.
    ~DropTest() override
    {
        // Gives back the reference that TargetOf obtained, while the tree behind it still exists.
        // It is null in tests that never ask for a drop target.
        if (target)
            target->Release();
        for (OpenTree* t : {tree, second}) {
            t->OnGetText = nullptr;
            t->OnSaveNode = nullptr;
            t->OnLoadNode = nullptr;
            t->OnDragOver = nullptr;
            t->OnDragDrop = nullptr;
            t->OnDragAllowed = nullptr;
        }
        // The form owns both trees. Resetting it here destroys them while overs and the other
        // members of this class still live; left to the base class, it would happen after those
        // members are gone.
        form.reset();
    }
    // Must run before the first Add on a tree, because Add writes straight into the node data
    // whose size is set here.
    void Prepare(OpenTree& t)
    {
        t.SetDefaultNodeHeight(RowHeight);
        // Room for exactly two UTF-16 units without a terminator. These are the 4 bytes that Add
        // copies and the two characters that Names reads, so the three places must change
        // together.
        t.SetNodeDataSize(sizeof(char16_t) * 2);
        t.ClipboardFormats().Add(u"Virtual Tree Data");
        UseTwoCharacterNames(t);
    }
    // Copies 4 bytes from name, so it must hold at least two characters; more are ignored. A null
    // parent adds a top-level node. The name is stored before the node is validated, so whatever
    // validation asks for already finds it.
    PVirtualNode Add(OpenTree& t, PVirtualNode parent, const char16_t* name)
    {
        PVirtualNode node = t.AddChild(parent);
        std::memcpy(t.GetNodeData(node), name, 4);
        t.ValidateNode(node, false);
        return node;
    }
    // Walks with GetNext, not from sibling to sibling, so children are listed after their parent.
    // The names are joined by single spaces, as in "xx aa", and an empty tree gives an empty
    // string.
    static std::u16string Names(OpenTree& t)
    {
        std::u16string out;
        for (PVirtualNode n = t.GetFirst(); n; n = t.GetNext(n)) {
            if (!out.empty())
                out += u' ';
            // The length is passed explicitly because the stored name has no terminator.
            out.append(t.GetNodeData<char16_t>(n), 2);
        }
        return out;
    }
    // Accepts every position and records what the handler saw.
    void AcceptDrops(OpenTree& t)
    {
        t.OnDragOver = [this](TBaseVirtualTree*, core::Object* source, ui::ShiftState, TDragState state, TPoint,
                              TDropMode mode, DWORD& effect) {
            // effect arrives by reference with the tree's own proposal. Its value is recorded and
            // left as it is, so the effect that the drop target returns is the tree's choice and
            // not the handler's.
            overs.push_back({source, state, mode, effect});
            return true;
        };
    }
    // Screen point of a client point of a tree.
    static POINTL Screen(OpenTree& t, int x, int y)
    {
        // IDropTarget takes screen coordinates in a POINTL, while the tests think in client pixels
        // of one tree.
        POINT p{x, y};
        ClientToScreen(t.Handle(), &p);
        return POINTL{p.x, p.y};
    }
    // QueryInterface adds a reference, which the caller owns. The tests store the result in
    // target, where the destructor releases it; a second call in one test would need its own
    // Release.
    IDropTarget* TargetOf(OpenTree& t)
    {
        IDropTarget* result = nullptr;
        t.DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&result));
        return result;
    }
    // What one OnDragOver call was given. The source pointer is only compared, never followed, so
    // it may outlive the object it names.
    struct Over {
        core::Object* source;
        TDragState state;
        TDropMode mode;
        DWORD effect;
    };
    std::vector<Over> overs;
    OpenTree* second = nullptr;
    IDropTarget* target = nullptr;
};

TEST_F(DropTest, ChooseDropEffectFollowsKeysAndSource)
{
    constexpr DWORD C = DROPEFFECT_COPY, M = DROPEFFECT_MOVE, L = DROPEFFECT_LINK, All = C | M | L;
    // Without keys the same tree proposes a move and another tree a copy. Shift asks for a move,
    // Ctrl for a copy, Alt or Ctrl+Shift for a link, and Ctrl+Alt still gives a copy. A wish that
    // is not allowed falls back to the proposal for the source: Ctrl+Shift from another tree with
    // only copy and move allowed gives copy. If that is not allowed either, the allowed set comes
    // back unchanged, as with copy and link within the same tree.
    struct Case {
        bool sameTree;
        ui::ShiftState keys;
        DWORD allowed, expected;
    } cases[] = {
        {true, 0, All, M},           {false, 0, All, C},          {true, 0, C | L, C | L},
        {false, 0, M, M},            {true, ui::ssCtrl, All, C},  {false, ui::ssShift, All, M},
        {true, ui::ssAlt, All, L},   {false, ui::ssCtrl | ui::ssShift, All, L},
        {false, ui::ssCtrl | ui::ssShift, C | M, C}, {true, ui::ssCtrl, M, M},
        {false, ui::ssAlt, C | M, C}, {false, ui::ssCtrl | ui::ssAlt, All, C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sameTree << " keys " << c.keys << " allowed " << c.allowed);
        EXPECT_EQ(tree->ChooseDropEffect(c.sameTree ? tree : static_cast<core::Object*>(second), c.keys, POINT{},
                                         c.allowed),
                  c.expected);
    }
}

TEST_F(DropTest, DropModeUnderThePointer)
{
    PVirtualNode a = Add(*tree, nullptr, u"aa");
    Add(*tree, nullptr, u"bb");
    AcceptDrops(*tree);
    // The data comes from the second tree, so the drop is one between trees and copy is the
    // expected effect. The call hands over a reference that the test releases at its end.
    IDataObject* data = second->CreateDataObject(false);
    target = TargetOf(*tree);
    const TRect label = tree->GetDisplayRect(a, NoColumn, true);
    const int right = label.Right + 20; // in the row, right of the text
    // Rows are 18 high. Right of the text, y = 3 lies in the upper half of the first row and gives
    // dmAbove, and y = 15 lies in the lower half and gives dmBelow. On the label, or with the drop
    // mark switched off, the same height means the node itself. The last case has y = 3 * 18 + 5 =
    // 59, below the two rows that end at 36.
    struct Case {
        const char* name;
        bool dropMark;
        int x, y;
        PVirtualNode node;
        TDropMode mode;
    } cases[] = {
        {"label", true, label.Left + 2, 3, a, dmOnNode},
        {"upper half", true, right, 3, a, dmAbove},
        {"lower half", true, right, RowHeight - 3, a, dmBelow},
        {"no drop mark", false, right, 3, a, dmOnNode},
        {"below the rows", true, right, 3 * RowHeight + 5, nullptr, dmNowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& options = tree->TreeOptions();
        // The option stays in the tree from one case to the next, so it is set or removed
        // explicitly each time.
        options.SetPaintOptions(c.dropMark ? options.PaintOptions() | toShowDropmark
                                           : options.PaintOptions() & ~toShowDropmark);
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        ASSERT_EQ(target->DragEnter(data, 0, Screen(*tree, c.x, c.y), &effect), S_OK);
        // The effect is an in and out parameter: the allowed effects go in and the chosen one
        // comes back. It has to be loaded again before each call, or the answer to the previous
        // call would limit the next one.
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        ASSERT_EQ(target->DragOver(0, Screen(*tree, c.x, c.y), &effect), S_OK);
        EXPECT_EQ(tree->DropTargetNode(), c.node);
        EXPECT_EQ(tree->LastDropMode(), c.mode);
        EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY)); // another tree's data is copied by default
        EXPECT_EQ(target->DragLeave(), S_OK);
        EXPECT_EQ(tree->DropTargetNode(), nullptr);
    }
    ASSERT_FALSE(overs.empty());
    EXPECT_EQ(overs.front().state, dsDragEnter);
    EXPECT_EQ(overs.front().source, second);
    // Leaving is also reported through OnDragOver, but with no source, so a handler must not rely
    // on having one in the dsDragLeave state.
    EXPECT_EQ(overs.back().state, dsDragLeave);
    EXPECT_EQ(overs.back().source, nullptr);
    data->Release();
}

TEST_F(DropTest, ReportModeCountsOnlyTheMainColumnsLabel)
{
    for (int i = 0; i < 2; ++i)
        tree->Header().Columns().Add().SetWidth(90);
    tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() | hoVisible));
    tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions() | toReportMode);
    PVirtualNode a = Add(*tree, nullptr, u"aa");
    AcceptDrops(*tree);
    IDataObject* data = second->CreateDataObject(false);
    target = TargetOf(*tree);
    const TRect label = tree->GetDisplayRect(a, 0, true);
    DWORD effect = DROPEFFECT_COPY;
    target->DragEnter(data, 0, Screen(*tree, label.Left + 2, 3), &effect);
    effect = DROPEFFECT_COPY;
    target->DragOver(0, Screen(*tree, label.Left + 2, 3), &effect);
    EXPECT_EQ(tree->DropTargetNode(), a);
    EXPECT_EQ(tree->LastDropMode(), dmOnNode);
    effect = DROPEFFECT_COPY;
    // The columns are 90 wide, so x = 130 falls in the second one, which covers 90 to 179. The
    // height is still that of the row, so it is the column alone that makes the tree report no
    // target.
    target->DragOver(0, Screen(*tree, 130, 3), &effect); // the second column's cell
    EXPECT_EQ(tree->DropTargetNode(), nullptr);
    EXPECT_EQ(tree->LastDropMode(), dmNowhere);
    target->DragLeave();
    data->Release();
}

TEST_F(DropTest, WithoutAHandlerEveryPositionIsRefusedAndTheDropFails)
{
    PVirtualNode a = Add(*tree, nullptr, u"aa");
    IDataObject* data = second->CreateDataObject(false);
    target = TargetOf(*tree);
    const TRect label = tree->GetDisplayRect(a, NoColumn, true);
    const POINTL p = Screen(*tree, label.Left + 2, 3);
    DWORD effect = DROPEFFECT_COPY;
    // Refusal shows in the effect and not in the result code: entering and moving return S_OK, but
    // with DROPEFFECT_NONE.
    EXPECT_EQ(target->DragEnter(data, 0, p, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(target->DragOver(0, p, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    bool dropped = false;
    tree->OnDragDrop = [&](TBaseVirtualTree*, core::Object*, IDataObject*, const std::vector<UINT>&, ui::ShiftState,
                           TPoint, DWORD&, TDropMode) { dropped = true; };
    effect = DROPEFFECT_COPY;
    // OLE's own drag loop ends with DragLeave when the last effect was none. Calling Drop
    // regardless shows that the tree checks acceptance itself and does not pass a refused drop to
    // OnDragDrop.
    EXPECT_EQ(target->Drop(data, 0, p, &effect), E_FAIL);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(tree->DropTargetNode(), nullptr);
    data->Release();
}

TEST_F(DropTest, DropHandsFormatsToTheHandlerAndItsErrorsAreReported)
{
    PVirtualNode a = Add(*tree, nullptr, u"aa");
    AcceptDrops(*tree);
    IDataObject* data = second->CreateDataObject(false);
    target = TargetOf(*tree);
    const TRect label = tree->GetDisplayRect(a, NoColumn, true);
    const POINTL p = Screen(*tree, label.Left + 2, 3);
    std::vector<UINT> seen;
    TDropMode seenMode = dmNowhere;
    tree->OnDragDrop = [&](TBaseVirtualTree*, core::Object* source, IDataObject* object,
                           const std::vector<UINT>& formats, ui::ShiftState, TPoint, DWORD&, TDropMode mode) {
        EXPECT_EQ(source, second);
        EXPECT_EQ(object, data);
        seen = formats;
        seenMode = mode;
    };
    DWORD effect = DROPEFFECT_COPY;
    target->DragEnter(data, 0, p, &effect);
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(target->Drop(data, 0, p, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    // Registering a name that is already registered returns the same number, so this yields the id
    // the trees use. It is the only entry because Prepare adds just this one format to the source
    // tree.
    EXPECT_EQ(seen, std::vector<UINT>{RegisterClipboardFormatW(L"Virtual Tree Data")});
    EXPECT_EQ(seenMode, dmOnNode);
    EXPECT_EQ(tree->DropTargetNode(), nullptr);

    tree->OnDragDrop = [](TBaseVirtualTree*, core::Object*, IDataObject*, const std::vector<UINT>&, ui::ShiftState,
                          TPoint, DWORD&, TDropMode) { throw std::runtime_error("drop failed"); };
    effect = DROPEFFECT_COPY;
    // The first drop ended its drag and cleared the target, so the second one has to enter again.
    target->DragEnter(data, 0, p, &effect);
    effect = DROPEFFECT_COPY;
    // An exception must not cross a COM call. It is turned into E_UNEXPECTED, and its text goes to
    // the application's error report, which the fixture collects in m_errors.
    EXPECT_EQ(target->Drop(data, 0, p, &effect), E_UNEXPECTED);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], u"drop failed");
    data->Release();
}

// Data whose formats cannot be listed: the enumerator is refused, or refuses to start over.
class UnlistableData : public IDataObject {
public:
    // With false, EnumFormatEtc itself fails; with true it succeeds, but the enumerator it returns
    // fails on Reset. The two cases reach different steps of the tree's format listing.
    explicit UnlistableData(bool refuseReset) : m_refuse_reset(refuseReset) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Never deletes, because the object lives on the test's stack. The count serves only to show
    // whether the tree gave back as many references as it took.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    // This and QueryGetData report that no format is available. The drag is accepted nonetheless,
    // since the OnDragOver handler decides about that, so the test gets as far as the drop.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** result) override
    {
        *result = nullptr;
        if (!m_refuse_reset)
            return E_OUTOFMEMORY;
        static const FORMATETC formats[] = {{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        HRESULT hr = SHCreateStdEnumFmtEtc(1, formats, result);
        // The wrapper takes over the reference that the shell function returned, so there is no
        // AddRef here and the caller sees just the wrapper. On failure nothing is wrapped and the
        // error passes through.
        if (SUCCEEDED(hr))
            *result = new ResetRefused(*result);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
    ULONG References() const { return m_refs; }

private:
    // A standard enumerator whose Reset fails.
    class ResetRefused final : public IEnumFORMATETC {
    public:
        explicit ResetRefused(IEnumFORMATETC* inner) : m_inner(inner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
        {
            if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumFORMATETC)) {
                *object = this;
                AddRef();
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
        // The wrapper is on the heap and deletes itself with its last reference, after releasing
        // the inner enumerator it owns. The final return is a literal because m_refs no longer
        // exists by then.
        ULONG STDMETHODCALLTYPE Release() override
        {
            if (--m_refs)
                return m_refs;
            m_inner->Release();
            delete this;
            return 0;
        }
        HRESULT STDMETHODCALLTYPE Next(ULONG n, FORMATETC* out, ULONG* fetched) override
        {
            return m_inner->Next(n, out, fetched);
        }
        HRESULT STDMETHODCALLTYPE Skip(ULONG n) override { return m_inner->Skip(n); }
        HRESULT STDMETHODCALLTYPE Reset() override { return E_FAIL; }
        // Passing this on to the inner enumerator would hand out a plain one whose Reset works,
        // and so offer a way around the failure under test.
        HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }

    private:
        IEnumFORMATETC* m_inner;
        ULONG m_refs = 1;
    };
    bool m_refuse_reset;
    // Starts at 1 for the test's own hold on the object, the value it must come back to after the
    // drop.
    ULONG m_refs = 1;
};

TEST_F(DropTest, ADropWhoseFormatsCannotBeListedIsAbandoned)
{
    PVirtualNode a = Add(*tree, nullptr, u"aa");
    AcceptDrops(*tree);
    bool dropped = false;
    tree->OnDragDrop = [&](TBaseVirtualTree*, core::Object*, IDataObject*, const std::vector<UINT>&, ui::ShiftState,
                           TPoint, DWORD&, TDropMode) { dropped = true; };
    target = TargetOf(*tree);
    const TRect label = tree->GetDisplayRect(a, NoColumn, true);
    const POINTL p = Screen(*tree, label.Left + 2, 3);
    for (bool refuseReset : {false, true}) {
        SCOPED_TRACE(refuseReset ? "reset refused" : "enumeration refused");
        UnlistableData data(refuseReset);
        DWORD effect = DROPEFFECT_COPY;
        ASSERT_EQ(target->DragEnter(&data, 0, p, &effect), S_OK);
        EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
        effect = DROPEFFECT_COPY;
        // The same code as for a handler that throws. The cases differ in that here OnDragDrop is
        // never reached and no message is reported.
        EXPECT_EQ(target->Drop(&data, 0, p, &effect), E_UNEXPECTED);
        EXPECT_FALSE(dropped);
        EXPECT_TRUE(m_errors.empty()); // abandoned without a message
        EXPECT_EQ(tree->DropTargetNode(), nullptr);
        // A higher count would mean that the tree still holds the data object after the drop. That
        // pointer would dangle as soon as this round's object goes out of scope.
        EXPECT_EQ(data.References(), 1u);
    }
}

TEST_F(DropTest, HoveringExpandsTheTargetAfterTheDelayRestartedByANewTarget)
{
    tree->TreeOptions().SetAutoOptions(tree->TreeOptions().AutoOptions() | toAutoDropExpand);
    tree->SetAutoExpandDelay(500);
    PVirtualNode a = Add(*tree, nullptr, u"aa");
    // Each of the two nodes needs a child, as a node without children could not show that it was
    // expanded.
    Add(*tree, a, u"a1");
    PVirtualNode b = Add(*tree, nullptr, u"bb");
    Add(*tree, b, u"b1");
    AcceptDrops(*tree);
    IDataObject* data = second->CreateDataObject(false);
    target = TargetOf(*tree);
    const int x = tree->GetDisplayRect(a, NoColumn, true).Left + 2;
    DWORD effect = DROPEFFECT_COPY;
    target->DragEnter(data, 0, Screen(*tree, x, 3), &effect);
    target->DragOver(0, Screen(*tree, x, 3), &effect);
    // On the test clock the pointer is over the first node until 300 and then moves to the second.
    // The delay of 500 now ends at 800: at 300 + 499 = 799 nothing is expanded yet, and one
    // millisecond later the second node is. The first stays closed although more than 500 has
    // passed since the drag entered over it.
    m_clock.Advance(300);
    // Moving to another node before the delay ends starts it anew for that node.
    target->DragOver(0, Screen(*tree, x, RowHeight + 3), &effect);
    EXPECT_EQ(tree->DropTargetNode(), b);
    m_clock.Advance(499);
    EXPECT_FALSE(tree->Expanded(a));
    EXPECT_FALSE(tree->Expanded(b));
    m_clock.Advance(1);
    EXPECT_TRUE(tree->Expanded(b));
    EXPECT_FALSE(tree->Expanded(a));
    // Leaving stops a pending expansion.
    target->DragOver(0, Screen(*tree, x, 3), &effect);
    EXPECT_EQ(tree->DropTargetNode(), a);
    target->DragLeave();
    // Twice the delay, so an expansion still pending after the leave would show up here.
    m_clock.Advance(1000);
    EXPECT_FALSE(tree->Expanded(a));
    data->Release();
}

TEST_F(DropTest, EachDragEnterWaitsTheWholeAutoScrollDelay)
{
    tree->TreeOptions().SetAutoOptions(tree->TreeOptions().AutoOptions() | toAutoScroll);
    tree->SetAutoScrollDelay(1000);
    // 40 rows of 18 make 720 pixels in a tree 300 high, so there is something to scroll to.
    for (int i = 0; i < 40; ++i)
        Add(*tree, nullptr, u"nn");
    AcceptDrops(*tree);
    IDataObject* data = second->CreateDataObject(false);
    target = TargetOf(*tree);
    const POINTL edge = Screen(*tree, 30, tree->ClientHeight() - 3);
    // Sets the tree's clock, repeats the move at the same edge point and returns the resulting
    // effect. The scroll flag in that effect tells whether this step scrolled.
    auto over = [&](uint32_t at) {
        tree->now = at;
        DWORD effect = DROPEFFECT_COPY;
        target->DragOver(0, edge, &effect);
        return effect;
    };
    DWORD effect = DROPEFFECT_COPY;
    // The clock must not start at 0, since that would switch the tree back to the real tick count.
    tree->now = 5000;
    target->DragEnter(data, 0, edge, &effect);
    EXPECT_EQ(over(5000), DWORD(DROPEFFECT_COPY)); // the delay starts at the edge
    target->DragLeave();
    // A later drag entering straight at the edge starts its own delay.
    tree->now = 7000;
    effect = DROPEFFECT_COPY;
    target->DragEnter(data, 0, edge, &effect);
    // If the start time of the first drag were kept, 7000 would already be 2000 past 5000 and this
    // call would scroll. Counted from here, 7999 is 999 into the delay and 8000 completes it.
    EXPECT_EQ(over(7000), DWORD(DROPEFFECT_COPY));
    EXPECT_EQ(over(7999), DWORD(DROPEFFECT_COPY));
    EXPECT_EQ(tree->OffsetY(), 0);
    EXPECT_EQ(over(8000), DWORD(DROPEFFECT_COPY) | DROPEFFECT_SCROLL);
    EXPECT_LT(tree->OffsetY(), 0);
    target->DragLeave();
    data->Release();
}

TEST_F(DropTest, AStepNearTheEdgeScrollsAndSaysSo)
{
    tree->TreeOptions().SetAutoOptions(tree->TreeOptions().AutoOptions() | toAutoScroll);
    // Without a delay the steps at the edge scroll at once, so this test needs neither a set clock
    // nor any waiting.
    tree->SetAutoScrollDelay(0);
    std::vector<PVirtualNode> nodes;
    for (int i = 0; i < 40; ++i)
        nodes.push_back(Add(*tree, nullptr, u"nn"));
    AcceptDrops(*tree);
    IDataObject* data = second->CreateDataObject(false);
    target = TargetOf(*tree);
    const int bottom = tree->ClientHeight() - 3;
    DWORD effect = DROPEFFECT_COPY;
    target->DragEnter(data, 0, Screen(*tree, 30, bottom), &effect);
    effect = DROPEFFECT_COPY;
    target->DragOver(0, Screen(*tree, 30, bottom), &effect);
    EXPECT_LT(tree->OffsetY(), 0);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY) | DROPEFFECT_SCROLL);
    // In the middle nothing scrolls.
    const int offset = tree->OffsetY();
    effect = DROPEFFECT_COPY;
    // A height of 100 is far from both edges. The offset must stay where the steps before left it,
    // and the scroll flag must disappear from the effect.
    target->DragOver(0, Screen(*tree, 30, 100), &effect);
    EXPECT_EQ(tree->OffsetY(), offset);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    target->DragLeave();
    data->Release();
}

TEST_F(DropTest, ProcessDropOfAMoveFromThisProcessLeavesTheSourceNothingToDelete)
{
    PVirtualNode a = Add(*second, nullptr, u"aa");
    Add(*second, nullptr, u"bb");
    Add(*tree, nullptr, u"xx");
    second->SetSelected(a, true);
    // The clipboard serves as a short way to a data object that holds just the selected node.
    // OleGetClipboard below returns a reference that the test must release.
    second->CopyToClipBoard();
    IDataObject* data = nullptr;
    ASSERT_EQ(OleGetClipboard(&data), S_OK);
    // Copy and move allowed: copied through the data, and the source is told to delete nothing.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_TRUE(tree->ProcessDrop(data, tree->GetFirst(), effect, amInsertAfter));
    // Both effects were allowed, yet none is returned: the nodes have been copied, and a source
    // that saw a move here would delete its originals. Hence "aa" is in both trees.
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    EXPECT_EQ(Names(*tree), u"xx aa");
    EXPECT_EQ(Names(*second), u"aa bb");
    effect = DROPEFFECT_COPY;
    // amNoWhere names no place to insert, so nothing is done and the result is false.
    EXPECT_FALSE(tree->ProcessDrop(data, nullptr, effect, amNoWhere));
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    data->Release();
    // Empties the clipboard so that it no longer holds data from the second tree when the fixture
    // destroys that tree.
    OleSetClipboard(nullptr);
}

// A drop whose copy or move handler frees the tree dropped on, the tree the nodes came from, or
// both: the drop's closing of both trees' updates touches neither freed tree.
TEST_F(DropTest, ADropWhoseHandlerFreesATreeClosesOnlyTheLiveOnes)
{
    using Doomed = Kept<OpenTree>;
    // Used as bits: Both is 3, that is Target | Source, so the handler tests each tree with its
    // own mask.
    enum Frees { Target = 1, Source = 2, Both = 3 };
    for (bool move : {false, true}) {
        for (Frees frees : {Target, Source, Both}) {
            SCOPED_TRACE(std::string(move ? "move" : "copy") + (frees == Target   ? ", frees the target tree"
                                                                : frees == Source ? ", frees the source tree"
                                                                                  : ", frees both trees"));
            // New trees for each of the six rounds, as the handler deletes one or both. Kept holds
            // back the memory of a deleted tree, so that a later write to it can be detected
            // instead of hitting reused memory.
            Doomed* to = new Doomed(form.get());
            Doomed* from = new Doomed(form.get());
            for (Doomed* t : {to, from}) {
                t->SetParent(form.get());
                t->SetBounds(0, 0, 100, 100);
                Prepare(*t);
            }
            Add(*to, nullptr, u"xx");
            PVirtualNode a = Add(*from, nullptr, u"aa");
            Add(*from, nullptr, u"bb");
            from->SetSelected(a, true);
            if (move)
                from->CutToClipBoard();
            else
                from->CopyToClipBoard();
            IDataObject* data = nullptr;
            ASSERT_EQ(OleGetClipboard(&data), S_OK);
            int fired = 0;
            auto handler = [&, frees](TBaseVirtualTree*, PVirtualNode) {
                // Only the first call deletes. The counter is raised by the test itself, so a
                // second report would return here and still be caught by the check that fired is
                // 1.
                if (fired++)
                    return;
                // std::exchange sets the pointer to null before the delete runs. The loops and
                // deletes further down therefore see null for a freed tree and skip it.
                if (frees & Source)
                    delete std::exchange(from, nullptr);
                if (frees & Target)
                    delete std::exchange(to, nullptr);
            };
            // A move across trees reports the new nodes through the source tree's handler. The trees
            // hold only a reference: a copy of the handler would be freed with the first tree it
            // deletes, and its captures read afterwards from freed memory.
            for (Doomed* t : {to, from}) {
                t->OnNodeCopied = std::ref(handler);
                t->OnNodeMoved = std::ref(handler);
            }
            DWORD effect = move ? DWORD(DROPEFFECT_MOVE) : DWORD(DROPEFFECT_COPY);
            to->ProcessDrop(data, to->GetFirst(), effect, amInsertAfter);
            EXPECT_EQ(fired, 1);
            ASSERT_EQ(Doomed::kept.size(), frees == Both ? 2u : 1u);
            for (void* block : Doomed::kept)
                EXPECT_TRUE(Doomed::Untouched(block)) << "a freed tree was written to after its handler";
            // A freed tree is null here and is passed over. The survivor must have an update count
            // of 0, since an update left open would keep it from refreshing; its handlers are then
            // dropped because they refer to a local of this round.
            for (Doomed* live : {to, from}) {
                if (live) {
                    EXPECT_EQ(live->UpdateCount(), 0u) << "the live tree's update is closed";
                    live->OnNodeCopied = nullptr;
                    live->OnNodeMoved = nullptr;
                }
            }
            data->Release();
            OleSetClipboard(nullptr);
            // Does nothing for a tree that the handler already deleted, as its pointer is null.
            delete to;
            delete from;
            // Comes last, so that the next round starts with an empty list and its expected size
            // of 1 or 2 holds. A tree deleted normally just above is released here too.
            Doomed::FreeKept();
        }
    }
}

// A move's handler raises, and while the drop unwinds a state-change handler raises too (the
// trees' updates end there, and tell what their starts held back): the drop swallows the errors,
// reports nothing done, and both trees' updates are closed.
TEST_F(DropTest, AStateChangeHandlerThatRaisesWhileAFailedDropUnwindsLeavesBothTreesUsable)
{
    OpenTree* to = new OpenTree(form.get());
    OpenTree* from = new OpenTree(form.get());
    for (OpenTree* t : {to, from}) {
        t->SetParent(form.get());
        t->SetBounds(0, 0, 100, 100);
        Prepare(*t);
    }
    Add(*to, nullptr, u"xx");
    PVirtualNode a = Add(*from, nullptr, u"aa");
    from->SetSelected(a, true);
    from->CutToClipBoard();
    IDataObject* data = nullptr;
    ASSERT_EQ(OleGetClipboard(&data), S_OK);
    // Links the two errors. The move handler sets it just before throwing, and the first state
    // change after that takes it back and throws in turn. State changes before the move pass
    // quietly, and the second error is raised only once, during the unwinding.
    bool stateRaises = false;
    for (OpenTree* t : {to, from}) {
        t->OnNodeMoved = [&](TBaseVirtualTree*, PVirtualNode) {
            stateRaises = true;
            throw std::runtime_error("moved");
        };
        t->OnStateChange = [&](TBaseVirtualTree*, TVirtualTreeStates, TVirtualTreeStates) {
            if (std::exchange(stateRaises, false))
                throw std::runtime_error("state");
        };
    }
    DWORD effect = DROPEFFECT_MOVE;
    EXPECT_FALSE(to->ProcessDrop(data, to->GetFirst(), effect, amInsertAfter));
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    for (OpenTree* t : {to, from}) {
        // A count other than 0 would show that the second error cut short the closing of an
        // update.
        EXPECT_EQ(t->UpdateCount(), 0u);
        // The handlers refer to stateRaises on this stack frame, so they go before the trees are
        // deleted.
        t->OnNodeMoved = nullptr;
        t->OnStateChange = nullptr;
    }
    data->Release();
    OleSetClipboard(nullptr);
    delete to;
    delete from;
}

using ui::test::MouseInput;

// A real drag with the mouse from the left tree's first row to the empty part of the right tree (or
// of the left tree itself). The right tree's drop handler copies the nodes through the data and
// keeps the effect, so the source decides what a move deletes.
class RealDrag : public DropTest {
protected:
    RealDrag()
    {
        a = Add(*tree, nullptr, u"aa");
        Add(*tree, nullptr, u"bb");
        Add(*second, nullptr, u"xx");
        tree->OnDragAllowed = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& allowed) { allowed = true; };
        for (OpenTree* t : {tree, second}) {
            AcceptDrops(*t);
            t->OnDragDrop = [this, t](TBaseVirtualTree*, core::Object* source, IDataObject* data,
                                      const std::vector<UINT>&, ui::ShiftState, TPoint, DWORD& effect, TDropMode) {
                dropEffect = effect;
                // Goes to ProcessOLEData directly, as ProcessDrop would turn the effect of a move
                // within this process into none and the source would have nothing to delete. The
                // cast gives null for a source that is no tree.
                t->ProcessOLEData(dynamic_cast<TVirtualTreeControl*>(source), data, nullptr, amAddChildLast, false);
            };
        }
    }
    void Drag(OpenTree& to)
    {
        // A second press at the same place soon after the first would be a double click.
        if (drags++ > 0)
            Sleep(GetDoubleClickTime() + 20);
        // A drag before may have moved the first node away (a move is a copy and a deletion).
        a = tree->GetFirst();
        const TRect label = tree->GetDisplayRect(a, NoColumn, true);
        const POINTL from = Screen(*tree, label.Left + 3, RowHeight / 2);
        // 8 * 18 = 144 lies below the few rows these tests use, so the drop falls on the empty
        // area and not on a node.
        const POINTL onto = Screen(to, 60, 8 * RowHeight);
        MouseInput(from, 0);
        Pump();
        MouseInput(from, MOUSEEVENTF_LEFTDOWN);
        Pump();
        // The rest of the way is queued once the drag runs, so that its loop sees it.
        tree->OnStartDrag = [onto](ui::Control*, ui::DragObject*&) {
            MouseInput(onto, 0);
            MouseInput(POINTL{onto.x + 2, onto.y}, 0);
            MouseInput(POINTL{onto.x + 2, onto.y}, MOUSEEVENTF_LEFTUP);
        };
        // 12 pixels across and 4 down carry the pointer past the drag threshold. OnStartDrag must
        // be set by now, because the Pump that follows runs the modal drag loop to its end, and
        // that loop needs the queued release to finish.
        MouseInput(POINTL{from.x + 12, from.y + 4}, 0);
        Pump();
        tree->OnStartDrag = nullptr;
    }
    PVirtualNode a = nullptr;
    // 0xFFFF is none of the effects the tests expect, so a drop handler that never ran cannot pass
    // for one that reported a result.
    DWORD dropEffect = 0xFFFF;
    int drags = 0;
};

TEST_F(RealDrag, BetweenTwoTrees)
{
    // With copy and move allowed, another tree's data is copied and the source keeps both nodes.
    // With only move allowed the effect is a move, and toAutoDeleteMovedNodes alone decides
    // whether "aa" leaves the source.
    struct Case {
        const char* name;
        TDragOperations operations;
        bool autoDelete;
        DWORD effect;
        const char16_t* source;
    } cases[] = {
        {"copy", doCopy | doMove, true, DROPEFFECT_COPY, u"aa bb"},
        {"move, deleted", doMove, true, DROPEFFECT_MOVE, u"bb"},
        {"move, kept", doMove, false, DROPEFFECT_MOVE, u"aa bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree->SetDragOperations(c.operations);
        auto& options = tree->TreeOptions();
        options.SetAutoOptions(c.autoDelete ? options.AutoOptions() | toAutoDeleteMovedNodes
                                            : options.AutoOptions() & ~toAutoDeleteMovedNodes);
        Drag(*second);
        EXPECT_EQ(dropEffect, c.effect);
        EXPECT_EQ(Names(*second), u"xx aa");
        EXPECT_EQ(Names(*tree), c.source);
        EXPECT_FALSE(tree->Dragging());
        EXPECT_TRUE(tree->DragSelection().empty());
        EXPECT_FALSE(tree->DragImage().Visible());
        // Put the trees back for the next case.
        second->DeleteNode(second->GetLast());
        // After the deleting move the first node is "bb", so a new "aa" is added at the end and
        // moved to the front to restore "aa bb". The old pointer is only compared, since its node
        // is gone.
        if (!tree->GetFirst() || tree->GetFirst() != a) {
            a = Add(*tree, nullptr, u"aa");
            tree->MoveTo(a, tree->GetFirst(), amInsertBefore, false);
        }
        dropEffect = 0xFFFF;
    }
}

TEST_F(RealDrag, EmptyOperationsAllowAllAndTheSameTreeProposesMove)
{
    tree->SetDragOperations(0);
    Drag(*tree);
    ASSERT_FALSE(overs.empty());
    EXPECT_EQ(overs.front().source, tree);
    EXPECT_EQ(dropEffect, DWORD(DROPEFFECT_MOVE));
    // Without this, entries from the first drag would satisfy the check after the second one.
    overs.clear();
    Drag(*second);
    ASSERT_FALSE(overs.empty());
    EXPECT_EQ(dropEffect, DWORD(DROPEFFECT_COPY));
}

TEST_F(RealDrag, ANodeDeletedDuringTheDragIsNotDeletedAgain)
{
    tree->SetDragOperations(doMove);
    tree->TreeOptions().SetAutoOptions(tree->TreeOptions().AutoOptions() | toAutoDeleteMovedNodes);
    // Replaces the fixture's handler, so nothing is copied. It deletes the dragged node in the
    // middle of the drop, and the node must vanish from DragSelection at once: the source still
    // sees a move afterwards and deletes what that list holds.
    second->OnDragDrop = [this](TBaseVirtualTree*, core::Object*, IDataObject*, const std::vector<UINT>&,
                                ui::ShiftState, TPoint, DWORD&, TDropMode) {
        EXPECT_EQ(tree->DragSelection(), TNodeArray{a});
        tree->DeleteNode(a);
        EXPECT_TRUE(tree->DragSelection().empty());
    };
    Drag(*second);
    EXPECT_EQ(Names(*tree), u"bb");
}

// Drags of the class library with the mouse between the left tree and a plain panel below it.
class ClassLibraryDrag : public RealDrag {
protected:
    ClassLibraryDrag()
    {
        // The trees end at y = 310, so the form is made taller to leave room for the panel at 320
        // to 370.
        form->SetClientSize(440, 380);
        panel = new ui::Panel(form.get());
        panel->SetParent(form.get());
        panel->SetBounds(10, 320, 200, 50);
        Pump();
    }
    // Runs before the base destructor destroys the form, so the panel still exists. Its handlers
    // capture test locals in the same way as those of the trees, which the base clears.
    ~ClassLibraryDrag() override
    {
        panel->OnDragOver = nullptr;
        panel->OnDragDrop = nullptr;
        panel->OnStartDrag = nullptr;
    }
    POINTL PanelPoint()
    {
        // The middle of the panel, which is 200 by 50.
        POINT p{100, 25};
        ClientToScreen(panel->Handle(), &p);
        return POINTL{p.x, p.y};
    }
    // Presses at from, moves past the threshold and, once the drag started, on to onto and releases.
    void Drag(ui::Control& source, POINTL from, POINTL onto)
    {
        // As in RealDrag, the way to the target and the release are queued only once the drag has
        // started, but here for a source and a target of any kind.
        source.OnStartDrag = [onto](ui::Control*, ui::DragObject*&) {
            MouseInput(onto, 0);
            MouseInput(POINTL{onto.x + 2, onto.y}, 0);
            MouseInput(POINTL{onto.x + 2, onto.y}, MOUSEEVENTF_LEFTUP);
        };
        MouseInput(from, 0);
        Pump();
        MouseInput(from, MOUSEEVENTF_LEFTDOWN);
        MouseInput(POINTL{from.x + 12, from.y + 4}, 0);
        Pump();
        source.OnStartDrag = nullptr;
    }
    ui::Panel* panel = nullptr;
};

TEST_F(ClassLibraryDrag, FromTheTreeOntoAPanel)
{
    // Automatic drag mode: a press on a row begins the drag without asking OnDragAllowed.
    tree->SetDragType(dtVCL);
    tree->SetDragMode(ui::dmAutomatic);
    tree->OnDragAllowed = nullptr;
    ui::Control* droppedSource = nullptr;
    // Hides the fixture's list of the same name. It counts the calls that are not leaves, so a
    // drag that merely left the panel would not count as having been over it.
    int overs = 0;
    panel->OnDragOver = [&](ui::Control*, ui::Control*, int, int, ui::DragState state) {
        overs += state != ui::dsDragLeave;
        return true;
    };
    panel->OnDragDrop = [&](ui::Control*, ui::Control* source, int, int) { droppedSource = source; };
    // Neither null nor a real control, and never followed. It tells an OnEndDrag that was not
    // called from one that reported no target.
    ui::Control* endTarget = reinterpret_cast<ui::Control*>(1);
    tree->OnEndDrag = [&](ui::Control*, ui::Control* target, int, int) { endTarget = target; };
    const TRect label = tree->GetDisplayRect(a, NoColumn, true);
    Drag(*tree, Screen(*tree, label.Left + 3, RowHeight / 2), PanelPoint());
    tree->OnEndDrag = nullptr;
    EXPECT_GT(overs, 0);
    EXPECT_EQ(droppedSource, tree);
    EXPECT_EQ(endTarget, panel);
    EXPECT_FALSE(tree->TreeStates() & (tsVCLDragPending | tsVCLDragging | tsLeftButtonDown));
    EXPECT_FALSE(ui::Control::DragRunning());
}

TEST_F(ClassLibraryDrag, FromAPanelOntoTheTreesRow)
{
    panel->SetDragMode(ui::dmAutomatic);
    tree->OnDragOver = [](TBaseVirtualTree*, core::Object*, ui::ShiftState, TDragState, TPoint, TDropMode,
                          DWORD&) { return true; };
    core::Object* droppedSource = nullptr;
    PVirtualNode droppedOn = nullptr;
    tree->OnDragDrop = [&](TBaseVirtualTree* sender, core::Object* source, IDataObject* data,
                           const std::vector<UINT>& formats, ui::ShiftState, TPoint, DWORD&, TDropMode) {
        droppedSource = source;
        // The drop target node is still set while the handler runs and is cleared once the drop is
        // over, so a handler that needs it must read it here.
        droppedOn = sender->DropTargetNode();
        // A drag of the class library carries no OLE data, so a handler that serves both kinds
        // must cope with a null object and an empty format list.
        EXPECT_EQ(data, nullptr);
        EXPECT_TRUE(formats.empty());
    };
    const TRect label = tree->GetDisplayRect(tree->GetLast(), NoColumn, true);
    // 18 + 9 = 27 is the middle of the second row, which holds the last node.
    Drag(*panel, PanelPoint(), Screen(*tree, label.Left + 3, RowHeight + RowHeight / 2));
    EXPECT_EQ(droppedSource, panel);
    EXPECT_EQ(droppedOn, tree->GetLast());
    EXPECT_EQ(tree->DropTargetNode(), nullptr);
}

// A tree whose drag loop is a seam: what runs inside the system's loop, which dispatches the
// queue, runs there instead.
class LoopTree : public OpenTree {
public:
    using OpenTree::OpenTree;
    using OpenTree::RunOLEDrag;
    std::function<void(IDataObject*)> inLoop;

protected:
    // Never enters the system's modal loop, so the test needs no mouse input and can free the tree
    // at an exact moment.
    void StartOLEDragLoop(DWORD, IDataObject* data, DWORD& effect) override
    {
        auto run = inLoop;   // the tree, and the handler with it, may go inside
        run(data);
        // effect belongs to the caller's frame and not to the tree, so it may be written even if
        // the tree was freed during the run.
        effect = DROPEFFECT_NONE;
    }
};

// A form that frees itself while its tree drags (a release posted and dispatched by the drag
// loop): the drag's end touches nothing of the tree, and a tree the drag is over no longer takes
// it as the drag's source.
TEST_F(DropTest, ATreeFreedInsideItsDragLoopIsNotTouchedAfter)
{
    using Doomed = Kept<LoopTree>;
    AcceptDrops(*second);
    // A form of its own, as the fixture's form and the second tree must survive to receive the
    // rest of the drag.
    auto* doomedForm = new ui::Form();
    doomedForm->SetClientSize(220, 120);
    auto* doomed = new Doomed(doomedForm);
    doomed->SetParent(doomedForm);
    doomed->SetBounds(0, 0, 200, 100);
    Prepare(*doomed);
    Add(*doomed, nullptr, u"aa");
    doomed->OnDragAllowed = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& allowed) { allowed = true; };
    doomedForm->Show();
    Pump();
    target = TargetOf(*second);
    const POINTL over = Screen(*second, 60, 20);
    // expected holds the tree's address as an object pointer, converted while the tree still
    // lives, and is used only for comparison. The steps are: enter and find the tree as source,
    // free it, then move again and find no source.
    doomed->inLoop = [&, doomedForm, expected = static_cast<core::Object*>(doomed)](IDataObject* data) {
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        target->DragEnter(data, MK_LBUTTON, over, &effect);
        ASSERT_FALSE(overs.empty());
        EXPECT_EQ(overs.back().source, expected);
        doomedForm->Release();
        // Release only posts the deletion. Dispatching the queue here frees the form and its tree
        // while RunOLEDrag is still on the stack, which is the situation under test.
        ui::App().ProcessMessages();
        overs.clear();
        effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        target->DragOver(MK_LBUTTON, over, &effect);
        ASSERT_FALSE(overs.empty());
        EXPECT_EQ(overs.back().source, nullptr) << "the freed tree is no source any more";
        target->DragLeave();
    };
    // Read in advance, because the tree can no longer be asked for its handle after the drag.
    const HWND window = doomed->Handle();
    doomed->SetFocusedNode(doomed->GetFirst());
    // The drag as a move past the threshold starts it (the class library's own dispatch of that
    // move goes on with the control after the tree's step, so the drag is run here directly).
    doomed->RunOLEDrag(TPoint{8, RowHeight / 2});
    // One kept block shows that the tree was deleted during RunOLEDrag. Without this check the
    // next one could have no block to look at.
    ASSERT_EQ(Doomed::kept.size(), 1u) << "the form went inside the drag loop";
    EXPECT_TRUE(Doomed::Untouched(Doomed::kept.front()));
    EXPECT_FALSE(IsWindow(window));
    Doomed::FreeKept();
}

} // namespace
} // namespace treeview::test
