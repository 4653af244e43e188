// The updater's statements: the component each runs in, its text (the caller's, the update object's,
// the dataset's own or the generator's), its parameters, and its execute under the monitor's reports.
#include "data/access/components/daupdater.h"

#include "core/format.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/commandhold.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater_impl.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/sqllines.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memdata.h"

#include <algorithm>
#include <optional>

namespace data {

namespace {

const Char UpdateConnectionFreed[] = u"The connection was freed by a handler of an update statement";

const Char* const StatementTypeNames[StatementTypeCount] = {
    u"Query",  u"Insert", u"Update",       u"Delete",
    u"Lock",   u"Refresh", u"Custom",      u"RefreshQuick",
    u"RefreshCheckDeleted", u"BatchUpdate",
};

String StatementTypesText(TStatementTypes Types)
{
    String text;
    for (int i = 0; i < StatementTypeCount; ++i) {
        if (!Types.Contains(TStatementType(i)))
            continue;
        if (!text.empty())
            text += u',';
        text += StatementTypeNames[i];
    }
    return text;
}

int StatementTypesNumber(TStatementTypes Types)
{
    int number = 0;
    for (int i = 0; i < StatementTypeCount; ++i)
        if (Types.Contains(TStatementType(i)))
            number |= 1 << i;
    return number;
}

// The statements of Text as the command's lexer separates them: those a batch runs for it.
int StatementsIn(TCRCommand& Command, StringView Text)
{
    std::unique_ptr<TSQLParser> parser = Command.GetParserClass()(Text);
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->ToBegin();
    int statements = 0;
    bool open = false;
    String lexem;
    while (parser->GetNext(lexem) != LexemEnd) {
        const bool end = lexem == u";";
        statements += end && open;
        open = !end;
    }
    return statements + open;
}

} // namespace

// The one statement type of Types, a lock with a refresh being a lock; stCustom for none or several.
TStatementType detail::SingleStatementType(TStatementTypes Types)
{
    if (Types.Contains(stLock) && Types.Contains(stRefresh))
        Types.Exclude(stRefresh);
    TStatementType type = stCustom;
    int count = 0;
    for (int i = 0; i < StatementTypeCount; ++i)
        if (Types.Contains(TStatementType(i))) {
            type = TStatementType(i);
            ++count;
        }
    return count == 1 ? type : stCustom;
}

void TDADataSetUpdater::UnPrepareUpdateComponents()
{
    for (auto& component : FUpdateComponents)
        if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(component.get()))
            dataSet->UnPrepare();
}

String TDADataSetUpdater::GetUserSQL(TStatementType StatementType)
{
    core::StringList* list = FDADataSet->FindUpdateSQL(StatementType);
    String text = list ? list->Text() : String();
    if (StatementType == stRefresh) {
        text = core::Trim(text);
        if (detail::StartsWithWord(text, u"WHERE")) {
            const String condition = core::Trim(StringView(text).substr(5));
            String result;
            FDADataSet->SQLAddWhere(RefreshWhereOnBaseSQL ? FDADataSet->BaseSQL() : FDADataSet->FinalSQL(),
                                    condition, result);
            TCustomDADataSet::CheckRewritten(result);
            text = result;
        }
    } else if (StatementType == stLock) {
        text = core::Trim(text);
        if (detail::StartsWithWord(text, u"FOR"))
            text = GetUserSQL(stRefresh) + u"\r" + text;
    }
    return text;
}

TField* TDADataSetUpdater::GetFieldForParam(String& Name, bool& Old, int& FieldNo)
{
    FieldNo = -1;
    Old = false;
    TField* field = nullptr;
    if (detail::StartsWithWord(Name, u"OLD_")) {
        field = FDADataSet->FindField(Name);
        if (!field) {
            Old = true;
            Name.erase(0, 4);
        }
    }
    if (field)
        return field;
    if (!Name.empty() && Name[0] >= u'0' && Name[0] <= u'9') {
        FieldNo = core::StrToIntDef(Name, -1);
        if (FieldNo >= 0)
            for (TField* candidate : FDADataSet->FieldList())
                if (candidate->FieldNo() == FieldNo)
                    return candidate;
    }
    return FDADataSet->FindField(Name);
}

