// OLE transfer on the real clipboard: the formats a tree offers, what each renders, the data
// object's answers, and pastes within and between trees.
#include "treeview/dataobject_win32.h"
#include "treeview/string_tree.h"
#include "treeview/test/deep_nodes.h"
#include "treeview/test/treeform_win32.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace treeview::test {
namespace {

// The last two names are not registered formats of their own; the tree offers them as
// CF_UNICODETEXT and CF_TEXT.
const char16_t* const AllFormats[] = {u"Virtual Tree Data", u"HTML Format", u"Rich Text Format Without Objects",
                                      u"Rich Text Format", u"CSV", u"Unicode text", u"Plain text"};

// Registering a name again gives the number it already has, so the tests get the same formats as
// the tree.
UINT Format(const wchar_t* name)
{
    return RegisterClipboardFormatW(name);
}

// A lindex of -1 asks for the whole content. The cast loses nothing, as registered format numbers
// fit into 16 bits.
FORMATETC Request(UINT format, DWORD tymed = TYMED_HGLOBAL)
{
    return FORMATETC{CLIPFORMAT(format), nullptr, DVASPECT_CONTENT, -1, tymed};
}

// Copies the bytes, embedded zeros included, and uses the medium up: it is released even when it
// holds no global memory, and the result is then empty.
std::string Take(STGMEDIUM& medium)
{
    std::string out;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
        // GlobalSize can be larger than the size asked for at allocation, so a caller may have to
        // compare only the leading bytes.
        out.assign(static_cast<const char*>(GlobalLock(medium.hGlobal)), GlobalSize(medium.hGlobal));
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return out;
}

// A medium of global memory holding the bytes.
STGMEDIUM GlobalMedium(std::string_view bytes)
{
    // Moveable memory is what OLE expects for TYMED_HGLOBAL, hence the lock around the copy. The
    // block is the caller's until SetData takes it over.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    return medium;
}

// The clipboard's data for a format, through the OLE clipboard.
std::string ClipboardData(UINT format)
{
    IDataObject* data = nullptr;
    if (OleGetClipboard(&data) != S_OK)
        return "no clipboard";
    FORMATETC request = Request(format);
    STGMEDIUM medium{};
    // A failure comes back as readable text, so the comparison in the test shows which step went
    // wrong.
    std::string out = data->GetData(&request, &medium) == S_OK ? Take(medium) : "no data";
    data->Release();
    return out;
}

// Opens ChangeStates to the tests and lets them put a data object, or a failure, in the place of
// the clipboard.
class OpenTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    using TVirtualStringTree::ChangeStates;
    // Stands in for the OLE clipboard when set.
    std::function<HRESULT(IDataObject**)> clipboard;

protected:
    HRESULT GetClipboardDataObject(IDataObject** data) override
    {
        // An empty function means the real clipboard, so setting the field to nullptr restores it.
        return clipboard ? clipboard(data) : TVirtualStringTree::GetClipboardDataObject(data);
    }
};

// Counts the releases a medium's release object gets.
class ReleaseCounter : public IUnknown {
public:
    int releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counter lives on the test's stack, so the reference counts are fixed answers and nothing
    // is ever deleted here.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ++releases;
        return 1;
    }
};

// Two prepared trees on one form, so that data can travel between them through the clipboard.
class TransferTest : public TreeInForm<OpenTree> {
protected:
    TransferTest()
    {
        Prepare(*tree);
        second = new OpenTree(form.get());
        second->SetParent(form.get());
        second->SetBounds(10, 10, 200, 100);
        Prepare(*second);
        form->Show();
    }
    ~TransferTest() override
    {
        // A test's handler may refer to locals that are gone by now, such as the vector of reasons
        // filled by OnStructureChange, so the handlers go before anything is torn down. Tests that
        // destroyed a tree have set its pointer to null.
        for (OpenTree* t : {tree, second})
            if (t) {
                t->OnGetText = nullptr;
                t->OnSaveNode = nullptr;
                t->OnLoadNode = nullptr;
                t->OnNodeCopying = nullptr;
                t->OnStructureChange = nullptr;
            }
        // Emptied while the trees still exist, so that the clipboard lets go of their data objects
        // before the form takes the trees down.
        OleSetClipboard(nullptr);
        form.reset();
    }
    // A test that put in a load handler of its own calls this again to get the usual handlers
    // back.
    void Prepare(TVirtualStringTree& t)
    {
        for (const char16_t* name : AllFormats)
            t.ClipboardFormats().Add(name);
        t.SetNodeDataSize(sizeof(char16_t) * 4);
        UseTwoCharacterNames(t);
    }
    PVirtualNode Add(TVirtualStringTree& t, PVirtualNode parent, const char16_t* name)
    {
        PVirtualNode node = t.AddChild(parent);
        // Four bytes are two UTF-16 units, so the name needs at least two characters; its
        // terminator is not copied.
        std::memcpy(t.GetNodeData(node), name, 4);
        return node;
    }
    std::vector<CLIPFORMAT> Offered(TVirtualTreeControl& t)
    {
        std::vector<FORMATETC> formats;
        t.NativeClipboardFormats(formats);
        std::vector<CLIPFORMAT> out;
        for (const FORMATETC& f : formats)
            out.push_back(f.cfFormat);
        return out;
    }
    // Belongs to the form. A test that deletes it must set the pointer to null, because the
    // destructor looks at it.
    OpenTree* second = nullptr;
};

