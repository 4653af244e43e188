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
// apply, a refresh or a lock of any dataset), and its Execute by the application (or, a dataset, its
// open or refresh, and its close while the send has not read the rows its statement handed back), is
// refused meanwhile with UpdateCommandInUse, before it touches the command.
//
// The application's own run of a command holds it too: its Execute for the length of the call (and,
// a statement that does not block, its end reported later, for that end's length), a dataset's open
// from before BeforeOpen to the end of AfterOpen, its refresh from before BeforeRefresh to the end of
// AfterRefresh, a detail's re-run on its master's move for that re-run. A change sent through it
// from a handler of that run would write its parameters over the run's, or leave its count (its
// rows) for the run to read. That send is refused; the run's handlers may run, open or refresh the
// command again as they could before.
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
    // A send holds Command (watched by Kept, which outlives this hold) for the length of this object.
    // Raises UpdateCommandInUse, holding nothing, when another send holds it.
    CommandHold(core::Component* Command, const ComponentWatch& Kept);
    // The application's run of Command (its Execute) holds it for the length of this object; Alive
    // (a walk of Command's, which outlives this hold) tells once Command is freed. Only sends are
    // refused meanwhile: nothing is raised here. Command null (a send's own run): nothing is held.
    struct Run {};
    CommandHold(Run, const core::Component* Command, const ListenerWalk& Alive);
    template <class Owner, ListenerWalk* Owner::*Chain>
    CommandHold(Run, const core::Component* Command, const OwnerLifeline<Owner, Chain>& Alive)
        : CommandHold(Run{}, Command, Alive.Walk())
    {
    }
    ~CommandHold();
    CommandHold(const CommandHold&) = delete;
    CommandHold& operator=(const CommandHold&) = delete;

    // Raises UpdateCommandInUse when a send holds Command (null: none is held).
    static void CheckFree(const core::Component* Command);
    // Called first by Command's Execute: raises UpdateCommandInUse when a send holds Command and the
    // call is not that send's own statement. True: it is (the send's pass is taken).
    static bool CheckExecute(const core::Component* Command) { return TakePass(Command, &CommandHold::m_admitsExecute); }
    // Called first by a dataset's open and refresh (Command: that dataset): raises UpdateCommandInUse
    // when a send holds it, unless its own Execute opens it now (OwnOpen). True: it does (the send's
    // pass is taken, so an open from a handler of that open is refused).
    static bool CheckOpen(const core::Component* Command)
    {
        // The send's own Execute opens it once; an open or refresh from a handler of that open (its
        // BeforeOpen's, its fetch's, its AfterExecute) would run the statement again with the send's
        // parameters.
        CommandHold* hold = TakePass(Command, &CommandHold::m_admitsOpen);
        if (hold)
            hold->m_rowsOpen = true;
        return hold;
    }
    // Called by a dataset's close (Command: that dataset; not a close by its connection's or
    // transaction's end, nor its own end): raises UpdateCommandInUse while a send holds it with the rows
    // its statement handed back not read yet. Closed by a handler then, the send would count a closed
    // dataset and report a change that was written as failed, its record left to be written again.
    static void CheckClose(const core::Component* Command);
    // The holding send read what its statement handed back: the dataset may close.
    void RowsRead() { m_rowsOpen = false; }
    // The send's own open ran and its rows were not read yet.
    bool RowsOpen() const { return m_rowsOpen; }
    // True when a send or a run holds Command.
    static bool Held(const core::Component* Command) { return Find(Command) != nullptr; }

    // The holding send runs Command's statement while this object lives: the next Execute of Command
    // is that send's own. The pass is taken back once the statement returned or raised.
    class OwnExecute {
    public:
        explicit OwnExecute(const core::Component* Command) : m_command(Command) { AdmitExecute(Command, true); }
        ~OwnExecute() { AdmitExecute(m_command, false); }
        OwnExecute(const OwnExecute&) = delete;
        OwnExecute& operator=(const OwnExecute&) = delete;

    private:
        const core::Component* const m_command;
    };

    // A send's own Execute of a dataset that gives rows opens it: that open (the first one started
    // while this object lives) is the send's own. Own false: the Execute is no send's, nothing to pass.
    class OwnOpen {
    public:
        OwnOpen(const core::Component* Command, bool Own);
        ~OwnOpen();
        OwnOpen(const OwnOpen&) = delete;
        OwnOpen& operator=(const OwnOpen&) = delete;

    private:
        const core::Component* const m_command;
    };

private:
    static CommandHold* Find(const core::Component* Command);
    static void AdmitExecute(const core::Component* Command, bool Admit);
    // The send holding Command takes its pass (raises UpdateCommandInUse when it has none); null when
    // no send holds Command (the application's run holds it against sends only: a handler of that run
    // may run it again).
    static CommandHold* TakePass(const core::Component* Command, bool CommandHold::*Pass);

    bool Gone() const { return m_alive ? m_alive->OwnerGone() : m_kept->Gone(); }

    const core::Component* const m_command;
    const ComponentWatch* const m_kept = nullptr;
    const ListenerWalk* const m_alive = nullptr;
    CommandHold* const m_outer;
    const bool m_send;  // false: the application's run
    bool m_admitsExecute = false;
    bool m_admitsOpen = false;
    bool m_rowsOpen = false;  // the send's own open ran: its rows are the send's to read
};

} // namespace data
