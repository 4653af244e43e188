// Streams: memory, string, handle and file streams, their errors and the shared helpers.
#include "core/exception.h"
#include "core/fileio.h"
#include "core/stream.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

using namespace core;
using core::test::TempDir;
using core::test::TempFile;

namespace {

// Builds the string from pointer and length, so zero bytes inside the content survive the
// comparison.
std::string Bytes(MemoryStream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

// Runs the action and hands back the message of the E it raises. An exception of another type
// passes through and fails the test in gtest; no exception at all is recorded as a failure and
// gives an empty string.
template <typename E> String MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& error) {
        return error.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace

TEST(MemoryStream, ReadWriteAndSeekFollowPosition)
{
    MemoryStream stream;
    EXPECT_EQ(stream.Write("hello world", 11), 11);
    EXPECT_EQ(stream.Position(), 11);
    EXPECT_EQ(stream.Size(), 11);

    // The rows share one stream and run in order. The soCurrent row depends on the row before it:
    // that read starts at 2 and takes 3 bytes, so it ends at 5, and one further on is 6.
    struct Case { int64_t offset; SeekOrigin origin; int64_t position; int64_t ask; std::string got; } cases[] = {
        {0, soBeginning, 0, 5, "hello"},
        {-5, soEnd, 6, 100, "world"},  // a read past the end returns what there is
        {2, soBeginning, 2, 3, "llo"},
        {1, soCurrent, 6, 2, "wo"},   // from where the last read ended
        {11, soBeginning, 11, 4, ""},   // at the end
        {20, soBeginning, 20, 4, ""},   // beyond the end
        {0, soBeginning, 0, 0, ""},     // nothing asked
        {0, soBeginning, 0, -3, ""},    // negative counts move nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position) << c.offset;
        // Must hold the largest count asked for, 100 bytes, even though the stream has only 11 to
        // give.
        char buffer[128] = {};
        const int64_t n = stream.Read(buffer, c.ask);
        // Needs Read to answer 0 for the count of -3: a negative result would turn into a huge
        // size_t here.
        EXPECT_EQ(std::string(buffer, size_t(n)), c.got) << c.offset;
        EXPECT_EQ(stream.Position(), c.position + n);
        EXPECT_EQ(stream.CurrentPosition(), c.position + n);
    }
    stream.MoveTo(3);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_THROW(stream.MoveTo(-1), EStreamError);
    EXPECT_EQ(stream.CurrentPosition(), 3);
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros)
{
    MemoryStream stream;
    stream.Write("ab", 2);
    stream.SetPosition(5);
    // The position is now 5 and the size still 2. The next write of one byte lands at 5, so the
    // size becomes 6 and bytes 2 to 4 are zeros.
    EXPECT_EQ(stream.Size(), 2);  // seeking alone does not grow
    stream.Write("z", 1);
    EXPECT_EQ(Bytes(stream), std::string("ab\0\0\0z", 6));
    stream.SetPosition(1);
    stream.Write("XY", 2);  // overwrites in place
    EXPECT_EQ(Bytes(stream), std::string("aXY\0\0z", 6));
}

TEST(MemoryStream, SetSizeZeroFillsAndClampsPosition)
{
    MemoryStream stream;
    stream.Write("abcdef", 6);
    stream.SetSize(3);
    // The write left the position at 6; cutting to 3 bytes pulls it back to the new end. Growing
    // to 5 afterwards leaves it at 3.
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(Bytes(stream), "abc");
    stream.SetSize(5);
    EXPECT_EQ(Bytes(stream), std::string("abc\0\0", 5));
    EXPECT_EQ(stream.Position(), 3);
    // A negative size counts as a failed allocation, not as a bad position, hence EOutOfMemory and
    // not EStreamError.
    EXPECT_THROW(stream.SetSize(-1), EOutOfMemory);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStream, ReserveTakesRoomWithoutChangingTheContent)
{
    MemoryStream stream;
    stream.Write("abc", 3);
    stream.SetPosition(1);
    // 1 << 20 is 1,048,576 bytes. The content will grow to 3 + 255 * 4096 = 1,044,483, which fits;
    // one block more would not.
    stream.Reserve(1 << 20);
    EXPECT_EQ(Bytes(stream), "abc");
    EXPECT_EQ(stream.Position(), 1);
    // Taken after Reserve, because Reserve itself may move the memory. Only the writes that follow
    // must leave the pointer alone.
    const uint8_t* memory = stream.Memory();
    std::string block(4096, 'x');
    // Back to the end of the content, so that the blocks are appended and do not overwrite "bc".
    stream.SetPosition(3);
    for (int i = 0; i < 255; ++i)
        stream.WriteBuffer(block.data(), int64_t(block.size()));
    EXPECT_EQ(stream.Memory(), memory);  // the appends fit in the room taken: no move
    stream.Reserve(10);                  // less than held: nothing happens
    EXPECT_EQ(stream.Size(), 3 + 255 * 4096);
    // A request that cannot be met must raise before anything is changed, which the unchanged size
    // on the next line confirms.
    EXPECT_THROW(stream.Reserve(INT64_MAX), EOutOfMemory);
    EXPECT_EQ(stream.Size(), 3 + 255 * 4096);
}

TEST(MemoryStream, NegativeAndOverflowingPositionsAreRejected)
{
    MemoryStream stream;
    stream.Write("abc", 3);
    EXPECT_THROW(stream.Seek(-1, soBeginning), EStreamError);
    // With 3 bytes held and the position at 3, -4 gives -1 from the end and from the current
    // position alike.
    EXPECT_THROW(stream.Seek(-4, soEnd), EStreamError);
    EXPECT_THROW(stream.Seek(-4, soCurrent), EStreamError);
    // 3 + INT64_MAX does not fit in an int64_t, so the sum has to be checked for overflow and not
    // only for a negative result.
    EXPECT_THROW(stream.Seek(INT64_MAX, soEnd), EStreamError);
    EXPECT_EQ(stream.Position(), 3);  // a refused seek leaves the position alone
    EXPECT_THROW(stream.SetPosition(-2), EStreamError);
    // A position far beyond any sane size cannot be written at.
    stream.SetPosition(INT64_MAX - 1);
    // The end of this write, INT64_MAX, still fits in an int64_t, so no overflow check catches it;
    // it is the growth to that size that must fail, leaving the 3 bytes as they were.
    EXPECT_THROW(stream.Write("x", 1), EOutOfMemory);
    EXPECT_EQ(stream.Size(), 3);
}

TEST(Stream, ReadBufferAndWriteBufferRaiseOnShortTransfers)
{
    MemoryStream stream;
    stream.WriteBuffer("abc", 3);
    stream.SetPosition(1);
    char buffer[8];
    // From position 1 only 2 bytes are left, so asking for 3 is a short read. Read would return 2;
    // ReadBuffer turns the shortfall into an exception.
    EXPECT_EQ(MessageOf<EReadError>([&] { stream.ReadBuffer(buffer, 3); }), u"Stream read error");
    stream.SetPosition(0);
    EXPECT_NO_THROW(stream.ReadBuffer(buffer, 3));
    EXPECT_NO_THROW(stream.ReadBuffer(buffer, 0));

    TempFile file;
    FileStream readOnly(file.Name(), fmOpenRead);
    // Write on a file opened for reading reports 0 bytes and does not raise. WriteBuffer is the
    // one that makes an error of it.
    EXPECT_EQ(readOnly.Write("x", 1), 0);
    EXPECT_EQ(MessageOf<EWriteError>([&] { readOnly.WriteBuffer("x", 1); }), u"Stream write error");
}

TEST(Stream, LittleEndianIntegersRoundTrip)
{
    MemoryStream stream;
    // The values are chosen so that, written low byte first, the 1 + 2 + 4 + 8 bytes count up from
    // 01 to 0F. A wrong width or byte order breaks the run.
    stream.WriteUInt8(0x01);
    stream.WriteUInt16(0x0302);
    stream.WriteUInt32(0x07060504);
    stream.WriteUInt64(0x0F0E0D0C0B0A0908ull);
    // Negative values check that the signed forms keep the sign; they lie after the 15 bytes
    // compared below and are checked by reading back.
    stream.WriteInt32(-2);
    stream.WriteInt64(-3);
    EXPECT_EQ(Bytes(stream).substr(0, 15), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F");
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadUInt8(), 0x01);
    EXPECT_EQ(stream.ReadUInt16(), 0x0302);
    EXPECT_EQ(stream.ReadUInt32(), 0x07060504u);
    EXPECT_EQ(stream.ReadUInt64(), 0x0F0E0D0C0B0A0908ull);
    EXPECT_EQ(stream.ReadInt32(), -2);
    EXPECT_EQ(stream.ReadInt64(), -3);
    // The reads above took all 27 bytes, so even a single byte more is a short read.
    EXPECT_THROW(stream.ReadUInt8(), EReadError);
}

TEST(Stream, CopyFromCopiesCountOrTheWholeSource)
{
    // A positive count copies from the source's current position. Zero or less rewinds the source
    // first, so position 4 has no effect in the last two rows.
    struct Case { int64_t sourcePosition; int64_t count; int64_t copied; std::string result; } cases[] = {
        {2, 3, 3, "cde"},
        {4, 0, 6, "abcdef"},   // 0: the whole source from its start
        {4, -1, 6, "abcdef"},
    };
    for (const auto& c : cases) {
        MemoryStream source, target;
        source.Write("abcdef", 6);
        source.SetPosition(c.sourcePosition);
        EXPECT_EQ(target.CopyFrom(source, c.count), c.copied);
        EXPECT_EQ(Bytes(target), c.result);
    }
    MemoryStream source, target;
    source.Write("abc", 3);
    source.SetPosition(1);
    // Only 2 bytes follow position 1. A count the source cannot fill raises; it is not cut down to
    // what there is.
    EXPECT_THROW(target.CopyFrom(source, 5), EReadError);

    // Large copies go through the buffer in several rounds.
    MemoryStream big;
    std::string data(200000, '\0');
    // The bytes run 0, 7, 14 and so on, wrapping at 256, so a byte lost or doubled between two
    // rounds shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    big.WriteBuffer(data.data(), int64_t(data.size()));
    MemoryStream copy;
    // Writing left big at its end. The copy is complete only because a count of 0 starts again
    // from the beginning.
    EXPECT_EQ(copy.CopyFrom(big, 0), int64_t(data.size()));
    EXPECT_EQ(Bytes(copy), data);
}

TEST(StringStream, HoldsBytesInAString)
{
    StringStream stream("0123456789");
    EXPECT_EQ(stream.Size(), 10);
    // The first read returns the start of the text: a stream built from a string stands at 0, not
    // behind its content as after a write.
    EXPECT_EQ(stream.ReadString(4), "0123");
    EXPECT_EQ(stream.ReadString(100), "456789");
    EXPECT_EQ(stream.ReadString(1), "");
    stream.SetPosition(2);
    stream.WriteString("ab");  // overwrites, keeps the rest
    EXPECT_EQ(stream.DataString(), "01ab456789");
    // Two past the end of 10 bytes is position 12, so the "!" makes 13 bytes with zeros at 10 and
    // 11.
    stream.Seek(2, soEnd);
    stream.WriteString("!");
    EXPECT_EQ(stream.DataString(), std::string("01ab456789\0\0!", 13));
    stream.SetSize(4);
    EXPECT_EQ(stream.DataString(), "01ab");
    // The position was 13 after the last write and is clamped to the new size; seeking 5 back from
    // 4 would then give -1.
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_THROW(stream.Seek(-5, soCurrent), EStreamError);
}

TEST(FileStream, CreateWriteReopenAndRead)
{
    // Each block closes its stream before the next one opens the file, which matters because the
    // later opens ask for sharing limits.
    TempFile file;
    {
        FileStream out(file.Name(), fmCreate);
        EXPECT_EQ(out.FileName(), file.Name());
        out.WriteBuffer("line one\n", 9);
        out.WriteUInt32(0xCAFEBABE);
        // 9 bytes of text and 4 of the integer.
        EXPECT_EQ(out.Size(), 13);
    }
    {
        FileStream in(file.Name(), fmOpenRead | fmShareDenyWrite);
        EXPECT_EQ(in.Size(), 13);
        EXPECT_EQ(in.ReadToEnd().substr(0, 9), "line one\n");
        // ReadToEnd left the position at 13, so the integer behind the text has to be sought
        // again.
        in.SetPosition(9);
        EXPECT_EQ(in.ReadUInt32(), 0xCAFEBABE);
        char c;
        EXPECT_EQ(in.Read(&c, 1), 0);  // at the end
        EXPECT_THROW(in.Seek(-1, soBeginning), EStreamError);
    }
    {
        // Seeking past the end and writing leaves zeros in between; SetSize cuts.
        FileStream rw(file.Name(), fmOpenReadWrite | fmShareExclusive);
        // 4 past the end of 13 bytes is 17, and one byte written there makes 18.
        rw.Seek(4, soEnd);
        rw.WriteBuffer("Z", 1);
        EXPECT_EQ(rw.Size(), 18);
        rw.SetPosition(13);
        EXPECT_EQ(rw.ReadToEnd(), std::string("\0\0\0\0Z", 5));
        rw.SetSize(4);
        EXPECT_EQ(rw.Size(), 4);
        rw.SetPosition(0);
        EXPECT_EQ(rw.ReadToEnd(), "line");
    }
    // fmCreate truncates an existing file.
    {
        FileStream again(file.Name(), fmCreate | fmShareDenyWrite);
        EXPECT_EQ(again.Size(), 0);
    }
}

TEST(FileStream, OpenAndCreateFailuresNameTheFile)
{
    TempDir dir;
    const String missingFolder = dir.Path() + String(1, PathDelim) + u"no such folder" + String(1, PathDelim) + u"f.txt";
    const String missingFile = dir.File(u"absent.txt");
    // The create flag tells which of the two exception types and which message prefix the row
    // expects.
    struct Case { String name; unsigned mode; bool create; } cases[] = {
        {missingFile, fmOpenRead, false},
        {missingFile, fmOpenReadWrite | fmShareDenyNone, false},
        {missingFolder, fmOpenRead, false},
        {missingFolder, fmCreate, true},
        {dir.Path(), fmOpenRead, false},  // a folder is not a file
    };
    for (const auto& c : cases) {
        const String prefix = (c.create ? u"Cannot create file \"" : u"Cannot open file \"") + c.name + u"\". ";
        try {
            FileStream stream(c.name, c.mode);
            ADD_FAILURE() << ToUtf8(c.name) << " opened";
        } catch (const EFCreateError& error) {
            EXPECT_TRUE(c.create);
            EXPECT_EQ(error.Message().substr(0, prefix.size()), prefix);
            // Only the presence of more text is checked, since the wording of the reason depends
            // on the system.
            EXPECT_GT(error.Message().size(), prefix.size());  // the system's reason follows
        } catch (const EFOpenError& error) {
            EXPECT_FALSE(c.create);
            EXPECT_EQ(error.Message().substr(0, prefix.size()), prefix);
            EXPECT_GT(error.Message().size(), prefix.size());
        }
    }
    // An open that fails, even one for reading and writing, must not leave a new file behind.
    EXPECT_FALSE(FileExists(missingFile));
}

TEST(FileStream, ExclusiveCreateRefusesAnExistingFile)
{
    TempFile file;
    // TempFile has already put a file under this name. With fmExclusive, fmCreate refuses it where
    // it would otherwise truncate it.
    EXPECT_THROW(FileStream(file.Name(), fmCreate | fmExclusive), EFCreateError);
    TempDir dir;
    const String fresh = dir.File(u"new.bin");
    FileStream created(fresh, fmCreate | fmExclusive);
    EXPECT_TRUE(FileExists(fresh));
}

TEST(HandleStream, WorksOnAHandleItDoesNotOwn)
{
    TempFile file;
    const FileHandle handle = FileOpen(file.Name(), fmOpenReadWrite);
    ASSERT_NE(handle, InvalidFileHandle);
    {
        HandleStream stream(handle);
        EXPECT_EQ(stream.Handle(), handle);
        stream.WriteBuffer("abc", 3);
    }
    // Still open after the stream is gone.
    EXPECT_EQ(FileSeek(handle, 0, 0), 0);
    // The write left the handle's own position at 3, so the read below gets "abc" only because of
    // the seek to 0 just before it.
    char buffer[3];
    EXPECT_EQ(FileRead(handle, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // The stream never closes the handle, so whoever opened it has to.
    FileClose(handle);
}

TEST(MemoryStream, LoadAndSaveFilesAndStreams)
{
    TempFile file;
    MemoryStream stream;
    stream.WriteBuffer("\x00\x01\x02\xFF", 4);
    stream.SetPosition(2);
    stream.SaveToFile(file.Name());  // the whole content, whatever the position

    MemoryStream loaded;
    // Longer than the 4 bytes in the file, so any part of the old content left behind by the load
    // would show.
    loaded.Write("junk junk junk", 14);
    loaded.LoadFromFile(file.Name());
    EXPECT_EQ(Bytes(loaded), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(loaded.Position(), 0);

    StringStream source("xyz");
    source.SetPosition(3);
    loaded.LoadFromStream(source);  // from the source's start
    EXPECT_EQ(Bytes(loaded), "xyz");
    StringStream target;
    loaded.SaveToStream(target);
    EXPECT_EQ(target.DataString(), "xyz");

    // The file has to be opened before the old content is dropped, or the next check would find
    // the stream empty.
    EXPECT_THROW(loaded.LoadFromFile(file.Name() + u".missing"), EFOpenError);
    EXPECT_EQ(Bytes(loaded), "xyz");  // a failed load keeps the content
}

TEST(FileIO, WholeFileOperations)
{
    TempDir dir;
    const String a = dir.File(u"a.txt");
    const String b = dir.File(u"b.txt");
    EXPECT_TRUE(DirectoryExists(dir.Path()));
    EXPECT_FALSE(FileExists(dir.Path()));
    EXPECT_FALSE(FileExists(a));
    { FileStream(a, fmCreate).WriteBuffer("1", 1); }
    EXPECT_TRUE(FileExists(a));
    EXPECT_FALSE(DirectoryExists(a));
    EXPECT_TRUE(RenameFile(a, b));
    EXPECT_FALSE(FileExists(a));
    EXPECT_TRUE(FileExists(b));
    { FileStream(a, fmCreate); }
    // Both files exist now. The refused rename leaves a in place, which is why the first
    // DeleteFile below succeeds and the second fails.
    EXPECT_FALSE(RenameFile(a, b));  // never replaces an existing file
    EXPECT_TRUE(DeleteFile(a));
    EXPECT_FALSE(DeleteFile(a));
    // Read straight after the failed delete, because a later system call may overwrite the last
    // error.
    EXPECT_NE(GetLastOSError(), 0u);
    EXPECT_FALSE(SysErrorMessage(GetLastOSError()).empty());
    EXPECT_FALSE(FileExists(u""));

    // GetTempFile creates the file as well as naming it. That keeps the second call from returning
    // the same name and leaves both files for the caller to delete.
    const String first = GetTempFile(u"pre");
    const String second = GetTempFile(u"pre");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(FileExists(first));
    EXPECT_TRUE(DeleteFile(first));
    EXPECT_TRUE(DeleteFile(second));
}

TEST(FileIO, ChineseFileNames)
{
    TempDir dir;
    const String name = dir.File(u"节点列表.ini");
    { FileStream(name, fmCreate).WriteBuffer("ok", 2); }
    EXPECT_TRUE(FileExists(name));
    // The writing stream was a temporary that ended with its statement, so the file is closed and
    // complete by now.
    FileStream in(name, fmOpenRead);
    EXPECT_EQ(in.ReadToEnd(), "ok");
}
