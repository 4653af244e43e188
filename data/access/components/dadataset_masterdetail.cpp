// The SQL dataset as a detail: its link to a master source, the master's values as parameters of the
// detail statement (server mode) or as a filter of the detail's records (local mode), the delayed
// detail refresh, and the link fields of new and posted detail records.
#include "data/access/components/dadataset.h"

#include "core/codepage.h"
#include "data/access/components/commandhold.h"
#include "data/access/components/connectionuse.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/damasterdetail.h"
#include "data/access/provider/sqlinfo.h"
#include "data/dataset/datasource.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/memutils.h"
#include "data/storage/win32timer.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace data {

namespace {

// The names of both lists paired in order, until either list runs out.
std::vector<std::pair<String, String>> FieldPairs(StringView MasterFields, StringView DetailFields)
{
    const std::vector<String> masters = SplitFieldNames(MasterFields);
    const std::vector<String> details = SplitFieldNames(DetailFields);
    std::vector<std::pair<String, String>> pairs;
    for (size_t i = 0; i < masters.size() && i < details.size(); ++i)
        pairs.emplace_back(masters[i], details[i]);
    return pairs;
}

bool IsWideText(const Variant& Value)
{
    return Value.VarType() == core::varUString || Value.VarType() == core::varOleStr;
}

// Whether a posted detail value left the master's value; texts without case where the server
// compares so.
bool LinkValuesDiffer(const Variant& Detail, const Variant& Master, bool CaseSensitive)
{
    if (!CaseSensitive && Detail.VarType() == core::varString && Master.VarType() == core::varString)
        return LocaleCompareTextA(core::ToAnsi(Detail.AsString()), core::ToAnsi(Master.AsString())) != 0;
    if (!CaseSensitive && IsWideText(Detail) && IsWideText(Master))
        return LocaleCompareTextW(Detail.AsString(), Master.AsString()) != 0;
    return !VarEqual(Detail, Master);
}

} // namespace

// ---- the link's definition ----------------------------------------------------------------------

void TCustomDADataSet::SetMasterSource(TDataSource* Value)
{
    if (Value == FDataLink->DataSource())
        return;
    if (Value && IsLinkedTo(Value))
        DatabaseError(texts::CircularDataLink);
    const bool wasLinked = MasterDetailLinked();
    FDataLink->SetDataSource(Value);
    if (wasLinked || MasterDetailLinked())
        MasterDetailChanged();
}

void TCustomDADataSet::SetMasterFields(StringView Value)
{
    SetLinkFields(FMasterFields, Value);
}

void TCustomDADataSet::SetDetailFields(StringView Value)
{
    SetLinkFields(FDetailFields, Value);
}

void TCustomDADataSet::SetLinkFields(String& Fields, StringView Value)
{
    if (Value == Fields)
        return;
    const bool wasLinked = MasterDetailLinked();
    Fields = String(Value);
    if (wasLinked || MasterDetailLinked())
        MasterDetailChanged();
}

bool TCustomDADataSet::MasterDetailLinked() const
{
    return FDataLink->DataSource() && !FMasterFields.empty() && !FDetailFields.empty();
}

TDataSet* TCustomDADataSet::ActiveMaster() const
{
    TDataSource* source = FDataLink->DataSource();
    TDataSet* master = source ? source->DataSet() : nullptr;
    return master && master->Active() ? master : nullptr;
}

void TCustomDADataSet::MasterDetailChanged()
{
    const bool wasActive = Active();
    const Lifeline alive(*this);
    Close();
    if (alive.Gone())
        return;  // a close handler freed this dataset
    UnPrepare();
    if (alive.Gone())
        return;  // so did the monitor's report of the unprepare
    // The statement gains or loses its master/detail condition, its parameters with it.
    Command()->AssembleSQL();
    UnPrepare();
    if (wasActive && !alive.Gone())
        Open();
}

