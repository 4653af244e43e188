// Dumps.
//
// A dump written to a stream or file is a sequence of lines, each followed by CR LF. The lines are in
// the system ANSI code page without signature while every character fits it; the first character
// that does not turns the whole dump (what was written before included) into UTF-8 behind EF BB BF,
// so that no text is lost. The script reader tells the two apart by that signature.
//
// A dump that fails leaves nothing of itself: restored, its first lines would delete rows that its
// missing ones were to put back.
#include "data/access/components/dadump.h"

#include "core/codepage.h"
#include "core/currency.h"
#include "core/datetime.h"
#include "core/fileio.h"
#include "core/format.h"
#include "data/access/components/accessutils.h"
#include "data/access/provider/crcommand.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/sqllines.h"
#include "data/access/provider/sqlinfo.h"
#include "data/dataset/dbtypes.h"
#include "data/dataset/field.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memds.h"
#include "data/storage/memutils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace data {

namespace {

const Char ConnectionFreed[] = u"A handler of the dump freed its connection";

[[noreturn]] void Abstract() { throw core::EAbstractError(u"Abstract Error"); }

bool IsAscii(StringView Text)
{
    for (Char ch : Text)
        if (ch >= 0x80)
            return false;
    return true;
}

String Ascii(const char* Text, size_t Length)
{
    String result(Length, u' ');
    for (size_t i = 0; i < Length; ++i)
        result[i] = Char(static_cast<unsigned char>(Text[i]));
    return result;
}

// The shortest text that reads back as the same double, with "." as separator.
String FloatText(double Value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return Ascii(buffer, size_t(result.ptr - buffer));
}

// Milliseconds are written only when there are some: the plain formats would drop them.
String DateTimeText(core::TDateTime Value, bool WithDate, bool WithTime)
{
    char buffer[64];
    int length = 0;
    if (WithDate) {
        int year = 0, month = 0, day = 0;
        core::DecodeDate(Value, year, month, day);
        length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    }
    if (WithTime) {
        int hour = 0, minute = 0, second = 0, msec = 0;
        core::DecodeTime(Value, hour, minute, second, msec);
        length += std::snprintf(buffer + length, sizeof buffer - size_t(length), "%s%02d:%02d:%02d",
                                WithDate ? " " : "", hour, minute, second);
        if (msec != 0)
            length += std::snprintf(buffer + length, sizeof buffer - size_t(length), ".%03d", msec);
    }
    return u"'" + Ascii(buffer, size_t(length)) + u"'";
}

// A blob field reads as null when it is empty; its store tells an empty value, which the dump
// keeps, from a null one.
bool StoredNull(const TField& Field)
{
    auto* dataset = dynamic_cast<TMemDataSet*>(Field.DataSet());
    TFieldDesc* desc = dataset && Field.IsBlob() ? dataset->GetFieldDesc(&Field) : nullptr;
    RecordBuffer recBuf = nullptr;
    if (!desc || !dataset->GetActiveRecBuf(recBuf))
        return Field.IsNull();
    return dataset->Data()->GetNull(desc->FieldNo, recBuf);
}

} // namespace

// ---- stream output --------------------------------------------------------------------------------

// Buffers the lines of BackupToStream and switches the dump to UTF-8 when a line needs it.
class TDADump::StreamWriter {
public:
    explicit StreamWriter(core::Stream& Stream)
        : m_stream(Stream), m_start(Stream.Position()), m_size(Stream.Size()) {}

    void AddLine(const String& Line)
    {
        if (m_utf8 || IsAscii(Line)) {
            m_buffer += m_utf8 ? core::ToUtf8(Line) : std::string(Line.begin(), Line.end());
        } else if (core::FitsCodePage(Line)) {
            m_buffer += core::ToAnsi(Line);
        } else {
            SwitchToUtf8();
            m_buffer += core::ToUtf8(Line);
        }
        m_buffer += "\r\n";
        if (m_buffer.size() >= 64 * 1024)
            Flush();
    }

