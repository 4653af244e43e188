// The main window after a login against the substitute service: the area title bar, area and
// node choices and tree rows for a table of node lists, area changes, the tree's click, menus
// and their URLs, the close query both ways, the tray's exit item and minimising to the tray.
#include "client/test/clientfixture_win32.h"

#include "client/connwatch.h"
#include "client/httptransport.h"
#include "client/nodelist.h"
#include "client/protocol.h"

#include "core/fileio.h"
#include "dialup/rascon.h"
#include "skin/controls/button.h"
#include "skin/controls/combobox.h"
#include "skin/controls/framebar.h"
#include "skin/controls/panel.h"
#include "skin/controls/statusbar.h"
#include "treeview/string_tree.h"
#include "treeview/unit_services.h"
#include "treeview/virtual_tree.h"
#include "ui/label.h"
#include "ui/memo.h"
#include "ui/menu.h"
#include "ui/statusbar.h"
#include "ui/webpane.h"

#include "core/testing/asker_win32.h"
#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

namespace client::test {
namespace {

using core::String;
using Names = std::vector<String>;

// A real main connection (the simulated library connects every dial), as the state poll would
// have seen it: the disconnect reports only a connection it finds up. False when the connection did
// not come up in time (the bound stretched with the machine's load).
bool ConnectForReal(Tfrmmain* form)
{
    form->btn_connClick(nullptr);
    const bool up = testwait::Eventually([form] {
        ui::App().ProcessMessages();
        return form->ras1->GetConnectStatusEx(h_vpnconn, 0) == 0 && form->ras1->ConnectState() == 8192;
    });
    vpn_connected = true;
    return up;
}

const char kAccounts[] = "[account demo]\npassword=demo123\ninfo=包月\ndial=issued\ndial_user=vu\ndial_password=vp\n";

class MainFormTest : public ClientTest {
protected:
    Tfrmmain* LoggedIn(const std::string& areas = {})
    {
        if (!areas.empty())
            UseData(std::string(kAccounts) + areas);
        Tfrmmain* form = MakeMain(TypeLogin(u"demo", u"demo123"));
        EXPECT_TRUE(login_ok);
        return form;
    }

    // Logs in and shows the main window.
    Tfrmmain* Shown()
    {
        Tfrmmain* form = LoggedIn();
        form->Show();
        return form;
    }

    static Names Items(skin::TsComboBox* box)
    {
        Names out;
        for (int i = 0; i < box->Items().Count(); ++i)
            out.push_back(box->Items()[i]);
        return out;
    }
    static Names Titles(Tfrmmain* form)
    {
        Names out;
        for (int i = 0; i < form->sb->Items().Count(); ++i)
            out.push_back(form->sb->Items()[i]->Caption());
        return out;
    }
    static std::vector<ps> Rows(Tfrmmain* form)
    {
        std::vector<ps> out;
        for (auto node = form->vt1->GetFirst(); node; node = form->vt1->GetNext(node))
            out.push_back(*form->NodeRecord(node));
        return out;
    }
    static Names RowNames(Tfrmmain* form)
    {
        Names out;
        for (const ps& row : Rows(form))
            out.push_back(row.name);
        return out;
    }
};

TEST_F(MainFormTest, NodeListMatrix)
{
    const struct {
        const char* name;
        std::string areas;
        Names titles, areaChoices, nodeChoices, rows;
        bool first_item;
    } cases[] = {
        {"areas and a reserved one",
         "[area 华东电信]\n上海电信1=127.0.0.11,98%,1\n杭州电信=127.0.0.13,90%,0\n[area 华南网通]\n广州网通=127.0.0.21,97%,1\n"
         "[area 海外加速]\n香港=127.0.0.31,99%,1\n",
         {u"华东电信", u"华南网通"}, {u"华东电信", u"华南网通", u"海外加速"}, {u"上海电信1", u"杭州电信"},
         {u"上海电信1", u"杭州电信"}, true},
        {"reserved section first", "[area Route]\nr1=10.0.0.1,1%,1\n[area 华东]\n节点1=1.2.3.4,98%,1\n",
         {u"华东"}, {u"Route", u"华东"}, {u"r1"}, {}, false},
        {"duplicate sections", "[area 华东]\na=1.1.1.1,1%,1\n[area 华北]\nb=2.2.2.2,2%,1\n[area 华东]\nc=3.3.3.3,3%,0\n",
         {u"华东", u"华北", u"华东"}, {u"华东", u"华北", u"华东"}, {u"c"}, {u"c"}, true},
        {"malformed values", "[area 华东]\n节点1=1.2.3.4,98%,1\n空=\n坏=5.5.5.5,,x\n短=6.6.6.6,99%\n节点2=5.6.7.8,95%,0\n",
         {u"华东"}, {u"华东"}, {u"节点1", u"空", u"坏", u"短", u"节点2"}, {u"节点1", u"坏", u"短", u"节点2"}, true},
        {"empty list", "", {}, {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseData(std::string(kAccounts) + c.areas);
        Tfrmmain* form = MakeMain(TypeLogin(u"demo", u"demo123"));
        ASSERT_TRUE(login_ok);
        EXPECT_EQ(Titles(form), c.titles);
        EXPECT_EQ(Items(form->AreaTxt2), c.areaChoices);
        EXPECT_EQ(Items(form->AreaTxt), c.areaChoices);
        EXPECT_EQ(form->AreaTxt2->ItemIndex(), c.areaChoices.empty() ? -1 : 0);
        EXPECT_EQ(Items(form->IPAddrTxt), c.nodeChoices);
        EXPECT_EQ(form->IPAddrTxt->ItemIndex(), c.nodeChoices.empty() ? -1 : 0);
        EXPECT_EQ(form->_zz != nullptr, c.first_item);
        EXPECT_TRUE(Rows(form).empty());  // until the window shows
        form->Show();
        EXPECT_EQ(RowNames(form), c.rows);
        EXPECT_TRUE(m_errors.empty());
        main.reset();
        ResetGlobals();
        Pump();
    }
}

TEST_F(MainFormTest, RowsCarryTheNodeFields)
{
    Tfrmmain* form = LoggedIn("[area 华东]\n节点1=1.2.3.4,98%,1\n节点2=5.6.7.8,95%,0\n坏=9.9.9.9,,1\n");
    form->Show();
    const auto rows = Rows(form);
    ASSERT_EQ(rows.size(), 3u);
    const struct {
        const char16_t *ip, *rate, *l2tp;
    } expected[] = {{u"1.2.3.4", u"98%", u"支持"}, {u"5.6.7.8", u"95%", u"不支持"}, {u"9.9.9.9", u"", u"支持"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].ip, expected[i].ip);
        EXPECT_EQ(rows[i].delay, u"NA");
        EXPECT_EQ(rows[i].lostpacket, expected[i].rate);
        EXPECT_EQ(rows[i].sendtimes, expected[i].l2tp);
        EXPECT_EQ(rows[i].losttimes, 0);
    }
    EXPECT_EQ(form->vt1->NodeDataSize(), int32_t(sizeof(ps)));
}

TEST_F(MainFormTest, TitleBarHighlightsTheChosenArea)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    auto* first = form->sb->Items()[0]->TitleButton;
    auto* second = form->sb->Items()[1]->TitleButton;
    EXPECT_EQ(first->Font().FontColor(), ui::clGreen);
    EXPECT_EQ(first->Font().Style(), unsigned(ui::fsBold));
    second->Click();
    EXPECT_EQ(first->Font().FontColor(), ui::clWindowText);
    EXPECT_EQ(first->Font().Style(), 0u);
    EXPECT_EQ(second->Font().FontColor(), ui::clGreen);
    EXPECT_EQ(form->_XZ, form->sb->Items()[1]);
    EXPECT_EQ(RowNames(form), (Names{u"广州网通"}));
    // The node choice stays with the first area.
    EXPECT_EQ(form->IPAddrTxt->Items()[0], u"上海电信1");

    ping_running = true;
    first->Click();
    ping_running = false;
    ASSERT_EQ(m_box.Calls().size(), 1u);
    EXPECT_EQ(m_box.Calls()[0].text, u"请先关闭Ping测试");
    EXPECT_EQ(m_box.Calls()[0].flags, unsigned(ui::mbOK | ui::mbIconInformation));
    EXPECT_EQ(RowNames(form), (Names{u"广州网通"}));
}

TEST_F(MainFormTest, AreaChoiceFillsTreeAndNodes)
{
    Tfrmmain* form = LoggedIn(std::string("[area 华东]\na=1.1.1.1,1%,1\n[area 空区]\n[area 海外加速]\n香港=7.7.7.7,99%,1\n"));
    form->Show();
    form->AreaTxt2->SetItemIndex(2);
    form->AreaTxt2Change(form->AreaTxt2);
    EXPECT_EQ(RowNames(form), (Names{u"香港"}));
    EXPECT_EQ(Items(form->IPAddrTxt), (Names{u"香港"}));
    EXPECT_EQ(form->sb->Items()[0]->TitleButton->Font().FontColor(), ui::clWindowText);

    // An area without nodes leaves no node chosen.
    form->AreaTxt2->SetItemIndex(1);
    form->AreaTxt2Change(form->AreaTxt2);
    EXPECT_TRUE(RowNames(form).empty());
    EXPECT_TRUE(Items(form->IPAddrTxt).empty());
    EXPECT_EQ(form->IPAddrTxt->ItemIndex(), -1);

    ping_running = true;
    form->AreaTxt2->SetItemIndex(0);
    form->AreaTxt2Change(form->AreaTxt2);
    ping_running = false;
    EXPECT_EQ(m_box.Calls().size(), 1u);
    EXPECT_TRUE(RowNames(form).empty());
    EXPECT_EQ(form->AreaTxt2->ItemIndex(), 1) << "a refused change puts the previous area back";

    form->AreaTxt->SetItemIndex(2);
    form->AreaTxtChange(form->AreaTxt);
    EXPECT_EQ(Items(form->IPAddrTxt), (Names{u"香港"}));
}

TEST_F(MainFormTest, ArrowKeysInTheOpenAreaListAreRefusedOnceDuringTheBatchTest)
{
    Tfrmmain* form = LoggedIn(std::string("[area 华东]\na=1.1.1.1,1%,1\n[area 华南]\nb=2.2.2.2,1%,1\n[area 华北]\nc=3.3.3.3,1%,1\n"));
    form->Show();
    form->AreaTxt2->SetFocus();
    ping_running = true;
    form->AreaTxt2->SetDroppedDown(true);
    ASSERT_TRUE(form->AreaTxt2->DroppedDown());
    for (int i = 0; i < 3; ++i) {
        SendMessageW(form->AreaTxt2->Handle(), WM_KEYDOWN, VK_DOWN, 0);
        ui::App().ProcessMessages();
    }
    EXPECT_TRUE(m_box.Calls().empty()) << "nothing while the list is open";
    EXPECT_EQ(form->AreaTxt2->ItemIndex(), 0);
    form->AreaTxt2->SetDroppedDown(false);
    ui::App().ProcessMessages();
    ping_running = false;
    ASSERT_EQ(m_box.Calls().size(), 1u);
    EXPECT_EQ(m_box.Calls()[0].text, u"请先关闭Ping测试");
    EXPECT_EQ(form->AreaTxt2->ItemIndex(), 0);
    EXPECT_EQ(RowNames(form), (Names{u"a"}));
}

TEST_F(MainFormTest, TheHiddenPartsLieOutsideTheClientArea)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    const std::pair<const char*, ui::Control*> hidden[] = {
        {"sb", form->sb}, {"StatusBar1", form->StatusBar1}, {"sb001", form->sb001}, {"AreaTxt", form->AreaTxt}};
    for (const auto& [name, control] : hidden)
        EXPECT_GE(control->Left(), 715) << name;
    EXPECT_EQ(form->sb->Top(), 0);
    EXPECT_EQ(form->sb->Width(), 150);
}

TEST_F(MainFormTest, TheWindowAndTheTrayShowTheProgramsIcon)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    const HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(HICON(SendMessageW(form->Handle(), WM_GETICON, ICON_BIG, 0)), own);
    EXPECT_NE(SendMessageW(form->Handle(), WM_GETICON, ICON_SMALL, 0), 0);
    HICON trayIcon = nullptr;
    for (const auto& call : tray.calls)
        if (call.message == NIM_ADD)
            trayIcon = call.data.hIcon;
    ASSERT_NE(trayIcon, nullptr);
    EXPECT_NE(trayIcon, LoadIconW(nullptr, IDI_APPLICATION));
}

