// INI documents: the abstract CustomIniFile with typed reads and writes over strings, and
// MemIniFile, the whole document held in memory.
//
// Text form read by MemIniFile: every line is trimmed; empty lines and lines starting with ";" are
// skipped; "[name]" opens a section (name trimmed; a repeated header opens another section of that
// name); other lines belong to the last section opened, lines before the first header are dropped.
// A line holding "=" is an entry split at the first "=", key and value trimmed; a line without one
// is kept as a bare entry. Lookups ignore case (locale-aware) and take the last section of a name
// and, within it, the last entry of a key; bare entries are never found by key.
#pragma once

#include "core/object.h"
#include "core/string.h"
#include "core/textcodec.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace core {

class Stream;
class Strings;

class CustomIniFile : public Object {
public:
    explicit CustomIniFile(String fileName) : m_file_name(std::move(fileName)) {}

    const String& FileName() const { return m_file_name; }

    virtual String ReadString(StringView section, StringView ident, const String& fallback) const = 0;
    virtual void WriteString(StringView section, StringView ident, StringView value) = 0;
    // Decimal or hex ("$1F", "0x1F"); anything else gives the fallback.
    int32_t ReadInteger(StringView section, StringView ident, int32_t fallback) const;
    void WriteInteger(StringView section, StringView ident, int32_t value);
    // Any integer: non-zero is true; anything else gives the fallback. Written as "1" or "0".
    bool ReadBool(StringView section, StringView ident, bool fallback) const;
    void WriteBool(StringView section, StringView ident, bool value);
    double ReadFloat(StringView section, StringView ident, double fallback) const;
    void WriteFloat(StringView section, StringView ident, double value);
    // Bytes as upper-case hex text. Reading decodes pairs of hex digits up to the first pair that
    // is not one, writes the bytes at the stream's position and returns their number.
    int64_t ReadBinaryStream(StringView section, StringView ident, Stream& value) const;
    // Writes the stream from its position to its end.
    void WriteBinaryStream(StringView section, StringView ident, Stream& value);

    // Each clears the list first. ReadSection: the key of every entry of the section (empty for a
    // bare entry); ReadSections: every section name in order; ReadSectionValues: every entry as a
    // line (key=value or the bare line).
    virtual void ReadSection(StringView section, Strings& keys) const = 0;
    virtual void ReadSections(Strings& sections) const = 0;
    virtual void ReadSectionValues(StringView section, Strings& values) const = 0;
    virtual bool SectionExists(StringView section) const;
    virtual bool ValueExists(StringView section, StringView ident) const;
    virtual void EraseSection(StringView section) = 0;
    virtual void DeleteKey(StringView section, StringView ident) = 0;
    // Writes the document to its file.
    virtual void UpdateFile() = 0;

protected:
    void SetFileName(String fileName) { m_file_name = std::move(fileName); }

private:
    String m_file_name;
};

class MemIniFile : public CustomIniFile {
public:
    // Loads the file when the name is not empty and the file exists.
    explicit MemIniFile(String fileName = {});
    ~MemIniFile() override;

    String ReadString(StringView section, StringView ident, const String& fallback) const override;
    // Replaces the value of the key's last entry in the section's last instance, or adds an entry
    // (and the section) at the end. What the document would not read back as written raises
    // EIniFileException: a line break anywhere, leading or trailing blanks of the section, key or
    // value, a key holding "=" or starting with ";", and a key starting with "[" whose value ends
    // with "]" (the line would read as a section header).
    void WriteString(StringView section, StringView ident, StringView value) override;
    void ReadSection(StringView section, Strings& keys) const override;
    void ReadSections(Strings& sections) const override;
    void ReadSectionValues(StringView section, Strings& values) const override;
    // Hands visit every entry of the section that lookups see, in order, as ReadSection's key and the
    // value ReadString gives for that key, without copying either: a long section read row by row.
    void ForEachValue(StringView section, const std::function<void(StringView key, StringView value)>& visit) const;
    // Hands visit every section's name in order, as ReadSections lists them, without copying one: a
    // list of millions of sections read as it is used.
    void ForEachSection(const std::function<void(StringView name)>& visit) const;
    // A section exists when its header does, entries or not.
    bool SectionExists(StringView section) const override;
    bool ValueExists(StringView section, StringView ident) const override;
    // Removes every section of that name.
    void EraseSection(StringView section) override;
    // Removes every entry of that key from the section that lookups see.
    void DeleteKey(StringView section, StringView ident) override;
    // Writes the document to FileName in Encoding(); nothing when the name is empty.
    void UpdateFile() override;

    void Clear();
    // Replaces the content by parsing the lines.
    void SetStrings(const Strings& lines);
    // The same from the whole text, its lines ending at CR LF, LF or CR.
    void SetText(StringView text);
    // The document as lines: per section "[name]", its entries, then an empty line.
    void GetStrings(Strings& lines) const;
    // Switches to another file; reload replaces the content with that file's (empty when it does
    // not exist).
    void Rename(const String& fileName, bool reload);

