// Encodings, marshalling and the wide-string builder.
#include "data/storage/encoding.h"

#include "core/codepage.h"
#include "core/exception.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace data {

namespace {

constexpr unsigned kErrorInvalidParameter = 87;
constexpr unsigned kErrorInsufficientBuffer = 122;

// The code goes into the message text and is also passed as the exception's own argument: code 87
// reads "System Error.  Code: 87." with the text on the next line.
[[noreturn]] void RaiseOSError(unsigned code, const char16_t* text)
{
    throw core::EOSError(u"System Error.  Code: " + core::IntToStr(code) + u".\r\n" + text, code);
}

[[noreturn]] void RaiseRange()
{
    throw core::ERangeError(u"Range check error");
}

// index and count describe a part of something `size` long.
void CheckRange(size_t size, int index, int count)
{
    // The signs are tested first because the casts would turn a negative into a huge size. The
    // count is compared with what remains after index, which cannot wrap once index is known to be
    // within size. For size 5, index 5 with count 0 passes, while index 4 with count 2 fails
    // because only 1 remains.
    if (index < 0 || count < 0 || size_t(index) > size || size_t(count) > size - size_t(index))
        RaiseRange();
}

// The system ANSI code page's conversions.
std::string ToAnsi(StringView text) { return core::ToAnsi(text, 0); }
String FromAnsi(std::string_view bytes) { return core::FromAnsi(bytes, 0); }

// Called ahead of each code page conversion that has text to convert, so that an unsupported page
// ends in an OS error and not in a conversion result.
void CheckCodePage(unsigned codePage)
{
    if (!core::IsCodePageSupported(codePage))
        RaiseOSError(kErrorInvalidParameter, u"The parameter is incorrect.");
}

// The view borrows the array's memory: it holds only while the array lives and is not resized.
std::string_view ByteView(const TBytes& bytes, int index, int count)
{
    CheckRange(bytes.size(), index, count);
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + index, size_t(count));
}

// The length of the leading run of ASCII bytes: in every ANSI code page and in UTF-8 each of them is
// a character of its own, the same one.
size_t AsciiPrefix(const uint8_t* bytes, size_t count)
{
    size_t i = 0;
    // Tests eight bytes at a time through the high bit of each. A word with any such bit set is
    // left to the byte loop below, which finds the exact position: with 16 bytes and the first
    // non-ASCII one at offset 11, this loop stops at 8 and the next one at 11.
    for (uint64_t word; i + 8 <= count; i += 8) {
        // Copied, not read through a cast pointer, because the bytes may start at any alignment.
        std::memcpy(&word, bytes + i, 8);
        if (word & 0x8080808080808080u)
            break;
    }
    while (i < count && bytes[i] < 0x80)
        ++i;
    return i;
}

// The text of ASCII bytes, or false when they are not all ASCII.
bool WidenAscii(std::string_view bytes, WideString& text)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // On false the text is left untouched, so the caller can go on to the full conversion. Empty
    // input counts as ASCII and gives empty text.
    if (AsciiPrefix(data, bytes.size()) != bytes.size())
        return false;
    text.assign(data, data + bytes.size());
    return true;
}

TBytes ToBytes(std::string_view text)
{
    return TBytes(text.begin(), text.end());
}

// Writes `source` into bytes[byteIndex..]; the array is never grown.
int Place(std::string_view source, TBytes& bytes, int byteIndex)
{
    // An empty source may be placed at byteIndex equal to the array's size. Anything that would
    // run past the end raises before a byte is written.
    CheckRange(bytes.size(), byteIndex, int(source.size()));
    if (!source.empty())
        std::memcpy(bytes.data() + byteIndex, source.data(), source.size());
    return int(source.size());
}

// The unit's shared objects.
struct Shared {
    Encoding default_encoding;
    UnicodeEncoding unicode;
    UTF8Encoding utf8;
    // Guards the cache alone; the three encodings above are built with the object and handed out
    // without locking.
    std::mutex lock;
    // Held by pointer because GetEncoding hands out references: growing the vector moves the
    // pointers, while the encodings stay where they are.
    std::vector<std::unique_ptr<CodePageEncoding>> cache;  // in order of first request
};

