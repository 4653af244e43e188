// Benchmark of the client's start-up with a large node list: the substitute service runs in-process,
// the login is pressed, and the time is taken from the press until the main window has shown and
// painted with the first area's rows (download and parsing of the node list, the area title bar, the
// area and node choices, the tree's rows and its first painting). Three comparisons, each the fastest
// of several runs of both sizes, taking turns; each prints both times, their ratio against its
// target, and the steps of each run timed again one by one on the finished window:
//   (no argument or a count)  10,000 nodes in one area against 100 nodes;
//   areas [count]             100,000 areas of one node against 10,000, with the time an area;
//   nodes [count]             1,000,000 nodes in one area against 100,000, with the time a node;
//   collide [count]           100,000 nodes whose names share one value of the standard library's
//                             string hash against as many of ordinary names, both of eight ideographs;
//   name [letters [areas [nodes]]]
//                             one area of one node whose name has 1,000,000 letters against one of
//                             ten letters; with a count of areas, that many such areas; with a count
//                             of nodes, each area has that many nodes and their names the letters;
//   value [letters [areas [nodes]]]
//                             one area of 1,746 nodes whose values have 60,000 letters (the address
//                             and the online rate half each) against the same with ten letters;
//   cap                       the node cap: one area of as many nodes "<number>=10" as the login
//                             takes (2,439,348) against 100,000 of them;
//   blank [areas]             60 areas of one node, each followed by empty lines and ";" comments
//                             (one in 16) up to the 64 MiB cap, against the same without them.
// Every start-up also prints the size of its list, the longest stretch in which the program did not
// answer a message sent from another thread (`nodes 2000000`: a list just under the 64 MiB cap), and
// the run its peak memory beyond what the process held before the first start-up, in all and per
// area, node or line. The longest stretches of all runs are printed too, of the start-ups and of the
// steps timed again on the finished window (the area lists built again, the area shown again: its
// rows cleared and filled). A list that the window's lists and tree could not hold is refused by the
// login, as is a list past the cap: such a start-up ends there.
// Run under Wine: scripts/wine-run build/win/bench/startup_bench.exe [areas|nodes|cap|blank] [count]
#include "core/win32.h"

#include "client/answering.h"
#include "client/globals.h"
#include "client/httptransport.h"
#include "client/loginform.h"
#include "client/mainform.h"
#include "client/nodelist.h"
#include "client/program/units.h"
#include "client/protocol.h"
#include "core/codepage.h"
#include "core/test/collidingnames.h"
#include "core/thread.h"
#include "bench/timing.h"
#include "sim/service/server.h"
#include "sim/service/service.h"
#include "skin/controls/button.h"
#include "skin/controls/checkbox.h"
#include "skin/controls/combobox.h"
#include "skin/controls/edit.h"
#include "skin/controls/framebar.h"
#include "skin/controls/skinned.h"
#include "support/sysunits.h"
#include "treeview/string_tree.h"
#include "ui/application.h"
#include "ui/messagebox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// How the nodes are named: "节点" and their number, or eight ideographs that do or do not share one
// value of the standard library's string hash; or their number alone, with the value "10".
enum class Names { Numbered, Ideographs, Colliding, Digits };

// What a run is made of: `areas` areas of `nodes` nodes each, the areas' names made longer by
// `nameLetters`, or the nodes' names when `longNodes`.
struct ListSize {
    int areas = 1;
    int nodes = 0;
    Names names = Names::Numbered;
    int nameLetters = 0;
    bool longNodes = false;
    bool longValues = false;  // the letters go to the nodes' addresses and online rates, half each
    int blankLines = 0;  // empty lines and ";" comments after each area's nodes, one in 16 a comment
    int Total() const { return areas * nodes; }
};

