// The COM output under Wine: the external monitor's class is not registered there, so activation
// completes, registers nothing and leaves COM as it found it; the other outputs are unaffected. With
// a monitor class of the test's own, registered in the process, the statements reach it and every
// thread's COM is left as it was, whichever thread reports first; registered as an apartment-threaded
// in-process server, they reach it too.
#include "data/access/components/sqlmonitor.h"

#include "core/win32.h"
#include "data/access/net/access.h"
#include "data/access/testing/testmonitor.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace data;
using data::testing::TTestSQLMonitor;

TEST(SQLMonitorOnWindows, WithoutTheCOMMonitorActivationRegistersNothing)
{
    InitAccessUnits();
    {
        core::Component reader;
        reader.SetReading(true);
        auto* monitor = new TTestSQLMonitor(&reader);
        monitor->BeginLoad();
        monitor->SetOptions(MonitorOption(moSQLMonitor));
        monitor->Loaded();
        ASSERT_TRUE(monitor->Active());
        EXPECT_EQ(TTestSQLMonitor::Class().GetMonitor(), monitor);
        EXPECT_FALSE(monitor->Registered());

        // The failed creation undid its COM initialisation: this thread starts afresh.
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();

        // Registering again (now as the class's active object) fails as quietly.
        monitor->UnregisterSQLMonitorClient();
        monitor->RegisterSQLMonitorClient();
        EXPECT_FALSE(monitor->Registered());

        int reports = 0;
        monitor->OnSQL = [&](core::Object*, const core::String& text, TDATraceFlag) {
            EXPECT_EQ(text, u"Connect: ");
            ++reports;
        };
        uint32_t id = 0;
        core::Component plain;
        TTestSQLMonitor::Class().DBConnect(&plain, id, true);
        EXPECT_EQ(reports, 1);
        monitor->SetActive(false);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }
    DoneAccessUnits();
}

namespace {

// {CB9879E2-4395-11D0-9FFC-00A0248E4B9A}, the monitor's class, and its client interface.
constexpr CLSID kMonitorClass = {0xCB9879E2, 0x4395, 0x11D0, {0x9F, 0xFC, 0x00, 0xA0, 0x24, 0x8E, 0x4B, 0x9A}};
constexpr IID kClientInterface = {0xCB9879E1, 0x4395, 0x11D0, {0x9F, 0xFC, 0x00, 0xA0, 0x24, 0x8E, 0x4B, 0x9A}};

// A monitor object that keeps the statements it is handed; its class object makes only itself.
class FakeMonitor : public IClassFactory {
public:
    struct Client : IUnknown {
        virtual HRESULT STDMETHODCALLTYPE RegisterClient(intptr_t, const char* Name, void*, void*)
        {
            owner->Note("register " + std::string(Name));
            return S_OK;
        }
        virtual HRESULT STDMETHODCALLTYPE AddStatement(const char* Statement, int32_t Length)
        {
            owner->Note(std::string(Statement, size_t(Length)));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Id, void** Object) override
        {
            return owner->QueryInterface(Id, Object);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
        FakeMonitor* owner;
    };

