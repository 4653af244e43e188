// The OLE web browser hosted in a pane: a minimal client site (in-place site and frame) so that the
// control activates inside the pane's window. Navigation is asynchronous inside the control.
#include "ui/olewebpane.h"

#include "core/string.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <ole2.h>
#include <oleauto.h>

namespace ui {

// Final: Release deletes it through its own type.
class OleWebPane::Site final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
public:
    explicit Site(HWND window) : m_window(window) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Each base has its own vtable, so every interface is handed out through a cast to its
        // base. IUnknown is answered with the IOleClientSite base each time, because COM compares
        // IUnknown pointers to tell objects apart. IOleWindow is a base of both the in-place site
        // and the frame, so one of them, the site, has to be picked.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite)
            *object = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleInPlaceFrame || riid == IID_IOleInPlaceUIWindow)
            *object = static_cast<IOleInPlaceFrame*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied first because m_refs is gone once the object has deleted itself.
        ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (shared by the site and the frame)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        *window = m_window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // Tells the control which frame and area it activates in. The pane's window plays both site
    // and frame, so position and clip are its whole client area; there is no separate document
    // window and no accelerator table.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        // The frame pointer handed out is a counted reference, which the caller releases.
        AddRef();
        *doc = nullptr;
        GetClientRect(m_window, position);
        GetClientRect(m_window, clip);
        info->fMDIApp = FALSE;
        info->hwndFrame = m_window;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow / IOleInPlaceFrame
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    // Tool space is refused, so the control gets no room for toolbars from the pane's client area.
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE tells the control that the frame did not use the keystroke.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    HWND m_window;
    // Starts at one for the pane that creates the site; Close gives this reference back.
    ULONG m_refs = 1;
};

// The pane's listener on the browser's event interface. The browser holds it while connected; the
// pane is cut off when it closes the browser.
class OleWebPane::Events final : public IDispatch {
public:
    explicit Events(OleWebPane* pane) : m_pane(pane) {}
    // The browser may still hold a reference after the pane has let go. With m_pane null, Invoke
    // answers S_OK without touching the pane.
    void Detach() { m_pane = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    // IDispatch: the browser calls Invoke by number only.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Turns two of the browser's numbered events into calls on the pane. Other events, or these
    // with an unexpected number of arguments, are ignored and still answered with S_OK.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        if (!m_pane || !params)
            return S_OK;
        // Arguments come last first: DocumentComplete(pDisp, URL), NavigateError(pDisp, URL, Frame,
        // StatusCode, Cancel).
        if (id == DISPID_DOCUMENTCOMPLETE && params->cArgs == 2)
            m_pane->DocumentComplete(Dispatch(params->rgvarg[1]), Text(params->rgvarg[0]));
        else if (id == DISPID_NAVIGATEERROR && params->cArgs == 5)
            m_pane->NavigateError(Dispatch(params->rgvarg[4]), Text(params->rgvarg[3]), Long(params->rgvarg[1]));
        return S_OK;
    }

private:
    // An argument may hold its value directly or point to another VARIANT that does. This follows
    // one such reference, so that the readers below test the type of the value itself.
    static const VARIANT& Deref(const VARIANT& v)
    {
        return (v.vt == (VT_VARIANT | VT_BYREF) && v.pvarVal) ? *v.pvarVal : v;
    }
    static IDispatch* Dispatch(const VARIANT& v)
    {
        const VARIANT& d = Deref(v);
        return d.vt == VT_DISPATCH ? d.pdispVal : nullptr;
    }
    static core::String Text(const VARIANT& v)
    {
        const VARIANT& d = Deref(v);
        if (d.vt != VT_BSTR || !d.bstrVal)
            return {};
        // The length is taken from the BSTR and not from a terminator, so embedded null characters
        // are kept.
        return core::String(reinterpret_cast<const core::Char*>(d.bstrVal), SysStringLen(d.bstrVal));
    }
    static long Long(const VARIANT& v)
    {
        const VARIANT& d = Deref(v);
        return d.vt == VT_I4 ? d.lVal : 0;
    }

    OleWebPane* m_pane;
    ULONG m_refs = 1;
};

