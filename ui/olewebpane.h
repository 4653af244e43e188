// The web pane over the system's OLE web browser control, in-place active in the pane's window.
// Selected by CreateWebPane on Windows when the control can be created; Wine lacks the engine.
#pragma once

#include "ui/webpane.h"

struct IOleObject;
struct IWebBrowser2;
struct IDispatch;

namespace ui {

class OleWebPane : public WebPane {
public:
    explicit OleWebPane(core::Component* owner = nullptr);
    ~OleWebPane() override;

    // Whether the browser control can be created on this system.
    static bool Available();

    // ---- Operations ----
    void Navigate(core::StringView url) override;
    core::String LocationURL() const override;
    bool Busy() const override;

    // The browser's events that end a load, as the browser calls them: a page of the top frame
    // loaded (frame: the browser object that loaded it) or a navigation of it failed with status.
    // They raise OnDocumentComplete and OnNavigateError; the error page the browser shows after a
    // failure completes without a second event.
    void DocumentComplete(IDispatch* frame, const core::String& url);
    void NavigateError(IDispatch* frame, const core::String& url, long status);

protected:
    // ---- Message handling ----
    void CreateHandle() override;
    void DestroyingHandle() override;
    void WndProc(Message& message) override;

private:
    class Site;
    class Events;
    void CreateBrowser();
    void Resize();
    void Close();
    // Loads m_pending_url in the browser, or raises the error when there is none.
    void Load();
    bool IsTopFrame(IDispatch* frame) const;

    Site* m_site = nullptr;
    Events* m_events = nullptr;
    unsigned long m_events_cookie = 0;
    IOleObject* m_object = nullptr;
    IWebBrowser2* m_browser = nullptr;
    core::String m_pending_url;
    bool m_failed = false;  // the current load has raised its error
};

} // namespace ui
