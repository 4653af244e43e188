// TStreamIniFile: parsing rules, lookups, encodings, saving and writing back to its file.
#include "support/streamini.h"

#include "core/codepage.h"
#include "core/exception.h"
#include "core/fileio.h"
#include "core/stream.h"
#include "core/stringlist.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

using core::String;
using core::StringList;
using support::TStreamIniFile;

// Feeds small documents to TStreamIniFile and checks what lookups, lists and saved text make of
// them. The helpers below join a list into one string, so a single comparison covers its order,
// count and content. A document made with a file name loads that file and writes its changes back
// when destroyed; those tests therefore keep it in an inner block and look at the file afterwards.
std::unique_ptr<TStreamIniFile> Load(const std::string& bytes)
{
    auto ini = std::make_unique<TStreamIniFile>();
    core::StringStream stream(bytes);
    EXPECT_TRUE(ini->LoadFromStream(stream));
    return ini;
}

// A closing bar stands for an empty last entry: "Spaced|" is two entries, the second empty. An
// empty list and a list with one empty entry both give an empty text.
String Joined(const StringList& list)
{
    String text;
    for (int i = 0; i < list.Count(); ++i)
        text += (i ? u"|" : u"") + list[i];
    return text;
}

String Sections(const TStreamIniFile& ini)
{
    StringList list;
    ini.ReadSections(list);
    return Joined(list);
}

String Keys(const TStreamIniFile& ini, core::StringView section)
{
    StringList list;
    // Left in to show that the list is replaced, also when the section is missing.
    list.Add(u"stale");
    ini.ReadSection(section, list);
    return Joined(list);
}

String Values(const TStreamIniFile& ini, core::StringView section)
{
    StringList list;
    list.Add(u"stale");
    ini.ReadSectionValues(section, list);
    return Joined(list);
}

TEST(TStreamIniFile, ParsesLinesByTheDocumentRules)
{
    // The first two lines come before any section and are dropped. In "key  =  value = with
    // equals" the first equals sign splits and both sides are trimmed. A semicolon starts a
    // comment only as the first character after blanks, so "a;b" stays whole.
    const auto ini = Load("orphan=dropped\r\n"
                          "bare before\r\n"
                          "[ Spaced ]\r\n"
                          "  key  =  value = with equals  \r\n"
                          "   ; comment after blanks\r\n"
                          "semi=a;b\r\n"
                          "\r\n"
                          "bare line\r\n"
                          "[]\r\n"
                          "k=empty-named section\r\n");
    EXPECT_EQ(Sections(*ini), u"Spaced|");
    // The empty entry at the end is the bare line, which has no key; the list of values gives it
    // as its text alone.
    EXPECT_EQ(Keys(*ini, u"Spaced"), u"key|semi|");
    EXPECT_EQ(Values(*ini, u"Spaced"), u"key=value = with equals|semi=a;b|bare line");
    EXPECT_EQ(ini->ReadString(u"Spaced", u"key", u"-"), u"value = with equals");
    EXPECT_EQ(ini->ReadString(u"Spaced", u"semi", u"-"), u"a;b");
    EXPECT_EQ(ini->ReadString(u"", u"k", u"-"), u"empty-named section");
    // Bare entries are never found by key.
    EXPECT_EQ(ini->ReadString(u"Spaced", u"bare line", u"-"), u"-");
}

TEST(TStreamIniFile, LaterSectionAndLaterKeyWinLookups)
{
    // Sections of the same name are not merged. Both are listed, but lookups use the last one, so
    // "old" is out of reach, and within that section the last "new" gives 4. Names match without
    // regard to case.
    const auto ini = Load("[Area]\r\nold=1\r\n[Other]\r\nx=2\r\n[AREA]\r\nnew=3\r\nnew=4\r\n");
    EXPECT_EQ(Sections(*ini), u"Area|Other|AREA");
    EXPECT_EQ(Keys(*ini, u"area"), u"new|new");
    EXPECT_EQ(Values(*ini, u"Area"), u"new=3|new=4");
    EXPECT_EQ(ini->ReadString(u"aReA", u"NEW", u"-"), u"4");
    EXPECT_EQ(ini->ReadString(u"Area", u"old", u"-"), u"-");
}

TEST(TStreamIniFile, MissingSectionOrKeyGivesTheDefaultAndEmptyLists)
{
    const auto ini = Load("[a]\r\nk=v\r\n");
    EXPECT_EQ(ini->ReadString(u"b", u"k", u"def"), u"def");
    EXPECT_EQ(ini->ReadString(u"a", u"x", u"def"), u"def");
    EXPECT_EQ(Keys(*ini, u"b"), u"");
    EXPECT_EQ(Values(*ini, u"b"), u"");
}

