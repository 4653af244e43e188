// CustomIniFile's typed access and MemIniFile.
#include "core/inifile.h"

#include "core/convert.h"
#include "core/exception.h"
#include "core/fileio.h"
#include "core/stream.h"
#include "core/stringlist.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <stdexcept>

namespace core {

namespace {

// Names are folded for every entry loaded and every lookup. ASCII maps the same in every locale (the
// system's default case table, not a linguistic one) and the CJK block from U+3000 to U+9FFF has no
// case at all, so names of only those (the node lists' names) are folded a character at a time,
// without the call and without a copy.
bool FoldsByChar(StringView name)
{
    for (Char c : name)
        if (c >= 0x80 && (c < 0x3000 || c > 0x9FFF))
            return false;
    return true;
}

Char FoldChar(Char c) { return c >= u'a' && c <= u'z' ? Char(c - 32) : c; }

String Fold(StringView name)
{
    if (!FoldsByChar(name))
        return AnsiUpperCase(name);
    String folded(name);
    for (Char& c : folded)
        c = FoldChar(c);
    return folded;
}

bool SameName(StringView a, StringView b)
{
    if (FoldsByChar(a) && FoldsByChar(b))
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) { return FoldChar(x) == FoldChar(y); });
    return Fold(a) == Fold(b);
}

// SipHash-1-3 of the name's UTF-16 units, four to a word, under a key drawn once per process.
struct HashKey {
    uint64_t k0, k1;
};

HashKey MakeHashKey()
{
    uint64_t words[2] = {};
    try {
        std::random_device device;
        for (uint64_t& word : words)
            word = (uint64_t(device()) << 32) ^ device();
    } catch (...) {
        // No random source: a key that differs per run still keeps a fixed table of collisions away.
    }
    const uint64_t local = reinterpret_cast<uintptr_t>(&words);
    const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return {words[0] ^ now, words[1] ^ (local * 0x9E3779B97F4A7C15ull)};
}

uint64_t Rotl(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    uint64_t v0, v1, v2, v3;
    void Round()
    {
        v0 += v1;
        v1 = Rotl(v1, 13) ^ v0;
        v0 = Rotl(v0, 32);
        v2 += v3;
        v3 = Rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = Rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = Rotl(v1, 17) ^ v2;
        v2 = Rotl(v2, 32);
    }
    void Take(uint64_t word)
    {
        v3 ^= word;
        Round();
        v0 ^= word;
    }
};

// One key for every kind of name: a name that folds a character at a time and one folded by the
// call are equal under SameName, so they must hash alike.
const HashKey& ProcessHashKey()
{
    static const HashKey key = MakeHashKey();
    return key;
}

template <class Map>
uint64_t SipHash(StringView units, Map map)
{
    const HashKey& key = ProcessHashKey();
    SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
               key.k1 ^ 0x7465646279746573ull};
    const size_t n = units.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        s.Take(uint64_t(map(units[i])) | uint64_t(map(units[i + 1])) << 16 | uint64_t(map(units[i + 2])) << 32 |
               uint64_t(map(units[i + 3])) << 48);
    uint64_t last = uint64_t(n * 2) << 56;
    for (int shift = 0; i < n; ++i, shift += 16)
        last |= uint64_t(map(units[i])) << shift;
    s.Take(last);
    s.v2 ^= 0xff;
    s.Round();
    s.Round();
    s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint32_t NameHash(StringView name)
{
    const uint64_t hash = FoldsByChar(name) ? SipHash(name, FoldChar) : SipHash(Fold(name), [](Char c) { return c; });
    return uint32_t(hash ^ (hash >> 32));
}

void CheckLine(StringView text)
{
    if (text.find_first_of(u"\r\n") != StringView::npos)
        throw EIniFileException(u"Line breaks are not allowed in INI file entries");
}

bool HasOuterBlanks(StringView text) { return !text.empty() && (text.front() <= u' ' || text.back() <= u' '); }

