// Fixed-size node blocks in chunks. Freed blocks go to a free list; when the last block of the tree
// is freed, the chunks are released. Under AddressSanitizer, free blocks are poisoned so that a use
// of a freed node is still reported.
//
// Chunks double in size up to a few megabytes: a small tree costs little, and a big one lies in
// few large chunks. Those are aligned to, and on Linux marked for, large pages, so that walking a
// big tree in an order other than that of its making (after sorting) is not held up by address
// translation, and making its nodes costs one page fault per large page instead of per 4 KiB.
//
// Released chunks from a quarter of a large page up are kept in a small process-wide cache (as a
// general allocator keeps freed memory) for the next big tree, or the same tree refilled after Clear:
// fresh memory costs a page fault and the zeroing of each page by the system, which is most of the
// cost of making nodes, and the general allocator hands chunks of that size back to the system at
// once. A tree of the same block size asks for the same sizes again, so a kept chunk is reused by its
// size. On Linux the kept chunks are marked as free for the system, which may take their pages back
// under memory pressure; until it does, reusing them costs nothing.
//
// Tests keep freed blocks out of reuse, filled with a marker that the tree's entry points check.
#include "treeview/virtual_tree.h"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <new>
#include <thread>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TREE_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TREE_HAS_ASAN 1
#endif
#endif
#ifdef TREE_HAS_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace treeview {

