// Saving files whole: a save that fails part-way (a full disk, a writer that raises) leaves the old
// file as it was and nothing beside it; one that succeeds replaces it.
#include "core/exception.h"
#include "core/fileio.h"
#include "core/inifile.h"
#include "core/stream.h"
#include "core/stringlist.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

#include <iostream>

#ifdef _WIN32
#include "core/win32.h"
#undef DeleteFile
#else
#include <cerrno>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// A file made into something more than plain bytes, and saved over through `name`.
struct Made {
    String name;   // what the save is given
    String real;   // the file that holds the bytes
    String other;  // a second name of it, if any
};

// One kind of file a save must keep as it was: make turns the seeded file `real` into that kind
// (empty when the system has no such kind, with the reason in skip); check looks at it after.
struct Kind {
    const char* name;
    bool refused;  // the save must be refused, leaving the old bytes
    std::function<Made(TempDir& dir, const String& real, std::string& skip)> make;
    std::function<void(const Made& made)> check;
    std::function<void(const Made& made)> undo = [](const Made&) {};
};

#ifdef _WIN32
const wchar_t* W(const String& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

DWORD Attributes(const String& name) { return GetFileAttributesW(W(name)); }

std::vector<Kind> Kinds()
{
    auto withAttribute = [](DWORD attribute) {
        return [attribute](TempDir&, const String& real, std::string&) {
            EXPECT_TRUE(SetFileAttributesW(W(real), attribute));
            return Made{real, real, {}};
        };
    };
    return {
        {"hidden", false, withAttribute(FILE_ATTRIBUTE_HIDDEN),
         [](const Made& m) { EXPECT_TRUE(Attributes(m.real) & FILE_ATTRIBUTE_HIDDEN); }},
        {"read-only", true, withAttribute(FILE_ATTRIBUTE_READONLY),
         [](const Made& m) { EXPECT_TRUE(Attributes(m.real) & FILE_ATTRIBUTE_READONLY); },
         [](const Made& m) { SetFileAttributesW(W(m.real), FILE_ATTRIBUTE_NORMAL); }},
        {"private mode", false,
         [](TempDir&, const String&, std::string& skip) {
             skip = "modes are the host's; here the security goes with ReplaceFileW";
             return Made{};
         },
         [](const Made&) {}},
        {"symbolic link", false,
         [](TempDir& dir, const String& real, std::string& skip) {
             const String link = dir.File(u"link.ini");
             // Some systems answer success and make nothing.
             if (!CreateSymbolicLinkW(W(link), W(real), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
                 Attributes(link) == INVALID_FILE_ATTRIBUTES)
                 skip = "the system makes no symbolic links here";
             return Made{link, real, {}};
         },
         [](const Made& m) { EXPECT_TRUE(Attributes(m.name) & FILE_ATTRIBUTE_REPARSE_POINT); }},
        {"hard link", false,
         [](TempDir& dir, const String& real, std::string&) {
             const String other = dir.File(u"other.ini");
             EXPECT_TRUE(CreateHardLinkW(W(other), W(real), nullptr));
             return Made{real, real, other};
         },
         [](const Made& m) { EXPECT_EQ(FileLinkCount(m.real), 2u); }},
    };
}
#else
struct stat Stat(const String& name)
{
    struct stat info {};
    EXPECT_EQ(lstat(ToUtf8(name).c_str(), &info), 0) << ToUtf8(name);
    return info;
}

std::vector<Kind> Kinds()
{
    auto withMode = [](mode_t mode) {
        return [mode](TempDir&, const String& real, std::string&) {
            EXPECT_EQ(chmod(ToUtf8(real).c_str(), mode), 0);
            return Made{real, real, {}};
        };
    };
    // A privileged process writes a read-only file all the same, and so did the plain write.
    const bool writesReadOnly = geteuid() == 0;
    return {
        {"hidden", false,
         [](TempDir&, const String&, std::string& skip) {
             skip = "files have no hidden attribute here: a dot name hides them";
             return Made{};
         },
         [](const Made&) {}},
        {"read-only", !writesReadOnly, withMode(0444),
         [](const Made& m) { EXPECT_EQ(Stat(m.real).st_mode & 07777, 0444u); }},
        {"private mode", false, withMode(0600),
         [](const Made& m) { EXPECT_EQ(Stat(m.real).st_mode & 07777, 0600u); }},
        {"symbolic link", false,
         [](TempDir& dir, const String&, std::string&) {
             const String link = dir.File(u"link.ini");
             EXPECT_EQ(symlink("settings.ini", ToUtf8(link).c_str()), 0);
             return Made{link, dir.File(u"settings.ini"), {}};
         },
         [](const Made& m) { EXPECT_TRUE(S_ISLNK(Stat(m.name).st_mode)); }},
        {"hard link", false,
         [](TempDir& dir, const String& real, std::string&) {
             const String other = dir.File(u"other.ini");
             EXPECT_EQ(link(ToUtf8(real).c_str(), ToUtf8(other).c_str()), 0);
             return Made{real, real, other};
         },
         [](const Made& m) {
             EXPECT_EQ(Stat(m.real).st_ino, Stat(m.other).st_ino);
             EXPECT_EQ(Stat(m.real).st_nlink, 2u);
         }},
    };
}
#endif

} // namespace

TEST(SaveFileWhole, ASaveKeepsWhatTheOldFileWas)
{
    const std::vector<Saver> savers = Savers();
    for (const Kind& kind : Kinds()) {
        for (const Saver& saver : {savers[0], savers[2]}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + saver.name);
            TempDir dir;
            const String real = dir.File(u"settings.ini");
            Seed(real);
            std::string skip;
            const Made made = kind.make(dir, real, skip);
            if (!skip.empty()) {
                std::cout << "[ SKIPPED  ] " << kind.name << ": " << skip << "\n";
                continue;
            }
            if (kind.refused) {
                EXPECT_THROW(saver.save(made.name), EFCreateError);
                EXPECT_EQ(Content(real), OldBytes);
            } else {
                saver.save(made.name);
                EXPECT_NE(Content(real).find("new"), std::string::npos);
                if (!made.other.empty()) {
                    EXPECT_EQ(Content(made.other), Content(real));
                }
            }
            kind.check(made);
            kind.undo(made);
            // Nothing but the files the row made is left in the folder.
            for (const String& name : {made.name, made.real, made.other})
                if (!name.empty())
                    DeleteFile(name);
            EXPECT_TRUE(RemoveDir(dir.Path()));
        }
    }
}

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

    // No file can be made where the folder is missing: the new file's name is in the error.
    const String folder = IncludeTrailingPathDelimiter(dir.Path()) + u"none" + PathDelim;
    try {
        SaveFileWhole(folder + u"x.txt", [](Stream&) {});
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find(u"\"" + folder + u"~"), String::npos) << ToUtf8(e.Message());
    }
}

