// The SQL dataset's statement text: the final statement with the filter and master/detail
// conditions, the WHERE and ORDER BY rewrites through the provider's text hooks, saved statements;
// and the queries on fields, parameters and blobs.
#include "data/access/components/dadataset.h"

#include "data/access/components/dadatasetoptions.h"
#include "core/format.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/blob.h"

namespace data {

// ---- statement text -----------------------------------------------------------------------------

void TCustomDADataSet::SQLGetFrom(StringView, String& Text) { Text.clear(); }
void TCustomDADataSet::SQLAddWhere(StringView, StringView, String& Text) { Text.clear(); }
void TCustomDADataSet::SQLDeleteWhere(StringView, String& Text) { Text.clear(); }
void TCustomDADataSet::SQLGetWhere(StringView, String& Text) { Text.clear(); }
void TCustomDADataSet::SQLSetOrderBy(StringView, StringView, String& Text) { Text.clear(); }
void TCustomDADataSet::SQLGetOrderBy(StringView, String& Text) { Text.clear(); }

void TCustomDADataSet::CheckRewritten(const String& Text)
{
    // An empty rewrite would replace the user's statement with nothing.
    if (Text.empty())
        throw core::Exception(u"Operation is not supported by the database");
}

String TCustomDADataSet::GetFinalSQL()
{
    String text = Command()->FinalSQL();
    if (!FFilterSQL.empty()) {
        String rewritten;
        SQLAddWhere(text, FFilterSQL, rewritten);
        CheckRewritten(rewritten);
        text = rewritten;
    }
    AddMasterDetailCondition(text);
    return text;
}

String TCustomDADataSet::BaseSQL() const
{
    String text = FBaseSQL.empty() ? Command()->SQL().Text() : FBaseSQL;
    if (Macros().Count() > 0)
        Macros().Expand(text);
    return text;
}

void TCustomDADataSet::ChangeSQLKeepBase(StringView Text)
{
    const String current = Command()->SQL().Text();
    if (Text == core::Trim(current))
        return;
    // The SQL change clears the base text: it is put back afterwards.
    const String base = FBaseSQL.empty() ? current : FBaseSQL;
    // The change closes the dataset, whose close handler may free it.
    const Lifeline alive(*this);
    try {
        Command()->SQL().SetText(Text);
    } catch (...) {
        if (!alive.Gone())
            FBaseSQL = base;
        throw;
    }
    if (!alive.Gone())
        FBaseSQL = base;
}

void TCustomDADataSet::AddWhere(StringView Condition)
{
    String text;
    SQLAddWhere(core::Trim(Command()->SQL().Text()), Condition, text);
    CheckRewritten(text);
    ChangeSQLKeepBase(text);
}

void TCustomDADataSet::DeleteWhere()
{
    String text;
    SQLDeleteWhere(core::Trim(Command()->SQL().Text()), text);
    CheckRewritten(text);
    ChangeSQLKeepBase(text);
}

void TCustomDADataSet::SetOrderBy(StringView Fields)
{
    String text;
    SQLSetOrderBy(core::Trim(Command()->SQL().Text()), Fields, text);
    CheckRewritten(text);
    ChangeSQLKeepBase(text);
}

String TCustomDADataSet::GetOrderBy()
{
    String text;
    SQLGetOrderBy(core::Trim(Command()->SQL().Text()), text);
    return text;
}

void TCustomDADataSet::SaveSQL() { FBaseSQL = Command()->SQL().Text(); }

void TCustomDADataSet::RestoreSQL()
{
    if (FBaseSQL.empty())
        return;
    const String base = FBaseSQL;
    const Lifeline alive(*this);
    Command()->SQL().SetText(base);
    if (!alive.Gone())  // a close handler may free this dataset
        FBaseSQL.clear();
}

void TCustomDADataSet::SetFilterSQL(StringView Value)
{
    const String value = core::Trim(Value);
    if (value == FFilterSQL)
        return;
    const String old = FFilterSQL;
    const bool wasActive = Active();
    // A handler of the close, of the reopen or of its fetch may free this dataset: the change stops
    // there, touching nothing of it.
    const Lifeline alive(*this);
    auto apply = [this, &alive, &old](const String& Filter) {
        FFilterSQL = Filter;
        if (!HasState(core::csLoading)) {
            Close();
            if (alive.Gone())
                return false;
            UnPrepare();
            if (alive.Gone())
                return false;  // the monitor's report of the unprepare freed it
            if (Active()) {
                // A close handler opened it again, on the statement it had: the condition would
                // stand over records it did not select. It is refused, the old one kept.
                FFilterSQL = old;
                CheckInactive();
            }
        }
        Command()->AssembleSQL();
        return true;
    };
    // The text is checked before anything closes: a dataset class that cannot add a condition keeps
    // its statement and its records.
    if (!value.empty()) {
        String rewritten;
        SQLAddWhere(Command()->FinalSQL(), value, rewritten);
        CheckRewritten(rewritten);
    }
    if (!apply(value) || !wasActive)
        return;
    try {
        Open();
    } catch (...) {
        if (!alive.Gone())
            apply(old);
        throw;
    }
    if (alive.Gone())
        return;
    if (Filtered() && !Filter().empty() && FMemData) {
        // The rows are filtered again and shown from the first: a handler of the filter, of a row's
        // calculation or of the rows shown may free this dataset, which ends the setter at the door.
        HandlerDoor::Road(*this, [&] { ShowFilteredAgain(alive); });
    }
}

void TCustomDADataSet::SetFiltered(bool Value)
{
    if (Value == Filtered() || !Active()) {
        TMemDataSet::SetFiltered(Value);
        return;
    }
    String keyFields;
    Variant keyValues;
    GetCurrentKeys(keyFields, keyValues);
    // The change posts a record being edited and moves to the first record: a handler of either may
    // free this dataset.
    Lifeline alive(*this);
    TMemDataSet::SetFiltered(Value);
    if (!alive.Gone() && !keyFields.empty())
        Locate(keyFields, keyValues, {});
}

void TCustomDADataSet::MacrosChanged(TMacros& Macros, TMacro* Macro)
{
    if (HasState(core::csDestroying))
        return;
    // An open dataset keeps its records and position when its statement does not change: it does not
    // use the macro, or the macro expands as before (a new value of an inactive macro).
    if (Macro && Active() && (!Macro->ExpansionChanged() || !Macros.Refers(SQL().Text(), Macro->Name())))
        return;
    const Lifeline alive(*this);
    Close();
    if (alive.Gone())
        return;  // a close handler freed this dataset
    UnPrepare();
    if (!alive.Gone())  // unless the monitor's report of the unprepare freed it
        Command()->AssembleSQL();
}

void TCustomDADataSet::SetMasterParams()
{
    if (!Options().LocalMasterDetail())
        SetMasterParams(Params());
}

// ---- fields and parameters ----------------------------------------------------------------------

int TCustomDADataSet::GetDataType(StringView FieldName)
{
    if (!FIRecordSet)
        throw core::Exception(core::Format(u"Field %s not found", {String(FieldName)}));
    return FIRecordSet->FieldByName(FieldName)->DataType;
}

TFieldDesc* TCustomDADataSet::GetFieldDesc(int FieldNo)
{
    if (!FIRecordSet || FieldNo < 1 || FieldNo > FIRecordSet->FieldCount())
        return nullptr;
    return FIRecordSet->Fields().Items(FieldNo - 1);
}

void TCustomDADataSet::DoBeforeUpdateExecute(TDataSet& Sender, TStatementTypes StatementTypes, TDAParams* Params)
{
    if (BeforeUpdateExecute)
        BeforeUpdateExecute(Sender, StatementTypes, Params);
}

void TCustomDADataSet::DoAfterUpdateExecute(TDataSet& Sender, TStatementTypes StatementTypes, TDAParams* Params)
{
    if (AfterUpdateExecute)
        AfterUpdateExecute(Sender, StatementTypes, Params);
}

// ---- quick open ---------------------------------------------------------------------------------

void TCustomDADataSet::QuickOpen(TQuickOpenInfo& Info, bool Refresh)
{
    Info = {Active(), FDebug, GetFetchAll(), FFetchRows};
    if (Active() && !Refresh)
        return;
    FDebug = false;
    SetFetchAll(false);
    // A handler of the close or of the run (its open, fetch or after-execute) may free this dataset:
    // the quick open stops there, and its caller learns of it by its own lifeline.
    const Lifeline alive(*this);
    Close();
    if (alive.Gone())
        return;
    SetFetchRows(1);
    try {
        Execute();
    } catch (...) {
        // The statement's error is not the caller's: it sees the dataset as it was, if it still is.
        if (!alive.Gone())
            Restore(Info, true);
    }
}

void TCustomDADataSet::Restore(const TQuickOpenInfo& Info, bool RestoreActive)
{
    FDebug = Info.OldDebug;
    // Reading all the rows, and the close, run handlers that may free this dataset.
    const Lifeline alive(*this);
    SetFetchAll(Info.OldFetchAll);
    if (!RestoreActive || alive.Gone())
        return;
    if (Info.OldFetchRows != FFetchRows) {
        Close();
        if (alive.Gone())
            return;
        SetFetchRows(Info.OldFetchRows);
    }
    SetActive(Info.OldActive);
}

// ---- blobs --------------------------------------------------------------------------------------

std::unique_ptr<core::Stream> TCustomDADataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode)
{
    TBlob* blob = Field->DataSet() == this ? GetBlob(Field) : GetBlob(Field->FieldName());
    TCustomDAConnection* connection = UsedConnection();
    const TFieldType type = Field->DataType();
    if (blob && Mode != bmWrite && connection && connection->ConvertEOL() &&
        (type == ftMemo || type == ftOraClob || type == ftWideMemo)) {
        // A conversion for reading is no change of the value: nothing to roll back, nothing to
        // write back when the record is posted.
        const bool rollback = blob->RollbackEnabled();
        blob->DisableRollback();
        try {
            blob->AddCR();
        } catch (...) {
            if (rollback)
                blob->EnableRollback();
            throw;
        }
        if (rollback)
            blob->EnableRollback();
    }
    return TMemDataSet::CreateBlobStream(Field, Mode);
}

} // namespace data