    void Flush()
    {
        if (m_buffer.empty())
            return;
        KeepOverwritten(m_stream.Position() + int64_t(m_buffer.size()));
        m_flushed = true;
        m_stream.WriteBuffer(m_buffer.data(), int64_t(m_buffer.size()));
        m_buffer.clear();
    }

    // Takes back what was written: the stream holds what it held before, at the size it had, and
    // stands where the dump began. Untouched when nothing reached it.
    void Discard() noexcept
    {
        m_buffer.clear();
        if (!m_flushed)
            return;
        try {
            m_stream.SetSize(m_size);
            if (m_kept_all && !m_overwritten.empty()) {
                m_stream.SetPosition(m_start);
                m_stream.WriteBuffer(m_overwritten.data(), int64_t(m_overwritten.size()));
            }
            m_stream.SetPosition(m_start);
        } catch (...) {
            // A stream that cannot be set back keeps the bytes; the backup's error is the one reported.
        }
    }

private:
    // Reads the stream's own bytes that a write up to end will cover, the first time they are
    // covered. The writes run on from the start, so they are the next ones after those kept.
    void KeepOverwritten(int64_t end)
    {
        const int64_t from = m_start + int64_t(m_overwritten.size());
        const int64_t to = std::min(end, m_size);
        if (!m_kept_all || to <= from)
            return;
        const int64_t position = m_stream.Position();
        try {
            std::string bytes(size_t(to - from), '\0');
            m_stream.SetPosition(from);
            m_stream.ReadBuffer(bytes.data(), to - from);
            m_overwritten += bytes;
        } catch (...) {
            // A stream that cannot be read back: a failed dump leaves its bytes over the old ones.
            m_kept_all = false;
        }
        m_stream.SetPosition(position);
    }

    // Everything written so far fitted the code page, so it reads back exactly; its UTF-8 form is
    // never shorter, so it overwrites all of it.
    void SwitchToUtf8()
    {
        Flush();
        const int64_t written = m_stream.Position() - m_start;
        std::string ansi(size_t(written), '\0');
        m_stream.SetPosition(m_start);
        m_stream.ReadBuffer(ansi.data(), written);
        m_buffer = "\xEF\xBB\xBF" + core::ToUtf8(core::FromAnsi(ansi));
        m_stream.SetPosition(m_start);
        m_utf8 = true;
    }

    core::Stream& m_stream;
    int64_t m_start;
    int64_t m_size;  // before the dump
    std::string m_buffer;
    std::string m_overwritten;  // the stream's bytes from the start that the dump wrote over
    bool m_kept_all = true;
    bool m_flushed = false;
    bool m_utf8 = false;
};

// ---- options ----------------------------------------------------------------------------------------

void TDADumpOptions::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TDADumpOptions*>(&Dest);
    if (!dest) {
        core::Persistent::AssignTo(Dest);
        return;
    }
    dest->FGenerateHeader = FGenerateHeader;
    dest->FAddDrop = FAddDrop;
    dest->FQuoteNames = FQuoteNames;
    dest->FCompleteInsert = FCompleteInsert;
}

// ---- processor --------------------------------------------------------------------------------------

TDADumpProcessor::~TDADumpProcessor() = default;

void TDADumpProcessor::Backup(StringView Query)
{
    const String query = core::Trim(Query);
    CheckQuery(query);
    core::StringList& sql = FOwner->SQL();
    sql.BeginUpdate();
    // A progress handler may free the dump, and its text with it.
    struct EndUpdate {
        core::StringList& List;
        ComponentWatch Owner;
        ~EndUpdate()
        {
            if (!Owner.Gone())
                List.EndUpdate();
        }
    } endUpdate{sql, ComponentWatch(FOwner)};
    SQLLines before;
    before.Assign(sql);
    sql.Clear();
    try {
        AddHeader();
        BackupObjects();
        BackupData(query);
        BackupObjectsEnd();
    } catch (...) {
        if (!endUpdate.Owner.Gone())
            sql.Assign(before);
        throw;
    }
}

