// The scripts of the test providers. Their processor cuts with the provider's lexer (so that a ";"
// inside a bracketed or back-quoted name ends nothing), keeps a trigger
// ("CREATE [TEMP] TRIGGER ... END") together as a block, and knows a delimiter command of its own,
// "DELIMITER x", which no engine runs: it only changes the script's delimiter (a blank ends the new
// delimiter). The SQLite script runs its statements through the plain SQL command, the scripted one
// through the scripted provider's command, whose executions the scripted server logs.
#pragma once

#include "data/access/components/dascript.h"
#include "data/access/testing/sqlitesqltext.h"

namespace data::testing {

class TSQLiteScriptProcessor : public TDAScriptProcessor {
public:
    using TDAScriptProcessor::TDAScriptProcessor;

    TScriptParserClass GetParserClass() const override { return ScriptParserOf<TSQLiteParser>(); }
    void InitStatement() override;
    void CheckLexem(int Code, int& StatementType, bool& Omit) override;
    // A trigger's body is a block until the END that closes it.
    bool IsBlockStatement(int StatementType) override
    {
        return StatementType == stBlock && !m_blockEnded;
    }
    bool IsBlankEndsDelimiter() override { return true; }

private:
    int m_words = 0;      // the lexems of the statement that are neither blanks nor comments
    String m_first;       // the first of them, upper-cased
    String m_previous;    // the one before the current, upper-cased
    String m_word;        // the current one's buffer
    int m_caseDepth = 0;  // CASE ... END inside a trigger body
    bool m_blockEnded = false;
};

class TSQLiteDAScript : public TDAScript {
public:
    using TDAScript::TDAScript;
    TDAScriptProcessorClass GetProcessorClass() const override
    {
        return NewScriptProcessor<TSQLiteScriptProcessor>;
    }
};

// The scripted provider reads names with the plain SQL lexer, and so does its script.
class TScriptedScriptProcessor : public TSQLiteScriptProcessor {
public:
    using TSQLiteScriptProcessor::TSQLiteScriptProcessor;
    TScriptParserClass GetParserClass() const override { return ScriptParserOf<TSQLParser>(); }
};

class TScriptedDAScript : public TSQLiteDAScript {
public:
    using TSQLiteDAScript::TSQLiteDAScript;
    TDAScriptProcessorClass GetProcessorClass() const override
    {
        return NewScriptProcessor<TScriptedScriptProcessor>;
    }
    std::unique_ptr<TCustomDASQL> CreateCommand() override;
};

} // namespace data::testing
