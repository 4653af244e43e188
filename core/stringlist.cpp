// Strings and StringList.
#include "core/stringlist.h"

#include "core/exception.h"
#include "core/stream.h"

#include <algorithm>
#include <utility>

namespace core {

namespace {

// IndexOf on an unsorted StringList scans lists of up to 31 lines and consults m_index from 32
// lines on; a sorted list goes to Find whatever its length.
constexpr int IndexThreshold = 32;  // below this many lines a plain scan is as quick as a hash

// Takes in tab, CR, LF and NUL as well as the space; a no-break space (U+00A0) is not blank here.
bool IsBlank(Char c) { return c <= u' '; }

// Calls add for every line of the text: lines end at CR LF, LF or CR, and a final line break adds
// no empty line.
template <typename Add> void SplitLines(StringView text, Add&& add)
{
    size_t at = 0;
    const size_t n = text.size();
    // Empty text yields no line at all, while a lone LF yields one empty line.
    while (at < n) {
        const size_t start = at;
        while (at < n && text[at] != u'\r' && text[at] != u'\n')
            ++at;
        // Hands out a view into text, so add has to copy whatever it keeps.
        add(text.substr(start, at - start));
        // CR is tested before LF so that the pair counts as one break: "a", CR LF, LF, "b" gives
        // "a", "" and "b". LF followed by CR counts as two breaks.
        if (at < n && text[at] == u'\r')
            ++at;
        if (at < n && text[at] == u'\n')
            ++at;
    }
}

// Doubles each quote inside and adds one at both ends: a"b becomes "a""b". ExtractQuoted undoes
// it.
String Quoted(StringView text, Char quote)
{
    String out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    for (Char c : text) {
        out.push_back(c);
        if (c == quote)
            out.push_back(quote);
    }
    out.push_back(quote);
    return out;
}

// Reads a quoted item starting at the opening quote; a doubled quote stands for one. Ends past
// the closing quote, or at the end of the text when the quote is never closed.
String ExtractQuoted(StringView text, size_t& at, Char quote)
{
    String out;
    // Skips the opening quote without testing it; the caller has to have seen it at this position.
    ++at;
    while (at < text.size()) {
        if (text[at] == quote) {
            // A quote followed by another is content, a single one ends the item. From "a""b",c
            // the result is a"b, with at left on the comma.
            if (at + 1 < text.size() && text[at + 1] == quote) {
                out.push_back(quote);
                at += 2;
                continue;
            }
            ++at;
            break;
        }
        out.push_back(text[at++]);
    }
    return out;
}

String JoinDelimited(const Strings& list, Char delimiter, Char quote, bool strict)
{
    const int count = list.Count();
    // One empty line would otherwise join to empty text, which SplitDelimited reads as no lines. A
    // pair of quotes keeps the two cases apart.
    if (count == 1 && list.Get(0).empty())
        return String(2, quote);
    String out;
    for (int i = 0; i < count; ++i) {
        const String line = list.Get(i);
        // Quotes exactly where reading back needs them, plus for NUL. Blanks matter just in the
        // non-strict mode, where SplitDelimited would end an unquoted item at them.
        const bool needsQuotes = std::any_of(line.begin(), line.end(), [&](Char c) {
            return c == quote || c == delimiter || c == 0 || (!strict && IsBlank(c));
        });
        if (i > 0)
            out.push_back(delimiter);
        out.append(needsQuotes ? Quoted(line, quote) : line);
    }
    return out;
}

void SplitDelimited(Strings& list, StringView text, Char delimiter, Char quote, bool strict)
{
    list.BeginUpdate();
    try {
        // Runs inside the update, so clearing and refilling reach the list's listeners as one
        // change.
        list.Clear();
        size_t at = 0;
        const size_t n = text.size();
        auto skipBlanks = [&] {
            if (!strict)
                while (at < n && IsBlank(text[at]))
                    ++at;
        };
        skipBlanks();
        // Each pass reads one item and then at most one delimiter. Non-strict, a, "b c" d gives a,
        // b c and d, as a blank separates too. Strict, the second item starts with the blank, so
        // its quotes are ordinary text.
        while (at < n) {
            String item;
            if (text[at] == quote) {
                item = ExtractQuoted(text, at, quote);
            } else {
                const size_t start = at;
                while (at < n && text[at] != delimiter && (strict || !IsBlank(text[at])))
                    ++at;
                item.assign(text.substr(start, at - start));
            }
            list.Add(item);
            skipBlanks();
            if (at < n && text[at] == delimiter) {
                ++at;
                // A delimiter at the very end still announces an item: "a," gives "a" and "". The
                // loop would stop here without adding that last empty line.
                if (at == n)
                    list.Add(String());
                skipBlanks();
            }
        }
    } catch (...) {
        // Balances BeginUpdate before passing the error on; otherwise the count would stay raised
        // and the list would go on holding back its change events.
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

// Stable bottom-up merge sort of the positions 0..count-1. Only reads compare's results, so an
// inconsistent comparison still ends with some permutation.
std::vector<int> MergeSortOrder(int count, const std::function<int(int, int)>& compare)
{
    std::vector<int> order(static_cast<size_t>(count));
    std::vector<int> scratch(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    // Runs of width sorted positions are merged in pairs, doubling each pass: 5 entries take
    // passes of width 1, 2 and 4.
    for (size_t width = 1; width < size_t(count); width *= 2) {
        for (size_t low = 0; low < size_t(count); low += 2 * width) {
            // Both bounds are clamped to count, so a last run that is short or has no partner is
            // simply copied over.
            const size_t mid = std::min(low + width, size_t(count));
            const size_t high = std::min(low + 2 * width, size_t(count));
            size_t a = low, b = mid, out = low;
            // The right run wins only when strictly smaller. On a tie the left one goes first,
            // which is what makes the sort stable. compare receives original positions, not places
            // within the runs.
            while (a < mid && b < high)
                scratch[out++] = compare(order[b], order[a]) < 0 ? order[b++] : order[a++];
            while (a < mid)
                scratch[out++] = order[a++];
            while (b < high)
                scratch[out++] = order[b++];
        }
        // The merged runs become the input of the next pass, and the old order serves as scratch
        // space.
        order.swap(scratch);
    }
    return order;
}

} // namespace

// ---- Strings ------------------------------------------------------------------------------------

void Strings::IndexError(int index)
{
    throw EStringListError(u"List index out of bounds (" + IntToStr(index) + u")");
}

// Replaces a line by deleting and reinserting it, so the object is read first. This suits lists
// whose Delete does not free the object; StringList overrides it to change the text in place.
void Strings::Put(int index, const String& text)
{
    Object* object = Objects(index);
    BeginUpdate();
    try {
        Delete(index);
        InsertObject(index, text, object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// A list that does not override these two keeps no objects: reading gives null and storing does
// nothing.
Object* Strings::Objects(int) const { return nullptr; }
void Strings::PutObject(int, Object*) {}

// Goes through AddObject, so a list that overrides AddObject alone also governs Add.
int Strings::Add(const String& text) { return AddObject(text, nullptr); }

// Appends, and returns the count from before the insertion as the new line's index. A list that
// chooses the position itself has to override this, as StringList does.
int Strings::AddObject(const String& text, Object* object)
{
    const int index = Count();
    InsertObject(index, text, object);
    return index;
}

void Strings::InsertObject(int index, const String& text, Object* object)
{
    Insert(index, text);
    PutObject(index, object);
}

void Strings::AddStrings(const Strings& source)
{
    if (&source == this) {
        // Adding a list to itself doubles it; take a snapshot first.
        std::vector<std::pair<String, Object*>> copy;
        // The snapshot also fixes the number of lines to add; a loop over the growing list would
        // not end. An owning list repeats its lines without objects, so that no object gets
        // deleted twice.
        for (int i = 0; i < source.Count(); ++i)
            copy.emplace_back(source.Get(i), OwnsObjects() ? nullptr : source.Objects(i));
        BeginUpdate();
        try {
            for (auto& [text, object] : copy)
                AddObject(text, object);
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
        return;
    }
    // Two owners of one object would both delete it. With one owner or none the pointer is shared.
    const bool shareObjects = !(OwnsObjects() && source.OwnsObjects());
    BeginUpdate();
    try {
        for (int i = 0; i < source.Count(); ++i)
            AddObject(source.Get(i), shareObjects ? source.Objects(i) : nullptr);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Leaves out the encoding and the update count, which stay those of the receiving list.
void Strings::CopySettings(const Strings& source)
{
    m_name_value_separator = source.m_name_value_separator;
    m_delimiter = source.m_delimiter;
    m_quote_char = source.m_quote_char;
    m_strict_delimiter = source.m_strict_delimiter;
}

void Strings::Assign(const Strings& source)
{
    // Has to come before Clear, which would empty the source as well.
    if (&source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        CopySettings(source);
        AddStrings(source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void Strings::Exchange(int index1, int index2)
{
    BeginUpdate();
    try {
        // Text and object of the first line are saved before they are overwritten. The object is
        // stored again afterwards, so this relies on a PutObject that does not free what it
        // replaces.
        Object* object = Objects(index1);
        const String text = Get(index1);
        Put(index1, Get(index2));
        PutObject(index1, Objects(index2));
        Put(index2, text);
        PutObject(index2, object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// newIndex counts in the list after the removal: moving 0 to 2 in a b c d gives b c a d.
void Strings::Move(int currentIndex, int newIndex)
{
    if (currentIndex == newIndex)
        return;
    BeginUpdate();
    try {
        const String text = Get(currentIndex);
        Object* object = Objects(currentIndex);
        Delete(currentIndex);
        InsertObject(newIndex, text, object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Scans for the first match; the virtual CompareStrings lets each kind of list decide what counts
// as equal.
int Strings::IndexOf(StringView text) const
{
    for (int i = 0, n = Count(); i < n; ++i)
        if (CompareStrings(Get(i), text) == 0)
            return i;
    return -1;
}

int Strings::IndexOfName(StringView name) const
{
    for (int i = 0, n = Count(); i < n; ++i) {
        const String line = Get(i);
        const size_t at = line.find(m_name_value_separator);
        // Lines without a separator are passed over. The name ends at the first one, so "a=b=c" is
        // found under "a".
        if (at != String::npos && CompareStrings(StringView(line).substr(0, at), name) == 0)
            return i;
    }
    return -1;
}

// Compares pointers, so null finds the first line that has no object.
int Strings::IndexOfObject(const Object* object) const
{
    for (int i = 0, n = Count(); i < n; ++i)
        if (Objects(i) == object)
            return i;
    return -1;
}

bool Strings::Equals(const Strings& other) const
{
    const int n = Count();
    if (n != other.Count())
        return false;
    for (int i = 0; i < n; ++i)
        if (Get(i) != other.Get(i))
            return false;
    return true;
}

String Strings::Names(int index) const
{
    const String line = Get(index);
    const size_t at = line.find(m_name_value_separator);
    return at == String::npos ? String() : line.substr(0, at);
}

// An empty result can mean a missing name as well as a line with nothing after the separator;
// IndexOfName tells them apart.
String Strings::Values(StringView name) const
{
    const int index = IndexOfName(name);
    return index < 0 ? String() : ValueFromIndex(index);
}

void Strings::SetValues(StringView name, StringView value)
{
    const int index = IndexOfName(name);
    // An empty value removes the first line of that name, and does nothing when there is none.
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    String line(name);
    line.push_back(m_name_value_separator);
    line.append(value);
    // The new line may sort elsewhere in a sorted list, so index may no longer be its position
    // afterwards.
    if (index >= 0)
        ReplaceLine(index, line);
    else
        Add(line);
}

String Strings::ValueFromIndex(int index) const
{
    const String line = Get(index);
    const size_t at = line.find(m_name_value_separator);
    // Everything after the first separator belongs to the value: "a=b=c" gives "b=c".
    return at == String::npos ? String() : line.substr(at + 1);
}

void Strings::SetValueFromIndex(int index, StringView value)
{
    if (value.empty()) {
        Delete(index);
        return;
    }
    String line = Names(index);
    line.push_back(m_name_value_separator);
    line.append(value);
    ReplaceLine(index, line);
}

void Strings::ReplaceLine(int index, const String& text) { Put(index, text); }

// An empty list gives empty text and a single empty line gives CR LF, so SetText can tell the two
// apart when reading back.
String Strings::Text() const
{
    const int n = Count();
    String out;
    for (int i = 0; i < n; ++i) {
        out.append(Get(i));
        out.append(u"\r\n");
    }
    return out;
}

void Strings::SetText(StringView text)
{
    BeginUpdate();
    try {
        Clear();
        // Goes line by line through the virtual Add, so a list's own placing and duplicate rules
        // apply.
        SplitLines(text, [this](StringView line) { Add(String(line)); });
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

String Strings::DelimitedText() const { return JoinDelimited(*this, m_delimiter, m_quote_char, m_strict_delimiter); }

void Strings::SetDelimitedText(StringView text)
{
    SplitDelimited(*this, text, m_delimiter, m_quote_char, m_strict_delimiter);
}

String Strings::CommaText() const { return JoinDelimited(*this, u',', u'"', false); }

void Strings::SetCommaText(StringView text) { SplitDelimited(*this, text, u',', u'"', false); }

void Strings::LoadFromStream(Stream& stream)
{
    const std::string bytes = stream.ReadToEnd();
    TextEncoding encoding = TextEncoding::Ansi;
    // Decoded before the list is touched, so a failure in reading or decoding leaves the old lines
    // in place.
    const String text = DecodeText(bytes, &encoding);
    SetText(text);
    // Set last: if SetText raises, the list keeps its previous encoding.
    m_encoding = encoding;
}

void Strings::LoadFromFile(const String& fileName)
{
    FileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void Strings::SaveToStream(Stream& stream, TextEncoding encoding) const
{
    // The whole text is encoded before the first write, so an encoding failure writes nothing to
    // the stream.
    const std::string bytes = EncodeText(Text(), encoding);
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void Strings::SaveToFile(const String& fileName, TextEncoding encoding) const
{
    // Goes through the virtual SaveToStream, so a list that overrides it writes the same form to
    // files.
    SaveFileWhole(fileName, [&](Stream& file) { SaveToStream(file, encoding); });
}

namespace {

// The updates beginning on this thread, innermost first, while OnChanging is told of them: a list
// its handler frees is struck out here, and one whose handler ended the update is marked so.
struct UpdateStart {
    // Null once the list has been destroyed; BeginUpdate then leaves its members alone.
    const Strings* list;
    // The records live in the stack frames of BeginUpdate, so each is unlinked before its frame
    // ends, on return and on error alike.
    UpdateStart* outer;
    // Set by the EndUpdate that brings the count back to zero while the handler is still running.
    bool ended = false;
};
// One chain per thread: a list ended or destroyed from another thread is not found in it.
thread_local UpdateStart* t_update_starts = nullptr;

} // namespace

// Strikes the list out of every record on this thread, so a BeginUpdate still waiting for its
// handler does not touch the count of a destroyed list.
Strings::~Strings()
{
    for (UpdateStart* start = t_update_starts; start; start = start->outer)
        if (start->list == this)
            start->list = nullptr;
}

void Strings::BeginUpdate()
{
    // The count rises before the handler is told, so a BeginUpdate nested inside the handler only
    // counts and does not notify again.
    if (m_update_count++ != 0)
        return;
    UpdateStart start{this, t_update_starts, false};
    t_update_starts = &start;
    try {
        // May run a handler that ends the update or destroys this list. From here on the local
        // record is consulted before any member is used.
        SetUpdateState(true);
    } catch (...) {
        t_update_starts = start.outer;
        // An update refused as it begins (OnChanging raised) is not counted: its caller ends none.
        // A handler that ended it already, or freed the list, left nothing to take back.
        if (start.list && !start.ended)
            --m_update_count;
        throw;
    }
    t_update_starts = start.outer;
}

void Strings::EndUpdate()
{
    // A surplus EndUpdate is ignored, which keeps the count from going negative.
    if (m_update_count <= 0)
        return;
    // After two BeginUpdate calls the first EndUpdate only counts down from 2 to 1; the second
    // notifies. The count is already 0 by then, so changes a handler makes raise events of their
    // own.
    if (--m_update_count == 0) {
        for (UpdateStart* start = t_update_starts; start; start = start->outer)
            if (start->list == this)
                start->ended = true;
        // Stays the last step, since an OnChange handler may destroy the list.
        SetUpdateState(false);
    }
}

void Strings::SetUpdateState(bool) {}

int Strings::CompareStrings(StringView a, StringView b) const { return AnsiCompareText(a, b); }

// ---- StringList ---------------------------------------------------------------------------------

StringList::~StringList()
{
    // The handlers go first, so that nothing the destructors of owned objects do to this list can
    // still raise an event.
    OnChange = nullptr;
    OnChanging = nullptr;
    if (m_owns_objects)
        for (Item& item : m_items)
            delete item.object;
}

void StringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
}

// Guards the operations that pick a line's place or text directly, which could break the order
// Find depends on.
void StringList::CheckUnsorted() const
{
    if (m_sorted)
        throw EListError(u"Operation not allowed on sorted list");
}

// Runs before a modification, so a handler that raises leaves the list as it was. Within an update
// it stays silent, since the outermost BeginUpdate has already told the handler.
void StringList::Changing()
{
    if (UpdateCount() == 0 && OnChanging)
        OnChanging(this);
}

void StringList::Changed()
{
    if (UpdateCount() == 0 && OnChange)
        OnChange(this);
}

void StringList::SetUpdateState(bool updating)
{
    // Calls the handlers directly instead of through Changing: the count is already 1 here, and
    // Changing would stay silent.
    if (updating) {
        if (OnChanging)
            OnChanging(this);
    } else if (OnChange) {
        OnChange(this);
    }
}

// Lines the list treats as equal share one key. Sorting, Find and the hash all rely on it, so a
// change to the folding has to reach all three together.
String StringList::Key(StringView text) const { return m_case_sensitive ? String(text) : AnsiUpperCase(text); }

// Serves the inherited IndexOfName; IndexOf is overridden here and works with Key instead.
int StringList::CompareStrings(StringView a, StringView b) const
{
    return m_case_sensitive ? CompareStr(a, b) : AnsiCompareText(a, b);
}

void StringList::DropIndex() const
{
    std::lock_guard guard(m_index_lock);
    if (m_index_valid) {
        m_index.clear();
        m_index_valid = false;
    }
}

String StringList::Get(int index) const
{
    CheckIndex(index);
    return m_items[size_t(index)].text;
}

// Returns a reference into the list, which lasts until the list next changes; Get returns a copy.
const String& StringList::operator[](int index) const
{
    CheckIndex(index);
    return m_items[size_t(index)].text;
}

void StringList::ReplaceLine(int index, const String& text)
{
    if (!m_sorted) {
        Put(index, text);
        return;
    }
    // A sorted list cannot change a line in place: the new line moves to where it sorts.
    CheckIndex(index);
    if (m_items[size_t(index)].text == text)
        return;
    int at = 0;
    // Checked before anything is altered, so a refused duplicate leaves the line where it was.
    if (Find(text, at) && m_duplicates == dupError)
        throw EStringListError(u"String list does not allow duplicates");
    BeginUpdate();
    try {
        // Takes the object out of the line first, since Delete would free it in an owning list.
        Object* object = std::exchange(m_items[size_t(index)].object, nullptr);
        Delete(index);
        // Searched again because the deletion shifts positions: replacing the first of a, b, c
        // with d gives place 3 before and 2 after. Under dupIgnore an equal line swallows the new
        // one, and an owning list frees the object.
        if (Find(text, at) && m_duplicates == dupIgnore) {
            if (m_owns_objects)
                delete object;
        } else {
            InsertItem(at, text, object);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void StringList::Put(int index, const String& text)
{
    // Both checks come before Changing, so a refused call raises no event.
    CheckUnsorted();
    CheckIndex(index);
    Changing();
    m_items[size_t(index)].text = text;
    DropIndex();
    Changed();
}

Object* StringList::Objects(int index) const
{
    CheckIndex(index);
    return m_items[size_t(index)].object;
}

void StringList::PutObject(int index, Object* object)
{
    CheckIndex(index);
    Changing();
    // The new object is in place before the old one is deleted, so the list holds no dangling
    // pointer while that destructor runs. Storing the same object again must not delete it.
    Object* old = std::exchange(m_items[size_t(index)].object, object);
    if (m_owns_objects && old != object)
        delete old;
    Changed();
}

bool StringList::Find(StringView text, int& index) const
{
    // The sought text is folded once here; each line is folded as it is compared.
    const String key = Key(text);
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        const String& line = m_items[size_t(mid)].text;
        const int c = m_case_sensitive ? CompareStr(line, key) : CompareStr(AnsiUpperCase(line), key);
        if (c < 0) {
            low = mid + 1;
        } else {
            // A match does not stop the search but moves it left, so low ends on the first equal
            // line. In a b b c, b is hit at 1, then a at 0 moves low to 1. The absent text bb ends
            // at 3, where it would go.
            high = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    index = low;
    return found;
}

int StringList::AddObject(const String& text, Object* object)
{
    int index = Count();
    // Find sets index even when it finds nothing, giving the sorted place. On an unsorted list it
    // is not called, and index stays at the end.
    if (m_sorted && Find(text, index)) {
        // Returns the line already there and does not take the object, which remains the caller's.
        // dupAccept falls through and inserts before the equal lines, so the newest comes first.
        if (m_duplicates == dupIgnore)
            return index;
        if (m_duplicates == dupError)
            throw EStringListError(u"String list does not allow duplicates");
    }
    InsertItem(index, text, object);
    return index;
}

void StringList::Insert(int index, const String& text) { InsertObject(index, text, nullptr); }

void StringList::InsertObject(int index, const String& text, Object* object)
{
    CheckUnsorted();
    // An index equal to Count is allowed and appends.
    if (index < 0 || index > Count())
        IndexError(index);
    InsertItem(index, text, object);
}

// Checks nothing itself: the caller supplies a valid index, and on a sorted list the one that
// keeps the order.
void StringList::InsertItem(int index, const String& text, Object* object)
{
    Changing();
    m_items.insert(m_items.begin() + index, Item{text, object});
    {
        std::lock_guard guard(m_index_lock);
        if (m_index_valid) {
            // Count already includes the new line, so this is true for an append, where no stored
            // position shifts. Any other insertion invalidates the positions behind it.
            if (index == Count() - 1) {
                m_index.emplace(Key(text), index);  // keeps an earlier equal line's index
            } else {
                m_index.clear();
                m_index_valid = false;
            }
        }
    }
    Changed();
}

void StringList::Delete(int index)
{
    CheckIndex(index);
    Changing();
    Object* object = m_items[size_t(index)].object;
    m_items.erase(m_items.begin() + index);
    DropIndex();
    // Freed once the line and the hash are gone, so a destructor that looks at the list no longer
    // finds the object.
    if (m_owns_objects)
        delete object;
    Changed();
}

void StringList::Clear()
{
    // Clearing an empty list raises no events.
    if (m_items.empty())
        return;
    Changing();
    std::vector<Item> items;
    // The lines are moved out before any object is freed, so destructors see an empty list.
    items.swap(m_items);
    DropIndex();
    if (m_owns_objects)
        for (Item& item : items)
            delete item.object;
    Changed();
}

void StringList::Exchange(int index1, int index2)
{
    CheckUnsorted();
    CheckIndex(index1);
    CheckIndex(index2);
    if (index1 == index2)
        return;
    Changing();
    // Swaps text and object together, so an owning list frees nothing here.
    std::swap(m_items[size_t(index1)], m_items[size_t(index2)]);
    DropIndex();
    Changed();
}

void StringList::Move(int currentIndex, int newIndex)
{
    CheckUnsorted();
    CheckIndex(currentIndex);
    // newIndex has to be an existing position; Count itself is refused, unlike in InsertObject.
    CheckIndex(newIndex);
    if (currentIndex == newIndex)
        return;
    Changing();
    auto from = m_items.begin() + currentIndex;
    auto to = m_items.begin() + newIndex;
    // Rotating just the stretch between the two positions shifts the lines in between by one. In a
    // b c d, moving 0 to 2 gives b c a d, and moving 2 to 0 gives c a b d.
    if (currentIndex < newIndex)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
    DropIndex();
    Changed();
}

int StringList::IndexOf(StringView text) const
{
    if (m_sorted) {
        int index = 0;
        return Find(text, index) ? index : -1;
    }
    const int n = Count();
    if (n < IndexThreshold) {
        const String key = Key(text);
        for (int i = 0; i < n; ++i) {
            const String& line = m_items[size_t(i)].text;
            // Case folding keeps the length, so a length mismatch settles it without folding.
            if (line.size() == key.size() && (m_case_sensitive ? line == key : Key(line) == key))
                return i;
        }
        return -1;
    }
    // Held through both building and lookup, so concurrent readers do not build the hash at the
    // same time or read it half filled.
    std::lock_guard guard(m_index_lock);
    if (!m_index_valid) {
        m_index.clear();
        m_index.reserve(size_t(n));
        // emplace keeps the entry already there, so equal lines map to the first of them, as the
        // scan would report.
        for (int i = 0; i < n; ++i)
            m_index.emplace(Key(m_items[size_t(i)].text), i);
        m_index_valid = true;
    }
    const auto found = m_index.find(Key(text));
    return found == m_index.end() ? -1 : found->second;
}

void StringList::SetText(StringView text)
{
    BeginUpdate();
    try {
        Clear();
        // Asked after Clear, since bulk adding requires an empty list.
        if (CanAddInBulk()) {
            std::vector<Item> items;
            SplitLines(text, [&](StringView line) { items.push_back(Item{String(line), nullptr}); });
            AddInBulk(std::move(items));
        } else {
            Strings::SetText(text);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void StringList::AddStrings(const Strings& source)
{
    // Adding a list to itself needs the snapshot the inherited method takes; lists that cannot add
    // in bulk go line by line.
    if (&source == this || !CanAddInBulk()) {
        Strings::AddStrings(source);
        return;
    }
    const bool shareObjects = !(OwnsObjects() && source.OwnsObjects());
    std::vector<Item> items;
    items.reserve(size_t(source.Count()));
    // Read in full before the update begins, so a source that raises leaves this list untouched
    // and without events.
    for (int i = 0; i < source.Count(); ++i)
        items.push_back(Item{source.Get(i), shareObjects ? source.Objects(i) : nullptr});
    BeginUpdate();
    try {
        AddInBulk(std::move(items));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// dupError is left to the single adds, which raise at the offending line. The list must be empty
// because AddInBulk replaces its contents without merging.
bool StringList::CanAddInBulk() const { return m_sorted && m_items.empty() && m_duplicates != dupError; }

void StringList::AddInBulk(std::vector<Item> items)
{
    // Adding lines one by one to a sorted list moves half of it per line; an empty sorted list can
    // take them all at once, ending in the order the single adds would give: equal lines keep the
    // first one (dupIgnore) or come newest first (dupAccept).
    const int n = int(items.size());
    std::vector<String> keys;
    keys.reserve(items.size());
    for (const Item& item : items)
        keys.push_back(Key(item.text));
    const bool accept = m_duplicates == dupAccept;
    // Under dupAccept, ties are turned round by b - a: for lines B, a, b compared without case,
    // the order becomes a, b, B, as the later b goes before B.
    const std::vector<int> order = MergeSortOrder(n, [&](int a, int b) {
        const int c = CompareStr(keys[size_t(a)], keys[size_t(b)]);
        return c != 0 || !accept ? c : b - a;
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    const String* previous = nullptr;
    // Sorting has put equal keys side by side, so looking at the last line kept is enough to find
    // duplicates.
    for (int index : order) {
        // A dropped duplicate's object stays with whoever handed it in, as with a single Add.
        if (!accept && previous && *previous == keys[size_t(index)])
            continue;
        // Points into keys, which stay put, not into items, whose texts are being moved away.
        previous = &keys[size_t(index)];
        sorted.push_back(std::move(items[size_t(index)]));
    }
    // The sorted lines are complete by now, so a failure in preparing them leaves the list
    // unchanged.
    Changing();
    m_items.swap(sorted);
    DropIndex();
    Changed();
}

void StringList::SetSorted(bool sorted)
{
    if (sorted == m_sorted)
        return;
    if (sorted) {
        // Sorts before the flag is set, as Find needs the order from then on. Duplicates already
        // present stay, whatever the mode. Turning sorting off leaves the lines in their present
        // order.
        SortBy(nullptr);
    }
    m_sorted = sorted;
}

void StringList::SetCaseSensitive(bool caseSensitive)
{
    if (caseSensitive == m_case_sensitive)
        return;
    m_case_sensitive = caseSensitive;
    // The hash was built with keys of the old rule, and a sorted list has to be put in the order
    // of the new one. Lines that become equal through the change both stay.
    DropIndex();
    if (m_sorted)
        SortBy(nullptr);
}

void StringList::Sort()
{
    if (!m_sorted)
        SortBy(nullptr);
}

void StringList::CustomSort(const StringListSortCompare& compare)
{
    if (m_sorted || !compare)
        return;
    // The caller's comparison gets positions in the list as it stands; the lines move only after
    // the whole order is known.
    SortBy([&](int a, int b) { return compare(*this, a, b); });
}

// A null compare means the list's own order by Key. Either way the order is worked out before
// Changing, so a comparison that raises leaves the lines in place.
void StringList::SortBy(const std::function<int(int, int)>& compare)
{
    const int n = Count();
    if (n < 2)
        return;
    std::vector<int> order;
    if (compare) {
        order = MergeSortOrder(n, compare);
    } else {
        // Fold every line once instead of at each comparison.
        std::vector<String> keys;
        keys.reserve(size_t(n));
        for (const Item& item : m_items)
            keys.push_back(Key(item.text));
        order = MergeSortOrder(n, [&](int a, int b) { return CompareStr(keys[size_t(a)], keys[size_t(b)]); });
    }
    Changing();
    Permute(order);
    DropIndex();
    Changed();
}

// Each old index has to occur exactly once, since the items are moved out. For a b c, the order 2,
// 0, 1 gives c a b.
void StringList::Permute(const std::vector<int>& order)
{
    std::vector<Item> items;
    items.reserve(m_items.size());
    for (int from : order)
        items.push_back(std::move(m_items[size_t(from)]));
    m_items.swap(items);
}

} // namespace core
