// The writer: layouts, escaping, numbers, the sinks, and round trips of generated documents.
#include "support/jsonarray.h"
#include "support/jsonobject.h"
#include "support/jsonreader.h"
#include "support/jsontable.h"
#include "support/jsonwriter.h"

#include "core/stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace support;
using core::String;

// The parsed text has a before b, but the expected texts put b first: members come out in the
// table's order, not the source's. Anything that changes that order changes these literals.
TEST(JsonWriter, CompactAndIndentedLayouts)
{
    JsonRef doc = ParseString(u"{\"a\":1,\"b\":[1,2]}");
    EXPECT_EQ(doc->AsJSon(), u"{\"b\":[1,2],\"a\":1}");
    // Each level adds one blank. An object puts every member and its closing brace on a new line,
    // while an array breaks once after its bracket and then keeps 1,2 and the closing bracket
    // together.
    EXPECT_EQ(doc->AsJSon(true), u"{\r\n \"b\": [\r\n  1,2],\r\n \"a\": 1\r\n}");
    for (bool indent : {false, true}) {
        // Empty containers must stay two characters long with indentation on as well, without a
        // line break inside.
        EXPECT_EQ(ParseString(u"{}")->AsJSon(indent), u"{}");
        EXPECT_EQ(ParseString(u"[]")->AsJSon(indent), u"[]");
        // CalcSize has to follow the writer unit for unit, so the written text is the measure in
        // both layouts.
        EXPECT_EQ(doc->CalcSize(indent), int64_t(doc->AsJSon(indent).size()));
    }
    // Deep levels take their blanks modulo 256.
    TJsonWriterString w;
    // The expected text holds no blanks at all: a plain string gets none of its own, whatever
    // level is passed in.
    TJsonObject::Make(u"x")->WriteValue(w, true, true, 300);
    EXPECT_EQ(w.View(), u"\"x\"");
}

TEST(JsonWriter, EscapeModes)
{
    struct Case {
        const char16_t* text;
        const char16_t* full;
        const char16_t* minimal;
    };
    const Case cases[] = {
        {u"\u00e9/\u00fc", u"\"\\u00e9\\/\\u00fc\"", u"\"\u00e9\\/\u00fc\""},
        {u"\u20ac", u"\"\\u20ac\"", u"\"\u20ac\""},
        {u"\u007f", u"\"\u007f\"", u"\"\u007f\""},
        {u"\"\\\b\t\n\f\r\u0001", u"\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\"", u"\"\\\"\\\\\b\t\n\f\r\u0001\""},
        {u"plain text", u"\"plain text\"", u"\"plain text\""},
    };
    for (const Case& c : cases) {
        JsonRef value = TJsonObject::Make(c.text);
        EXPECT_EQ(value->AsJSon(false, true), c.full);
        EXPECT_EQ(value->AsJSon(false, false), c.minimal);
        // The size counts units of the escaped output, not of the value. The first row has three
        // characters but gives 1 + 6 + 2 + 6 + 1 = 16.
        EXPECT_EQ(value->CalcSize(false, true), int64_t(String(c.full).size()));
    }
    // A NUL written unescaped does not cut the text.
    JsonRef nul = TJsonObject::Make(StringView(u"a\0b", 3));
    // The expected string needs its length of 5 spelled out, since a plain literal would end at
    // the NUL and compare only the quote and the a.
    EXPECT_EQ(nul->AsJSon(false, false), String(u"\"a\0b\"", 5));
    EXPECT_EQ(nul->AsJSon(false, true), u"\"a\\u0000b\"");
    EXPECT_EQ(nul->CalcSize(false, false), 5);

    JsonRef object = TJsonObject::Make(stObject);
    object->AsObject()->PutMember(u"k\u00e9", TJsonObject::Make(1));
    // Called without arguments, AsJSon writes the compact layout with escaping on, and member
    // names are escaped like values.
    EXPECT_EQ(object->AsJSon(), u"{\"k\\u00e9\":1}");
}