TDATransaction* TDADataSetUpdater::ComponentTransaction(TStatementType StatementType) const
{
    if (FFixedTransaction)
        return FFixedTransaction;
    if (StatementType == stCustom || StatementType == stRefresh) {
        TDATransaction* update = FDADataSet->UpdateTransaction();
        return update && update->Active() ? update : FDADataSet->UsedTransaction();
    }
    return FDADataSet->UsedUpdateTransaction();
}

void TDADataSetUpdater::PrepareUpdateComponent(TStatementType StatementType)
{
    auto& slot = FUpdateComponents[size_t(StatementType)];
    TCustomDAConnection* connection = FDADataSet->UsedConnection();
    if (slot) {
        if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(slot.get()))
            dataSet->SetConnection(connection);
        else if (auto* sql = dynamic_cast<TCustomDASQL*>(slot.get()))
            sql->SetConnection(connection);
        else
            core::AssertFailed(u"FUpdateQuery is " + slot->ClassName(), __FILE__, __LINE__);
    } else {
        CORE_ASSERT(connection, u"Assertion failure");
        std::unique_ptr<TCustomDADataSet> made = connection->CreateDataSet();
        made->SetConnection(connection);
        slot = std::move(made);
    }
    TDBAccessUtils::SetLockDebug(slot.get(), true);
    TDATransaction* transaction = ComponentTransaction(StatementType);
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(slot.get())) {
        dataSet->Close();
        dataSet->SetTransaction(transaction);
        dataSet->CheckIRecordSet();
        if (StatementType == stBatchUpdate) {
            dataSet->SetParamCheck(false);
            dataSet->Params().Clear();
        }
        dataSet->SetReadOnly(true);
        dataSet->SetFetchAll(true);
        TDADataSetOptions& options = dataSet->Options();
        const TDADataSetOptions& own = FDADataSet->Options();
        options.SetNumberRange(false);
        options.SetTrimFixedChar(own.TrimFixedChar());
        options.SetTrimVarChar(own.TrimVarChar());
        options.SetFlatBuffers(true);
        options.SetFullRefresh(own.FullRefresh());
        options.SetCompressBlobMode(own.CompressBlobMode());
        if (StatementType == stRefresh || detail::IsQuickRefresh(StatementType))
            options.SetLongStrings(own.LongStrings());
        SetUpdateComponentOptions(StatementType);
    } else if (auto* sql = dynamic_cast<TCustomDASQL*>(slot.get())) {
        sql->SetTransaction(transaction);
    }
}