void TCustomDADataSet::AddMasterDetailCondition(String& Text)
{
    if (!MasterDetailLinked() || Options().LocalMasterDetail())
        return;
    const TSQLInfo* info = GetSQLInfo();
    // Without a provider command the condition is written with the provider-neutral SQL
    // information, which lives from the start of the access units to their end.
    CORE_ASSERT(info != nullptr, u"A detail dataset without a provider command needs the access units started");
    const bool quote = Options().QuoteNames();
    String condition;
    for (const auto& [master, detail] : FieldPairs(FMasterFields, FDetailFields)) {
        if (!condition.empty())
            condition += u" and ";
        condition += info->NormalizeName(detail, quote) + u" = :" + info->NormalizeName(master, quote);
    }
    if (condition.empty())
        return;
    String rewritten;
    SQLAddWhere(Text, condition, rewritten);
    CheckRewritten(rewritten);
    Text = std::move(rewritten);
}

void TCustomDADataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields)
{
    MasterFields.clear();
    DetailFields.clear();
    TDataSource* source = FDataLink->DataSource();
    TDataSet* master = source ? source->DataSet() : nullptr;
    if (!master)
        return;
    auto add = [&](StringView masterName, StringView detailName) {
        if (TField* field = master->FindField(masterName))
            MasterFields.push_back(field);
        if (TField* field = FindField(detailName))
            DetailFields.push_back(field);
    };
    if (ParamCount() > 0) {
        for (int i = 0; i < ParamCount(); ++i)
            add(Params().Items(i)->Name(), Params().Items(i)->Name());
    } else if (!FMasterFields.empty() && !FDetailFields.empty() && master->Active()) {
        for (const auto& [masterName, detailName] : FieldPairs(FMasterFields, FDetailFields))
            add(masterName, detailName);
    }
}

// ---- the master's values ------------------------------------------------------------------------

bool TCustomDADataSet::AssignParamObject(TDAParam* Param, TSharedObject* Value)
{
    TSharedObject* before = Param->GetParamObject();
    if (Value) {
        Param->SetParamObject(Value);
    } else {
        Param->FreeObject();
        Param->CreateObject();
    }
    return Value != before;
}

bool TCustomDADataSet::SetMasterParams(TDAParams& Params)
{
    if (Options().LocalMasterDetail())
        return SetLocalMasterLinks();
    TDataSet* master = ActiveMaster();
    if (!master)
        return false;
    bool changed = false;
    for (int i = 0; i < Params.Count(); ++i) {
        TDAParam* param = Params.Items(i);
        TField* field = master->FindField(param->Name());
        if (!field)
            continue;
        if (param->IsObjectDataType(field->DataType())) {
            // The master's value object of the current record: its blob.
            auto* daMaster = dynamic_cast<TCustomDADataSet*>(master);
            TSharedObject* object =
                daMaster && param->IsBlobDataType(field->DataType()) ? daMaster->GetBlob(field) : nullptr;
            param->SetDataType(field->DataType());
            changed = AssignParamObject(param, object) || changed;
        } else if (Active()) {
            const Variant value = param->Value();
            const bool same = !value.IsEmpty() && VarEqual(value, field->AsVariant());
            // An Empty parameter stands for the null of a master that has rows or a new one.
            const bool stillEmpty =
                value.IsEmpty() && field->IsNull() && (!master->IsEmpty() || master->State() == dsInsert);
            if (!same && !stillEmpty) {
                param->AssignField(field);
                changed = true;
            }
        } else {
            param->AssignField(field);
            changed = true;
        }
        param->SetParamType(ptInput);
    }
    return changed;
}