TEST_F(MainFormTest, TheFirstColumnGivesUpTheRoomTheOtherCaptionsNeed)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    Pump();
    auto& tree = dynamic_cast<treeview::TVirtualStringTree&>(*form->vt1);
    // The other columns keep the definition's widths (80, 60, 60) unless their caption needs more;
    // the columns keep the definition's total of 370.
    const int defined[] = {170, 80, 60, 60};
    int others = 0, expectedOthers = 0;
    for (int i = 1; i < tree.Header().Columns().Count(); ++i) {
        others += tree.Header().Columns()[i].Width();
        expectedOthers += std::max(defined[i], tree.HeaderCaptionWidth(i));
    }
    EXPECT_EQ(others, expectedOthers);
    EXPECT_EQ(tree.Header().Columns()[0].Width(), 370 - others);
}

// Column 0 is a column like the others: its border follows the mouse and a double-click on it fits
// the column to its rows.
TEST_F(MainFormTest, TheFirstColumnsBorderIsDraggedAndDoubleClicked)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    Pump();
    auto& tree = dynamic_cast<treeview::TVirtualStringTree&>(*form->vt1);
    ASSERT_GT(tree.RootNodeCount(), 0u);
    treeview::TVirtualTreeColumn& column = tree.Header().Columns()[0];
    const HWND w = tree.Handle();
    auto screen = [w](int x, int y) {
        POINT p{x, y};
        ClientToScreen(w, &p);
        return MAKELPARAM(p.x, p.y);
    };
    const int width = column.Width();
    SendMessageW(w, WM_NCLBUTTONDOWN, HTBORDER, screen(width, -10));
    for (int x : {width - 10, width - 30})
        SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, -10));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(width - 30, -10));
    EXPECT_EQ(column.Width(), width - 30);
    const int fitted = std::max(column.MinWidth(), tree.GetMaxColumnWidth(0));
    ASSERT_NE(fitted, width - 30);
    SendMessageW(w, WM_NCLBUTTONDBLCLK, HTBORDER, screen(width - 30, -10));
    EXPECT_EQ(column.Width(), fitted);
}

// Every caption of the node list's header is drawn whole, with few rows and with enough rows for the
// scroll bar: its extent in the header's font, with the column's margins (and the sort glyph beside
// the sort column's caption), fits the column's width, and without the scroll bar the columns end
// inside the client area.
TEST_F(MainFormTest, TheHeaderCaptionsFitTheirColumns)
{
    struct Case {
        const char* what;
        int rows;
        bool bar;
    };
    const Case cases[] = {{"three rows", 3, false}, {"forty rows", 40, true}, {"three rows again", 3, false}};
    // One area per row count, in the order of the cases' first use.
    std::string areas;
    for (int rows : {3, 40}) {
        areas += "[area " + std::to_string(rows) + "]\n";
        for (int i = 0; i < rows; ++i)
            areas += "节点" + std::to_string(i) + "=10.0.0." + std::to_string(i + 1) + ",98%,1\n";
    }
    Tfrmmain* form = LoggedIn(areas);
    form->Show();
    Pump();
    auto& tree = dynamic_cast<treeview::TVirtualStringTree&>(*form->vt1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form->sb->Items()[c.rows == 3 ? 0 : 1]->TitleButton->Click();
        Pump();
        ASSERT_EQ(int(tree.RootNodeCount()), c.rows);
        EXPECT_EQ(bool(GetWindowLongPtrW(tree.Handle(), GWL_STYLE) & WS_VSCROLL), c.bar);
        treeview::TVirtualTreeColumns& columns = tree.Header().Columns();
        ASSERT_EQ(columns.Count(), 4);
        RECT client{};
        GetClientRect(tree.Handle(), &client);
        HDC dc = GetDC(tree.Handle());
        HGDIOBJ old = SelectObject(dc, tree.HeaderFont().Handle());
        const int sortGlyph = treeview::UtilityImages() ? treeview::UtilityImages()->Width() : 0;
        int right = 0;
        for (int i = 0; i < columns.Count(); ++i) {
            treeview::TVirtualTreeColumn& column = columns[i];
            const std::wstring caption(column.Text().begin(), column.Text().end());
            SCOPED_TRACE(i);
            SIZE extent{};
            ASSERT_TRUE(GetTextExtentPoint32W(dc, caption.c_str(), int(caption.size()), &extent));
            // The header lays a caption out in its extent plus two pixels, between the column's
            // margins, inside the button's 2-pixel edges.
            int needed = 2 + column.Margin() + extent.cx + 2 + column.Margin() + 2;
            if (i == tree.Header().SortColumn())
                needed += column.Spacing() + sortGlyph;
            EXPECT_LE(needed, column.Width()) << "caption extent " << extent.cx;
            right += column.Width();
        }
        // The definition's widths fit beside the scroll bar's room only while it is hidden.
        if (!c.bar)
            EXPECT_LE(right, client.right);
        else
            EXPECT_EQ(right, 370);
        SelectObject(dc, old);
        ReleaseDC(tree.Handle(), dc);
    }
}

