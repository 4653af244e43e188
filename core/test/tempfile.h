// Temporary files and folders for tests, removed when the guard goes out of scope.
#pragma once

#include "core/fileio.h"
#include "core/path.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace core::test {

// A new empty file in the temporary folder.
class TempFile {
public:
    TempFile() : m_name(GetTempFile(u"cst")) {}
    ~TempFile() { DeleteFile(m_name); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const String& Name() const { return m_name; }

private:
    String m_name;
};

// A new empty folder, removed with all it holds when the guard goes. It is named after a temporary
// file kept until the folder is gone: a name freed sooner can be handed to a test running in another
// process, which would then share the folder.
class TempDir {
public:
    TempDir()
    {
        // Seed names are handed out again once their files are deleted, and a run that was cut off
        // (or a test that kept a file open) can leave a folder under one: only a folder made here is
        // taken. The seeds of folders found taken are held until then, so each try gets a new name.
        std::vector<std::unique_ptr<TempFile>> taken;
        for (;;) {
            auto seed = std::make_unique<TempFile>();
            m_path = seed->Name() + u".d";
            if (CreateDir(m_path) || taken.size() == 100) {
                m_seed = std::move(seed);
                break;
            }
            taken.push_back(std::move(seed));
        }
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(m_path), ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const String& Path() const { return m_path; }
    String File(StringView name) const { return IncludeTrailingPathDelimiter(m_path) + String(name); }

private:
    std::unique_ptr<TempFile> m_seed;
    String m_path;
};

} // namespace core::test
