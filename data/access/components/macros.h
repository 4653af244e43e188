// Macros: named pieces of SQL text substituted into a statement before it reaches the provider. A
// statement refers to a macro by the macro character followed by a name ("&where"); the lexer decides
// what is a reference, so the character inside a string literal, a quoted identifier or a comment is
// plain text. TMacros::Scan rebuilds a collection from the names of a text, TMacros::Expand replaces
// the references by the values.
#pragma once

#include "core/collection.h"
#include "core/datetime.h"
#include "data/storage/parser.h"
#include "ui/binaryprops.h"

#include <functional>
#include <memory>
#include <vector>

namespace data {

// The character that starts a macro reference; "&" once the access units have started.
Char MacroChar();
void SetMacroChar(Char value);
void InitMacrosUnit();

// Makes the scanner that tokenises SQL for the macro scan and expansion.
using TMacroParserClass = std::function<std::unique_ptr<TSQLParser>(StringView Text)>;
TMacroParserClass DefaultSQLParserClass();

class TMacros;

class TMacro : public core::CollectionItem {
public:
    explicit TMacro(core::Collection* collection = nullptr);

    // ---- Properties ----
    const String& Name() const { return FName; }
    void SetName(StringView value) { FName = String(value); }
    const String& Value() const { return FValue; }
    // Notifies the owner when the value changes.
    void SetValue(StringView value);
    bool Active() const { return FActive; }
    void SetActive(bool value);
    // Whether the last change through Value or Active changed what a reference to the macro expands
    // to: a new value of an inactive macro does not.
    bool ExpansionChanged() const { return FExpansionChanged; }

    // The value trimmed, without one leading and one trailing apostrophe; written quoted, with the
    // apostrophes inside left as they are.
    String AsString() const;
    void SetAsString(StringView value);
    // Through AsString and the locale's date and time text.
    core::TDateTime AsDateTime() const;
    void SetAsDateTime(core::TDateTime value);
    // The value text as a number, unquoted either way.
    double AsFloat() const;
    void SetAsFloat(double value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);

    String DisplayName() const override;

protected:
    // To another macro: name, value and active flag through the setters.
    void AssignTo(core::Persistent& dest) const override;

private:
    friend class TMacros;
    String FName;
    String FValue;
    bool FActive = true;
    bool FExpansionChanged = true;

    String Expansion() const;
};

// What owns a macro collection (an SQL command, a dataset) and must hear that a value changed.
class IMacrosOwner {
public:
    // Macro: the one whose value or active flag changed; null when the collection changed as a whole.
    virtual void MacrosChanged(TMacros& Macros, TMacro* Macro) = 0;

protected:
    ~IMacrosOwner() = default;
};

class TMacros : public core::Collection {
public:
    // Owner is not owned; it is told of changes when it implements IMacrosOwner.
    explicit TMacros(core::Persistent* Owner = nullptr);

    TMacro* Items(int index) const { return static_cast<TMacro*>(Collection::Items(index)); }
    TMacro* operator[](int index) const { return Items(index); }

    const TMacroParserClass& ParserClass() const { return FParserClass; }
    void SetParserClass(TMacroParserClass Value);

    // Rebuilds the collection from the names referred to in SQL, keeping the values and flags of the
    // names it already holds. Left untouched (and silent) when nothing would change.
    void Scan(StringView SQL);
    // Replaces every reference in SQL by its macro's value; references to unknown names vanish.
    void Expand(String& SQL) const;
    // Whether Expand would put the value of the macro Name into SQL: a reference read by the lexer
    // (not one inside a literal, a comment or a quoted name, nor the start of a longer name), its
    // name compared as FindMacro compares. How an open dataset decides that a changed macro
    // concerns its statement.
    bool Refers(StringView SQL, StringView Name) const;

    TMacro* FindMacro(StringView Value) const;
    // EDatabaseError "Macro %s not found".
    TMacro* MacroByName(StringView Value) const;
    // Copies each macro of Value whose name is found here.
    void AssignValues(const TMacros& Value);
    // Same count and, in order, the same names, values and active flags.
    bool IsEqual(const TMacros& Value) const;

    // The value a reference expands to: empty for an inactive macro.
    virtual String GetMacroValue(const TMacro& Macro) const;

    // The read-only property "Data" of an older stored form (described in macros.cpp).
    std::vector<ui::BinaryProperty> BinaryProperties();
    void ReadData(core::Stream& Stream);
    // "MacroData" of the components that hold macros (described in macros.cpp). Reading takes every
    // record before anything changes, so a stream cut short leaves the macros as they were.
    void WriteMacroData(core::Stream& Out) const;
    void ReadMacroData(core::Stream& Bytes);

protected:
    // The platform's notification, then the owner's.
    void Update(core::CollectionItem* item) override;

private:
    struct Reference;
    std::vector<Reference> References(StringView SQL, bool QuotedString) const;

    TMacroParserClass FParserClass;
};

// A text of a stored property ("MacroData", "ParamData"): its length (uint32) and UTF-16 units.
void WriteStoredText(core::Stream& Out, StringView Text);
String ReadStoredText(core::Stream& Bytes);

} // namespace data
