// The base of database connections: connecting and disconnecting with their events, and the
// clients (datasets and commands) that work through the connection and are told when it opens or
// closes. The server work itself is a descendant's: DoConnect, DoDisconnect and GetConnected.
#pragma once

#include "core/component.h"
#include "data/dataset/dbtypes.h"
#include "data/dataset/handlerdoor.h"

#include <functional>
#include <vector>

namespace data {

class TDataSet;

// Told to a client as the connection opens (true) or closes (false).
using TConnectChangeEvent = std::function<void(core::Object* client, bool connecting)>;

// The connect-change event of a client of the data layer's own (a dataset, a command), whose roads
// open their own doors. Any other event given to RegisterClient is the application's: it is called
// through the door of the connect or disconnect under way.
struct TOwnConnectChange {
    TConnectChangeEvent Event;
    void operator()(core::Object* client, bool connecting) const { Event(client, connecting); }
};

class TCustomConnection : public core::Component {
public:
    using Notify = THandler<void(TCustomConnection& sender)>;
    using LoginEvent = std::function<void(TCustomConnection& sender, StringView userName, StringView password)>;

    explicit TCustomConnection(core::Component* owner = nullptr);
    ~TCustomConnection() override;

    // ---- Connecting ----
    bool Connected() const { return GetConnected(); }
    // While the component loads, the value is kept and applied by Loaded. A failed connect leaves
    // the connection closed and lets the exception pass, without AfterConnect.
    virtual void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    bool LoginPrompt() const { return m_login_prompt; }
    void SetLoginPrompt(bool value) { m_login_prompt = value; }
    void Loaded() override;

    // ---- Clients ----
    // The registered clients that are datasets, in order of registration.
    TDataSet* DataSets(int index) const;
    int DataSetCount() const;
    // A client registered again keeps its place and takes the new event.
    virtual void RegisterClient(core::Object* client, TConnectChangeEvent event = {});
    virtual void UnRegisterClient(core::Object* client);
    int ClientCount() const { return int(m_clients.size()); }

    // ---- Events ----
    Notify BeforeConnect{"BeforeConnect"}, AfterConnect{"AfterConnect"}, BeforeDisconnect{"BeforeDisconnect"},
        AfterDisconnect{"AfterDisconnect"};
    // For descendants that ask for a login; this class never raises it.
    LoginEvent OnLogin;

protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() const { return false; }
    // The disconnect after BeforeDisconnect: tells the clients, disconnects, fires AfterDisconnect.
    // One that frees this connection stops it there. Every client is told: the first client's error
    // waits for the server's disconnect and then goes on, over one the server raises, without
    // AfterDisconnect. A disconnect that a client or the server's disconnect brings does the work:
    // this one (run) ends.
    class DisconnectRun;
    void EndDisconnect(const DisconnectRun& run);
    // Marks a disconnect running for its length (self, when given, watches this connection): one
    // begun inside it is nested and fires no BeforeDisconnect. A disconnect done inside it ends it
    // and those it runs in (no more telling, no second server disconnect nor AfterDisconnect), so
    // that one AfterDisconnect brings is whole.
    class DisconnectRun {
    public:
        DisconnectRun(TCustomConnection& connection, const ComponentWatch* self);
        ~DisconnectRun();
        DisconnectRun(const DisconnectRun&) = delete;
        DisconnectRun& operator=(const DisconnectRun&) = delete;
        bool Nested() const { return m_nested; }
        // A disconnect begun inside this one did the server's disconnect: this one does no more.
        bool Done() const { return m_connection.m_disconnects != m_done; }
        // A disconnect begun inside this one did it, and a handler connected again: the caller's
        // disconnect is not yet done. (One this run did itself, whose AfterDisconnect connects, is.)
        bool Again() const { return !m_nested && Done() && !m_did && m_connection.GetConnected(); }

    private:
        friend class TCustomConnection;
        TCustomConnection& m_connection;
        const ComponentWatch* m_self;
        int m_done;
        bool m_nested;
        mutable bool m_did = false;  // set by EndDisconnect when this run disconnected the server
    };
    // Runs Step (one whole disconnect, under the run it is given) for the caller's disconnect. A
    // handler that disconnected and connected again inside: the caller's disconnect is done once
    // more, whole; a handler that does so each time is left connected. Self (null: nothing) watches
    // this connection: once it went, nothing of it is touched.
    void DisconnectRounds(const ComponentWatch* Self, const std::function<void(const DisconnectRun&)>& Step);
    // Set while a disconnect runs, up to its server's disconnect: the clients' ends of use must not
    // start another.
    bool Disconnecting() const { return m_disconnecting; }
    // Calls each client's event and gives each client dataset a connect-change data event. False: a
    // client's event freed this connection; the telling stopped there, touching nothing of it.
    [[nodiscard]] bool SendConnectEvent(bool connecting);
    // The same, with the telling of each client passed to wrap, which runs tell (or skips it) and
    // may catch what the client raises.
    using TellClient = std::function<void(core::Object* client, const std::function<void()>& tell)>;
    [[nodiscard]] bool SendConnectEvent(bool connecting, const TellClient& wrap);
    bool StreamedConnected() const { return m_streamed_connected; }
    void Notification(core::Component* component, core::Operation operation) override;

private:
    struct Client {
        core::Object* object;
        TDataSet* dataset;  // the same object when it is a dataset
        TConnectChangeEvent event;
    };
    void Fire(const Notify& handler)
    {
        if (handler)
            HandlerDoor::Pass([&] { handler(*this); });
    }
    void Forget(const core::Object* client);

    std::vector<Client> m_clients;
    bool m_login_prompt = false;
    bool m_streamed_connected = false;
    bool m_disconnecting = false;
    int m_disconnects = 0;  // server disconnects done, to tell whether a nested one did the work
};

} // namespace data
