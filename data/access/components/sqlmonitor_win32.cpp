// The COM output of the SQL monitor: registration with an external COM monitor, which shows the
// statements it is handed and may change the trace flags through a callback. The monitor is another
// program's server; only its class and interface identities and its two operations are known here.
// Where it is not installed, creation fails and the monitor object stays unregistered.
//
// The monitor object lives on a thread of its own: that thread initialises COM, makes and registers
// the object, hands it each text and at the end releases it and undoes its initialisation. COM's
// initialisation is thus undone on the thread that made it, whichever threads report, activate or
// deactivate, and no reporting thread's apartment is touched.
//
// The client interface has no proxy (its arguments are plain pointers), so the object must be called
// in its own apartment. The thread is first a single-threaded apartment, where an apartment-threaded
// in-process server (the usual kind) is made in place; a class that lives in the multithreaded
// apartment answers there only through a proxy, so the thread then tries that apartment instead. A
// single-threaded apartment pumps its messages while the thread waits.
#include "data/access/components/sqlmonitor.h"

#include "core/codepage.h"
#include "core/win32.h"
#include "data/storage/recordstore.h"

#include <objbase.h>

#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

namespace data {

using TTraceFlagsCallback = void(WINAPI*)(void* Obj, int32_t TraceFlags);

// The client interface of the COM monitor, in its vtable order. It is implemented only in another
// module, so it must not be local to this file: the compiler would take a class without a derived
// class in sight for one that has no objects, and every call through it for unreachable.
struct ISQLMonitorClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterClient(intptr_t ID, const char* Name, void* Obj,
                                                     TTraceFlagsCallback Callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddStatement(const char* Statement, int32_t Length) = 0;
};

namespace {

// {CB9879E2-4395-11D0-9FFC-00A0248E4B9A}
constexpr CLSID CLSID_SQLMonitor = {0xCB9879E2, 0x4395, 0x11D0, {0x9F, 0xFC, 0x00, 0xA0, 0x24, 0x8E, 0x4B, 0x9A}};
// {CB9879E1-4395-11D0-9FFC-00A0248E4B9A}
constexpr IID IID_ISQLMonitorClient = {0xCB9879E1, 0x4395, 0x11D0, {0x9F, 0xFC, 0x00, 0xA0, 0x24, 0x8E, 0x4B, 0x9A}};

void WINAPI TraceFlagsChanged(void* Obj, int32_t TraceFlags)
{
    if (Obj != nullptr)
        SetMonitorTraceFlags(*static_cast<TCustomDASQLMonitor*>(Obj), TDATraceFlags(TraceFlags));
}

// The client interface of the monitor object, or null; the caller releases it.
ISQLMonitorClient* ClientOf(void* Unknown)
{
    void* client = nullptr;
    if (Unknown == nullptr ||
        FAILED(static_cast<IUnknown*>(Unknown)->QueryInterface(IID_ISQLMonitorClient, &client)))
        return nullptr;
    return static_cast<ISQLMonitorClient*>(client);
}

// The thread that holds the monitor object.
class TCOMMonitorThread {
public:
    // Starts the thread and waits until it registered or failed; false when it failed (and ended).
    bool Start(TCustomDASQLMonitor* Monitor, std::string Name)
    {
        m_textsQueued = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_textsQueued)
            return false;
        m_thread = std::thread([this, Monitor, Name = std::move(Name)] { Run(Monitor, Name); });
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [this] { return m_state != kStarting; });
        const bool registered = m_state == kRegistered;
        lock.unlock();
        if (!registered)
            m_thread.join();
        return registered;
    }

    // Queued in the order of the calls; the thread hands the texts over.
    void Send(std::string Text)
    {
        {
            std::lock_guard lock(m_lock);
            m_texts.push_back(std::move(Text));
        }
        SetEvent(m_textsQueued);
    }

    // The texts still queued are handed over before the object goes.
    ~TCOMMonitorThread()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_lock);
                m_stop = true;
            }
            SetEvent(m_textsQueued);
            m_thread.join();
        }
        if (m_textsQueued)
            CloseHandle(m_textsQueued);
    }