namespace {
constexpr size_t LargePage = size_t(2) << 20;
// Chunks of at least a large page are all of this size, so that any of them can be reused for any
// block size.
constexpr size_t MaxChunkBytes = 2 * LargePage;
// Smaller chunks go back to the general allocator, which keeps them itself.
constexpr size_t MinKeptChunkBytes = LargePage / 4;
// The cache keeps at most this many released chunks and this many bytes (a tree of about a million
// small nodes). Beyond that, chunks go back to the system at once.
constexpr size_t CachedChunkLimit = 40;
constexpr size_t CachedBytesLimit = size_t(128) << 20;

size_t ChunkAlignment(size_t bytes) { return bytes >= LargePage ? LargePage : alignof(std::max_align_t); }

// Constant-initialised and trivially destructible: nothing runs at start-up or exit. Kept chunks
// stay reachable from here, so a leak checker does not count them.
// The lock is held for a few instructions only, and not every platform's mutex can be made without
// running a constructor.
struct KeptChunk {
    void* chunk;
    size_t bytes;
};
struct ChunkCache {
    std::atomic_flag busy;
    size_t count = 0;
    size_t bytes = 0;
    KeptChunk chunks[CachedChunkLimit] = {};
};
constinit ChunkCache g_chunk_cache;

class CacheLock {
public:
    CacheLock()
    {
        while (g_chunk_cache.busy.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~CacheLock() { g_chunk_cache.busy.clear(std::memory_order_release); }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
};

void* NewChunk(size_t bytes)
{
    if (bytes >= MinKeptChunkBytes) {
        CacheLock guard;
        for (size_t i = g_chunk_cache.count; i-- > 0;) {
            if (g_chunk_cache.chunks[i].bytes != bytes)
                continue;
            void* chunk = g_chunk_cache.chunks[i].chunk;
            g_chunk_cache.chunks[i] = g_chunk_cache.chunks[--g_chunk_cache.count];
            g_chunk_cache.bytes -= bytes;
            return chunk;
        }
    }
    void* chunk = ::operator new(bytes, std::align_val_t(ChunkAlignment(bytes)));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LargePage)
        madvise(chunk, bytes / LargePage * LargePage, MADV_HUGEPAGE);   // a hint; refusal is harmless
#endif
    return chunk;
}

void DeleteChunk(void* chunk, size_t bytes) noexcept
{
    if (bytes >= MinKeptChunkBytes) {
        CacheLock guard;
        if (g_chunk_cache.count < CachedChunkLimit && g_chunk_cache.bytes + bytes <= CachedBytesLimit) {
#if defined(__linux__) && defined(MADV_FREE)
            // The contents are not needed: blocks are zeroed when handed out. Only whole pages can
            // be marked, and a chunk below a large page need not start on one.
            const uintptr_t page = 4096, start = (uintptr_t(chunk) + page - 1) & ~(page - 1);
            const uintptr_t end = (uintptr_t(chunk) + bytes) & ~(page - 1);
            if (end > start)
                madvise(reinterpret_cast<void*>(start), end - start, MADV_FREE);
#endif
            POISON(chunk, bytes);   // a node of a tree that is gone is still reported when used
            g_chunk_cache.chunks[g_chunk_cache.count++] = {chunk, bytes};
            g_chunk_cache.bytes += bytes;
            return;
        }
    }
    ::operator delete(chunk, std::align_val_t(ChunkAlignment(bytes)));
}
// Chunks of pools that let go of them while freed blocks are kept: still mapped and filled, so that
// a node of a cleared or deleted tree reads as freed. The oldest go once the bound is reached.
constexpr size_t KeptFreedChunkLimit = 1024;
constexpr size_t KeptFreedBytesLimit = size_t(256) << 20;
struct FreedChunks {
    std::atomic_flag busy;
    size_t first = 0, count = 0;
    size_t bytes = 0;
    KeptChunk chunks[KeptFreedChunkLimit] = {};
};
constinit FreedChunks g_freed_chunks;

void KeepFreedChunk(void* chunk, size_t bytes) noexcept
{
    std::memset(chunk, NodePool::FreedByte, bytes);
    POISON(chunk, bytes);
    while (g_freed_chunks.busy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    while (g_freed_chunks.count > 0 &&
           (g_freed_chunks.count == KeptFreedChunkLimit || g_freed_chunks.bytes + bytes > KeptFreedBytesLimit)) {
        KeptChunk& oldest = g_freed_chunks.chunks[g_freed_chunks.first];
        UNPOISON(oldest.chunk, oldest.bytes);
        ::operator delete(oldest.chunk, std::align_val_t(ChunkAlignment(oldest.bytes)));
        g_freed_chunks.bytes -= oldest.bytes;
        g_freed_chunks.first = (g_freed_chunks.first + 1) % KeptFreedChunkLimit;
        --g_freed_chunks.count;
    }
    g_freed_chunks.chunks[(g_freed_chunks.first + g_freed_chunks.count++) % KeptFreedChunkLimit] = {chunk, bytes};
    g_freed_chunks.bytes += bytes;
    g_freed_chunks.busy.clear(std::memory_order_release);
}
} // namespace

bool NodePool::IsFreedBlock(const void* block)
{
#ifdef TREE_HAS_ASAN
    // Live blocks are readable; freed ones are poisoned whole while they are kept.
    if (__asan_address_is_poisoned(block))
        return true;
#endif
    // A live node's parent link is never the filling.
    const auto* link = static_cast<const uint8_t*>(block) + offsetof(TVirtualNode, Parent);
    for (size_t i = 0; i < sizeof(PVirtualNode); ++i)
        if (link[i] != FreedByte)
            return false;
    return true;
}

void NodePool::StopAtFreedBlock(const void* node, const char* where)
{
    if (!node || !IsFreedBlock(node))
        return;
    std::fprintf(stderr, "treeview: a freed node was passed to %s\n", where);
    std::fflush(stderr);
    std::abort();
}

void TBaseVirtualTree::CheckOwnerThread(const char* who, const char* did) const
{
    if (core::CurrentThreadId() == m_owner_thread)
        return;
    std::fprintf(stderr, "treeview: %s %s on a thread other than the tree's\n", who, did);
    std::fflush(stderr);
    std::abort();
}

void CheckHandlerScope(const TBaseVirtualTree* tree, const char* dispatcher)
{
    if (!tree)
        return;
    // Read only on the tree's thread: the chain is that thread's.
    tree->CheckOwnerThread(dispatcher, "raised a handler");
    if (tree->InReleaseScope())
        return;
    std::fprintf(stderr, "treeview: %s raised a handler outside a release scope\n", dispatcher);
    std::fflush(stderr);
    std::abort();
}

NodePool::~NodePool() { ReleaseAll(); }

void NodePool::SetBlockSize(size_t size)
{
    size = RoundedBlockSize(size);
    if (size == m_block_size)
        return;
    ReleaseAll();
    m_block_size = size;
}

void NodePool::Swap(NodePool& other) noexcept
{
    std::swap(m_block_size, other.m_block_size);
    m_chunks.swap(other.m_chunks);
    std::swap(m_cursor, other.m_cursor);
    std::swap(m_end, other.m_end);
    std::swap(m_free, other.m_free);
    std::swap(m_live, other.m_live);
    std::swap(m_reserved, other.m_reserved);
    std::swap(m_next_chunk_blocks, other.m_next_chunk_blocks);
}

void* NodePool::Allocate()
{
    void* block;
    if (m_free) {
        block = m_free;
        UNPOISON(block, m_block_size);
        std::memcpy(&m_free, block, sizeof(void*));
    } else {
        if (m_cursor == m_end) {
            // Doubling up to a large page; from there on, full-size chunks (a block too big for
            // one gets a chunk of its own).
            size_t bytes = m_next_chunk_blocks * m_block_size;
            if (bytes >= LargePage)
                bytes = std::max(MaxChunkBytes, m_block_size);
            size_t usable = bytes / m_block_size * m_block_size;
            m_chunks.reserve(m_chunks.size() + 1);
            char* chunk = static_cast<char*>(NewChunk(bytes));
            m_chunks.push_back({chunk, bytes});
            POISON(chunk, bytes);
            m_reserved += bytes;
            m_cursor = chunk;
            m_end = chunk + usable;
            if (m_next_chunk_blocks * m_block_size < LargePage)
                m_next_chunk_blocks *= 2;
        }
        block = m_cursor;
        m_cursor += m_block_size;
        UNPOISON(block, m_block_size);
    }
    std::memset(block, 0, m_block_size);
    ++m_live;
    return block;
}

void NodePool::Free(void* block) noexcept
{
    if (!block)
        return;
    if (KeepsFreedBlocks()) [[unlikely]] {
        std::memset(block, FreedByte, m_block_size);
        POISON(block, m_block_size);
    } else {
        std::memcpy(block, &m_free, sizeof(void*));
        POISON(static_cast<char*>(block) + sizeof(void*), m_block_size - sizeof(void*));
        m_free = block;
    }
    if (--m_live == 0)
        ReleaseAll();
}

void NodePool::ReleaseAll() noexcept
{
    const bool keep = KeepsFreedBlocks();
    for (auto [chunk, bytes] : m_chunks) {
        UNPOISON(chunk, bytes);
        if (keep) [[unlikely]]
            KeepFreedChunk(chunk, bytes);
        else
            DeleteChunk(chunk, bytes);
    }
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_cursor = m_end = nullptr;
    m_free = nullptr;
    m_live = 0;
    m_reserved = 0;
    m_next_chunk_blocks = 64;
}

} // namespace treeview
