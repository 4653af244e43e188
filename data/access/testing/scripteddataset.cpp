/*
 * Makes the record set and its command on demand, and marks each scripted command it is given so
 * that executions become server calls.
 */
#include "data/access/testing/scripteddataset.h"

namespace data::testing {

TScriptedCommand& TScriptedDADataSet::ICommand()
{
    if (!FIRecordSet) {
        if (!UsedConnection())
            DatabaseError(u"Connection is not defined");
        CheckIRecordSet();
    }
    return static_cast<TScriptedCommand&>(*FICommand);
}

void TScriptedDADataSet::SetData(std::unique_ptr<TData> Value)
{
    TCustomDADataSet::SetData(std::move(Value));
    // The cast gives null for a missing command.
    if (auto* command = dynamic_cast<TScriptedCommand*>(FICommand))
        command->ServerCalls = true;
}

} // namespace data::testing
