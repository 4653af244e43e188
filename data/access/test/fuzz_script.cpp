// The script cutter over arbitrary text, and over the same bytes as a stream behind each signature
// (none, UTF-16 LE, UTF-8): it either lists statements that lie inside the text, in order, or raises
// one of our exceptions. The processor knows a "DELIMITER x" command, so delimiter changes are cut too.
#include "data/access/net/access.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/dascript.h"
#include "data/storage/storage.h"

#include "core/exception.h"
#include "core/stream.h"

#include <cstdlib>
#include <string>

using namespace data;

namespace {

class FuzzProcessor : public TDAScriptProcessor {
public:
    using TDAScriptProcessor::TDAScriptProcessor;
    TScriptParserClass GetParserClass() const override { return ScriptParserOf<TSQLParser>(); }
    void InitStatement() override { m_first = true; }
    void CheckLexem(int Code, int& StatementType, bool& Omit) override
    {
        TDAScriptProcessor::CheckLexem(Code, StatementType, Omit);
        if (Code == LexemBlank || Code == LexemComment)
            return;
        if (m_first && FSt == u"DELIMITER")
            FDelimiterState = dsDelimiter;
        m_first = false;
    }
    bool IsBlankEndsDelimiter() override { return true; }

private:
    bool m_first = true;
};

class FuzzScript : public TDAScript {
public:
    TDAScriptProcessorClass GetProcessorClass() const override { return NewScriptProcessor<FuzzProcessor>; }
};

void Check(FuzzScript& script, int64_t length)
{
    try {
        TDAStatements& list = script.Statements();
        int64_t previousEnd = -1;
        for (int i = 0; i < list.Count(); ++i) {
            const TDAStatement& statement = *list[i];
            if (statement.StartPos() <= previousEnd || statement.EndPos() < statement.StartPos() ||
                statement.EndPos() >= length)
                std::abort();
            previousEnd = statement.EndPos();
            (void)statement.SQL();
        }
    } catch (const core::Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = (InitStorageUnits(), InitAccessUnits(), true);
    (void)started;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        FuzzScript script;
        script.SQL().SetText(core::FromUtf8(bytes));
        Check(script, int64_t(script.SQL().Text().size()));
    }
    for (const char* signature : {"", "\xFF\xFE", "\xEF\xBB\xBF"}) {
        FuzzScript script;
        core::StringStream stream(signature + bytes);
        TDAScriptUtils::Open(&script, &stream);
        // Positions count characters, never more than the bytes.
        Check(script, int64_t(bytes.size()));
        TDAScriptUtils::Close(&script);
    }
    return 0;
}