// Set between the first InitEncodingUnit and the DoneEncodingUnit that balances it; outside that
// span every shared accessor fails its assertion.
Shared* g_shared = nullptr;
int g_init_count = 0;

Shared& SharedObjects()
{
    CORE_ASSERT(g_shared, u"Encoding unit is not initialised");
    return *g_shared;
}

} // namespace

// ---- Marshal ------------------------------------------------------------------------------------

void* Marshal::AllocHGlobal(size_t cb)
{
    // malloc may answer a size of zero with null, which the next test would take for exhausted
    // memory, so one byte is requested instead.
    void* p = std::malloc(cb ? cb : 1);
    if (!p)
        throw core::EOutOfMemory(u"Out of memory");
    return p;
}

void* Marshal::ReallocHGlobal(void* pv, size_t cb)
{
    // A size of zero could make realloc free the block; one byte keeps it a valid block. When this
    // raises, the old block is still allocated and still the caller's to free. A null pv makes it
    // a plain allocation.
    void* p = std::realloc(pv, cb ? cb : 1);
    if (!p)
        throw core::EOutOfMemory(u"Out of memory");
    return p;
}

void Marshal::FreeHGlobal(void* hglobal)
{
    std::free(hglobal);
}

AnsiString Marshal::PtrToStringAnsi(const void* ptr, int len)
{
    const char* p = static_cast<const char*>(ptr);
    // A length of zero or less means text that ends at its first NUL. A positive length copies
    // exactly that many bytes, NULs included.
    return len <= 0 ? AnsiString(p) : AnsiString(p, size_t(len));
}

WideString Marshal::PtrToStringUni(const void* ptr, int len)
{
    // The units may sit at an odd address inside a record: copied as bytes, or read one by one.
    if (len > 0) {
        // The length counts UTF-16 units, so twice as many bytes are read, and zero units among
        // them are kept.
        WideString result(size_t(len), u'\0');
        std::memcpy(result.data(), ptr, size_t(len) * 2);
        return result;
    }
    WideString result;
    // Nothing but a zero unit ends this loop, so text passed without a length must be terminated
    // by one.
    for (const uint8_t* b = static_cast<const uint8_t*>(ptr);; b += 2) {
        core::Char c;
        std::memcpy(&c, b, 2);
        if (!c)
            break;
        result += c;
    }
    return result;
}

// ---- Encoding (the system ANSI code page) -------------------------------------------------------

TBytes Encoding::GetBytes(const AnsiString& chars) const
{
    return ToBytes(chars);
}

int Encoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const
{
    // Answered before the range check: a count of zero or less writes nothing and raises nothing,
    // whatever the indices are.
    if (charCount <= 0)
        return 0;
    CheckRange(chars.size(), charIndex, charCount);
    return Place(std::string_view(chars).substr(size_t(charIndex), size_t(charCount)), bytes, byteIndex);
}

TBytes Encoding::GetBytes(const WideString& chars) const
{
    return GetBytes(ToAnsi(chars));
}

int Encoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const
{
    // The indices count bytes of the converted text, as the system's own conversion did.
    return Encoding::GetBytes(ToAnsi(chars), charIndex, charCount, bytes, byteIndex);
}

AnsiString Encoding::GetString(const TBytes& bytes) const
{
    return GetString(bytes, 0, int(bytes.size()));
}

AnsiString Encoding::GetString(const TBytes& bytes, int index, int count) const
{
    if (count == 0)
        return {};
    return AnsiString(ByteView(bytes, index, count));
}

WideString Encoding::GetWideString(const TBytes& bytes) const
{
    return FromAnsi(GetString(bytes));
}

WideString Encoding::GetWideString(const TBytes& bytes, int index, int count) const
{
    WideString text;
    // Pure ASCII is widened without going through the code page. A count of zero or less skips
    // this and goes to GetString, which returns empty text for zero and raises for a negative
    // count.
    if (count > 0 && WidenAscii(ByteView(bytes, index, count), text))
        return text;
    return FromAnsi(GetString(bytes, index, count));
}

