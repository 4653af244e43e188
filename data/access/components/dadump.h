// Dumps: the rows of tables, or of one query, written as SQL text (a header, then per table an empty
// line, an optional "DELETE FROM" line and one "INSERT INTO" line per row) into the component's SQL
// lines, a stream or a file, and restored by running such a text as a script.
//
// TDADump and TDADumpProcessor are bases: a provider's dump names its processor class, keeps the
// table list behind TableNames and supplies the header text.
#pragma once

#include "core/component.h"
#include "core/persistent.h"
#include "core/stream.h"
#include "core/stringlist.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dascript.h"

#include <functional>
#include <memory>
#include <string>

namespace data {

class TCustomDAConnection;
class TDADump;
class TSQLInfo;
class TField;

class TDADumpOptions : public core::Persistent {
public:
    explicit TDADumpOptions(TDADump* Owner) : FOwner(Owner) {}

    TDADump* Owner() const { return FOwner; }
    bool GenerateHeader() const { return FGenerateHeader; }
    void SetGenerateHeader(bool Value) { FGenerateHeader = Value; }
    bool AddDrop() const { return FAddDrop; }
    void SetAddDrop(bool Value) { FAddDrop = Value; }
    bool QuoteNames() const { return FQuoteNames; }
    void SetQuoteNames(bool Value) { FQuoteNames = Value; }
    bool CompleteInsert() const { return FCompleteInsert; }
    void SetCompleteInsert(bool Value) { FCompleteInsert = Value; }

protected:
    void AssignTo(core::Persistent& Dest) const override;

private:
    TDADump* FOwner;
    bool FGenerateHeader = true;
    bool FAddDrop = true;
    bool FQuoteNames = false;
    bool FCompleteInsert = false;
};

using TDABackupProgressEvent =
    THandler<void(core::Object* Sender, const String& ObjectName, int ObjectNum, int ObjectCount, int Percent)>;
using TDARestoreProgressEvent = THandler<void(core::Object* Sender, int Percent)>;

class TDADumpProcessor : public core::Object {
public:
    // ---- virtual operations, in slot order ----
    virtual void Backup(StringView Query);
    // Exception "To execute BackupQuery TableNames must have not more than one table" for a query
    // while the table list holds more than one name.
    virtual void CheckQuery(StringView Query);
    // A dataset of the connection whose record set exists and reads no extended field information.
    virtual std::unique_ptr<TCustomDADataSet> CreateQuery();
    virtual std::unique_ptr<TCustomDADataSet> CreateTableQuery() { return CreateQuery(); }
    virtual void BackupObjects() {}
    virtual void BackupObjectsEnd() {}
    virtual void BackupData(StringView Query);
    virtual void BackupTable(const String& TableName, const String& Query, int TableNum, int TableCount);
    virtual String GetFieldValueForDump(const TField& Field);
    // The SQL information service of the kept query's command (an assertion failure without it).
    virtual TSQLInfo& GetSQLInfo();
    virtual String QuoteName(StringView Name);

    explicit TDADumpProcessor(TDADump* Owner) : FOwner(Owner) {}
    ~TDADumpProcessor() override;
    // The base has no properties: any number is an assertion failure.
    virtual bool SetProp(int Prop, const core::Variant& Value);
    virtual bool GetProp(int Prop, core::Variant& Value);

    TDADump* Owner() const { return FOwner; }

protected:
    // The literals of GetFieldValueForDump for a float and a text. What
    // no literal gives back whole (an infinity, NaN, a text holding NUL) is refused here, so that the
    // dump fails and leaves nothing: a provider whose server reads such a value writes it instead.
    virtual String FloatLiteral(const TField& Field, double Value);
    virtual String TextLiteral(const TField& Field, StringView Value);
    // The literal of a variant field's value, by the kind it holds.
    String VariantLiteral(const TField& Field, const core::Variant& Value);
    // Bytes as a hexadecimal literal, which no code page or text conversion can alter.
    static String HexLiteral(const core::Variant::Bytes& Bytes);

