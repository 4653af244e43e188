/*
 * Compares the sequence of code and text pairs that TParser and TSQLParser return with expected
 * lists. Scan pulls lexems from a parser until LexemEnd, and ScanText builds and configures the
 * parser for it. The Lexer tests pass the text itself and also check positions, line counts,
 * lookups and errors. The LexerStream tests feed encoded bytes from a memory stream in blocks of
 * various sizes and expect the lexems and character positions that plain text would give. A stream
 * parser gets a raw pointer, so each test keeps its stream alive beside the parser.
 */
#include "data/storage/parser.h"

#include "core/codepage.h"
#include "core/exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace data;

namespace {

// Equality covers both members, so a right code with a wrong text still fails, and a whole scan
// can be checked in one comparison.
struct Lexem {
    int code;
    String text;
    friend bool operator==(const Lexem&, const Lexem&) = default;
};

// gtest finds this operator through the type's namespace and prints readable lexems on failure;
// the UTF-16 text has to become UTF-8 for a narrow stream.
std::ostream& operator<<(std::ostream& out, const Lexem& lexem)
{
    return out << lexem.code << " \"" << core::ToUtf8(lexem.text) << "\"";
}

// Starts wherever the parser stands and leaves it at the end, which lets callers check CurrPos and
// CurrLine afterwards. LexemEnd itself is not stored, so an empty input gives an empty vector.
std::vector<Lexem> Scan(TParser& parser)
{
    std::vector<Lexem> result;
    String text;
    for (int code; (code = parser.GetNext(text)) != LexemEnd;)
        result.push_back({code, text});
    return result;
}

// P cannot be deduced and must be named by the caller. The options are set before the first
// GetNext, so they hold for the whole text; by default comments and blanks are dropped.
template<class P>
std::vector<Lexem> ScanText(StringView text, bool omitComment = true, bool omitBlank = true)
{
    P parser(text);
    parser.SetOmitComment(omitComment);
    parser.SetOmitBlank(omitBlank);
    parser.SetDecSeparator(u".");
    return Scan(parser);
}

} // namespace

// Keywords come back upper-cased under their own codes, while identifiers keep their case.
TEST(Lexer, SqlLexemsCommentsAndQuoting)
{
    using V = std::vector<Lexem>;
    EXPECT_EQ(ScanText<TSQLParser>(u"select a from t -- x"),
              (V{{136, u"SELECT"}, {LexemIdent, u"a"}, {111, u"FROM"}, {LexemIdent, u"t"}}));
    EXPECT_EQ(ScanText<TSQLParser>(u"select a from t -- x", false),
              (V{{136, u"SELECT"}, {LexemIdent, u"a"}, {111, u"FROM"}, {LexemIdent, u"t"}, {LexemComment, u"-- x"}}));
    // A comment opener with nothing after it is still a comment lexem.
    EXPECT_EQ(ScanText<TSQLParser>(u"a--", false), (V{{LexemIdent, u"a"}, {LexemComment, u"--"}}));
    EXPECT_EQ(ScanText<TSQLParser>(u"a--"), (V{{LexemIdent, u"a"}}));
    // Two dashes open a comment only in SQL; the base parser gives two separate symbols. Its own
    // comment opener is the double slash, and the comment text stops before the line break.
    EXPECT_EQ(ScanText<TParser>(u"--//x\ny", false), (V{{13, u"-"}, {13, u"-"}, {LexemComment, u"//x"}, {LexemIdent, u"y"}}));
    // A doubled quote is not merged into one value: two string lexems come back, and a caller that
    // needs the full literal has to join them.
    EXPECT_EQ(ScanText<TSQLParser>(u"'it''s'"), (V{{LexemString, u"it"}, {LexemString, u"s"}}));
    // A quoted name keeps its quotes and case and is not looked up as a keyword; the bare word is.
    EXPECT_EQ(ScanText<TSQLParser>(u"\"Order\" order"), (V{{LexemIdent, u"\"Order\""}, {129, u"ORDER"}}));
    EXPECT_EQ(ScanText<TParser>(u"a_1#"), (V{{LexemIdent, u"a_1"}, {3, u"#"}}));
    EXPECT_EQ(ScanText<TSQLParser>(u"a_1#"), (V{{LexemIdent, u"a_1#"}}));
    // An unclosed comment runs to the end of the text instead of raising, as does the unclosed
    // string below.
    EXPECT_EQ(ScanText<TSQLParser>(u"x /* never ends", false), (V{{LexemIdent, u"x"}, {LexemComment, u"/* never ends"}}));
    // The star of the opener also serves as the star of the closer, so these three characters are
    // a complete comment and x lies outside it.
    EXPECT_EQ(ScanText<TSQLParser>(u"/*/x", false), (V{{LexemComment, u"/*/"}, {LexemIdent, u"x"}}));
    EXPECT_EQ(ScanText<TSQLParser>(u"'open"), (V{{LexemString, u"open"}}));
    EXPECT_EQ(ScanText<TParser>(u"a and b"), (V{{LexemIdent, u"a"}, {29, u"AND"}, {LexemIdent, u"b"}}));
    EXPECT_EQ(ScanText<TSQLParser>(u"a , b", true, false),
              (V{{LexemIdent, u"a"}, {LexemBlank, u" "}, {4, u","}, {LexemBlank, u" "}, {LexemIdent, u"b"}}));
    EXPECT_EQ(ScanText<TSQLParser>(u"a<b"), (V{{LexemIdent, u"a"}, {LexemSymbol, u"<"}, {LexemIdent, u"b"}}));

    // Only the returned text changes; keywords are still recognised in any case.
    TSQLParser lower(u"order Select");
    lower.SetUppered(false);
    EXPECT_EQ(Scan(lower), (V{{129, u"order"}, {136, u"Select"}}));
    TSQLParser quoted(u"'a'");
    quoted.SetQuotedString(true);
    EXPECT_EQ(Scan(quoted), (V{{LexemString, u"'a'"}}));
    TSQLParser plain(u"select");
    plain.SetOmitKeywords(true);
    EXPECT_EQ(Scan(plain), (V{{LexemIdent, u"select"}}));
}