void TDADumpProcessor::CheckQuery(StringView Query)
{
    if (!Query.empty() && FOwner->FTables->Count() > 1)
        throw core::Exception(u"To execute BackupQuery TableNames must have not more than one table");
}

std::unique_ptr<TCustomDADataSet> TDADumpProcessor::CreateQuery()
{
    std::unique_ptr<TCustomDADataSet> query = FOwner->Connection()->CreateDataSet();
    TDBAccessUtils::CheckConnection(query.get());
    TDBAccessUtils::GetIRecordSet(query.get())->SetProp(PropExtendedFieldsInfo, false);
    // An empty text read as null would be written as NULL.
    TDBAccessUtils::GetIRecordSet(query.get())->SetProp(PropEnableEmptyStrings, true);
    return query;
}

void TDADumpProcessor::BackupData(StringView Query)
{
    if (!FQuery)
        FQuery = CreateQuery();
    if (!Query.empty()) {
        BackupTable({}, String(Query), 1, 1);
        return;
    }
    core::StringList names;
    if (FOwner->FTables->Count() > 0) {
        for (int i = 0; i < FOwner->FTables->Count(); ++i)
            names.Add(NormalizedName(FOwner->FTables->Get(i)));
    } else {
        FOwner->Connection()->GetTableNames(names);
        for (int i = 0; i < names.Count(); ++i)
            names.Put(i, QuoteName(names.Get(i)));
    }
    for (int i = 0; i < names.Count(); ++i)
        BackupTable(names.Get(i), {}, i + 1, names.Count());
}

void TDADumpProcessor::BackupTable(const String& TableName, const String& Query, int TableNum, int TableCount)
{
    std::unique_ptr<TCustomDADataSet> query = CreateTableQuery();
    query->SQL().SetText(Query.empty() ? u"SELECT * FROM " + TableName : Query);
    query->Open();
    String name = TableName;
    if (name.empty()) {
        TCRTablesInfo* tables = query->GetTablesInfo();
        if (!tables || tables->Count() != 1)
            throw core::Exception(u"Query must contain one table");
        name = NormalizedName(tables->Items(0)->TableName());
    }
    AddLine({});
    const TDADumpOptions& options = FOwner->Options();
    if (options.AddDrop())
        AddLine(u"DELETE FROM " + name + u";");
    if (query->IsEmpty()) {
        query->Close();
        return;
    }
    String prefix = u"INSERT INTO " + name;
    const TFields& fields = query->Fields();
    if (options.CompleteInsert()) {
        prefix += u"(";
        for (int i = 0; i < fields.Count(); ++i)
            prefix += (i ? u", " : u"") + QuoteName(fields[i]->FieldName());
        prefix += u")";
    }
    prefix += u" VALUES (";
    const int count = query->RecordCount();
    query->First();
    while (!query->Eof()) {
        String line = prefix;
        for (int i = 0; i < fields.Count(); ++i) {
            if (i)
                line += u", ";
            line += GetFieldValueForDump(*fields[i]);
        }
        line += u");";
        AddLine(line);
        if (FOwner->OnBackupProgress) {
            const int percent = count > 0 ? int(double(query->RecNo()) / count * 100) : 0;
            HandlerDoor::Pass([&] { FOwner->OnBackupProgress(FOwner, name, TableNum, TableCount, percent); });
        }
        query->Next();
    }
    query->Close();
}