TEST_F(TransferTest, AStringTreeOffersItsFormatsInPriorityOrder)
{
    std::vector<CLIPFORMAT> expected = {CLIPFORMAT(Format(L"Virtual Tree Data")), CLIPFORMAT(Format(L"HTML Format")),
                                        CLIPFORMAT(Format(L"Rich Text Format Without Objects")),
                                        CLIPFORMAT(Format(L"Rich Text Format")), CLIPFORMAT(Format(L"CSV")),
                                        CF_UNICODETEXT, CF_TEXT};
    EXPECT_EQ(Offered(*tree), expected);
    tree->ClipboardFormats().Clear();
    EXPECT_TRUE(Offered(*tree).empty());
    // The lower case name still finds the CSV format: names are matched without regard to case.
    tree->ClipboardFormats().Add(u"csv");
    EXPECT_EQ(Offered(*tree), std::vector<CLIPFORMAT>{CLIPFORMAT(Format(L"CSV"))});
    // A tree that is no string tree renders only its own data.
    auto* plain = new TCustomVirtualTreeControl(form.get());
    for (const char16_t* name : AllFormats)
        plain->ClipboardFormats().Add(name);
    EXPECT_EQ(Offered(*plain), std::vector<CLIPFORMAT>{CLIPFORMAT(Format(L"Virtual Tree Data"))});
}

TEST_F(TransferTest, OneCopiedNodeIsItsCountAndThirtyThreeBytes)
{
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    tree->ValidateNode(a, false);
    tree->SetSelected(a, true);
    tree->CopyToClipBoard();
    // Without user data: the handler writes nothing for this node.
    tree->OnSaveNode = nullptr;
    std::string data = ClipboardData(Format(L"Virtual Tree Data"));
    // The first four bytes are the little endian size of the rest: 0x21 is 33. The node's data
    // then starts with 1 and 0x19, which is 25; with these eight bytes that makes the 33.
    ASSERT_EQ(data.size(), 4u + 33u);
    EXPECT_EQ(data.substr(0, 4), std::string("\x21\0\0\0", 4));
    EXPECT_EQ(data.substr(4, 8), std::string("\x01\0\0\0\x19\0\0\0", 8));
}

TEST_F(TransferTest, ASelectedParentAndChildAreRenderedOnce)
{
    // Both nodes have to be selected at the same time.
    tree->TreeOptions().SetSelectionOptions(tree->TreeOptions().SelectionOptions() | toMultiSelect);
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    PVirtualNode b = Add(*tree, a, u"cd");
    tree->ValidateNode(nullptr, true);
    tree->SetSelected(a, true);
    tree->SetSelected(b, true);
    tree->CopyToClipBoard();
    // The data is rendered when a reader asks for it, not at the copy, so removing the handler now
    // still keeps user data out.
    tree->OnSaveNode = nullptr;
    std::string data = ClipboardData(Format(L"Virtual Tree Data"));
    // Two nodes of 33 bytes, the child inside its parent. Rendering the selected child once more
    // on its own would give 99.
    EXPECT_EQ(data.size(), 4u + 66u);
}