TEST(SaveFileWhole, LeftoversOfSavesCutOffStandInNoSavesWay)
{
    TempDir dir;
    const String file = dir.File(u"a.bin");
    Seed(file);
    // Files of the names that saves cut off before the rename leave, many of them.
    std::vector<String> leftovers;
    for (int n = 0; n < 120; ++n) {
        leftovers.push_back(dir.File(u"a.bin.~" + IntToStr(n) + u".tmp"));
        FileStream(leftovers.back(), fmCreate).WriteBuffer("stale", 5);
    }
    for (const char* text : {"fresh", "again"}) {
        SaveFileWhole(file, [text](Stream& out) { out.WriteBuffer(text, 5); });
        EXPECT_EQ(Content(file), text);
    }
    for (const String& leftover : leftovers)
        EXPECT_EQ(Content(leftover), "stale");
}

TEST(SaveFileWhole, ANameNearTheSystemsLimitStillSaves)
{
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        TempDir dir;
        // The longest name a folder takes is 255 characters: room for the name, not for it and more.
        const String file = dir.File(String(250, u'n'));
        Seed(file);
        saver.save(file);
        EXPECT_NE(Content(file).find("new"), std::string::npos);
        EXPECT_TRUE(DeleteFile(file));
        EXPECT_TRUE(RemoveDir(dir.Path()));
    }
}