int Encoding::GetMaxByteCount(int charCount) const
{
    return charCount;
}

unsigned Encoding::CodePage() const
{
    return core::SystemAnsiCodePage();
}

// Returns how many of the leading bytes form whole characters; the bytes after that are the start
// of a character cut off by the end of the buffer.
int Encoding::CompleteByteCount(const uint8_t* bytes, int count) const
{
    const unsigned codePage = CodePage();
    // UTF-8 sequences run to four bytes, which the one-or-two-byte walk below cannot measure.
    if (codePage == 65001)
        return UTF8().CompleteByteCount(bytes, count);
    // Walk the characters from the start: only there is it known which byte leads.
    int i = count > 0 ? int(AsciiPrefix(bytes, size_t(count))) : 0;
    while (i < count) {
        const int width = IsLeadByte(codePage, bytes[i]) ? 2 : 1;
        // A lead byte without its second byte stops the walk. On page 932 the bytes 41 82 A0 82
        // give 1 for the ASCII prefix, 3 after the pair, and stop there, so the result is 3.
        if (i + width > count)
            break;
        i += width;
    }
    return i;
}

Encoding& Encoding::Default() { return SharedObjects().default_encoding; }
Encoding& Encoding::Unicode() { return SharedObjects().unicode; }
Encoding& Encoding::UTF8() { return SharedObjects().utf8; }

// Repeated requests for a page return the same object, which lets Convert recognise equal
// encodings by address. The fixed pages are tested first, so a system whose ANSI page is 65001
// gets the UTF-8 object here.
Encoding& Encoding::GetEncoding(int codepage)
{
    Shared& shared = SharedObjects();
    if (codepage == 1200)
        return shared.unicode;
    if (codepage == 65001)
        return shared.utf8;
    if (unsigned(codepage) == core::SystemAnsiCodePage())
        return shared.default_encoding;
    // Search and insertion share one lock, otherwise two threads asking for a new page could both
    // add it. The reference returned stays valid after the lock is released, until
    // DoneEncodingUnit deletes the shared objects.
    std::lock_guard<std::mutex> guard(shared.lock);
    for (const auto& cached : shared.cache)
        if (cached->CodePage() == unsigned(codepage))
            return *cached;
    // Whether the page is supported is not tested here; its conversions do that when they have
    // text to convert.
    shared.cache.push_back(std::make_unique<CodePageEncoding>(codepage));
    return *shared.cache.back();
}

TBytes Encoding::Convert(const Encoding& srcEncoding, const Encoding& dstEncoding, const TBytes& bytes)
{
    return Convert(srcEncoding, dstEncoding, bytes, 0, int(bytes.size()));
}

TBytes Encoding::Convert(const Encoding& srcEncoding, const Encoding& dstEncoding, const TBytes& bytes,
                         int index, int count)
{
    // With the same object on both sides the bytes are copied as they are, without decoding, so
    // even sequences that do not decode come through unchanged. The range is still checked.
    if (&srcEncoding == &dstEncoding)
        return ToBytes(ByteView(bytes, index, count));
    // UTF-16 is the common middle form: from page 1252 to UTF-8 the byte E9 becomes U+00E9 and
    // then C3 A9.
    return dstEncoding.GetBytes(srcEncoding.GetWideString(bytes, index, count));
}

bool IsLeadByte(unsigned codePage, uint8_t byte)
{
    switch (codePage) {
    case 936: case 949: case 950:
        return byte >= 0x81 && byte <= 0xFE;
    case 932:
        // The gap between the two ranges holds single-byte characters of page 932: 0x82 leads a
        // pair, 0xB1 stands alone.
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    default:
        return false;
    }
}

// ---- UnicodeEncoding ----------------------------------------------------------------------------

TBytes UnicodeEncoding::GetBytes(const AnsiString& chars) const
{
    return GetBytes(FromAnsi(chars));
}

int UnicodeEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const
{
    // The text is converted first, so charIndex and charCount count UTF-16 units of the result and
    // not bytes of the argument.
    return GetBytes(FromAnsi(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes UnicodeEncoding::GetBytes(const WideString& chars) const
{
    // Two bytes a unit, copied in the machine's own byte order and without a byte-order mark.
    TBytes result(chars.size() * 2);
    if (!chars.empty())
        std::memcpy(result.data(), chars.data(), result.size());
    return result;
}

int UnicodeEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const
{
    if (charCount <= 0)
        return 0;
    CheckRange(chars.size(), charIndex, charCount);
    // charIndex and charCount count units, while byteIndex and the returned value count bytes:
    // three characters write and return 6.
    const std::string_view units(reinterpret_cast<const char*>(chars.data() + charIndex), size_t(charCount) * 2);
    return Place(units, bytes, byteIndex);
}

AnsiString UnicodeEncoding::GetString(const TBytes& bytes) const
{
    return ToAnsi(GetWideString(bytes));
}

AnsiString UnicodeEncoding::GetString(const TBytes& bytes, int index, int count) const
{
    return ToAnsi(GetWideString(bytes, index, count));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes) const
{
    return GetWideString(bytes, 0, int(bytes.size()));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) const
{
    if (count == 0)
        return {};
    const std::string_view view = ByteView(bytes, index, count);
    WideString result(view.size() / 2, u'\0');  // an odd last byte is no character
    // Copied as bytes because index may be odd. Five bytes give two units, and the fifth is
    // dropped.
    std::memcpy(result.data(), view.data(), result.size() * 2);
    return result;
}

int UnicodeEncoding::CompleteByteCount(const uint8_t* bytes, int count) const
{
    // Clears the lowest bit, so 7 gives 6. Units are what is kept whole here: a cut between the
    // two halves of a surrogate pair counts as complete.
    return count & ~1;
}

// ---- UTF8Encoding -------------------------------------------------------------------------------

TBytes UTF8Encoding::GetBytes(const AnsiString& chars) const
{
    return GetBytes(FromAnsi(chars));
}

int UTF8Encoding::GetBytes(const AnsiString&, int, int, TBytes&, int) const
{
    core::AssertFailed(u"not implemented", __FILE__, __LINE__);
}

TBytes UTF8Encoding::GetBytes(const WideString& chars) const
{
    return ToBytes(core::ToUtf8(chars));
}

int UTF8Encoding::GetBytes(const WideString&, int, int, TBytes&, int) const
{
    core::AssertFailed(u"not implemented", __FILE__, __LINE__);
}

AnsiString UTF8Encoding::GetString(const TBytes& bytes) const
{
    return GetString(bytes, 0, int(bytes.size()));
}

AnsiString UTF8Encoding::GetString(const TBytes& bytes, int index, int count) const
{
    if (count == 0)
        return {};
    return ToAnsi(core::FromUtf8(ByteView(bytes, index, count)));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes) const
{
    return GetWideString(bytes, 0, int(bytes.size()));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes, int index, int count) const
{
    if (count == 0)
        return {};
    const std::string_view view = ByteView(bytes, index, count);
    WideString text;
    if (WidenAscii(view, text))
        return text;
    return core::FromUtf8(view);
}

int UTF8Encoding::CompleteByteCount(const uint8_t* bytes, int count) const
{
    // Look back at most three bytes for a lead byte whose sequence runs past the end.
    for (int back = 1; back <= 3 && back <= count; ++back) {
        const uint8_t b = bytes[count - back];
        if ((b & 0xC0) == 0x80)
            continue;  // a continuation byte: keep looking for its lead
        // The lead byte tells the length of its sequence, and back is how much of it is present.
        // For 41 E2 82 the lead E2 is found at back 2 with width 3, so the result is 1; with AC
        // added, back is 3 and all 4 bytes count.
        const int width = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return width > back ? count - back : count;
    }
    // Reached for empty input, or when every byte looked at was a continuation byte. That is the
    // case for a finished four-byte sequence such as F0 9F 98 80, and stray continuation bytes are
    // likewise left to the decoder.
    return count;
}

// ---- CodePageEncoding ---------------------------------------------------------------------------

TBytes CodePageEncoding::GetBytes(const AnsiString& chars) const
{
    return GetBytes(FromAnsi(chars));
}

int CodePageEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const
{
    return GetBytes(FromAnsi(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytes(const WideString& chars) const
{
    // Answered before the page is checked: an unsupported page raises only when there is text to
    // convert.
    if (chars.empty())
        return {};
    CheckCodePage(CodePage());
    return ToBytes(core::ToAnsi(chars, CodePage()));
}

int CodePageEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const
{
    if (charCount <= 0)
        return 0;
    CheckRange(chars.size(), charIndex, charCount);
    // Must come before the subtraction below, which would wrap for a byteIndex past the end of the
    // array.
    CheckRange(bytes.size(), byteIndex, 0);
    CheckCodePage(CodePage());
    // The part is cut out before converting, so the indices count UTF-16 units while the result
    // counts bytes: two double-byte characters of page 932 return 4.
    const std::string converted = core::ToAnsi(StringView(chars).substr(size_t(charIndex), size_t(charCount)), CodePage());
    // Tested here so that a short array is reported as OS error 122; Place would raise a range
    // error for it. Three converted bytes at byteIndex 2 of a 4-byte array fail, as 2 are left.
    if (converted.size() > bytes.size() - size_t(byteIndex))
        RaiseOSError(kErrorInsufficientBuffer, u"The data area passed to a system call is too small.");
    return Place(converted, bytes, byteIndex);
}

AnsiString CodePageEncoding::GetString(const TBytes& bytes) const
{
    return ToAnsi(GetWideString(bytes));
}

AnsiString CodePageEncoding::GetString(const TBytes& bytes, int index, int count) const
{
    return ToAnsi(GetWideString(bytes, index, count));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes) const
{
    return GetWideString(bytes, 0, int(bytes.size()));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes, int index, int count) const
{
    // A negative count gives empty text here, where the UTF-8 and UTF-16 versions let the range
    // check raise.
    if (count <= 0)
        return {};
    const std::string_view view = ByteView(bytes, index, count);
    CheckCodePage(CodePage());
    return core::FromAnsi(view, CodePage());
}

// ---- WideStringBuilder --------------------------------------------------------------------------

WideStringBuilder::WideStringBuilder(int capacity) : m_string(size_t(capacity > 0 ? capacity : 0), u'\0') {}

WideStringBuilder::WideStringBuilder(StringView value, int capacity) : WideStringBuilder(capacity)
{
    Append(value);
}

void WideStringBuilder::Reserve(int more)
{
    const int capacity = Capacity();
    // The size of m_string is the capacity, and only its first m_actual_length characters are
    // text. Growth adds half the old capacity on top of the need: capacity 16, length 10 and 10
    // more give 10 + 10 + 8 = 28.
    if (capacity - m_actual_length < more)
        m_string.resize(size_t(m_actual_length) + size_t(more) + size_t(capacity / 2), u'\0');
}

WideStringBuilder& WideStringBuilder::Append(StringView value)
{
    if (value.empty())
        return *this;
    Reserve(int(value.size()));
    std::copy(value.begin(), value.end(), m_string.begin() + m_actual_length);
    m_actual_length += int(value.size());
    return *this;
}

WideStringBuilder& WideStringBuilder::Append(StringView value, int startIndex, int count)
{
    if (count == 0)
        return *this;
    CheckRange(value.size(), startIndex, count);
    return Append(value.substr(size_t(startIndex), size_t(count)));
}

WideStringBuilder& WideStringBuilder::Append(core::Char value)
{
    // The extra 1 makes the buffer grow even when half the capacity rounds to zero: from 0 it goes
    // to 1, then 2, then 4, then 7.
    if (m_actual_length == Capacity())
        m_string.resize(size_t(m_actual_length) + size_t(Capacity() / 2) + 1, u'\0');
    m_string[size_t(m_actual_length++)] = value;
    return *this;
}

WideStringBuilder& WideStringBuilder::Append(core::Char value, int repeatCount)
{
    if (repeatCount <= 0)
        return *this;
    Reserve(repeatCount);
    std::fill_n(m_string.begin() + m_actual_length, repeatCount, value);
    m_actual_length += repeatCount;
    return *this;
}

WideStringBuilder& WideStringBuilder::Append(const WideStringBuilder* value)
{
    // Takes the other builder's text without the unused characters behind it.
    if (value && value->m_actual_length)
        Append(StringView(value->m_string).substr(0, size_t(value->m_actual_length)));
    return *this;
}

void WideStringBuilder::Insert(int index, StringView value)
{
    // An index equal to the length is allowed and appends.
    if (index < 0 || index > m_actual_length)
        RaiseRange();
    if (value.empty())
        return;
    // Must precede taking the iterator, since a resize would invalidate it.
    Reserve(int(value.size()));
    const auto at = m_string.begin() + index;
    // The tail moves from its last character backwards, because source and target may overlap and
    // a forward copy would overwrite characters not yet moved. Inserting "cd" at 2 of "abef" moves
    // "ef" to 4 and then fills 2 and 3.
    std::move_backward(at, m_string.begin() + m_actual_length, m_string.begin() + m_actual_length + int(value.size()));
    std::copy(value.begin(), value.end(), at);
    m_actual_length += int(value.size());
}

void WideStringBuilder::Replace(StringView oldValue, StringView newValue)
{
    // An empty oldValue would be found again at the same position forever, so it must not reach
    // the loop.
    if (oldValue.empty() || m_actual_length == 0)
        return;
    // One pass into a new text gives what replacing in place gives, without moving the tail once per
    // occurrence; the capacity still grows step by step as the in-place replacements would grow it.
    const StringView text = StringView(m_string).substr(0, size_t(m_actual_length));
    String result;
    size_t from = 0;
    size_t capacity = m_string.size(), length = text.size();
    bool found = false;
    // The search goes on behind each match in the old text, so inserted text is not searched
    // again: replacing "aa" by "b" in "aaa" gives "ba".
    for (size_t at = text.find(oldValue); at != StringView::npos; at = text.find(oldValue, from)) {
        result.append(text.substr(from, at - from));
        result.append(newValue);
        from = at + oldValue.size();
        found = true;
        if (newValue.size() > oldValue.size()) {
            const size_t more = newValue.size() - oldValue.size();
            // Only numbers change here, not the buffer. With capacity 4 and "abab", replacing "b"
            // by "xyz" needs 2 more each time: the first match gives 4 + 2 + 2 = 8 and length 6,
            // the second fits and makes the length 8.
            if (capacity - length < more)
                capacity = length + more + capacity / 2;
            length += more;
        }
    }
    if (!found)
        return;
    // The rest must be copied before the resize below, because text views the buffer that the
    // resize may move.
    result.append(text.substr(from));
    if (capacity > m_string.size())
        m_string.resize(capacity, u'\0');
    std::copy(result.begin(), result.end(), m_string.begin());
    m_actual_length = int(result.size());
}

void WideStringBuilder::SetLength(int value)
{
    if (value < 0)
        RaiseRange();
    if (Capacity() - m_actual_length < value)
        m_string.resize(size_t(value) + size_t(m_actual_length) + size_t(Capacity() / 2), u'\0');
    // The characters themselves are not touched. Shortening leaves them in the buffer, and
    // lengthening shows whatever is there: zeros in new space, or text cut off earlier.
    m_actual_length = value;
}

// ---- unit ---------------------------------------------------------------------------------------

void InitEncodingUnit()
{
    // The first call alone creates the objects; later ones just count. The counter and the pointer
    // are not locked, so this must not run alongside DoneEncodingUnit or a first use of the
    // encodings.
    if (g_init_count++ == 0)
        g_shared = new Shared;
}

void DoneEncodingUnit()
{
    // A call without a matching InitEncodingUnit does nothing and leaves the counter at zero.
    if (g_init_count > 0 && --g_init_count == 0) {
        // Frees the cached encodings too, so references obtained from the accessors end here.
        // Clearing the pointer makes later use fail the assertion until the unit is initialised
        // again.
        delete g_shared;
        g_shared = nullptr;
    }
}

} // namespace data