// Texts of every length up to a few blocks, with units that need escaping at every place, escape as
// the rules say in both modes and into every kind of output (text, sink, count), member names too.
TEST(JsonWriter, EscapingIsTheSameAtEveryLengthAndPlace)
{
    // The values sit on the edges of the rules: 31 is the last control character, 0x7f the last
    // unit left raw and 0x80 the first one escaped. 0x8000 and 0xffff have the top bit set, so a
    // signed 16-bit comparison would take them for negative numbers.
    const char16_t alphabet[] = {u'a', u'"', u'\\', u'/', 1, 8, 10, 31, 0x7f, 0x80, 0xe9, 0x4e2d, 0x8000, 0xffff};
    // A plain reference that handles one unit at a time, to compare with the real writer. It knows
    // short forms only for the control characters 8 and 10, so adding 9, 12 or 13 to the alphabet
    // needs a case here too.
    auto expected = [](const String& text, bool escape) {
        String out = u"\"";
        for (char16_t c : text) {
            const char* shortForm = nullptr;
            switch (c) {
            case u'"': shortForm = "\\\""; break;
            case u'\\': shortForm = "\\\\"; break;
            case u'/': shortForm = "\\/"; break;
            // Unlike the three forms above, this one depends on the mode. With escaping off,
            // shortForm stays null and the unit falls through to the last branch, which copies it
            // raw.
            case 8: shortForm = escape ? "\\b" : nullptr; break;
            case 10: shortForm = escape ? "\\n" : nullptr; break;
            default: break;
            }
            if (shortForm) {
                for (const char* p = shortForm; *p; ++p)
                    out += char16_t(*p);
            } else if (escape && (c < 32 || c > 127)) {
                // The longest result is a backslash, a u and four digits, which with the closing
                // NUL takes 7 of the 8 bytes.
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\u%04x", unsigned(c));
                for (const char* p = hex; *p; ++p)
                    out += char16_t(*p);
            } else {
                out += c;
            }
        }
        return out + u"\"";
    };
    // The seed is fixed, so a failing text comes up again on the next run.
    std::mt19937 random(5);
    for (int length = 0; length < 40; ++length) {
        for (int round = 0; round < 30; ++round) {
            // Starting from plain x and replacing about one unit in four leaves runs of ordinary
            // characters between the special ones, so both the copying of runs and the handling of
            // single units get exercised. Length 0 checks the bare pair of quotes.
            String text(size_t(length), u'x');
            for (char16_t& c : text)
                if (random() % 4 == 0)
                    c = alphabet[random() % std::size(alphabet)];
            for (bool escape : {false, true}) {
                const String want = expected(text, escape);
                JsonRef value = TJsonObject::Make(StringView(text));
                ASSERT_EQ(value->AsJSon(false, escape), want);
                ASSERT_EQ(value->CalcSize(false, escape), int64_t(want.size()));
                TJsonWriterString sink;
                value->WriteValue(sink, false, escape, 0);
                ASSERT_EQ(sink.View(), want);
                JsonRef object = TJsonObject::Make(stObject);
                // The same text serves as a member name, so the name must come out exactly as the
                // value did, with only the braces and the 1 around it. At length 0 this is an
                // empty name.
                object->AsObject()->PutMember(text, TJsonObject::Make(1));
                ASSERT_EQ(object->AsJSon(false, escape), u"{" + want + u":1}");
            }
        }
    }
}

