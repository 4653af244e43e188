// The reader's extended syntax, its nesting limit, reading streams and files, and the path language.
#include "support/jsonarray.h"
#include "support/jsonobject.h"
#include "support/jsonreader.h"
#include "support/jsontable.h"

#include "core/stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace support::test {
// Stored as a method value by the MethodCalls test. The results expected there are the base member
// of the object it is called on plus the arguments, such as 100 + 1 + 2 = 103.
void JsonSum(const JsonRef& self, const JsonRef& params, JsonRef& result);
}

namespace {

using namespace support;
using core::String;

// The compact, unescaped text of what the text reads as, or "<nil>".
String Reads(StringView text, bool partial = false)
{
    JsonRef value = ParseString(text, partial);
    if (!value)
        return u"<nil>";
    // Strings get single quotes so that a number can be told from a text that looks like one: "-5"
    // gives -5, while "+5" gives '+5'. A JSON null is a value and gives null; a failed read has no
    // value and gives <nil>.
    return value->GetDataType() == stString ? u"'" + value->AsString() + u"'" : value->AsJSon(false, false);
}

TEST(JsonReader, ExtendedSyntax)
{
    struct Case {
        const char16_t* text;
        const char16_t* reads;
    };
    // Unquoted text up to a delimiter is a string, with inner and trailing blanks kept in a name,
    // as "{a :1}" shows. Keywords count only in lower case. Text that is not a complete number,
    // such as "1-2" or "1.2.3", stays a string, and an integer outside the 64-bit range becomes a
    // double. A missing array item reads as an empty string, and an escaped NUL cuts the string
    // short.
    const Case cases[] = {
        {u"[1, 2,]", u"[1,2]"},
        {u"[,1]", u"[\"\",1]"},
        {u"[1,,2]", u"[1,\"\",2]"},
        {u"{a: 1}", u"{\"a\":1}"},
        {u"{a :1}", u"{\"a \":1}"},
        {u"{'a':'b'}", u"{\"a\":\"b\"}"},
        {u"{\"a\":1,}", u"{\"a\":1}"},
        {u"{\"a\":1,\"a\":2}", u"{\"a\":2}"},
        {u"[hello world, x]", u"[\"hello world\",\"x\"]"},
        {u"hello, world", u"'hello, world'"},
        {u"", u"''"},
        {u"   ", u"''"},
        {u"True", u"'True'"},
        {u"NULL", u"'NULL'"},
        {u"nullx", u"'nullx'"},
        {u"null", u"null"},
        {u"[true,false,null]", u"[true,false,null]"},
        {u"+5", u"'+5'"},
        {u".5", u"'.5'"},
        {u"-5", u"-5"},
        {u"1e3", u"1000.0"},
        {u"1.0", u"1.0"},
        {u"1-2", u"'1-2'"},
        {u"[1.2.3]", u"[\"1.2.3\"]"},
        {u"123456789012345678901234", u"1.23456789012346e+23"},
        {u"-9223372036854775808", u"-9223372036854775808"},
        {u"9999999999999999999", u"1e+19"},
        {u"-999999999999999999", u"-999999999999999999"},
        {u"-", u"'-'"},
        {u"[-0,007]", u"[0,7]"},
        {u"[1 /* c */ ,2 // x\n]", u"[1,2]"},
        {u"1 // x", u"1"},
        {u"1 /* x", u"1"},
        {u"\"\\u0041\\x42\"", u"'AB'"},
        {u"\"a\nb\"", u"'a\nb'"},
        {u"\"a\\u0000b\"", u"'a'"},
        {u"\"\\q\\/\\'\"", u"'q/''"},
        {u"{\"\\u00e9\":[]}", u"{\"\u00e9\":[]}"},
        {u"[\u4e2d\u6587, 2]", u"[\"\u4e2d\u6587\",2]"},
        // Failures.
        {u"{:1}", u"<nil>"},
        {u"[1 / 2]", u"<nil>"},
        {u"[1 /* c **/ 2]", u"<nil>"},
        {u"\"\\u12G4\"", u"<nil>"},
        {u"[1", u"<nil>"},
        {u"[[1] //", u"<nil>"},
        {u"{\"a\" 1}", u"<nil>"},
        {u"{\"a\":1 \"b\":2}", u"<nil>"},
        {u"[1 2]", u"<nil>"},
        {u"\"open", u"<nil>"},
        {u"1 2", u"<nil>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reads(c.text), c.reads) << core::ToUtf8(c.text);
    // The same text fails in the table above, where the whole input must be one value; with
    // partial set, reading ends after the first value and the rest is left alone.
    EXPECT_EQ(Reads(u"1 2", true), u"1");
}

TEST(JsonReader, ErrorsNameTheFault)
{
    struct Case {
        const char16_t* text;
        TJsonTokenizerError error;
    };
    const Case cases[] = {
        {u"{:1}", teParseObjectKeyName}, {u"[1 / 2]", teParseComment}, {u"\"\\u12G4\"", teParseString},
        {u"[1 2]", teParseArray},        {u"{a 1", teParseObjectKeySep}, {u"{a:1 2}", teParseObjectValueSep},
        {u"\"x", teParseEof},            {u"[1]", teSuccess},
    };
    for (const Case& c : cases) {
        // Reset for each row, so that an error from one text cannot pass for the result of the
        // next.
        TJsonTokenizerError error = teSuccess;
        ParseString(c.text, false, nullptr, 0, nullptr, stNull, &error);
        EXPECT_EQ(error, c.error) << core::ToUtf8(c.text);
    }
}

TEST(JsonReader, ThirtyOneNestedContainersReadAndThirtyTwoFail)
{
    // Puts the number 1 inside n arrays, so nested(2) is "[[1]]".
    auto nested = [](int n) {
        String text(size_t(n), u'[');
        text += u"1";
        text += String(size_t(n), u']');
        return text;
    };
    EXPECT_NE(ParseString(nested(31), false), nullptr);
    TJsonTokenizerError error = teSuccess;
    EXPECT_EQ(ParseString(nested(32), false, nullptr, 0, nullptr, stNull, &error), nullptr);
    EXPECT_EQ(error, teDepth);
    // Objects and arrays mixed, six levels deep, which is well within the limit.
    EXPECT_NE(ParseString(u"{a:{b:{c:[[{}]]}}}", false), nullptr);
}

// Decimals read as the full conversion reads them, bit for bit, whether they stand alone, sit in an
// array or are a member's value (the last two are read without a level of their own).
TEST(JsonReader, DecimalsReadAsTheFullConversionReadsThem)
{
    // The list holds the awkward cases: negative zero, values near a rounding boundary, the
    // smallest denormal, exponents out of range in both directions, and unfinished forms. "1." is
    // a complete number for from_chars, while "1e" is not, because only its "1" is consumed.
    std::vector<std::string> texts = {"0.0", "-0.0", "1.5", "1e22", "1e23", "1.0e-22", "1e-23", "0.000001",
                                      "123456789012345.6", "9007199254740993.0", "0.1234567890123456789",
                                      "4.9e-324", "1e-400", "1e400", "2.5E+3", "1.", "00.5", "1e", "1e+", "-1.25e-5",
                                      "999999999999999.0", "0.30000000000000004"};
    // A fixed seed makes the generator give the same texts in every run, so a failing one comes up
    // again.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        const int digits = 1 + int(random() % 17);
        // The point may stand before any digit or after the last. With point 0 the text begins
        // with "0."; with point equal to digits the loop writes no point and ".5" is added below.
        // Three digits and point 1 give a text like "4.07", two digits and point 2 one like
        // "47.5".
        const int point = int(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                text += d == 0 ? "0." : ".";
            // A first digit in front of the point is drawn from 1 to 9, so these texts have no
            // leading zeros; the remaining digits are drawn from 0 to 9.
            text += char('0' + (d == 0 && point != 0 ? 1 + random() % 9 : random() % 10));
        }
        if (point == digits || point == 0)
            text += point == digits ? ".5" : "";
        // About half of the texts get an exponent from -30 to 30, as random() % 61 lies between 0
        // and 60.
        if (random() % 2)
            text += "e" + std::to_string(int(random() % 61) - 30);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        double expected = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
        // Both conditions are needed: "1e400" is consumed whole but reports a range error, while
        // "1e" converts without an error but leaves the "e" behind. Either one is then expected to
        // read as a string.
        const bool isDouble = ec == std::errc() && end == text.data() + text.size();
        const String wide(text.begin(), text.end());
        const JsonRef alone = ParseString(wide, false);
        const JsonRef inArray = ParseString(u"[" + wide + u"]", false);
        const JsonRef asMember = ParseString(u"{\"v\":" + wide + u"}", false);
        ASSERT_TRUE(alone && inArray && asMember) << text;
        for (const JsonRef& value : {alone, inArray->AsArray()->GetItem(0), asMember->GetN(u"v")}) {
            ASSERT_EQ(value->GetDataType(), isDouble ? stDouble : stString) << text;
            // Comparing bits tells -0.0 from 0.0, which compare equal as doubles, and shows a
            // difference in the last place.
            if (isDouble)
                EXPECT_EQ(std::bit_cast<uint64_t>(value->AsDouble()), std::bit_cast<uint64_t>(expected)) << text;
            else
                EXPECT_EQ(value->AsString(), wide) << text;
        }
    }
}

// Values inside containers are read on a shorter path than a value alone; both give the same value,
// and both leave what that path cannot take (a NUL, a bad escape, keywords in other cases) to the machine.
TEST(JsonReader, ValuesInContainersReadAsValuesAlone)
{
    // The integers lie on both sides of the 64-bit limits: 9223372036854775807 is the largest
    // signed value and the next one no longer fits. Others stop part way through a keyword, a
    // number or an escape.
    const String texts[] = {u"\"plain\"", u"'single'", u"\"a\\\"b\\\\c\\/d\"", u"\"\\b\\f\\n\\r\\t\\q\"",
                            u"\"\\u4E2d\\x41\\u00e9\"", u"\"cut\\u0000here\"", u"\"bad\\u12G4\"", u"\"short\\x4\"",
                            u"true", u"false", u"null", u"True", u"nul", u"nullx", u"12", u"-1.5e3", u"1-2",
                            u"0", u"-0", u"007", u"-", u"1+", u"12e", u"123456789012345678", u"-123456789012345678",
                            u"1234567890123456789", u"9223372036854775807", u"9223372036854775808",
                            u"-9223372036854775808", u"-9223372036854775809", u"99999999999999999999"};
    for (const String& text : texts) {
        const JsonRef alone = ParseString(text, false);
        // The extra item puts a comma right after the value, while in the member below it is
        // followed by a closing brace, so both delimiters are met.
        const JsonRef inArray = ParseString(u"[" + text + u",0]", false);
        const JsonRef asMember = ParseString(u"{\"v\":" + text + u"}", false);
        // A text that fails alone, such as the one with a bad escape, has to make the whole array
        // and the whole object fail.
        if (!alone) {
            EXPECT_EQ(inArray, nullptr);
            EXPECT_EQ(asMember, nullptr);
            continue;
        }
        ASSERT_TRUE(inArray && asMember);
        for (const JsonRef& value : {inArray->AsArray()->GetItem(0), asMember->GetN(u"v")}) {
            // The type is compared as well as the written form, so values of different kinds
            // cannot pass by being written alike.
            EXPECT_EQ(value->GetDataType(), alone->GetDataType());
            EXPECT_EQ(value->AsJSon(), alone->AsJSon());
        }
    }
}

// A member read again replaces the first, whatever the kinds of the two values.
TEST(JsonReader, RepeatedMembersKeepTheLastValue)
{
    // The count is taken before the block and compared after it, when doc has been released. A
    // replaced value that was not freed, such as the first [1], would leave the count higher.
    const int32_t live = JsonLiveValues();
    {
        const JsonRef doc = ParseString(u"{\"a\":[1],\"b\":2,\"a\":{\"x\":1},\"b\":[3],\"c\":{},\"c\":4}", false);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->AsJSon(), u"{\"c\":4,\"b\":[3],\"a\":{\"x\":1}}");
    }
    EXPECT_EQ(JsonLiveValues(), live);
}

// Plain runs of texts and names are scanned several units at a time: an escape or the closing quote
// at any place among units of any size ends the run where it stands.
TEST(JsonReader, PlainRunsEndWhereTheirFirstSpecialUnitStands)
{
    // Nine units of very different size: plain ASCII, U+FFFF, U+0100 with a zero low byte and
    // U+8000 with the top bit set. A scan that tests several units together must not let one of
    // them disturb its neighbours.
    const String fill = u"ab\u4E2D\uFFFFc\u0100d\u8000e";
    struct Piece {
        const char16_t* text;  // as written between double quotes
        const char16_t* value;
    };
    // Three escapes, a single quote, which is ordinary text between double quotes, and an empty
    // piece, which leaves the run unbroken up to the closing quote.
    const Piece pieces[] = {{u"\\\"", u"\""}, {u"\\\\", u"\\"}, {u"\\n", u"\n"}, {u"'", u"'"}, {u"", u""}};
    // Runs up to and including the size, so the piece stands at ten places, from before the first
    // unit to after the last. With n = 2 and the newline escape, the text begins with ab, the
    // escape and then U+4E2D.
    for (size_t n = 0; n <= fill.size(); ++n) {
        for (const Piece& piece : pieces) {
            const String written = fill.substr(0, n) + piece.text + fill.substr(n);
            const String value = fill.substr(0, n) + piece.value + fill.substr(n);
            SCOPED_TRACE(core::ToUtf8(written));
            // The same text is read both as an array item and as a member name, so values and
            // names are checked together.
            const JsonRef doc = ParseString(u"[\"" + written + u"\",{\"" + written + u"\":1}]", false);
            ASSERT_NE(doc, nullptr);
            EXPECT_EQ(doc->AsArray()->GetItem(0)->AsString(), value);
            const JsonRef names = doc->AsArray()->GetItem(1)->AsObject()->GetNames();
            EXPECT_EQ(names->AsArray()->GetItem(0)->AsString(), value);
            // The reverse case: between single quotes a double quote is ordinary and must not end
            // the text.
            const JsonRef quoted = ParseString(u"'" + fill.substr(0, n) + u"\"" + fill.substr(n) + u"'", false);
            ASSERT_NE(quoted, nullptr);
            EXPECT_EQ(quoted->AsString(), fill.substr(0, n) + u"\"" + fill.substr(n));
        }
    }
}

// An object read from text keeps its first member's entry in its own block. Whichever member that is
// and in whatever order members are deleted, the others stay as they were; a member read twice keeps
// the last value; nothing is left behind.
TEST(JsonReader, ObjectsKeepTheirFirstMemberInTheirOwnBlock)
{
    const int32_t live = JsonLiveValues();
    const String names[] = {u"a", u"b", u"c", u"d", u"e"};
    const String values[] = {u"1", u"[2]", u"{\"x\":3}", u"\"four\"", u"\"five and more\""};
    // Tries the 25 pairs of which member is read first and which is deleted first.
    for (int first = 0; first < 5; ++first) {
        for (int deleted = 0; deleted < 5; ++deleted) {
            SCOPED_TRACE(first * 10 + deleted);
            String text = u"{";
            for (int i = 0; i < 5; ++i) {
                // Rotates the order of the members: first = 3 writes d, e, a, b, c. names[first]
                // is therefore the member whose entry lies in the object's own block.
                const int k = (first + i) % 5;
                text += (i ? u",\"" : u"\"") + names[k] + u"\":" + values[k];
            }
            JsonRef doc = ParseString(text + u"}", false);
            ASSERT_NE(doc, nullptr);
            JsonRef expected = TJsonObject::Make(stObject);
            // The comparison object gets its members from a to e whatever first is, so the
            // equality below also shows that the written order does not depend on the order of
            // reading.
            for (int k = 0; k < 5; ++k)
                expected->PutPathObject(names[k], ParseString(values[k], false));
            EXPECT_EQ(doc->AsJSon(), expected->AsJSon());
            // A copy has to carry over the member in the object's own block along with the others.
            EXPECT_EQ(doc->Clone()->AsJSon(), expected->AsJSon());
            for (int i = 0; i < 5; ++i) {
                // Steps of 2 modulo 5 reach each name once: deleted = 1 gives b, d, a, c, e. The
                // first member is thus removed at different stages, with others still present or
                // already gone.
                const String& name = names[(deleted + i * 2) % 5];
                EXPECT_NE(doc->Delete(name), nullptr) << core::ToUtf8(name);
                expected->Delete(name);
                EXPECT_EQ(doc->AsJSon(), expected->AsJSon());
            }
            // The object is empty by now; storing the first member again checks that it can still
            // be used after its own entry was deleted.
            doc->PutPathInteger(names[first], 6);
            EXPECT_EQ(doc->AsJSon(), u"{\"" + names[first] + u"\":6}");
        }
    }
    const JsonRef twice = ParseString(u"{\"a\":1,\"b\":2,\"a\":{\"x\":[3]},\"b\":\"bee\"}", false);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->AsJSon(), u"{\"b\":\"bee\",\"a\":{\"x\":[3]}}");
    twice->Clear(true);
    EXPECT_EQ(twice->AsJSon(), u"{}");
    // The one value more is the emptied object itself, which twice still holds; its members and
    // the documents of the loop are gone.
    EXPECT_EQ(JsonLiveValues(), live + 1);
}