    // Moves on with every change of the content (an edit, a load, a clear), so that a holder can
    // tell whether the document changed since it last looked.
    uint64_t Revision() const { return m_revision; }

    // The encoding of the loaded file, used when writing it back.
    TextEncoding Encoding() const { return m_encoding; }
    void SetEncoding(TextEncoding encoding) { m_encoding = encoding; }

    // How many slots the longest lookup walks in the index of section names, and in the index of
    // the keys of a section (0 when there is none): names chosen to collide must not make them long.
    size_t LongestSectionProbe() const;
    size_t LongestKeyProbe(StringView section) const;

    // Positions of names, found by an open-addressing table over a hash of the folded name keyed at
    // random in each process, so that nobody who sends a document can choose names that collide.
    // Names are matched as the document matches its sections and keys; a reader that must find
    // names as the document would (a reckoning of what a text will hold) keeps one of its own.
    class NameIndex {
    public:
        static constexpr size_t npos = size_t(-1);
        size_t Count() const { return m_count; }
        void Clear();
        // Room for that many names without growing.
        void Reserve(size_t names);
        // The position of the name (nameAt gives the name at a position), or npos.
        template <class NameAt>
        size_t Find(StringView name, const NameAt& nameAt) const
        {
            if (m_count == 0)
                return npos;
            const uint32_t hash = Hash(name);
            const size_t mask = m_slots.size() - 1;
            for (size_t at = hash & mask; m_slots[at].position != kEmpty; at = (at + 1) & mask)
                if (m_slots[at].hash == hash && SameName(nameAt(m_slots[at].position), name))
                    return m_slots[at].position;
            return npos;
        }
        // Makes the name's position this one, in place of the position of an equal name if any.
        template <class NameAt>
        void Set(StringView name, size_t position, const NameAt& nameAt)
        {
            CheckPosition(position);
            if ((m_count + 1) * 2 > m_slots.size())
                Grow(std::max<size_t>(8, m_slots.size() * 2));
            const uint32_t hash = Hash(name);
            const size_t mask = m_slots.size() - 1;
            size_t at = hash & mask;
            for (; m_slots[at].position != kEmpty; at = (at + 1) & mask) {
                if (m_slots[at].hash == hash && SameName(nameAt(m_slots[at].position), name)) {
                    m_slots[at].position = uint32_t(position);
                    return;
                }
            }
            m_slots[at] = Slot{uint32_t(position), hash};
            ++m_count;
        }
        size_t LongestProbe() const;

    private:
        static constexpr uint32_t kEmpty = UINT32_MAX;
        struct Slot {
            uint32_t position = kEmpty;
            uint32_t hash = 0;
        };
        // The document's name rules: without regard to case.
        static bool SameName(StringView a, StringView b);
        static uint32_t Hash(StringView name);
        static void CheckPosition(size_t position);
        void Grow(size_t slots);
        std::vector<Slot> m_slots;  // a power of two of them, at most half in use
        size_t m_count = 0;
    };

private:
    // An entry's key and value are spans of its section's text: a long document takes no string of
    // its own for each of them.
    struct Entry {
        uint32_t key = 0, keyLength = 0;
        uint32_t value = 0, valueLength = 0;
        bool bare = false;  // a line without "=": key holds the line, value is empty
    };
    struct Section {
        String name;
        String text;        // the keys and values of the entries, one after another
        size_t unused = 0;  // characters of text that no entry refers to any more
        std::vector<Entry> entries;
        NameIndex keys;     // key -> last entry of that key; bare entries are not in it
        StringView Key(const Entry& entry) const { return StringView(text).substr(entry.key, entry.keyLength); }
        StringView Value(const Entry& entry) const { return StringView(text).substr(entry.value, entry.valueLength); }
        String Line(const Entry& entry) const;
        size_t FindKey(StringView key) const;
        // Appends the key and value to the text and points the entry at them.
        void Store(Entry& entry, StringView key, StringView value);
        void AddEntry(StringView key, StringView value, bool bare);
        // Gives the entry a new key and value.
        void Replace(Entry& entry, StringView key, StringView value);
        // Drops the text no entry refers to and indexes the entries again.
        void Reindex();
    };

    void LoadValues();
    // Parses one line into the document; current is the section it goes to, or null.
    void AddLine(Section*& current, StringView text);
    const Section* FindSection(StringView name) const;
    Section* FindSection(StringView name);
    Section& AddSection(String name);
    void ReindexSections();

    std::vector<std::unique_ptr<Section>> m_sections;
    NameIndex m_section_index;  // name -> last section of that name
    TextEncoding m_encoding = TextEncoding::Ansi;
    uint64_t m_revision = 0;
};

} // namespace core
