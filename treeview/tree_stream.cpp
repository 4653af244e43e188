// The node stream: saving the tree's nodes into a byte stream and reading them back, in this or
// another tree.
//
// All integers are little-endian. A saved tree starts with six UTF-16 code units: U+2045 'V' 'T',
// the version (2 is written, 1 and 2 are read), ' ' and U+2046; version 2 follows them with the
// int32 number of top-level node chunks. Every chunk is an 8-byte header (int32 type, int32 size of
// what follows) and its bytes:
//   1 node chunk: the node's base chunk, then its user-data chunk and caption chunk when present;
//   2 base chunk: 17 fixed bytes (uint32 ChildCount, uint32 NodeHeight, uint16 States, Align,
//     CheckState, CheckType, 4 reserved bytes), then the complete node chunks of the children;
//     version 1 has 12 fixed bytes (ChildCount, NodeHeight, one state byte, Align, CheckState,
//     CheckType);
//   3 caption chunk: the string tree's main-column text in UTF-16 (string_tree_win32.cpp);
//   4 user-data chunk: what OnSaveNode wrote.
// The clipboard's "Virtual Tree Data" is a bare sequence of node chunks, read as version 2.
//
// The reader trusts no count of the stream: a node's children are linked as their chunks arrive,
// a chunk that claims more than the stream holds fails before anything is allocated for it, and
// fields outside their range read as defaults. Nodes nest no deeper than MaxReadLevel: reading,
// counting, clearing and freeing go down a level per call, and a stack overflow is no exception
// anybody could catch.
#include "treeview/virtual_tree.h"
#include "core/fileio.h"
#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <unordered_set>