// The buttons draw their captions in the font the window definition gives them: the window's "宋体"
// 12 pixels in GB2312, bold; "连接" and "断开" also keep the definition's lime font colour.
TEST_F(MainFormTest, ButtonsUseTheDefinitionsFont)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    Pump();
    const struct {
        skin::TsButton* button;
        const char16_t* caption;
        bool lime;
    } cases[] = {
        {form->btn_conn, u"连接", true},
        {form->btn_disconn, u"断开", true},
        {form->btn_speed, u"批量测速", false},
        {form->cesu, u"测速", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.caption, c.caption + std::char_traits<char16_t>::length(c.caption)));
        EXPECT_EQ(c.button->Caption(), c.caption);
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(c.button->Handle(), WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr) << "the window has the control's font";
        LOGFONTW logFont{};
        ASSERT_EQ(GetObjectW(font, sizeof(logFont), &logFont), int(sizeof(logFont)));
        EXPECT_STREQ(logFont.lfFaceName, L"宋体");
        EXPECT_EQ(logFont.lfHeight, -12);
        EXPECT_EQ(logFont.lfWeight, FW_BOLD);
        EXPECT_EQ(logFont.lfCharSet, 134);
        EXPECT_FALSE(logFont.lfItalic);
        EXPECT_FALSE(logFont.lfUnderline);
        EXPECT_EQ(c.button->Font().FontColor(), c.lime ? ui::clLime : ui::clWindowText);
    }
}

TEST_F(MainFormTest, TheTrafficLabelShowsItsWholeText)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    const String userText = form->userlabel->Caption();
    const struct {
        uint32_t sent, received;
    } cases[] = {{10 * 1024, 20 * 1024}, {1234 * 1024, 5678 * 1024}, {123456 * 1024, 3000000 * 1024u}};
    for (const auto& c : cases) {
        form->datalabel->SetCaption(TrafficText(c.sent, c.received, 3723000));
        form->FitTrafficLabel();
        ui::Label probe(nullptr);
        probe.SetParent(form->Panel1);
        probe.Font().Assign(form->datalabel->Font());
        probe.SetCaption(form->datalabel->Caption());
        probe.SetAutoSize(true);
        EXPECT_GE(form->datalabel->Width(), probe.Width()) << "the online time is not cut";
        EXPECT_GE(form->datalabel->Width(), Tfrmmain::kTrafficLabelWidth);
        EXPECT_GE(form->userlabel->Left(), form->datalabel->Left() + form->datalabel->Width());
        EXPECT_EQ(form->userlabel->Caption(), userText);
    }
    form->ClearTrafficText();
    EXPECT_EQ(form->datalabel->Width(), Tfrmmain::kTrafficLabelWidth);
    EXPECT_EQ(form->userlabel->Left(), Tfrmmain::kUserLabelLeft);
}

TEST_F(MainFormTest, ALargeAreaFillsTheTreeInOneUpdate)
{
    std::string area = "[area 大区]\n";
    for (int i = 1; i <= 3000; ++i)
        area += "节点" + std::to_string(i) + "=127.0.0." + std::to_string(i % 250) + ",9" + std::to_string(i % 10) +
                "%," + std::to_string(i % 2) + "\n";
    Tfrmmain* form = LoggedIn(area);
    // Every row added on its own would cost the tree a structure change with its scroll-bar update
    // and repaint; the fill makes one.
    int structureChanges = 0;
    form->vt1->OnStructureChange = [&](treeview::TBaseVirtualTree*, treeview::PVirtualNode, treeview::TChangeReason) {
        ++structureChanges;
    };
    form->Show();
    form->vt1->OnStructureChange = nullptr;
    EXPECT_EQ(form->vt1->RootNodeCount(), 3000u);
    EXPECT_EQ(structureChanges, 1);
    EXPECT_EQ(form->IPAddrTxt->Items().Count(), 3000);
    EXPECT_EQ(SendMessageW(form->IPAddrTxt->Handle(), CB_GETCOUNT, 0, 0), 3000);
    EXPECT_EQ(form->IPAddrTxt->Items()[2999], u"节点3000");
}

// "连接" sent by another program over and over, all through the main window's creation from the
// login on: a click before the area lists exist finds no area and no node, and is dropped as one in
// mid-fill is, so that no message comes up inside the creation; once the window is made, a click
// is taken again.
TEST_F(MainFormTest, AConnectSentWhileTheWindowIsMadeIsDropped)
{
    std::atomic<bool> created{false};
    std::atomic<int> handled{0};
    std::optional<testwait::Asker> sender;
    const auto typeLogin = TypeLogin(u"demo", u"demo123");
    Tfrmmain* form = MakeMain([&](Tfrmlogin& login) {
        Tfrmmain* made = main.get();
        const std::function<void(core::Object*)> connect = made->btn_conn->OnClick;
        made->btn_conn->OnClick = [&created, &handled, connect](core::Object* sender) {
            if (created)
                return;
            ++handled;
            connect(sender);
        };
        const HWND button = made->btn_conn->Handle();
        // Its first click is on its way before the login goes on, so that one comes in mid-creation.
        sender.emplace([button] { SendMessageW(button, BM_CLICK, 0, 0); });
        typeLogin(login);
    });
    created = true;
    ASSERT_TRUE(sender);
    sender->Stop();

    ASSERT_TRUE(login_ok);
    EXPECT_GT(handled.load(), 0);
    EXPECT_TRUE(m_box.Calls().empty()) << core::ToUtf8(m_box.Calls().front().text);
    EXPECT_EQ(Items(form->AreaTxt2), (Names{u"华东电信", u"华南网通", u"海外加速"}));
    EXPECT_EQ(Items(form->IPAddrTxt), (Names{u"上海电信1", u"上海电信2", u"杭州电信"}));
    EXPECT_TRUE(form->btn_conn->Enabled());
    EXPECT_FALSE(form->btn_disconn->Enabled());
    EXPECT_EQ(AppRequests(), (std::vector<std::string>{"127.0.0.1 netcheck.php", "127.0.0.1 usercheck.php",
                                                       "127.0.0.1 vpnlist.php"}));

    // Made, the window takes the click: refused here before anything is dialled.
    created = false;
    ping_running = true;
    SendMessageW(form->btn_conn->Handle(), BM_CLICK, 0, 0);
    ping_running = false;
    ASSERT_EQ(m_box.Calls().size(), 1u);
    EXPECT_EQ(m_box.Calls()[0].text, u"请先关闭Ping测试再尝试拨号");
}

// The service's answers, but the node list is this text: the substitute service keeps its data
// files small, and a list of a million nodes is some twenty megabytes.
class NodeListTransport : public HttpTransport {
public:
    explicit NodeListTransport(core::String list) : m_list(std::move(list)) {}
    HttpReply Get(const core::String& url, unsigned readTimeoutMs) override
    {
        const core::StringView path = kVpnListPath;
        if (url.size() >= path.size() && url.compare(url.size() - path.size(), path.size(), path) == 0)
            return {true, m_list};
        return SystemTransport().Get(url, readTimeoutMs);
    }
    HttpReply Post(const core::String& url, const std::string& body, unsigned readTimeoutMs) override
    {
        return SystemTransport().Post(url, body, readTimeoutMs);
    }

private:
    core::String m_list;
};

