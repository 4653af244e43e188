// The operating system's file calls behind one thin layer: handles, opening with the platform's
// mode and sharing flags, reading, writing, seeking, and the few whole-file operations the system
// needs. fileio_win32.cpp uses the Win32 API; fileio_host.cpp is the POSIX stand-in (file names are
// passed to it in UTF-8, and sharing flags have no effect there).
#pragma once

#include "core/string.h"

#include <cstdint>

namespace core {

// A HANDLE on Windows, a file descriptor on the host; both fit and both use -1 for "none".
using FileHandle = std::intptr_t;
inline constexpr FileHandle InvalidFileHandle = -1;

// Open modes: one access mode, optionally combined with one sharing mode. fmCreate creates the file
// or truncates an existing one and opens it for reading and writing; it may carry a sharing mode
// and fmExclusive (fail when the file exists).
enum FileMode : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmExclusive = 0x0004,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// Failures return InvalidFileHandle, -1 or false; GetLastOSError() then tells why.
FileHandle FileOpen(const String& name, unsigned mode);
FileHandle FileCreate(const String& name, unsigned mode = 0);
int64_t FileRead(FileHandle handle, void* buffer, int64_t count);
int64_t FileWrite(FileHandle handle, const void* buffer, int64_t count);
// origin: 0 = from the start, 1 = from the current position, 2 = from the end. Returns the new
// position.
int64_t FileSeek(FileHandle handle, int64_t offset, int origin);
// Cuts or extends (with zeros) the file to size bytes; the position is left at size.
bool FileSetSize(FileHandle handle, int64_t size);
// Makes the system write the file's data to the disk.
bool FileFlush(FileHandle handle);
void FileClose(FileHandle handle);

// The calling thread's last OS error code (GetLastError / errno) and its system text, without the
// trailing line break and full stop.
unsigned GetLastOSError();
String SysErrorMessage(unsigned errorCode);

bool FileExists(const String& name);  // an existing file, not a folder
bool DirectoryExists(const String& name);
bool DeleteFile(const String& name);
bool RenameFile(const String& oldName, const String& newName);
// Renames oldName to newName, replacing a file of that name in one step: newName names either the
// old file or the new one, never neither.
bool RenameFileOver(const String& oldName, const String& newName);
// Whether a failed create's error code says that the name is taken.
bool IsFileExistsError(unsigned errorCode);
// The file that writing to name reaches: symbolic links are followed to their target (which need
// not exist yet); name itself when it is no link or cannot be opened. Empty when name opens but the
// system cannot tell the file's own name (Windows): where it leads is then unknown.
String FinalFileName(const String& name);
// The number of names (hard links) of an existing file or folder; 0 when it cannot be read.
unsigned FileLinkCount(const String& name);
// Creates the new file name as FileCreate(name, fmExclusive) does, to take the place of model later:
// on the host it has model's mode and owner before anything is written into it, so that the new text
// is never open to more readers than the old. Where model does not exist (and on Windows, where
// ReplaceFileKeeping carries the security over) it is a plain FileCreate. Where the new file cannot
// be given model's owner and group (the caller may not give a file away), no file is made and the
// error is one IsOwnerNotKeptError tells.
FileHandle FileCreateLike(const String& name, const String& model);
bool IsOwnerNotKeptError(unsigned errorCode);
// Renames replacement over replaced, as RenameFileOver does, giving it first what the old file had:
// its attributes and security (ReplaceFileW) on Windows, its mode, owner and group on the host. When
// replaced does not exist it is a plain rename. On failure replaced is as it was, or, when the
// system ends with neither (Windows), the replacement is moved into its place.
bool ReplaceFileKeeping(const String& replacement, const String& replaced);
bool CreateDir(const String& name);
bool RemoveDir(const String& name);
// The folder for temporary files, with a trailing path delimiter.
String GetTempDirectory();
// Creates a new, empty file with a unique name in the temporary folder and returns its name;
// empty when no file could be made.
String GetTempFile(StringView prefix = u"tmp");

// For tests of what a full disk does: from now on at most bytesLeft more bytes reach any file, and a
// write beyond them fails as on a full disk. A negative value lifts the limit.
void SimulateDiskFull(int64_t bytesLeft);
// For the file layer's FileWrite: how many of count bytes the simulated disk still takes (all of
// them when no limit is set); they are counted as written.
int64_t DiskRoomFor(int64_t count);

#ifdef _WIN32
// The Windows headers turn DeleteFile into DeleteFileW; this twin lets code that sees the macro
// still reach the function above.
bool DeleteFileW(const String& name);
#endif

} // namespace core