TEST(Lexer, NumbersFollowTheDecimalSeparator)
{
    using V = std::vector<Lexem>;
    // The separator joins a number only when a digit follows, so the point after 7 becomes a
    // symbol of its own.
    EXPECT_EQ(ScanText<TSQLParser>(u"12.5 7."), (V{{LexemNumber, u"12.5"}, {LexemNumber, u"7"}, {5, u"."}}));
    TSQLParser comma(u"12.5");
    comma.SetDecSeparator(u",");
    EXPECT_EQ(Scan(comma), (V{{LexemNumber, u"12"}, {5, u"."}, {LexemNumber, u"5"}}));
}

TEST(Lexer, LinesColumnsPositionsAndBack)
{
    // Offsets are a 0, CR 1, LF 2, b 3, CR 4, c 5, LF 6, so after reading b the parser stands at
    // 4.
    TParser parser(u"a\r\nb\rc\n");
    String text;
    EXPECT_EQ(parser.GetNext(text), LexemIdent);
    EXPECT_EQ(parser.GetNext(text), LexemIdent);
    EXPECT_EQ(text, u"b");
    EXPECT_EQ(parser.CurrLine(), 1);
    EXPECT_EQ(parser.CurrCol(), 1);
    EXPECT_EQ(parser.PrevPos(), 1);  // before the scan, at the line break
    EXPECT_EQ(parser.CurrPos(), 4);
    EXPECT_EQ(parser.PrevLine(), 0);
    parser.Back();
    EXPECT_EQ(parser.CurrPos(), 1);
    EXPECT_EQ(parser.GetNext(text), LexemIdent);
    EXPECT_EQ(text, u"b");
    EXPECT_EQ(parser.PrevPrevPos(), 1);
    EXPECT_EQ(parser.GetNext(text), LexemIdent);
    EXPECT_EQ(parser.GetNext(text), LexemEnd);
    // Back does not restore the line counter: the second pass over the break counted it again.
    EXPECT_EQ(parser.CurrLine(), 4);
    // CR LF counts as one break and a lone CR or LF as one each, which makes three for this text.
    TParser once(u"a\r\nb\rc\n");
    EXPECT_EQ(Scan(once).size(), 3u);
    EXPECT_EQ(once.CurrLine(), 3);

    parser.ToBegin();
    EXPECT_EQ(parser.ToLexem(LexemEnd), LexemEnd);
    // The colons are at 2 and 5. ToLexem consumes its match, so the first call stops at 3, the
    // second leaves b as the next lexem, and the third runs to the end and returns false.
    parser.SetText(u"a := :b");
    EXPECT_TRUE(parser.ToLexem(u":"));
    EXPECT_EQ(parser.CurrPos(), 3);
    EXPECT_TRUE(parser.ToLexem(u":"));
    EXPECT_EQ(parser.GetNextCode(), LexemIdent);
    EXPECT_FALSE(parser.ToLexem(u":"));
    // The text is compared without regard to case, and numbers can be found as well as words.
    parser.SetText(u"x Yz 12");
    EXPECT_TRUE(parser.ToLexem(u"yz"));
    EXPECT_TRUE(parser.ToLexem(u"12"));
}

