// The node stream: bytes written, bytes read, and what a damaged stream does to the tree.
#include "tree_fixture.h"
#include "deep_nodes.h"
#include "core/exception.h"
#include "core/fileio.h"
#include <cstring>
#include <string>

namespace treeview::test {
namespace {

// Stream bytes put together by hand.
struct Bytes {
    // The put methods below append to this string and return the builder, so a stream is written
    // as one chain in byte order. The finished bytes are read straight from here, and its size
    // supplies the length fields of enclosing chunks.
    std::string data;
    Bytes& I32(int32_t v)
    {
        // Low byte first. The cast to unsigned makes the shift well defined for negative values
        // too: -8 comes out as F8 FF FF FF, which one of the damaged streams uses as a chunk size.
        for (int i = 0; i < 4; ++i)
            data += char(uint32_t(v) >> (8 * i));
        return *this;
    }
    Bytes& U16(uint16_t v)
    {
        data += char(v), data += char(v >> 8);
        return *this;
    }
    Bytes& U8(uint8_t v)
    {
        data += char(v);
        return *this;
    }
    Bytes& Magic(uint16_t version)
    {
        // The header is six 16-bit units, twelve bytes in all, with the version in the fourth
        // unit. Tests skip it with substr(12) to reach the node count.
        return U16(0x2045).U16('V').U16('T').U16(version).U16(' ').U16(0x2046);
    }
    Bytes& Add(const Bytes& other)
    {
        data += other.data;
        return *this;
    }
};

// A version 2 node chunk: base fields, the children's chunks, then extra chunks.
Bytes NodeChunk(uint16_t states, uint32_t height, const std::vector<Bytes>& children = {}, const Bytes& extra = {},
                uint8_t checkState = 0, uint8_t checkType = 0, uint8_t align = 50)
{
    // Children go inside the base chunk, so its size covers them as well. Without children the
    // body is 4 + 4 + 2 + 1 + 1 + 1 + 4 = 17 bytes.
    Bytes base;
    base.I32(int32_t(children.size())).I32(int32_t(height)).U16(states).U8(align).U8(checkState).U8(checkType).I32(0);
    for (const Bytes& child : children)
        base.Add(child);
    // Type 2 is the base chunk. Extra chunks come after it, outside its size but inside the
    // node's, so a node's user data follows all of its descendants in the stream.
    Bytes node;
    node.I32(2).I32(int32_t(base.data.size())).Add(base).Add(extra);
    // Type 1 wraps the node. A plain node is 8 bytes of node header, 8 of base header and 17 of
    // body, 33 bytes, and the size written here is 25 because a size leaves out its own header.
    Bytes chunk;
    chunk.I32(1).I32(int32_t(node.data.size())).Add(node);
    return chunk;
}

core::StringStream StreamOf(const Bytes& bytes)
{
    return core::StringStream(bytes.data);
}

class NodeStreamTest : public TreeTest {
public:
    TestTree tree;
    void SetUp() override
    {
        TreeTest::SetUp();
        // Eight bytes per node, more than the single char16_t name that the tests keep there.
        tree.SetNodeDataSize(8);
    }
    void TearDown() override
    {
        // Several tests install handlers that capture their own locals by reference. Those locals
        // are gone once the test body has returned, so the handlers are taken off before the tree
        // is torn down.
        DropHandlers(tree);
        tree.OnSaveNode = nullptr;
        tree.OnLoadNode = nullptr;
        tree.OnNodeCopied = nullptr;
    }
    // Names travel as one UTF-16 unit of user data.
    void NamesTravel(TBaseVirtualTree& t)
    {
        // One name makes a user chunk of ten bytes: type, size 2 and the two bytes written here.
        // The load handler must read the same width.
        t.OnSaveNode = [](TBaseVirtualTree* s, PVirtualNode node, core::Stream& stream) {
            stream.WriteUInt16(*s->GetNodeData<char16_t>(node));
        };
        t.OnLoadNode = [](TBaseVirtualTree* s, PVirtualNode node, core::Stream& stream) {
            *s->GetNodeData<char16_t>(node) = stream.ReadUInt16();
        };
    }
    // A null node saves the whole tree; otherwise just that node with its subtree is saved, under
    // a count of one. The tree's save handler is used if one is set.
    std::string Save(PVirtualNode node = nullptr)
    {
        core::StringStream stream;
        tree.SaveToStream(stream, node);
        return stream.DataString();
    }
    int LoadError(const Bytes& bytes)
    {
        core::StringStream stream = StreamOf(bytes);
        return LoadError(stream);
    }
    // Turns a failed load into its help context so that tests can compare plain codes, with 0
    // meaning that nothing was thrown. Only the tree's own exception is caught; a stream's
    // EReadError passes through and fails the test.
    static int LoadError(TBaseVirtualTree& into, core::Stream& stream)
    {
        try {
            into.LoadFromStream(stream);
        } catch (const EVirtualTreeError& e) {
            return e.HelpContext();
        }
        return 0;
    }
    int LoadError(core::Stream& stream) { return LoadError(tree, stream); }
};

// The reader takes a plain memory stream's bytes where they lie and reads any other stream through
// its calls: every stream is read through both.
struct BothStreams {
    core::MemoryStream memory;
    core::StringStream text;
    explicit BothStreams(const std::string& bytes) : text(bytes)
    {
        // Writing leaves the position at the end, so the memory stream has to be rewound before it
        // is read. The two streams keep separate positions, and a second read of either one needs
        // its own rewind.
        memory.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        memory.SetPosition(0);
    }
    // The cast gives both branches of the conditional a common type; two different stream classes
    // would not combine on their own.
    core::Stream& Of(bool inMemory) { return inMemory ? static_cast<core::Stream&>(memory) : text; }
};

TEST_F(NodeStreamTest, AnEmptyTreeIsTheMagicAndACountOfZero)
{
    std::string bytes = Save();
    // Twelve bytes of header and four of count make the 16 bytes that later size checks start
    // from.
    EXPECT_EQ(bytes, Bytes().Magic(2).I32(0).data);
    EXPECT_EQ(bytes.size(), 16u);
    // The length is passed explicitly because the literal contains zero bytes and would otherwise
    // end at the first one.
    EXPECT_EQ(std::string("\x45\x20\x56\x00\x54\x00\x02\x00\x20\x00\x46\x20", 12), bytes.substr(0, 12));

    // The node added here must be gone after the load: loading replaces the content, even with an
    // empty tree.
    tree.AddChild(nullptr);
    int copied = 0;
    // The weights tell the calls apart: a total of 1 can only be a single call with a null node,
    // since any call with a real node adds 100.
    tree.OnNodeCopied = [&](TBaseVirtualTree*, PVirtualNode node) { copied += node == nullptr ? 1 : 100; };
    core::StringStream stream(bytes);
    tree.LoadFromStream(stream);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
    EXPECT_EQ(copied, 1);
}

TEST_F(NodeStreamTest, AChildlessNodeWithoutDataIsThirtyThreeBytes)
{
    // The node has no user data and ends the stream, so no user chunk appears and the size stays
    // at 33.
    PVirtualNode node = tree.AddChild(nullptr);
    tree.ValidateNode(node, false);
    tree.SetCheckType(node, ctCheckBox);
    tree.SetCheckState(node, csCheckedNormal);
    // Transient states are not written.
    IncludeStates(node, vsCutOrCopy | vsHeightMeasured);
    std::string bytes = Save();
    ASSERT_EQ(bytes.size(), 16u + 33u);
    // The mask keeps the state bits that are written. The last check of this test confirms that
    // the two transient states set above are not among them.
    TVirtualNodeStates written = TVirtualNodeStates(LoadStates(node) & 0xDDE9);
    EXPECT_EQ(bytes.substr(12), Bytes().I32(1).Add(NodeChunk(written, 18, {}, {}, csCheckedNormal, ctCheckBox)).data);
    EXPECT_EQ(written & (vsCutOrCopy | vsHeightMeasured), 0);
}

TEST_F(NodeStreamTest, SavingOneNodeWritesACountOfOneAndItsSubtree)
{
    NamesTravel(tree);
    PVirtualNode a = Add(tree, nullptr, 'a');
    Add(tree, a, '1');
    Add(tree, nullptr, 'b');
    // The sibling b must stay out, so the reader ends up with one top-level node and a total of
    // two.
    std::string bytes = Save(a);
    EXPECT_EQ(bytes.substr(12, 4), Bytes().I32(1).data);

    TestTree other;
    other.SetNodeDataSize(8);
    NamesTravel(other);
    core::StringStream stream(bytes);
    other.LoadFromStream(stream);
    EXPECT_EQ(other.RootNodeCount(), 1u);
    EXPECT_EQ(other.TotalCount(), 2u);
    EXPECT_EQ(*other.GetNodeData<char16_t>(other.GetFirst()->FirstChild), u'1');
    other.OnSaveNode = nullptr;
    other.OnLoadNode = nullptr;
}

TEST_F(NodeStreamTest, AThreeLevelTreeRoundTrips)
{
    NamesTravel(tree);
    // Both trees need multi-selection: the source to hold two selected nodes at once, the target
    // because loaded nodes lose their selection without it.
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    PVirtualNode a = Add(tree, nullptr, 'a');
    PVirtualNode a1 = Add(tree, a, '1');
    PVirtualNode a11 = Add(tree, a1, 'x');
    PVirtualNode b = Add(tree, nullptr, 'b');
    // All nodes are initialised before their properties are set, so the saved states are those of
    // initialised nodes.
    tree.ValidateNode(nullptr, true);
    tree.SetExpanded(a, true);
    tree.SetNodeHeight(a1, 30);
    tree.SetCheckType(a11, ctTriStateCheckBox);
    tree.SetCheckState(a11, csMixedNormal);
    tree.SetIsDisabled(a1, true);
    tree.SetSelected(a11, true);
    tree.SetSelected(b, true);
    std::string bytes = Save();

    TestTree other;
    other.SetNodeDataSize(8);
    other.TreeOptions().SetSelectionOptions(other.TreeOptions().SelectionOptions() | toMultiSelect);
    NamesTravel(other);
    core::StringStream stream(bytes);
    other.LoadFromStream(stream);
    ExpectConsistent(other);
    ASSERT_EQ(other.TotalCount(), 4u);
    // The walk is depth first, so a, its child 1, the grandchild x and then b give "a1xb". One
    // string checks both the names and the nesting order.
    std::string names;
    for (PVirtualNode run = other.GetFirstNoInit(); run; run = other.GetNextNoInit(run))
        names += char(*other.GetNodeData<char16_t>(run));
    EXPECT_EQ(names, "a1xb");
    PVirtualNode oa = other.GetFirstNoInit(), oa1 = oa->FirstChild, oa11 = oa1->FirstChild, ob = oa->NextSibling;
    EXPECT_TRUE(other.Expanded(oa));
    EXPECT_EQ(other.NodeHeight(oa1), 30u);
    EXPECT_EQ(oa11->CheckType, ctTriStateCheckBox);
    EXPECT_EQ(oa11->CheckState, csMixedNormal);
    EXPECT_TRUE(other.IsDisabled(oa1));
    EXPECT_EQ(other.SelectedCount(), 2);
    EXPECT_TRUE(other.Selected(oa11) && other.Selected(ob));
    EXPECT_EQ(other.VisibleCount(), tree.VisibleCount());
    // Saved again, the same bytes come out.
    core::StringStream again;
    other.SaveToStream(again);
    EXPECT_EQ(again.DataString(), bytes);
    other.OnSaveNode = nullptr;
    other.OnLoadNode = nullptr;
}

// A memory stream has its chunk sizes put in place directly, any other stream is patched through
// seeks: both must hold the same bytes, with nodes that have children, data or neither.
TEST_F(NodeStreamTest, MemoryAndOtherStreamsGetTheSameBytes)
{
    tree.OnSaveNode = [](TBaseVirtualTree* s, PVirtualNode node, core::Stream& stream) {
        // The name is copied out of the node's data before the decision whether to write anything.
        const char16_t name = *s->GetNodeData<char16_t>(node);
        if (name != u'-') // nodes named '-' write no data, so their user chunk is cut off
            stream.WriteUInt16(name);
    };
    // The tree is a(-(x) -) b, so a node without data occurs both with a child and as a leaf, each
    // followed by further chunks.
    PVirtualNode a = Add(tree, nullptr, 'a');
    PVirtualNode empty = Add(tree, a, '-');
    Add(tree, empty, 'x');
    Add(tree, a, '-');
    Add(tree, nullptr, 'b');
    tree.ValidateNode(nullptr, true);
    // The null pass saves the whole tree and the other the subtree of a, so sizes are filled in
    // for both forms of saving.
    for (PVirtualNode node : {static_cast<PVirtualNode>(nullptr), a}) {
        core::StringStream text;
        core::MemoryStream memory;
        tree.SaveToStream(text, node);
        tree.SaveToStream(memory, node);
        ASSERT_EQ(memory.Size(), int64_t(text.DataString().size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.Memory()), size_t(memory.Size())),
                  text.DataString());
        // Filling in sizes must not leave the position at an earlier chunk; the writer ends behind
        // its last byte.
        EXPECT_EQ(memory.Position(), memory.Size());
    }
    // The node 'x' below the empty one: its chunk, then the empty node's closing without user data.
    const std::string bytes = Save(empty);
    // The child takes 33 bytes plus a ten-byte user chunk, 43 in all. The parent's base size is
    // therefore 17 + 43 = 60, and no user chunk of its own follows.
    EXPECT_EQ(bytes.substr(12), Bytes()
                                    .I32(1)
                                    .Add(NodeChunk(TVirtualNodeStates(LoadStates(empty) & 0xDDE9), 18,
                                                   {NodeChunk(TVirtualNodeStates(LoadStates(empty->FirstChild) & 0xDDE9), 18,
                                                              {}, Bytes().I32(4).I32(2).U16(u'x'))}))
                                    .data);
}

TEST_F(NodeStreamTest, WithoutMultiSelectLoadedNodesAreNotSelected)
{
    Bytes bytes;
    // The stream does carry the selected state, so it is the tree's options that decide whether it
    // is taken over.
    bytes.Magic(2).I32(1).Add(NodeChunk(vsInitialized | vsVisible | vsSelected, 18));
    EXPECT_EQ(LoadError(bytes), 0);
    EXPECT_FALSE(tree.Selected(tree.GetFirstNoInit()));
    EXPECT_EQ(tree.SelectedCount(), 0);
}

TEST_F(NodeStreamTest, VersionOneReadsAShortBaseChunkUntilTheEnd)
{
    tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() | toMultiSelect);
    // The old base body has one byte of states and no trailing 32-bit field: 4 + 4 + 1 + 1 + 1 + 1
    // = 12 bytes, against 17 in version 2.
    auto oldNode = [](uint8_t stateByte) {
        Bytes base;
        base.I32(0).I32(20).U8(stateByte).U8(50).U8(0).U8(0);
        Bytes node;
        node.I32(2).I32(12).Add(base);
        return Bytes().I32(1).I32(int32_t(node.data.size())).Add(node);
    };
    Bytes bytes;
    // No count follows the header in version 1. Nodes are read until the stream ends, which is how
    // three are found here.
    bytes.Magic(1).Add(oldNode(0x81)).Add(oldNode(0x01)).Add(oldNode(0x01));
    BothStreams streams(bytes.data);
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory stream" : "string stream");
        EXPECT_EQ(LoadError(streams.Of(inMemory)), 0);
        // Still three on the second pass, since each load replaces what the one before it left in
        // the tree.
        ASSERT_EQ(tree.RootNodeCount(), 3u);
        PVirtualNode first = tree.GetFirstNoInit();
        // The single state byte 0x81 has to load as initialised, visible and selected, and 0x01 as
        // the first two of these. Selection survives because multi-selection was switched on.
        EXPECT_EQ(LoadStates(first), vsInitialized | vsVisible | vsSelected);
        EXPECT_EQ(LoadStates(first->NextSibling), vsInitialized | vsVisible);
        EXPECT_EQ(tree.NodeHeight(first), 20u);
        ExpectConsistent(tree);
    }
}

