// Connecting, disconnecting and telling the clients.
#include "data/dataset/connection.h"

#include "data/dataset/dataset.h"

#include <algorithm>
#include <utility>

namespace data {

namespace {

const core::Char* const ConnectFreed = u"The connection was freed during its connect";

} // namespace

TCustomConnection::TCustomConnection(core::Component* owner) : core::Component(owner) {}

TCustomConnection::~TCustomConnection()
{
    // Clients that are components still hold a free-notification link; Component's destructor
    // undoes it. The list goes without telling anybody: the connection is gone, not closing.
    m_clients.clear();
}

void TCustomConnection::SetConnected(bool value)
{
    if (HasState(core::csReading) || HasState(core::csLoading)) {
        m_streamed_connected = value;
        return;
    }
    if (value == GetConnected())
        return;
    // An event may free this connection: the road stops there, touching nothing of it, and a
    // connect asked for is not done.
    const ComponentWatch self(this);
    HandlerDoor door;
    door.Keep(this, ConnectFreed);
    if (value) {
        Fire(BeforeConnect);
        if (self.Gone())
            DatabaseError(ConnectFreed);
        DoConnect();
        if (!SendConnectEvent(true))
            DatabaseError(ConnectFreed);
        Fire(AfterConnect);
    } else {
        try {
            DisconnectRounds(&self, [&](const DisconnectRun& run) {
                if (!run.Nested())
                    Fire(BeforeDisconnect);
                if (!self.Gone() && !run.Done())
                    EndDisconnect(run);
            });
        } catch (const EHandlerDoorStop&) {
            if (!self.Gone())
                throw;  // another's stop
        }
    }
}

void TCustomConnection::DisconnectRounds(const ComponentWatch* Self,
                                         const std::function<void(const DisconnectRun&)>& Step)
{
    for (int round = 0; round < 2; ++round) {
        const DisconnectRun run(*this, Self);
        Step(run);
        if ((Self && Self->Gone()) || !run.Again())
            return;
    }
}

void TCustomConnection::EndDisconnect(const DisconnectRun& run)
{
    const ComponentWatch self(this);
    std::exception_ptr first;
    const auto end = [&] {
        if (first)
            std::rethrow_exception(first);
    };
    // Every client is told, past one that raises (the server is disconnected all the same); the
    // telling stops once a disconnect done inside it did the work.
    const bool lives = SendConnectEvent(false, [&](core::Object*, const std::function<void()>& tell) {
        if (run.Done())
            return;
        try {
            tell();
        } catch (...) {
            if (self.Gone())
                throw;
            if (!first)
                first = std::current_exception();
        }
    });
    if (!lives || run.Done())
        return end();
    try {
        DoDisconnect();
    } catch (...) {
        if (!first)
            throw;
        std::rethrow_exception(first);
    }
    if (self.Gone() || run.Done())
        return end();
    run.m_did = true;
    ++m_disconnects;
    m_disconnecting = false;
    end();
    Fire(AfterDisconnect);
}

TCustomConnection::DisconnectRun::DisconnectRun(TCustomConnection& connection, const ComponentWatch* self)
    : m_connection(connection), m_self(self), m_done(connection.m_disconnects),
      m_nested(std::exchange(connection.m_disconnecting, true))
{
}

TCustomConnection::DisconnectRun::~DisconnectRun()
{
    if (m_self && m_self->Gone())
        return;
    m_connection.m_disconnecting = m_nested && m_connection.m_disconnects == m_done;
}

void TCustomConnection::Loaded()
{
    core::Component::Loaded();
    if (m_streamed_connected) {
        m_streamed_connected = false;
        SetConnected(true);
    }
}

TDataSet* TCustomConnection::DataSets(int index) const
{
    int seen = 0;
    for (const Client& client : m_clients)
        if (client.dataset && seen++ == index)
            return client.dataset;
    throw core::EListError(u"List index out of bounds (" + core::IntToStr(index) + u")");
}

int TCustomConnection::DataSetCount() const
{
    return int(std::count_if(m_clients.begin(), m_clients.end(), [](const Client& c) { return c.dataset != nullptr; }));
}

void TCustomConnection::RegisterClient(core::Object* client, TConnectChangeEvent event)
{
    if (!client)
        return;
    for (Client& known : m_clients)
        if (known.object == client) {
            known.event = std::move(event);
            return;
        }
    m_clients.push_back({client, dynamic_cast<TDataSet*>(client), std::move(event)});
    // A client component freed without unregistering leaves the list through Notification.
    if (auto* component = dynamic_cast<core::Component*>(client))
        FreeNotification(component);
}

void TCustomConnection::UnRegisterClient(core::Object* client)
{
    Forget(client);
    if (auto* component = dynamic_cast<core::Component*>(client))
        RemoveFreeNotification(component);
}

void TCustomConnection::Forget(const core::Object* client)
{
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [client](const Client& c) { return c.object == client; }),
                    m_clients.end());
}

bool TCustomConnection::SendConnectEvent(bool connecting) { return SendConnectEvent(connecting, {}); }

bool TCustomConnection::SendConnectEvent(bool connecting, const TellClient& wrap)
{
    // A client may unregister itself or others while it is told: walk a copy and skip those gone.
    // One may free this connection: the telling stops there.
    const std::vector<Client> snapshot = m_clients;
    const ComponentWatch self(this);
    for (const Client& client : snapshot) {
        if (self.Gone())
            return false;
        auto still = [&] {
            return std::any_of(m_clients.begin(), m_clients.end(),
                               [&](const Client& c) { return c.object == client.object; });
        };
        if (!still())
            continue;
        auto tell = [&] {
            if (client.event.target<TOwnConnectChange>())
                client.event(client.object, connecting);
            else if (client.event)
                HandlerDoor::Pass([&] {
                    CheckHandlerCall("OnConnectChange");
                    client.event(client.object, connecting);
                });
            if (client.dataset && !self.Gone() && still())
                client.dataset->DataEvent(deConnectChange, intptr_t(connecting));
        };
        if (wrap)
            wrap(client.object, tell);
        else
            tell();
    }
    return !self.Gone();
}

void TCustomConnection::Notification(core::Component* component, core::Operation operation)
{
    core::Component::Notification(component, operation);
    // The component may be half destroyed: compare addresses only.
    if (operation == core::opRemove)
        Forget(static_cast<core::Object*>(component));
}

} // namespace data