namespace treeview {

namespace {

constexpr char16_t MagicFirst = 0x2045, MagicLast = 0x2046;
constexpr int32_t NodeChunk = 1, BaseChunk = 2, UserChunk = 4;
constexpr uint32_t BaseFieldsSize = 17, OldBaseFieldsSize = 12;
// States that only mean something while an operation runs; they are neither kept from a stream nor
// (most of them) written to it.
constexpr TVirtualNodeStates SavedStatesMask = 0xDDE9;
// The deepest level (GetNodeLevel) a read makes a node at: far more than any tree is used with, and
// far less than the recursive walks of a tree can go down on a thread's stack.
constexpr uint32_t MaxReadLevel = 1023;
constexpr TVirtualNodeStates TransientStates =
    vsChecking | vsCutOrCopy | vsDeleting | vsClearing | vsToggling | vsInitialUserData | vsHeightMeasured;

[[noreturn]] void Fail(int code)
{
    switch (code) {
    case hcTFWrongStreamFormat:
        throw EVirtualTreeError(u"Unable to load tree structure, the format is wrong.", code);
    case hcTFWrongStreamVersion:
        throw EVirtualTreeError(u"Unable to load tree structure, the version is unknown.", code);
    case hcTFStreamTooSmall:
        throw EVirtualTreeError(u"Unable to load tree structure, not enough data available.", code);
    case hcTFCorruptStream1:
        throw EVirtualTreeError(u"Stream data corrupt. A node's anchor chunk is missing.", code);
    default:
        throw EVirtualTreeError(u"Stream data corrupt. Unexpected data after node's end position.", hcTFCorruptStream2);
    }
}

[[noreturn]] void FailTooDeep()
{
    throw EVirtualTreeError(u"Stream data corrupt. The nodes are nested too deeply.", hcTFCorruptStream2);
}

// The level of the nodes a read makes, set for the time of a read or of a child's read and put back
// however that ends.
class ReadLevel {
public:
    ReadLevel(uint32_t& level, uint32_t value) : m_level(level), m_saved(level) { level = value; }
    ~ReadLevel() { m_level = m_saved; }
    ReadLevel(const ReadLevel&) = delete;
    ReadLevel& operator=(const ReadLevel&) = delete;

private:
    uint32_t& m_level;
    uint32_t m_saved;
};

int64_t Remaining(core::Stream& stream)
{
    return stream.Size() - stream.Position();
}

// Reads exactly count bytes or fails with "not enough data".
void ReadExactly(core::Stream& stream, void* buffer, int64_t count)
{
    if (Remaining(stream) < count || stream.Read(buffer, count) != count)
        Fail(hcTFStreamTooSmall);
}

struct ChunkHeader {
    int32_t type = 0;
    int32_t size = 0;
};

uint32_t GetUInt32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Inline everywhere: the in-memory loader reads three chunk headers a node with it.
[[gnu::always_inline]] inline ChunkHeader ChunkHeaderAt(const uint8_t* at)
{
    return {int32_t(GetUInt32(at)), int32_t(GetUInt32(at + 4))};
}

// Reads a chunk header; remaining is what the stream holds from its position on.
ChunkHeader ReadChunkHeader(core::Stream& stream, int64_t remaining)
{
    uint8_t bytes[8];
    if (remaining < 8 || stream.Read(bytes, 8) != 8)
        Fail(hcTFStreamTooSmall);
    return ChunkHeaderAt(bytes);
}

// The stream when it is a plain memory stream, whose bytes the writer may patch in place. The type
// records are compared by address (the loader asks twice a node): where one type could have two
// records, the plain stream path is taken, which is as correct, only slower.
core::MemoryStream* InMemory(core::Stream& stream)
{
    return &typeid(stream) == &typeid(core::MemoryStream) ? static_cast<core::MemoryStream*>(&stream) : nullptr;
}

// A memory stream's size, without a virtual call.
int64_t SizeOf(core::MemoryStream& memory)
{
    return memory.core::MemoryStream::Size();
}

// Fails with code, the stream moved to position first.
[[noreturn]] void FailAt(core::MemoryStream& memory, int64_t position, int code)
{
    memory.MoveTo(position);
    Fail(code);
}

// Asks for the memory some nodes ahead of position: the loader's other work per node leaves the
// stream's sequential reads too slow for the processor to guess them all by itself.
void LookAhead(core::MemoryStream& memory, int64_t position, int64_t size)
{
    constexpr int64_t Distance = 1024;
    if (size - position > Distance)
        __builtin_prefetch(memory.Memory() + position + Distance);
}

// The loader's access to its stream, whose position and size it asks several times a node: those of
// a plain memory stream (the usual source: clipboard, drag and drop, copies between trees) and its
// small reads are taken without virtual calls, the bytes copied straight from its memory.
class StreamReader {
public:
    explicit StreamReader(core::Stream& stream) : m_stream(stream), m_memory(InMemory(stream)) {}
    int64_t Position() { return m_memory ? m_memory->CurrentPosition() : m_stream.Position(); }
    int64_t Size() { return m_memory ? SizeOf(*m_memory) : m_stream.Size(); }
    int64_t Remaining() { return Size() - Position(); }
    void SetPosition(int64_t position)
    {
        if (m_memory)
            m_memory->MoveTo(position);
        else
            m_stream.SetPosition(position);
    }
    // Reads count bytes at position, where the stream stands, failing with "not enough data" unless
    // they lie before size.
    void ReadExactly(void* buffer, int64_t count, int64_t position, int64_t size)
    {
        if (size - position < count)
            Fail(hcTFStreamTooSmall);
        if (m_memory) {
            std::memcpy(buffer, m_memory->Memory() + position, size_t(count));
            m_memory->MoveTo(position + count);
        } else if (m_stream.Read(buffer, count) != count) {
            Fail(hcTFStreamTooSmall);
        }
    }
    void LookAhead(int64_t position, int64_t size)
    {
        if (m_memory)
            treeview::LookAhead(*m_memory, position, size);
    }
    ChunkHeader ReadChunkHeader(int64_t position, int64_t size)
    {
        uint8_t bytes[8];
        ReadExactly(bytes, 8, position, size);
        return ChunkHeaderAt(bytes);
    }

private:
    core::Stream& m_stream;
    core::MemoryStream* m_memory;
};

void PutUInt32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// Puts value at an earlier place of a stream being written, and comes back to where it was.
void PatchUInt32(core::Stream& stream, int64_t at, uint32_t value)
{
    core::MemoryStream* memory = InMemory(stream);
    if (memory && at + 4 <= memory->Size()) {
        PutUInt32(memory->Memory() + at, value);
        return;
    }
    const int64_t back = stream.Position();
    stream.SetPosition(at);
    stream.WriteInt32(int32_t(value));
    stream.SetPosition(back);
}

int64_t BaseFieldsSizeOf(int version)
{
    return version >= 2 ? BaseFieldsSize : OldBaseFieldsSize;
}

// Puts a base chunk's fixed fields into node and answers the child count they give.
[[gnu::always_inline]] inline uint32_t ApplyBaseFields(PVirtualNode node, const uint8_t* fields, int version)
{
    TVirtualNodeStates states;
    const uint8_t* rest;
    if (version >= 2) {
        states = TVirtualNodeStates(fields[8] | fields[9] << 8);
        rest = fields + 10;
    } else {
        states = fields[8];
        states |= (states & 0x80) ? vsSelected : vsVisible;
        rest = fields + 9;
    }
    node->States = TVirtualNodeStates(states & ~(TransientStates | vsAllChildrenHidden));
    node->NodeHeight = uint16_t(GetUInt32(fields + 4));
    node->TotalHeight = node->NodeHeight;
    node->Align = rest[0] <= 100 ? rest[0] : 50;
    node->CheckState = rest[1] <= csMixedPressed ? TCheckState(rest[1]) : csUncheckedNormal;
    node->CheckType = rest[2] <= ctButton ? TCheckType(rest[2]) : ctNone;
    // Children are counted as they arrive; each needs a chunk of its own, so a count larger than
    // the stream runs out of data instead of making nodes that were never there.
    node->ChildCount = 0;
    return GetUInt32(fields);
}

// Whether tree's class has replaced the virtual member step of TBaseVirtualTree, whose own table is
// ownTable. Every compiler we build with lays out virtual tables and pointers to members as the
// Itanium C++ ABI says: a pointer to a virtual member holds 1 + the byte offset of its slot. Any
// other compiler counts every step as replaced, which costs speed only.
template <class Step> bool Replaced(const TBaseVirtualTree& tree, const void* const* ownTable, Step step)
{
#if defined(__GNUC__) && defined(__x86_64__)
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } member;
    static_assert(sizeof member == sizeof step);
    std::memcpy(&member, &step, sizeof member);
    if (!ownTable || !(member.ptr & 1))
        return true;
    const void* const* table;
    std::memcpy(&table, static_cast<const void*>(&tree), sizeof table);
    const size_t slot = (member.ptr - 1) / sizeof(void*);
    return table[slot] != ownTable[slot];
#else
    (void)tree, (void)ownTable, (void)step;
    return true;
#endif
}

// Installs the set of nodes a save wrote, and puts the outer one back when it ends.
struct WrittenNodes {
    WrittenNodes(std::unordered_set<PVirtualNode>*& current, std::unordered_set<PVirtualNode>* set)
        : current(current), outer(std::exchange(current, set))
    {
    }
    ~WrittenNodes() { current = outer; }
    WrittenNodes(const WrittenNodes&) = delete;
    WrittenNodes& operator=(const WrittenNodes&) = delete;
    std::unordered_set<PVirtualNode>*& current;
    std::unordered_set<PVirtualNode>* const outer;
};

} // namespace

