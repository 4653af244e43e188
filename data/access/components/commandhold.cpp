// The sends' holds on their commands: a list per thread, innermost first.
#include "data/access/components/commandhold.h"

#include "data/dataset/dbtypes.h"

#include <utility>

namespace data {

namespace {

// Plain pointer: the holds are frames' locals, gone before the thread ends.
thread_local CommandHold* t_innermost = nullptr;

} // namespace

CommandHold::CommandHold(core::Component* Command, const ComponentWatch& Kept)
    : m_command(Command), m_kept(&Kept), m_outer(t_innermost), m_send(true)
{
    CheckFree(Command);
    t_innermost = this;
}

CommandHold::CommandHold(Run, const core::Component* Command, const ListenerWalk& Alive)
    : m_command(Command), m_alive(&Alive), m_outer(t_innermost), m_send(false)
{
    t_innermost = this;
}

CommandHold::~CommandHold()
{
    // Frames end in order: this hold is the innermost.
    t_innermost = m_outer;
}

CommandHold* CommandHold::Find(const core::Component* Command)
{
    if (!Command)
        return nullptr;
    for (CommandHold* hold = t_innermost; hold; hold = hold->m_outer)
        if (hold->m_command == Command && !hold->Gone())
            return hold;
    return nullptr;
}

void CommandHold::CheckFree(const core::Component* Command)
{
    if (Find(Command))
        DatabaseError(UpdateCommandInUse);
}

void CommandHold::AdmitExecute(const core::Component* Command, bool Admit)
{
    if (CommandHold* hold = Find(Command); hold && hold->m_send)
        hold->m_admitsExecute = Admit;
}

CommandHold* CommandHold::TakePass(const core::Component* Command, bool CommandHold::*Pass)
{
    CommandHold* hold = Find(Command);
    if (!hold || !hold->m_send)
        return nullptr;
    if (!std::exchange(hold->*Pass, false))
        DatabaseError(UpdateCommandInUse);
    return hold;
}

void CommandHold::CheckClose(const core::Component* Command)
{
    if (CommandHold* hold = Find(Command); hold && hold->m_send && hold->m_rowsOpen)
        DatabaseError(UpdateCommandInUse);
}

CommandHold::OwnOpen::OwnOpen(const core::Component* Command, bool Own) : m_command(Own ? Command : nullptr)
{
    if (CommandHold* hold = Find(m_command); hold && hold->m_send)
        hold->m_admitsOpen = true;
}

CommandHold::OwnOpen::~OwnOpen()
{
    // An open that checked nothing (it raised before, or a handler freed the dataset) leaves no pass.
    if (CommandHold* hold = Find(m_command); hold && hold->m_send)
        hold->m_admitsOpen = false;
}

} // namespace data