bool TDADataSetUpdater::CheckUpdateComponent(StringView SQL, TStatementTypes StatementTypes, bool Generate,
                                             TDAParamsInfo*& ParamsInfo)
{
    ParamsInfo = nullptr;
    FSeveralStatements = false;
    FStatementsInText = 1;
    if (StatementTypes.Contains(stLock) && StatementTypes.Contains(stRefresh))
        StatementTypes.Exclude(stRefresh);
    const TStatementType type = detail::SingleStatementType(StatementTypes);

    TCustomDAUpdateSQL* updateObject = FDADataSet->UpdateObject();
    core::Component* objectComponent = updateObject ? updateObject->UpdateObject(type) : nullptr;
    if (objectComponent) {
        // Another send may hold the command (a handler of it sends this change): it is refused here,
        // before anything of the command is read or written.
        CommandHold::CheckFree(objectComponent);
        // A statement of the command that does not block may still run: this send's Execute would
        // return at once, its statement never run, and its count be that statement's.
        auto* const rows = dynamic_cast<TCustomDADataSet*>(objectComponent);
        auto* const command = dynamic_cast<TCustomDASQL*>(objectComponent);
        if ((rows && rows->Executing()) || (command && command->Executing()))
            DatabaseError(UpdateCommandInUse);
        // Nor is a change sent through a command (or a dataset) that does not block: its Execute
        // returns before the statement ends, and the count read then (and the post's success) would
        // not be the statement's.
        // The component's option is the one sign asked: a provider ends its statement (tells its
        // AfterExecute) inside its Execute unless its component runs without blocking; then, and
        // only then, it tells the end later (the SQLite provider always ends inside Execute; the
        // scripted one ends later only when a test sets its NonBlocking with the component's). A
        // guard after the send's Execute (the provider's command still executing) would come too
        // late: the statement may still write, and a failure reported then would leave the change
        // to be sent again, a second time once the first ends; taken as run, its count is not yet
        // known. So a provider that ends later without the option breaks its own contract, and is
        // not guarded here.
        if ((command && command->NonBlocking()) || (rows && rows->NonBlocking()))
            DatabaseError(UpdateCommandNonBlocking);
        FUpdateQuery = objectComponent;
        core::StringList* sql = TDBAccessUtils::GetSQL(objectComponent);
        auto* dataSet = dynamic_cast<TCustomDADataSet*>(objectComponent);
        if ((!sql || core::Trim(sql->Text()).empty()) && !(dataSet && dataSet->CanRunWithoutSQL()))
            DatabaseError(EmptyUpdateObjectSQL);
        // Several statements of the object's run whole or not at all, as the dataset's own do.
        if (sql) {
            FStatementsInText = StatementsInText(sql->Text());
            FSeveralStatements = FStatementsInText > 1;
        }
    } else {
        CommandHold::CheckFree(FUpdateComponents[size_t(type)].get());
        PrepareUpdateComponent(type);
        FUpdateQuery = FUpdateComponents[size_t(type)].get();
    }
    if (!FUpdateQuery)
        core::AssertFailed(u"FUpdateQuery = nil. StatementTypes = " + core::IntToStr(StatementTypesNumber(StatementTypes)),
                           __FILE__, __LINE__);
    if (objectComponent)
        return !core::Trim(TDBAccessUtils::GetSQL(FUpdateQuery)->Text()).empty() ||
               dynamic_cast<TCustomDADataSet*>(FUpdateQuery);

    const bool dml = StatementTypes.Contains(stInsert) || StatementTypes.Contains(stUpdate) ||
                     StatementTypes.Contains(stDelete) || StatementTypes.Contains(stBatchUpdate);
    TDBAccessUtils::SetAutoCommit(FUpdateQuery, dml && FDADataSet->AutoCommit());
    const bool batch = IsBatchMode();
    String text = type == stBatchUpdate ? PrepareBatchSQL(FBatchSQLs) : String(SQL);
    const bool passed = !text.empty();
    bool generated = false;
    if (text.empty() && updateObject)
        if (core::StringList* list = updateObject->SQLText(type))
            text = list->Text();
    if (text.empty()) {
        text = GetUserSQL(type);
        if (!text.empty() && FDADataSet->MacroCount() > 0)
            FDADataSet->Macros().Expand(text);
    }
    TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
    if (text.empty() && Generate) {
        TDAParams* target = params;
        if (detail::IsQuickRefresh(type) &&
            (!FDADataSet->FilterSQL().empty() ||
             (FDADataSet->MasterDetailLinked() && !FDADataSet->Options().LocalMasterDetail())))
            target = nullptr;
        TDASQLGenerator* generator = FDataSetServiceDA->SQLGenerator();
        text = generator->GenerateSQL(type, !(generator->DesignMode() || FDADataSet->Options().UpdateAllFields()),
                                      target, batch ? FBatchStatements : -1);
        generated = true;
        const bool lockScan =
            target && !detail::IsQuickRefresh(type) &&
            (type != stRefresh || (FDADataSet->ParamCount() == 0 && !FDADataSet->Options().FullRefresh()));
        const bool lockMacros = type == stInsert || type == stUpdate || type == stDelete;
        TDBAccessUtils::SetSQLText(FUpdateQuery, text, lockScan, lockMacros);
        ParamsInfo = &generator->ParamsInfo();
    }
    if (batch && type != stBatchUpdate && type != stLock && type != stRefresh) {
        // A text of the user's may hold several statements, each of which the batch runs and counts.
        int statements = 1;
        if (TCRCommand* command = FDADataSet->GetICommand(); !generated && !text.empty() && command) {
            text = command->ParseSQL(text, nullptr, true, u":P_" + core::IntToStr(FBatchStatements) + u"_");
            statements = StatementsIn(*command, text);
            FBatchUserText = true;
        }
        if (!text.empty()) {
            if (FBatchStatements > 0)
                FBatchSQLs += u"\r\n";
            FBatchSQLs += text;
            FBatchSQLs += u';';
            ++FBatchStatements;
            FBatchStatementCount += statements;
            // A provider counts what ran of a failed batch by its statements, not by changes.
            if (auto* data = dynamic_cast<TMemData*>(FDADataSet->Data()))
                data->NoteBatched(statements);
        }
    }
    if (!generated && !batch && dml && !text.empty()) {
        FStatementsInText = StatementsInText(text);
        FSeveralStatements = FStatementsInText > 1;
    }
    if (!generated) {
        core::StringList* current = TDBAccessUtils::GetSQL(FUpdateQuery);
        if (type == stBatchUpdate) {
            // The renamed markers of a user's text may name a parameter twice, while the batch's
            // parameters stand one per marker: the provider is given the text scanned, as a single
            // change's text is. Generated texts name each parameter once and skip the scan.
            TDBAccessUtils::SetSQLText(FUpdateQuery, text, !FBatchUserText, true);
        } else {
            // Compared as the list keeps it (line breaks completed): a text taken again unchanged must
            // keep the parameters its first setting scanned.
            SQLLines lines;
            lines.SetText(text);
            if (current->Text() != lines.Text()) {
                params->Clear();
                TDBAccessUtils::SetSQL(FUpdateQuery, lines);
            }
        }
    }
    if (FDADataSet->Options().PrepareUpdateSQL() && !batch) {
        TCustomDAConnection* connection = FDADataSet->UsedConnection();
        if (!connection || !connection->Options().DisconnectedMode()) {
            const bool prepare = !generated && !passed;
            if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(FUpdateQuery))
                dataSet->Options().SetAutoPrepare(prepare);
            else if (auto* sql = dynamic_cast<TCustomDASQL*>(FUpdateQuery))
                sql->SetPrepared(prepare);
        }
    }
    return !core::Trim(TDBAccessUtils::GetSQL(FUpdateQuery)->Text()).empty();
}