bool TCustomDADataSet::SetLocalMasterLinks()
{
    TDataSource* source = FDataLink->DataSource();
    TDataSet* master = source ? source->DataSet() : nullptr;
    CORE_ASSERT(!master || dynamic_cast<TCustomDADataSet*>(master), u"Local master/detail needs a TCustomDADataSet master");
    FLocalMDLinks.clear();
    if (!MasterDetailLinked() || !master || !master->Active() || !FData)
        return true;
    auto* daMaster = static_cast<TCustomDADataSet*>(master);
    for (const auto& [masterName, detailName] : FieldPairs(FMasterFields, FDetailFields)) {
        TField* masterField = master->FindField(masterName);
        TField* detailField = FindField(detailName);
        if (!masterField || !detailField)
            continue;
        TFieldDesc* detailDesc = FData->FindField(detailField->FieldName());
        if (!detailDesc)
            throw core::Exception(core::Format(u"Field %s not found", {detailField->FieldName()}));
        if (!daMaster->GetFieldDesc(masterField))
            throw core::Exception(core::Format(u"Field %s not found", {masterField->FieldName()}));
        TLocalMDLink link;
        link.FieldNo = detailDesc->FieldNo;
        link.IsNull = masterField->IsNull();
        if (!link.IsNull) {
            // Converted once here, to the detail field's form, rather than for every detail record.
            void* buffer = nullptr;
            uint16_t type = 0;
            KeyValueToBuffer(masterField->AsVariant(), buffer, true, *detailDesc, type);
            link.Buffer.reset(buffer);
            link.BufferType = type;
            link.IsNull = !buffer;
        }
        FLocalMDLinks.push_back(std::move(link));
    }
    return true;
}

bool TCustomDADataSet::MDFilter(void* RecBuf)
{
    if (TDataSet* master = ActiveMaster(); master && master->IsEmpty())
        return false;
    for (const TLocalMDLink& link : FLocalMDLinks) {
        const bool detailNull = FData->GetNull(link.FieldNo, RecBuf);
        if (link.IsNull || detailNull) {
            if (!(link.IsNull && detailNull))
                return false;
            continue;
        }
        const TFieldDesc& desc = *FData->Fields().Items(link.FieldNo - 1);
        if (FMemData->CompareFieldValue(link.Buffer.get(), link.BufferType, desc, RecBuf, {}) != 0)
            return false;
    }
    return true;
}

// ---- following the master -----------------------------------------------------------------------

void TCustomDADataSet::MasterRecordChanged()
{
    FreeBuffersComplexFields();
    TDataSet* master = ActiveMaster();
    if (!master || master->State() == dsSetKey || !SetMasterParams(Params()))
        return;
    if (FDetailRefreshTimer && FDetailRefreshTimer->Interval() != 0) {
        // Started again: the refresh comes DetailDelay after the last of a run of master moves.
        FDetailRefreshTimer->SetEnabled(false);
        FDetailRefreshTimer->SetEnabled(true);
    } else {
        RefreshDetail(this);
    }
}

void TCustomDADataSet::CreateDetailRefreshTimer()
{
    if (FDetailRefreshTimer)
        return;
    // Owned by the dataset as a component.
    FDetailRefreshTimer = new TWin32Timer(this);
    FDetailRefreshTimer->SetEnabled(false);
    FDetailRefreshTimer->SetOnTimer([this](core::Object* Sender) { RefreshDetail(Sender); });
}

void TCustomDADataSet::StopDetailRefreshTimer()
{
    if (FDetailRefreshTimer)
        FDetailRefreshTimer->SetEnabled(false);
}

void TCustomDADataSet::SetDetailRefreshDelay(int32_t Milliseconds)
{
    CreateDetailRefreshTimer();
    FDetailRefreshTimer->SetInterval(uint32_t(std::max(Milliseconds, 0)));
}

void TCustomDADataSet::LocalMasterDetailChanged()
{
    if (FIRecordSet)
        FIRecordSet->FilterMDFunc = MDFilterFunc();
    Command()->AssembleSQL();
    UnPrepare();
}

TFilterFunc TCustomDADataSet::MDFilterFunc()
{
    if (!Options().LocalMasterDetail())
        return {};
    return [this](void* RecBuf) { return MDFilter(RecBuf); };
}

void TCustomDADataSet::ApplyLocalMasterFilter()
{
    if (!Options().LocalMasterDetail() || !ActiveMaster())
        return;
    SetMasterParams(Params());
    FData->FilterUpdated();
}

void TCustomDADataSet::ShowFilteredAgain(const Lifeline& Alive)
{
    FData->FilterUpdated();
    if (Alive.Gone())
        return;
    Resync(0);
    if (Alive.Gone())
        return;
    First();
}

