// Byte streams over memory, strings and OS files.
#include "core/stream.h"

#include "core/exception.h"
#include "core/path.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>

namespace core {

namespace {

// Largest size an in-memory stream may grow to; positions beyond it are refused rather than
// attempted, so that a wild position cannot ask for an absurd allocation.
constexpr int64_t MaxMemorySize = int64_t(1) << 40;

[[noreturn]] void SeekError() { throw EStreamError(u"Invalid stream position"); }

// New position of a seek over an in-memory buffer of the given size.
int64_t MemorySeek(int64_t position, int64_t size, int64_t offset, SeekOrigin origin)
{
    int64_t base = 0;
    switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = position; break;
    case soEnd: base = size; break;
    default: SeekError();
    }
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset))
        SeekError();
    const int64_t target = base + offset;
    if (target < 0)
        SeekError();
    return target;
}

template <typename Bytes> int64_t MemoryRead(const Bytes& data, int64_t& position, void* buffer, int64_t count)
{
    const int64_t size = int64_t(data.size());
    if (count <= 0 || position >= size)
        return 0;
    const int64_t n = std::min(count, size - position);
    std::memcpy(buffer, data.data() + position, size_t(n));
    position += n;
    return n;
}

// Resizes with zeros for new bytes; growing by appends reserves geometrically so that many small
// writes stay linear overall.
template <typename Bytes> void MemoryResize(Bytes& data, int64_t size, bool appending = false)
{
    if (size < 0 || size > MaxMemorySize)
        throw EOutOfMemory(u"Out of memory");
    try {
        if (appending && size_t(size) > data.capacity())
            data.reserve(std::max(size_t(size), data.capacity() + data.capacity() / 2));
        data.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(u"Out of memory");
    } catch (const std::length_error&) {
        throw EOutOfMemory(u"Out of memory");
    }
}

template <typename Bytes> int64_t MemoryWrite(Bytes& data, int64_t& position, const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    if (count > MaxMemorySize || position > MaxMemorySize - count)
        throw EOutOfMemory(u"Out of memory");
    const int64_t end = position + count;
    if (end > int64_t(data.size()))
        MemoryResize(data, end, true);
    std::memcpy(data.data() + position, buffer, size_t(count));
    position = end;
    return count;
}

} // namespace

// ---- Stream -------------------------------------------------------------------------------------

int64_t Stream::Size()
{
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void Stream::SetSize(int64_t)
{
    throw EStreamError(u"Stream size cannot be changed");
}

void Stream::ReadBuffer(void* buffer, int64_t count)
{
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError(u"Stream read error");
}

void Stream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError(u"Stream write error");
}