TEST_F(TransferTest, EachTextFormatIsRenderedFromTheCopiedNodes)
{
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    Add(*tree, nullptr, u"xy");
    tree->SetSelected(a, true);
    tree->CopyToClipBoard();
    // Five UTF-16 units, a, b, return, line feed and the terminator, are ten bytes. The explicit
    // length keeps the zeros in the expected string.
    EXPECT_EQ(ClipboardData(CF_UNICODETEXT), std::string("a\0b\0\r\0\n\0\0\0", 10));
    EXPECT_EQ(ClipboardData(CF_TEXT), std::string("ab\r\n\0", 5));
    EXPECT_EQ(ClipboardData(Format(L"CSV")), std::string("ab\r\n\0", 5));
    // RTF writes a character as its decimal code, 97 for a, followed by a substitute for readers
    // without Unicode; 3f is the question mark.
    EXPECT_NE(ClipboardData(Format(L"Rich Text Format")).find("\\u97\\'3f\\u98\\'3f"), std::string::npos);
    EXPECT_EQ(ClipboardData(Format(L"HTML Format")).substr(0, 34), "Version:1.0\r\nStartHTML:00000097\r\nE");
}

TEST_F(TransferTest, TheDataObjectAnswersRequestsByTheirMismatch)
{
    TVTDataObject* object = new TVTDataObject(tree, false);
    // Each failing case changes one field of a request that would otherwise be met, so the result
    // names that field.
    const struct {
        FORMATETC format;
        HRESULT result;
    } cases[] = {
        {Request(CF_TEXT), S_OK},
        {Request(CF_TEXT, TYMED_ISTREAM), DV_E_TYMED},
        {FORMATETC{CF_TEXT, nullptr, DVASPECT_CONTENT, 0, TYMED_HGLOBAL}, DV_E_LINDEX},
        {FORMATETC{CF_TEXT, nullptr, DVASPECT_ICON, -1, TYMED_HGLOBAL}, DV_E_DVASPECT},
        {Request(CF_BITMAP), DV_E_CLIPFORMAT},
    };
    for (auto c : cases)
        EXPECT_EQ(object->QueryGetData(&c.format), c.result) << c.format.cfFormat;

    IEnumFORMATETC* formats = nullptr;
    ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    EXPECT_EQ(object->EnumFormatEtc(DATADIR_SET, &formats), OLE_S_USEREG);
    ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    FORMATETC got[10];
    ULONG fetched = 0;
    // Skipping two leaves the third format next. After it is fetched four remain, too few for the
    // skip of 40, hence S_FALSE.
    EXPECT_EQ(formats->Skip(2), S_OK);
    EXPECT_EQ(formats->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(got[0].cfFormat, Format(L"Rich Text Format Without Objects"));
    EXPECT_EQ(formats->Skip(40), S_FALSE);
    formats->Reset();
    // Ten are asked for and seven exist: S_FALSE reports the shortfall, while fetched holds the
    // real number.
    EXPECT_EQ(formats->Next(10, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 7u);
    IEnumFORMATETC* clone = nullptr;
    EXPECT_EQ(formats->Clone(&clone), S_OK);
    // The clone takes over the position, which is at the end here; a clone starting from the front
    // would deliver a format.
    EXPECT_EQ(clone->Next(1, got, &fetched), S_FALSE);
    clone->Release();
    formats->Release();
    object->Release();
}

TEST_F(TransferTest, DataSetOnTheObjectIsSharedWithReaders)
{
    TVTDataObject* object = new TVTDataObject(tree, false);
    FORMATETC format = Request(Format(L"Transfer test data"));
    STGMEDIUM medium = GlobalMedium("xyz");
    // FALSE leaves the medium with the caller, who may free it at once.
    ASSERT_EQ(object->SetData(&format, &medium, FALSE), S_OK);
    GlobalFree(medium.hGlobal);   // the object keeps its own copy
    for (int round = 0; round < 2; ++round) {
        STGMEDIUM out{};
        ASSERT_EQ(object->GetData(&format, &out), S_OK);
        // With the object as release object, ReleaseStgMedium in Take gives back a reference and
        // leaves the memory alone. That is why the second round reads the same data.
        EXPECT_EQ(out.pUnkForRelease, static_cast<IUnknown*>(object));
        EXPECT_EQ(Take(out).substr(0, 3), "xyz");
    }
    object->Release();
}

TEST_F(TransferTest, DataHandedOverOnSetDataIsReleasedWithTheObject)
{
    TVTDataObject* object = new TVTDataObject(tree, false);
    ReleaseCounter counter;
    FORMATETC format = Request(Format(L"Transfer test data"));
    STGMEDIUM medium = GlobalMedium("uvw");
    HGLOBAL block = medium.hGlobal;
    // With a release object set, releasing the medium calls the counter instead of freeing the
    // block, so the block remains the test's to free at the end.
    medium.pUnkForRelease = &counter;
    ASSERT_EQ(object->SetData(&format, &medium, TRUE), S_OK);
    STGMEDIUM out{};
    ASSERT_EQ(object->GetData(&format, &out), S_OK);
    EXPECT_EQ(out.hGlobal, block) << "the object keeps the handle it was given, no copy";
    EXPECT_EQ(Take(out), "uvw");
    // The reader's release went to the data object, not to the counter.
    EXPECT_EQ(counter.releases, 0);
    object->Release();
    EXPECT_EQ(counter.releases, 1) << "the medium handed over is released once, with the object";
    GlobalFree(block);
}

TEST_F(TransferTest, TheReferenceIsRefusedWhileFlushingAndWhenForged)
{
    TVTDataObject* object = new TVTDataObject(tree, true);
    EXPECT_EQ(tree->TreeOfDataObject(object), tree);
    // The first argument is the states to enter, the second the states to leave; the call below
    // undoes this one.
    tree->ChangeStates(tsClipboardFlushing, 0);
    FORMATETC reference = Request(TreeReferenceFormat());
    STGMEDIUM medium{};
    EXPECT_EQ(object->GetData(&reference, &medium), E_FAIL);
    tree->ChangeStates(0, tsClipboardFlushing);

    // The reference is 16 bytes: process, a reserved field and the tree's address. The third entry
    // is a correct one; it is refused only when its size is given as 8.
    struct {
        DWORD process, reserved;
        uint64_t tree;
    } forged[] = {{GetCurrentProcessId() + 1, 0, uint64_t(uintptr_t(tree))},
                  {GetCurrentProcessId(), 0, uint64_t(uintptr_t(tree)) + 8},
                  {GetCurrentProcessId(), 0, uint64_t(uintptr_t(tree))}};
    EXPECT_EQ(LiveTreeOfReference(&forged[0], 16), nullptr);
    // Eight bytes past the tree is no live tree's address, so the lookup must come back empty.
    EXPECT_EQ(LiveTreeOfReference(&forged[1], 16), nullptr);
    EXPECT_EQ(LiveTreeOfReference(&forged[2], 8), nullptr);
    EXPECT_EQ(LiveTreeOfReference(&forged[2], 16), tree);
    // A tree that goes detaches its objects: they name no tree any more.
    delete second;
    second = nullptr;
    TVTDataObject* orphan = new TVTDataObject(tree, false);
    DetachTransferObjects(tree);
    EXPECT_EQ(orphan->GetData(&reference, &medium), E_FAIL);
    // The tree object itself still exists; after the detaching it no longer counts as live.
    EXPECT_EQ(LiveTreeOfReference(&forged[2], 16), nullptr);
    orphan->Release();
    object->Detach();
    object->Release();
}

TEST_F(TransferTest, CutAndPasteMovesNodesIntoAnotherTree)
{
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    Add(*tree, nullptr, u"cd");
    tree->SetSelected(a, true);
    tree->CutToClipBoard();
    EXPECT_TRUE(second->PasteFromClipboard());
    // The node leaves its tree with the paste, so only "cd" remains here.
    EXPECT_EQ(tree->RootNodeCount(), 1u);
    ASSERT_EQ(second->RootNodeCount(), 1u);
    EXPECT_EQ(second->Text(second->GetFirst(), NoColumn), u"ab");
    EXPECT_FALSE(tree->TreeStates() & tsCutPending);
}

TEST_F(TransferTest, CopyAndPasteWithinOneTreeReportsCopiedNodes)
{
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    tree->SetSelected(a, true);
    tree->CopyToClipBoard();
    std::vector<TChangeReason> reasons;
    tree->OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason reason) { reasons.push_back(reason); };
    // With no node focused the copy comes in at the top level, as the second root node counted
    // below.
    tree->SetFocusedNode(nullptr);
    EXPECT_TRUE(tree->PasteFromClipboard());
    EXPECT_EQ(tree->RootNodeCount(), 2u);
    EXPECT_EQ(tree->Text(tree->GetLast(), NoColumn), u"ab");
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), crNodeCopied), reasons.end());

    // Refused copies leave the tree as it was; a read-only tree takes nothing.
    tree->OnNodeCopying = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, bool& allowed) { allowed = false; };
    // True although nothing came in: a refused node does not make the paste itself fail. The
    // read-only tree further down does answer false.
    EXPECT_TRUE(tree->PasteFromClipboard());
    EXPECT_EQ(tree->RootNodeCount(), 2u);
    tree->OnNodeCopying = nullptr;
    tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions() | toReadOnly);
    EXPECT_FALSE(tree->PasteFromClipboard());
    EXPECT_EQ(tree->RootNodeCount(), 2u);
    tree->TreeOptions().SetMiscOptions(tree->TreeOptions().MiscOptions() & ~toReadOnly);
}