String TDADumpProcessor::GetFieldValueForDump(const TField& Field)
{
    // Whatever a binary column holds (a database may keep text in one too) is written as its bytes.
    switch (Field.DataType()) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftOraBlob:
        return StoredNull(Field) ? u"NULL" : HexLiteral(Field.AsBytes());
    default: break;
    }
    // An empty text is a value, not a null: written as NULL it would come back changed, or not at
    // all into a column that takes no null.
    if (StoredNull(Field))
        return u"NULL";
    switch (Field.DataType()) {
    case ftSmallint: case ftInteger: case ftWord: return core::IntToStr(Field.AsInteger());
    case ftLargeint: return core::IntToStr(Field.AsLargeInt());
    case ftBoolean: return Field.AsBoolean() ? u"-1" : u"0";
    case ftFloat: return FloatLiteral(Field, Field.AsFloat());
    case ftBCD: return core::CurrToStr(Field.AsCurrency());
    case ftFMTBcd: {
        String text = Field.AsString();
        const size_t separator = text.find(core::DefaultFormatSettings().DecimalSeparator);
        if (separator != String::npos)
            text[separator] = u'.';
        return text;
    }
    case ftDate: return DateTimeText(Field.AsDateTime(), true, false);
    case ftTime: return DateTimeText(Field.AsDateTime(), false, true);
    case ftDateTime: return DateTimeText(Field.AsDateTime(), true, true);
    // Texts kept by reference read through the field's own text.
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar: case ftMemo: case ftWideMemo:
        return TextLiteral(Field, Field.AsString());
    case ftVariant: return VariantLiteral(Field, Field.AsVariant());
    default: return TextLiteral(Field, VarToText(Field.AsVariant()));
    }
}

String TDADumpProcessor::VariantLiteral(const TField& Field, const core::Variant& Value)
{
    // A column of no one type keeps each value in its own kind: a number written as text would come
    // back as text.
    switch (unsigned(Value.VarType())) {
    case core::varEmpty: case core::varNull: return u"NULL";
    case core::varSmallint: case core::varInteger: case core::varShortInt: case core::varByte: case core::varWord:
    case core::varLongWord: case core::varInt64: return core::IntToStr(Value.AsInt64());
    case core::varSingle: case core::varDouble: {
        // Nor may a float with an integral value be written as an integer ("5", "-0").
        String text = FloatLiteral(Field, Value.AsDouble());
        if (std::all_of(text.begin(), text.end(), [](Char ch) { return ch == u'-' || (ch >= u'0' && ch <= u'9'); }))
            text += u".0";
        return text;
    }
    case core::varBoolean: return Value.AsBoolean() ? u"-1" : u"0";
    case core::varArray | core::varByte: return HexLiteral(Value.AsBytes());
    default: return TextLiteral(Field, VarToText(Value));
    }
}

String TDADumpProcessor::HexLiteral(const core::Variant::Bytes& Bytes)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    String result = u"X'";
    result.reserve(Bytes.size() * 2 + 3);
    for (const uint8_t byte : Bytes) {
        result += digits[byte >> 4];
        result += digits[byte & 15];
    }
    return result + u"'";
}

String TDADumpProcessor::FloatLiteral(const TField& Field, double Value)
{
    if (!std::isfinite(Value))
        throw core::Exception(u"The value of field " + Field.FieldName() + u" has no SQL literal");
    return FloatText(Value);
}

String TDADumpProcessor::TextLiteral(const TField& Field, StringView Value)
{
    // A server's reader ends a literal at NUL: the rest of its statement would be lost.
    if (Value.find(u'\0') != StringView::npos)
        throw core::Exception(u"The value of field " + Field.FieldName() + u" has no SQL literal");
    return StrQuote(Value, u'\'');
}

TSQLInfo& TDADumpProcessor::GetSQLInfo()
{
    CORE_ASSERT(FQuery, u"Assertion failure");
    return TDBAccessUtils::GetICommand(FQuery.get())->SQLInfo();
}

// Name is the database's own (a table of the connection's list, a column), never SQL text: one
// that begins and ends with quote characters is quoted all the same, or it would name the table of
// its bare inside. Its closing quotes are doubled, as a quoted name escapes them.
String TDADumpProcessor::QuoteName(StringView Name)
{
    TSQLInfo& info = GetSQLInfo();
    if (!FOwner->Options().QuoteNames() && !info.QuotesNeeded(Name))
        return String(Name);
    if (!info.IsQuoted(Name))
        return info.Quote(Name);
    String result(1, info.LeftQuote());
    for (const Char ch : Name) {
        result += ch;
        if (ch == info.RightQuote())
            result += ch;
    }
    return result + info.RightQuote();
}