TEST_F(NodeStreamTest, DamagedStreamsFailWithTheirCodes)
{
    auto bad = [](Bytes b) { return b; };
    // The node holds 25 bytes of base chunk and 12 of an unknown chunk, 37 in all, but announces
    // 35. The unknown chunk therefore ends two bytes beyond its node.
    Bytes trailing;   // a node chunk whose last chunk runs past the node's end
    {
        Bytes base;
        base.I32(0).I32(18).U16(vsVisible).U8(50).U8(0).U8(0).I32(0);
        Bytes node;
        node.I32(2).I32(17).Add(base).I32(9).I32(4).I32(0);
        trailing.I32(1).I32(int32_t(node.data.size()) - 2).Add(node);
    }
    // Each stream is correct up to one defect. Missing bytes give the too-small code: eleven
    // header bytes instead of twelve, half a count, or a million announced children with none
    // following. Chunks that contradict each other give a corrupt code: a wrong node type gives
    // the first, while a chunk crossing its node's end or a size of -8 gives the second.
    const struct {
        const char* what;
        Bytes bytes;
        int code;
    } cases[] = {
        {"eleven bytes", bad(Bytes().U16(0x2045).U16('V').U16('T').U16(2).U16(' ').U8(0x46)), hcTFStreamTooSmall},
        {"wrong magic", bad(Bytes().U16(0x2045).U16('X').U16('T').U16(2).U16(' ').U16(0x2046).I32(0)), hcTFWrongStreamFormat},
        {"version 3", bad(Bytes().Magic(3).I32(0)), hcTFWrongStreamVersion},
        {"count missing", bad(Bytes().Magic(2).U16(1)), hcTFStreamTooSmall},
        {"not a node chunk", bad(Bytes().Magic(2).I32(1).I32(7).I32(0)), hcTFCorruptStream1},
        {"data after the node's end", bad(Bytes().Magic(2).I32(1).Add(trailing)), hcTFCorruptStream2},
        {"node size beyond the stream", bad(Bytes().Magic(2).I32(1).I32(1).I32(1000).I32(2)), hcTFStreamTooSmall},
        {"base chunk cut short", bad(Bytes().Magic(2).I32(1).I32(1).I32(12).I32(2).I32(4).I32(0)), hcTFStreamTooSmall},
        {"child count without children",
         bad(Bytes().Magic(2).I32(1).I32(1).I32(25).I32(2).I32(17).I32(1000000).I32(18).U16(vsVisible).U8(50).U8(0).U8(0).I32(0)),
         hcTFStreamTooSmall},
        {"negative size of an unknown chunk",
         bad(Bytes().Magic(2).I32(1).I32(1).I32(33 + 8 - 8).Add(Bytes().I32(2).I32(17).I32(0).I32(18).U16(vsVisible).U8(50).U8(0).U8(0).I32(0)).I32(9).I32(-8)),
         hcTFCorruptStream2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BothStreams streams(c.bytes.data);
        // Carries the node count of the string stream pass over to the memory stream pass, which
        // must keep exactly as many nodes before it fails.
        uint32_t nodesRead = 0;
        for (bool inMemory : {false, true}) {
            SCOPED_TRACE(inMemory ? "memory stream" : "string stream");
            EXPECT_EQ(LoadError(streams.Of(inMemory)), c.code);
            // Whatever was read stays, and the tree's counts agree with its nodes.
            ExpectConsistent(tree);
            // The update state has to be left on the error path as well, or the tree would stay in
            // its updating mode after a failed load.
            EXPECT_FALSE(tree.TreeStates() & tsUpdating);
            if (inMemory) {
                EXPECT_EQ(tree.TotalCount(), nodesRead);
            }
            nodesRead = tree.TotalCount();
        }
        // Both stop at the same place.
        EXPECT_EQ(streams.memory.Position(), streams.text.Position());
    }
}

TEST_F(NodeStreamTest, ErrorTextsAreTheTreesOwn)
{
    core::StringStream stream(Bytes().Magic(3).I32(0).data);
    try {
        tree.LoadFromStream(stream);
        // Reached only if nothing was thrown; it fails the test and leaves it.
        FAIL();
    } catch (const EVirtualTreeError& e) {
        EXPECT_EQ(e.Message(), u"Unable to load tree structure, the version is unknown.");
    }
}

TEST_F(NodeStreamTest, AUserChunkIsLeftAtItsEndWhateverTheHandlerRead)
{
    Bytes user;
    // The user chunk announces ten bytes, 4 + 4 + 2, of which the handler reads four. The reader
    // must skip the other six itself, or it would take them for the start of the next node.
    user.I32(4).I32(10).I32(0x41424344).I32(0).U16(0);
    Bytes bytes;
    bytes.Magic(2).I32(2).Add(NodeChunk(vsVisible, 18, {}, user)).Add(NodeChunk(vsVisible, 19));
    int reads = 0;
    tree.OnLoadNode = [&](TBaseVirtualTree*, PVirtualNode, core::Stream& stream) {
        ++reads;
        EXPECT_EQ(stream.ReadUInt32(), 0x41424344u);
    };
    BothStreams streams(bytes.data);
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "memory stream" : "string stream");
        reads = 0;
        EXPECT_EQ(LoadError(streams.Of(inMemory)), 0);
        // One call for two nodes: the second has no user chunk, so the handler is not called for
        // it.
        EXPECT_EQ(reads, 1);
        ASSERT_EQ(tree.RootNodeCount(), 2u);
        // Height 19 belongs to the second node alone, which shows that reading resumed at the
        // right byte.
        EXPECT_EQ(tree.NodeHeight(tree.GetFirstNoInit()->NextSibling), 19u);
        EXPECT_EQ(streams.Of(inMemory).Position(), int64_t(bytes.data.size()));
    }
    // Without a handler the data is passed over.
    tree.OnLoadNode = nullptr;
    for (bool inMemory : {false, true}) {
        // The loop above left both streams at their end.
        streams.Of(inMemory).SetPosition(0);
        EXPECT_EQ(LoadError(streams.Of(inMemory)), 0);
        EXPECT_EQ(tree.RootNodeCount(), 2u);
    }
}