TEST_F(TransferTest, APasteFailsWhenTheClipboardGivesNoData)
{
    // One clipboard that can't be opened, and one that reports success but hands out no object;
    // both have to end in the same exception.
    const HRESULT answers[] = {CLIPBRD_E_CANT_OPEN, S_OK};
    for (HRESULT answer : answers) {
        second->clipboard = [answer](IDataObject** data) {
            *data = nullptr;
            return answer;
        };
        try {
            second->PasteFromClipboard();
            ADD_FAILURE() << "paste succeeded with answer " << std::hex << answer;
        } catch (const EVirtualTreeError& e) {
            EXPECT_EQ(e.HelpContext(), 2007);
            EXPECT_STREQ(e.what(), "Clipboard operation failed.");
        }
        EXPECT_EQ(second->RootNodeCount(), 0u);
    }
    second->clipboard = nullptr;
}

TEST_F(TransferTest, PastedDataCannotBeWrittenTo)
{
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    tree->SetSelected(a, true);
    // Data in global memory only, as other programs offer it: a paste reads it in place.
    TVTDataObject* object = new TVTDataObject(tree, false);
    FORMATETC format = Request(Format(L"Virtual Tree Data"));
    STGMEDIUM medium{};
    ASSERT_EQ(tree->RenderData(format, medium, false), S_OK);
    ASSERT_EQ(medium.tymed, DWORD(TYMED_HGLOBAL));
    // TRUE hands the rendered medium over to the object, so the test doesn't release it.
    ASSERT_EQ(object->SetData(&format, &medium, TRUE), S_OK);
    second->clipboard = [object](IDataObject** data) {
        // The receiver of an interface pointer releases it, so each call adds a reference; the
        // test keeps its own until the end.
        object->AddRef();
        *data = object;
        return S_OK;
    };
    second->OnLoadNode = [](TBaseVirtualTree*, PVirtualNode node, core::Stream& stream) {
        if (node)
            stream.WriteBuffer("xy", 2);
    };
    try {
        second->PasteFromClipboard();
        ADD_FAILURE() << "writing to pasted data succeeded";
    } catch (const core::EStreamError& e) {
        EXPECT_STREQ(e.what(), "Can't write to a read-only resource stream");
    }
    EXPECT_EQ(second->UpdateCount(), 0u) << "the update opened for the paste is closed";
    EXPECT_EQ(second->RootNodeCount(), 0u) << "the half-read node is taken out again";
    // The data is still whole for a paste that only reads.
    Prepare(*second);
    // The clipboard function still hands out the same object, so this paste reads the very bytes
    // that the failed one tried to write to.
    EXPECT_TRUE(second->PasteFromClipboard());
    ASSERT_EQ(second->RootNodeCount(), 1u);
    EXPECT_EQ(second->Text(second->GetFirst(), NoColumn), u"ab");
    second->clipboard = nullptr;
    object->Release();
}