TEST(TStreamIniFile, LineEndsOfEveryKindSplitLines)
{
    // Covers LF, CR and CRLF in turn, and a last line without any line end.
    const auto ini = Load("[a]\nb=1\rc=2\r\nd=3");
    EXPECT_EQ(Values(*ini, u"a"), u"b=1|c=2|d=3");
}

struct EncodingCase {
    const char* name;
    std::string bytes;
};

TEST(TStreamIniFile, ByteOrderMarkSelectsTheEncodingElseAnsi)
{
    const String expected = core::S("1.2.3.4,99%,1");
    const String area = core::S("电信加速");
    const String node = core::S("节点一");
    // The same document in four encodings, so one expected value serves them all.
    const EncodingCase cases[] = {
        {"utf-8", "\xEF\xBB\xBF[" + core::ToUtf8(area) + "]\r\n" + core::ToUtf8(node) + "=1.2.3.4,99%,1\r\n"},
        {"ansi", core::ToAnsi(u"[" + area + u"]\r\n" + node + u"=1.2.3.4,99%,1\r\n", 936)},
        {"utf-16le", core::EncodeText(u"[" + area + u"]\r\n" + node + u"=1.2.3.4,99%,1\r\n",
                                      core::TextEncoding::Utf16LE)},
        {"utf-16be", core::EncodeText(u"[" + area + u"]\r\n" + node + u"=1.2.3.4,99%,1\r\n",
                                      core::TextEncoding::Utf16BE)},
    };
    // The bytes without a mark are in code page 936 and are decoded by the system's own, so on
    // another system the comparison would mean nothing.
    ASSERT_EQ(core::SystemAnsiCodePage(), 936u);
    for (const EncodingCase& c : cases) {
        const auto ini = Load(c.bytes);
        EXPECT_EQ(ini->ReadString(area, node, u"-"), expected) << c.name;
        // Bytes already in memory read the same as from a stream, and the encoding is kept.
        TStreamIniFile direct;
        ASSERT_TRUE(direct.LoadFromBytes(c.bytes)) << c.name;
        EXPECT_EQ(direct.ReadString(area, node, u"-"), expected) << c.name;
        EXPECT_EQ(direct.Encoding(), ini->Encoding()) << c.name;
    }
}

TEST(TStreamIniFile, LoadsFromTheStreamPositionToItsEnd)
{
    TStreamIniFile ini;
    core::StringStream stream("garbage[a]\r\nk=v\r\n");
    // Skips the 7 bytes of "garbage". Read from the start, the first line would be "garbage[a]",
    // which opens no section, and the key would not be found.
    stream.SetPosition(7);
    ASSERT_TRUE(ini.LoadFromStream(stream));
    EXPECT_EQ(ini.ReadString(u"a", u"k", u"-"), u"v");
}

// A stream whose reads fail, as a broken file or socket would.
class FailingStream : public core::Stream {
public:
    int64_t Read(void*, int64_t) override { throw core::EReadError(u"Stream read error"); }
    int64_t Write(const void*, int64_t) override { throw core::EWriteError(u"Stream write error"); }
    int64_t Seek(int64_t, core::SeekOrigin) override { return 0; }
    // Claims some content, so that the stream does not pass for an empty one.
    int64_t Size() override { return 100; }
};

TEST(TStreamIniFile, StreamFailuresAreReportedAndKeepTheContent)
{
    auto ini = Load("[a]\r\nk=v\r\n");
    FailingStream broken;
    EXPECT_FALSE(ini->LoadFromStream(broken));
    // The old content must stay until the new text has been read completely.
    EXPECT_EQ(ini->ReadString(u"a", u"k", u"-"), u"v");
    EXPECT_FALSE(ini->SaveToStream(broken));
}

TEST(TStreamIniFile, SavesSectionsEntriesAndAnEmptyLineEach)
{
    const auto ini = Load("[a]\r\n k = v \r\nbare\r\n[b]\r\n");
    core::StringStream out;
    ASSERT_TRUE(ini->SaveToStream(out));
    // Blanks around key and value are gone, the bare line is kept, and an empty line follows each
    // section, even one without entries.
    EXPECT_EQ(out.DataString(), "[a]\r\nk=v\r\nbare\r\n\r\n[b]\r\n\r\n");
}