OleWebPane::OleWebPane(core::Component* owner) : WebPane(owner)
{
    SetControlStyle(ControlStyle() & ~csAcceptsControls);
    SetBounds(0, 0, 300, 150);
}

// Virtual calls from the base destructor no longer reach this class, so the browser is closed
// here. After an earlier Close the pointers are null and nothing is left to do.
OleWebPane::~OleWebPane() { Close(); }

// Creates a real control and drops it at once. OleUninitialize runs only when OleInitialize
// succeeded, and after the Release, so the thread's OLE initialization count ends as it began.
bool OleWebPane::Available()
{
    if (FAILED(OleInitialize(nullptr)))
        return false;
    IOleObject* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                  reinterpret_cast<void**>(&object));
    if (object)
        object->Release();
    OleUninitialize();
    return SUCCEEDED(hr);
}

// Creates the window first, then the control inside it. A failure on the way leaves m_browser
// null; Load turns that into an error event, and Resize, LocationURL and Busy check for it.
void OleWebPane::CreateBrowser()
{
    WebPane::CreateHandle();
    if (FAILED(OleInitialize(nullptr)))
        return;
    // A non-null m_site also records that OleInitialize succeeded: Close calls OleUninitialize
    // only when it finds a site.
    m_site = new Site(HandleIfAllocated());
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&m_object)))) {
        Close();
        return;
    }
    // The site has to be set before the activation below, because the control asks it for the
    // window and frame to activate in.
    m_object->SetClientSite(static_cast<IOleClientSite*>(m_site));
    RECT r{};
    GetClientRect(HandleIfAllocated(), &r);
    m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(m_site), 0, HandleIfAllocated(), &r);
    m_object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_browser));
    if (m_browser) {
        IConnectionPointContainer* container = nullptr;
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(m_browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
            if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
                // The pane keeps the first reference itself, even when Advise fails. The cookie
                // then stays 0 and Close skips Unadvise.
                m_events = new Events(this);
                DWORD cookie = 0;
                if (SUCCEEDED(point->Advise(static_cast<IDispatch*>(m_events), &cookie)))
                    m_events_cookie = cookie;
                // The point and its container are needed only to connect; Close asks the browser
                // for them again.
                point->Release();
            }
            container->Release();
        }
    }
    // A WM_SIZE that came while the window was being created found no browser, so the size is
    // applied here.
    Resize();
}

void OleWebPane::CreateHandle()
{
    CreateBrowser();
    // A Navigate that came before the window is done now, once.
    if (!m_pending_url.empty())
        Load();
}

void OleWebPane::DestroyingHandle() { Close(); }

// Takes things down in the reverse order of CreateBrowser: events, browser interface, object,
// site, OLE. Each pointer is tested and then nulled, so this also cleans up a half-finished
// creation and does nothing when called again, as by the destructor after DestroyingHandle.
void OleWebPane::Close()
{
    if (m_events) {
        // Done before anything else, so that events sent while the browser shuts down no longer
        // reach the pane.
        m_events->Detach();
        IConnectionPointContainer* container = nullptr;
        IConnectionPoint* point = nullptr;
        if (m_browser && m_events_cookie &&
            SUCCEEDED(m_browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
            if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
                point->Unadvise(m_events_cookie);
                point->Release();
            }
            container->Release();
        }
        m_events_cookie = 0;
        m_events->Release();
        m_events = nullptr;
    }
    if (m_browser) {
        m_browser->Release();
        m_browser = nullptr;
    }
    if (m_object) {
        // The object is closed without saving and made to forget its site before the pane drops
        // its own references to both.
        m_object->Close(OLECLOSE_NOSAVE);
        m_object->SetClientSite(nullptr);
        m_object->Release();
        m_object = nullptr;
    }
    if (m_site) {
        m_site->Release();
        m_site = nullptr;
        // Comes last, since the COM objects have to be released while OLE is still initialized on
        // this thread.
        OleUninitialize();
    }
}

