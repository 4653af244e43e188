// The scripted provider's metadata and alerter.
#include "data/access/testing/scriptedmeta.h"

namespace data::testing {

namespace {

// A null connection and one of another class both leave the cast as null, so they raise the same
// error as a closed one.
TScriptedConnection& ScriptedConnection(TCRConnection* Connection)
{
    auto* connection = dynamic_cast<TScriptedConnection*>(Connection);
    if (!connection || !connection->GetConnected())
        throw core::Exception(u"Not connected");
    return *connection;
}

} // namespace

// ---- metadata -----------------------------------------------------------------------------------

TData* TScriptedMetaData::Answer(StringView Kind, void (TCRMetaData::*CreateFields)(),
                                 const core::Strings& Restrictions)
{
    TScriptedConnection& connection = ScriptedConnection(RecordSet().GetCommand()->GetConnection());
    // The query reaches the server before any column or row is made, so a fault planned for it
    // leaves no half-built result.
    connection.Execute(u"metadata " + String(Kind) + u" " + Restrictions.CommaText());
    (this->*CreateFields)();
    OpenResult();
    // A kind without an entry still gives its columns, with no rows.
    auto rows = Rows.find(String(Kind));
    if (rows != Rows.end()) {
        for (const auto& row : rows->second) {
            MemDataHelper().InitRecord();
            // Fields count from 1 and values from 0: row[0] goes to field 1, row[2] to field 3. A
            // row shorter than the columns leaves the remaining fields as InitRecord set them.
            for (size_t i = 0; i < row.size(); ++i)
                MemDataHelper().SetFieldValue(int(i) + 1, row[i]);
            MemDataHelper().AppendRecord();
        }
    }
    FMemData->SetToBegin();
    // FMemData keeps ownership; the caller only borrows the pointer.
    return FMemData.get();
}

// The kind passed here is both the word logged and the key looked up in Rows.
TData* TScriptedMetaData::GetTables(const core::Strings& Restrictions)
{
    return Answer(u"tables", &TCRMetaData::CreateTablesFields, Restrictions);
}

TData* TScriptedMetaData::GetColumns(const core::Strings& Restrictions)
{
    return Answer(u"columns", &TCRMetaData::CreateColumnsFields, Restrictions);
}

TData* TScriptedMetaData::GetProcedures(const core::Strings& Restrictions)
{
    return Answer(u"procedures", &TCRMetaData::CreateProceduresFields, Restrictions);
}

TData* TScriptedMetaData::GetProcedureParameters(const core::Strings& Restrictions)
{
    return Answer(u"procedureparameters", &TCRMetaData::CreateProcedureParametersFields, Restrictions);
}

TData* TScriptedMetaData::GetIndexes(const core::Strings& Restrictions)
{
    return Answer(u"indexes", &TCRMetaData::CreateIndexesFields, Restrictions);
}

TData* TScriptedMetaData::GetIndexColumns(const core::Strings& Restrictions)
{
    return Answer(u"indexcolumns", &TCRMetaData::CreateIndexColumnsFields, Restrictions);
}

TData* TScriptedMetaData::GetConstraints(const core::Strings& Restrictions)
{
    return Answer(u"constraints", &TCRMetaData::CreateConstraintsFields, Restrictions);
}

// ---- alerter ------------------------------------------------------------------------------------

TScriptedConnection& TScriptedAlerter::Connection() const { return ScriptedConnection(FConnection); }

void TScriptedAlerter::Start()
{
    if (FActive)
        return;
    // FActive is set only after this call returns: if it raises, the alerter stays inactive and
    // Start can be called again.
    Connection().Execute(u"listen " + FEventNames.CommaText());
    FActive = true;
}

void TScriptedAlerter::Stop()
{
    if (!FActive)
        return;
    // Stopped also when the server call fails: nothing is delivered any more.
    FActive = false;
    Connection().Execute(u"unlisten");
}

// Needs a connected server but not an active alerter, and calls no handler here: delivery is left
// to Deliver.
void TScriptedAlerter::SendEvent(StringView EventName, StringView Message)
{
    Connection().Execute(u"send " + String(EventName) + u" " + String(Message));
}

// Nothing of the alerter is touched after its handler returns, so that the handler may free it:
// the only roads that call the alerter's handlers, which need no door for that.
bool TScriptedAlerter::Deliver(StringView EventName, StringView Message)
{
    if (!FActive || FEventNames.IndexOf(EventName) < 0)
        return false;
    // Without a handler the event still counts as delivered, so the result is true.
    if (OnEvent)
        OnEvent(String(EventName), String(Message));
    return true;
}

void TScriptedAlerter::DeliverError(const core::Exception& E)
{
    // Cleared before the handler runs, so that a handler calling Start really listens again;
    // clearing it afterwards would undo that. No "unlisten" is sent, and a later Stop does
    // nothing.
    FActive = false;
    if (OnError)
        OnError(E);
}

} // namespace data::testing
