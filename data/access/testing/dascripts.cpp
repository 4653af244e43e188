// The scripts of the test providers.
#include "data/access/testing/dascripts.h"

#include "data/access/testing/daconnections.h"

namespace data::testing {

namespace {

// Into the caller's buffer: a lexem a call, so no new string each time.
void UpperAsciiInto(const String& Text, String& Result)
{
    Result.assign(Text);
    for (Char& ch : Result)
        if (ch >= u'a' && ch <= u'z')
            ch = Char(ch - u'a' + u'A');
}

} // namespace

// Clears everything CheckLexem gathers about one statement. A word count carried over would keep
// the next CREATE from being seen as the first word. m_word needs no reset, as CheckLexem
// overwrites or clears it before reading it.
void TSQLiteScriptProcessor::InitStatement()
{
    m_words = 0;
    m_first.clear();
    m_previous.clear();
    m_caseDepth = 0;
    m_blockEnded = false;
}

void TSQLiteScriptProcessor::CheckLexem(int Code, int& StatementType, bool& Omit)
{
    TDAScriptProcessor::CheckLexem(Code, StatementType, Omit);
    if (Code == LexemBlank || Code == LexemComment || Code == LexemEnd)
        return;
    String& word = m_word;
    // A string literal counts as a word but keeps no text, so a quoted 'END' cannot close a block.
    if (Code == LexemString)
        word.clear();
    else
        UpperAsciiInto(FSt, word);
    ++m_words;
    if (m_words == 1) {
        m_first = word;
        if (word == u"DELIMITER")
            FDelimiterState = dsDelimiter;
    } else if (StatementType != stBlock) {
        const bool temporary = m_previous == u"TEMP" || m_previous == u"TEMPORARY";
        if (m_first == u"CREATE" && word == u"TRIGGER" && (m_words == 2 || (m_words == 3 && temporary)))
            StatementType = stBlock;
    } else if (word == u"CASE") {
        ++m_caseDepth;
    } else if (word == u"END") {
        // For "CASE WHEN a THEN b END; END" the first END takes the depth from 1 to 0, and only
        // the second ends the block.
        if (m_caseDepth > 0)
            --m_caseDepth;
        else
            m_blockEnded = true;
    } else {
        // A further lexem takes the end back.
        m_blockEnded = false;
    }
    // Swapping hands the old buffer to m_word for reuse.
    m_previous.swap(word);
}

std::unique_ptr<TCustomDASQL> TScriptedDAScript::CreateCommand() { return std::make_unique<TScriptedDASQL>(); }

} // namespace data::testing
