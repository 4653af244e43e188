// TStreamIniFile.
#include "support/streamini.h"

#include "core/exception.h"
#include "core/fileio.h"
#include "core/stream.h"
#include "core/stringlist.h"
#include "core/textcodec.h"

namespace support {

using core::String;

// Holds an INI document in memory and writes it back to its file only when its text has changed.
// Loading and saving meet in byte form: LoadFromFile and LoadFromStream end in LoadFromBytes, and
// SaveToFile goes through SaveToStream to Bytes. MatchFile records the revision and bytes whenever
// the content agrees with the named file, and the destructor compares against both. The file name
// must be set before loading, since LoadFromFile calls MatchFile only for that name.
TStreamIniFile::TStreamIniFile(const String& fileName) : core::MemIniFile(String())
{
    SetFileName(fileName);
    if (!fileName.empty() && core::FileExists(fileName))
        LoadFromFile(fileName);
    // Also covers a missing or unreadable file, where MatchFile did not run: a document nobody
    // edits is then not written back.
    m_saved_revision = Revision();
}

TStreamIniFile::~TStreamIniFile()
{
    // The revision test is cheap and comes first; the text is encoded only when something was
    // changed.
    if (FileName().empty() || Revision() == m_saved_revision)
        return;
    try {
        // Writing back the text the file gave would only drop the file's comment lines.
        if (Bytes() != m_saved_bytes)
            UpdateFile();
    } catch (...) {
        // A destructor must not throw; SaveToFile already swallows its own failures.
    }
}

std::string TStreamIniFile::Bytes() const
{
    core::StringList lines;
    GetStrings(lines);
    return core::EncodeText(lines.Text(), Encoding());
}

void TStreamIniFile::MatchFile()
{
    m_saved_revision = Revision();
    m_saved_bytes = Bytes();
}

bool TStreamIniFile::LoadFromFile(const String& fileName)
{
    try {
        core::FileStream file(fileName, core::fmOpenRead | core::fmShareDenyWrite);
        if (!LoadFromStream(file))
            return false;
        // Loading from another file leaves the record alone, as it describes the document's own
        // file.
        if (fileName == FileName())
            MatchFile();
        return true;
    } catch (...) {
        return false;
    }
}

bool TStreamIniFile::LoadFromStream(core::Stream& stream)
{
    try {
        return LoadFromBytes(stream.ReadToEnd());
    } catch (...) {
        return false;
    }
}

bool TStreamIniFile::LoadFromBytes(std::string_view bytes)
{
    try {
        core::TextEncoding encoding = core::TextEncoding::Ansi;
        // Decoding finishes before SetText is called, so bytes that fail to decode leave the old
        // content in place.
        SetText(core::DecodeText(bytes, &encoding));
        SetEncoding(encoding);
        return true;
    } catch (...) {
        return false;
    }
}

bool TStreamIniFile::SaveToFile(const String& fileName)
{
    // Written whole or not at all: a failed save leaves the file as it was.
    try {
        core::SaveFileWhole(fileName, [this](core::Stream& file) {
            // SaveToStream reports failure by its result, so it is turned into an exception here
            // to make SaveFileWhole abandon the save.
            if (!SaveToStream(file))
                throw core::EWriteError(u"Stream write error");
        });
        if (fileName == FileName())
            MatchFile();
        return true;
    } catch (...) {
        return false;
    }
}

bool TStreamIniFile::SaveToStream(core::Stream& stream)
{
    try {
        const std::string bytes = Bytes();
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        return true;
    } catch (...) {
        return false;
    }
}

void TStreamIniFile::UpdateFile()
{
    if (!FileName().empty() && core::FileExists(FileName()))
        SaveToFile(FileName());
}

} // namespace support
