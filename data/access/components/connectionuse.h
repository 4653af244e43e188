// A use of the connection by a component that runs statements through a provider object (the
// dataset's record set, the SQL command's provider command): taken before a statement and given back
// after it, so that a connection in disconnected mode stays up and an implicit transaction stays open
// exactly as long as some component needs them.
#pragma once

#include "data/access/components/daconnection.h"
#include "data/access/components/datransaction.h"
#include "data/dataset/handlerdoor.h"

#include <optional>
#include <type_traits>

namespace data {

// Whether a user can be held by a lifeline of its own across a call that may free it.
template<class Component, class = void> struct HasLifeline : std::false_type {};
template<class Component>
struct HasLifeline<Component, std::void_t<typename Component::Lifeline>> : std::true_type {};

// The user as a component that a door can hold (null: it is none).
template<class Component> core::Component* HeldUser(Component& User)
{
    if constexpr (std::is_base_of_v<core::Component, Component>)
        return &User;
    else
        return nullptr;
}

// A client's change of connection holds the connections across the close it runs first, whose
// handlers may free the connection in use or the one given, or give the client another meanwhile: the
// change overtakes that one.
class ConnectionChangeHold {
public:
    ConnectionChangeHold(TCustomDAConnection* Used, TCustomDAConnection* Given, TCustomDAConnection* Own)
        : m_usedKept(Used), m_givenKept(Given), m_used(Used), m_given(Given), m_own(Own)
    {
    }
    // After the close: takes Client off the lists of the connection in use, if it is still there, and
    // of the one a handler gave it (Now, the client's connection then); returns the connection given,
    // or null once it went.
    TCustomDAConnection* Leave(core::Object* Client, TCustomDAConnection* Now) const
    {
        if (!m_usedKept.Gone())
            m_used->UnRegisterClient(Client);
        if (Now != m_own && Now)
            Now->UnRegisterClient(Client);
        return m_givenKept.Gone() ? nullptr : m_given;
    }

private:
    const ComponentWatch m_usedKept;
    const ComponentWatch m_givenKept;
    TCustomDAConnection* const m_used;
    TCustomDAConnection* const m_given;
    TCustomDAConnection* const m_own;
};

// Where transactions run side by side: Counted gains Transaction for a use of Connection by User
// (null: none to hold); otherwise it is only started when it is not running. A handler of the start
// (the monitor's report of it, OnStart) may free the user, the connection or the transaction: the
// start stops there, and the use with it; the caller hears what went.
inline void GainThroughUseDoor(core::Component* User, TCustomDAConnection& Connection, TDATransaction& Transaction,
                               bool Counted)
{
    std::optional<HandlerDoor> door;
    if (!Transaction.Active()) {
        door.emplace();
        door->Keep(User, u"The component was freed as its use began");
        door->Keep(&Connection, u"The connection was freed as a use of it began");
        door->Keep(&Transaction, u"The transaction was freed as a use of it began");
    }
    if (Counted)
        Transaction.GainTransaction();
    else if (!Transaction.Active())
        Transaction.StartTransaction();
}

// Counted takes a counted use of the connection and, where transactions run side by side, gains the
// component's transaction; otherwise the connection is only made sure of and the transaction started.
// CheckProvider makes the component's provider object when it is missing and returns it; it is asked
// before the transaction is touched and takes the connection and the transaction last. A component
// working on a connection that is not its own is registered with it here (RegisterWithUsedConnection),
// so that it hears of the connection's disconnect. A use that fails half way is given back.
template<class Component, class ProviderOf>
void BeginConnectionUse(Component& User, bool Counted, ProviderOf&& CheckProvider)
{
    TCustomDAConnection* connection = User.UsedConnection();
    if (!connection)
        DatabaseError(u"Connection is not defined");
    // A handler of a loss while the transaction starts may free the connection.
    const TCustomDAConnection::Lifeline alive(*connection);
    if (Counted)
        connection->InternalConnect();
    else if (!connection->Connected())
        connection->Connect();
    try {
        // Asked once connected: a provider may know only then whether it runs several transactions.
        TDATransaction* transaction = User.UsedTransaction();
        if (!transaction)
            DatabaseError(u"Transaction not assigned");
        auto& provider = CheckProvider();
        if (connection->IsMultipleTransactionsSupported())
            GainThroughUseDoor(HeldUser(User), *connection, *transaction, Counted);
        User.RegisterWithUsedConnection(*connection);
        provider.SetConnection(connection->GetIConnection());
        provider.SetTransaction(transaction->ITransaction());
    } catch (...) {
        if (Counted && !alive.Gone())
            connection->InternalDisconnect();
        throw;
    }
}

// Runs End, an end of a use that may end an implicit transaction, through a door that holds the
// user (null: none) and its connection: a handler of the end that frees either stops it there, and
// false tells the caller to touch neither any more. Only the door's own stop is swallowed: a failure
// of the end (one that a handler raised too), or an outer road's stop, still reaches the caller.
template<class End>
bool EndThroughUseDoor(core::Component* User, TCustomDAConnection& Connection, End&& Body)
{
    static constexpr const Char* userFreed = u"The component was freed as its use ended";
    static constexpr const Char* connectionFreed = u"The connection was freed as a use of it ended";
    HandlerDoor door;
    const ComponentWatch* user = door.Keep(User, userFreed);
    door.Keep(&Connection, connectionFreed);
    try {
        Body();
    } catch (const core::Exception& error) {
        if (!door.Gone())
            throw;
        if ((user && user->Gone() && error.Message() == userFreed) || error.Message() == connectionFreed)
            return false;
        throw;
    }
    return !door.Gone();
}

// Gives back the user's use of Transaction; its last use of an implicit one closes it, through the
// door. False as EndThroughUseDoor.
inline bool ReleaseUsedTransaction(core::Component* User, TCustomDAConnection& Connection,
                                   TDATransaction& Transaction)
{
    const auto release = [&Transaction] { Transaction.ReleaseTransaction(); };
    if (Transaction.ReleaseCloses())
        return EndThroughUseDoor(User, Connection, release);
    release();
    return true;
}

// A statement's auto-commit: a commit runs its handlers through the door. False as EndThroughUseDoor.
inline bool AutoCommitThroughUseDoor(core::Component* User, TCustomDAConnection& Connection,
                                     TDATransaction& Transaction, bool NeedCommit)
{
    const auto commit = [&] { Transaction.AutoCommitTransaction(NeedCommit); };
    if (NeedCommit)
        return EndThroughUseDoor(User, Connection, commit);
    commit();
    return true;
}

// Gives back a counted use through the connection and the transaction (null: none counted) it was
// taken of: the transaction's, then the connection's. False: a handler of the implicit transaction's
// close that the last use brings freed the user or the connection, or one of the connection's
// disconnect freed it; the connection's use is given back all the same while it lives.
inline bool EndUseOf(core::Component* User, TCustomDAConnection& Connection, TDATransaction* Transaction)
{
    const TCustomDAConnection::Lifeline alive(Connection);
    const bool whole = !Transaction || ReleaseUsedTransaction(User, Connection, *Transaction);
    if (alive.Gone())
        return false;
    return Connection.InternalDisconnect() && whole;
}

// Runs Report, the monitor's report before a statement, watching the connection in ConnectionAlive
// (kept for the report after it). A handler of the report may free the runner (RunnerGone turns
// true) or its connection: false, the runner went and the statement stops quietly there; a connection
// freed under a living runner raises, as the statement has nothing to run on.
template<class Gone, class Report>
bool ReportBeforeStatement(Gone&& RunnerGone, TCustomDAConnection& Connection,
                           std::optional<TCustomDAConnection::Lifeline>& ConnectionAlive, Report&& Body)
{
    ConnectionAlive.emplace(Connection);
    Body();
    if (RunnerGone())
        return false;
    if (ConnectionAlive->Gone())
        DatabaseError(StatementConnectionFreed);
    return true;
}

// Runs Hook, the host's hook before a statement (the start-wait hook, the cursor hook): the
// application's code, which may free the runner (RunnerGone turns true) or Connection (null: none to
// watch). As ReportBeforeStatement: false, the runner went and the statement stops quietly there; a
// connection freed under a living runner raises, as the statement has nothing to run on.
template<class Gone, class Hook>
bool HookBeforeStatement(Gone&& RunnerGone, TCustomDAConnection* Connection, Hook&& Body)
{
    std::optional<TCustomDAConnection::Lifeline> connectionAlive;
    if (Connection)
        connectionAlive.emplace(*Connection);
    Body();
    if (RunnerGone())
        return false;
    if (connectionAlive && connectionAlive->Gone())
        DatabaseError(StatementConnectionFreed);
    return true;
}

// Ends a statement's use of the connection. Connection (null: nothing to commit) first takes the
// statement's auto-commit through the use's door; the use ends on either road, through what User
// held when a handler of the end freed it. False: a handler of the end freed User, and the statement
// stops there; one that freed only the connection lets the statement's success reach AfterExecute
// and the caller.
template<class Component>
bool EndStatementUse(Component& User, TCustomDAConnection* Connection, bool NeedCommit)
{
    const typename Component::Lifeline alive(User);
    TCustomDAConnection* used = User.UsedConnection();
    TDATransaction* transaction = used && used->IsMultipleTransactionsSupported() ? User.UsedTransaction() : nullptr;
    std::optional<TCustomDAConnection::Lifeline> usedAlive;
    std::optional<TDATransaction::Lifeline> transactionAlive;
    if (used)
        usedAlive.emplace(*used);
    if (transaction)
        transactionAlive.emplace(*transaction);
    const auto endUse = [&] {
        if (!alive.Gone())
            User.EndConnection();
        else if (used && !usedAlive->Gone())
            EndUseOf(nullptr, *used, transaction && !transactionAlive->Gone() ? transaction : nullptr);
    };
    bool goesOn = true;
    try {
        if (Connection) {
            // The last use closes the server connection outside a transaction: a provider that
            // opened one for the statement must take it as the connection's before that.
            if (Connection->Options().DisconnectedMode() && Connection->Connected())
                Connection->DetectInTransaction(!NeedCommit);
            // A statement that sent no cached change leaves work no carrier holds: noted before the
            // auto-commit, whose end takes the note with the start.
            const bool carried = CarriedStatements::Of(HeldUser(User));
            if (transaction) {
                if (!carried)
                    transaction->NoteUncarriedStatement();
                goesOn = AutoCommitThroughUseDoor(&User, *Connection, *transaction, NeedCommit);
            } else if (TDATransaction* running = Connection->RunningTransaction()) {
                running->StatementRan();
                if (!carried)
                    running->NoteUncarriedStatement();
            }
        }
    } catch (...) {
        endUse();
        throw;
    }
    // Not going on while User lives: its connection went, and the use with it.
    if (goesOn || alive.Gone())
        endUse();
    return !alive.Gone();
}

// Gives back a counted use: the transaction's, then the connection's. False: a handler of the
// implicit transaction's close or of the disconnect that the last use brings freed the user or its
// connection.
template<class Component>
bool EndConnectionUse(Component& User)
{
    TCustomDAConnection* connection = User.UsedConnection();
    if (!connection)
        return true;
    TDATransaction* transaction = connection->IsMultipleTransactionsSupported() ? User.UsedTransaction() : nullptr;
    if constexpr (HasLifeline<Component>::value) {
        const typename Component::Lifeline alive(User);
        return EndUseOf(HeldUser(User), *connection, transaction) && !alive.Gone();
    } else {
        return EndUseOf(HeldUser(User), *connection, transaction);
    }
}

} // namespace data
