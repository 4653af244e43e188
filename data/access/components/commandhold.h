// The hold of one change's send on the command (or dataset) that runs its statement.
//
// The updater sends a change through a command in steps: it writes the command's parameters, runs
// its statement and reads its row count (and what the statement handed back). Between the steps the
// application's handlers run: the monitor's reports, the command's own events, the dataset's
// statement events, the transaction's. A command may serve several datasets (their update objects
// share it), and a handler may send another dataset's change through it, or the same dataset's
// nested step: that send would write its parameters over the first's, leave its own count for the
// first to read, or run with the first's note that its statement ran. So the command is held by one
// send from its parameters to its count, and every other use of it through the updater (a post, an
// apply, a refresh or a lock of any dataset), and its Execute by the application, is refused
// meanwhile with UpdateCommandInUse, before it touches the command.
//
// Holds live on the sending frames, one list per thread, and end on every way out of them; a
// command freed by a handler is held no more (its watch tells, and nothing of it is read).
#pragma once

#include "core/component.h"
#include "data/dataset/handlerdoor.h"

namespace data {

inline constexpr core::Char UpdateCommandInUse[] =
    u"The update command is in use by another change being sent";

class CommandHold {
public:
    // Holds Command (watched by Kept, which outlives this hold) for the length of this object.
    // Raises UpdateCommandInUse, holding nothing, when another send holds it.
    CommandHold(core::Component* Command, const ComponentWatch& Kept);
    ~CommandHold();
    CommandHold(const CommandHold&) = delete;
    CommandHold& operator=(const CommandHold&) = delete;

    // Raises UpdateCommandInUse when a send holds Command (null: none is held).
    static void CheckFree(const core::Component* Command);
    // The holding send runs Command's statement now: the next Execute of Command is that send's own
    // (Admit false takes the pass back once the statement returned or raised).
    static void AdmitExecute(const core::Component* Command, bool Admit);
    // Called first by Command's Execute: raises UpdateCommandInUse when a send holds Command and the
    // call is not that send's own statement.
    static void CheckExecute(const core::Component* Command);

private:
    static CommandHold* Find(const core::Component* Command);

    const core::Component* const m_command;
    const ComponentWatch& m_kept;
    CommandHold* const m_outer;
    bool m_admitsExecute = false;
};

} // namespace data