TEST_F(TransferTest, DeeplyNestedDataIsPastedUpToTheLimitAndRefusedBeyond)
{
    const struct {
        uint32_t depth;
        bool pasted;
    } cases[] = {{10, true}, {1000, true}, {100000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        // Built like the tree's own data: a four byte size, then that many bytes of nodes.
        const std::string chunks = DeepNodeChunks(c.depth);
        std::string bytes(4, '\0');
        const int32_t size = int32_t(chunks.size());
        std::memcpy(bytes.data(), &size, 4);
        bytes += chunks;
        TVTDataObject* object = new TVTDataObject(tree, false);
        FORMATETC format = Request(Format(L"Virtual Tree Data"));
        STGMEDIUM medium = GlobalMedium(bytes);
        ASSERT_EQ(object->SetData(&format, &medium, TRUE), S_OK);
        second->clipboard = [object](IDataObject** data) {
            object->AddRef();
            *data = object;
            return S_OK;
        };
        // Stays 0 when the paste throws nothing, so a single comparison covers the accepted and
        // the refused depths.
        int code = 0;
        try {
            EXPECT_TRUE(second->PasteFromClipboard());
        } catch (const EVirtualTreeError& e) {
            code = e.HelpContext();
        }
        object->Release();
        // The function holds the object as a plain pointer, so it must not be called after the
        // release above.
        second->clipboard = nullptr;
        EXPECT_EQ(code, c.pasted ? 0 : hcTFCorruptStream2);
        // A refused paste takes its half-read nodes out again.
        EXPECT_EQ(second->TotalCount(), c.pasted ? c.depth : 0u);
        EXPECT_EQ(second->UpdateCount(), 0u);
        second->Clear();
    }
}

TEST_F(TransferTest, AClipboardThatLetsGoOfTheDataClearsTheMarks)
{
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    tree->SetSelected(a, true);
    tree->CutToClipBoard();
    EXPECT_TRUE(treeview::HasState(a, vsCutOrCopy));
    // Emptying the clipboard ends the pending cut: the mark and the state go, while the node
    // stays, since a cut removes nothing before the paste.
    OleSetClipboard(nullptr);
    EXPECT_FALSE(treeview::HasState(a, vsCutOrCopy));
    EXPECT_FALSE(tree->TreeStates() & tsCutPending);
    EXPECT_EQ(tree->RootNodeCount(), 1u);
}

TEST_F(TransferTest, FlushedDataOutlivesTheTree)
{
    PVirtualNode a = Add(*tree, nullptr, u"ab");
    tree->SetSelected(a, true);
    tree->CopyToClipBoard();
    // Flushing has the data rendered into the clipboard now, so no later request needs the tree.
    tree->FlushClipboard();
    EXPECT_FALSE(tree->TreeStates() & tsCopyPending);
    // Cleared here because the fixture's destructor skips trees whose pointer is null, as both are
    // after the form is gone.
    tree->OnGetText = nullptr;
    second->OnGetText = nullptr;
    form.reset();
    tree = second = nullptr;
    EXPECT_EQ(ClipboardData(CF_UNICODETEXT), std::string("a\0b\0\r\0\n\0\0\0", 10));
}

// The header stream's font fields land on the window's header font, pitch included, and are
// written from it.
TEST_F(TransferTest, HeaderStreamFontFieldsMapOntoTheHeaderFont)
{
    ui::Font& font = tree->HeaderFont();
    font.SetName(u"宋体");
    font.SetHeight(-15);
    font.SetStyle(ui::fsBold | ui::fsUnderline);
    font.SetColor(ui::Color(0x102030));
    font.SetPitch(ui::fpFixed);
    core::MemoryStream stream;
    tree->Header().SaveToStream(stream);
    // Saving leaves the position at the end, and loading reads from the current position.
    stream.SetPosition(0);
    second->Header().LoadFromStream(stream);
    ui::Font& read = second->HeaderFont();
    EXPECT_EQ(read.Name(), u"宋体");
    EXPECT_EQ(read.Height(), -15);
    EXPECT_EQ(read.Style(), ui::fsBold | ui::fsUnderline);
    EXPECT_EQ(read.FontColor(), ui::Color(0x102030));
    EXPECT_EQ(read.Pitch(), ui::fpFixed);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(read.Handle(), sizeof lf, &lf), int(sizeof lf));
    // The low two bits of lfPitchAndFamily hold the pitch, the high ones the family. Reading the
    // font handle shows that the pitch reached the real font and not just the property.
    EXPECT_EQ(lf.lfPitchAndFamily & 3, FIXED_PITCH);
    EXPECT_EQ(lf.lfHeight, -15);

    // A variable pitch goes out as ordinal 1 and comes back the same.
    font.SetPitch(ui::fpVariable);
    EXPECT_EQ(tree->HeaderFontRecord().Pitch, 1);
    core::MemoryStream again;
    tree->Header().SaveToStream(again);
    again.SetPosition(0);
    second->Header().LoadFromStream(again);
    EXPECT_EQ(second->HeaderFont().Pitch(), ui::fpVariable);
    EXPECT_EQ(second->HeaderFontRecord().Pitch, 1);
}

} // namespace
} // namespace treeview::test