private:
    enum State { kStarting, kRegistered, kFailed };

    void SetState(State Value)
    {
        {
            std::lock_guard lock(m_lock);
            m_state = Value;
        }
        m_wake.notify_all();
    }

    // The monitor object in the first apartment where it answers for the client interface; in the
    // multithreaded one when it answers nowhere, as a monitor made but deaf. COM stays initialised
    // for the object returned.
    static IUnknown* CreateMonitor(ISQLMonitorClient*& Client, bool& Pumps)
    {
        for (const DWORD model : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
            if (FAILED(CoInitializeEx(nullptr, model)))
                continue;
            IUnknown* unknown = nullptr;
            if (SUCCEEDED(CoCreateInstance(CLSID_SQLMonitor, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                           IID_IUnknown, reinterpret_cast<void**>(&unknown)))) {
                Client = ClientOf(unknown);
                if (Client || model == COINIT_MULTITHREADED) {
                    Pumps = model == COINIT_APARTMENTTHREADED;
                    return unknown;
                }
                unknown->Release();
            }
            CoUninitialize();
        }
        return nullptr;
    }

    // Until texts are queued, handing on the messages of a single-threaded apartment meanwhile.
    void WaitForTexts(bool Pumps)
    {
        if (!Pumps) {
            WaitForSingleObject(m_textsQueued, INFINITE);
            return;
        }
        while (MsgWaitForMultipleObjectsEx(1, &m_textsQueued, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
               WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }

    void Run(TCustomDASQLMonitor* Monitor, const std::string& Name)
    {
        ISQLMonitorClient* client = nullptr;
        bool pumps = false;
        IUnknown* unknown = CreateMonitor(client, pumps);
        if (!unknown) {
            SetState(kFailed);
            return;
        }
        // The monitor is someone else's program: whatever it does leaves us registered anyway, and
        // nothing it raises may leave this thread.
        try {
            if (client)
                client->RegisterClient(reinterpret_cast<intptr_t>(Monitor), Name.c_str(), Monitor, TraceFlagsChanged);
        } catch (...) {
        }
        SetState(kRegistered);
        std::deque<std::string> texts;
        for (bool stop = false; !stop;) {
            WaitForTexts(pumps);
            {
                std::lock_guard lock(m_lock);
                texts.swap(m_texts);
                stop = m_stop;
            }
            try {
                if (client)
                    for (const std::string& text : texts)
                        client->AddStatement(text.c_str(), int32_t(text.size()));
            } catch (...) {
            }
            texts.clear();
        }
        if (client)
            client->Release();
        unknown->Release();
        CoUninitialize();
    }

    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    State m_state = kStarting;
    std::deque<std::string> m_texts;
    bool m_stop = false;
    HANDLE m_textsQueued = nullptr;  // set for each text queued and for the end
};

} // namespace

void SetMonitorTraceFlags(TCustomDASQLMonitor& Monitor, TDATraceFlags Flags) { Monitor.SetTraceFlags(Flags); }

void TCustomDASQLMonitor::RegisterSQLMonitorClient()
{
    std::lock_guard lock(FLock);
    if (FRegistered || FClass->GetMonitor() != this)
        return;
    String name = GetHostAppTitle();
    if (HasState(core::csDesigning))
        name += u": " + FClass->GetCaption();
    // A registration that cannot be made leaves the monitor unregistered, as a failed creation does.
    try {
        auto thread = std::make_unique<TCOMMonitorThread>();
        if (!thread->Start(this, core::ToAnsi(name)))
            return;
        FSMClient = thread.release();
        FRegistered = true;
    } catch (const std::exception&) {
    }
}

void TCustomDASQLMonitor::UnregisterSQLMonitorClient()
{
    std::lock_guard lock(FLock);
    delete static_cast<TCOMMonitorThread*>(FSMClient);
    FSMClient = nullptr;
    FRegistered = false;
}

void TCustomDASQLMonitor::SendToSQLMonitor(const String& Text)
{
    std::lock_guard lock(FLock);
    if (auto* thread = static_cast<TCOMMonitorThread*>(FSMClient))
        thread->Send(core::ToAnsi(Text));
}

} // namespace data
