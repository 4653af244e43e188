// The scripted provider's dataset: the rows of its statement come from the script of its record
// set's command, and every execution is a call of the scripted server, so that the server's log shows
// executions next to connects and disconnects and faults can be planned for them.
#pragma once

#include "data/access/components/dadataset.h"
#include "data/access/testing/scriptedcommand.h"

namespace data::testing {

class TScriptedDADataSet : public TCustomDADataSet {
public:
    using TCustomDADataSet::TCustomDADataSet;

    // The record set's command, made for the connection when missing ("Connection is not defined"
    // without one).
    TScriptedCommand& ICommand();
    TStatementScript& Script() { return ICommand().Script; }

    void SetData(std::unique_ptr<TData> Value) override;
};

} // namespace data::testing