TEST_F(MainFormTest, AMillionNodesAreListedWhileTheProgramKeepsAnswering)
{
    constexpr int kNodes = 1000000;
    core::String list = u"[大区]\r\n";
    list.reserve(size_t(kNodes) * 32);
    for (int i = 1; i <= kNodes; ++i)
        list += u"节点" + core::IntToStr(i) + u"=127.0." + core::IntToStr(i / 250 % 250) + u"." + core::IntToStr(i % 250) +
                u",9" + core::IntToStr(i % 10) + u"%," + core::IntToStr(i % 2) + u"\r\n";
    NodeListTransport transport(std::move(list));
    SetTransport(&transport);

    // Another thread asks a window of this thread for an answer all through the login and the
    // fills, as the system does to find programs that hang; the longest wait is kept.
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    testwait::Answers answers;
    const auto ask = [&] { testwait::AskTimed(window, WM_NULL, 0, 0, std::chrono::seconds(10), answers); };
    constexpr std::chrono::milliseconds kAskEvery(20);
    testwait::Asker loginAsker(ask, kAskEvery);
    Tfrmmain* form = Shown();
    loginAsker.Stop();

    EXPECT_EQ(form->vt1->RootNodeCount(), unsigned(kNodes));
    EXPECT_EQ(form->IPAddrTxt->Items().Count(), kNodes);
    EXPECT_EQ(SendMessageW(form->IPAddrTxt->Handle(), CB_GETCOUNT, 0, 0), kNodes);
    EXPECT_EQ(form->IPAddrTxt->Items()[kNodes - 1], u"节点1000000");
    EXPECT_GE(answers.asked.load(), loginAsker.Least(11));
    // The system counts a window that has not answered for five seconds as hung (on a quiet
    // machine; a loaded one stretches every wait).
    EXPECT_LT(answers.longestMs.load(), testwait::ScaledMs(5000));

    // A double-click on the border of the names' column in the header fits the column to every
    // row's name: the widest, "节点1000000", as the system measures it in the tree's font.
    auto* tree = static_cast<treeview::TVirtualStringTree*>(form->vt1);
    treeview::TVirtualTreeColumn& names = tree->Header().Columns()[0];
    POINT border{names.Left() + names.Width(), -10};
    ClientToScreen(tree->Handle(), &border);
    HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, tree->Font().Handle());
    SIZE widest{};
    GetTextExtentPoint32W(dc, L"节点1000000", 9, &widest);
    SelectObject(dc, old);
    DeleteDC(dc);
    answers.Clear();
    const auto fitStart = std::chrono::steady_clock::now();
    testwait::Asker fitAsker(ask, kAskEvery);
    SendMessageW(tree->Handle(), WM_NCLBUTTONDBLCLK, HTBORDER, MAKELPARAM(border.x, border.y));
    fitAsker.Stop();
    const double fitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fitStart).count();
    DestroyWindow(window);
    EXPECT_EQ(names.Width(), tree->Margin() + 2 * tree->TextMargin() + int(widest.cx));
    EXPECT_GT(answers.asked.load(), 0);
    // The fit measures every row on the window's thread: with each text measured by the system, a
    // million rows held it for many seconds; summed from the font's advances, a few tenths.
    EXPECT_LT(answers.longestMs.load(), testwait::ScaledMs(5000));
    std::printf("fit of %d rows: %.3f s, the longest wait for an answer %lld ms\n", kNodes, fitSeconds,
                answers.longestMs.load());
    SetTransport(nullptr);
}

// A double-click on the border of the names' column fits it over names of every script whose widths
// the tree's cache leaves to the system: right-to-left and complex scripts, combining marks,
// surrogate pairs, joiners and format characters. Measured on the window's thread, 100,000 such names
// held it for one and a half seconds; measured on threads of their own, the window answers all the
// while, and the width is the system's measure of the widest name to the pixel. A second
// double-click sent meanwhile is refused until the fit ends.
TEST_F(MainFormTest, AFitOverNamesOfEveryScriptKeepsTheWindowAnswering)
{
    constexpr int kNodes = 200000;
    const char16_t* const scripts[] = {
        u"\u0645\u062D\u0637\u0629 \u0627\u0644\u0642\u0627\u0647\u0631\u0629",  // Arabic
        u"\u05EA\u05D7\u05E0\u05EA \u05D7\u05D9\u05E4\u05D4",                 // Hebrew
        u"\u0E2A\u0E16\u0E32\u0E19\u0E35\u0E01\u0E23\u0E38\u0E07\u0E40\u0E17\u0E1E",  // Thai
        u"\u0926\u093F\u0932\u094D\u0932\u0940 \u0928\u094B\u0921",           // Devanagari
        u"\u0995\u09B2\u0995\u09BE\u09A4\u09BE",                              // Bengali
        u"\u1780\u17D2\u179A\u17BB\u1784",                                    // Khmer
        u"\u10D7\u10D1\u10D8\u10DA\u10D8\u10E1\u10D8",                        // Georgian
        u"Ecole\u0301 Noe\u0308l",                                          // combining marks
        u"\u8282\u70B9\U0002000B\U0002A6A5",                                  // surrogate pairs
        u"\u4E0A\u200D\u6D77\u200C\u7535\u4FE1",                              // joiners
        u"\u202B\u0627\u0628\u202C node",                                     // embedding controls
        u"soft\u00ADhyphen",                                                  // format characters
        u"\u1100\u1161\u11A8\u1102\u1165",                                    // Hangul jamo
        u"\u304B\u3099\u304D\u3099",                                          // kana, sound marks
    };
    // The names repeat after a few thousand, so that the test measures each of them once.
    std::vector<String> names;
    for (const char16_t* script : scripts)
        for (int i = 0; i < 100; ++i)
            names.push_back(String(script) + u" " + core::IntToStr(i));
    core::String list = u"[大区]\r\n";
    for (int i = 0; i < kNodes; ++i)
        list += names[size_t(i) % names.size()] + u"=127.0.0.1,95%,1\r\n";
    NodeListTransport transport(std::move(list));
    SetTransport(&transport);
    Tfrmmain* form = LoggedIn();
    form->Show();
    Pump();
    ASSERT_EQ(form->vt1->RootNodeCount(), unsigned(kNodes));

    auto* tree = static_cast<treeview::TVirtualStringTree*>(form->vt1);
    treeview::TVirtualTreeColumn& column = tree->Header().Columns()[0];
    POINT border{column.Left() + column.Width(), -10};
    ClientToScreen(tree->Handle(), &border);
    const LPARAM at = MAKELPARAM(border.x, border.y);
    HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, tree->Font().Handle());
    int widest = 0;
    for (const String& name : names) {
        SIZE extent{};
        GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(name.c_str()), int(name.size()), &extent);
        widest = std::max(widest, int(extent.cx));
    }
    SelectObject(dc, old);
    DeleteDC(dc);

    // Another thread asks a window of this thread for an answer all through the fit; its first
    // question is a second double-click on the same border.
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    testwait::Answers answers;
    const HWND treeWindow = tree->Handle();
    const auto fitStart = std::chrono::steady_clock::now();
    testwait::Asker asker(
        [&] {
            if (answers.asked == 0)
                testwait::AskTimed(treeWindow, WM_NCLBUTTONDBLCLK, HTBORDER, at, std::chrono::seconds(10), answers);
            else
                testwait::AskTimed(window, WM_NULL, 0, 0, std::chrono::seconds(10), answers);
        },
        std::chrono::milliseconds(20));
    SendMessageW(treeWindow, WM_NCLBUTTONDBLCLK, HTBORDER, at);
    asker.Stop();
    const double fitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - fitStart).count();
    DestroyWindow(window);
    EXPECT_EQ(column.Width(), tree->Margin() + 2 * tree->TextMargin() + widest);
    EXPECT_GE(answers.asked.load(), asker.Least(2));
    // The system counts a window that has not answered for five seconds as hung; the user notices
    // well before.
    EXPECT_LT(answers.longestMs.load(), testwait::ScaledMs(1000));
    std::printf("fit of %d rows of %zu scripts: %.3f s, the longest wait for an answer %lld ms\n", kNodes,
                std::size(scripts), fitSeconds, answers.longestMs.load());
    SetTransport(nullptr);
}

// Areas "大区1" on, each with its one node "节点1" on.
core::String AreaList(int areas)
{
    core::String list;
    list.reserve(size_t(areas) * 40);
    for (int i = 1; i <= areas; ++i)
        list += u"[大区" + core::IntToStr(i) + u"]\r\n节点" + core::IntToStr(i) + u"=127.0.0.1,9" + core::IntToStr(i % 10) +
                u"%,1\r\n";
    return list;
}

