// The accessibility factory and the tree's answers: nothing without a provider, a provider's object
// handed to accessibility clients, providers registered once, and the focus notifications in order.
#include "treeview/accessibility.h"
#include "treeview/string_tree.h"
#include "treeview/test/treeform_win32.h"

#include "core/testing/waits.h"

#include <oleacc.h>
#include <atomic>
#include <vector>

namespace treeview::test {
namespace {

// An accessibility object that only knows its name.
class NamedAccessible : public IAccessible {
public:
    // Marshalled by value inside the process (the free-threaded marshaller), as in-process
    // accessibility servers commonly are: the client then holds this very object.
    explicit NamedAccessible(const wchar_t* name) : m_name(name)
    {
        // The object aggregates the marshaler: it passes itself as the outer object and keeps the
        // inner IUnknown. The member initialisers have already set m_count to 1, so references
        // taken and dropped during this call cannot delete the half-built object. The result is
        // not checked; on failure m_marshaler stays null and QueryInterface answers no to
        // IMarshal.
        CoCreateFreeThreadedMarshaler(static_cast<IAccessible*>(this), &m_marshaler);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // One pointer serves the three interfaces, since IAccessible derives from IDispatch and
        // that from IUnknown. COM requires the IUnknown answer to be the same each time, as
        // clients compare it to tell objects apart.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // The inner object's IMarshal delegates its reference counting to this object, as
        // aggregation demands, so the reference handed out here is counted in m_count and no
        // AddRef is needed.
        if (iid == IID_IMarshal && m_marshaler)
            return m_marshaler->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG count = --m_count;
        if (count == 0)
            delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { *parent = nullptr; return S_FALSE; }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { *count = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override { *child = nullptr; return S_FALSE; }
    // The VARIANT is ignored, so any child id gets the same name. The string is a fresh BSTR that
    // the caller must free with SysFreeString.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT, BSTR* name) override
    {
        *name = SysAllocString(m_name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR*, VARIANT, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accLocation(long*, long*, long*, long*, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accHitTest(long, long, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // Private, so that Release is the one way to end the object and a stack instance does not
    // compile. m_marshaler is the inner, non-delegating IUnknown; releasing it here does not come
    // back into this object's Release.
    virtual ~NamedAccessible()
    {
        if (m_marshaler)
            m_marshaler->Release();
    }
    const wchar_t* m_name;
    IUnknown* m_marshaler = nullptr;
    // Starts at 1: the creator owns the first reference, and CreateIAccessible passes it on to its
    // caller without an AddRef.
    std::atomic<ULONG> m_count{1};
};

class NamingProvider : public IVTAccessibleProvider {
public:
    explicit NamingProvider(const wchar_t* name) : m_name(name) {}
    IAccessible* CreateIAccessible(TBaseVirtualTree*) override
    {
        ++calls;
        return new NamedAccessible(m_name);
    }
    int calls = 0;

private:
    const wchar_t* m_name;
};

// A WinEvent callback has no user data parameter, so the test that installs the hook leaves its
// list and window here. A null g_events makes RecordEvent drop what it gets.
std::vector<DWORD>* g_events = nullptr;
HWND g_watched = nullptr;

void CALLBACK RecordEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    // The hook covers the whole process, so events of other windows, and of other objects of the
    // watched one such as its scroll bars, are filtered out here.
    if (g_events && window == g_watched && object == OBJID_CLIENT && child == CHILDID_SELF)
        g_events->push_back(event);
}

class Accessibility : public TreeInForm<TVirtualStringTree> {
protected:
    // The factory can outlive a single test, so it is freed before the form is shown; each test
    // then starts without providers.
    Accessibility()
    {
        CoInitialize(nullptr);
        TVTAccessibilityFactory::Free();
        tree->SetRootNodeCount(3);
        form->Show();
        Pump();
    }
    // The form goes first, so that COM objects held by its tree are released while COM is still
    // initialised on this thread.
    ~Accessibility() override
    {
        form.reset();
        TVTAccessibilityFactory::Free();
        CoUninitialize();
    }
    LRESULT GetObject(LONG id) { return SendMessageW(tree->Handle(), WM_GETOBJECT, 0, LPARAM(id)); }
};

TEST_F(Accessibility, WithoutProviderTheTreeAnswersNothing)
{
    // Asked twice, first with no factory at all and then with one that has no providers; both must
    // give 0.
    EXPECT_EQ(GetObject(OBJID_CLIENT), 0);
    TVTAccessibilityFactory::GetAccessibilityFactory();
    EXPECT_EQ(GetObject(OBJID_CLIENT), 0);
    EXPECT_EQ(tree->Accessible(), nullptr);
    EXPECT_EQ(tree->AccessibleItem(), nullptr);
}

TEST_F(Accessibility, AProvidersObjectReachesAccessibilityClientsAndProvidersCountOnce)
{
    auto provider = std::make_shared<NamingProvider>(L"节点树");
    auto stranger = std::make_shared<NamingProvider>(L"other");
    TVTAccessibilityFactory& factory = TVTAccessibilityFactory::GetAccessibilityFactory();
    factory.RegisterAccessibleProvider(provider);
    // The second registration of the same pointer adds nothing, and removing a provider that was
    // never registered takes nothing away: the count stays 1 through both.
    factory.RegisterAccessibleProvider(provider);
    EXPECT_EQ(factory.ProviderCount(), 1u);
    factory.UnRegisterAccessibleProvider(stranger);
    EXPECT_EQ(factory.ProviderCount(), 1u);

    // The answer to OBJID_CLIENT is the provider's object, marshalled for the client. (Wine's
    // prefixes have no proxy for IAccessible, so the client's unmarshalling cannot be shown here;
    // the object the tree marshals is.)
    EXPECT_NE(GetObject(OBJID_CLIENT), 0);
    IAccessible* object = tree->Accessible();
    ASSERT_NE(object, nullptr);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_EQ(object->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::wstring(name ? name : L""), L"节点树");
    SysFreeString(name);
    EXPECT_NE(tree->Accessible(), nullptr);
    EXPECT_NE(tree->AccessibleItem(), nullptr);
    // Both objects are made once; later requests reuse them.
    const int calls = provider->calls;
    EXPECT_NE(GetObject(OBJID_CLIENT), 0);
    EXPECT_EQ(provider->calls, calls);
    EXPECT_EQ(GetObject(OBJID_WINDOW), 0);
    factory.UnRegisterAccessibleProvider(provider);
    EXPECT_EQ(factory.ProviderCount(), 0u);
}

TEST_F(Accessibility, AFocusChangeIsReportedInSixEventsOnceAnItemObjectExists)
{
    std::vector<DWORD> events;
    g_events = &events;
    g_watched = tree->Handle();
    // Out-of-context events are queued and reach RecordEvent on this thread while it handles
    // messages, hence the Pump before each look at the list.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, RecordEvent, GetCurrentProcessId(), 0,
                                         WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    tree->SetFocusedNode(tree->GetFirst());
    Pump();
    EXPECT_TRUE(events.empty()); // no item object yet

    TVTAccessibilityFactory::GetAccessibilityFactory().RegisterAccessibleProvider(
        std::make_shared<NamingProvider>(L"tree"));
    // The request is sent for its effect: it makes the item object, without which the focus change
    // below would go unreported.
    GetObject(OBJID_CLIENT);
    ASSERT_NE(tree->AccessibleItem(), nullptr);
    tree->SetFocusedNode(tree->GetNext(tree->GetFirst()));
    testwait::Deadline deadline(std::chrono::milliseconds(100));
    // Pumps until six events are in or 100 ms have passed, so a missing event fails the comparison
    // below and does not hang the run.
    while (events.size() < 6 && !deadline.Passed()) {
        Pump();
        Sleep(5);
    }
    EXPECT_EQ(events, (std::vector<DWORD>{EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_NAMECHANGE,
                                          EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_STATECHANGE,
                                          EVENT_OBJECT_SELECTION, EVENT_OBJECT_FOCUS}));
    UnhookWinEvent(hook);
    g_events = nullptr;
    g_watched = nullptr;
}

} // namespace
} // namespace treeview::test