int TDADataSetUpdater::StatementsInText(StringView Text)
{
    if (Text != FCountedText) {
        TCRCommand* command = FDADataSet->GetICommand();
        if (!command)
            return 1;
        FCountedStatements = std::max(StatementsIn(*command, Text), 1);
        FCountedText = String(Text);
    }
    return FCountedStatements;
}

void TDADataSetUpdater::SetParams(TStatementTypes StatementTypes, TStatementType StatementType,
                                  TDAParamsInfo* ParamsInfo)
{
    TDAParams& params = *TDBAccessUtils::GetParams(FUpdateQuery);
    const bool batch = IsBatchMode();
    TDAParams* target = &params;
    int first = 0;
    if (batch) {
        target = &BatchParams();
        first = target->Count();
        for (int i = 0; i < params.Count(); ++i) {
            TDAParam* source = params.Items(i);
            TDAParam* made = target->CreateParam(source->DataType(), source->Name(), source->ParamType());
            made->SetDataType(source->DataType());
        }
    }
    const bool inserting = FDADataSet->State() == dsInsert ||
                           (FDataSetServiceDA->ApplyingCachedUpdates() && StatementType == stInsert);
    const bool refresh = StatementType == stRefresh || detail::IsQuickRefresh(StatementType);
    const bool useInfo = ParamsInfo && !detail::IsQuickRefresh(StatementType) &&
                         (FDADataSet->ParamCount() == 0 || !StatementTypes.Contains(stRefresh));
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* param = target->Items(first + i);
        TField* field = nullptr;
        bool old = false;
        int fieldNo = -1;
        String name;
        if (useInfo && i < ParamsInfo->Count()) {
            field = ParamsInfo->Items(i)->Field;
            old = ParamsInfo->Items(i)->Old;
        } else {
            name = FDataSetServiceDA->SQLInfo().UnQuote(params.Items(i)->Name());
            if (batch && detail::StartsWithWord(name, u"P_")) {
                const size_t end = name.find(u'_', 2);
                if (end != String::npos)
                    name.erase(0, end + 1);
            }
            const bool masterRefresh = StatementType == stRefresh && FDADataSet->MasterSource() &&
                                       FDADataSet->MasterFields().empty() && FDADataSet->ParamCount() > 0;
            if (!masterRefresh || !FDADataSet->FindParam(name))
                field = GetFieldForParam(name, old, fieldNo);
        }
        if (field) {
            const TParamType direction = param->ParamType();
            if (SupportsParamDirection() &&
                (direction == ptOutput || direction == ptResult)) {
                param->SetDataType(field->DataType());
                param->Clear();
            } else {
                FDADataSet->AssignFieldValue(param, field, old && (!inserting || FDADataSet->InDeferredPost()));
            }
            continue;
        }
        TData* data = FDADataSet->Data();
        TFieldDesc* desc = nullptr;
        if (fieldNo > 0 && fieldNo <= data->FieldCount())
            desc = data->Fields().Items(fieldNo - 1);
        else if (!name.empty())
            desc = data->FindField(name);
        if (desc && (desc->DataType == dtObject || desc->DataType == dtArray || desc->DataType == dtTable)) {
            FDADataSet->AssignFieldDescValue(param, desc);
        } else if (TDAParam* own = refresh ? FDADataSet->FindParam(name) : nullptr) {
            param->Assign(*own);
        } else if (!FDADataSet->AssignedBeforeUpdateExecute()) {
            DatabaseError(core::Format(NoFieldForParam, {params.Items(i)->Name()}));
        }
    }
    if (detail::IsQuickRefresh(StatementType))
        for (int i = 0; i < FDADataSet->ParamCount(); ++i) {
            TDAParam* own = FDADataSet->Params().Items(i);
            if (TDAParam* param = params.FindParam(own->Name()))
                param->Assign(*own);
        }
    if (!SupportsParamDirection())
        for (int i = first; i < target->Count(); ++i)
            target->Items(i)->SetParamType(ptInput);
}