// White space and comments may stand between any two tokens; the reader takes the short way over
// plain white space and the long one over comments, escapes and the end of a piece of a stream. Each
// document is also read from a stream with each of its characters in turn at a 1024-byte boundary.
TEST(JsonReader, WhiteSpaceAndCommentsBetweenTokens)
{
    struct Case {
        const char* text;
        const char16_t* reads;
    };
    const Case cases[] = {
        {"{ \"a\" : 1 , \"b\" :\t[ 1 ,\r\n2 ] , 'c' : { } }", u"{\"c\":{},\"b\":[1,2],\"a\":1}"},
        {"{/*c*/\"a\"/*c*/:/*c*/1/*c*/,/*c*/\"b\"/*c*/:/*c*/[/*c*/2/*c*/]/*c*/}", u"{\"b\":[2],\"a\":1}"},
        {"{ \"a\": // c\n {\"x\" :[ ] } , // c\n \"b\":[[3] , {} ] }", u"{\"b\":[[3],{}],\"a\":{\"x\":[]}}"},
        {"{\"a\\u0062\" : 1, \"q\\\"\":2}", u"{\"q\\\"\":2,\"ab\":1}"},
        {"[1 ,/*c*/2, 3 ,]", u"[1,2,3]"},
        {"{\"a\":1 ,/*c*/\"b\":2, \"c\" :3,}", u"{\"c\":3,\"b\":2,\"a\":1}"},
        {"{\"a\" 1}", u"<nil>"},
        {"{\"a\": 1 , }", u"{\"a\":1}"},
        {"[ 1 , , 2 ]", u"[1,\"\",2]"},
        {"{\"a\":1 /* open", u"<nil>"},
        // Closing brackets in a row, and one followed by white space and a comment or by the wrong closer.
        {"{\"a\":{\"b\":[[1],{\"c\":{}}]}}", u"{\"a\":{\"b\":[[1],{\"c\":{}}]}}"},
        {"[[1] /*c*/ ,{\"a\":[]}\t// c\n]", u"[[1],{\"a\":[]}]"},
        {"[{\"a\":1}}", u"<nil>"},
        {"{\"a\":[1]]}", u"<nil>"},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        // Adds no quotes around strings, since the rows that succeed are all objects or arrays.
        auto written = [](const JsonRef& value) { return value ? value->AsJSon(false, false) : String(u"<nil>"); };
        EXPECT_EQ(written(ParseString(core::FromUtf8(text), false)), c.reads) << text;
        for (size_t at = 0; at < text.size(); ++at) {
            // The blanks in front put character number at exactly on offset 1024, the first of the
            // second piece. For at = 3 there are 1021 blanks, and the three characters before it
            // fill offsets 1021 to 1023. Leading white space does not change the result, so the
            // same expectation holds for each split.
            core::StringStream stream(std::string(1024 - at, ' ') + text);
            EXPECT_EQ(written(ParseStream(stream, false)), c.reads) << text << " split before " << at;
        }
    }
}