// Steps a derived class replaced are called for every node, chunk and data, also where the reader
// could take a memory stream's bytes itself.
struct StepCalls {
    // The order of the fields matters, because the expected values in the test are given as bare
    // triples.
    int nodes = 0, chunks = 0, data = 0;
};
// This class and the two after it each replace a single step, so each replacement has to be
// noticed by itself. They count the call and pass it on to the base class, which keeps the load
// complete.
class NodeReadingTree : public TestTree {
public:
    StepCalls calls;
protected:
    void ReadNode(core::Stream& stream, int version, PVirtualNode node) override
    {
        ++calls.nodes;
        TestTree::ReadNode(stream, version, node);
    }
};
class ChunkReadingTree : public TestTree {
public:
    StepCalls calls;
protected:
    bool ReadChunk(core::Stream& stream, int version, PVirtualNode node, int32_t type, int32_t size) override
    {
        ++calls.chunks;
        return TestTree::ReadChunk(stream, version, node, type, size);
    }
};
class DataReadingTree : public TestTree {
public:
    StepCalls calls;
protected:
    void DoLoadUserData(PVirtualNode node, core::Stream& stream) override
    {
        ++calls.data;
        TestTree::DoLoadUserData(node, stream);
    }
};

TEST_F(NodeStreamTest, ReplacedReadingStepsAreCalledForMemoryStreamsToo)
{
    // Two top-level nodes, the first with a child; every node has two bytes of data.
    const Bytes data = Bytes().I32(4).I32(2).U16(7);
    const std::string bytes =
        Bytes().Magic(2).I32(2).Add(NodeChunk(vsVisible, 18, {NodeChunk(vsVisible, 18, {}, data)}, data)).Add(NodeChunk(vsVisible, 18, {}, data)).data;
    NodeReadingTree nodes;
    ChunkReadingTree chunks;
    DataReadingTree userData;
    // Three nodes with a base chunk and a user chunk each give 3 node calls, 6 chunk calls and 3
    // data calls. A tree counts only the step it replaces, so its other two counters stay at zero.
    const struct {
        const char* what;
        TBaseVirtualTree& tree;
        // A reference, so the counts seen after the load are the live ones and not those from when
        // the table was built.
        const StepCalls& calls;
        StepCalls expected;
    } cases[] = {
        {"ReadNode", nodes, nodes.calls, {3, 0, 0}},
        {"ReadChunk", chunks, chunks.calls, {0, 6, 0}},
        {"DoLoadUserData", userData, userData.calls, {0, 0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.tree.SetNodeDataSize(8);
        core::MemoryStream memory;
        memory.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        memory.SetPosition(0);
        EXPECT_EQ(LoadError(c.tree, memory), 0);
        EXPECT_EQ(c.tree.TotalCount(), 3u);
        EXPECT_EQ(c.calls.nodes, c.expected.nodes);
        EXPECT_EQ(c.calls.chunks, c.expected.chunks);
        EXPECT_EQ(c.calls.data, c.expected.data);
        ExpectConsistent(c.tree);
    }
}

TEST_F(NodeStreamTest, FieldsOutOfRangeAndTransientStatesReadAsDefaults)
{
    Bytes bytes;
    // The last three arguments are check state 77, check type 99 and alignment 200. They must come
    // back as unchecked, none and 50, and the load itself must still succeed.
    bytes.Magic(2).I32(1).Add(NodeChunk(vsVisible | vsInitialized | vsChecking | vsCutOrCopy | vsDeleting | vsClearing |
                                            vsToggling | vsInitialUserData | vsHeightMeasured,
                                        18, {}, {}, 77, 99, 200));
    EXPECT_EQ(LoadError(bytes), 0);
    PVirtualNode node = tree.GetFirstNoInit();
    // Of the nine states in the stream just two remain; the others describe a moment in the life
    // of the saving tree.
    EXPECT_EQ(LoadStates(node), vsVisible | vsInitialized);
    EXPECT_EQ(node->CheckState, csUncheckedNormal);
    EXPECT_EQ(node->CheckType, ctNone);
    EXPECT_EQ(node->Align, 50);
}

TEST_F(NodeStreamTest, AReadOnlyTreeReadsNothing)
{
    tree.AddChild(nullptr);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toReadOnly);
    std::string bytes = Bytes().Magic(2).I32(1).Add(NodeChunk(vsVisible, 18)).data;
    core::StringStream stream(bytes);
    tree.LoadFromStream(stream);
    tree.AddFromStream(stream, tree.RootNode());
    // The position is still zero after both calls, so neither took even the header, and the node
    // added beforehand is untouched.
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(tree.RootNodeCount(), 1u);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() & ~toReadOnly);
}

