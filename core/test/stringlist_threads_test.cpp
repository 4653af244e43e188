// String lists read from several threads at once: the lazily built search index is shared safely.
// Kept apart from the other list tests so that the ThreadSanitizer build runs only what has threads.
#include "core/stringlist.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace core;

TEST(StringList, ConcurrentReadersShareTheSearchIndex)
{
    StringList list;
    for (int i = 0; i < 2000; ++i)
        list.Add(u"line" + IntToStr(i));
    std::vector<std::thread> readers;
    std::vector<int> misses(4, 0);
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            for (int i = t; i < 2000; i += 3)
                if (list.IndexOf(u"LINE" + IntToStr(i)) != i)
                    ++misses[size_t(t)];
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(misses, std::vector<int>(4, 0));
}