// Refuses what the reader would not give back as written: the lines are trimmed and split at the
// first "=", a line starting with ";" is a comment, and one in brackets is a section header.
void CheckEntry(StringView section, StringView ident, StringView value)
{
    CheckLine(section);
    CheckLine(ident);
    CheckLine(value);
    if (HasOuterBlanks(section) || HasOuterBlanks(ident) || HasOuterBlanks(value))
        throw EIniFileException(u"Leading or trailing blanks are not allowed in INI file entries");
    if (ident.find(u'=') != StringView::npos || (!ident.empty() && ident.front() == u';') ||
        (!ident.empty() && ident.front() == u'[' && !value.empty() && value.back() == u']'))
        throw EIniFileException(u"Invalid key in INI file entry: " + String(ident));
}

} // namespace

// ---- CustomIniFile ------------------------------------------------------------------------------

int32_t CustomIniFile::ReadInteger(StringView section, StringView ident, int32_t fallback) const
{
    return StrToIntDef(ReadString(section, ident, String()), fallback);
}

void CustomIniFile::WriteInteger(StringView section, StringView ident, int32_t value)
{
    WriteString(section, ident, IntToStr(value));
}

bool CustomIniFile::ReadBool(StringView section, StringView ident, bool fallback) const
{
    return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void CustomIniFile::WriteBool(StringView section, StringView ident, bool value)
{
    WriteString(section, ident, value ? u"1" : u"0");
}

double CustomIniFile::ReadFloat(StringView section, StringView ident, double fallback) const
{
    const String text = ReadString(section, ident, String());
    return text.empty() ? fallback : StrToFloatDef(text, fallback);
}

void CustomIniFile::WriteFloat(StringView section, StringView ident, double value)
{
    WriteString(section, ident, FloatToStr(value));
}

int64_t CustomIniFile::ReadBinaryStream(StringView section, StringView ident, Stream& value) const
{
    const String text = ReadString(section, ident, String());
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            break;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    value.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    return int64_t(bytes.size());
}

void CustomIniFile::WriteBinaryStream(StringView section, StringView ident, Stream& value)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    const std::string bytes = value.ReadToEnd();
    String text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    WriteString(section, ident, text);
}

bool CustomIniFile::SectionExists(StringView section) const
{
    StringList keys;
    ReadSection(section, keys);
    return keys.Count() > 0;
}

bool CustomIniFile::ValueExists(StringView section, StringView ident) const
{
    StringList keys;
    ReadSection(section, keys);
    return keys.IndexOf(ident) >= 0;
}

// ---- MemIniFile ---------------------------------------------------------------------------------

// ---- MemIniFile::NameIndex ----------------------------------------------------------------------

void MemIniFile::NameIndex::Clear()
{
    m_slots.clear();
    m_count = 0;
}

void MemIniFile::NameIndex::Reserve(size_t names)
{
    size_t slots = 8;
    while (slots < names * 2)
        slots *= 2;
    if (slots > m_slots.size())
        Grow(slots);
}