TEST_F(NodeStreamTest, NodesAddedBelowAnyTargetKeepTheCountsSoundAlsoWhenTheStreamBreaks)
{
    // Four top-level nodes: expanded with a shown and a hidden child, hidden, not visible with a
    // child, collapsed with a child.
    const uint16_t shown = vsInitialized | vsVisible;
    Bytes nodes;
    // Eight nodes in all: four at the top, two below the first and one each below the third and
    // the fourth.
    nodes.Add(NodeChunk(shown | vsExpanded, 20, {NodeChunk(shown, 18), NodeChunk(shown | vsHidden, 18)}))
        .Add(NodeChunk(shown | vsHidden, 19))
        .Add(NodeChunk(vsInitialized, 21, {NodeChunk(shown, 18)}))
        .Add(NodeChunk(shown, 22, {NodeChunk(shown, 18)}));
    const std::string whole = Bytes().Magic(2).I32(4).Add(nodes).data;
    // The last child takes the final 33 bytes. Cutting 20 leaves its 8-byte header and 5 of the 25
    // bytes it announces, so the seven other nodes can be kept but this one cannot.
    const std::string broken = whole.substr(0, whole.size() - 20);   // inside the last node's child

    // The target decides which ancestors must count the new nodes as visible, or how high they
    // grow: nothing below a collapsed or invisible node may add to what is shown.
    enum Target { Root, Expanded, Collapsed, BelowCollapsed, Invisible, RootShowingHidden };
    const struct {
        const char* what;
        Target target;
    } cases[] = {
        {"root", Root},
        {"expanded node", Expanded},
        {"collapsed node", Collapsed},
        {"expanded node below a collapsed one", BelowCollapsed},
        {"invisible node", Invisible},
        {"root, hidden nodes shown", RootShowingHidden},
    };
    for (const auto& c : cases) {
        for (bool inMemory : {false, true}) {
            for (bool isBroken : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (inMemory ? ", memory stream" : ", string stream") +
                             (isBroken ? ", broken" : ""));
                // A fresh tree for each combination, since every run adds nodes and the totals
                // below start from four.
                TestTree t;
                PVirtualNode a = t.AddChild(nullptr);
                PVirtualNode b = t.AddChild(a);
                t.AddChild(b);
                t.AddChild(nullptr);
                // Node b is the target except in the two root cases. Collapsing a leaves b
                // expanded under a closed parent, while collapsing b closes the target itself; the
                // two cases differ in where the new nodes stop counting.
                t.SetExpanded(a, c.target != BelowCollapsed);
                t.SetExpanded(b, c.target != Collapsed);
                if (c.target == Invisible)
                    t.SetIsVisible(b, false);
                if (c.target == RootShowingHidden)
                    t.TreeOptions().SetPaintOptions(t.TreeOptions().PaintOptions() | toShowHiddenNodes);
                PVirtualNode target = c.target == Root || c.target == RootShowingHidden ? t.RootNode() : b;
                const std::string& bytes = isBroken ? broken : whole;
                core::MemoryStream memory;
                memory.WriteBuffer(bytes.data(), int64_t(bytes.size()));
                memory.SetPosition(0);
                core::StringStream text(bytes);
                core::Stream& stream = inMemory ? static_cast<core::Stream&>(memory) : text;
                if (isBroken)
                    EXPECT_THROW(t.AddFromStream(stream, target), EVirtualTreeError);
                else
                    t.AddFromStream(stream, target);
                // Four nodes were there before. The whole stream adds eight, the broken one seven,
                // because the incomplete last child does not stay.
                EXPECT_EQ(t.TotalCount(), isBroken ? 11u : 12u);
                ExpectConsistent(t);
            }
        }
    }
}

