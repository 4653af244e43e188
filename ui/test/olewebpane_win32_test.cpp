// The OLE browser pane: a page asked for before the pane has a window is loaded once, and a load
// that cannot be done is reported once. Wine may or may not create the browser control; where it
// cannot, the pane reports that instead of a page.
#include "ui/olewebpane.h"
#include "ui/test/uitest.h"
#include "core/testing/waits.h"

namespace ui::test {
namespace {

class OleWebPanes : public UiTest {
protected:
    OleWebPanes()
    {
        pane = new OleWebPane(form.get());
        pane->SetParent(form.get());
        pane->SetBounds(0, 0, 200, 100);
        pane->OnDocumentComplete = [this](core::Object*, const core::String& url) { completed.push_back(url); };
        pane->OnNavigateError = [this](core::Object*, const core::String& url, const core::String& error) {
            failed.push_back(url);
            messages.push_back(error);
        };
    }

    // Handles messages until the pane has reported the end of its load (at most a few seconds).
    void WaitForEnd()
    {
        testwait::Deadline deadline(std::chrono::seconds(3));
        while (completed.empty() && failed.empty() && !deadline.Passed()) {
            App().ProcessMessages();
            Sleep(10);
        }
        Pump();
    }

    std::unique_ptr<Form> form{new Form()};
    OleWebPane* pane = nullptr;
    std::vector<core::String> completed, failed, messages;
};

TEST_F(OleWebPanes, APageAskedForBeforeTheWindowIsLoadedOnceAndItsFailureReportedOnce)
{
    ASSERT_FALSE(pane->HandleAllocated());
    const core::String url = u"http://127.0.0.1:1/banner.html";  // nothing listens there
    pane->Navigate(url);
    EXPECT_TRUE(pane->HandleAllocated());
    WaitForEnd();
    EXPECT_EQ(completed.size() + failed.size(), 1u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], url);
    EXPECT_FALSE(messages[0].empty());
}

// Events of frames inside the page, and of a page after its load already failed, are not the
// page's end.
TEST_F(OleWebPanes, OnlyTheTopFramesEndIsReported)
{
    pane->Navigate(u"http://127.0.0.1:1/");
    WaitForEnd();
    const size_t errors = failed.size();
    pane->DocumentComplete(nullptr, u"http://frame/");
    pane->NavigateError(nullptr, u"http://frame/", 404);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(failed.size(), errors);
}

} // namespace
} // namespace ui::test