// The demo account and the areas, as the end-to-end tests make them.
std::string ServiceData(ListSize size)
{
    std::string data = "[account demo]\npassword = demo123\ninfo = 包月\ndial = issued\ndial_user = vpn_demo\n"
                       "dial_password = vpn_demo_pw\n";
    int n = 0;
    for (int a = 1; a <= size.areas; ++a) {
        data += size.areas == 1 ? std::string("[area 大区]\n") : "[area 大区" + std::to_string(a) + "]\n";
        for (int i = 1; i <= size.nodes; ++i) {
            ++n;
            data += "节点" + std::to_string(n) + " = 127.0." + std::to_string(1 + n / 250) + "." +
                    std::to_string(1 + n % 250) + ",9" + std::to_string(n % 10) + "%," + std::to_string(n % 2) + "\n";
        }
    }
    return data;
}

// The node list as text in the form the service sends it ("[area]" sections of "name=value" lines).
core::String NodeListText(ListSize size)
{
    core::String text;
    const core::String letters(size_t(size.nameLetters), u'x');
    const core::String areaLetters = size.longNodes || size.longValues ? core::String() : letters;
    const core::String nodeLetters = size.longNodes ? letters : core::String();
    const core::String valueLetters = size.longValues ? core::String(letters.size() / 2, u'x') : core::String();
    text.reserve(size_t(size.Total()) * (32 + nodeLetters.size() + 2 * valueLetters.size()) +
                 size_t(size.areas) * (16 + areaLetters.size() + size_t(size.blankLines) * 17 / 16));
    const std::vector<core::String> colliding =
        size.names == Names::Colliding ? core::test::CollidingNames(size_t(size.Total())) : std::vector<core::String>();
    int n = 0;
    for (int a = 1; a <= size.areas; ++a) {
        text += (size.areas == 1 ? core::String(u"[大区") : u"[大区" + core::IntToStr(a)) + areaLetters + u"]\r\n";
        for (int i = 1; i <= size.nodes; ++i) {
            ++n;
            if (size.names == Names::Digits) {
                text += core::IntToStr(n) + u"=10\r\n";
                continue;
            }
            text += size.names == Names::Colliding    ? colliding[size_t(n - 1)]
                    : size.names == Names::Ideographs ? core::test::IdeographName(uint64_t(n))
                                                      : u"节点" + core::IntToStr(n);
            text += nodeLetters;
            text += u"=127.0." + core::IntToStr(1 + n / 250) + u"." + core::IntToStr(1 + n % 250) + valueLetters +
                    u",9" + core::IntToStr(n % 10) + u"%" + valueLetters + u"," + core::IntToStr(n % 2) + u"\r\n";
        }
        for (int i = 1; i <= size.blankLines; ++i)
            text += i % 16 == 0 ? u";\n" : u"\n";
    }
    return text;
}

// The bytes of a list's blank lines: one in 16 is a comment.
size_t BlankLineBytes(int lines) { return size_t(lines) + size_t(lines) / 16; }

// As many blank lines after each area as bring the list to the reply cap.
int BlankLinesToTheCap(ListSize size)
{
    size.blankLines = 0;
    const size_t room = client::kMaxReplyBytes - core::ToAnsi(NodeListText(size)).size();
    int lines = int(room / size_t(size.areas) * 16 / 17);
    while (BlankLineBytes(lines + 1) * size_t(size.areas) <= room)
        ++lines;
    while (BlankLineBytes(lines) * size_t(size.areas) > room)
        --lines;
    return lines;
}

// The most nodes of the form "<number>=10" that one area "大区" may hold for the login to take the
// list: the node cap.
int CapNodes()
{
    const auto fits = [](uint64_t nodes) {
        uint64_t letters = 2 * nodes;
        for (uint64_t from = 1, digits = 1; from <= nodes; from *= 10, ++digits)
            letters += (std::min(nodes, from * 10 - 1) - from + 1) * digits;
        client::NodeListCounts counts;
        counts.areas = 1;
        counts.areaLetters = 2;
        counts.entries = counts.shownEntries = nodes;
        counts.entryLetters = counts.shownLetters = letters;
        return client::NodeListFits(counts, client::kAreaListBudget);
    };
    uint64_t low = 1, high = uint64_t(1) << 24;
    while (low + 1 < high) {
        const uint64_t middle = (low + high) / 2;
        (fits(middle) ? low : high) = middle;
    }
    return int(low);
}