void MemIniFile::NameIndex::Grow(size_t slots)
{
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    const size_t mask = slots - 1;
    for (const Slot& slot : old) {
        if (slot.position == kEmpty)
            continue;
        size_t at = slot.hash & mask;
        while (m_slots[at].position != kEmpty)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
}

uint32_t MemIniFile::NameIndex::Hash(StringView name) { return NameHash(name); }

bool MemIniFile::NameIndex::SameName(StringView a, StringView b) { return core::SameName(a, b); }

void MemIniFile::NameIndex::CheckPosition(size_t position)
{
    if (position >= kEmpty)
        throw std::length_error("INI document too large");
}

size_t MemIniFile::NameIndex::LongestProbe() const
{
    // A slot's walk runs from its hash's own slot to where it sits.
    const size_t mask = m_slots.size() - 1;
    size_t longest = 0;
    for (size_t at = 0; at < m_slots.size(); ++at)
        if (m_slots[at].position != kEmpty)
            longest = std::max(longest, ((at - m_slots[at].hash) & mask) + 1);
    return longest;
}

// ---- MemIniFile ---------------------------------------------------------------------------------

String MemIniFile::Section::Line(const Entry& entry) const
{
    if (entry.bare)
        return String(Key(entry));
    String line;
    line.reserve(entry.keyLength + 1 + entry.valueLength);
    line.append(Key(entry));
    line.push_back(u'=');
    line.append(Value(entry));
    return line;
}

size_t MemIniFile::Section::FindKey(StringView key) const
{
    return keys.Find(key, [this](size_t i) { return Key(entries[i]); });
}

namespace {

// Appends the text to a section's text and gives its offset there.
uint32_t Append(String& text, StringView part)
{
    if (text.size() + part.size() >= std::numeric_limits<uint32_t>::max())
        throw std::length_error("INI section too large");
    const auto at = uint32_t(text.size());
    text.append(part);
    return at;
}

} // namespace

void MemIniFile::Section::Store(Entry& entry, StringView key, StringView value)
{
    // A key or value read from this document may be a view of the text that growing it would move.
    const std::less<const Char*> before;
    const auto inside = [&](StringView part) {
        return !part.empty() && !before(part.data(), text.data()) && before(part.data(), text.data() + text.size());
    };
    if (inside(key) || inside(value)) {
        const String copy = String(key) + String(value);
        Store(entry, StringView(copy).substr(0, key.size()), StringView(copy).substr(key.size()));
        return;
    }
    entry.key = Append(text, key);
    entry.keyLength = uint32_t(key.size());
    entry.value = Append(text, value);
    entry.valueLength = uint32_t(value.size());
}

void MemIniFile::Section::AddEntry(StringView key, StringView value, bool bare)
{
    Entry entry;
    Store(entry, key, value);
    entry.bare = bare;
    entries.push_back(entry);
    if (!bare)
        keys.Set(Key(entry), entries.size() - 1, [this](size_t i) { return Key(entries[i]); });
}

void MemIniFile::Section::Replace(Entry& entry, StringView key, StringView value)
{
    unused += entry.keyLength + entry.valueLength;
    Store(entry, key, value);
    // Values written over and over leave their old text behind: past half the text, it goes.
    if (unused > 4096 && unused * 2 > text.size())
        Reindex();
}

void MemIniFile::Section::Reindex()
{
    String kept;
    kept.reserve(text.size() - unused);
    for (Entry& entry : entries) {
        entry.key = Append(kept, Key(entry));
        entry.value = Append(kept, Value(entry));
    }
    text.swap(kept);
    unused = 0;
    keys.Clear();
    keys.Reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].bare)
            keys.Set(Key(entries[i]), i, [this](size_t j) { return Key(entries[j]); });
}

MemIniFile::MemIniFile(String fileName) : CustomIniFile(std::move(fileName)) { LoadValues(); }

MemIniFile::~MemIniFile() = default;

void MemIniFile::LoadValues()
{
    Clear();
    if (FileName().empty() || !FileExists(FileName()))
        return;
    StringList lines;
    lines.LoadFromFile(FileName());
    m_encoding = lines.Encoding();
    SetStrings(lines);
}

void MemIniFile::Clear()
{
    ++m_revision;
    m_sections.clear();
    m_section_index.Clear();
}

MemIniFile::Section& MemIniFile::AddSection(String name)
{
    auto section = std::make_unique<Section>();
    section->name = std::move(name);
    m_sections.push_back(std::move(section));
    m_section_index.Set(m_sections.back()->name, m_sections.size() - 1, [this](size_t i) { return StringView(m_sections[i]->name); });
    return *m_sections.back();
}

void MemIniFile::ReindexSections()
{
    m_section_index.Clear();
    for (size_t i = 0; i < m_sections.size(); ++i)
        m_section_index.Set(m_sections[i]->name, i, [this](size_t j) { return StringView(m_sections[j]->name); });
}

const MemIniFile::Section* MemIniFile::FindSection(StringView name) const
{
    const size_t found = m_section_index.Find(name, [this](size_t i) { return StringView(m_sections[i]->name); });
    return found == NameIndex::npos ? nullptr : m_sections[found].get();
}

