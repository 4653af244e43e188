// Node chunks nested to any depth, put together without recursion: each node's only child is the
// next one, the last a leaf without user data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace treeview::test {

// The bare node chunks (as the clipboard holds them) of a chain of `depth` nodes.
inline std::string DeepNodeChunks(uint32_t depth)
{
    // A node chunk holds its base chunk: 17 fixed bytes and then the child's node chunk.
    std::vector<uint32_t> nodeSize(depth);
    uint32_t below = 0;   // bytes of the child's whole node chunk
    for (uint32_t i = depth; i-- > 0;) {
        nodeSize[i] = 8 + 17 + below;
        below = 8 + nodeSize[i];
    }
    std::string out;
    out.reserve(below);
    auto i32 = [&out](uint32_t v) {
        for (int b = 0; b < 4; ++b)
            out += char(v >> (8 * b));
    };
    for (uint32_t i = 0; i < depth; ++i) {
        i32(1);
        i32(nodeSize[i]);
        i32(2);
        i32(nodeSize[i] - 8);
        i32(i + 1 < depth ? 1 : 0);  // child count
        i32(18);                     // height
        out += char(0x80), out += char(0);   // states: vsVisible
        out += char(50), out += char(0), out += char(0);
        i32(0);
    }
    return out;
}

// A version 2 stream of one top-level chain of `depth` nodes.
inline std::string DeepNodeStream(uint32_t depth)
{
    std::string out;
    for (char16_t unit : {char16_t(0x2045), u'V', u'T', char16_t(2), u' ', char16_t(0x2046)})
        out += char(unit), out += char(unit >> 8);
    out += std::string("\x01\0\0\0", 4);
    return out + DeepNodeChunks(depth);
}

} // namespace treeview::test
