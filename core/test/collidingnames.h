// Names that all share one value of the standard library's string hash (its 64-bit byte hash with
// the fixed seed), made as someone who wants a hash table to crawl would make them: eight
// ideographs each, a first block of four and the one second block of four that brings the hash's
// state to a chosen value. Only first blocks whose second block is ideographs too are kept.
#pragma once

#include "core/string.h"

#include <cstdint>
#include <vector>

namespace core::test {

// The ideographs of the code page of the users' systems (936), so that names survive being sent as
// its bytes.
constexpr uint64_t kFirstIdeograph = 0x4E00, kIdeographs = 0x9FA5 - 0x4E00 + 1;

// The name of `length` ideographs whose digits, lowest first, are the number's.
inline String IdeographName(uint64_t number, int length = 8)
{
    String name;
    for (int i = 0; i < length; ++i, number /= kIdeographs)
        name.push_back(Char(kFirstIdeograph + number % kIdeographs));
    return name;
}

inline std::vector<String> CollidingNames(size_t count)
{
    constexpr uint64_t kMul = 0xc6a4a7935bd1e995ull;
    constexpr uint64_t kSeed = 0xc70f6907ull;
    uint64_t inverse = kMul;  // kMul's inverse modulo 2^64, by Newton's steps
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - kMul * inverse;
    const auto mix = [](uint64_t v) { return v ^ (v >> 47); };  // its own inverse
    const auto block = [](StringView units) {
        uint64_t word = 0;
        for (size_t i = 0; i < 4; ++i)
            word |= uint64_t(units[i]) << (16 * i);
        return word;
    };
    // The state before the blocks of a 16-byte name, and the one every name leaves.
    const uint64_t start = kSeed ^ (16 * kMul);
    const uint64_t target = 0x0123456789ABCDEFull;
    std::vector<String> names;
    names.reserve(count);
    for (uint64_t n = 0; names.size() < count; ++n) {
        String name = IdeographName(n, 4);
        const uint64_t state = (start ^ mix(block(name) * kMul) * kMul) * kMul;
        const uint64_t second = mix((state ^ target * inverse) * inverse) * inverse;
        bool ideographs = true;
        for (int i = 0; i < 4; ++i) {
            const Char c = Char(second >> (16 * i));
            ideographs = ideographs && c >= kFirstIdeograph && c < kFirstIdeograph + kIdeographs;
            name.push_back(c);
        }
        if (ideographs)
            names.push_back(std::move(name));
    }
    return names;
}

} // namespace core::test
