// The one door through which the data layer calls an application's handler, on every road: the
// dataset's public calls (open, close, scrolls, fetches, refreshes, edits, field writes), the roads
// that apply, commit, cancel, restore or settle cached changes, the update object's statements, the
// connection's and the transaction's. A road opens a door for what it works through
// (the dataset, its connection, the transactions in play); a handler that frees any of them stops the
// road at once: the door raises before the road touches anything again, and lets no later handler of
// the road run. Doors nest: a road's layers each open one (the dataset's, then the connection's and
// transactions'), and a road that a handler starts opens its own, which stops that road alone, or with the
// road that started it once what that one holds went.
//
// The road's handlers are of the type THandler (data/dataset/handler.h), whose call test programs
// check: one called with no door open, or not through the innermost door, stops the program with its
// name (data/dataset/testing/).
#pragma once

#include "core/component.h"
#include "data/dataset/dataset.h"
#include "data/dataset/dbtypes.h"
#include "data/dataset/handler.h"

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace data {

// Raised once a handler of an apply freed the dataset being applied, and its store, service and
// updater with it: the apply's frames let it through without touching any of them, up to the
// dataset's own frame of the walk, which ends the walk there. Cause is an exception the handler
// raised after the free: it goes on to the caller from there.
struct EDataSetFreedInApply {
    std::exception_ptr Cause;

    // Ends the stop in the frame of the road whose own dataset went: the caller hears what the
    // handler raised, or a silent abort, and nothing of the dataset is touched.
    [[noreturn]] void End() const;
};

// What a door raises to stop a road when no handler raised: told apart from a handler's own error
// by its type, whatever that error's text.
CORE_DECLARE_EXCEPTION(EHandlerDoorStop, EDatabaseError);

// Raised where a handler closed a dataset under a step that holds its buffers or records (a fetch's
// calculation, the store's filter walk): the step and the road that ran it stop there, and the road's
// frame ends the call quietly, as when the handler frees the dataset. A silent abort for a caller
// outside any road of the dataset's.
CORE_DECLARE_EXCEPTION(EDataSetClosedOnRoad, core::EAbort);

// A component's end, heard through its free notification.
class ComponentWatch : public core::Component {
public:
    explicit ComponentWatch(core::Component* Watched);
    ~ComponentWatch() override;
    ComponentWatch(const ComponentWatch&) = delete;
    ComponentWatch& operator=(const ComponentWatch&) = delete;

    bool Gone() const { return m_gone; }

protected:
    void Notification(core::Component* Component, core::Operation Operation) override;

private:
    core::Component* m_watched;
    bool m_gone = false;
};

// Runs Step on each of Users (a copied list) that is still there: a handler that Step runs may free
// a later one, which is skipped. A Step that returns false ends the walk.
template <class User, class Step> void EachLeft(const std::vector<User*>& Users, Step&& step)
{
    std::vector<std::unique_ptr<ComponentWatch>> watches;
    watches.reserve(Users.size());
    for (User* user : Users)
        watches.push_back(std::make_unique<ComponentWatch>(dynamic_cast<core::Component*>(user)));
    for (size_t i = 0; i < Users.size(); ++i) {
        if (watches[i]->Gone())
            continue;
        if constexpr (std::is_void_v<decltype(step(*Users[i]))>)
            step(*Users[i]);
        else if (!step(*Users[i]))
            return;
    }
}

class HandlerDoor {
public:
    // DataSet (null: none) is the dataset the road works on: once it goes, the road stops with
    // EDataSetFreedInApply, which its frames let through untouched up to the road's own frame.
    explicit HandlerDoor(TDataSet* DataSet = nullptr);
    ~HandlerDoor();
    HandlerDoor(const HandlerDoor&) = delete;
    HandlerDoor& operator=(const HandlerDoor&) = delete;

    // Holds Component too (null: nothing, and null is returned); once it goes, the road stops with
    // what the handler raised, or else with EHandlerDoorStop Freed.
    const ComponentWatch* Keep(core::Component* Component, const core::Char* Freed);
    // The same for the owner of Walk, a walk of that owner's own chain that outlives this door: no
    // watch of the door's own to make, for a road run very often (a prepared command's execute).
    void Keep(const ListenerWalk& Walk, const core::Char* Freed);
    // Whether something this door holds went.
    bool Gone() const;
    // Raises as Pass does after a call when something went that this door or an outer door of the
    // same road holds: for a road whose handler ran under a frame that had to end the stop silently.
    void Check() const { StopIfGone(nullptr); }
    // Whether something went that this door or an outer door of the same road holds: the road is
    // stopping, and Pass would raise.
    bool RoadGone() const;
    // Whether Error is the stop Pass raises, with no error of the handler's, for something this door
    // or an outer door of the same road holds that went.
    bool IsRoadStop(const core::Exception& Error) const;

    // Runs Handler, a call of an application's handler, through the doors of the road under way
    // (without one, it just runs it). Raises instead when something they hold went, before the call
    // or because of it. Failure is the error an error handler is told of: when the handler frees
    // something and returns, that error goes on as what the handler raised.
    template <class Call> static void Pass(Call&& Handler, std::exception_ptr Failure = nullptr)
    {
        HandlerDoor* door = Innermost();
        if (!door) {
            Handler();
            return;
        }
        door->StopIfGone(nullptr);
        const bool calling = std::exchange(door->m_calling, true);
        // A door already calling a handler admits no other: a road that handler started and that
        // opened no door of its own is not this door's.
        const bool admits = std::exchange(door->m_admits, !calling);
        try {
            Handler();
        } catch (const EDataSetFreedInApply&) {
            door->m_calling = calling;
            door->m_admits = admits;
            throw;  // from a road the handler ran and let through
        } catch (...) {
            door->m_calling = calling;
            door->m_admits = admits;
            door->StopIfGone(std::current_exception());
            throw;
        }
        door->m_calling = calling;
        door->m_admits = admits;
        door->StopIfGone(Failure);
    }

    // Runs Body, a report of Failure whose handlers this door passes (the SQL monitor's): one that
    // frees what the road holds stops it with Failure, as an error handler's Pass does, rather than
    // with what went.
    template <class Body> void Reporting(const std::exception_ptr& Failure, Body&& body) const
    {
        try {
            body();
        } catch (const EHandlerDoorStop& stop) {
            if (!IsRoadStop(stop))
                throw;
            std::rethrow_exception(Failure);
        } catch (const EDataSetFreedInApply& freed) {
            if (freed.Cause)
                throw;
            throw EDataSetFreedInApply{Failure};
        }
    }

    // Runs Body, a public call of DataSet's that may call the application's handlers, behind a door
    // holding DataSet. A handler that frees the dataset stops the call at the door: nothing of the
    // dataset is touched again, and the caller hears what the handler raised, or nothing (a default
    // result). So does one that closes it under a step holding its buffers (StopIfClosed), with no
    // error. Inside a road whose outer door holds the dataset too, the stop goes on to that road.
    template <class Body> static auto Road(TDataSet& DataSet, Body&& body) -> decltype(body())
    {
        HandlerDoor door(&DataSet);
        try {
            return body();
        } catch (const EDataSetFreedInApply& freed) {
            door.EndFreed(freed);
            return decltype(body())();
        } catch (const EDataSetClosedOnRoad&) {
            door.EndClosed();
            return decltype(body())();
        }
    }

    // After a handler run by a step that holds DataSet's buffers or records: raises
    // EDataSetClosedOnRoad when the dataset's cursor ended since Stops (its CursorStops() before).
    static void StopIfClosed(const TDataSet& DataSet, unsigned Stops)
    {
        if (DataSet.CursorStops() != Stops)
            throw EDataSetClosedOnRoad(String(u"A handler closed the dataset under the step that ran it"));
    }

    // Runs Body, a step of DataSet's call that sends or reads its record through a statement (a post,
    // a delete, a lock, a refresh, an added record). A handler of that statement that frees the
    // dataset cuts the step short: the call ends there with a silent abort (or what the handler
    // raised), so that the caller does not go on as if the step were done. A handler of the call's
    // own events that frees it ends the call quietly at Road's door instead.
    template <class Body> static void Sending(TDataSet& DataSet, Body&& body)
    {
        const TDataSet::Lifeline alive(DataSet);
        try {
            body();
        } catch (const EDataSetFreedInApply& freed) {
            if (!alive.Gone())
                throw;  // another dataset's stop, ended by its own road
            freed.End();
        }
    }

    // The same for a public call of Held's (a data source, a connection): a handler that frees Held
    // stops the call silently at the door (what the handler raised goes on), unless an outer door of
    // the road holds something that went too.
    template <class Body> static auto Road(core::Component& Held, Body&& body) -> decltype(body())
    {
        HandlerDoor door;
        door.Keep(&Held, HeldFreed);
        return door.Quietly(std::forward<Body>(body));
    }

    // Runs Body, the rest of a call whose start this door's stop was to be heard in, the way Road
    // runs a component's call: a handler in Body that frees what this door keeps ends the call
    // silently (what the handler raised goes on), unless an outer door of the road holds something
    // that went too.
    template <class Body> auto Quietly(Body&& body) -> decltype(body())
    {
        try {
            return body();
        } catch (const EHandlerDoorStop&) {
            EndStopped();
            return decltype(body())();
        }
    }

    // The same for a call of Held's that works through Also too (its connection, its dataset; a null
    // one is skipped): a handler that frees Held ends the call as above, while one that frees only
    // something of Also stops it with that one's Freed text, which the caller hears: Held is still
    // there, and its call did not do what was asked.
    template <class Body>
    static auto Road(core::Component& Held, std::initializer_list<std::pair<core::Component*, const core::Char*>> Also,
                     Body&& body) -> decltype(body())
    {
        HandlerDoor door;
        const ComponentWatch* held = door.Keep(&Held, HeldFreed);
        for (const auto& [component, freed] : Also)
            door.Keep(component, freed);
        try {
            return body();
        } catch (const EHandlerDoorStop&) {
            if (!held->Gone())
                throw;
            door.EndStopped();
            return decltype(body())();
        }
    }

    // Runs Body as no road's: the handlers it calls are not stopped by what the roads under way on
    // this thread hold (an outer road whose ground went). For the step that finishes what a road's
    // stop left done, such as showing a record the store kept; its own calls open their own doors.
    static void Apart(const std::function<void()>& Body);

    // The door of the road under way on this thread (null: none), and whether it is calling a
    // handler now: what that handler does is its own, not the road's.
    static HandlerDoor* Innermost();
    bool Calling() const { return m_calling; }
    // For the test programs' check: whether the handler being called now is the one this door's
    // Pass calls, the first checked since; any later one was started by that handler with no door of
    // its own.
    bool AdmitCall() { return std::exchange(m_admits, false); }

private:
    struct Kept {
        std::unique_ptr<ComponentWatch> Watch;  // or else
        const ListenerWalk* Walk;
        const core::Char* Freed;
        bool Gone() const { return Watch ? Watch->Gone() : Walk->OwnerGone(); }
    };
    // In the frame of Road: goes on with the stop unless this door's dataset went; raises the outer
    // road's own stop when something an outer door of the road holds went too; else raises what the
    // handler raised, if anything.
    void EndFreed(const EDataSetFreedInApply& Freed) const;
    // The same for the stop of a handler that closed this door's dataset: goes on when the dataset's
    // cursor did not end since the door opened (another dataset's stop), or to an outer door of the
    // road that holds the same dataset. Else it tells the dataset's sources of the close (and of an
    // open after it), which the step's temporary state kept from them.
    void EndClosed() const;
    // The same for the stop of a component's Road.
    void EndStopped() const;
    static const core::Char* const HeldFreed;
    // Raises as Pass says when something went that this door or an outer door of the same road holds.
    void StopIfGone(std::exception_ptr Cause) const;
    // The next door of the same road: up to one whose handler started this road.
    const HandlerDoor* OuterOfRoad() const { return m_outer && !m_outer->m_calling ? m_outer : nullptr; }
    // Whether something went that a door around this one holds, whichever road opened it.
    bool AnyOuterGone() const;

    std::optional<TDataSet::Lifeline> m_alive;
    const TDataSet* m_dataset = nullptr;  // read only while m_alive holds
    unsigned m_cursor_stops = 0;          // the dataset's as the door opened
    std::vector<Kept> m_kept;
    HandlerDoor* m_outer;
    // Whether a stop of the road whose handler started this one stops this one too: not when that
    // road's ground had already gone as this door opened (a road run by the free itself, such as a
    // destructor's).
    bool m_callerStops = false;
    bool m_calling = false;
    bool m_admits = false;
};

} // namespace data