int64_t Stream::CopyFrom(Stream& source, int64_t count)
{
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int64_t BufferSize = 0xF000;
    std::vector<char> buffer(size_t(std::min(count, BufferSize)));
    int64_t left = count;
    while (left > 0) {
        const int64_t n = std::min(left, BufferSize);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

std::string Stream::ReadToEnd()
{
    std::string bytes;
    const int64_t left = Size() - Position();
    if (left > 0) {
        if (left > MaxMemorySize)
            throw EOutOfMemory(u"Out of memory");
        bytes.resize(size_t(left));
        bytes.resize(size_t(std::max<int64_t>(0, Read(bytes.data(), left))));
    }
    return bytes;
}

// ---- MemoryStream -------------------------------------------------------------------------------

int64_t MemoryStream::Read(void* buffer, int64_t count) { return MemoryRead(m_data, m_position, buffer, count); }

int64_t MemoryStream::Write(const void* buffer, int64_t count)
{
    return MemoryWrite(m_data, m_position, buffer, count);
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin)
{
    m_position = MemorySeek(m_position, int64_t(m_data.size()), offset, origin);
    return m_position;
}

void MemoryStream::SetSize(int64_t size)
{
    MemoryResize(m_data, size);
    m_position = std::min(m_position, size);
}

void MemoryStream::Reserve(int64_t capacity)
{
    if (capacity <= int64_t(m_data.capacity()))
        return;
    if (capacity > MaxMemorySize)
        throw EOutOfMemory(u"Out of memory");
    try {
        m_data.reserve(size_t(capacity));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(u"Out of memory");
    }
}

void MemoryStream::Clear()
{
    std::vector<uint8_t>().swap(m_data);
    m_position = 0;
}

void MemoryStream::LoadFromStream(Stream& source)
{
    source.SetPosition(0);
    const int64_t size = source.Size();
    std::vector<uint8_t> data;
    MemoryResize(data, size);
    source.ReadBuffer(data.data(), size);
    m_data.swap(data);
    m_position = 0;
}

void MemoryStream::LoadFromFile(const String& fileName)
{
    FileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void MemoryStream::SaveToStream(Stream& target) const { target.WriteBuffer(m_data.data(), int64_t(m_data.size())); }

void MemoryStream::SaveToFile(const String& fileName) const
{
    SaveFileWhole(fileName, [this](Stream& file) { SaveToStream(file); });
}

// ---- HandleStream -------------------------------------------------------------------------------

int64_t HandleStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    return std::max<int64_t>(0, FileRead(m_handle, buffer, count));
}

int64_t HandleStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    return std::max<int64_t>(0, FileWrite(m_handle, buffer, count));
}

int64_t HandleStream::Seek(int64_t offset, SeekOrigin origin)
{
    const int64_t position = FileSeek(m_handle, offset, int(origin));
    if (position < 0)
        SeekError();
    return position;
}

void HandleStream::SetSize(int64_t size)
{
    if (!FileSetSize(m_handle, size)) {
        const unsigned code = GetLastOSError();
        throw EOSError(u"System Error.  Code: " + IntToStr(code) + u".\r\n" + SysErrorMessage(code), code);
    }
}

// ---- FileStream ---------------------------------------------------------------------------------

FileStream::FileStream(const String& fileName, unsigned mode)
    : HandleStream(InvalidFileHandle), m_file_name(fileName)
{
    if ((mode & fmCreate) == fmCreate) {
        m_handle = FileCreate(fileName, mode & 0xFF);
        if (m_handle == InvalidFileHandle)
            throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + SysErrorMessage(GetLastOSError()));
    } else {
        m_handle = FileOpen(fileName, mode);
        if (m_handle == InvalidFileHandle)
            throw EFOpenError(u"Cannot open file \"" + fileName + u"\". " + SysErrorMessage(GetLastOSError()));
    }
}

FileStream::~FileStream() { FileClose(m_handle); }

// ---- StringStream -------------------------------------------------------------------------------

int64_t StringStream::Read(void* buffer, int64_t count) { return MemoryRead(m_data, m_position, buffer, count); }

int64_t StringStream::Write(const void* buffer, int64_t count)
{
    return MemoryWrite(m_data, m_position, buffer, count);
}

int64_t StringStream::Seek(int64_t offset, SeekOrigin origin)
{
    m_position = MemorySeek(m_position, int64_t(m_data.size()), offset, origin);
    return m_position;
}

void StringStream::SetSize(int64_t size)
{
    MemoryResize(m_data, size);
    m_position = std::min(m_position, size);
}

std::string StringStream::ReadString(int64_t count)
{
    const int64_t size = int64_t(m_data.size());
    if (count <= 0 || m_position >= size)
        return {};
    const int64_t n = std::min(count, size - m_position);
    std::string out = m_data.substr(size_t(m_position), size_t(n));
    m_position += n;
    return out;
}

void StringStream::WriteString(std::string_view bytes) { WriteBuffer(bytes.data(), int64_t(bytes.size())); }

// ---- Whole-file saving ----------------------------------------------------------------------------

