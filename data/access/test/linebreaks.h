// The line breaks a text may hold inside a literal or a quoted name, each with the hex digits SQLite
// gives for it, for the tests that check such texts reach the database byte for byte.
#pragma once

namespace data::testing {

struct LineBreak {
    const char* name;
    const char16_t* text;
    const char16_t* hex;
};

inline constexpr LineBreak LineBreaks[] = {{"LF", u"\n", u"0A"},        {"CR LF", u"\r\n", u"0D0A"},
                                           {"CR", u"\r", u"0D"},        {"LF CR", u"\n\r", u"0A0D"},
                                           {"CR CR", u"\r\r", u"0D0D"}};

} // namespace data::testing
