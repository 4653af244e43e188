// An in-process COM server of the SQL monitor's class, for the tests that register it as
// apartment-threaded, as such servers usually are: COM then makes its objects in the apartment of a
// single-threaded creating thread, and behind a proxy for any other. It keeps what it is handed;
// the test, which loads it too, reads that through MonitorServerCalls.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// {CB9879E2-4395-11D0-9FFC-00A0248E4B9A}, the monitor's class, and its client interface.
constexpr CLSID kMonitorClass = {0xCB9879E2, 0x4395, 0x11D0, {0x9F, 0xFC, 0x00, 0xA0, 0x24, 0x8E, 0x4B, 0x9A}};
constexpr IID kClientInterface = {0xCB9879E1, 0x4395, 0x11D0, {0x9F, 0xFC, 0x00, 0xA0, 0x24, 0x8E, 0x4B, 0x9A}};

std::mutex g_lock;
std::string g_calls;  // one line per call

void Note(const std::string& Text)
{
    std::lock_guard lock(g_lock);
    g_calls += Text + "\n";
}

struct IClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterClient(intptr_t ID, const char* Name, void* Obj, void* Callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddStatement(const char* Statement, int32_t Length) = 0;
};

class Monitor final : public IClient {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Id, void** Object) override
    {
        if (!IsEqualIID(Id, IID_IUnknown) && !IsEqualIID(Id, kClientInterface)) {
            *Object = nullptr;
            return E_NOINTERFACE;
        }
        *Object = static_cast<IClient*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0) {
            Note("released");
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE RegisterClient(intptr_t, const char* Name, void*, void*) override
    {
        Note("register " + std::string(Name));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddStatement(const char* Statement, int32_t Length) override
    {
        Note(std::string(Statement, size_t(Length)));
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Id, void** Object) override
    {
        if (!IsEqualIID(Id, IID_IUnknown) && !IsEqualIID(Id, IID_IClassFactory)) {
            *Object = nullptr;
            return E_NOINTERFACE;
        }
        *Object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // One static object, never freed.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID Id, void** Object) override
    {
        *Object = nullptr;
        if (Outer)
            return CLASS_E_NOAGGREGATION;
        auto* monitor = new Monitor;
        const HRESULT result = monitor->QueryInterface(Id, Object);
        monitor->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

} // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID Class, REFIID Id, void** Object)
{
    if (!IsEqualCLSID(Class, kMonitorClass)) {
        *Object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(Id, Object);
}

// The test holds the library: COM may not unload what it has to read.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// The calls so far, one a line, and forgets them. Copies at most Size bytes; returns the length.
extern "C" __declspec(dllexport) int MonitorServerCalls(char* Buffer, int Size)
{
    std::lock_guard lock(g_lock);
    const int length = int(g_calls.size());
    std::memcpy(Buffer, g_calls.data(), size_t(std::min(length, Size)));
    g_calls.clear();
    return length;
}
