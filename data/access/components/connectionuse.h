// A use of the connection by a component that runs statements through a provider object (the
// dataset's record set, the SQL command's provider command): taken before a statement and given back
// after it, so that a connection in disconnected mode stays up and an implicit transaction stays open
// exactly as long as some component needs them.
#pragma once

#include "data/access/components/daconnection.h"
#include "data/access/components/datransaction.h"

namespace data {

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
        if (connection->IsMultipleTransactionsSupported()) {
            if (Counted)
                transaction->GainTransaction();
            else if (!transaction->Active())
                transaction->StartTransaction();
        }
        User.RegisterWithUsedConnection(*connection);
        provider.SetConnection(connection->GetIConnection());
        provider.SetTransaction(transaction->ITransaction());
    } catch (...) {
        if (Counted && !alive.Gone())
            connection->InternalDisconnect();
        throw;
    }
}

// Gives back a counted use: the transaction's, then the connection's.
template<class Component>
void EndConnectionUse(const Component& User)
{
    TCustomDAConnection* connection = User.UsedConnection();
    if (!connection)
        return;
    if (connection->IsMultipleTransactionsSupported())
        if (TDATransaction* transaction = User.UsedTransaction()) {
            // The last use closes an implicit transaction, and a handler of that close may free the
            // connection (which the user hears of): its uses went with it.
            if (transaction->ReleaseTransaction() != TDATransaction::erWhole && User.UsedConnection() != connection)
                return;
        }
    connection->InternalDisconnect();
}

} // namespace data