// A folder of the name is no file to replace: every saver fails with the system's reason and the
// folder stays as it was, with nothing beside it.
TEST(SaveFileWhole, ASaveOverAFolderFailsAndLeavesTheFolder)
{
#ifdef _WIN32
    const unsigned refusal = ERROR_ACCESS_DENIED;
#else
    const unsigned refusal = EISDIR;
#endif
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        TempDir dir;
        const String folder = dir.File(u"settings.ini");
        ASSERT_TRUE(CreateDir(folder));
        const String inside = IncludeTrailingPathDelimiter(folder) + u"inside.txt";
        Seed(inside);
        try {
            saver.save(folder);
            ADD_FAILURE() << "saved over a folder";
        } catch (const EFCreateError& e) {
            EXPECT_NE(e.Message().find(SysErrorMessage(refusal)), String::npos) << ToUtf8(e.Message());
        }
        EXPECT_EQ(Content(inside), OldBytes);
        EXPECT_TRUE(DeleteFile(inside));
        EXPECT_TRUE(RemoveDir(folder));
        EXPECT_TRUE(RemoveDir(dir.Path()));  // nothing else was left in the folder
    }
}

#ifdef _WIN32
// Under Wine a symbolic link made on the host side shows no reparse point. The test harness makes
// one (and its target) before the tests run and names its folder in CLIENT_TEST_HOST_LINKS.
TEST(SaveFileWhole, ASaveThroughAHostMadeLinkWritesItsTarget)
{
    const DWORD length = GetEnvironmentVariableW(L"CLIENT_TEST_HOST_LINKS", nullptr, 0);
    if (length == 0)
        GTEST_SKIP() << "no host-made link: CLIENT_TEST_HOST_LINKS is not set";
    std::wstring folder(length, L'\0');
    folder.resize(GetEnvironmentVariableW(L"CLIENT_TEST_HOST_LINKS", folder.data(), length));
    const String base = IncludeTrailingPathDelimiter(String(reinterpret_cast<const Char*>(folder.c_str())));
    const String link = base + u"link.ini", target = base + u"target.ini";
    // One file, reached by both names: the same volume and file index.
    const auto sameFile = [](const String& a, const String& b) {
        BY_HANDLE_FILE_INFORMATION info[2]{};
        for (int i = 0; i < 2; ++i) {
            HANDLE handle = CreateFileW(W(i ? b : a), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return false;
            GetFileInformationByHandle(handle, &info[i]);
            CloseHandle(handle);
        }
        return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
               info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
    };
    ASSERT_TRUE(sameFile(link, target)) << "the harness made no link at " << ToUtf8(link);
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        Seed(link);  // written through the link, into the target
        saver.save(link);
        EXPECT_NE(Content(target).find("new"), std::string::npos);
        EXPECT_TRUE(sameFile(link, target));
    }
}
#else
// The new text of a private file is never in a file that others may read, not even while it is
// being written; where the process may, the new file has the old one's owner too.
TEST(SaveFileWhole, TheNewTextIsWrittenWithTheOldFilesAccess)
{
    struct Case {
        mode_t mode;
        bool chown;  // give the file to another user first (a privileged process only)
    };
    const Case cases[] = {{0600, false}, {0640, false}, {0600, true}};
    // The usual mask, so that a new file made without the old one's mode would be open to others.
    struct Mask {
        mode_t old = umask(022);
        ~Mask() { umask(old); }
    } usual;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " chown=" << c.chown);
        if (c.chown && geteuid() != 0) {
            std::cout << "[ SKIPPED  ] owners: only a privileged process may give a file away\n";
            continue;
        }
        TempDir dir;
        const String file = dir.File(u"secret.ini");
        Seed(file);
        ASSERT_EQ(chmod(ToUtf8(file).c_str(), c.mode), 0);
        if (c.chown) {
            ASSERT_EQ(chown(ToUtf8(file).c_str(), 4321, 4321), 0);
        }
        const struct stat old = Stat(file);
        struct stat seen {};
        SaveFileWhole(file, [&](Stream& out) {
            EXPECT_EQ(fstat(int(dynamic_cast<HandleStream&>(out).Handle()), &seen), 0);
            out.WriteBuffer("new", 3);
        });
        EXPECT_EQ(seen.st_mode & 07777, c.mode);
        EXPECT_EQ(seen.st_uid, old.st_uid);
        EXPECT_EQ(seen.st_gid, old.st_gid);
        EXPECT_EQ(Stat(file).st_mode & 07777, c.mode);
        EXPECT_EQ(Content(file), "new");
    }
}