void TDADataSetUpdater::ExecuteUpdateComponent(TStatementTypes StatementTypes,
                                               const std::function<void()>& StatementRan)
{
    TCustomDAConnection* connection = FDADataSet->UsedConnection();
    const bool monitor = !FDADataSet->LockDebug() && connection &&
                         (connection->SQLMonitorClass().HasMonitor() || FDADataSet->Debug());
    const String caption = StatementTypesText(StatementTypes);
    uint32_t messageID = 0;
    TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
    // A hook of the monitor's reports, or of the statement itself (its auto-commit, a connection's
    // handler), may free the dataset, and this updater with it: nothing of it is touched again, and
    // the frames above end the stop as they do. What the statement raised goes on to the caller.
    const TCustomDADataSet::Lifeline alive(*FDADataSet);
    // The statement's handlers (the command's AfterExecute, a dataset's fetch handlers) may free the
    // connection read above or the command: the road stops before either is touched again.
    HandlerDoor door(FDADataSet);
    door.Keep(connection, UpdateConnectionFreed);
    const ComponentWatch* const queryKept = door.Keep(FUpdateQuery, detail::UpdateCommandFreed);
    // The component tells once its statement ran, before its AfterExecute and its dataset's fetch
    // handlers: those are then judged as the dataset's AfterUpdateExecute is. Its earlier call is
    // back on every way out, unless a handler freed it (nested, the same command may be another
    // road's update component). A handler that frees this dataset leaves the note undone.
    struct RanHook {
        core::Component* const query;
        const ComponentWatch* const kept;
        std::function<void()> outer;
        bool set = false;
        ~RanHook()
        {
            if (set && !kept->Gone())
                TDBAccessUtils::SetStatementRanHook(query, std::move(outer));
        }
    } ranHook{FUpdateQuery, queryKept, {}};
    if (StatementRan && queryKept) {
        ranHook.outer = TDBAccessUtils::SetStatementRanHook(FUpdateQuery, [&alive, &StatementRan] {
            if (!alive.Gone())
                StatementRan();
        });
        ranHook.set = true;
    }
    if (monitor) {
        connection->SQLMonitorClass().SQLExecute(FDADataSet, TDBAccessUtils::GetSQL(FUpdateQuery)->Text(), params,
                                                 caption, messageID, true);
        if (alive.Gone())
            throw EDataSetFreedInApply{};
    }
    // Outside a change's frame, this frame holds the lock: the dataset freed while the statement runs
    // ends a lock that began its transaction, as the dataset's free does otherwise.
    std::optional<HeldLock> lock;
    if (FFixedTransaction && !FHeldLock)
        lock = CurrentLock();
    const auto endLock = [&] {
        if (lock && lock->Started)
            lock->Release();
    };
    // A handler of this statement may run another one: this one stays guarded once that one is done.
    ExecutingStatement executing{FUpdateQuery, nullptr, FExecuting};
    FExecuting = &executing;
    // This send holds the command (PerformSQL): its Execute here is the send's own, and any other
    // from a handler meanwhile is refused.
    try {
        {
            const CommandHold::OwnExecute own(FUpdateQuery);
            TDBAccessUtils::Execute(FUpdateQuery);
        }
        door.Check();
    } catch (const EDataSetFreedInApply&) {
        // Raised where the dataset went, with what the caller is to hear: passed on as it is.
        if (!alive.Gone())
            FExecuting = executing.Outer;
        else
            endLock();
        throw;
    } catch (...) {
        if (alive.Gone()) {
            endLock();
            throw EDataSetFreedInApply{std::current_exception()};
        }
        FExecuting = executing.Outer;
        throw;
    }
    if (alive.Gone()) {
        endLock();
        throw EDataSetFreedInApply{};
    }
    FExecuting = executing.Outer;
    if (monitor) {
        connection->SQLMonitorClass().SQLExecute(FDADataSet, TDBAccessUtils::GetSQL(FUpdateQuery)->Text(), params,
                                                 caption, messageID, false);
        if (alive.Gone())
            throw EDataSetFreedInApply{};
    }
}