// ---- Saving ----

void TBaseVirtualTree::SaveToStream(core::Stream& stream, PVirtualNode node)
{
    // A node deleted earlier in the same call or message is gone: nothing of it is written.
    if (IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    // A save started from a handler of another save counts its own nodes.
    std::unordered_set<PVirtualNode> saved;
    const WrittenNodes writtenNodes(m_written_nodes, &saved);
    AfterConstruction();
    const char16_t magic[6] = {MagicFirst, u'V', u'T', char16_t(NodeStreamVersion), u' ', MagicLast};
    uint8_t bytes[12];
    for (int i = 0; i < 6; ++i)
        bytes[2 * i] = uint8_t(magic[i]), bytes[2 * i + 1] = uint8_t(magic[i] >> 8);
    stream.WriteBuffer(bytes, sizeof bytes);
    if (core::MemoryStream* memory = InMemory(stream)) {
        // Room for every node's chunk headers, base fields and data size, taken once: grown by
        // steps, a large tree's stream would be copied several times over.
        const uint32_t nodes = node && node != m_root ? node->TotalCount : m_root->TotalCount - 1;
        const int64_t perNode = 8 + 8 + BaseFieldsSize + 8 + std::max(m_node_data_size, 0);
        memory->Reserve(memory->Position() + 4 + int64_t(nodes) * perNode);
    }
    // The count says what the handlers of the writing left in the tree.
    const int64_t countAt = stream.Position();
    uint32_t announced, written;
    if (node && node != m_root) {
        stream.WriteInt32(int32_t(announced = 1));
        const int64_t before = stream.Position();
        WriteNode(stream, node);
        written = stream.Position() != before ? 1 : 0;
    } else {
        stream.WriteInt32(int32_t(announced = m_root->ChildCount));
        written = WriteSiblings(stream, m_root->FirstChild);
    }
    if (written != announced)
        PatchUInt32(stream, countAt, written);
}

void TBaseVirtualTree::SaveToFile(const core::String& fileName)
{
    core::FileStream file(fileName, core::fmCreate);
    SaveToStream(file);
}

void TBaseVirtualTree::WriteNode(core::Stream& stream, PVirtualNode node)
{
    if (m_options->MiscOptions() & toInitOnSave) {
        // Children that exist only on demand are made, so that they are saved too.
        if (!HasState(node, vsInitialized))
            InitializeNode(node);
        if (HasState(node, vsHasChildren) && node->ChildCount == 0)
            InitializeChildren(node);
        // Its own initialisation deleted it: nothing is written.
        if (IsDeletedNode(node))
            return;
    }
    int64_t start = stream.Position();
    uint8_t header[8] = {};
    PutUInt32(header, uint32_t(NodeChunk));
    core::MemoryStream* memory = InMemory(stream);
    // In memory the header's place is only skipped (the next write fills the gap), and the whole
    // header is put in once the chunk's size is known: one append fewer for every node.
    if (memory)
        memory->SetPosition(start + 8);
    else
        stream.WriteBuffer(header, sizeof header);
    WriteChunks(stream, node);
    int64_t end = stream.Position();
    PutUInt32(header + 4, uint32_t(end - start - 8));
    if (memory && end <= memory->Size()) {
        std::memcpy(memory->Memory() + start, header, sizeof header);
    } else {
        stream.SetPosition(start);
        stream.WriteBuffer(header, sizeof header);
        stream.SetPosition(end);
    }
}

void TBaseVirtualTree::WriteChunks(core::Stream& stream, PVirtualNode node)
{
    // Child chunks are written for initialised nodes only, and the count says how many follow, so
    // that a reader never waits for children that are not there.
    bool withChildren = HasState(node, vsInitialized) && node->FirstChild;
    // Base chunk and the user-data chunk's header go out in one write; the base chunk's size is
    // known unless children follow it, and the user chunk's size is patched once its data is in.
    // Saving is dominated by the number of stream calls a node costs, not by its bytes.
    uint8_t chunks[8 + BaseFieldsSize + 8] = {};
    PutUInt32(chunks, uint32_t(BaseChunk));
    PutUInt32(chunks + 4, BaseFieldsSize);
    PutUInt32(chunks + 8, withChildren ? node->ChildCount : 0);
    PutUInt32(chunks + 12, node->NodeHeight);
    TVirtualNodeStates states = LoadStates(node) & SavedStatesMask;
    chunks[16] = uint8_t(states);
    chunks[17] = uint8_t(states >> 8);
    chunks[18] = node->Align;
    chunks[19] = node->CheckState;
    chunks[20] = node->CheckType;
    uint8_t* userHeader = chunks + 8 + BaseFieldsSize;
    PutUInt32(userHeader, uint32_t(UserChunk));
    int64_t userStart;
    if (withChildren) {
        int64_t baseStart = stream.Position();
        stream.WriteBuffer(chunks, 8 + BaseFieldsSize);
        const uint32_t written = WriteSiblings(stream, node->FirstChild);
        if (written != GetUInt32(chunks + 8))
            PatchUInt32(stream, baseStart + 8, written);
        PatchChunkSize(stream, baseStart, stream.Position());
        userStart = stream.Position();
        stream.WriteBuffer(userHeader, 8);
    } else {
        stream.WriteBuffer(chunks, sizeof chunks);
        userStart = stream.Position() - 8;
    }
    DoSaveUserData(node, stream);
    int64_t end = stream.Position();
    if (end - userStart - 8 == 0) {
        // No data: the empty header is dropped where it ends the stream. Before bytes the stream
        // already held (a file or stream written over) it stays, a valid empty chunk: cutting the
        // stream would take those bytes, not the header.
        if (end == stream.Size()) {
            stream.SetPosition(userStart);
            stream.SetSize(userStart);
        }
    } else {
        PatchChunkSize(stream, userStart, end);
    }
}

void TBaseVirtualTree::WriteNodes(core::Stream& stream, const TNodeArray& nodes)
{
    // Written apart from a save (or another writer) a handler of which calls this: neither skips
    // the nodes the other wrote.
    std::unordered_set<PVirtualNode> written;
    const WrittenNodes writtenNodes(m_written_nodes, &written);
    for (PVirtualNode node : nodes)
        if (!IsDeletedNode(node))
            WriteNode(stream, node);
}

uint32_t TBaseVirtualTree::WriteSiblings(core::Stream& stream, PVirtualNode first)
{
    // The handlers of a write may delete the node written, a later sibling or the parent, or move
    // nodes away or within the level: the walk goes on from a live sibling still below the same
    // parent, writes each node once and, at the end, the ones a handler put before those written.
    // The count is of what went into the stream.
    const PVirtualNode parent = first ? first->Parent : nullptr;
    auto here = [parent](PVirtualNode n) { return n && !IsDeletedNode(n) && n->Parent == parent; };
    // The save's release scope keeps the addresses of deleted nodes taken. Moves and copies
    // across trees write node by node: each of those walks keeps its own set.
    std::unordered_set<PVirtualNode> own;
    const WrittenNodes writtenNodes(m_written_nodes, m_written_nodes ? m_written_nodes : &own);
    std::unordered_set<PVirtualNode>& done = *m_written_nodes;
    auto undone = [&done](PVirtualNode n) {
        while (n && done.count(n))
            n = n->NextSibling;
        return n;
    };
    uint32_t written = 0;
    PVirtualNode last = nullptr;   // the last one written that is still here
    for (PVirtualNode run = undone(first); run;) {
        const PVirtualNode taken = run->NextSibling;
        const int64_t before = stream.Position();
        WriteNode(stream, run);
        if (stream.Position() != before)
            ++written;
        done.insert(run);
        PVirtualNode next;
        if (here(run) && run->PrevSibling == last)
            next = run->NextSibling;   // still in place: what a handler added after it comes next
        else if (here(taken))
            next = taken;
        else
            next = here(last) ? last->NextSibling : nullptr;
        if (here(run))
            last = run;
        run = undone(next);
        if (!run && !IsDeletedNode(parent) && here(parent->FirstChild))
            run = undone(parent->FirstChild);
    }
    return written;
}

void TBaseVirtualTree::PatchChunkSize(core::Stream& stream, int64_t chunkStart, int64_t chunkEnd)
{
    // Most saves go to memory (clipboard data, cross-tree moves and copies); there the chunk
    // size is put in place directly instead of costing three stream calls. chunkEnd is the
    // stream's position, as at every call here.
    core::MemoryStream* memory = InMemory(stream);
    if (memory && chunkEnd <= memory->Size()) {
        PutUInt32(memory->Memory() + chunkStart + 4, uint32_t(chunkEnd - chunkStart - 8));
        return;
    }
    stream.SetPosition(chunkStart + 4);
    stream.WriteInt32(int32_t(chunkEnd - chunkStart - 8));
    stream.SetPosition(chunkEnd);
}

// ---- Loading ----

int TBaseVirtualTree::ReadStreamHeader(core::Stream& stream, bool exactRead)
{
    uint8_t bytes[12];
    if (exactRead)
        stream.ReadBuffer(bytes, sizeof bytes);
    else
        ReadExactly(stream, bytes, sizeof bytes);
    char16_t units[6];
    for (int i = 0; i < 6; ++i)
        units[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (units[0] != MagicFirst || units[1] != u'V' || units[2] != u'T' || units[5] != MagicLast)
        Fail(hcTFWrongStreamFormat);
    if (units[3] > NodeStreamVersion)
        Fail(hcTFWrongStreamVersion);
    return units[3];
}

void TBaseVirtualTree::ReadTopLevelNodes(core::Stream& stream, int version, PVirtualNode target)
{
    int64_t count = 0x7FFFFFFF;
    if (version >= 2) {
        uint8_t bytes[4];
        ReadExactly(stream, bytes, 4);
        count = int32_t(GetUInt32(bytes));
    }
    // The nodes are linked as they arrive, each recounted once read (while it is still in the
    // cache), and the target and its ancestors are counted for once, when the last is read or the
    // stream fails: a node at a time, the accounting cost more than the reading itself. Until
    // then the counts are not whole: state changes wait (also those of the accounting's end).
    StructureStep step(*this);
    struct Accounting {
        TBaseVirtualTree& tree;
        PVirtualNode target;
        LoadedCounts counts;
        bool any = false;
        PVirtualNode reading = nullptr;   // the node the stream is in
        size_t changes = tree.m_count_changes;
        // The read itself shows nothing until it is counted: a shown count that moved meanwhile was
        // moved by a handler, over nodes not counted yet (a collapse whose heights were still 0).
        uint32_t visible = tree.m_visible_count;
        ~Accounting()
        {
            const bool changed = tree.m_count_changes != changes || tree.m_visible_count != visible;
            if (reading) {
                // A failed read leaves no selected mark that the selection does not hold, also on
                // a node a handler of the read moved out of it.
                if (changed)
                    tree.DropLoadedMarks(tree.m_root);
                else if (!IsDeletedNode(reading))
                    tree.DropLoadedMarks(reading);
                if (!IsDeletedNode(reading))
                    tree.CountLoadedNode(reading, counts);
            }
            if (changed)
                tree.RecountAfterChangesInRead(target);
            else if (any)
                tree.ApplyLoadedCounts(target, counts, LoadedCounts());
        }
    } accounting{*this, target, CountsBelow(target)};
    StreamReader reader(stream);
    core::MemoryStream* direct = KeepsOwnReadingSteps() ? InMemory(stream) : nullptr;
    ReadLevel level(m_read_level, target == m_root ? 0 : GetNodeLevel(target) + 1);
    if (reader.Position() < reader.Size() && count > 0) {
        InterruptValidation();
        ClearTempNodes();
        IncludeStates(target, vsHasChildren);
        // A new node is shown until its chunk says otherwise.
        if (target != m_root)
            ExcludeStates(target, vsAllChildrenHidden);
        accounting.any = true;
    }
    while (reader.Position() < reader.Size() && count > 0) {
        if (m_read_level > MaxReadLevel)
            FailTooDeep();
        --count;
        PVirtualNode node = AppendLoadedChild(target);
        accounting.reading = node;
        ReadNodeOf(stream, direct, version, node);
        accounting.reading = nullptr;
        // The handlers of the read may have deleted the node, or the target with it.
        if (IsDeletedNode(target))
            break;
        if (IsDeletedNode(node))
            continue;
        CountLoadedNode(node, accounting.counts);
        // An unselected leaf, most nodes of a stream, gives the selection nothing.
        if (node->FirstChild || HasState(node, vsSelected))
            TakeLoadedSelection(node);
    }
    // A handler of the read may have moved a node out of the subtree being read before its marks
    // were taken: after changes by handlers the whole tree is looked at.
    if (m_count_changes != accounting.changes)
        TakeLoadedSelection(m_root);
}

void TBaseVirtualTree::LoadFromStream(core::Stream& stream)
{
    ReleaseScope releaseScope(*this);
    if (m_options->MiscOptions() & toReadOnly)
        return;
    AfterConstruction();
    Clear();
    int version = ReadStreamHeader(stream, false);
    BeginUpdate();
    try {
        ReadTopLevelNodes(stream, version, m_root);
        DoNodeCopied(nullptr);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    releaseScope.DeliverStateChanges();
}

void TBaseVirtualTree::LoadFromFile(const core::String& fileName)
{
    core::FileStream file(fileName, core::fmOpenRead | core::fmShareDenyWrite);
    LoadFromStream(file);
}

void TBaseVirtualTree::AddFromStream(core::Stream& stream, PVirtualNode targetNode)
{
    // Nothing is added below a node whose deletion runs: it would go with it uncounted.
    if (IsGone(targetNode, "AddFromStream") || (targetNode && targetNode != m_root && BeingDeleted(targetNode)))
        return;
    ReleaseScope releaseScope(*this);
    if (m_options->MiscOptions() & toReadOnly)
        return;
    AfterConstruction();
    CORE_ASSERT(targetNode && (targetNode == m_root || TreeFromNode(targetNode) == this),
                u"Target node must be a node of this tree or its root.");
    int version = ReadStreamHeader(stream, true);
    BeginUpdate();
    try {
        ReadTopLevelNodes(stream, version, targetNode);
        DoNodeCopied(targetNode == m_root ? nullptr : targetNode);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    releaseScope.DeliverStateChanges();
}

void TBaseVirtualTree::RecountLoadedSubtree(PVirtualNode node)
{
    uint32_t count = 1, childHeights = 0;
    bool anyShown = false;
    for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
        RecountLoadedSubtree(child);
        count += child->TotalCount;
        if (IsEffectivelyVisible(child)) {
            childHeights += child->TotalHeight;
            anyShown = true;
        }
    }
    node->TotalCount = count;
    node->TotalHeight = node->NodeHeight + (HasState(node, vsExpanded) ? childHeights : 0);
    if (node->ChildCount > 0) {
        IncludeStates(node, vsHasChildren);
        anyShown ? ExcludeStates(node, vsAllChildrenHidden) : IncludeStates(node, vsAllChildrenHidden);
    } else {
        ExcludeStates(node, vsAllChildrenHidden);
    }
}

TBaseVirtualTree::LoadedCounts TBaseVirtualTree::CountsBelow(PVirtualNode parent) const
{
    LoadedCounts counts;
    counts.showHidden = (m_options->PaintOptions() & toShowHiddenNodes) != 0;
    counts.parentExpanded = HasState(parent, vsExpanded);
    counts.pathShown = parent == m_root || (counts.parentExpanded && IsEffectivelyVisible(parent) && VisiblePath(parent));
    return counts;
}

// Inline: the loader counts every top-level node with it.
[[gnu::always_inline]] inline void TBaseVirtualTree::CountLoadedNode(PVirtualNode node, LoadedCounts& counts)
{
    // Most nodes are leaves, counted without the walk; the figures are added field by field (a
    // whole returned record added at once waited for its stores).
    if (node->FirstChild) {
        RecountLoadedSubtree(node);
    } else {
        node->TotalCount = 1;
        node->TotalHeight = node->NodeHeight;
        ExcludeStates(node, vsAllChildrenHidden);
    }
    counts.count += node->TotalCount;
    const TVirtualNodeStates states = LoadStates(node);
    if (!(states & vsVisible) || ((states & vsHidden) && !counts.showHidden))
        return;
    if (counts.parentExpanded)
        counts.height += node->TotalHeight;
    if (counts.pathShown)
        counts.shown += int64_t(node->FirstChild ? CountVisibleChildren(node) : 0) + 1;
}

void TBaseVirtualTree::ApplyLoadedCounts(PVirtualNode parent, const LoadedCounts& now, const LoadedCounts& before) noexcept
{
    AdjustTotalCount(parent, now.count - before.count, true);
    if (now.height != before.height)
        AdjustTotalHeight(parent, now.height - before.height, true);
    m_visible_count = uint32_t(int64_t(m_visible_count) + now.shown - before.shown);
    InvalidateCache();
    if (parent != m_root) {
        try {
            UpdateHiddenChildrenFlag(parent);
        } catch (...) {
            // Only a state-change handler can raise here; the read's own outcome goes on.
        }
    }
}

PVirtualNode TBaseVirtualTree::AppendLoadedChild(PVirtualNode parent)
{
    PVirtualNode child = MakeNewNode();
    child->Parent = parent;
    child->PrevSibling = parent->LastChild;
    child->NextSibling = nullptr;
    child->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
    if (parent->LastChild)
        parent->LastChild->NextSibling = child;
    else
        parent->FirstChild = child;
    parent->LastChild = child;
    ++parent->ChildCount;
    return child;
}

void TBaseVirtualTree::TakeLoadedSelection(PVirtualNode node)
{
    if (!(m_options->SelectionOptions() & toMultiSelect)) {
        // A handler of the read may have selected a node already; only the stream's marks go.
        DropLoadedMarks(node);
    } else {
        std::vector<PVirtualNode> selected;
        for (PVirtualNode run = node; run; run = NextInSubtree(run, node)) {
            int32_t index;
            if (HasState(run, vsSelected) && !LocateInSelection(run, index))
                selected.push_back(run);
        }
        if (!selected.empty())
            AddNodesToSelection(std::move(selected), true);
    }
}

void TBaseVirtualTree::DropLoadedMarks(PVirtualNode node)
{
    int32_t index;
    for (PVirtualNode run = node; run; run = NextInSubtree(run, node))
        if (HasState(run, vsSelected) && !LocateInSelection(run, index))
            ExcludeStates(run, vsSelected);
}

void TBaseVirtualTree::ReadSubtree(core::Stream& stream, int version, PVirtualNode node)
{
    CORE_ASSERT(node && node != m_root, u"The root node cannot be loaded from stream.");
    StructureStep step(*this);   // as in ReadTopLevelNodes
    // What the node counted for when it was linked; the counts of the ancestors are brought up to
    // date also when the stream fails half-way, so that the nodes read so far form a sound tree.
    LoadedCounts before;
    before.count = node->TotalCount;
    if (HasState(node->Parent, vsExpanded) && IsEffectivelyVisible(node))
        before.height = node->TotalHeight;
    if (FullyVisible(node) && !IsEffectivelyHidden(node))
        before.shown = 1;
    struct Accounting {
        TBaseVirtualTree& tree;
        PVirtualNode node;
        const LoadedCounts& before;
        size_t changes;
        uint32_t visible;   // as in ReadTopLevelNodes
        ~Accounting()
        {
            if (!IsDeletedNode(node)) {
                LoadedCounts now = tree.CountsBelow(node->Parent);
                tree.CountLoadedNode(node, now);
                if (tree.m_count_changes == changes && tree.m_visible_count == visible) {
                    tree.ApplyLoadedCounts(node->Parent, now, before);
                    return;
                }
            }
            tree.RecountAfterChangesInRead(node->Parent);
        }
    } accounting{*this, node, before, m_count_changes, m_visible_count};

    ReadLevel level(m_read_level, GetNodeLevel(node));
    if (m_read_level > MaxReadLevel)
        FailTooDeep();
    // A handler of the read may have moved a node out of node before its marks were taken: after
    // changes by handlers the whole tree is looked at.
    try {
        ReadNodeOf(stream, KeepsOwnReadingSteps() ? InMemory(stream) : nullptr, version, node);
    } catch (...) {
        if (m_count_changes != accounting.changes)
            DropLoadedMarks(m_root);
        throw;
    }
    ClearTempNodes();
    if (m_count_changes != accounting.changes)
        TakeLoadedSelection(m_root);
    else if (!IsDeletedNode(node))
        TakeLoadedSelection(node);
}

void TBaseVirtualTree::RecountAfterChangesInRead(PVirtualNode parent)
{
    // A handler's change to nodes that nobody had counted yet (deleting them, adding children)
    // went into their ancestors' counts: only a count of the whole tree sets them right.
    RecountVisibleAndHeights(true);
    if (parent && parent != m_root && !IsDeletedNode(parent))
        UpdateHiddenChildrenFlag(parent);
    InvalidateCache();
}

PVirtualNode TBaseVirtualTree::NextInSubtree(PVirtualNode run, PVirtualNode top) const
{
    if (run->FirstChild)
        return run->FirstChild;
    while (run != top) {
        if (run->NextSibling)
            return run->NextSibling;
        run = run->Parent;
    }
    return nullptr;
}

void TBaseVirtualTree::ReadNode(core::Stream& stream, int version, PVirtualNode node)
{
    // Position and size are asked once per chunk, not once per check: the chunk handlers are the
    // only ones that move the stream.
    StreamReader reader(stream);
    int64_t size = reader.Size();
    int64_t position = reader.Position();
    reader.LookAhead(position, size);
    ChunkHeader header = reader.ReadChunkHeader(position, size);
    position += 8;
    if (header.type != NodeChunk)
        Fail(hcTFCorruptStream1);
    if (header.size > size - position)
        Fail(hcTFStreamTooSmall);
    int64_t end = position + header.size;
    while (position < end) {
        ChunkHeader chunk = reader.ReadChunkHeader(position, size);
        position += 8;
        if (chunk.size > size - position)
            Fail(hcTFStreamTooSmall);
        ReadChunk(stream, version, node, chunk.type, chunk.size);
        // A handler deleted the node: the rest of it (its children among it) is passed over.
        if (IsDeletedNode(node)) {
            reader.SetPosition(end);
            return;
        }
        position = reader.Position();
        size = reader.Size();
    }
    if (position != end)
        Fail(hcTFCorruptStream2);
}

bool TBaseVirtualTree::KeepsOwnReadingSteps() const
{
    return !Replaced(*this, m_own_table, &TBaseVirtualTree::ReadNode) && !Replaced(*this, m_own_table, &TBaseVirtualTree::ReadChunk) &&
           !Replaced(*this, m_own_table, &TBaseVirtualTree::DoLoadUserData);
}

[[gnu::always_inline]] inline void TBaseVirtualTree::ReadNodeOf(core::Stream& stream, core::MemoryStream* direct, int version,
                                                                  PVirtualNode node)
{
    if (direct)
        ReadNodeInMemory(*direct, version, node);
    else
        ReadNode(stream, version, node);
}

// What ReadNode and ReadChunk do, without a call per chunk and with the bytes read where they lie:
// a node costs its chunks' few fixed fields, and the handler only where one is set. The position is
// kept here and put into the stream wherever somebody else may look at it (a handler, a child, a
// failure), where theirs would stand.
void TBaseVirtualTree::ReadNodeInMemory(core::MemoryStream& memory, int version, PVirtualNode node)
{
    int64_t size = SizeOf(memory);
    int64_t position = memory.CurrentPosition();
    LookAhead(memory, position, size);
    if (size - position < 8)
        Fail(hcTFStreamTooSmall);
    const ChunkHeader header = ChunkHeaderAt(memory.Memory() + position);
    position += 8;
    if (header.type != NodeChunk)
        FailAt(memory, position, hcTFCorruptStream1);
    if (header.size > size - position)
        FailAt(memory, position, hcTFStreamTooSmall);
    const int64_t end = position + header.size;
    while (position < end) {
        if (size - position < 8)
            FailAt(memory, position, hcTFStreamTooSmall);
        const ChunkHeader chunk = ChunkHeaderAt(memory.Memory() + position);
        position += 8;
        if (chunk.size > size - position)
            FailAt(memory, position, hcTFStreamTooSmall);
        switch (chunk.type) {
        case BaseChunk: {
            const int64_t count = BaseFieldsSizeOf(version);
            if (size - position < count)
                FailAt(memory, position, hcTFStreamTooSmall);
            const uint32_t childCount = ApplyBaseFields(node, memory.Memory() + position, version);
            position += count;
            for (uint32_t i = 0; i < childCount; ++i) {
                if (size - position < 8)
                    FailAt(memory, position, hcTFStreamTooSmall);
                memory.MoveTo(position);
                if (m_read_level >= MaxReadLevel)
                    FailTooDeep();
                ReadLevel level(m_read_level, m_read_level + 1);
                ReadNodeInMemory(memory, version, AppendLoadedChild(node));
                position = memory.CurrentPosition();
                size = SizeOf(memory);
                if (IsDeletedNode(node))
                    break;
            }
            break;
        }
        case UserChunk:
            if (chunk.size < 1)
                break;
            if (m_node_data_size > 0)
                DataMark(node) |= DataHandedOutMark;
            if (OnLoadNode) {
                memory.MoveTo(position);
                OnLoadNode(this, node, memory);
                size = SizeOf(memory);
            }
            // The chunk ends where it says, whatever the handler read.
            position += chunk.size;
            break;
        default:
            if (chunk.size < 0)
                FailAt(memory, position, hcTFCorruptStream2);
            position += chunk.size;
            break;
        }
        // A handler deleted the node: the rest of it (its children among it) is passed over.
        if (IsDeletedNode(node))
            position = end;
    }
    memory.MoveTo(position);
    if (position != end)
        Fail(hcTFCorruptStream2);
}

bool TBaseVirtualTree::ReadChunk(core::Stream& stream, int version, PVirtualNode node, int32_t chunkType, int32_t chunkSize)
{
    StreamReader reader(stream);
    switch (chunkType) {
    case BaseChunk: {
        uint8_t fields[BaseFieldsSize];
        reader.ReadExactly(fields, BaseFieldsSizeOf(version), reader.Position(), reader.Size());
        const uint32_t childCount = ApplyBaseFields(node, fields, version);
        for (uint32_t i = 0; i < childCount; ++i) {
            if (reader.Remaining() < 8)
                Fail(hcTFStreamTooSmall);
            if (m_read_level >= MaxReadLevel)
                FailTooDeep();
            ReadLevel level(m_read_level, m_read_level + 1);
            ReadNode(stream, version, AppendLoadedChild(node));
            if (IsDeletedNode(node))
                break;
        }
        return true;
    }
    case UserChunk: {
        if (chunkSize < 1)
            return true;
        int64_t start = reader.Position();
        if (m_node_data_size > 0 && node != m_root)
            DataMark(node) |= DataHandedOutMark;
        DoLoadUserData(node, stream);
        const int64_t after = reader.Position();
        if (after != start + chunkSize)
            reader.SetPosition(start + chunkSize);
        return after > start;
    }
    default:
        // A chunk of negative size would send the reader back over what it read.
        if (chunkSize < 0)
            Fail(hcTFCorruptStream2);
        reader.SetPosition(reader.Position() + chunkSize);
        return false;
    }
}

// ---- Moving and copying between trees ----

std::vector<PVirtualNode> TBaseVirtualTree::CopyAcross(PVirtualNode source, TBaseVirtualTree* targetTree, PVirtualNode target,
                                                        TVTNodeAttachMode mode, bool childrenOnly, bool askCopying)
{
    core::MemoryStream stream;
    if (childrenOnly) {
        // A copy made by a handler of a save keeps its own account of the nodes written.
        std::unordered_set<PVirtualNode> copied;
        const WrittenNodes writtenNodes(m_written_nodes, &copied);
        WriteSiblings(stream, source->FirstChild);
    } else {
        WriteNodes(stream, {source});
    }
    stream.SetPosition(0);
    std::vector<PVirtualNode> made;
    // Writing initialises nodes, whose handlers may delete the source or the target.
    if (IsDeletedNode(source) || IsDeletedNode(target))
        return made;
    targetTree->BeginUpdate();
    try {
        PVirtualNode anchor = target;
        while (stream.Position() < stream.Size() && !IsDeletedNode(anchor) && !IsDeletedNode(target)) {
            PVirtualNode node = targetTree->MakeNewNode();
            targetTree->LinkNode(node, anchor, mode);
            try {
                targetTree->ReadSubtree(stream, NodeStreamVersion, node);
            } catch (...) {
                // A half-read copy is taken out again: its nodes get their OnFreeNode.
                targetTree->DeleteNode(node, true);
                throw;
            }
            // A handler of the read (a new caption's, OnLoadNode) deleted the copy or its place.
            if (IsDeletedNode(node) || IsDeletedNode(anchor) || IsDeletedNode(target))
                break;
            if (askCopying) {
                // The handlers may delete the copy, its place or the target: the copying stops.
                PVirtualNode root = targetTree->m_root;
                NodeWatch copy(*targetTree, node), place(*targetTree, anchor == root ? nullptr : anchor),
                    into(*targetTree, target == root ? nullptr : target);
                auto lost = [&] { return copy.Lost() || place.Lost() || into.Lost(); };
                bool allowed = true;
                DoNodeCopying(node, target == root ? nullptr : target, allowed);
                if (lost())
                    break;
                if (!allowed) {
                    targetTree->DeleteNode(node, true);
                    made.push_back(nullptr);
                    continue;
                }
                DoNodeCopied(node);
                if (lost())
                    break;
            }
            if (mode == amInsertAfter)
                anchor = node;
            made.push_back(node);
        }
    } catch (...) {
        targetTree->EndUpdate();
        throw;
    }
    targetTree->EndUpdate();
    return made;
}

void TBaseVirtualTree::SkipNode(core::Stream& stream)
{
    ChunkHeader header = ReadChunkHeader(stream, Remaining(stream));
    if (header.type != NodeChunk)
        Fail(hcTFCorruptStream1);
    stream.SetPosition(stream.Position() + header.size);
}

} // namespace treeview
