// The SQL dataset's side of the provider-support contract: a data provider reads the dataset, runs
// statements through its connection and applies the changes of a delta with its update texts.
#include "data/access/components/accessutils.h"
#include "data/access/components/commandhold.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dasearch.h"
#include "data/access/components/daservice.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdater.h"
#include "data/access/provider/sqlinfo.h"

#include "data/dataset/indexdefs.h"

namespace data {

namespace {

// The statement with numbered markers and its parameters "1", "2", ... taken by position from
// AParams (a list index error when AParams has fewer items).
void SetProviderStatement(TCustomDADataSet& DataSet, StringView SQL, TParams* AParams)
{
    DataSet.SQL().SetText(SQL);
    // Stands in for a null AParams: a statement without markers then never touches it, while one
    // with markers fails at the first Items call.
    TParams none;
    TParams& source = AParams ? *AParams : none;
    TDAParams& params = DataSet.Params();
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* param = params.Items(i);
        param->Assign(*source.Items(i));
        // Set after Assign so that the marker's number is the final name: index 0 becomes "1",
        // index 1 becomes "2".
        param->SetName(core::IntToStr(i + 1));
        if (param->ParamType() == ptUnknown)
            param->SetParamType(ptInput);
    }
}

// The first table named after FROM, or empty.
String TableAfterFrom(StringView SQL, TSQLParserClass ParserClass)
{
    std::unique_ptr<TSQLParser> parser = ParserClass(SQL);
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->ToBegin();
    const int from = parser->KeywordLexems() ? parser->KeywordLexems()->Find(u"FROM") : 0;
    // Zero covers both a parser without a keyword table and a table without FROM. Otherwise the
    // parser must stop on FROM itself, as a statement may hold none.
    if (from == 0 || parser->ToLexem(from) != from)
        return {};
    String lexem;
    const int code = parser->GetNext(lexem);
    // Only an identifier counts as a table, so a subquery such as FROM (SELECT ...) gives an empty
    // name.
    return code == LexemIdent ? lexem : String();
}

} // namespace

// Takes one of two roads. With ResultSet, the statement runs in a new dataset of the connection,
// which the caller then owns. Without it, the updater's stCustom component runs it in the update
// transaction. Both bind the parameters by position and return the rows affected.
int TCustomDADataSet::PSExecuteStatement(StringView ASQL, TParams* AParams, std::unique_ptr<TDataSet>* ResultSet)
{
    const TSQLParserClass parserClass = FICommand ? FICommand->GetParserClass() : NewParser<TSQLParser>;
    const String sql = NumberQuestionMarks(ASQL, parserClass);
    if (ResultSet) {
        TCustomDAConnection* connection = UsedConnection();
        CORE_ASSERT(connection, u"Assertion failure");
        std::unique_ptr<TCustomDADataSet> dataSet = connection->CreateDataSet();
        dataSet->SetDebug(FDebug);
        SetProviderStatement(*dataSet, sql, AParams);
        dataSet->Execute();
        // Read before the move below, which leaves dataSet null.
        const int rows = dataSet->RowsAffected();
        *ResultSet = std::move(dataSet);
        return rows;
    }
    // The service must exist before the updater is taken from it.
    CheckDataSetService();
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*DataSetService()->Updater());
    // The stCustom component is shared by calls, so it is checked before its preparation and its
    // statement text are changed.
    CommandHold::CheckFree(updater.UpdateComponent(stCustom));
    updater.PrepareUpdateComponent(stCustom);
    auto& component = dynamic_cast<TCustomDADataSet&>(*updater.UpdateComponent(stCustom));
    component.SetDebug(FDebug);
    component.SetLockDebug(false);
    component.SetTransaction(UsedUpdateTransaction());
    SetProviderStatement(component, sql, AParams);
    component.Execute();
    return component.RowsAffected();
}