void OleWebPane::Resize()
{
    if (!m_browser)
        return;
    RECT r{};
    GetClientRect(HandleIfAllocated(), &r);
    m_browser->put_Left(0);
    m_browser->put_Top(0);
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
    m_browser->put_Width(r.right);
    m_browser->put_Height(r.bottom);
}

// The address is stored before the window is made because CreateHandle reads it there. Creating
// the window already runs Load, so the early return keeps the same page from being loaded twice.
void OleWebPane::Navigate(core::StringView url)
{
    m_pending_url = core::String(url);
    if (!HandleAllocated()) {
        HandleNeeded();  // the new window loads the page
        return;
    }
    Load();
}

void OleWebPane::Load()
{
    // Each load may report one failure of its own, so the mark of the previous one is cleared.
    m_failed = false;
    if (!m_browser) {
        m_failed = true;
        if (OnNavigateError)
            OnNavigateError(this, m_pending_url, u"The browser control is not available");
        return;
    }
    // The text is copied unit by unit. wchar_t has 16 bits on Windows, so surrogate pairs pass
    // through unchanged.
    const std::wstring w(m_pending_url.begin(), m_pending_url.end());
    BSTR address = SysAllocString(w.c_str());
    // VariantInit gives VT_EMPTY, which stands for the flags, target frame, post data and headers
    // that are not supplied.
    VARIANT empty;
    VariantInit(&empty);
    HRESULT hr = m_browser->Navigate(address, &empty, &empty, &empty, &empty);
    SysFreeString(address);
    // This covers only a call that is refused at once. A load that starts and fails later is
    // reported through NavigateError.
    if (FAILED(hr)) {
        m_failed = true;
        if (OnNavigateError)
            OnNavigateError(this, m_pending_url, u"Navigation failed");
    }
}

bool OleWebPane::IsTopFrame(IDispatch* frame) const
{
    // Frames of the page load with events of their own; only the browser object itself is the page.
    if (!frame || !m_browser)
        return false;
    // COM promises equal pointers for one object only when both are its IUnknown, so both sides
    // are asked for that before comparing. If either query fails, same stays false.
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    bool same = false;
    if (SUCCEEDED(frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a))) &&
        SUCCEEDED(m_browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b))))
        same = a == b;
    if (a)
        a->Release();
    if (b)
        b->Release();
    return same;
}

void OleWebPane::DocumentComplete(IDispatch* frame, const core::String& url)
{
    if (!IsTopFrame(frame) || m_failed)
        return;
    if (OnDocumentComplete)
        OnDocumentComplete(this, url);
}

void OleWebPane::NavigateError(IDispatch* frame, const core::String& url, long status)
{
    if (!IsTopFrame(frame) || m_failed)
        return;
    // Set before the event is raised: a handler may call Navigate, whose Load clears the mark for
    // the new load, and setting it afterwards would silence that load.
    m_failed = true;
    // A status such as 0x800C0005 is negative as a long; the cast to uint32_t keeps its bits for
    // the hex text.
    if (OnNavigateError)
        OnNavigateError(this, url, u"Navigation failed (0x" + core::IntToHex(uint32_t(status), 8) + u")");
}

// Prefers the browser's own address, which can differ from the requested one after a redirect or a
// followed link. The last requested URL is the answer while there is no browser or when it returns
// no string.
core::String OleWebPane::LocationURL() const
{
    if (!m_browser)
        return m_pending_url;
    BSTR location = nullptr;
    core::String result = m_pending_url;
    if (SUCCEEDED(m_browser->get_LocationURL(&location)) && location) {
        result.assign(reinterpret_cast<const core::Char*>(location), SysStringLen(location));
        // The string returned by get_LocationURL belongs to the caller, so it is freed once
        // copied.
        SysFreeString(location);
    }
    return result;
}

// Starts from VARIANT_FALSE, so a missing browser reads as not busy.
bool OleWebPane::Busy() const
{
    VARIANT_BOOL busy = VARIANT_FALSE;
    if (m_browser)
        m_browser->get_Busy(&busy);
    return busy != VARIANT_FALSE;
}

void OleWebPane::WndProc(Message& message)
{
    WebPane::WndProc(message);
    if (message.Msg == WM_SIZE)
        Resize();
}

} // namespace ui
