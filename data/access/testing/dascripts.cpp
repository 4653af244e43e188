// The scripts of the test providers.
#include "data/access/testing/dascripts.h"

#include "data/access/testing/daconnections.h"

namespace data::testing {

namespace {

String UpperAsciiText(const String& Text)
{
    String result = Text;
    for (Char& ch : result)
        if (ch >= u'a' && ch <= u'z')
            ch = Char(ch - u'a' + u'A');
    return result;
}

} // namespace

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
    const String word = Code == LexemString ? String() : UpperAsciiText(FSt);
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
        if (m_caseDepth > 0)
            --m_caseDepth;
        else
            m_blockEnded = true;
    } else {
        m_blockEnded = false;
    }
    m_previous = word;
}

std::unique_ptr<TCustomDASQL> TScriptedDAScript::CreateCommand() { return std::make_unique<TScriptedDASQL>(); }

} // namespace data::testing