TEST(TStreamIniFile, SavingKeepsTheEncodingTheDocumentWasLoadedIn)
{
    // Text outside the ANSI code page survives a load and a save of a UTF-8 document.
    const std::string utf8 = "\xEF\xBB\xBF[a]\r\nk=" + core::ToUtf8(u"\u00e9\u4e2d") + "\r\n";
    const auto loaded = Load(utf8);
    core::StringStream out;
    ASSERT_TRUE(loaded->SaveToStream(out));
    // The mark and both characters come back unchanged; the extra line break is the empty line
    // after the section.
    EXPECT_EQ(out.DataString(), utf8 + "\r\n");

    // A new document, and one loaded without a mark, write ANSI without a mark.
    TStreamIniFile fresh;
    fresh.WriteString(u"a", u"k", core::S("中"));
    core::StringStream ansi;
    ASSERT_TRUE(fresh.SaveToStream(ansi));
    // The character is the two bytes D6 D0 in code page 936, so this check too needs that system
    // code page.
    EXPECT_EQ(ansi.DataString(), "[a]\r\nk=\xd6\xd0\r\n\r\n");
}

TEST(TStreamIniFile, FileRoundTripAndFailures)
{
    core::test::TempFile file;
    {
        TStreamIniFile ini;
        ini.WriteString(u"s", u"k", u"v");
        ASSERT_TRUE(ini.SaveToFile(file.Name()));
    }
    TStreamIniFile back;
    ASSERT_TRUE(back.LoadFromFile(file.Name()));
    EXPECT_EQ(back.ReadString(u"s", u"k", u"-"), u"v");

    core::test::TempDir dir;
    const String missing = dir.File(u"missing.ini");
    EXPECT_FALSE(back.LoadFromFile(missing));
    // A failed load leaves the document loaded before it in place.
    EXPECT_EQ(back.ReadString(u"s", u"k", u"-"), u"v");
    // Saving does not create a missing folder; it reports false.
    EXPECT_FALSE(back.SaveToFile(dir.File(u"no-such-folder") + core::String(1, core::PathDelim) + u"x.ini"));
}

TEST(TStreamIniFile, WritesBackOnDestructionOnlyToAnExistingFile)
{
    core::test::TempDir dir;
    const String existing = dir.File(u"existing.ini");
    {
        // The inner block closes the file before the document opens it.
        core::FileStream seed(existing, core::fmCreate);
        const std::string text = "[s]\r\nk=old\r\n";
        seed.WriteBuffer(text.data(), int64_t(text.size()));
    }
    {
        TStreamIniFile ini(existing);
        EXPECT_EQ(ini.FileName(), existing);
        EXPECT_EQ(ini.ReadString(u"s", u"k", u"-"), u"old");
        ini.WriteString(u"s", u"k", u"new");
    }
    // A second document reads the file, so the value can only come from what the first wrote on
    // destruction.
    EXPECT_EQ(TStreamIniFile(existing).ReadString(u"s", u"k", u"-"), u"new");

    const String absent = dir.File(u"absent.ini");
    {
        TStreamIniFile ini(absent);
        ini.WriteString(u"s", u"k", u"v");
    }
    // The file was missing at the start, so the change is dropped and no file appears.
    EXPECT_FALSE(core::FileExists(absent));
}

TEST(TStreamIniFile, AnUnchangedDocumentLeavesItsFileAsItWas)
{
    core::test::TempDir dir;
    const String file = dir.File(u"commented.ini");
    // Saving would drop the comment and the blanks around the equals sign, so any rewrite of the
    // file shows in the comparison.
    const std::string text = "; kept as written\r\n[s]\r\nk = old\r\n";
    // Opens the file anew at each call, so it sees what is there at that moment.
    const auto content = [&] { return core::FileStream(file, core::fmOpenRead).ReadToEnd(); };
    const auto seed = [&](const std::string& bytes) {
        core::FileStream out(file, core::fmCreate);
        out.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    };
    seed(text);
    {
        TStreamIniFile ini(file);
        EXPECT_EQ(ini.ReadString(u"s", u"k", u"-"), u"old");
        StringList values;
        // Lookups and listings must not count as changes.
        ini.ReadSectionValues(u"s", values);
    }
    EXPECT_EQ(content(), text);

    // Saved to its file, it has nothing left to write back.
    {
        TStreamIniFile ini(file);
        ini.WriteString(u"s", u"k", u"new");
        ASSERT_TRUE(ini.SaveToFile(file));
        // Puts the old text back behind the document's back. A write-back on destruction would
        // replace it with "k=new" and show below.
        seed(text);
    }
    EXPECT_EQ(content(), text);

    // Changed again after that, it does; so does a document saved elsewhere.
    {
        TStreamIniFile ini(file);
        ini.WriteString(u"s", u"k", u"new");
        ASSERT_TRUE(ini.SaveToFile(file));
        // Now the document differs from what it last saved, so destruction writes it. The section
        // stays, though its last key is gone.
        ini.DeleteKey(u"s", u"k");
    }
    EXPECT_EQ(content(), "[s]\r\n\r\n");
    {
        TStreamIniFile ini(file);
        ini.WriteString(u"s", u"k", u"v");
        // Saving to another file does not settle the change for the document's own file, which is
        // still written on destruction.
        ASSERT_TRUE(ini.SaveToFile(dir.File(u"copy.ini")));
    }
    EXPECT_EQ(content(), "[s]\r\nk=v\r\n\r\n");
}