TEST_F(NodeStreamTest, AddingAppendsBelowTheTargetAndShortHeadersFailWithTheStreamsError)
{
    NamesTravel(tree);
    PVirtualNode a = Add(tree, nullptr, 'a');
    Add(tree, a, '1');
    // The stream holds a with its child 1. Adding it below a itself gives a second child that is
    // again named a.
    std::string bytes = Save();
    PVirtualNode copiedTo = nullptr;
    tree.OnNodeCopied = [&](TBaseVirtualTree*, PVirtualNode node) { copiedTo = node; };
    core::StringStream stream(bytes);
    tree.AddFromStream(stream, a);
    // Adding reports the target node, while loading a whole tree reports null.
    EXPECT_EQ(copiedTo, a);
    ASSERT_EQ(a->ChildCount, 2u);
    EXPECT_EQ(*tree.GetNodeData<char16_t>(a->LastChild), u'a');
    EXPECT_EQ(a->LastChild->Index, 1u);
    ExpectConsistent(tree);

    // Eleven bytes again, one short of a header. Loading reports this as the tree's own too-small
    // error, but adding lets the stream's read error through.
    core::StringStream shortStream(bytes.substr(0, 11));
    EXPECT_THROW(tree.AddFromStream(shortStream, tree.RootNode()), core::EReadError);
}