// The service's answers but for the node list, which is given: the substitute service keeps its
// data files below 4 MiB, and a list of a million nodes is some thirty megabytes. Its bytes come as
// received, and a list past the system transport's cap fails as it does there.
class NodeListTransport : public client::HttpTransport {
public:
    std::string list;
    client::HttpReply Get(const core::String& url, unsigned readTimeoutMs) override
    {
        return client::SystemTransport().Get(url, readTimeoutMs);
    }
    client::HttpBytes GetBytes(const core::String& url, unsigned readTimeoutMs) override
    {
        const core::StringView path = client::kVpnListPath;
        if (url.size() >= path.size() && url.compare(url.size() - path.size(), path.size(), path) == 0) {
            client::HttpBytes reply;
            reply.ok = list.size() <= client::kMaxReplyBytes;
            if (reply.ok)
                reply.bytes = list;
            return reply;
        }
        return client::SystemTransport().GetBytes(url, readTimeoutMs);
    }
    client::HttpReply Post(const core::String& url, const std::string& body, unsigned readTimeoutMs) override
    {
        return client::SystemTransport().Post(url, body, readTimeoutMs);
    }
};

struct Steps {
    bool refused = false; // the login refused the list: the steps below the parse are not run
    size_t listBytes = 0; // the node list as sent (given lists only)
    double total = 0;     // login press until the main window has painted, or the refusal
    double download = 0;  // node list fetched from the service
    double parse = 0;     // the text into the document
    double areas = 0;     // BuildAreaLists: title bar, area choices, node choice
    double rows = 0;      // clicking the first area: the tree's rows
    double paint = 0;     // the tree painted
    double silent = 0;    // the longest wait for an answer from the press until the window has painted
    double silentAt = 0;  // and when it began, from the press
    // The longest wait in the steps timed again (the window's lists built again, the area shown
    // again: the tree cleared and filled), and the step it fell in.
    double againSilent = 0;
    const char* againSilentIn = "";
    int rowCount = 0;
    int nodeChoices = 0;
    uint64_t faults = 0;  // page faults from the press until the window has painted
    // Page faults of each step timed again: download, parse, area lists, rows, paint.
    uint64_t stepFaults[5] = {};
};

// The node tree as the window control it is.
treeview::TVirtualStringTree& Tree(client::Tfrmmain& form)
{
    return dynamic_cast<treeview::TVirtualStringTree&>(*form.vt1);
}

void Pump()
{
    for (int i = 0; i < 5; ++i)
        ui::App().ProcessMessages();
}

// The working set now and at its peak so far, in bytes.
std::pair<uint64_t, uint64_t> WorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return {0, 0};
    return {counters.WorkingSetSize, counters.PeakWorkingSetSize};
}