MemIniFile::Section* MemIniFile::FindSection(StringView name)
{
    return const_cast<Section*>(static_cast<const MemIniFile*>(this)->FindSection(name));
}

void MemIniFile::AddLine(Section*& current, StringView text)
{
    const StringView line = TrimmedView(text);
    if (line.empty() || line.front() == u';')
        return;
    if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
        current = &AddSection(String(TrimmedView(line.substr(1, line.size() - 2))));
        return;
    }
    if (!current)
        return;
    const size_t equals = line.find(u'=');
    if (equals == StringView::npos)
        current->AddEntry(line, StringView(), true);
    else
        current->AddEntry(TrimmedView(line.substr(0, equals)), TrimmedView(line.substr(equals + 1)), false);
}

void MemIniFile::SetStrings(const Strings& lines)
{
    Clear();
    Section* current = nullptr;
    for (int i = 0, n = lines.Count(); i < n; ++i)
        AddLine(current, lines.Get(i));
}

namespace {

// The end of the line that starts at `at` and the start of the next one.
size_t LineEnd(StringView text, size_t at, size_t& next)
{
    const size_t n = text.size();
    while (at < n && text[at] != u'\r' && text[at] != u'\n')
        ++at;
    next = at;
    if (next < n && text[next] == u'\r')
        ++next;
    if (next < n && text[next] == u'\n')
        ++next;
    return at;
}

// What the section opened just before `at` will keep up to the next line that may be a header:
// its entry lines and their letters. Empty and ";" lines are skipped by the parse and take no room:
// a list of millions of them must not make room for millions of entries.
struct SectionRoom {
    size_t lines = 0;
    size_t letters = 0;
};

// The room from `at` on; `at` ends at the line that may be a header, or at the end.
SectionRoom RoomBeforeHeader(StringView text, size_t& at)
{
    SectionRoom room;
    while (at < text.size()) {
        size_t first = at;
        while (first < text.size() && text[first] <= u' ' && text[first] != u'\r' && text[first] != u'\n')
            ++first;
        if (first < text.size() && text[first] == u'[')
            break;
        const size_t end = LineEnd(text, at, at);
        if (first < end && text[first] != u';') {
            ++room.lines;
            room.letters += TrimmedView(text.substr(first, end - first)).size();
        }
    }
    return room;
}

} // namespace

void MemIniFile::SetText(StringView text)
{
    Clear();
    Section* current = nullptr;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = at;
        const size_t end = LineEnd(text, start, at);
        Section* before = current;
        AddLine(current, text.substr(start, end - start));
        if (current != before) {
            size_t next = at;
            const SectionRoom room = RoomBeforeHeader(text, next);
            current->entries.reserve(room.lines);
            current->keys.Reserve(room.lines);
            current->text.reserve(room.letters);
        }
    }
}

void MemIniFile::GetStrings(Strings& lines) const
{
    lines.BeginUpdate();
    try {
        lines.Clear();
        for (const auto& section : m_sections) {
            lines.Add(u"[" + section->name + u"]");
            for (const Entry& entry : section->entries)
                lines.Add(section->Line(entry));
            lines.Add(String());
        }
    } catch (...) {
        lines.EndUpdate();
        throw;
    }
    lines.EndUpdate();
}

String MemIniFile::ReadString(StringView section, StringView ident, const String& fallback) const
{
    const Section* found = FindSection(section);
    if (!found)
        return fallback;
    const size_t key = found->FindKey(ident);
    return key == NameIndex::npos ? fallback : String(found->Value(found->entries[key]));
}

void MemIniFile::WriteString(StringView section, StringView ident, StringView value)
{
    CheckEntry(section, ident, value);
    ++m_revision;
    Section* target = FindSection(section);
    if (!target)
        target = &AddSection(String(section));
    const size_t key = target->FindKey(ident);
    if (key != NameIndex::npos)
        target->Replace(target->entries[key], ident, value);
    else
        target->AddEntry(ident, value, false);
}