TEST_F(MainFormTest, ManyAreasGetTitlesNamedInTurnAndTheirChoices)
{
    // Each title used to be compared with every title before it, by name and by notification:
    // about half a minute for these.
    constexpr int kAreas = 20000;
    NodeListTransport transport(AreaList(kAreas));
    SetTransport(&transport);
    Tfrmmain* form = LoggedIn();
    form->Show();

    skin::TsTitles& titles = form->sb->Items();
    ASSERT_EQ(titles.Count(), kAreas);
    EXPECT_EQ(titles[kAreas - 1]->Caption(), u"大区" + core::IntToStr(kAreas));
    EXPECT_EQ(titles[kAreas - 1]->TitleButton->Name(), u"sTitleButton" + core::IntToStr(kAreas));
    EXPECT_EQ(form->sb->FindComponent(u"STITLEBUTTON1"), titles[0]->TitleButton);
    EXPECT_EQ(form->_zz, titles[0]);
    EXPECT_EQ(form->AreaTxt2->Items().Count(), kAreas);
    EXPECT_EQ(RowNames(form), Names{u"节点1"});
    SetTransport(nullptr);
}

// A message-only window of this thread with the test's own procedure, for other threads to send to.
class ProbeWindow {
public:
    ProbeWindow(WNDPROC procedure, const wchar_t* className)
    {
        m_class.lpfnWndProc = procedure;
        m_class.hInstance = GetModuleHandleW(nullptr);
        m_class.lpszClassName = className;
        RegisterClassW(&m_class);
        m_window = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, m_class.hInstance, nullptr);
    }
    ~ProbeWindow()
    {
        DestroyWindow(m_window);
        UnregisterClassW(m_class.lpszClassName, m_class.hInstance);
    }
    HWND Handle() const { return m_window; }

private:
    WNDCLASSW m_class{};
    HWND m_window = nullptr;
};

// What the probe window below does, on this thread, when another thread's message reaches it.
struct SentDuringWalks {
    int inTitleFill = 0;    // handed over while the titles were added
    int inLayout = 0;       // while the bar laid them out or set their widths
    int arrangingLost = 0;  // a layout that no longer counted as running after the messages
    bool sessionEnded = false;
};
SentDuringWalks* g_sent = nullptr;

// Handed over inside a walk over the areas, the probe's message sends this thread's windows what
// other programs send them: a caption and a size for the main window and the bar, the tray's
// click, and once the end of the session.
LRESULT CALLBACK SendDuringWalks(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg != WM_APP || !g_sent || !frmmain)
        return DefWindowProcW(window, msg, wparam, lparam);
    skin::TsFrameBar* bar = frmmain->sb;
    const bool filling = bar->Items().Updating(), layout = bar->Arranging;
    if (!filling && !layout)
        return 0;
    ++(filling ? g_sent->inTitleFill : g_sent->inLayout);
    SendMessageW(frmmain->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"客户端"));
    SendMessageW(bar->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L" "));
    SetWindowPos(bar->Handle(), nullptr, 0, 0, bar->Width() + 1, bar->Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(frmmain->Handle(), nullptr, 0, 0, frmmain->Width(), frmmain->Height() + 1,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const HWND tray = frmmain->TrayIcon1->Handle();
    SendMessageW(tray, kTrayCallbackMessage, 0, WM_LBUTTONDOWN);
    SendMessageW(tray, kTrayCallbackMessage, 0, WM_LBUTTONUP);
    if (!g_sent->sessionEnded) {
        g_sent->sessionEnded = true;
        SendMessageW(tray, WM_QUERYENDSESSION, 0, 0);
        SendMessageW(tray, WM_ENDSESSION, TRUE, 0);
    }
    if (layout && !bar->Arranging)
        ++g_sent->arrangingLost;
    return 0;
}

TEST_F(MainFormTest, MessagesSentWhileTheAreaListsAreBuiltStartNothingInThem)
{
    constexpr int kAreas = 20000;
    NodeListTransport transport(AreaList(kAreas));
    SetTransport(&transport);
    const ProbeWindow probeWindow(SendDuringWalks, L"client.test.SendDuringWalks");
    const HWND probe = probeWindow.Handle();
    ASSERT_NE(probe, nullptr);
    SentDuringWalks sent;
    g_sent = &sent;
    // Another thread sends the probe its message over and over all through the login and the show.
    testwait::Asker asker(
        [probe] {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(probe, WM_APP, 0, 0, SMTO_NORMAL, UINT(testwait::ScaledMs(10000)), &result);
        },
        std::chrono::milliseconds(1));
    Tfrmmain* form = Shown();
    asker.Stop();
    g_sent = nullptr;

    ASSERT_GT(sent.inTitleFill, 0);
    ASSERT_GT(sent.inLayout, 0);
    EXPECT_EQ(sent.arrangingLost, 0);
    EXPECT_EQ(exits, std::vector<int>{0});  // the session's end closed the program, once
    // Every list whole and in order, the titles laid out one below the other at the bar's width.
    skin::TsTitles& titles = form->sb->Items();
    ASSERT_EQ(titles.Count(), kAreas);
    const RECT work = form->sb->WorkRect();
    for (int i = 0; i < kAreas; ++i) {
        ASSERT_EQ(titles[i]->Caption(), u"大区" + core::IntToStr(i + 1));
        ASSERT_EQ(titles[i]->TitleButton->Width(), work.right - work.left) << i;
        if (i > 0) {
            ASSERT_GT(titles[i]->TitleButton->Top(), titles[i - 1]->TitleButton->Top()) << i;
        }
    }
    for (skin::TsComboBox* box : {form->AreaTxt2, form->AreaTxt}) {
        EXPECT_EQ(box->Items().Count(), kAreas);
        EXPECT_EQ(SendMessageW(box->Handle(), CB_GETCOUNT, 0, 0), kAreas);
        EXPECT_EQ(box->ItemIndex(), 0);
    }
    // A tray click that came before the show may have shown the window without its show handler,
    // which fills the tree: the tree then holds no rows, but never another area's or one twice.
    const Names rows = RowNames(form);
    EXPECT_TRUE(rows.empty() || rows == Names{u"节点1"});
    EXPECT_EQ(form->_XZ, titles[0]);
    SetTransport(nullptr);
}

// Messages sent from another thread to the probe below, one at a time: each waits in this thread's
// queue before the sending thread goes on.
void SendFromAnotherThread(HWND window)
{
    std::thread([window] { SendNotifyMessageW(window, WM_APP, 0, 0); }).join();
}

// How far the fill that a case watches had got each time the probe answered.
struct FillProbe {
    std::function<int()> progress;  // the rows or items filled so far; -1 outside the fill
    std::vector<int> seen;
};
FillProbe* g_fill = nullptr;

LRESULT CALLBACK RecordFill(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg != WM_APP || !g_fill)
        return DefWindowProcW(window, msg, wparam, lparam);
    g_fill->seen.push_back(g_fill->progress());
    return 0;
}