    // One line of the dump: an entry of SQL, or a line of the stream.
    void AddLine(const String& Line);
    void AddLines(const core::Strings& Lines);
    void AddText(StringView Text);
    void AddHeader();
    String NormalizedName(StringView Name);

    TDADump* FOwner;
    std::unique_ptr<TCustomDADataSet> FQuery;  // kept for its command's SQL information service
};

using TDADumpProcessorClass = std::unique_ptr<TDADumpProcessor> (*)(TDADump* Owner);

template<class T>
std::unique_ptr<TDADumpProcessor> NewDumpProcessor(TDADump* Owner)
{
    return std::make_unique<T>(Owner);
}

class TDADump : public core::Component {
public:
    explicit TDADump(core::Component* Owner = nullptr);
    ~TDADump() override;

    void Loaded() override;

    // ---- virtual operations, in slot order ----
    virtual TDADumpProcessorClass GetProcessorClass() const;
    virtual void SetProcessor(std::unique_ptr<TDADumpProcessor> Value);
    virtual String GetTableNames() const;
    virtual void SetTableNames(StringView Value);
    virtual std::unique_ptr<TDADumpOptions> CreateOptions();
    virtual std::unique_ptr<TDAScript> CreateScript();
    // Exception "Connection is not defined" without a connection.
    virtual void BeginConnection();
    virtual void GetHeader(String& Header);

    // ---- operations ----
    void Backup();
    void BackupToStream(core::Stream& Stream, StringView Query = {});
    void BackupToFile(const String& FileName, StringView Query = {});
    // EDatabaseError "No SQL statement provided" for a blank query; the table list is kept.
    void BackupQuery(StringView Query);
    void Restore();
    void RestoreFromStream(core::Stream& Stream);
    void RestoreFromFile(const String& FileName);

    // ---- properties ----
    String TableNames() const { return GetTableNames(); }
    void SetTableNamesText(StringView Value) { SetTableNames(Value); }
    core::StringList& SQL() const { return *FSQL; }
    void SetSQL(const core::Strings& Value);
    bool Debug() const { return FDebug; }
    void SetDebug(bool Value) { FDebug = Value; }
    TCustomDAConnection* Connection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* Value);
    // Made on first use with CreateOptions: a constructor reaches only its own class's version.
    TDADumpOptions& Options() const;
    void SetOptions(const TDADumpOptions& Value) { Options().Assign(Value); }
    TDADumpProcessor* Processor() const { return FProcessor.get(); }
    bool DesignCreate() const { return FDesignCreate; }

    // Each runs behind the door of the dump's call (data/dataset/handlerdoor.h), which holds the dump
    // and its connection: a handler that frees the dump ends the call there (a backup to a stream or
    // file writes nothing), one that frees the connection stops it with an error. OnError is the
    // restore script's, whose door holds the script too.
    TDABackupProgressEvent OnBackupProgress{"a dump's OnBackupProgress"};
    TDARestoreProgressEvent OnRestoreProgress{"a dump's OnRestoreProgress"};
    TOnErrorEvent OnError{"a dump's OnError"};

protected:
    void AssignTo(core::Persistent& Dest) const override;
    void Notification(core::Component* AComponent, core::Operation Operation) override;

    void CheckProcessor();
    void InternalBackup(StringView Query);

    std::unique_ptr<TDADumpProcessor> FProcessor;
    TCustomDAConnection* FConnection = nullptr;
    std::unique_ptr<core::StringList> FSQL;
    std::unique_ptr<TDADumpOptions> FOptions;
    bool FDebug = false;
    bool FDesignCreate = false;
    // The names of the tables to dump, kept by a provider's TableNames.
    std::unique_ptr<core::StringList> FTables;

private:
    friend class TDADumpProcessor;
    class StreamWriter;

    void RunScript(TDAScript& Script, int64_t Length);
    // Runs Body, a public call, behind a door holding the dump and its connection.
    template <class Body> void Road(Body&& body);

    StreamWriter* FStream = nullptr;  // set only while BackupToStream runs
};

} // namespace data
