// The sends' holds on their commands: a list per thread, innermost first.
#include "data/access/components/commandhold.h"

#include "data/dataset/dbtypes.h"

namespace data {

namespace {

// Plain pointer: the holds are frames' locals, gone before the thread ends.
thread_local CommandHold* t_innermost = nullptr;

} // namespace

CommandHold::CommandHold(core::Component* Command, const ComponentWatch& Kept)
    : m_command(Command), m_kept(Kept), m_outer(t_innermost)
{
    CheckFree(Command);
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
        if (!hold->m_kept.Gone() && hold->m_command == Command)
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
    if (CommandHold* hold = Find(Command))
        hold->m_admitsExecute = Admit;
}

void CommandHold::CheckExecute(const core::Component* Command)
{
    CommandHold* hold = Find(Command);
    if (!hold)
        return;
    if (!hold->m_admitsExecute)
        DatabaseError(UpdateCommandInUse);
    hold->m_admitsExecute = false;
}

} // namespace data
