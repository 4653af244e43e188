// The packed skin reader over archives made by the test writers.
#include "core/fileio.h"
#include "core/stream.h"
#include "skin/engine/images/skinpack.h"
#include "skin/engine/testwriters/writers.h"
#include "skin/engine/images/zlibstream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace skin {
namespace {

using skin::testing::Deflate;
using skin::testing::PackArchive;
using skin::testing::PackEntry;

// A linear congruential generator with a fixed seed, so each run gets the same bytes. The top byte
// of the state is used because the low bits of such a generator repeat after short periods. The
// result hardly compresses, which the large entry below depends on.
std::string Noise(size_t n)
{
    std::string s(n, '\0');
    uint32_t seed = 99;
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return s;
}

// Copies the whole buffer whatever the read position is. Passing the size keeps zero bytes inside
// the content.
std::string Content(core::MemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// Keeps an archive reader together with the stream it borrows. data is destroyed before conv, so
// the destructor ends the loan first and conv is never left with a pointer to a dead stream.
struct Lent {
    TacSkinConvertor conv;
    core::StringStream data;
    explicit Lent(std::string bytes) : data(std::move(bytes)) { conv.LendPackedData(&data); }
    ~Lent() { conv.LendPackedData(nullptr); }
};

TEST(SkinPack, EntriesOptionsAndNames)
{
    const std::string big = Noise(200000); // more than 128 KiB compressed
    Lent a(PackArchive({{"a.bmp", "AAA"},
                        {"options.DAT", "[GLOBALINFO]"},
                        {"Big.png", big},
                        {"empty.BmP", ""},
                        {"Options.dat.bak", "x"},
                        {"x.bmp.jpg", "j"},
                        {"noext", "n"},
                        {"\xD6\xD0.bmp", "zh"}},
                       -1, "trailing bytes"));
    // Checks the premise of the large entry: its compressed form really is longer than 128 KiB.
    ASSERT_GT(Deflate(big).size(), 131072u);
    a.conv.Unpack();
    // Eight entries went in, but "options.DAT" is recognised in any case and goes to Options
    // instead of Files. "Options.dat.bak" is not the same name and stays an ordinary file.
    ASSERT_EQ(a.conv.ImageCount, 7);
    ASSERT_EQ(a.conv.Files.size(), 7u);
    // Only the last extension decides IsBitmap, in any case: "empty.BmP" is a bitmap, "x.bmp.jpg"
    // is not. The bytes D6 D0 of the last name are 中 in GBK, not in UTF-8.
    struct Want {
        const char16_t* name;
        bool bitmap;
        std::string content;
    } want[] = {{u"a.bmp", true, "AAA"},       {u"Big.png", false, big},      {u"empty.BmP", true, ""},
                {u"Options.dat.bak", false, "x"}, {u"x.bmp.jpg", false, "j"}, {u"noext", false, "n"},
                {u"中.bmp", true, "zh"}};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(a.conv.Files[i].FileName, want[i].name) << i;
        EXPECT_EQ(a.conv.Files[i].IsBitmap, want[i].bitmap) << i;
        EXPECT_EQ(Content(*a.conv.Files[i].FileStream), want[i].content) << i;
    }
    ASSERT_TRUE(a.conv.Options);
    EXPECT_EQ(Content(*a.conv.Options), "[GLOBALINFO]");
}

TEST(SkinPack, EmptyArchiveAndWrongMagic)
{
    Lent empty(PackArchive({}));
    // The header alone: four bytes of magic and four for the entry count.
    EXPECT_EQ(empty.data.Size(), 8);
    empty.conv.Unpack();
    EXPECT_EQ(empty.conv.ImageCount, 0);
    EXPECT_FALSE(empty.conv.Options);
    // One input is shorter than the magic, the other has a wrong fourth letter. The length 8 is
    // given because the string would otherwise end at the first zero byte.
    for (std::string bytes : {std::string("ASz"), std::string("ASzg\0\0\0\0", 8)}) {
        Lent wrong(bytes);
        try {
            wrong.conv.Unpack();
            FAIL();
        } catch (const core::Exception& e) {
            EXPECT_EQ(e.Message(), u"Loaded data is not packed Quorra file");
        }
    }
}

TEST(SkinPack, FailuresKeepTheEntriesReadBefore)
{
    const std::string ok = Deflate("hello");
    std::string damaged = Deflate("world");
    // A zlib stream ends with a checksum of its content, so changing the last byte makes the check
    // fail although the compressed data before it is whole.
    damaged.back() = char(damaged.back() ^ 0x55);
    // Each archive begins with the good entry "a" and breaks at the second. Where only "a" is
    // packed, the count is set to 2 so that the reader goes on. Lengths are little-endian: 10 00
    // 00 00 promises 16 bytes of name where 2 follow, FF FF FF FF is -1, and FF FF FF 7F is
    // 2147483647.
    struct Case {
        const char* name;
        std::string archive;
        const char16_t* message;
    } cases[] = {
        {"more entries than data", PackArchive({{"a", "1"}}, 2), u"Stream read error"},
        {"name cut", PackArchive({{"a", "1"}}, 2) + std::string("\x10\0\0\0ab", 6), u"Stream read error"},
        {"negative name length", PackArchive({{"a", "1"}}, 2) + std::string("\xFF\xFF\xFF\xFF", 4), u"Stream read error"},
        {"negative size", PackArchive({{"a", "1"}, {"b", "2", -5}}), u"Stream read error"},
        {"stream shorter than its size", PackArchive({{"a", "1"}, {"b", "hello", 9}}), u"Stream read error"},
        {"stream cut", PackArchive({{"a", "1"}, {"b", "", 5, ok.substr(0, 4)}}), u"Stream read error"},
        {"damaged stream", PackArchive({{"a", "1"}, {"b", "world", skin::testing::kContentSize, damaged}}), u"data error"},
        {"huge name length", PackArchive({{"a", "1"}}, 2) + std::string("\xFF\xFF\xFF\x7F", 4), u"Stream read error"},
    };
    for (Case& c : cases) {
        Lent lent(c.archive);
        try {
            lent.conv.Unpack();
            FAIL() << c.name;
        } catch (const core::Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
        // The failed entry must leave no half-filled record behind, and ImageCount must agree with
        // Files.
        ASSERT_EQ(lent.conv.Files.size(), 1u) << c.name;
        EXPECT_EQ(lent.conv.ImageCount, 1) << c.name;
        // Clear has to work with the loan already ended. The destructor of Lent ends it once more,
        // so passing null twice must do no harm.
        lent.conv.LendPackedData(nullptr);
        lent.conv.Clear();
        EXPECT_TRUE(lent.conv.Files.empty());
    }
}

TEST(SkinPack, LongerStreamIsSkippedToItsEnd)
{
    // Entry "a" declares 3 bytes but its stream holds 6. The reader keeps "abc" and must still
    // consume the rest of the stream, or "b" would be read from the wrong place.
    Lent lent(PackArchive({{"a", "abcdef", 3}, {"b", "next"}}));
    lent.conv.Unpack();
    ASSERT_EQ(lent.conv.ImageCount, 2);
    EXPECT_EQ(Content(*lent.conv.Files[0].FileStream), "abc");
    EXPECT_EQ(Content(*lent.conv.Files[1].FileStream), "next");
}

// A temporary archive file, removed at the end.
struct TempArchive {
    std::filesystem::path path;
    explicit TempArchive(const std::string& bytes)
        : path(std::filesystem::temp_directory_path() / ("skinpack-" + std::to_string(std::rand()) + ".asz"))
    {
        core::StringStream(bytes).ReadToEnd();
        // Binary mode matters on Windows, where text mode would turn each 0A byte of the archive
        // into 0D 0A.
        FILE* f = std::fopen(path.string().c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~TempArchive() { std::filesystem::remove(path); }
    core::String Name() const { return core::FromUtf8(path.string()); }
};

TEST(SkinPack, UnpackSkinFile)
{
    std::unique_ptr<TacSkinConvertor> conv;
    // A file that does not exist leaves conv null and raises nothing.
    UnpackSkinFile(u"/no/such/skin.asz", conv, true);
    EXPECT_FALSE(conv);
    TempArchive first(PackArchive({{"Options.dat", "1"}, {"a.bmp", "a"}, {"b.bmp", "b"}}));
    // With false the packed data stays attached after unpacking; with true, as below, PackedData
    // is null.
    UnpackSkinFile(first.Name(), conv, false);
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->ImageCount, 2);
    EXPECT_NE(conv->PackedData(), nullptr);
    TempArchive second(PackArchive({{"c.png", "c"}}));
    // conv still holds the first archive. None of its files or options may survive, so the count
    // is 1 and Options is empty.
    UnpackSkinFile(second.Name(), conv, true);
    ASSERT_EQ(conv->ImageCount, 1);
    EXPECT_EQ(conv->Files[0].FileName, u"c.png");
    EXPECT_FALSE(conv->Options);
    EXPECT_EQ(conv->PackedData(), nullptr);
    TempArchive wrong("not an archive");
    EXPECT_THROW(UnpackSkinFile(wrong.Name(), conv, true), core::Exception);
    // A failed load also drops what conv held before, so the caller is left with null and not with
    // the previous skin.
    EXPECT_FALSE(conv);
    EXPECT_TRUE(DirExists(core::FromUtf8(std::filesystem::temp_directory_path().string())));
    // The archive exists but is a regular file, which does not count as a directory.
    EXPECT_FALSE(DirExists(first.Name()));
}

} // namespace
} // namespace skin
