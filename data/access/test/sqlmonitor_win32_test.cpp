// The COM output under Wine: the external monitor's class is not registered there, so activation
// completes, registers nothing and leaves COM as it found it; the other outputs are unaffected. With
// a monitor class of the test's own, registered in the process, the statements reach it and every
// thread's COM is left as it was, whichever thread reports first.
#include "data/access/components/sqlmonitor.h"

#include "core/win32.h"
#include "data/access/net/access.h"
#include "data/access/testing/testmonitor.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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