TEST(JsonWriter, NumbersAreValidJsonWhateverTheValue)
{
    struct Case {
        double value;
        const char16_t* text;
    };
    // A whole number gets ".0" unless it is in exponent form, so 100 gives 100.0 but 1e15 gives
    // 1e+15. JSON has no notation for NaN or the infinities, hence null. Minus zero keeps its
    // sign.
    const Case cases[] = {
        {100, u"100.0"},
        {0.1, u"0.1"},
        {-2.5, u"-2.5"},
        {1e20, u"1e+20"},
        {1.5e-7, u"1.5e-07"},
        {1.0 / 3, u"0.333333333333333"},
        {123000000, u"123000000.0"},
        {1e15, u"1e+15"},
        {0.0001, u"0.0001"},
        {-0.0, u"-0.0"},
        {1e-300, u"1e-300"},
        {std::numeric_limits<double>::quiet_NaN(), u"null"},
        {std::numeric_limits<double>::infinity(), u"null"},
        {-std::numeric_limits<double>::infinity(), u"null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TJsonObject::Make(c.value)->AsJSon(), c.text);
    // The digits and layout are printf's "%.15g" (with ".0" after a whole number).
    std::mt19937_64 random(3);
    // The kinds of value overlap and the last matching condition wins. For i = 38 the value is set
    // for i % 3 == 2, again for i % 7 == 3, and finally for i % 11 == 5, which is the one tested.
    // Reordering the conditions changes the mix.
    for (int i = 0; i < 60000; ++i) {
        uint64_t bits = random();
        double value = 0;
        // Raw bits reach the whole range of exponents, the smallest and largest included. They can
        // also form a NaN or an infinity, which the check further down skips.
        std::memcpy(&value, &bits, sizeof(value));
        // The shift leaves 53 bits, which a double holds exactly. The exponent then runs from -80
        // to 39, giving both fractions and large whole numbers.
        if (i % 3 == 1)
            value = std::ldexp(double(int64_t(bits >> 11)), int(bits % 120) - 80);
        if (i % 3 == 2) {
            // Short decimals, as text read back gives.
            const int64_t scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
            // A numerator of at most nine digits is divided by a power of ten, so 1234 over 100
            // gives 12.34. Two further bits choose the sign and an extra factor of 1e5.
            value = double(int64_t(bits >> 16) % scale[bits % 10] * (bits & 0x100 ? -1 : 1)) /
                    double(scale[(bits >> 4) % 10]) * (bits & 0x200 ? 1e5 : 1);
        }
        // Dividing by 4096 leaves a finite decimal expansion that ends in 5. For example
        // 2000000000.015625 has 16 digits, so rounding it to 15 lies exactly halfway and shows
        // whether the tie is broken as printf does.
        if (i % 7 == 3)
            value = double(int64_t(bits >> 20) - (int64_t(1) << 43)) / 4096.0;  // exact ties at 15 digits
        if (i % 13 == 6)
            value = double(int64_t(bits % 4000000) - 2000000) / double(uint64_t(1) << (bits >> 40) % 40);  // few binary places
        if (i % 11 == 5)
            value = std::ldexp(double(bits >> 11), int(bits % 300) - 200);  // beyond 64-bit arithmetic
        if (!std::isfinite(value))
            continue;
        char expected[64];
        std::snprintf(expected, sizeof(expected), "%.15g", value);
        std::string text = core::ToUtf8(TJsonObject::Make(value)->AsJSon());
        // The ".0" is removed only where printf shows no point, since there it can only be the
        // writer's addition. That the writer does add it is checked by the table above, not here.
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0 && !std::strchr(expected, '.'))
            text.resize(text.size() - 2);
        ASSERT_EQ(text, expected);
    }
    // The smallest int64 has no positive counterpart in its type, so a conversion that simply
    // negates it first would overflow.
    EXPECT_EQ(TJsonObject::Make(std::numeric_limits<int64_t>::min())->AsJSon(), u"-9223372036854775808");
    // A whole double reads back as a double.
    EXPECT_EQ(ParseString(TJsonObject::Make(100.0)->AsJSon())->GetDataType(), stDouble);
}

TEST(JsonWriter, StreamsGetBytesAndNeverACutUnit)
{
    struct Case {
        const char16_t* text;
        bool escape;
        std::string bytes;
    };
    const Case cases[] = {
        {u"\u00e9", false, "\x22\xe9\x22"},
        {u"\u20ac", false, "\"\\u20ac\""},
        {u"\u20ac", true, "\"\\u20ac\""},
        {u"a/b", false, "\"a\\/b\""},
    };
    for (const Case& c : cases) {
        core::StringStream stream;
        EXPECT_EQ(TJsonObject::Make(c.text)->SaveTo(stream, false, c.escape), int64_t(c.bytes.size()));
        EXPECT_EQ(stream.DataString(), c.bytes);
    }
    // A long piece goes through a heap block.
    JsonRef big = TJsonObject::Make(String(3000, u'\u4e2d'));
    core::StringStream stream;
    // Two quotes and 3000 units of six bytes each make 18002 bytes, although escaping is off.
    EXPECT_EQ(big->SaveTo(stream, false, false), 2 + 3000 * 6);
    core::StringStream back(stream.DataString());
    EXPECT_EQ(ParseStream(back)->AsString(), String(3000, u'\u4e2d'));
}

TEST(JsonWriter, TextBufferGrowsAndTrims)
{
    TJsonWriterString w;
    EXPECT_EQ(w.Capacity(), 32);
    EXPECT_EQ(w.Append(u"", 0), 0);
    for (int i = 0; i < 100; ++i)
        w.Append(u"ab  ", 4);
    EXPECT_EQ(w.Length(), 400);
    // The room must cover the 400 units and the NUL that ends them.
    EXPECT_GE(w.Capacity(), 401);
    w.TrimRight();
    // Only the two blanks at the very end go, 400 - 2 = 398. Those inside the text stay, and the
    // NUL moves down to the new end.
    EXPECT_EQ(w.Length(), 398);
    EXPECT_EQ(w.Data()[398], 0);
    w.Reset();
    EXPECT_EQ(w.Length(), 0);
}

TEST(JsonWriter, TextBufferTakesValuesInPlaceAndKeepsItsRoom)
{
    JsonRef doc = TJsonObject::Make(stArray);
    for (int i = 0; i < 20000; ++i)
        doc->AsArray()->Add(TJsonObject::Make(int64_t(i)));
    // The text has 88890 digits, 19999 commas and 2 brackets, 108891 units in all, so the buffer
    // must grow far beyond its first 32.
    const String whole = doc->AsJSon();
    TJsonWriterString w;
    w.Append(u"x=");
    doc->WriteValue(w, false, true, 0);  // appended to what the buffer holds
    EXPECT_EQ(w.View(), u"x=" + whole);
    EXPECT_EQ(w.Data()[w.Length()], 0);
    // Written again after Reset, the text goes into the same memory.
    const char16_t* data = w.Data();
    const int capacity = w.Capacity();
    w.Reset();
    doc->WriteValue(w, false, true, 0);
    EXPECT_EQ(w.View(), whole);
    EXPECT_EQ(w.Data(), data);
    EXPECT_EQ(w.Capacity(), capacity);
    // The buffer still takes plain appends after a value.
    w.AppendUnit(u'!');
    EXPECT_EQ(w.View(), whole + u"!");
}

// A random document of every kind, nested a few levels.
JsonRef Generate(std::mt19937& random, int depth)
{
    // Kinds 6 and 7 are the containers. From depth 5 on only the first six are drawn, which ends
    // the recursion.
    const int kind = int(random() % (depth > 4 ? 6 : 8));
    switch (kind) {
    case 0:
        return TJsonObject::Make(stNull);
    case 1:
        return TJsonObject::Make(random() % 2 == 0);
    case 2:
        // The result is exact in a double but can have more than 15 digits, so the written text
        // may be a rounded form of it.
        return TJsonObject::Make(std::ldexp(double(int32_t(random())), int(random() % 40) - 20));
    case 3:
        // The product is formed in unsigned arithmetic, where wrapping round is defined. The
        // conversion then yields negative numbers as well.
        return TJsonObject::Make(int64_t(uint64_t(random()) * uint64_t(random()) * 4099u));
    case 4:
    case 5: {
        String text;
        // Between 0 and 7 units, a third of them from 1 to 0x3000 and the rest printable ASCII.
        // That range has neither NUL nor surrogates.
        for (int n = int(random() % 8); n > 0; --n)
            text += char16_t(random() % 3 == 0 ? 1 + random() % 0x3000 : 32 + random() % 95);
        return TJsonObject::Make(StringView(text));
    }
    case 6: {
        JsonRef array = TJsonObject::Make(stArray);
        for (int n = int(random() % 5); n > 0; --n)
            array->AsArray()->Add(Generate(random, depth + 1));
        return array;
    }
    default: {
        // A NUL written unescaped does not cut the text.
    JsonRef nul = TJsonObject::Make(StringView(u"a\0b", 3));
    EXPECT_EQ(nul->AsJSon(false, false), String(u"\"a\0b\"", 5));
    EXPECT_EQ(nul->AsJSon(false, true), u"\"a\\u0000b\"");
    EXPECT_EQ(nul->CalcSize(false, false), 5);

    JsonRef object = TJsonObject::Make(stObject);
        // The names contain a letter above 127 and a quote, so each needs escaping too.
        for (int n = int(random() % 5); n > 0; --n)
            object->AsObject()->PutMember(core::IntToStr(random() % 100) + u"\u00e9\"", Generate(random, depth + 1));
        return object;
    }
    }
}

// A container met again while it is being written is left out, on every output, whether it is held
// once or by several references; a container held twice but not around a cycle is written each time.
TEST(JsonWriter, ContainersMetAgainWhileWrittenAreLeftOut)
{
    // Taken before any value exists and compared at the end. Containers that hold each other keep
    // their counts above zero, so a cycle that is not cleared shows up as a difference.
    const int32_t live = JsonLiveValues();
    const auto array = [] { return TJsonObject::Make(stArray); };
    const auto object = [] { return TJsonObject::Make(stObject); };
    struct Case {
        const char* name;
        std::function<JsonRef(std::vector<JsonRef>& cycle)> make;  // cycle: containers to clear after
        const char16_t* text;
    };
    const Case cases[] = {
        {"array holding itself",
         [&](std::vector<JsonRef>& cycle) {
             JsonRef a = array();
             a->AsArray()->Add(TJsonObject::Make(int64_t(1)));
             // The second element is dropped together with its comma, which is why the text is
             // [1].
             a->AsArray()->Add(a);
             cycle.push_back(a);
             return a;
         },
         u"[1]"},
        {"member leading back to the top",
         [&](std::vector<JsonRef>& cycle) {
             JsonRef o = object(), inner = object();
             // Here a member is dropped, so its name and colon must go with it and the inner
             // object comes out empty.
             inner->AsObject()->PutMember(u"y", o);
             o->AsObject()->PutMember(u"x", inner);
             cycle.push_back(o);
             return o;
         },
         u"{\"x\":{}}"},
        {"shared, no cycle",
         [&](std::vector<JsonRef>&) {
             JsonRef shared = object();
             shared->AsObject()->PutMember(u"k", TJsonObject::Make(int64_t(1)));
             JsonRef a = array();
             a->AsArray()->Add(shared);
             a->AsArray()->Add(shared);
             return a;
         },
         u"[{\"k\":1},{\"k\":1}]"},
        {"cycle below the top through a singly held container",
         [&](std::vector<JsonRef>& cycle) {
             JsonRef p = array(), top = array();
             {
                 JsonRef q = array();  // held by p alone once this scope ends
                 q->AsArray()->Add(p);
                 p->AsArray()->Add(q);
             }
             top->AsArray()->Add(p);
             // Clearing p is enough: it releases q, and q in turn gives up its reference to p.
             cycle.push_back(p);
             return top;
         },
         u"[[[]]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<JsonRef> cycle;
        {
            // The inner block ends the life of doc and of the outputs before the cycle is cleared,
            // leaving the vector's references to do the clearing with.
            JsonRef doc = c.make(cycle);
            EXPECT_EQ(doc->AsJSon(), c.text);
            TJsonWriterString text;
            doc->WriteValue(text, false, false, 0);
            EXPECT_EQ(text.View(), c.text);
            EXPECT_EQ(doc->CalcSize(false, false), int64_t(std::char_traits<char16_t>::length(c.text)));
            core::MemoryStream stream;
            doc->SaveTo(stream, false, false);
            // Writing leaves the position behind the text, so it is moved back before reading.
            stream.SetPosition(0);
            EXPECT_EQ(core::FromUtf8(stream.ReadToEnd()), c.text);
        }
        for (const JsonRef& held : cycle)
            held->Clear(true);
    }
    EXPECT_EQ(JsonLiveValues(), live);
}

TEST(JsonWriter, CompactOutputReadsBackToItself)
{
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        JsonRef doc = Generate(random, 0);
        for (bool escape : {true, false}) {
            const String text = doc->AsJSon(false, escape);
            JsonRef back = ParseString(text, false);
            ASSERT_NE(back, nullptr) << core::ToUtf8(text);
            // Texts are compared instead of values, because a double may already be rounded in the
            // first text. Once it has 15 digits, reading and writing it again gives the same
            // digits. Member order has to survive the trip as well.
            EXPECT_EQ(back->AsJSon(false, escape), text);
            EXPECT_EQ(doc->CalcSize(true, escape), int64_t(doc->AsJSon(true, escape).size()));
        }
    }
}

} // namespace