void MemIniFile::ReadSection(StringView section, Strings& keys) const
{
    keys.BeginUpdate();
    try {
        keys.Clear();
        if (const Section* found = FindSection(section))
            for (const Entry& entry : found->entries)
                keys.Add(entry.bare ? String() : String(found->Key(entry)));
    } catch (...) {
        keys.EndUpdate();
        throw;
    }
    keys.EndUpdate();
}

void MemIniFile::ReadSections(Strings& sections) const
{
    sections.BeginUpdate();
    try {
        sections.Clear();
        for (const auto& section : m_sections)
            sections.Add(section->name);
    } catch (...) {
        sections.EndUpdate();
        throw;
    }
    sections.EndUpdate();
}

void MemIniFile::ReadSectionValues(StringView section, Strings& values) const
{
    values.BeginUpdate();
    try {
        values.Clear();
        if (const Section* found = FindSection(section))
            for (const Entry& entry : found->entries)
                values.Add(found->Line(entry));
    } catch (...) {
        values.EndUpdate();
        throw;
    }
    values.EndUpdate();
}

void MemIniFile::ForEachValue(StringView section, const std::function<void(StringView key, StringView value)>& visit) const
{
    const Section* found = FindSection(section);
    if (!found)
        return;
    // As many keys as entries: no bare entry and no repeated key, so every entry is the one its key
    // finds, and no key need be looked up.
    if (found->keys.Count() == found->entries.size()) {
        for (const Entry& entry : found->entries)
            visit(found->Key(entry), found->Value(entry));
        return;
    }
    for (size_t i = 0; i < found->entries.size(); ++i) {
        const Entry& entry = found->entries[i];
        // A bare entry's key reads as "" and a repeated key as its last entry's value, as ReadString
        // would give them.
        const StringView key = entry.bare ? StringView() : found->Key(entry);
        const size_t last = found->FindKey(key);
        if (last == NameIndex::npos)
            visit(key, StringView());
        else
            visit(key, found->Value(found->entries[last]));
    }
}

void MemIniFile::ForEachSection(const std::function<void(StringView name)>& visit) const
{
    // By index: a visitor that adds a section leaves no loop on a vector that has moved.
    for (size_t i = 0; i < m_sections.size(); ++i)
        visit(m_sections[i]->name);
}

bool MemIniFile::SectionExists(StringView section) const { return FindSection(section) != nullptr; }

bool MemIniFile::ValueExists(StringView section, StringView ident) const
{
    const Section* found = FindSection(section);
    return found && found->FindKey(ident) != NameIndex::npos;
}

void MemIniFile::EraseSection(StringView section)
{
    if (!FindSection(section))
        return;
    ++m_revision;
    std::erase_if(m_sections, [&](const std::unique_ptr<Section>& s) { return SameName(s->name, section); });
    ReindexSections();
}

void MemIniFile::DeleteKey(StringView section, StringView ident)
{
    Section* found = FindSection(section);
    if (!found || found->FindKey(ident) == NameIndex::npos)
        return;
    ++m_revision;
    std::erase_if(found->entries, [&](const Entry& e) {
        if (e.bare || !SameName(found->Key(e), ident))
            return false;
        found->unused += e.keyLength + e.valueLength;
        return true;
    });
    found->Reindex();
}

size_t MemIniFile::LongestSectionProbe() const { return m_section_index.LongestProbe(); }

size_t MemIniFile::LongestKeyProbe(StringView section) const
{
    const Section* found = FindSection(section);
    return found ? found->keys.LongestProbe() : 0;
}

void MemIniFile::UpdateFile()
{
    if (FileName().empty())
        return;
    StringList lines;
    GetStrings(lines);
    lines.SaveToFile(FileName(), m_encoding);
}

void MemIniFile::Rename(const String& fileName, bool reload)
{
    SetFileName(fileName);
    if (reload)
        LoadValues();
}

} // namespace core
