// The handler door's stack of open doors, one per thread, and the watch of a component's end.
#include "data/dataset/handlerdoor.h"

#include "core/exception.h"

namespace data {

namespace {

// Plain pointer: nothing to destroy with the thread.
thread_local HandlerDoor* t_innermost = nullptr;

} // namespace

void EDataSetFreedInApply::End() const
{
    if (Cause)
        std::rethrow_exception(Cause);
    core::Abort();
}

ComponentWatch::ComponentWatch(core::Component* Watched) : m_watched(Watched)
{
    if (m_watched)
        m_watched->FreeNotification(this);
}

ComponentWatch::~ComponentWatch()
{
    if (m_watched)
        m_watched->RemoveFreeNotification(this);
}

void ComponentWatch::Notification(core::Component* Component, core::Operation Operation)
{
    core::Component::Notification(Component, Operation);
    if (Operation == core::opRemove && Component == m_watched) {
        m_watched = nullptr;
        m_gone = true;
    }
}

HandlerDoor::HandlerDoor(TDataSet* DataSet) : m_outer(t_innermost)
{
    if (DataSet) {
        m_alive.emplace(*DataSet);
        m_dataset = DataSet;
        m_cursor_stops = DataSet->CursorStops();
    }
    m_callerStops = m_outer && !m_outer->AnyOuterGone();
    t_innermost = this;
}

bool HandlerDoor::AnyOuterGone() const
{
    for (const HandlerDoor* door = this; door; door = door->m_outer)
        if (door->Gone())
            return true;
    return false;
}

HandlerDoor::~HandlerDoor() { t_innermost = m_outer; }

HandlerDoor* HandlerDoor::Innermost() { return t_innermost; }

void HandlerDoor::Apart(const std::function<void()>& Body)
{
    struct Restore {
        HandlerDoor* Outer;
        ~Restore() { t_innermost = Outer; }
    } const restore{std::exchange(t_innermost, nullptr)};
    Body();
}

const ComponentWatch* HandlerDoor::Keep(core::Component* Component, const core::Char* Freed)
{
    if (!Component)
        return nullptr;
    m_kept.push_back({std::make_unique<ComponentWatch>(Component), nullptr, Freed});
    return m_kept.back().Watch.get();
}

void HandlerDoor::Keep(const ListenerWalk& Walk, const core::Char* Freed) { m_kept.push_back({nullptr, &Walk, Freed}); }

bool HandlerDoor::Gone() const
{
    if (m_alive && m_alive->Gone())
        return true;
    for (const Kept& kept : m_kept)
        if (kept.Gone())
            return true;
    return false;
}

bool HandlerDoor::RoadGone() const
{
    for (const HandlerDoor* door = this; door; door = door->OuterOfRoad())
        if (door->Gone())
            return true;
    return false;
}

bool HandlerDoor::IsRoadStop(const core::Exception& Error) const
{
    if (!dynamic_cast<const EHandlerDoorStop*>(&Error))
        return false;
    for (const HandlerDoor* door = this; door; door = door->OuterOfRoad())
        for (const Kept& kept : door->m_kept)
            if (kept.Gone() && Error.Message() == kept.Freed)
                return true;
    return false;
}

void HandlerDoor::EndFreed(const EDataSetFreedInApply& Freed) const
{
    if (!m_alive || !m_alive->Gone())
        throw;  // another dataset's stop, ended by its own road
    if (const HandlerDoor* outer = OuterOfRoad(); outer && outer->RoadGone())
        outer->StopIfGone(Freed.Cause);  // the outer road's own stop
    if (Freed.Cause)
        std::rethrow_exception(Freed.Cause);
}

void HandlerDoor::EndClosed() const
{
    if (!m_alive || m_alive->Gone() || m_dataset->CursorStops() == m_cursor_stops)
        throw;  // not a close of this door's dataset
    for (const HandlerDoor* outer = OuterOfRoad(); outer; outer = outer->OuterOfRoad())
        if (outer->m_dataset == m_dataset && !outer->m_alive->Gone())
            throw;  // ended by the outer door of the same road
    if (const HandlerDoor* outer = OuterOfRoad(); outer && outer->RoadGone())
        outer->StopIfGone(nullptr);  // the outer road's own stop
    // The handler closed the dataset in a temporary state of the step (a calculation, a filter's
    // decision), whose data events reach no source: the sources and their links would go on showing
    // it open, or showing what it held before it opened again. They are told now, as EnableControls
    // tells them after the controls were disabled, through this door: one of their handlers that
    // frees the dataset ends the road here quietly too.
    if (Innermost() != this)
        return;
    auto& dataSet = const_cast<TDataSet&>(*m_dataset);  // the dataset the road was given
    try {
        Pass([&] {
            dataSet.DataEvent(deUpdateState, 0);
            if (!m_alive->Gone() && dataSet.Active())
                dataSet.DataEvent(deDataSetChange, 0);
        });
    } catch (const EDataSetFreedInApply& freed) {
        EndFreed(freed);
    }
}

const core::Char* const HandlerDoor::HeldFreed = u"A handler freed the component whose call ran it";

void HandlerDoor::EndStopped() const
{
    if (!Gone())
        throw;
    if (const HandlerDoor* outer = OuterOfRoad(); outer && outer->RoadGone())
        outer->StopIfGone(nullptr);  // the outer road's own stop
}

void HandlerDoor::StopIfGone(std::exception_ptr Cause) const
{
    // Through the roads whose handlers started this one too: a road whose caller's ground went while
    // it ran does not go on (the stop passes its frames up to the road that holds what went).
    for (const HandlerDoor* door = this; door; door = door->OuterOfRoad() || door->m_callerStops ? door->m_outer : nullptr) {
        if (door->m_alive && door->m_alive->Gone())
            throw EDataSetFreedInApply{Cause};
        for (const Kept& kept : door->m_kept) {
            if (!kept.Gone())
                continue;
            if (Cause)
                std::rethrow_exception(Cause);
            throw EHandlerDoorStop(String(kept.Freed));
        }
    }
}

} // namespace data