// The position does not move past the unknown character, so the second attempt raises the same
// error; a caller that catches it cannot get on by simply calling again.
TEST(Lexer, UnknownCharactersRaiseAndStayPut)
{
    TSQLParser parser(u"a \x07");
    EXPECT_EQ(parser.GetNextCode(), LexemIdent);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            parser.GetNextCode();
            ADD_FAILURE();
        } catch (const core::Exception& error) {
            EXPECT_EQ(error.Message(), u"Parser: The unknown symbol '\x07'  $0007");
        }
    }
}

// A lookup finds the leftmost entry equal to the text with its ASCII letters upper-cased, whether
// few entries share its first character (looked through in order) or many (halved).
TEST(Lexer, LexemListFindsTheLeftmostEqualEntry)
{
    // With two AB entries the first one's code, 1, wins. Only ASCII letters are folded: a
    // lower-case accented letter matches itself, and its upper-case form finds nothing.
    TLexemList few{{u"AB", 1}, {u"A", 2}, {u"ABC", 3}, {u"AB", 4}, {u"\u00E9T\u00E9", 5}};
    // K0 to K19 go in by number, which is not text order, as K10 sorts before K2. The second K7
    // must not hide the first, whose code is 8.
    TLexemList many;
    for (int i = 0; i < 20; ++i)
        many.Add(u"K" + core::IntToStr(i), i + 1);
    many.Add(u"K7", 99);
    const struct {
        const TLexemList* list;
        const char16_t* text;
        int code;
    } cases[] = {
        {&few, u"ab", 1},  {&few, u"a", 2},    {&few, u"aBc", 3},   {&few, u"abcd", 0},
        {&few, u"", 0},    {&few, u"b", 0},    {&few, u"\u00E9t\u00E9", 5}, {&few, u"\u00C9T\u00C9", 0},
        {&many, u"k7", 8}, {&many, u"K19", 20}, {&many, u"K0", 1},  {&many, u"K20", 0},
        {&many, u"K", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.list->Find(c.text), c.code) << core::ToUtf8(c.text);
}

// Swapping the arguments turns the sign, as 142 and 129 show, but the result is not confined to
// -1, 0 and 1.
TEST(Lexer, ClauseTable)
{
    TSQLParser parser(u"");
    EXPECT_EQ(parser.CompareClauseLexems(142, 129), -1);
    EXPECT_EQ(parser.CompareClauseLexems(129, 142), 1);
    EXPECT_EQ(parser.CompareClauseLexems(136, 142), -2);
    EXPECT_EQ(parser.CompareClauseLexems(113, 113), 0);
    EXPECT_EQ(parser.PosClauseLexem(117), 4);
    EXPECT_TRUE(parser.IsSelectModifier(107));
    // The select modifiers are read as such, whatever their case.
    for (const char16_t* text : {u"DISTINCT", u"distinct", u"ALL", u"All"}) {
        TSQLParser modifier(text);
        String lexem;
        EXPECT_TRUE(modifier.IsSelectModifier(modifier.GetNext(lexem))) << core::ToUtf8(text);
    }
    EXPECT_TRUE(parser.IsFunctionOrConst(u"NULL"));
    EXPECT_FALSE(parser.IsMacroAllowed(LexemString));
}

TEST(Lexer, AlternativeAndDollarQuotingInDescendants)
{
    class Quoting : public TSQLParser {
    public:
        explicit Quoting(StringView text) : TSQLParser(text)
        {
            FAlternativeQuoting = true;
            FDollarQuoting = true;
        }
    };
    // Only the bracket followed by a quote closes the first string, and only the full tag closes
    // the second, so the inner quote and dollar survive. The last dollar opens no tag and stays a
    // symbol.
    Quoting parser(u"q'[it's]' $tag$a$b$tag$ $1");
    EXPECT_EQ(Scan(parser), (std::vector<Lexem>{{LexemString, u"it's"}, {LexemString, u"a$b"}, {LexemSymbol, u"$"},
                                                {LexemNumber, u"1"}}));
}

// ---- stream mode --------------------------------------------------------------------------------

namespace {

// Writing leaves the position at the end, and the parser reads from the current position, so the
// stream is rewound first.
std::unique_ptr<core::MemoryStream> StreamOf(const TBytes& bytes)
{
    auto stream = std::make_unique<core::MemoryStream>();
    stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream->SetPosition(0);
    return stream;
}

} // namespace

TEST(LexerStream, SmallBlocksGiveTheLexemsOfTextMode)
{
    core::SetHostAnsiCodePage(936);
    String text = u"select \u4E2D\u6587, 'a long string value' from t -- comment\r\n where x = 12.5 /* \u6587 */;\n";
    // Five doublings give 32 copies with two line breaks each, hence the 64 lines expected below.
    for (int i = 0; i < 5; ++i)
        text += text;
    const std::vector<Lexem> expected = ScanText<TSQLParser>(text, false);
    Encoding* encodings[] = {&Encoding::UTF8(), &Encoding::Unicode(), &Encoding::GetEncoding(936)};
    for (Encoding* encoding : encodings) {
        // The small sizes cut through multi-byte characters, and the largest holds the whole text
        // in one block.
        for (int block : {1, 2, 3, 7, 64, 65536}) {
            auto stream = StreamOf(encoding->GetBytes(text));
            TSQLParser parser(stream.get(), encoding);
            parser.SetBlockSize(block);
            parser.SetOmitComment(false);
            parser.SetDecSeparator(u".");
            EXPECT_EQ(Scan(parser), expected) << encoding->CodePage() << " block " << block;
            // Positions count characters, not bytes, so the result is the same for each encoding.
            EXPECT_EQ(parser.CurrPos(), int64_t(text.size()));
            EXPECT_EQ(parser.CurrLine(), 64);
        }
    }
}

TEST(LexerStream, ACharacterAcrossABlockBoundaryReadsWhole)
{
    // Each identifier's second character straddles the boundary of 4-byte blocks.
    const String text = u"a\u4E2D b\u6587 c\u4E2D";
    for (Encoding* encoding : {&Encoding::UTF8(), &Encoding::GetEncoding(936)}) {
        auto stream = StreamOf(encoding->GetBytes(text));
        TParser parser(stream.get(), encoding);
        // In UTF-8 the second ideograph takes bytes 6 to 8, across the boundary at 8, and the
        // third takes 11 to 13, across the one at 12.
        parser.SetBlockSize(4);
        EXPECT_EQ(Scan(parser), (std::vector<Lexem>{{LexemIdent, u"a\u4E2D"}, {LexemIdent, u"b\u6587"},
                                                    {LexemIdent, u"c\u4E2D"}}));
    }
}

TEST(LexerStream, OffsetKeepsRelativePositionsSmallAndCurrPosAbsolute)
{
    String text;
    for (int i = 0; i < 2000; ++i)
        text += u"word" + core::IntToStr(i) + u"\n";
    auto stream = StreamOf(Encoding::Default().GetBytes(text));
    stream->SetPosition(0);
    TParser parser(stream.get(), nullptr);
    parser.SetBlockSize(256);
    EXPECT_EQ(parser.StreamLength(), int64_t(text.size()));
    String lexem;
    int count = 0;
    while (parser.GetNext(lexem) != LexemEnd) {
        ++count;
        // The line break in the search key keeps word1 from matching word10.
        const int64_t start = int64_t(text.find(u"word" + core::IntToStr(count - 1) + u"\n"));
        ASSERT_EQ(parser.CurrPos(), start + int64_t(lexem.size())) << count;
        ASSERT_EQ(parser.CurrCol(), int64_t(lexem.size()));
    }
    EXPECT_EQ(count, 2000);
    // The offset has moved along with the reading to within 600 characters of the end, while
    // CurrPos above stayed absolute.
    EXPECT_GT(parser.GetOffset(), int64_t(text.size()) - 600);
    EXPECT_EQ(parser.CurrLine(), 2000);
}

TEST(LexerStream, StartsAtTheStreamsPosition)
{
    auto stream = StreamOf(Encoding::UTF8().GetBytes(String(u"skip keep")));
    // The length counts from the position found at construction, and ToBegin returns there, not to
    // the start of the stream.
    stream->SetPosition(5);
    TSQLParser parser(stream.get(), &Encoding::UTF8());
    EXPECT_EQ(parser.StreamLength(), 4);
    EXPECT_EQ(Scan(parser), (std::vector<Lexem>{{LexemIdent, u"keep"}}));
    parser.ToBegin();
    EXPECT_EQ(Scan(parser), (std::vector<Lexem>{{LexemIdent, u"keep"}}));
}