String TDADumpProcessor::NormalizedName(StringView Name)
{
    return GetSQLInfo().NormalizeName(Name, FOwner->Options().QuoteNames());
}

bool TDADumpProcessor::SetProp(int Prop, const core::Variant&)
{
    CORE_ASSERT(false, core::IntToStr(Prop));
    return false;
}

bool TDADumpProcessor::GetProp(int Prop, core::Variant&)
{
    CORE_ASSERT(false, core::IntToStr(Prop));
    return false;
}

void TDADumpProcessor::AddLine(const String& Line)
{
    if (FOwner->FStream)
        FOwner->FStream->AddLine(Line);
    else
        FOwner->SQL().Add(Line);
}

void TDADumpProcessor::AddLines(const core::Strings& Lines)
{
    for (int i = 0; i < Lines.Count(); ++i)
        AddLine(Lines.Get(i));
}

void TDADumpProcessor::AddText(StringView Text)
{
    core::StringList lines;
    lines.SetText(Text);
    AddLines(lines);
}

void TDADumpProcessor::AddHeader()
{
    if (!FOwner->Options().GenerateHeader())
        return;
    String header;
    FOwner->GetHeader(header);
    AddText(header);
}

// ---- dump component -------------------------------------------------------------------------------

TDADump::TDADump(core::Component* Owner)
    : core::Component(Owner), FSQL(std::make_unique<SQLLines>()),
      FTables(std::make_unique<core::StringList>())
{
    FDesignCreate = ComponentState() & core::csDesigning;
}

TDADump::~TDADump()
{
    if (FConnection)
        FConnection->RemoveFreeNotification(this);
}

void TDADump::Loaded()
{
    core::Component::Loaded();
    FDesignCreate = false;
}

TDADumpProcessorClass TDADump::GetProcessorClass() const
{
    CORE_ASSERT(false, u"Assertion failure");
    return nullptr;
}

void TDADump::SetProcessor(std::unique_ptr<TDADumpProcessor> Value)
{
    if (Value.get() != FProcessor.get())
        FProcessor = std::move(Value);
}

String TDADump::GetTableNames() const
{
    CORE_ASSERT(false, u"Assertion failure");
    return {};
}

void TDADump::SetTableNames(StringView)
{
    CORE_ASSERT(false, u"Assertion failure");
}

std::unique_ptr<TDADumpOptions> TDADump::CreateOptions() { return std::make_unique<TDADumpOptions>(this); }

TDADumpOptions& TDADump::Options() const
{
    if (!FOptions) {
        auto* self = const_cast<TDADump*>(this);
        self->FOptions = self->CreateOptions();
    }
    return *FOptions;
}

std::unique_ptr<TDAScript> TDADump::CreateScript() { return std::make_unique<TDAScript>(); }

void TDADump::BeginConnection()
{
    if (!FConnection)
        throw core::Exception(u"Connection is not defined");
    TDBAccessUtils::InternalConnect(FConnection);
}

void TDADump::GetHeader(String&) { Abstract(); }

void TDADump::SetSQL(const core::Strings& Value)
{
    if (FSQL->Text() != Value.Text())
        FSQL->Assign(Value);
}

void TDADump::SetConnection(TCustomDAConnection* Value)
{
    if (Value == FConnection)
        return;
    if (FConnection)
        FConnection->RemoveFreeNotification(this);
    FConnection = Value;
    if (FConnection)
        FConnection->FreeNotification(this);
}

void TDADump::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TDADump*>(&Dest);
    if (!dest) {
        core::Component::AssignTo(Dest);
        return;
    }
    dest->SetTableNames(GetTableNames());
    dest->SetConnection(FConnection);
    dest->FSQL->SetText(FSQL->Text());
    dest->FDebug = FDebug;
    dest->SetOptions(Options());
}