// Tries the cheapest sources first: the inherited answer, the remembered one, the KeyFields text,
// then the service's own text. Only when all of these give nothing are the key field descriptions
// read, which may need the statement run.
String TCustomDADataSet::PSGetKeyFields()
{
    String result = TMemDataSet::PSGetKeyFields();
    if (!result.empty())
        return result;
    if (!FOldKeyFields.empty()) {
        result = FOldKeyFields;
    } else if (!FKeyFields.empty()) {
        result = FKeyFields;
    } else {
        CheckDataSetService();
        auto& service = dynamic_cast<TDADataSetService&>(*DataSetService());
        if (!service.GetKeyFieldsText(result)) {
            TQuickOpenInfo info;
            // Only a closed dataset that has a connection and no field descriptions yet is run for
            // them. An open one is left on its records.
            const bool quickOpen = !Active() && FConnection && (!FIRecordSet || FIRecordSet->FieldCount() == 0);
            // A handler of the quick open or of its restore may free this dataset: the answer is then
            // what was learnt so far, and nothing of the dataset is touched.
            const Lifeline alive(*this);
            if (quickOpen) {
                // QuickOpen fetches a single row and swallows the statement's error after
                // restoring the settings, so control can arrive below with the dataset closed
                // again.
                QuickOpen(info, false);
                if (alive.Gone())
                    return result;
            }
            try {
                TFieldDescArray descs;
                service.GetKeyFieldDescs(descs, true);
                for (TCRFieldDesc* desc : descs) {
                    // The separator goes before each name but the first: ID and LINE give
                    // "ID;LINE".
                    if (!result.empty())
                        result += u';';
                    result += desc->Name;
                }
            } catch (...) {
                // The temporary open must not outlast a failure, so the saved settings go back
                // before the error goes on.
                if (quickOpen)
                    Restore(info, true);
                throw;
            }
            if (quickOpen) {
                // The saved state is inactive, as quickOpen requires, so this closes the dataset
                // again as well as restoring debug, fetch-all and fetch-rows.
                Restore(info, true);
                if (alive.Gone())
                    return result;
            }
        }
    }
    // Remembered for the next call, which takes it at the FOldKeyFields test without asking the
    // service or running the statement again.
    FOldKeyFields = result;
    return result;
}

String TCustomDADataSet::PSGetTableName()
{
    String name;
    if (Active()) {
        auto* service = dynamic_cast<TDADataSetService*>(DataSetService());
        TCRTablesInfo* tables = GetTablesInfo();
        // Without a service of this class the index is -1, which fails the range test below and
        // falls back to FUpdatingTable.
        const int index = service ? service->UpdatingTableInfoIdx() : -1;
        if (tables && index >= 0 && index < tables->Count())
            return tables->Items(index)->TableName();
        name = FUpdatingTable;
    } else {
        // A closed dataset goes by the remembered name, then FUpdatingTable, and parses the
        // statement only when both are empty.
        name = FOldTableName;
        if (name.empty())
            name = FUpdatingTable;
        if (name.empty())
            name = TableAfterFrom(Command()->SQL().Text(),
                                  FICommand ? FICommand->GetParserClass() : NewParser<TSQLParser>);
    }
    TSQLInfo* info = GetSQLInfo();
    return info ? info->NormalizeName(name, false, false) : name;
}

void TCustomDADataSet::PSSetCommandText(StringView CommandText)
{
    if (!CommandText.empty())
        SQL().SetText(CommandText);
}

bool TCustomDADataSet::ProviderOwnsTransaction() const
{
    TCustomDAConnection* connection = UsedConnection();
    // Both the dataset's and the connection's AutoCommit must be on. With either off,
    // PSStartTransaction and PSEndTransaction do nothing, and the transaction stays with whoever
    // controls it.
    return connection && FAutoCommit && connection->AutoCommit();
}

void TCustomDADataSet::PSEndTransaction(bool Commit)
{
    if (!ProviderOwnsTransaction())
        return;
    TDATransaction* transaction = UsedUpdateTransaction();
    if (Commit)
        transaction->Commit();
    else
        transaction->Rollback();
}