// Answers the login's refusal of a list and closes the login with Esc, as a user would.
class RefusalBox : public ui::MessageBoxService {
public:
    client::Tfrmlogin* login = nullptr;
    int boxes = 0;
    int Show(core::StringView, core::StringView, unsigned) override
    {
        ++boxes;
        if (login)
            PostMessageW(login->edt_user->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        return ui::idOK;
    }
};

// Asks a window of the program's thread for an answer every few milliseconds from another thread,
// as the system does to find windows that hang, and keeps the longest wait.
class Watcher {
public:
    explicit Watcher(HWND window) : m_window(window) {}
    ~Watcher() { Stop(); }
    void Start()
    {
        m_asking = true;
        m_start = Clock::now();
        m_thread = std::thread([this] {
            while (!m_done) {
                const Clock::time_point asked = Clock::now();
                DWORD_PTR result = 0;
                SendMessageTimeoutW(m_window, WM_NULL, 0, 0, SMTO_NORMAL, 120000, &result);
                const double waited = Seconds(asked, Clock::now());
                if (waited > m_longest) {
                    m_longest = waited;
                    m_longestAt = Seconds(m_start, asked);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            m_asking = false;
        });
    }
    // The longest wait; its last question is answered here while it ends.
    double Stop()
    {
        m_done = true;
        while (m_asking) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (m_thread.joinable())
            m_thread.join();
        return m_longest;
    }
    // When the longest wait began, in seconds from Start; read after Stop.
    double LongestAt() const { return m_longestAt; }

private:
    HWND m_window;
    std::atomic<bool> m_done{false}, m_asking{false};
    std::atomic<double> m_longest{0};
    double m_longestAt = 0;  // written by the thread, read after it has ended
    Clock::time_point m_start;
    std::thread m_thread;
};

Steps Run(sim::service::Service& service, sim::service::Server& server, ListSize size, bool givenList, HWND probe)
{
    using namespace client;
    NodeListTransport transport;
    Steps steps;
    if (givenList) {
        transport.list = core::ToAnsi(NodeListText(size));
        SetTransport(&transport);
        steps.listBytes = transport.list.size();
        service.SetData(sim::service::ServiceData::Parse(ServiceData({1, 0})));
    } else {
        service.SetData(sim::service::ServiceData::Parse(ServiceData(size)));
    }
    ResetGlobals();
    Settings().default_host = u"127.0.0.1";
    Settings().fallback_host = u"127.0.0.2";
    Settings().app_port = server.AppPort();
    Settings().content_port = server.ContentPort();

    Clock::time_point pressed;
    uint64_t faultsAtPress = 0;
    Watcher watcher(probe);
    RefusalBox box;
    const ui::MessageBoxServiceGuard boxGuard(box);
    BeforeLoginShown = [&](Tfrmlogin& login) {
        box.login = &login;
        login.edt_user->SetText(u"demo");
        login.edt_pass->SetText(u"demo123");
        login.chkpass->SetChecked(false);
        auto click = login.btn_login->OnClick;
        login.btn_login->OnClick = [&pressed, &faultsAtPress, &watcher, click](core::Object* sender) {
            faultsAtPress = bench::PageFaults();
            pressed = Clock::now();
            watcher.Start();
            click(sender);
        };
        PostMessageW(login.btn_login->Handle(), BM_CLICK, 0, 0);
    };
    std::unique_ptr<Tfrmmain> form(new Tfrmmain(nullptr));
    // The window goes without ending the program, also when a refused list closed the login.
    ui::App().SetHaltHook([](int) {});
    const auto close = [&form] {
        form.reset();
        ui::App().SetMainForm(nullptr);
        Pump();
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        ui::App().ClearTerminated();
        ui::App().SetHaltHook(nullptr);
        ResetGlobals();
        SetTransport(nullptr);
    };
    ui::App().SetMainForm(form.get());
    form->AfterConstruction();
    BeforeLoginShown = nullptr;
    if (!login_ok) {
        steps.refused = box.boxes > 0;
        steps.total = Seconds(pressed, Clock::now());
        steps.silent = watcher.Stop();
        steps.silentAt = watcher.LongestAt();
        steps.faults = bench::PageFaults() - faultsAtPress;
        if (!steps.refused)
            bench::Fail("the login failed without refusing the list");
        close();
        return steps;
    }
    form->Show();
    UpdateWindow(form->Handle());
    Tree(*form).Update();
    const Clock::time_point shown = Clock::now();
    steps.silent = watcher.Stop();
    steps.silentAt = watcher.LongestAt();
    steps.total = Seconds(pressed, shown);
    steps.faults = bench::PageFaults() - faultsAtPress;
    steps.rowCount = int(form->vt1->RootNodeCount());
    steps.nodeChoices = form->IPAddrTxt->Items().Count();
    Pump();

    // The steps again, one by one, on the finished window, watched as the start-up is.
    Watcher againWatcher(probe);
    againWatcher.Start();
    const Clock::time_point againStart = Clock::now();
    double stepEnds[5] = {};
    ServiceClient client(Transport(), Settings().default_host, Settings().fallback_host, Settings().app_port);
    int step = 0;
    uint64_t faults = 0;
    Clock::time_point t;
    auto begin = [&] {
        faults = bench::PageFaults();
        t = Clock::now();
    };
    auto end = [&](double& seconds) {
        seconds = Seconds(t, Clock::now());
        stepEnds[step] = Seconds(againStart, Clock::now());
        steps.stepFaults[step++] = bench::PageFaults() - faults;
    };
    begin();
    HttpBytes list = client.FetchNodeList(str_host);
    end(steps.download);
    // The window's lists hold their own copies: the document they came from goes first, and the
    // reply after the parse, as at the login, so that the steps again take no more than the start-up.
    // Both run away from the window, as the login runs them.
    RunAnswering([] { nodeini.reset(); });
    begin();
    RunAnswering([&list] { nodeini = LoadNodeList(list.bytes); });
    end(steps.parse);
    list = HttpBytes();
    begin();
    form->BuildAreaLists();
    end(steps.areas);
    begin();
    form->_zz->TitleButton->Click();
    end(steps.rows);
    begin();
    Tree(*form).Invalidate();
    Tree(*form).Update();
    end(steps.paint);
    steps.againSilent = againWatcher.Stop();
    const char* const stepNames[] = {"download", "parse", "area lists", "rows", "paint"};
    for (int i = 4; i >= 0 && againWatcher.LongestAt() < stepEnds[i]; --i)
        steps.againSilentIn = stepNames[i];

    close();
    return steps;
}

void Print(const char* what, int nodes, const Steps& s)
{
    if (s.listBytes)
        std::printf("%-9s %7d nodes: a list of %.1f MiB%s\n", what, nodes, s.listBytes / 1048576.0,
                    s.listBytes > client::kMaxReplyBytes ? ", past the cap" : "");
    if (s.refused) {
        std::printf("%-9s %7d nodes: %8.3f s  refused by the login after its download (%llu page faults; "
                    "longest without an answer %.3f s, from %.3f s)\n",
                    what, nodes, s.total, static_cast<unsigned long long>(s.faults), s.silent, s.silentAt);
        return;
    }
    std::printf("%-9s %7d nodes: %8.3f s  (download %.3f, parse %.3f, area lists %.3f, rows %.3f, paint %.3f; "
                "%d rows, %d node choices; %llu page faults; longest without an answer %.3f s, from %.3f s)\n",
                what, nodes, s.total, s.download, s.parse, s.areas, s.rows, s.paint, s.rowCount, s.nodeChoices,
                static_cast<unsigned long long>(s.faults), s.silent, s.silentAt);
    std::printf("%-9s %7s  page faults of the steps: download %llu, parse %llu, area lists %llu, rows %llu, paint %llu\n",
                "", "", static_cast<unsigned long long>(s.stepFaults[0]), static_cast<unsigned long long>(s.stepFaults[1]),
                static_cast<unsigned long long>(s.stepFaults[2]), static_cast<unsigned long long>(s.stepFaults[3]),
                static_cast<unsigned long long>(s.stepFaults[4]));
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // The comparison asked for: its large and baseline list, the runs of each and the ratio's target.
    struct Comparison {
        const char* unit;
        ListSize large, baseline;
        int runs;
        double target;
    } comparison{"nodes", {1, 10000}, {1, 100}, 5, 1.2};
    int arg = 1;
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"areas") {
        comparison = {"areas", {100000, 1}, {10000, 1}, 3, 12};
        ++arg;
    } else if (mode == L"nodes") {
        comparison = {"nodes", {1, 1000000}, {1, 100000}, 3, 11};
        ++arg;
    } else if (mode == L"name") {
        comparison = {"letters", {1, 1, Names::Numbered, 1000000}, {1, 1, Names::Numbered, 10}, 3, 0};
        ++arg;
    } else if (mode == L"value") {
        // Rows whose values have 60,000 letters, as many as the memory budget takes.
        comparison = {"letters", {1, 1746, Names::Numbered, 60000}, {1, 1746, Names::Numbered, 10}, 3, 0};
        comparison.large.longValues = comparison.baseline.longValues = true;
        ++arg;
    } else if (mode == L"collide") {
        comparison = {"colliding/ordinary", {1, 100000, Names::Colliding}, {1, 100000, Names::Ideographs}, 3, 2};
        ++arg;
    } else if (mode == L"cap") {
        comparison = {"nodes", {1, CapNodes(), Names::Digits}, {1, 100000, Names::Digits}, 3, 0};
        ++arg;
    } else if (mode == L"blank") {
        // 60 areas bring each area's lines just past 2^20: room made for every line, and an index
        // of keys rounded up to a power of two, would cost most there.
        comparison = {"lines", {60, 1}, {60, 1}, 3, 0};
        if (argc > arg + 1)
            comparison.large.areas = comparison.baseline.areas = std::max(1, int(std::wcstol(argv[arg + 1], nullptr, 10)));
        comparison.large.blankLines = BlankLinesToTheCap(comparison.large);
        arg = argc;
    }
    if (argc > arg) {
        const int count = int(std::wcstol(argv[arg], nullptr, 10));
        (comparison.large.nameLetters > 0 ? comparison.large.nameLetters
         : comparison.large.areas > 1     ? comparison.large.areas
                                          : comparison.large.nodes) = count;
        if (comparison.large.nameLetters > 0 && argc > arg + 1)
            comparison.large.areas = comparison.baseline.areas = int(std::wcstol(argv[arg + 1], nullptr, 10));
        if (comparison.large.nameLetters > 0 && argc > arg + 2) {
            comparison.large.nodes = comparison.baseline.nodes = int(std::wcstol(argv[arg + 2], nullptr, 10));
            comparison.large.longNodes = comparison.baseline.longNodes = !comparison.large.longValues;
        }
        if (comparison.large.names == Names::Colliding)
            comparison.baseline.nodes = count;
    }
    const bool byLines = comparison.large.blankLines > 0;
    const bool byAreas = comparison.large.areas > 1 && !byLines;
    core::SetMainThread();
    // The units start as in the program; the system-utility family's start-up (character tables,
    // system facts, version registry) is timed on its own, cold, from its start to the next unit's.
    // It is found by its name: units before it (the JSON unit has no start-up) take no time.
    Clock::time_point sysStart;
    double sysUnits = 0;
    bool sysRunning = false;
    client::program::InitialiseUnits([&](const client::program::ProgramUnit& unit) {
        const Clock::time_point now = Clock::now();
        if (sysRunning)
            sysUnits = Seconds(sysStart, now);
        sysRunning = std::string_view(unit.name) == "system units";
        if (sysRunning)
            sysStart = now;
    });
    _wputenv(L"CLIENT_WEBPANE=text");
    ui::App().SetTitle(u"客户端");

    sim::service::Service service;
    sim::service::ServerOptions options;
    options.host = "127.0.0.1";
    options.fallback_host = "127.0.0.2";
    options.app_port = 0;
    options.content_port = 0;
    options.control_port = 0;
    sim::service::Server server(service, options);
    server.Start();

    const uint64_t heldAtStart = WorkingSet().first;
    // A first run warms up the process (fonts, classes, the service's threads); it does not count.
    // Then the fastest of the runs of each size, the two sizes taking turns, so that other load on
    // the machine, and its drift over the seconds the runs take, weigh less.
    // Lists beyond what the substitute service holds are given through the transport (no download).
    const bool givenList = comparison.large.names != Names::Numbered || comparison.large.nameLetters > 0 || byLines ||
                           ServiceData(comparison.large).size() > sim::service::ServiceData::kMaxFileSize;
    // A window of the program's thread that only answers, for the watcher to ask.
    const HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    Run(service, server, comparison.baseline, givenList, probe);
    Steps baseline, big;
    // The longest waits of all runs of each size, not of the fastest run only.
    struct Silences {
        double startUp = 0, again = 0;
        const char* againIn = "";
    } baselineSilences, bigSilences;
    for (int i = 0; i < comparison.runs; ++i) {
        for (auto [size, fastest, silences] : {std::tuple{comparison.baseline, &baseline, &baselineSilences},
                                               std::tuple{comparison.large, &big, &bigSilences}}) {
            const Steps steps = Run(service, server, size, givenList, probe);
            if (i == 0 || steps.total < fastest->total)
                *fastest = steps;
            silences->startUp = std::max(silences->startUp, steps.silent);
            if (steps.againSilent > silences->again) {
                silences->again = steps.againSilent;
                silences->againIn = steps.againSilentIn;
            }
        }
    }
    Print("baseline", comparison.baseline.Total(), baseline);
    Print("large", comparison.large.Total(), big);
    for (auto [what, silences] : {std::pair{"baseline", baselineSilences}, std::pair{"large", bigSilences}})
        std::printf("%-9s longest without an answer in %d runs: %.3f s in a start-up, %.3f s in the steps again%s%s%s "
                    "(target under 1 s)\n",
                    what, comparison.runs, silences.startUp, silences.again, *silences.againIn ? " (" : "",
                    silences.againIn, *silences.againIn ? ")" : "");
    const double ratio = big.total / std::max(baseline.total, 1e-6);
    const bool byLetters = comparison.large.nameLetters > 0;
    const int largeCount = byLines     ? comparison.large.blankLines * comparison.large.areas
                           : byLetters ? comparison.large.nameLetters
                           : byAreas   ? comparison.large.areas
                                       : comparison.large.nodes;
    const int baseCount = byLines     ? comparison.baseline.blankLines * comparison.baseline.areas
                          : byLetters ? comparison.baseline.nameLetters
                          : byAreas   ? comparison.baseline.areas
                                      : comparison.baseline.nodes;
    // The target is that of the comparison's own sizes; another count prints the ratio alone.
    if (byLines)
        std::printf("ratio with %d blank and comment lines to without: %.2f\n", largeCount, ratio);
    else if (argc > arg || comparison.target == 0)
        std::printf("ratio %d/%d %s: %.2f\n", largeCount, baseCount, comparison.unit, ratio);
    else
        std::printf("ratio %d/%d %s: %.2f (target <= %g: %s)\n", largeCount, baseCount, comparison.unit, ratio,
                    comparison.target, bench::Verdict(ratio, comparison.target));
    if (byAreas)
        std::printf("%.1f us an area at %d areas (goal under 100), %.1f us at %d\n",
                    big.total * 1e6 / comparison.large.areas, comparison.large.areas,
                    baseline.total * 1e6 / comparison.baseline.areas, comparison.baseline.areas);
    if (comparison.large.nodes > 1000)
        std::printf("%.2f us a node at %d nodes, %.2f us at %d\n", big.total * 1e6 / comparison.large.Total(),
                    comparison.large.Total(), baseline.total * 1e6 / comparison.baseline.Total(), comparison.baseline.Total());
    const uint64_t peak = WorkingSet().second;
    // Long node names count every letter of them.
    const double units = comparison.large.longNodes ? double(largeCount) * comparison.large.Total() : largeCount;
    const uint64_t beyond = peak > heldAtStart ? peak - heldAtStart : 0;
    std::printf("memory: %.1f MB held before the first start-up, peak %.1f MB: %.1f MB beyond it, %.0f bytes %s of "
                "the large list (%d); lists beyond %.0f MB of the window's lists and tree (client::NodeListBytes) are "
                "refused\n",
                heldAtStart / 1e6, peak / 1e6, beyond / 1e6, double(beyond) / units,
                byLines ? "a line" : byLetters ? "a letter" : byAreas ? "an area" : "a node", largeCount,
                client::area_list_budget / 1e6);
    std::printf("InitializeSysUnits: %.1f ms, %.1f%% of the large start-up\n", sysUnits * 1000,
                100 * sysUnits / std::max(big.total, 1e-6));
    DestroyWindow(probe);
    server.Stop();
    client::program::FinaliseUnits();
    return 0;
}