TEST_F(NodeStreamTest, InitOnSaveMakesChildrenThatExistOnDemand)
{
    // Only top-level nodes, whose parent is null here, ask for children. Otherwise each child
    // would ask for three more and initialising the tree would not end.
    tree.OnInitNode = [](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& states) {
        if (!parent)
            states |= ivsHasChildren;
    };
    tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { count = 3; };
    tree.SetRootNodeCount(1);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | toInitOnSave);
    // Saving is what initialises the node and creates its children; nothing before this line does.
    std::string bytes = Save();
    // Root count, the node with its three children.
    EXPECT_EQ(bytes.size(), 16u + 4 * 33u);
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() & ~toInitOnSave);

    // Without it an uninitialised node says it has no child chunks.
    TestTree other;
    other.SetRootNodeCount(1);
    core::StringStream stream;
    other.SaveToStream(stream);
    EXPECT_EQ(stream.DataString().size(), 16u + 33u);
}

// "a(1 2) b": the names and the nesting below parent, as a stream read back shows them.
std::string Shape(TBaseVirtualTree& t, PVirtualNode parent)
{
    std::string out;
    for (PVirtualNode run = parent->FirstChild; run; run = run->NextSibling) {
        // Checked before the name is added, so a space appears between siblings but never in front
        // of the first.
        if (!out.empty())
            out += ' ';
        const char16_t name = *t.GetNodeData<char16_t>(run);
        // A zero name shows as '?', which marks a node that came without user data.
        out += name ? char(name) : '?';
        if (run->FirstChild)
            out += "(" + Shape(t, run) + ")";
    }
    return out;
}

