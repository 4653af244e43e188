// Provider statement texts over arbitrary input: the "?" numbering keeps every other character and
// leaves no marker the lexer would find; the default-literal test agrees with itself across decimal
// separators; the ORDER BY scan takes only known fields and marks only taken ones descending.
#include "data/access/components/dasearch.h"
#include "data/storage/storage.h"

#include "core/convert.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

using namespace data;

namespace {

// Field names of the scan: A, B and C, and the column positions 1 to 3.
bool HasField(StringView Name) { return Name == u"A" || Name == u"B" || Name == u"C"; }
String FieldDefName(int Position) { return Position >= 1 && Position <= 3 ? String(1, Char(u'A' + Position - 1)) : String(); }

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

bool AllKnown(const String& List)
{
    if (List.empty())
        return true;
    for (size_t start = 0; start <= List.size();) {
        const size_t end = std::min(List.find(u';', start), List.size());
        if (!HasField(StringView(List).substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = (InitStorageUnits(), true);
    (void)started;
    const String input = core::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));

    String numbered;
    try {
        numbered = NumberQuestionMarks(input, NewParser<TSQLParser>);
    } catch (const core::Exception&) {
        return 0;  // the lexer refused a character
    }
    // Walking both texts: each "?" either stays or becomes the next ":n"; nothing else differs.
    size_t j = 0;
    int n = 0;
    for (const Char c : input) {
        if (c == u'?' && j < numbered.size() && numbered[j] == u':') {
            const String marker = u":" + core::IntToStr(++n);
            Check(numbered.compare(j, marker.size(), marker) == 0);
            j += marker.size();
        } else {
            Check(j < numbered.size() && numbered[j] == c);
            ++j;
        }
    }
    Check(j == numbered.size());
    // No marker is left for a second pass.
    Check(NumberQuestionMarks(numbered, NewParser<TSQLParser>) == numbered);

    String dot, comma;
    bool isDot = false, isComma = false;
    try {
        isDot = PlainDefaultLiteral(input, NewParser<TSQLParser>, true, u'.', dot);
        isComma = PlainDefaultLiteral(input, NewParser<TSQLParser>, true, u',', comma);
    } catch (const core::Exception&) {
        return 0;
    }
    Check(isDot == isComma);
    if (isDot) {
        const size_t point = dot.find(u'.');
        if (point != String::npos)
            dot[point] = u',';
        Check(dot == comma);
    }

    try {
        const TOrderFields order = ScanOrderFields(input, HasField, FieldDefName);
        Check(AllKnown(order.Fields) && AllKnown(order.DescFields));
    } catch (const core::Exception&) {
    }
    return 0;
}