// A document edited back to the text its file gave has nothing to write back: the file keeps its
// comments.
TEST(TStreamIniFile, ADocumentBackAtItsFilesTextLeavesTheFileAsItWas)
{
    // What counts is the document's text at destruction, not whether it was edited on the way.
    // Each case ends with the text the file gave, by another route.
    core::test::TempDir dir;
    const String file = dir.File(u"commented.ini");
    const std::string text = "; kept as written\r\n[s]\r\nk = old\r\n";
    struct Case {
        const char* name;
        std::function<void(TStreamIniFile& ini)> edit;
    };
    const Case cases[] = {
        {"the same value written again", [](TStreamIniFile& ini) { ini.WriteString(u"s", u"k", u"old"); }},
        {"a change undone",
         [](TStreamIniFile& ini) {
             ini.WriteString(u"s", u"k", u"new");
             // The added section is erased again and the old value restored, so nothing of the
             // detour is left in the text.
             ini.WriteString(u"t", u"k", u"v");
             ini.EraseSection(u"t");
             ini.WriteString(u"s", u"k", u"old");
         }},
        {"the file loaded again", [&](TStreamIniFile& ini) { EXPECT_TRUE(ini.LoadFromFile(file)); }},
        {"the same text from a stream",
         [&](TStreamIniFile& ini) {
             core::StringStream stream(text);
             EXPECT_TRUE(ini.LoadFromStream(stream));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Written anew for each case, so that one case's write-back cannot affect the next.
            core::FileStream out(file, core::fmCreate);
            out.WriteBuffer(text.data(), int64_t(text.size()));
        }
        {
            TStreamIniFile ini(file);
            c.edit(ini);
            // Shows that the edit really ended at the old value; otherwise the unchanged file
            // below would prove little.
            EXPECT_EQ(ini.ReadString(u"s", u"k", u"-"), u"old");
        }
        // Read after the document is gone, when a write-back would already have happened.
        EXPECT_EQ(core::FileStream(file, core::fmOpenRead).ReadToEnd(), text);
    }
}

TEST(TStreamIniFile, AFailedWriteLeavesTheOldFileWhole)
{
    core::test::TempDir dir;
    const String existing = dir.File(u"existing.ini");
    const std::string old = "[s]\r\nk=old\r\n";
    {
        core::FileStream seed(existing, core::fmCreate);
        seed.WriteBuffer(old.data(), int64_t(old.size()));
    }
    const auto content = [&] { return core::FileStream(existing, core::fmOpenRead).ReadToEnd(); };
    // A guard, so the simulated limit is lifted however the block is left and cannot reach later
    // tests.
    struct DiskLimit {
        DiskLimit() { core::SimulateDiskFull(4); }
        ~DiskLimit() { core::SimulateDiskFull(-1); }
    };
    {
        DiskLimit full;  // outlives the document, whose destructor writes back
        TStreamIniFile ini(existing);
        ini.WriteString(u"s", u"k", u"new");
        // The failure comes back as false, not as an exception.
        EXPECT_FALSE(ini.SaveToFile(existing));
        // The old text must not be cut or overwritten before the new one is completely written.
        EXPECT_EQ(content(), old);
    }  // the write-back on destruction fails as well
    EXPECT_EQ(content(), old);
    // Nothing was left beside it. Listed rather than proved by removing the folder: under load
    // Wine can refuse a folder's removal for a moment after its last file went.
    std::u16string left;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir.Path())))
        left += entry.path().filename().u16string() + u";";
    // A partly written file left in the folder would add a second name here.
    EXPECT_EQ(left, u"existing.ini;");
}

} // namespace