void TCustomDADataSet::RefreshDetail(core::Object* /*Sender*/)
{
    // Run by the master's move or by the timer, with no call of this dataset's own around it: the
    // refresh is this dataset's road, and a handler of it (fetch, scroll, calculation, refresh) that
    // frees this dataset ends it at the door, with nothing of it read after.
    HandlerDoor::Road(*this, [&] {
        StopDetailRefreshTimer();
        if (!Active())
            return;
        const Lifeline alive(*this);
        if (Options().LocalMasterDetail()) {
            ShowFilteredAgain(alive);
            return;
        }
        // The re-run runs this dataset's statement with the master's values: held by a change being
        // sent through it, it is refused (it would run that change's statement again, with the
        // change's parameters); else it holds the dataset as the application's refresh does, so a
        // change sent through it from a handler of the re-run is refused.
        const bool sendsOwn = CommandHold::CheckOpen(this);
        const CommandHold run(CommandHold::Run{}, sendsOwn ? nullptr : this, alive);
        TCustomDAConnection* connection = UsedConnection();
        uint32_t messageID = 0;
        const bool monitor = MonitorDue();
        if (monitor)
            connection->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"Refresh", messageID, true);
        BeginConnection(true);
        // Released by DoAfterFetch or the close, as an open's use is.
        if (m_openUse)
            EndConnection();
        m_openUse = true;
        DisableControls();
        // A handler that frees this dataset (its form with it) closes it, which ends the connection
        // use.
        std::exception_ptr failure;
        try {
            if (!HookBeforeStatement([&] { return alive.Gone(); }, connection, CallStartWaitHook))
                return;
            Command()->WriteParams(true);
            if (!Notify(BeforeRefresh) || !DoBeforeScroll() || !CheckBrowseMode())
                return;
            UpdateCursorPos();
            try {
                ReopenData();
                if (alive.Gone())
                    return;
                if (FMemData && FMemData->IndexFields().Count() > 0)
                    FMemData->SortItems();
            } catch (...) {
                if (alive.Gone())
                    throw;
                failure = std::current_exception();
            }
            if (alive.Gone())
                return;
            Resync(0);
            if (alive.Gone())
                return;
        } catch (...) {
            if (alive.Gone())
                throw;
            if (!failure)
                failure = std::current_exception();
        }
        EnableControls();
        if (Notify(AfterRefresh))
            DoAfterScroll();
        if (failure)
            std::rethrow_exception(failure);
        if (alive.Gone())
            return;
        if (monitor)
            connection->SQLMonitorClass().SQLExecute(this, GetFinalSQL(), &Params(), u"Refresh", messageID, false);
        FRecordCount = ServerRecordCount();
        FRowsAffected = -1;
    });
}

// ---- new and posted detail records --------------------------------------------------------------

void TCustomDADataSet::SetNewRecordMasterValues()
{
    TDataSet* master = ActiveMaster();
    if (!master || FMasterFields.empty() || FDetailFields.empty())
        return;
    for (const auto& [masterName, detailName] : FieldPairs(FMasterFields, FDetailFields)) {
        TField* masterField = master->FindField(masterName);
        TField* detailField = FindField(detailName);
        if (!masterField || !detailField || detailField->ReadOnly())
            continue;
        if (dynamic_cast<TLargeintField*>(detailField) && !masterField->IsNull())
            detailField->SetAsLargeInt(masterField->AsLargeInt());
        else
            detailField->Assign(*masterField);
    }
}

void TCustomDADataSet::RemovePostedRecordOffMaster()
{
    if (!MasterDetailLinked() || Options().LocalMasterDetail())
        return;
    TDataSet* master = ActiveMaster();
    if (!master)
        return;
    const bool caseSensitive = !FIRecordSet || FIRecordSet->IsCaseSensitive();
    for (const auto& [masterName, detailName] : FieldPairs(FMasterFields, FDetailFields)) {
        TField* masterField = master->FindField(masterName);
        TField* detailField = FindField(detailName);
        if (!masterField || !detailField)
            continue;
        if (!LinkValuesDiffer(detailField->AsVariant(), masterField->AsVariant(), caseSensitive))
            continue;
        // The store has taken the record already: it stays, in the cache as well.
        CORE_ASSERT(!FCachedUpdates, u"Can not use Master/Detail with CachedUpdates");
        FMemData->RemoveRecord();
        return;
    }
}

} // namespace data