void TCustomDADataSet::PSStartTransaction()
{
    if (ProviderOwnsTransaction())
        UsedUpdateTransaction()->StartTransaction();
}

std::unique_ptr<TIndexDef> TCustomDADataSet::PSGetDefaultOrder()
{
    const String orderBy = GetOrderBy();
    // The base SQLGetOrderBy clears its text, so a dataset class that does not override it has no
    // default order either.
    if (orderBy.empty())
        return nullptr;
    const TOrderFields order = ScanOrderFields(
        orderBy, [this](StringView Name) { return FindField(Name) != nullptr; },
        [this](int Position) {
            TFieldDefs& defs = FieldDefs();
            // ORDER BY positions count from 1 and the definitions from 0: with three fields,
            // position 2 reads index 1, and position 4 gives an empty name.
            return Position >= 1 && Position <= defs.Count() ? defs.Items(Position - 1)->Name() : String();
        });
    auto index = std::make_unique<TIndexDef>();
    index->SetFields(order.Fields);
    index->SetDescFields(order.DescFields);
    return index;
}

bool TCustomDADataSet::PSInTransaction()
{
    TDATransaction* transaction = UsedUpdateTransaction();
    return transaction && transaction->Active();
}

void TCustomDADataSet::PSReset()
{
    TMemDataSet::PSReset();
    // Closing and opening runs the statement again; a closed dataset stays closed.
    if (Active()) {
        const Lifeline alive(*this);
        Close();
        if (!alive.Gone())  // a close handler may free this dataset
            Open();
    }
}

void TCustomDADataSet::PSSetParams(TParams* AParams)
{
    // A null or empty list leaves the current parameters and their values as they are.
    if (AParams && AParams->Count() > 0)
        Params().Assign(*AParams);
}

bool TCustomDADataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta)
{
    // Without a record there is nothing to hand the handler nor to take values from.
    if (!Delta)
        return false;
    bool applied = false;
    if (OnUpdateRecord) {
        // A handler that leaves the action alone has not applied the record, so the updater's
        // statement below still runs.
        int action = uaFail;
        // A handler that applied the record and freed this dataset answers applied: the record is
        // done. One that freed it otherwise ends the call there, as an abort: nothing of the dataset
        // is left to apply it with.
        const Lifeline alive(*this);
        HandlerDoor::Road(*this, [&] { HandlerDoor::Pass([&] { OnUpdateRecord(*Delta, UpdateKind, action); }); });
        applied = action == uaApplied;
        if (alive.Gone() && !applied)
            core::Abort();
    }
    if (applied)
        return applied;
    CheckDataSetService();
    auto& updater = dynamic_cast<TDADataSetUpdater&>(*DataSetService()->Updater());
    TDAParamsInfo* info = nullptr;
    // False here means no statement was available for this kind of update, and nothing has been
    // sent.
    if (!updater.CheckUpdateComponent(u"", TStatementTypes{UpdateKindToStatementType(UpdateKind)}, false, info))
        return false;
    core::Component* component = updater.UpdateQuery();
    TDAParams& params = *TDBAccessUtils::GetParams(component);
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* param = params.Items(i);
        const String& name = param->Name();
        // The prefix is matched in any case and needs a name after it: "old_ID" reads the old
        // value of ID, while "OLD_" alone is looked up as a field of that name.
        const bool old = name.size() > 4 && core::UpperCase(name.substr(0, 4)) == u"OLD_";
        TField* field = Delta->FindField(old ? StringView(name).substr(4) : StringView(name));
        // A parameter that matches no field of the delta keeps the value it has.
        if (!field)
            continue;
        Variant value = old ? field->OldValue() : field->NewValue();
        // A field with no new value in the delta falls back to its old one. If only NAME was
        // changed, a parameter ID still gets the record's existing ID.
        if (!old && value.IsEmpty())
            value = field->OldValue();
        param->AssignFieldValue(field, value);
    }
    TDBAccessUtils::Execute(component);
    return true;
}

} // namespace data