TEST_F(MainFormTest, FillsOfLongNamesAnswerMessagesSentMeanwhile)
{
    // A few names near the longest line the login takes: far fewer rows than a fill of short names
    // goes through before it first hands messages over, yet as many letters.
    constexpr int kLong = 6;
    const String letters(60000, u'x');
    const auto longName = [&](const char16_t* prefix, int i) { return prefix + core::IntToStr(i) + letters; };
    String list = u"[短]\r\n节点=127.0.0.1,90%,1\r\n[长]\r\n";
    for (int i = 1; i <= kLong; ++i)
        list += longName(u"节点", i) + u"=127.0.0." + core::IntToStr(i) + u",9" + core::IntToStr(i) + u"%,1\r\n";
    for (int i = 1; i <= kLong; ++i)
        list += u"[" + longName(u"大区", i) + u"]\r\n节点=127.0.0.1,90%,1\r\n";
    NodeListTransport transport(list);
    SetTransport(&transport);
    Tfrmmain* form = LoggedIn();
    form->Show();
    ASSERT_EQ(form->AreaTxt->Items()[1], u"长");

    const ProbeWindow probeWindow(RecordFill, L"client.test.RecordFill");
    const HWND probe = probeWindow.Handle();
    ASSERT_NE(probe, nullptr);

    const int kTitles = 2 + kLong;
    ASSERT_EQ(form->AreaTxt2->Items()[0], u"短");
    bool clearing = false;
    const struct {
        const char* name;
        std::function<void()> fill;
        std::function<int()> progress;
        int total;
    } cases[] = {
        // The rows of the long names freed as another area is chosen; asked once they are all there.
        {"tree rows cleared",
         [&] {
             form->FillTree(u"长");
             SendFromAnotherThread(probe);
             clearing = true;
             form->AreaTxt2->SetItemIndex(0);
             form->AreaTxt2Change(form->AreaTxt2);
             clearing = false;
         },
         [&] { return clearing ? int(form->vt1->RootNodeCount()) : -1; }, kLong},
        {"tree rows", [&] { form->FillTree(u"长"); },
         [&] { return form->vt1->UpdateCount() > 0 ? int(form->vt1->RootNodeCount()) : -1; }, kLong},
        {"node choices",
         [&] {
             form->AreaTxt->SetItemIndex(1);
             form->AreaTxtChange(form->AreaTxt);
         },
         [&] { return form->IPAddrTxt->Items().UpdateCount() > 0 ? form->IPAddrTxt->Items().Count() : -1; }, kLong},
        {"area titles", [&] { form->BuildAreaLists(); },
         [&] { return form->sb->Items().Updating() ? form->sb->Items().Count() : -1; }, kTitles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied inside an update, the tree is not handed back to its validation thread, which
        // the first row would wait for, answering messages as it waits.
        form->vt1->BeginUpdate();
        form->vt1->Clear();
        FillProbe fill{c.progress, {}};
        g_fill = &fill;
        SendFromAnotherThread(probe);
        c.fill();
        form->vt1->EndUpdate();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        g_fill = nullptr;
        // Answered with part of the list filled, not only once the fill had ended.
        EXPECT_TRUE(std::any_of(fill.seen.begin(), fill.seen.end(), [&](int at) { return at > 0 && at < c.total; }))
            << testing::PrintToString(fill.seen);
    }

    // Every list whole, in order (compared as truth values: a failure would print the names).
    form->FillTree(u"长");
    form->AreaTxt->SetItemIndex(1);
    form->AreaTxtChange(form->AreaTxt);
    const Names rows = RowNames(form), choices = Items(form->IPAddrTxt), titles = Titles(form);
    ASSERT_EQ(rows.size(), size_t(kLong));
    ASSERT_EQ(choices.size(), size_t(kLong));
    ASSERT_EQ(titles.size(), size_t(kTitles));
    for (int i = 1; i <= kLong; ++i) {
        EXPECT_TRUE(rows[size_t(i - 1)] == longName(u"节点", i)) << i;
        EXPECT_TRUE(choices[size_t(i - 1)] == longName(u"节点", i)) << i;
        EXPECT_TRUE(titles[size_t(i + 1)] == longName(u"大区", i)) << i;
    }
    EXPECT_EQ(form->AreaTxt2->Items().Count(), kTitles);
    SetTransport(nullptr);
}

// A list of the area 甲 with that many rows and the area 乙 with one.
String TwoAreas(int rows)
{
    String list = u"[甲]\r\n";
    for (int i = 1; i <= rows; ++i)
        list += u"甲" + core::IntToStr(i) + u"=127.0.0.1,90%,1\r\n";
    return list + u"[乙]\r\n乙1=127.0.0.2,90%,1\r\n";
}

// The window logged in to TwoAreas(kRows), with what `more` adds, and shown: the tree holds the
// rows of 甲. Beside it a probe window whose message, sent from another thread, runs `procedure`.
class TwoAreasShown {
public:
    static constexpr int kRows = 3000;

    TwoAreasShown(const std::function<Tfrmmain*()>& login, WNDPROC procedure, const wchar_t* probeClass,
                  const String& more = String())
        : m_transport(TwoAreas(kRows) + more)
    {
        SetTransport(&m_transport);
        form = login();
        form->Show();
        m_probe.emplace(procedure, probeClass);
    }
    ~TwoAreasShown() { SetTransport(nullptr); }
    TwoAreasShown(const TwoAreasShown&) = delete;
    TwoAreasShown& operator=(const TwoAreasShown&) = delete;

    // Whether the rows of 甲 are all there and the probe could be made.
    testing::AssertionResult Ready() const
    {
        if (form->vt1->RootNodeCount() != unsigned(kRows))
            return testing::AssertionFailure() << form->vt1->RootNodeCount() << " rows shown";
        if (!Probe())
            return testing::AssertionFailure() << "no probe window";
        return testing::AssertionSuccess();
    }
    HWND Probe() const { return m_probe->Handle(); }

    Tfrmmain* form = nullptr;

private:
    NodeListTransport m_transport;
    std::optional<ProbeWindow> m_probe;
};

// An area shown again first clears the rows of the one shown: near the node cap a clear of millions of
// rows, which hands sent messages over as a fill does.
TEST_F(MainFormTest, RowsClearedForAnotherAreaAnswerMessagesSentMeanwhile)
{
    const TwoAreasShown shown([this] { return LoggedIn(); }, RecordFill, L"client.test.RecordFill");
    ASSERT_TRUE(shown.Ready());
    Tfrmmain* form = shown.form;
    constexpr int kRows = TwoAreasShown::kRows;
    // The tree's validation thread done with the rows: the clear would wait for it, answering then.
    const auto letValidationEnd = [] {
        for (int i = 0; i < 20; ++i) {
            ui::App().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    letValidationEnd();

    const struct {
        const char* name;
        std::function<void()> showSecond;
        std::function<void()> showFirst;
    } cases[] = {
        {"title click", [&] { form->sb->Items()[1]->TitleButton->Click(); },
         [&] { form->sb->Items()[0]->TitleButton->Click(); }},
        {"area choice",
         [&] {
             form->AreaTxt2->SetItemIndex(1);
             form->AreaTxt2Change(form->AreaTxt2);
         },
         [&] {
             form->AreaTxt2->SetItemIndex(0);
             form->AreaTxt2Change(form->AreaTxt2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillProbe fill{[&] { return form->vt1->UpdateCount() > 0 ? int(form->vt1->RootNodeCount()) : -1; }, {}};
        g_fill = &fill;
        SendFromAnotherThread(shown.Probe());
        c.showSecond();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        g_fill = nullptr;
        EXPECT_TRUE(std::any_of(fill.seen.begin(), fill.seen.end(), [&](int at) { return at > 0 && at < kRows; }))
            << testing::PrintToString(fill.seen);
        EXPECT_EQ(RowNames(form), (Names{u"乙1"}));
        c.showFirst();
        ASSERT_EQ(RowNames(form).size(), size_t(kRows));
        letValidationEnd();
    }
}

// What the probe's message does when handed over: what another program could send, such as a
// choice of the second area with the messages it would make.
std::function<void()>* g_sent_step = nullptr;

LRESULT CALLBACK RunSentStep(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg != WM_APP || !g_sent_step)
        return DefWindowProcW(window, msg, wparam, lparam);
    (*g_sent_step)();
    return 0;
}

TEST_F(MainFormTest, AChoiceSentInMidFillStartsNoFillUnderIt)
{
    // Thousands of short rows: filled in a few milliseconds, yet past the first hand-over.
    const TwoAreasShown shown([this] { return LoggedIn(); }, RunSentStep, L"client.test.ChooseSecondArea");
    ASSERT_TRUE(shown.Ready());
    Tfrmmain* form = shown.form;
    constexpr int kRows = TwoAreasShown::kRows;
    const auto fillTree = [&] { form->FillTree(u"甲"); };
    const auto treeRows = [&] { return RowNames(form); };
    const auto nodeArea = [&] { return form->AreaTxt->ItemIndex(); };
    const auto firstNodeArea = [&] {
        form->AreaTxt->SetItemIndex(0);
        form->AreaTxtChange(form->AreaTxt);
    };
    // The messages a choice of the second entry in a box makes.
    const auto chooseSecondIn = [](skin::TsComboBox* box) {
        const HWND handle = box->Handle();
        SendMessageW(handle, CB_SETCURSEL, 1, 0);
        SendMessageW(GetParent(handle), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(handle), CBN_SELCHANGE), LPARAM(handle));
    };

    const struct {
        const char* name;
        std::function<void()> chooseSecond;  // as sent by another program
        std::function<int()> chosen;         // the area the window shows chosen
        std::function<void()> chooseFirst;
        std::function<void()> fill;   // the first area's fill
        std::function<Names()> rows;  // what it fills
    } cases[] = {
        {"title click",
         [&] {
             skin::TsTitleButton* button = form->sb->Items()[1]->TitleButton;
             const HWND parent = button->Parent()->Handle();
             const LPARAM at = MAKELPARAM(button->Left() + 2, button->Top() + 2);
             SendMessageW(parent, WM_LBUTTONDOWN, MK_LBUTTON, at);
             SendMessageW(parent, WM_LBUTTONUP, 0, at);
         },
         [&] { return form->_XZ == form->sb->Items()[1] ? 1 : 0; },
         [&] { form->sb->Items()[0]->TitleButton->Click(); }, fillTree, treeRows},
        {"area choice",
         [&] { chooseSecondIn(form->AreaTxt2); },
         [&] { return form->AreaTxt2->ItemIndex(); },
         [&] {
             form->AreaTxt2->SetItemIndex(0);
             form->AreaTxt2Change(form->AreaTxt2);
         },
         fillTree, treeRows},
        {"node choice's area",
         [&] { chooseSecondIn(form->AreaTxt); }, nodeArea, firstNodeArea,
         [&] { form->AreaTxtChange(form->AreaTxt); }, [&] { return Items(form->IPAddrTxt); }},
        {"node choice's area while the lists are built",
         [&] { chooseSecondIn(form->AreaTxt); }, nodeArea, firstNodeArea,
         [&] { form->BuildAreaLists(); }, [&] { return Items(form->IPAddrTxt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void()> chooseSecond = c.chooseSecond;
        g_sent_step = &chooseSecond;
        // Outside a fill the messages choose as the user's own choice does.
        SendMessageW(shown.Probe(), WM_APP, 0, 0);
        EXPECT_EQ(c.rows(), (Names{u"乙1"}));
        EXPECT_EQ(c.chosen(), 1);
        c.chooseFirst();
        ASSERT_EQ(c.chosen(), 0);

        // Emptied inside an update, the tree is not handed back to its validation thread, which
        // the first row would wait for, answering messages as it waits.
        form->vt1->BeginUpdate();
        form->vt1->Clear();
        SendFromAnotherThread(shown.Probe());
        c.fill();
        form->vt1->EndUpdate();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        g_sent_step = nullptr;
        // The rows are all those of the area the window shows chosen: the choice either waited for
        // the fill or was dropped, never mixed into it.
        const Names rows = c.rows();
        if (c.chosen() == 1) {
            EXPECT_EQ(rows, (Names{u"乙1"}));
        } else {
            EXPECT_EQ(c.chosen(), 0);
            EXPECT_EQ(rows.size(), size_t(kRows));
            EXPECT_TRUE(!rows.empty() && rows.front() == u"甲1" && rows.back() == u"甲" + core::IntToStr(kRows));
        }
        c.chooseFirst();
    }
}

// "连接", "批量测速", "测速" and the relay clicked by another program while an area is filled are
// dropped as a title click is: the area box already shows the area being filled, the node choice
// still the last area's node, and the tree holds part of the rows. The same while the area lists
// are built, whose titles alone hand messages over once there are thousands of areas.
TEST_F(MainFormTest, AButtonClickSentInMidFillIsDropped)
{
    String areas;
    for (int i = 1; i <= 2000; ++i)
        areas += u"[丙" + core::IntToStr(i) + u"]\r\n丙=127.0.0.3,90%,1\r\n";
    const TwoAreasShown shown([this] { return LoggedIn(); }, RunSentStep, L"client.test.ClickInFill", areas);
    ASSERT_TRUE(shown.Ready());
    Tfrmmain* form = shown.form;
    constexpr int kRows = TwoAreasShown::kRows;
    std::unique_ptr<ui::Form> speed(Tfrmmain::CreateSpeedForm(nullptr));
    Form1 = speed.get();
    const auto chooseArea = [&](int index) {
        form->AreaTxt2->SetItemIndex(index);
        form->AreaTxt2Change(form->AreaTxt2);
    };
    const auto boxShown = [&] { return !m_box.Calls().empty(); };
    const auto batchRuns = [&] { return form->btn_speed->Caption() == u"暂停测速"; };

    const struct {
        const char* name;
        skin::TsButton* button;
        std::function<bool()> ran;  // what the click does with the first area shown and the second's node
    } cases[] = {{"连接", form->btn_conn, boxShown},
                 {"批量测速", form->btn_speed, batchRuns},
                 {"测速", form->cesu, boxShown},
                 {"启用中转", form->btn_zz, boxShown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The notification a click of the button sends its parent.
        std::function<void()> click = [&] {
            const HWND handle = c.button->Handle();
            SendMessageW(GetParent(handle), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(handle), BN_CLICKED), LPARAM(handle));
        };
        const auto undo = [&] {
            if (batchRuns())
                form->btn_speedClick(nullptr);
            speed->Hide();
            m_box.Clear();
        };
        chooseArea(1);
        ASSERT_EQ(Items(form->IPAddrTxt), (Names{u"乙1"}));
        // Outside a fill the notification is the click, here with the state a fill is in.
        form->AreaTxt2->SetItemIndex(0);
        m_box.Clear();
        click();
        EXPECT_TRUE(c.ran());
        undo();
        chooseArea(1);

        g_sent_step = &click;
        form->vt1->BeginUpdate();
        form->vt1->Clear();
        SendFromAnotherThread(shown.Probe());
        chooseArea(0);
        form->vt1->EndUpdate();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        g_sent_step = nullptr;
        Pump();
        EXPECT_FALSE(c.ran());
        EXPECT_TRUE(m_box.Calls().empty()) << core::ToUtf8(m_box.Calls().front().text);
        EXPECT_FALSE(ping_running);
        EXPECT_TRUE(form->btn_conn->Enabled());
        EXPECT_FALSE(form->btn_disconn->Enabled());
        EXPECT_FALSE(speed->Visible());
        EXPECT_EQ(RowNames(form).size(), size_t(kRows));
        EXPECT_EQ(form->IPAddrTxt->Text(), u"甲1");
        undo();

        chooseArea(1);
        form->AreaTxt2->SetItemIndex(0);
        g_sent_step = &click;
        SendFromAnotherThread(shown.Probe());
        form->BuildAreaLists();
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        g_sent_step = nullptr;
        Pump();
        EXPECT_FALSE(c.ran()) << "while the lists are built";
        EXPECT_TRUE(m_box.Calls().empty()) << core::ToUtf8(m_box.Calls().front().text);
        EXPECT_TRUE(form->btn_conn->Enabled());
        EXPECT_FALSE(speed->Visible());
        undo();
    }
    Form1 = nullptr;
}

// The rows of the area shown are cleared before the chosen one fills the tree, and the clear hands
// sent messages over: a choice sent then is dropped, and the user's own choice stands.
TEST_F(MainFormTest, AChoiceSentInMidClearLeavesTheUsersOwn)
{
    const TwoAreasShown shown([this] { return LoggedIn(); }, RunSentStep, L"client.test.ChooseFirstArea");
    ASSERT_TRUE(shown.Ready());
    Tfrmmain* form = shown.form;
    ASSERT_EQ(form->AreaTxt2->ItemIndex(), 0);
    bool sent = false;
    std::function<void()> chooseFirst = [&] {
        sent = true;
        const HWND handle = form->AreaTxt2->Handle();
        SendMessageW(handle, CB_SETCURSEL, 0, 0);
        SendMessageW(GetParent(handle), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(handle), CBN_SELCHANGE), LPARAM(handle));
    };
    g_sent_step = &chooseFirst;
    SendFromAnotherThread(shown.Probe());
    form->AreaTxt2->SetItemIndex(1);
    form->AreaTxt2Change(form->AreaTxt2);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    g_sent_step = nullptr;
    EXPECT_TRUE(sent);
    EXPECT_EQ(form->AreaTxt2->ItemIndex(), 1);
    EXPECT_EQ(RowNames(form), (Names{u"乙1"}));
    EXPECT_EQ(Items(form->IPAddrTxt), (Names{u"乙1"}));
}

TEST_F(MainFormTest, TreeClickChoosesTheNode)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    form->vt1Click(form);
    EXPECT_EQ(form->IPAddrTxt->ItemIndex(), 0);  // no row focused: nothing changes
    auto second = form->vt1->GetNext(form->vt1->GetFirst());
    form->vt1->SetFocusedNode(second);
    form->vt1DblClick(form);
    EXPECT_EQ(form->IPAddrTxt->Text(), u"上海电信2");
}

TEST_F(MainFormTest, AccelerationModeChoiceIsInert)
{
    Tfrmmain* form = LoggedIn();
    EXPECT_FALSE(form->com_game->Enabled());
    EXPECT_EQ(form->com_game->Items().Count(), 0);
    core::Char key = u'a';
    form->com_gameKeyPress(form->com_game, key);
    EXPECT_EQ(key, 0);
    form->com_game->Items().Add(u"海外加速");
    form->com_game->SetItemIndex(0);
    form->com_gameChange(form->com_game);
    EXPECT_EQ(form->Memo2->Text(),
              u"海外加速模式：只有连接海外数据时通过vpn代理通道，包括海外游戏/网站等，连接国内数据走自己本地网络，实现优化网速");
}

TEST_F(MainFormTest, MenusOpenTheServicePages)
{
    Tfrmmain* form = LoggedIn();
    const String app = u"http://127.0.0.1:" + core::IntToStr(server->AppPort());
    const String content = u"http://127.0.0.1:" + core::IntToStr(server->ContentPort());
    form->N3->Click();
    form->N4->Click();
    EXPECT_FALSE(form->V1->Visible());
    EXPECT_TRUE(form->IsShortCut('L', ui::ssCtrl));  // the hidden "用户须知"
    form->A1->Click();
    EXPECT_EQ(urls.Urls(), (Names{app + u"/zirovadi/useradmin", app + u"/zirovadi/useradmin/",
                                  content + u"/divezevor2011/about.htm", content + u"/divezevor2011/help.htm"}));

    form->N1->Click();
    form->N8->Click();
    ASSERT_EQ(m_box.Calls().size(), 2u);
    for (const auto& call : m_box.Calls()) {
        EXPECT_EQ(call.text, u"客户端");
        EXPECT_EQ(call.caption, u"关于");
        EXPECT_EQ(call.flags, unsigned(ui::mbOK));
    }

    // Ctrl+K reaches the forced L2TP preparation inside the hidden "系统设置".
    int forced = 0;
    form->L2TPQ1->OnClick = [&](core::Object*) { ++forced; };
    EXPECT_FALSE(form->O1->Visible());
    EXPECT_TRUE(form->IsShortCut('K', ui::ssCtrl));
    EXPECT_EQ(forced, 1);
}

TEST_F(MainFormTest, ShowsTheNewsOfTheChosenHost)
{
    LoadScenario("host=127.0.0.1 path=netcheck.php status=503");
    Tfrmmain* form = LoggedIn();
    EXPECT_EQ(form->web2->LocationURL(), u"http://127.0.0.2:" + core::IntToStr(server->ContentPort()) + u"/divezevor2011/news.htm");
    EXPECT_TRUE(form->TrayIcon1->Enabled());
    EXPECT_EQ(form->TrayIcon1->Hint(), u"客户端");
    EXPECT_EQ(tray.icons, 1);
}

TEST_F(MainFormTest, CloseWhileConnectedAnsweredNoMinimises)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    vpn_connected = true;
    own_account = false;
    m_box.Answer(ui::idNo);
    form->Close();
    ASSERT_EQ(m_box.Calls().size(), 1u);
    EXPECT_EQ(m_box.Calls()[0].text, u"VPN正在连接,关闭将断开VPN连接,你确定要关闭吗");
    EXPECT_EQ(m_box.Calls()[0].caption, u"客户端");
    EXPECT_EQ(m_box.Calls()[0].flags, unsigned(ui::mbYesNo | ui::mbIconQuestion));
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(vpn_connected);
    EXPECT_TRUE(ui::App().IsMinimized());
    EXPECT_FALSE(IsWindowVisible(form->Handle()));  // hidden to the tray
    EXPECT_EQ(LastBody("stopcheck.php"), "<none>");
}

TEST_F(MainFormTest, CloseWhileConnectedAnsweredYesReportsAndExits)
{
    const struct {
        bool own;
        bool reported;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        Tfrmmain* form = LoggedIn();
        form->Show();
        str_apppath = core::GetTempDirectory();
        for (const char16_t* name : {u"route.bat", u"delroute.bat"})
            core::FileClose(core::FileCreate(str_apppath + name));
        ASSERT_TRUE(ConnectForReal(form)) << "the main connection never came up";
        own_account = c.own;
        str_uniqueid = u"u1";
        m_box.Answer(ui::idYes);
        form->Close();
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_FALSE(vpn_connected);
        EXPECT_EQ(tray.icons, 0);
        EXPECT_FALSE(core::FileExists(str_apppath + u"route.bat"));
        EXPECT_FALSE(core::FileExists(str_apppath + u"delroute.bat"));
        const std::string body = LastBody("stopcheck.php");
        if (c.reported)
            EXPECT_NE(body.find("uniqueid=u1&username=demo"), std::string::npos) << body;
        else
            EXPECT_EQ(body, "<none>");
        ForgetClosedWindow();
    }
}

TEST_F(MainFormTest, TrayExitWhileConnectedReportsWithoutAsking)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    ASSERT_TRUE(ConnectForReal(form)) << "the main connection never came up";
    own_account = false;
    form->N7->Click();
    EXPECT_TRUE(m_box.Calls().empty());
    EXPECT_NE(LastBody("stopcheck.php"), "<none>");
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(MainFormTest, MinimiseHidesToTheTrayAndAClickRestores)
{
    Tfrmmain* form = LoggedIn();
    form->Show();
    ASSERT_TRUE(IsWindowVisible(form->Handle()));
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    SendMessageW(form->TrayIcon1->Handle(), kTrayCallbackMessage, kTrayIconId, WM_LBUTTONDOWN);
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    EXPECT_FALSE(IsIconic(form->Handle()));
    EXPECT_FALSE(ui::App().IsMinimized());

    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    form->N9->Click();  // "显示主界面"
    EXPECT_TRUE(IsWindowVisible(form->Handle()));

    // The right button shows the tray menu.
    int popups = 0;
    form->TrayIcon1->PopupHook = [&](int, int) { ++popups; };
    SendMessageW(form->TrayIcon1->Handle(), kTrayCallbackMessage, kTrayIconId, WM_RBUTTONDOWN);
    EXPECT_EQ(popups, 1);
}

} // namespace
} // namespace client::test

namespace client::test {
namespace {

// Coming back from the tray is no first show: the tree keeps the area and rows the user chose,
// and nothing is refused or asked again.
TEST_F(MainFormTest, ARestoreFromTheTrayKeepsTheChosenAreaAndAsksNothing)
{
    enum class State { SecondArea, BatchTest, Connected };
    enum class Restore { TrayClick, ShowItem, CloseNoThenTrayClick };
    for (State state : {State::SecondArea, State::BatchTest, State::Connected})
        for (Restore restore : {Restore::TrayClick, Restore::ShowItem, Restore::CloseNoThenTrayClick}) {
            SCOPED_TRACE(testing::Message() << int(state) << "/" << int(restore));
            Tfrmmain* form = LoggedIn();
            form->Show();
            ASSERT_EQ(RowNames(form), (Names{u"上海电信1", u"上海电信2", u"杭州电信"}));
            form->AreaTxt2->SetItemIndex(1);
            form->AreaTxt2Change(nullptr);
            ping_running = state == State::BatchTest;
            vpn_connected = state == State::Connected || restore == Restore::CloseNoThenTrayClick;
            if (restore == Restore::CloseNoThenTrayClick) {
                m_box.Answer(ui::idNo);
                form->Close();
            } else {
                SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
            }
            ASSERT_FALSE(IsWindowVisible(form->Handle()));
            const size_t boxes = m_box.Calls().size();
            if (restore == Restore::ShowItem)
                form->N9->Click();
            else
                SendMessageW(form->TrayIcon1->Handle(), kTrayCallbackMessage, kTrayIconId, WM_LBUTTONDOWN);
            // Windows tells a hidden window that it is shown again as it restores it (Wine leaves
            // this out for a minimised one).
            SendMessageW(form->Handle(), WM_SHOWWINDOW, TRUE, 0);
            ui::App().ProcessMessages();
            EXPECT_TRUE(IsWindowVisible(form->Handle()));
            EXPECT_EQ(m_box.Calls().size(), boxes);
            EXPECT_EQ(RowNames(form), (Names{u"广州网通"}));
            EXPECT_EQ(form->AreaTxt2->Text(), u"华南网通");
            EXPECT_EQ(form->IPAddrTxt->Text(), u"广州网通");
            ping_running = false;
            vpn_connected = false;
            ForgetClosedWindow();
        }
}

} // namespace
} // namespace client::test
