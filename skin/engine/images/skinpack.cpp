// The packed skin reader.
#include "skin/engine/images/skinpack.h"

#include "core/codepage.h"
#include "core/exception.h"
#include "core/fileio.h"
#include "skin/engine/images/zlibstream.h"

#include <algorithm>

namespace skin {
namespace {

std::string AsciiUpper(std::string text)
{
    // Only a to z change; other bytes, including code page characters above 0x7F, pass through, so
    // matching does not depend on the locale.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

[[noreturn]] void ReadError() { throw core::EReadError(u"Stream read error"); }

// A length field: negative or beyond the data left counts as data that ends early.
int32_t ReadLength(core::Stream& s, bool boundedByData)
{
    const int32_t value = s.ReadInt32();
    if (value < 0)
        ReadError();
    // Checked before the caller allocates: a name length of 1000 with 20 bytes left fails here.
    // Unpacked sizes are not bounded this way, because content may inflate to more bytes than the
    // archive has left.
    if (boundedByData && value > s.Size() - s.Position())
        ReadError();
    return value;
}

// Exactly size bytes of the entry, grown as they arrive; then the rest of the zlib stream is passed
// over so that the next entry starts right after it.
std::unique_ptr<core::MemoryStream> CopyEntry(TZDecompressionStream& z, int64_t size)
{
    auto out = std::make_unique<core::MemoryStream>();
    uint8_t chunk[65536];
    while (size > 0) {
        const int64_t n = std::min<int64_t>(size, sizeof chunk);
        z.ReadBuffer(chunk, n);
        out->WriteBuffer(chunk, n);
        size -= n;
    }
    // Reaching size bytes does not mean that the inflater has consumed the trailer. Reading on to
    // the end makes it do so and hand its read-ahead back to the source; without this the next
    // entry's name length would be read from the wrong place.
    z.Seek(0, core::soEnd);
    return out;
}

} // namespace

void TacSkinConvertor::LendPackedData(core::Stream* stream)
{
    m_owned_packed.reset();
    m_packed = stream;
}

void TacSkinConvertor::FreePackedData()
{
    m_owned_packed.reset();
    m_packed = nullptr;
}

void TacSkinConvertor::Clear()
{
    while (!Files.empty())
        Files.pop_back();
    ImageCount = 0;
    Options.reset();
    FreePackedData();
}

void TacSkinConvertor::Unpack()
{
    if (!m_packed)
        return;
    core::Stream& data = *m_packed;
    data.Seek(0, core::soBeginning);
    char magic[4] = {};
    if (data.Read(magic, 4) != 4 || std::string_view(magic, 4) != "ASzf")
        throw ENotPackedSkin(u"Loaded data is not packed Quorra file");
    // A count of zero or less skips the loop and raises nothing.
    const int32_t count = data.ReadInt32();
    ImageCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t nameLength = ReadLength(data, true);
        std::string name(size_t(nameLength), '\0');
        data.ReadBuffer(name.data(), nameLength);
        const int32_t size = ReadLength(data, false);
        TZDecompressionStream z(data);
        if (AsciiUpper(name) == "OPTIONS.DAT") {
            // The options entry stays out of Files and ImageCount; a second one would replace the
            // first.
            Options = CopyEntry(z, size);
            continue;
        }
        TacImageItem item;
        item.FileName = core::FromAnsi(name);
        const size_t dot = name.rfind('.');
        // The last dot decides: "bar.old.bmp" gives ".BMP" and true, a name without a dot gives
        // false.
        item.IsBitmap = dot != std::string::npos && AsciiUpper(name.substr(dot)) == ".BMP";
        // Filled before the item joins Files, so an entry that fails midway is never listed.
        item.FileStream = CopyEntry(z, size);
        Files.push_back(std::move(item));
        // Updated per entry so that the count still matches Files when a later entry throws.
        ImageCount = int(Files.size());
    }
}

void UnpackSkinFile(const core::String& fileName, std::unique_ptr<TacSkinConvertor>& convertor, bool freePacked)
{
    if (!core::FileExists(fileName))
        return;
    if (convertor)
        convertor->Clear();
    else
        convertor = std::make_unique<TacSkinConvertor>();
    // Loaded into a local first: if loading throws, the convertor stays empty and holds no
    // half-read data.
    auto packed = std::make_unique<core::MemoryStream>();
    packed->LoadFromFile(fileName);
    convertor->m_owned_packed = std::move(packed);
    convertor->m_packed = convertor->m_owned_packed.get();
    try {
        // Errors other than a wrong magic leave the convertor in place with the entries read so
        // far, and the packed data still loaded because the release below is not reached.
        convertor->Unpack();
    } catch (const ENotPackedSkin&) {
        // Not an archive: the convertor goes with the data it loaded.
        convertor.reset();
        throw;
    }
    if (freePacked)
        convertor->FreePackedData();
}

bool DirExists(const core::String& path) { return core::DirectoryExists(path); }

} // namespace skin
