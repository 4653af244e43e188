// A tree class whose block is kept when the tree is deleted, filled with a pattern: a virtual call
// through it afterwards crashes, and a write into it shows as a byte that is no longer the pattern.
// Tests of code that runs on after something may have freed the tree use it.
#pragma once
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace treeview::test {

template <class Base>
class Kept : public Base {
public:
    using Base::Base;
    static constexpr unsigned char Pattern = 0xFE;
    static void operator delete(Kept* tree, std::destroying_delete_t)
    {
        tree->BeginDestruction();
        tree->~Kept();
        std::memset(static_cast<void*>(tree), Pattern, sizeof(Kept));
        kept.push_back(tree);
    }
    // What a constructor that throws gives its block back through.
    static void operator delete(void* block) { Base::operator delete(block); }
    static bool Untouched(const void* block)
    {
        const auto* bytes = static_cast<const unsigned char*>(block);
        return std::all_of(bytes, bytes + sizeof(Kept), [](unsigned char b) { return b == Pattern; });
    }
    static void FreeKept()
    {
        for (void* block : kept)
            ::operator delete(block);
        kept.clear();
    }
    static inline std::vector<void*> kept;
};

} // namespace treeview::test