core::Variant TDADataSetUpdater::SelectDbValue(StringView OperationName, StringView SQL)
{
    CommandHold::CheckFree(FUpdateComponents[size_t(stCustom)].get());
    PrepareUpdateComponent(stCustom);
    core::Component* component = FUpdateComponents[size_t(stCustom)].get();
    SQLLines lines;
    lines.SetText(String(SQL));
    TDBAccessUtils::SetSQL(component, lines);
    detail::ConnectionUse use(*FDADataSet);
    TCustomDAConnection* connection = FDADataSet->UsedConnection();
    const bool monitor = !FDADataSet->LockDebug() && connection &&
                         (connection->SQLMonitorClass().HasMonitor() || FDADataSet->Debug());
    uint32_t messageID = 0;
    if (monitor)
        connection->SQLMonitorClass().SQLExecute(FDADataSet, SQL, TDBAccessUtils::GetParams(component), OperationName,
                                                 messageID, true);
    auto& rows = dynamic_cast<TCustomDADataSet&>(*component);
    core::Variant value;
    try {
        TDBAccessUtils::Open(component);
        if (rows.FieldCount() > 0 && !rows.IsEmpty())
            value = rows.Fields().Fields(0)->Value();
    } catch (...) {
        rows.Close();
        throw;
    }
    rows.Close();
    if (monitor)
        connection->SQLMonitorClass().SQLExecute(FDADataSet, SQL, TDBAccessUtils::GetParams(component), OperationName,
                                                 messageID, false);
    return value;
}

} // namespace data