void TDADump::Notification(core::Component* AComponent, core::Operation Operation)
{
    core::Component::Notification(AComponent, Operation);
    // The component may be half destroyed: compare addresses only.
    if (Operation == core::opRemove && FConnection && AComponent == static_cast<core::Component*>(FConnection))
        FConnection = nullptr;
}

void TDADump::CheckProcessor()
{
    const TDADumpProcessorClass processorClass = GetProcessorClass();
    std::unique_ptr<TDADumpProcessor> probe = processorClass(this);
    if (FProcessor) {
        const TDADumpProcessor& current = *FProcessor;
        const TDADumpProcessor& made = *probe;
        if (typeid(current) == typeid(made))
            return;
    }
    FProcessor.reset();
    SetProcessor(std::move(probe));
}

template <class Body> void TDADump::Road(Body&& body)
{
    HandlerDoor::Road(*this, {{FConnection, ConnectionFreed}}, std::forward<Body>(body));
}

void TDADump::InternalBackup(StringView Query)
{
    BeginConnection();
    // A handler that frees the dump leaves the connection to end here.
    struct End {
        TCustomDAConnection* Connection;
        TCustomDAConnection::Lifeline Alive;
        ~End()
        {
            if (!Alive.Gone())
                TDBAccessUtils::InternalDisconnect(Connection);
        }
    } end{FConnection, TCustomDAConnection::Lifeline(*FConnection)};
    CheckProcessor();
    FProcessor->Backup(Query);
}

void TDADump::Backup()
{
    Road([&] { InternalBackup({}); });
}

void TDADump::BackupToStream(core::Stream& Stream, StringView Query)
{
    Road([&] {
        StreamWriter writer(Stream);
        FStream = &writer;
        const ComponentWatch self(this);
        try {
            InternalBackup(Query);
            FStream = nullptr;
            writer.Flush();
        } catch (...) {
            if (!self.Gone())
                FStream = nullptr;
            writer.Discard();
            throw;
        }
    });
}

// Into a new file beside the old one, which it replaces only once it is whole.
void TDADump::BackupToFile(const String& FileName, StringView Query)
{
    Road([&] { core::SaveFileWhole(FileName, [&](core::Stream& File) { BackupToStream(File, Query); }); });
}

void TDADump::BackupQuery(StringView Query)
{
    if (core::Trim(Query).empty())
        throw EDatabaseError(u"No SQL statement provided");
    Road([&] {
        core::StringList saved;
        saved.Assign(*FTables);
        FTables->Clear();
        struct Restore {
            core::StringList& Tables;
            core::StringList& Saved;
            ComponentWatch Owner;
            ~Restore()
            {
                if (!Owner.Gone())
                    Tables.Assign(Saved);
            }
        } restore{*FTables, saved, ComponentWatch(this)};
        InternalBackup(Query);
    });
}

void TDADump::RunScript(TDAScript& Script, int64_t Length)
{
    Script.SetConnection(FConnection);
    Script.SetDebug(FDebug);
    Script.OnError = OnError;
    while (Script.ExecuteNext())
        if (OnRestoreProgress && Length > 0)
            HandlerDoor::Pass(
                [&] { OnRestoreProgress(this, int(double(Script.StartPos()) / double(Length) * 100)); });
}

void TDADump::Restore()
{
    Road([&] {
        std::unique_ptr<TDAScript> script = CreateScript();
        script->SetSQL(*FSQL);
        RunScript(*script, int64_t(FSQL->Text().size()));
    });
}

void TDADump::RestoreFromStream(core::Stream& Stream)
{
    Road([&] {
        std::unique_ptr<TDAScript> script = CreateScript();
        TDAScriptUtils::Open(script.get(), &Stream);
        struct Close {
            TDAScript* Script;
            ~Close() { TDAScriptUtils::Close(Script); }
        } close{script.get()};
        RunScript(*script, Stream.Size());
    });
}

void TDADump::RestoreFromFile(const String& FileName)
{
    Road([&] {
        core::FileStream file(FileName, core::fmOpenRead | core::fmShareDenyWrite);
        RestoreFromStream(file);
    });
}

} // namespace data