namespace {

EFCreateError CreateError(const String& fileName, unsigned code)
{
    return EFCreateError(u"Cannot create file \"" + fileName + u"\". " + SysErrorMessage(code));
}

// Numbers for temporary names: a different sequence in each process, so that neither a leftover of a
// save that was cut off nor another process's save under way is met twice in a row.
uint64_t NextTempNumber()
{
    static std::atomic<uint64_t> counter = [] {
        uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            seed ^= (uint64_t(device()) << 32) ^ device();
        } catch (...) {
            // No random source: the clock alone still differs from run to run.
        }
        return seed;
    }();
    uint64_t x = counter.fetch_add(0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A new, empty file in the folder of target, made with target's access and opened for writing, and
// its name. The name is "~" and random letters, no longer than target's own name (4 to 12
// characters), so that a name near the system's limit still has room beside it. None when the new
// file could not take target's owner.
FileHandle CreateTempBeside(const String& target, String& temp)
{
    static constexpr char16_t Letters[] = u"0123456789abcdefghijklmnopqrstuv";
    const String folder = ExtractFilePath(target);
    const size_t length = std::clamp<size_t>(target.size() - folder.size(), 4, 12);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + u"~";
        for (uint64_t bits = NextTempNumber(); temp.size() < folder.size() + length; bits >>= 5)
            temp.push_back(Letters[bits & 31]);
        const FileHandle handle = FileCreateLike(temp, target);
        if (handle != InvalidFileHandle)
            return handle;
        const unsigned code = GetLastOSError();
        if (IsOwnerNotKeptError(code) && FileExists(target))
            return InvalidFileHandle;
        if (!IsFileExistsError(code))
            throw CreateError(temp, code);
    }
    throw CreateError(temp, GetLastOSError());
}

// A file with more names than one (hard links), or one reached by a name that may be a link, must
// stay the one file that every name reaches, so it is written in place: the new bytes are made whole
// in memory first, and should writing them fail, the old ones are put back.
void SaveInPlace(const String& target, const std::function<void(Stream& file)>& write)
{
    MemoryStream fresh;
    write(fresh);
    FileStream file(target, fmOpenReadWrite);
    const std::string old = file.ReadToEnd();
    try {
        file.SetSize(0);
        file.WriteBuffer(fresh.Memory(), fresh.Size());
        if (!FileFlush(file.Handle()))
            throw EWriteError(u"Stream write error");
    } catch (...) {
        try {
            file.SetSize(0);
            file.WriteBuffer(old.data(), int64_t(old.size()));
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
}

} // namespace

void SaveFileWhole(const String& fileName, const std::function<void(Stream& file)>& write)
{
    String target = FinalFileName(fileName);
    // Where the name leads is unknown (it may be a link): written in place, it stays what it is.
    const bool unknown = target.empty();
    if (unknown)
        target = fileName;
    const unsigned links = FileLinkCount(target);
    if (links > 0) {
        // A file that could not be opened for writing (read-only, or held by another) is refused.
        const FileHandle probe = FileOpen(target, fmOpenWrite);
        if (probe == InvalidFileHandle)
            throw CreateError(fileName, GetLastOSError());
        FileClose(probe);
    }
    if (links > 1 || unknown)
        return SaveInPlace(target, write);

    String temp;
    FileHandle handle = CreateTempBeside(target, temp);
    // A new file that would not be the owner's: the old one is written in place and stays the owner's.
    if (handle == InvalidFileHandle)
        return SaveInPlace(target, write);
    try {
        HandleStream stream(handle);
        write(stream);
        if (!FileFlush(handle))
            throw EWriteError(u"Stream write error");
        FileClose(handle);
        handle = InvalidFileHandle;
    } catch (...) {
        FileClose(handle);
        DeleteFile(temp);
        throw;
    }
    if (!ReplaceFileKeeping(temp, target)) {
        const unsigned code = GetLastOSError();
        // Should the old file be gone without the new one in its place, the new bytes are all there
        // is: they stay in the file the error names.
        if (links == 0 || FileExists(target))
            DeleteFile(temp);
        throw EFCreateError(u"Cannot replace file \"" + target + u"\" by \"" + temp + u"\". " + SysErrorMessage(code));
    }
}

} // namespace core