TEST(JsonReader, StreamsEndTheTextWithTheData)
{
    struct Case {
        std::string bytes;
        const char16_t* reads;
    };
    // The end of the data ends a number or keyword that has no delimiter after it, and a line
    // comment too. An open array at that point is a failure, while an empty stream reads as an
    // empty string, as empty text does.
    const Case cases[] = {
        {"123", u"123"},
        {"123 ", u"123"},
        {"true", u"true"},
        {"", u"''"},
        {"{\"a\":[1,2]} // end", u"{\"a\":[1,2]}"},
        {"\xe9", u"'\u00e9'"},  // bytes are widened, not decoded
        {"[1,", u"<nil>"},
        {"1 x", u"<nil>"},
    };
    for (const Case& c : cases) {
        core::StringStream stream(c.bytes);
        JsonRef value = ParseStream(stream, false);
        const String got = !value ? u"<nil>"
                           : value->GetDataType() == stString ? u"'" + value->AsString() + u"'"
                                                              : value->AsJSon(false, false);
        EXPECT_EQ(got, c.reads) << c.bytes;
    }
    // Text across many 1024-byte pieces, with a token split at every boundary somewhere.
    std::string big = "[";
    // Each pass adds two items, a number and a string: i = 1 appends 7 and "s1". That makes 6000
    // items, the last of which, at index 5999, is "s2999".
    for (int i = 0; i < 3000; ++i)
        big += (i ? "," : "") + std::to_string(i * 7) + ",\"s" + std::to_string(i) + "\"";
    big += "]";
    core::StringStream stream(big);
    JsonRef value = ParseStream(stream, false);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->AsArray()->Length(), 6000);
    EXPECT_EQ(value->GetPathString(u"5999"), u"s2999");
    core::StringStream partial("1 2");
    // With partial set the second number in the stream is not an error, as with text in memory.
    EXPECT_EQ(ParseStream(partial, true)->AsInteger(), 1);
}