// A handler of the writing deletes the node written, a later sibling, the parent or everything: the
// stream announces the children that follow it, and reads back whole, in memory and elsewhere.
TEST_F(NodeStreamTest, ASaveWhoseHandlersDeleteNodesReadsBackWhole)
{
    struct Case {
        const char* name;
        char at;       // the node whose OnSaveNode acts
        char target;   // the node it deletes ('*': clears the tree)
        bool single;   // saves node a alone
        const char* read;
    };
    // A node's handler runs after its children have been written. When x deletes its parent c, the
    // handler of c never runs, so c reads back as '?', and y is gone before its turn. A node that
    // deletes itself has already written its name and stays in the stream. Deleted later siblings
    // are missing and must not be counted.
    const Case cases[] = {
        {"the node itself", '1', '1', false, "a(1 2) b c(x y) d"},
        {"a later sibling", '1', '2', false, "a(1) b c(x y) d"},
        {"the parent", 'x', 'c', false, "a(1 2) b ?(x) d"},
        {"a later node at the top", 'b', 'd', false, "a(1 2) b c(x y)"},
        {"everything", 'b', '*', false, "a(1 2) b"},
        {"the saved node's later child", '1', '2', true, "a(1)"},
    };
    for (const Case& c : cases) {
        for (bool inMemory : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? ", memory" : ", other stream"));
            TestTree source;
            source.SetNodeDataSize(8);
            PVirtualNode a = Add(source, nullptr, 'a');
            Add(source, a, '1');
            Add(source, a, '2');
            Add(source, nullptr, 'b');
            PVirtualNode cn = Add(source, nullptr, 'c');
            Add(source, cn, 'x');
            Add(source, cn, 'y');
            Add(source, nullptr, 'd');
            source.ValidateNode(nullptr, true);
            // Walks without initialising and returns null if the name is not found. It is called
            // from inside the save, so it looks at the tree as it is at that moment.
            auto find = [&](char name) {
                for (PVirtualNode run = source.GetFirstNoInit(); run; run = source.GetNextNoInit(run))
                    if (*source.GetNodeData<char16_t>(run) == char16_t(name))
                        return run;
                return PVirtualNode(nullptr);
            };
            // Limits the handler to one deletion per save and later proves that it did act.
            bool acted = false;
            source.OnSaveNode = [&](TBaseVirtualTree* t, PVirtualNode node, core::Stream& stream) {
                const char16_t name = *t->GetNodeData<char16_t>(node);
                // The name goes out before anything is deleted, since the node's data may go with
                // the node.
                stream.WriteUInt16(name);
                if (acted || name != char16_t(c.at))
                    return;
                acted = true;
                if (c.target == '*')
                    t->Clear();
                else
                    t->DeleteNode(find(c.target));
            };
            core::MemoryStream memory;
            core::StringStream text;
            core::Stream& stream = inMemory ? static_cast<core::Stream&>(memory) : text;
            source.SaveToStream(stream, c.single ? a : nullptr);
            EXPECT_TRUE(acted);
            // The source must be consistent too, having lost nodes while it was being walked.
            ExpectConsistent(source);
            source.OnSaveNode = nullptr;

            stream.SetPosition(0);
            TestTree other;
            other.SetNodeDataSize(8);
            NamesTravel(other);
            EXPECT_EQ(LoadError(other, stream), 0);
            EXPECT_EQ(Shape(other, other.RootNode()), c.read);
            ExpectConsistent(other);
            other.OnLoadNode = nullptr;
        }
    }
}

// An initialisation under toInitOnSave that deletes its node, or the node's later sibling: neither
// is written, and the count says so.
TEST_F(NodeStreamTest, AnInitialisationOnSaveThatDeletesANodeLeavesItOutOfTheCount)
{
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "a later sibling" : "the node itself");
        TestTree source;
        source.SetNodeDataSize(8);
        int inits = 0;
        // Named in the order they are initialised.
        source.OnInitNode = [&](TBaseVirtualTree* t, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
            *t->GetNodeData<char16_t>(node) = char16_t('a' + inits);
            // The second initialisation acts. If it deletes its own node b, the remaining ones are
            // a, c and d. If it deletes its later sibling, that one never gets a name, the fourth
            // node is named c, and a, b and c remain.
            if (inits++ == 1)
                t->DeleteNode(later ? node->NextSibling : node);
        };
        NamesTravel(source);
        source.SetRootNodeCount(4);
        source.TreeOptions().SetMiscOptions(source.TreeOptions().MiscOptions() | toInitOnSave);
        core::StringStream stream;
        source.SaveToStream(stream);
        // The init handler captures locals and deletes nodes by its count, so it must not run
        // again once the save is done.
        DropHandlers(source);
        source.OnSaveNode = nullptr;
        EXPECT_EQ(source.RootNodeCount(), 3u);

        stream.SetPosition(0);
        TestTree other;
        other.SetNodeDataSize(8);
        NamesTravel(other);
        EXPECT_EQ(LoadError(other, stream), 0);
        EXPECT_EQ(Shape(other, other.RootNode()), later ? "a b c" : "a c d");
        other.OnLoadNode = nullptr;
    }
}

// Copies of a level's children to another tree go on past a child whose save handler deleted it.
TEST_F(NodeStreamTest, ACopyOfChildrenAcrossTreesGoesOnPastAChildItsHandlerDeleted)
{
    NamesTravel(tree);
    PVirtualNode a = Add(tree, nullptr, 'a');
    Add(tree, a, '1');
    Add(tree, a, '2');
    Add(tree, a, '3');
    tree.ValidateNode(nullptr, true);
    tree.OnSaveNode = [](TBaseVirtualTree* t, PVirtualNode node, core::Stream& stream) {
        const char16_t name = *t->GetNodeData<char16_t>(node);
        // Written before the deletion, so the copy of 1 is complete although its original is gone.
        stream.WriteUInt16(name);
        if (name == u'1')
            t->DeleteNode(node);
    };
    TestTree other;
    other.SetNodeDataSize(8);
    NamesTravel(other);
    // The last argument copies the children without a itself, which is why they arrive at the top
    // level of the other tree.
    tree.CopyTo(a, &other, amAddChildLast, true);
    EXPECT_EQ(Shape(other, other.RootNode()), "1 2 3");
    EXPECT_EQ(Shape(tree, tree.RootNode()), "a(2 3)");
    ExpectConsistent(tree);
    ExpectConsistent(other);
    other.OnLoadNode = nullptr;
    other.OnSaveNode = nullptr;
}

TEST_F(NodeStreamTest, FilesAreReplacedAndReadBack)
{
    NamesTravel(tree);
    Add(tree, nullptr, 'a');
    Add(tree, nullptr, 'b');
    const core::String name = u"node_stream_test.tmp";
    // Removes the file in its destructor, so it also goes when an ASSERT leaves the test early or
    // an exception is thrown.
    struct Remove {
        core::String name;
        ~Remove() { std::remove(core::ToUtf8(name).c_str()); }
    } remove{name};
    tree.SaveToFile(name);
    // The second save meets an existing file and must replace its content. If it appended instead,
    // the file would hold two trees.
    tree.SaveToFile(name);
    // Emptied first, so the nodes counted below can only come from the file.
    tree.Clear();
    tree.LoadFromFile(name);
    EXPECT_EQ(tree.RootNodeCount(), 2u);
    EXPECT_EQ(*tree.GetNodeData<char16_t>(tree.GetLastNoInit()), u'b');
}