    FakeMonitor() { client.owner = this; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Id, void** Object) override
    {
        if (IsEqualIID(Id, IID_IUnknown) || IsEqualIID(Id, IID_IClassFactory))
            *Object = static_cast<IClassFactory*>(this);
        else if (IsEqualIID(Id, kClientInterface))
            *Object = &client;
        else {
            *Object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID Id, void** Object) override
    {
        return Outer ? CLASS_E_NOAGGREGATION : QueryInterface(Id, Object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    void Note(std::string Text)
    {
        std::lock_guard lock(m_lock);
        calls.push_back(std::move(Text));
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(m_lock);
        return calls;
    }

    Client client;
    std::atomic<ULONG> references = 0;
    std::vector<std::string> calls;

private:
    std::mutex m_lock;
};

// COM is initialised on this thread: a further initialisation only counts up.
bool COMInitialised(DWORD Model)
{
    const HRESULT result = CoInitializeEx(nullptr, Model);
    if (SUCCEEDED(result))
        CoUninitialize();
    return result == S_FALSE;
}

} // namespace

// The first report comes from a worker thread, the monitor goes on the thread that made it: COM's
// initialisation is undone on the thread that made it, so neither thread's is changed.
TEST(SQLMonitorOnWindows, COMIsLeftAsItWasOnEveryThreadThatReports)
{
    InitAccessUnits();
    FakeMonitor fake;
    // The class is known to this thread's apartment (the process's multithreaded one) and to the
    // worker's own.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kMonitorClass, &fake, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    {
        auto monitor = std::make_unique<TTestSQLMonitor>();
        monitor->SetOptions(MonitorOption(moSQLMonitor));

        std::mutex lock;
        std::condition_variable wake;
        int step = 0;
        bool workerInitialisedAfter = true, workerRegistered = false;
        std::thread worker([&] {
            CoInitialize(nullptr);
            DWORD own = 0;
            workerRegistered =
                CoRegisterClassObject(kMonitorClass, &fake, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &own) == S_OK;
            core::Component plain;
            uint32_t id = 0;
            TTestSQLMonitor::Class().DBConnect(&plain, id, true);
            {
                std::unique_lock held(lock);
                step = 1;
                wake.notify_all();
                wake.wait(held, [&] { return step == 2; });
            }
            CoRevokeClassObject(own);
            CoUninitialize();
            workerInitialisedAfter = COMInitialised(COINIT_APARTMENTTHREADED);
        });
        {
            std::unique_lock held(lock);
            wake.wait(held, [&] { return step == 1; });
        }
        EXPECT_TRUE(workerRegistered);
        EXPECT_TRUE(monitor->Registered());
        monitor.reset();
        {
            std::lock_guard held(lock);
            step = 2;
        }
        wake.notify_all();
        worker.join();
        EXPECT_FALSE(workerInitialisedAfter);
    }
    EXPECT_TRUE(COMInitialised(COINIT_MULTITHREADED));
    // Registered, handed the report, and let go of.
    const std::vector<std::string> calls = fake.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("register ", 0), 0u);
    EXPECT_EQ(calls[1], "Connect: ");
    CoRevokeClassObject(cookie);
    EXPECT_EQ(fake.references, 0u);
    CoUninitialize();
    DoneAccessUnits();
}

namespace {

// The test's in-process server (monitorserver.dll, beside the test program) registered for the
// monitor's class as apartment-threaded while the object lives, and held loaded so that its record
// of calls outlasts COM's use of it.
class RegisteredServer {
public:
    RegisteredServer()
    {
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dll(path, length);
        dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"monitorserver.dll";
        m_module = LoadLibraryW(dll.c_str());
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        const std::wstring model = L"Apartment";
        m_registered =
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                           DWORD((dll.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
            RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                           DWORD((model.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~RegisteredServer()
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
        if (m_module)
            FreeLibrary(m_module);
    }
    RegisteredServer(const RegisteredServer&) = delete;
    RegisteredServer& operator=(const RegisteredServer&) = delete;

    bool Ready() const { return m_module && m_registered; }

    // What the server's objects were handed, one call a line.
    std::string Calls() const
    {
        using CallsFunction = int (*)(char*, int);
        auto calls = reinterpret_cast<CallsFunction>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, "MonitorServerCalls")));
        std::string text(4096, '\0');
        text.resize(size_t(std::min(calls(text.data(), int(text.size())), int(text.size()))));
        return text;
    }

private:
    static constexpr const wchar_t* kClassKey = L"Software\\Classes\\CLSID\\{CB9879E2-4395-11D0-9FFC-00A0248E4B9A}";
    static constexpr const wchar_t* kKey =
        L"Software\\Classes\\CLSID\\{CB9879E2-4395-11D0-9FFC-00A0248E4B9A}\\InprocServer32";
    HMODULE m_module = nullptr;
    bool m_registered = false;
};

} // namespace

// The client interface cannot cross apartments (it has no proxy): the monitor's object must be
// made where it is called, which for an apartment-threaded server is a single-threaded apartment.
TEST(SQLMonitorOnWindows, AnApartmentThreadedInProcessMonitorReceivesTheReports)
{
    RegisteredServer server;
    ASSERT_TRUE(server.Ready());
    InitAccessUnits();
    {
        auto monitor = std::make_unique<TTestSQLMonitor>();
        monitor->SetOptions(MonitorOption(moSQLMonitor));
        core::Component plain;
        uint32_t id = 0;
        TTestSQLMonitor::Class().DBConnect(&plain, id, true);
        EXPECT_TRUE(monitor->Registered());
        monitor.reset();
    }
    DoneAccessUnits();
    const std::string calls = server.Calls();
    EXPECT_EQ(calls.rfind("register ", 0), 0u) << calls;
    EXPECT_NE(calls.find("\nConnect: \nreleased\n"), std::string::npos) << calls;
}