// A writer that may not give a file away (it writes through its group, or the file's group is not
// one of its own) saves it in place: the file keeps its owner, group and mode, so that its owner can
// still open it. A writer that owns the file and its group replaces it with a new one as before.
TEST(SaveFileWhole, AWriterThatCannotKeepTheOwnerWritesInPlace)
{
    if (geteuid() != 0) {
        std::cout << "[ SKIPPED  ] owners: only a privileged process may become another user\n";
        return;
    }
    constexpr uid_t owner = 4321, writer = 4322;
    constexpr gid_t shared = 4400;
    struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool inPlace;
    };
    const Case cases[] = {
        {"a group member", owner, shared, 0660, true},
        {"the owner, not in the file's group", writer, shared, 0640, true},
        {"the owner of file and group", writer, writer, 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(ToUtf8(dir.Path()).c_str(), 0777), 0);
        const String file = dir.File(u"shared.ini");
        Seed(file);
        ASSERT_EQ(chown(ToUtf8(file).c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(ToUtf8(file).c_str(), c.mode), 0);
        const struct stat old = Stat(file);
        // The writer is another process: a user of its own, a member of the shared group only in the
        // first case.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const gid_t groups[] = {c.uid == owner ? shared : writer};
            if (setgroups(1, groups) != 0 || setgid(writer) != 0 || setuid(writer) != 0)
                _exit(2);
            try {
                SaveFileWhole(file, [](Stream& out) { out.WriteBuffer("new", 3); });
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const struct stat now = Stat(file);
        EXPECT_EQ(now.st_uid, c.uid);
        EXPECT_EQ(now.st_gid, c.gid);
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        EXPECT_EQ(now.st_ino == old.st_ino, c.inPlace);
        EXPECT_EQ(Content(file), "new");
        // The folder holds the file alone.
        EXPECT_TRUE(DeleteFile(file));
        EXPECT_TRUE(RemoveDir(dir.Path()));
    }
}

TEST(SaveFileWhole, AFolderThatTakesNoNewFileIsReportedWithItsReason)
{
    TempDir dir;
    const String file = dir.File(u"a.bin");
    // No descriptor left to open the new file with: the reason is that, not a missing file.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit none = old;
    none.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    String message;
    try {
        SaveFileWhole(file, [](Stream& out) { out.WriteBuffer("fresh", 5); });
    } catch (const EFCreateError& e) {
        message = e.Message();
    }
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_NE(message.find(SysErrorMessage(EMFILE)), String::npos) << ToUtf8(message);
    EXPECT_NE(message.find(IncludeTrailingPathDelimiter(dir.Path()) + u"~"), String::npos) << ToUtf8(message);
    EXPECT_FALSE(FileExists(file));
}
#endif