TEST(JsonReader, FilesReadAndWriteBack)
{
    // The random part of the name keeps runs at the same time from sharing a file. The guard
    // deletes the file when the test ends, even if an assertion returns early.
    const auto path = std::filesystem::temp_directory_path() / ("json_reader_test_" + std::to_string(std::random_device()()) + ".json");
    struct Remove {
        std::filesystem::path p;
        ~Remove() { std::filesystem::remove(p); }
    } guard{path};
    const String name = core::FromUtf8(path.string());
    JsonRef doc = ParseString(u"{\"a\":[1,2.5,\"\u20ac\"]}");
    EXPECT_GT(doc->SaveTo(name), 0);
    JsonRef back = ParseFile(name, false);
    ASSERT_NE(back, nullptr);
    // The euro sign lies outside Latin-1, so equality shows that writing and reading the file keep
    // such characters.
    EXPECT_EQ(back->AsJSon(), doc->AsJSon());
    EXPECT_EQ(ParseFile(name + u".missing"), nullptr);
}

TEST(JsonReader, PathsOnADocument)
{
    auto doc = [] { return ParseString(u"{\"a\":{\"b\":[10,20]}}"); };
    struct Case {
        const char16_t* path;
        const char16_t* json;  // of the root: the value reached, or <nil>
        const char16_t* result;
    };
    // What stands in brackets may itself be a path, looked up from the root. With x missing, as
    // with empty brackets, the result is 20, the last item; x = 0 gives 10 and a string gives
    // nothing. An index that is negative or past the end gives nothing either.
    const Case cases[] = {
        {u"a.b[1]", u"{}", u"20"},
        {u"a.b[5]", u"{}", u"<nil>"},
        {u"a.b[-1]", u"{}", u"<nil>"},
        {u"a.b[x]", u"{}", u"20"},
        {u"a.b[x]", u"{\"x\":0}", u"10"},
        {u"a.b[x]", u"{\"x\":\"s\"}", u"<nil>"},
        {u"a.b[]", u"{}", u"20"},
        {u"a.b", u"{}", u"[10,20]"},
        {u"a.c.d", u"{}", u"<nil>"},
        {u"a.b.c", u"{}", u"<nil>"},
        {u"a .b", u"{}", u"{\"b\":[10,20]}"},  // a blank ends the path
        {u"a.b[1] rest", u"{}", u"20"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, because Merge changes the root: it adds the row's members next
        // to a, where the path in brackets looks for them.
        JsonRef root = doc();
        root->Merge(ParseString(c.json), true);
        JsonRef value = root->GetPathObject(c.path);
        EXPECT_EQ(value ? value->AsJSon() : String(u"<nil>"), c.result) << core::ToUtf8(c.path);
    }
    TJsonTokenizerError error = teSuccess;
    JsonRef root = doc();
    // With a context object the text is evaluated as a path on it. A negative index reports
    // teEvalInt, and asking an array for a named member reports teEvalObject.
    ParseString(u"a.b[-1]", true, root.get(), 0, nullptr, stNull, &error);
    EXPECT_EQ(error, teEvalInt);
    ParseString(u"a.b.c", true, root.get(), 0, nullptr, stNull, &error);
    EXPECT_EQ(error, teEvalObject);
}

TEST(JsonReader, PathsCreateStoreAndDelete)
{
    JsonRef root = ParseString(u"{\"a\":{\"b\":[10,20]}}");
    // Levels that are missing are created on the way: a.c becomes an object, because a name
    // follows it, and d gets the requested type.
    JsonRef d = root->ForcePath(u"a.c.d", stArray);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetDataType(), stArray);
    EXPECT_EQ(root->GetPathObject(u"a.c")->GetDataType(), stObject);

    // When storing, empty brackets append to the array; when reading, they give the last item.
    root->PutN(u"a.b[]", TJsonObject::Make(30));
    EXPECT_EQ(root->GetPathObject(u"a.b")->AsJSon(), u"[10,20,30]");
    // Storing nullptr makes a member that holds a JSON null. For a missing member GetN also gives
    // a null value, while GetPathObject gives nullptr, so callers of the latter have to check.
    root->PutN(u"a.n", nullptr);
    EXPECT_EQ(root->GetPathObject(u"a.n")->GetDataType(), stNull);
    EXPECT_EQ(root->GetN(u"missing")->GetDataType(), stNull);
    EXPECT_EQ(root->GetPathObject(u"missing"), nullptr);

    // Delete hands back the removed value, and the later items move down by one.
    EXPECT_EQ(root->Delete(u"a.b[0]")->AsInteger(), 10);
    EXPECT_EQ(root->GetPathObject(u"a.b")->AsJSon(), u"[20,30]");
    // The array has two items, so storing at index 3 fills the gap at index 2 with null.
    root->PutPathInteger(u"a.b[3]", 5);
    EXPECT_EQ(root->GetPathObject(u"a.b")->AsJSon(), u"[20,30,null,5]");
    EXPECT_EQ(root->Delete(u"a")->GetDataType(), stObject);
    EXPECT_EQ(root->AsJSon(), u"{}");

    root->PutPathString(u"x.y", u"s");
    root->PutPathBoolean(u"x.t", true);
    root->PutPathDouble(u"x.f", 1.5);
    // On an object a number in a path is an ordinary member name; it acts as an index only when
    // the context is an array, as shown below.
    root->PutPathInteger(u"7", 7);
    EXPECT_EQ(root->GetPathString(u"x.y"), u"s");
    EXPECT_TRUE(root->GetPathBoolean(u"x.t"));
    EXPECT_EQ(root->GetPathDouble(u"x.f"), 1.5);
    EXPECT_EQ(root->GetPathInteger(u"7"), 7);
    // The typed getters give 0 or an empty text for a missing path, so their results alone do not
    // tell a missing member from a zero or empty one.
    EXPECT_EQ(root->GetPathInteger(u"nothing"), 0);
    EXPECT_EQ(root->GetPathString(u"nothing"), u"");
    // The member x exists but is an object, so asking for it as an array gives nullptr.
    EXPECT_EQ(root->GetPathArray(u"x"), nullptr);

    // Numbers index an array context directly.
    JsonRef array = ParseString(u"[1,2,3]");
    EXPECT_EQ(array->GetPathInteger(u"2"), 3);
    EXPECT_EQ(array->Delete(u"0")->AsInteger(), 1);
    EXPECT_EQ(array->AsJSon(), u"[2,3]");

    // An index no array can hold stores nothing and gives nil.
    JsonRef big = ParseString(u"{\"l\":[]}");
    // The index is above 2147483647, the largest signed 32-bit number. The flags ask for creating
    // and storing, yet the array has to stay empty.
    EXPECT_EQ(ParseString(u"l[3000000000]", true, big.get(), foCreatePath | foPutValue, TJsonObject::Make(1)), nullptr);
    EXPECT_EQ(big->AsJSon(), u"{\"l\":[]}");
}