TEST_F(NodeStreamTest, DeepNestingIsReadUpToItsLimitAndFailsCleanlyBeyond)
{
    const core::String name = u"node_stream_deep.tmp";
    struct Remove {
        core::String name;
        ~Remove() { std::remove(core::ToUtf8(name).c_str()); }
    } remove{name};
    // Depths of 10 and 1000 are below the limit of 1024 levels and load whole; 100000 is far above
    // it and must end in an error code rather than exhaust the call stack.
    const struct {
        uint32_t depth;
        int code;
    } cases[] = {{10, 0}, {1000, 0}, {100000, hcTFCorruptStream2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        const std::string bytes = DeepNodeStream(c.depth);
        {
            // The inner block closes the file before LoadFromFile opens it by name.
            core::FileStream file(name, core::fmCreate);
            file.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        }
        BothStreams streams(bytes);
        // Way 0 is the string stream, way 1 the memory stream and way 2 the file itself.
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(way);
            int code = 0;
            if (way < 2) {
                code = LoadError(streams.Of(way == 1));
            } else {
                try {
                    tree.LoadFromFile(name);
                } catch (const EVirtualTreeError& e) {
                    code = e.HelpContext();
                }
            }
            EXPECT_EQ(code, c.code);
            // Every level read is there, at most the deepest the reader makes.
            ExpectConsistent(tree);
            // The nodes form a single chain, so their number equals the depth, capped at 1024 when
            // the load breaks off. The level counts from zero, hence the added one further down.
            EXPECT_EQ(tree.TotalCount(), std::min<uint32_t>(c.depth, 1024));
            PVirtualNode deepest = tree.GetFirstNoInit();
            while (deepest && deepest->FirstChild)
                deepest = deepest->FirstChild;
            EXPECT_EQ(tree.GetNodeLevel(deepest) + 1, std::min<uint32_t>(c.depth, 1024));
            // The tree saves and reads back what it holds.
            core::MemoryStream saved;
            // A tree at the limit must still be savable and readable, so the limit applies to
            // nesting as such and not to failed loads alone.
            tree.SaveToStream(saved);
            saved.SetPosition(0);
            TestTree other;
            other.SetNodeDataSize(8);
            other.LoadFromStream(saved);
            EXPECT_EQ(other.TotalCount(), tree.TotalCount());
        }
        if (c.code) {
            // Below a node deep in the tree, the same limit counts from the root.
            tree.Clear();
            // The first 1000 levels load without trouble. Adding the same chain below the deepest
            // node has room for 24 more, which makes 1024, and then fails.
            core::MemoryStream chain;
            const std::string thousand = DeepNodeStream(1000);
            chain.WriteBuffer(thousand.data(), int64_t(thousand.size()));
            chain.SetPosition(0);
            tree.LoadFromStream(chain);
            PVirtualNode deepest = tree.GetFirstNoInit();
            while (deepest->FirstChild)
                deepest = deepest->FirstChild;
            // The same stream is read a second time, so it has to be rewound after the load.
            chain.SetPosition(0);
            try {
                tree.AddFromStream(chain, deepest);
                ADD_FAILURE() << "added past the limit";
            } catch (const EVirtualTreeError& e) {
                EXPECT_EQ(e.HelpContext(), hcTFCorruptStream2);
            }
            ExpectConsistent(tree);
            EXPECT_EQ(tree.TotalCount(), 1024u);
        }
        tree.Clear();
        EXPECT_EQ(tree.TotalCount(), 0u);
    }
}

TEST_F(NodeStreamTest, SavingOverOlderBytesKeepsThoseAfterTheTree)
{
    // Nodes without user data (no save handler): the empty user-data chunk is left out only at the
    // stream's end.
    PVirtualNode a = Add(tree, nullptr, 'a');
    Add(tree, a, 'b');
    Add(tree, nullptr, 'c');
    const std::string atEnd = Save();
    // Longer than the tree by 64 bytes. Three empty user chunks of 8 bytes and the offset of 4
    // take up to 28 of them, which leaves older bytes behind the tree to compare.
    const std::string old(atEnd.size() + 64, 'x');
    const core::String name = u"node_stream_over.tmp";
    struct Remove {
        core::String name;
        ~Remove() { std::remove(core::ToUtf8(name).c_str()); }
    } remove{name};
    {
        core::FileStream file(name, core::fmCreate);
        file.WriteBuffer(old.data(), int64_t(old.size()));
    }
    core::MemoryStream memory;
    memory.WriteBuffer(old.data(), int64_t(old.size()));
    core::StringStream text(old);
    // Opened for reading and writing without being recreated, so the old content stays. It is
    // declared after the remover and therefore closed before the file is deleted.
    core::FileStream file(name, core::fmOpenReadWrite);
    const struct {
        const char* what;
        core::Stream* stream;
    } cases[] = {{"memory stream", &memory}, {"string stream", &text}, {"file", &file}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core::Stream* stream = c.stream;
        // Starting at 4 instead of 0 shows that chunk sizes are filled in relative to where the
        // tree begins.
        stream->SetPosition(4);
        tree.SaveToStream(*stream);
        const int64_t end = stream->Position();
        // An unchanged size means the writer did not truncate the stream when it dropped or closed
        // a chunk.
        EXPECT_EQ(stream->Size(), int64_t(old.size()));
        // What follows the tree is what was there.
        std::string after(size_t(stream->Size() - end), '\0');
        // Saving left the position right behind the tree, so this read starts at the first older
        // byte.
        stream->ReadBuffer(after.data(), int64_t(after.size()));
        EXPECT_EQ(after, old.substr(size_t(end)));
        // The tree reads back from where it was written, and ends where the writer ended.
        TestTree other;
        stream->SetPosition(4);
        other.LoadFromStream(*stream);
        EXPECT_EQ(other.TotalCount(), 3u);
        EXPECT_EQ(other.RootNodeCount(), 2u);
        // The empty user chunks belong to the tree, so the reader must pass over them too and stop
        // before the older bytes.
        EXPECT_EQ(stream->Position(), end);
    }
}

} // namespace
} // namespace treeview::test
