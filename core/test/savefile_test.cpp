// Saving files whole: a save that fails part-way (a full disk, a writer that raises) leaves the old
// file as it was and nothing beside it; one that succeeds replaces it.
#include "core/exception.h"
#include "core/fileio.h"
#include "core/inifile.h"
#include "core/stream.h"
#include "core/stringlist.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

using namespace core;
using core::test::TempDir;

namespace {

const std::string OldBytes = "[old]\r\nkeep=this\r\n";

void Seed(const String& name)
{
    FileStream out(name, fmCreate);
    out.WriteBuffer(OldBytes.data(), int64_t(OldBytes.size()));
}

std::string Content(const String& name)
{
    FileStream in(name, fmOpenRead);
    return in.ReadToEnd();
}

// Lifts the simulated full disk whatever the test does.
struct DiskLimit {
    explicit DiskLimit(int64_t bytesLeft) { SimulateDiskFull(bytesLeft); }
    ~DiskLimit() { SimulateDiskFull(-1); }
};

// Every way the library saves a whole file.
struct Saver {
    const char* name;
    std::function<void(const String& fileName)> save;
};

std::vector<Saver> Savers()
{
    const String text = String(4000, u'x') + u"\r\nnew content\r\n";
    return {
        {"string list", [text](const String& f) {
             StringList lines;
             lines.SetText(text);
             lines.SaveToFile(f, TextEncoding::Utf8);
         }},
        {"memory stream", [text](const String& f) {
             MemoryStream stream;
             const std::string bytes = ToUtf8(text);
             stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
             stream.SaveToFile(f);
         }},
        {"INI document", [text](const String& f) {
             MemIniFile ini;
             ini.Rename(f, false);
             ini.WriteString(u"new", u"long", String(text.substr(0, 4000)));
             ini.UpdateFile();
         }},
    };
}

} // namespace

TEST(SaveFileWhole, AFailedSaveLeavesTheOldFileAndNothingBesideIt)
{
    for (const Saver& saver : Savers()) {
        for (int64_t left : {0, 10, 3000}) {
            SCOPED_TRACE(std::string(saver.name) + ", bytes left " + std::to_string(left));
            TempDir dir;
            const String file = dir.File(u"settings.ini");
            Seed(file);
            {
                DiskLimit full(left);
                EXPECT_THROW(saver.save(file), Exception);
            }
            EXPECT_EQ(Content(file), OldBytes);
            // The folder holds the old file alone: once it is gone the folder can be removed.
            EXPECT_TRUE(DeleteFile(file));
            EXPECT_TRUE(RemoveDir(dir.Path()));
        }
    }
}

TEST(SaveFileWhole, ASaveReplacesTheFileAndLeavesNothingBesideIt)
{
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        TempDir dir;
        const String file = dir.File(u"settings.ini");
        Seed(file);
        saver.save(file);
        const std::string written = Content(file);
        EXPECT_NE(written, OldBytes);
        EXPECT_NE(written.find("new"), std::string::npos);
        EXPECT_TRUE(DeleteFile(file));
        EXPECT_TRUE(RemoveDir(dir.Path()));
    }
}

TEST(SaveFileWhole, AWriterThatRaisesKeepsTheOldFile)
{
    TempDir dir;
    const String file = dir.File(u"a.bin");
    Seed(file);
    EXPECT_THROW(SaveFileWhole(file,
                               [](Stream& out) {
                                   out.WriteBuffer("partial", 7);
                                   throw EConvertError(u"cannot encode");
                               }),
                 EConvertError);
    EXPECT_EQ(Content(file), OldBytes);

    // A leftover of an earlier save that was cut off is stepped over, not reused or removed.
    const String leftover = dir.File(u"a.bin.~0.tmp");
    { FileStream(leftover, fmCreate).WriteBuffer("stale", 5); }
    SaveFileWhole(file, [](Stream& out) { out.WriteBuffer("fresh", 5); });
    EXPECT_EQ(Content(file), "fresh");
    EXPECT_EQ(Content(leftover), "stale");

    // No file can be made where the folder is missing: the name is in the error.
    const String missing = IncludeTrailingPathDelimiter(dir.Path()) + u"none" + PathDelim + u"x.txt";
    EXPECT_THROW(SaveFileWhole(missing, [](Stream&) {}), EFCreateError);
}