TEST(JsonReader, MethodCalls)
{
    JsonRef root = ParseString(u"{\"base\":100,\"o\":{\"base\":1}}");
    // The method is stored at the root and inside o, and each call works on the object that holds
    // it: base is 100 for the first and 1 for the second.
    root->PutPathMethod(u"sum", test::JsonSum);
    root->PutPathMethod(u"o.sum", test::JsonSum);
    EXPECT_EQ(root->GetPathMethod(u"sum"), &test::JsonSum);
    EXPECT_EQ(root->GetPathInteger(u"sum(1, 2)"), 103);
    EXPECT_EQ(root->GetPathInteger(u"sum(5)"), 105);
    EXPECT_EQ(root->GetPathInteger(u"sum()"), 100);
    // The argument base is looked up from the root and gives 100, although the method runs on o,
    // whose own base is 1; the sum is 101.
    EXPECT_EQ(root->GetPathInteger(u"o.sum(base)"), 101);  // a bare name is a path from the context
    // A single value counts as one argument, 100 + 4. The text in the next call is read as an
    // array of arguments, 1 + 1 + 2 + 3 = 7.
    EXPECT_EQ(root->call(u"sum", TJsonObject::Make(4))->AsInteger(), 104);
    EXPECT_EQ(root->call(u"o.sum", u"[1,2,3]")->AsInteger(), 7);
    // The member base is a number and not a method, so calling it gives nothing.
    EXPECT_EQ(root->GetPathObject(u"base(1)"), nullptr);
    // A method value as context takes the argument list at once.
    JsonRef method = root->GetPathObject(u"sum");
    // Only the arguments are summed here, 2 + 3, as the context is the method value itself and no
    // object with a base member takes part.
    JsonRef result = ParseString(u"(2, 3)", true, method.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->AsInteger(), 5);
}

} // namespace
