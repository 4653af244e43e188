// The login window against the substitute service: input checks, host choice, each reply of the
// account check, the node list download, the saved login and leaving with Esc.
#include "client/test/clientfixture_win32.h"

#include "client/httptransport.h"
#include "client/nodelist.h"
#include "client/protocol.h"
#include "client/savedlogin.h"
#include "core/codepage.h"
#include "skin/controls/combobox.h"
#include "ui/label.h"
#include "ui/statusbar.h"

#include <gtest/gtest.h>

namespace client::test {
namespace {

using core::String;

// Gives the tests a login window of their own, driven through Login and Press. The tests that need
// the login inside the main window's creation use MakeMain instead and leave this window unmade.
class LoginTest : public ClientTest {
protected:
    // A login window shown without a modal loop, so that a test can press its button and look.
    Tfrmlogin& Login()
    {
        // Made at the first use, not in the constructor, so a test can write the registry or the
        // settings before the window reads them. After login.reset() the next call makes a fresh
        // window, which reads the saved login again.
        if (!login) {
            login = std::make_unique<Tfrmlogin>(nullptr);
            login->AfterConstruction();
            login->Show();
        }
        return *login;
    }
    // Fills the fields and calls the button's handler directly. The handler returns only when the
    // login has ended, so a test can check the globals, the message box and the request log right
    // after. The tick is set at every press: with the default false, a box ticked by a saved login
    // is unticked again.
    void Press(const String& user, const String& password, bool remember = false)
    {
        Login().edt_user->SetText(user);
        Login().edt_pass->SetText(password);
        Login().chkpass->SetChecked(remember);
        Login().btn_loginClick(Login().btn_login);
    }
    ~LoginTest() override { login.reset(); }

    std::unique_ptr<Tfrmlogin> login;
};

TEST_F(LoginTest, EmptyFieldsAreRefusedBeforeAnyRequest)
{
    // With both fields empty only the account's message is expected: the account is checked first,
    // and the first check that fails ends the press.
    const struct {
        const char16_t* user;
        const char16_t* password;
        const char16_t* message;
    } cases[] = {
        {u"", u"demo123", u"账号不能为空"},
        {u"", u"", u"账号不能为空"},
        {u"demo", u"", u"密码必须输入"},
    };
    for (const auto& c : cases) {
        m_box.Clear();
        Press(c.user, c.password);
        ASSERT_EQ(m_box.Calls().size(), 1u);
        EXPECT_EQ(m_box.Calls()[0].text, c.message);
        EXPECT_EQ(m_box.Calls()[0].caption, u"客户端");
        EXPECT_EQ(m_box.Calls()[0].flags, unsigned(ui::mbOK | ui::mbIconWarning));
    }
    // The log is not cleared between the cases, so this one check covers all three presses.
    EXPECT_TRUE(AppRequests().empty());
    EXPECT_FALSE(login_ok);
}

TEST_F(LoginTest, HostChoice)
{
    const struct {
        const char* name;
        std::string scenario;
        const char16_t* fallback;  // null: the service's fallback host
        const char16_t* host;      // empty: no host answers
        std::vector<std::string> probes;
    } cases[] = {
        {"default answers", "", nullptr, u"127.0.0.1", {"127.0.0.1 netcheck.php"}},
        {"fallback answers", "host=127.0.0.1 path=netcheck.php status=503", nullptr, u"127.0.0.2",
         {"127.0.0.1 netcheck.php", "127.0.0.2 netcheck.php"}},
        {"a line break is no answer", "host=127.0.0.1 path=netcheck.php body=1%0D%0A\nhost=127.0.0.2 path=netcheck.php body=1%0A",
         nullptr, u"", {"127.0.0.1 netcheck.php", "127.0.0.2 netcheck.php"}},
        {"neither answers", "path=netcheck.php status=500", nullptr, u"",
         {"127.0.0.1 netcheck.php", "127.0.0.2 netcheck.php"}},
        {"nothing listens on the fallback", "host=127.0.0.1 path=netcheck.php body=0", u"127.0.0.3", u"",
         {"127.0.0.1 netcheck.php"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        m_box.Clear();
        service.Log().Clear();
        LoadScenario(c.scenario);
        // Set in every round, because the last case points the fallback at an address without a
        // listener and no round may depend on the one before.
        Settings().fallback_host = c.fallback ? c.fallback : u"127.0.0.2";
        Press(u"demo", u"demo123");
        const std::vector<std::string> requests = AppRequests();
        // Must stop the test here: with fewer requests than probes, the range built on the next
        // line would run past the end of the log.
        ASSERT_GE(requests.size(), c.probes.size());
        EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + c.probes.size()), c.probes);
        EXPECT_EQ(str_host, String(c.host));
        EXPECT_EQ(login_ok, !String(c.host).empty());
        if (String(c.host).empty()) {
            ASSERT_EQ(m_box.Calls().size(), 1u);
            EXPECT_EQ(m_box.Calls()[0].text, String(kNetworkMessage));
            EXPECT_EQ(requests.size(), c.probes.size());  // no account check
            EXPECT_FALSE(Login().Label3->Visible());
        } else {
            // The String on the right makes this a comparison of texts; two bare char16_t pointers
            // would be compared as addresses. The last request of a login that succeeds is the
            // node list, asked of the host that was chosen.
            EXPECT_EQ(requests.back(), std::string(c.host == String(u"127.0.0.1") ? "127.0.0.1" : "127.0.0.2") + " vpnlist.php");
        }
        // A login that succeeded has closed its window, so the next case needs a new one.
        login.reset();
    }
}

TEST_F(LoginTest, AccountCheckReplies)
{
    // The first three cases get their refusals from the service's own accounts; the others bend a
    // single reply by a scenario. The 3500 ms delay outlasts the time-out of the account check, so
    // it ends like a failed post. The body "Error" counts as a success: refusal words are matched
    // with their letter case.
    const struct {
        const char* name;
        const char16_t* user;
        const char16_t* password;
        std::string scenario;
        const char16_t* message;  // null: success
    } cases[] = {
        {"wrong password", u"demo", u"nope", "", u"用户名或密码错误"},
        {"expired", u"expired", u"x", "", u"此帐户已过期，请及时充值后才能使用此功能"},
        {"used up", u"usedup", u"x", "", u"此帐户免费测试时间已经用完，请注册正式帐户"},
        {"empty reply", u"demo", u"demo123", "path=usercheck.php status=200", kNetworkMessage},
        {"failed post", u"demo", u"demo123", "path=usercheck.php status=500", kNetworkMessage},
        {"slow post", u"demo", u"demo123", "path=usercheck.php delay=3500", kNetworkMessage},
        {"refusal in other letter case", u"demo", u"demo123", "path=usercheck.php body=Error", nullptr},
        {"node list fails", u"demo", u"demo123", "path=vpnlist.php status=500", kNetworkMessage},
        {"success", u"demo", u"demo123", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        m_box.Clear();
        LoadScenario(c.scenario);
        Press(c.user, c.password);
        // The message column decides the outcome too: null means the login must succeed. A failing
        // node list makes the whole login fail although the account check before it went through.
        EXPECT_EQ(login_ok, c.message == nullptr);
        EXPECT_FALSE(Login().Label3->Visible());
        EXPECT_TRUE(Login().btn_login->Enabled());
        if (c.message) {
            ASSERT_EQ(m_box.Calls().size(), 1u);
            EXPECT_EQ(m_box.Calls()[0].text, String(c.message));
            EXPECT_EQ(m_box.Calls()[0].flags, unsigned(ui::mbOK));
            EXPECT_TRUE(Login().Showing());
            EXPECT_FALSE(nodeini);
            EXPECT_EQ(Login().edt_user->Text(), c.user);  // the texts stay for another try
        } else {
            EXPECT_TRUE(m_box.Calls().empty());
            EXPECT_FALSE(Login().Showing());
            ASSERT_TRUE(nodeini);
            EXPECT_EQ(str_user, c.user);
        }
        login.reset();
    }
}

// A list that the main window's lists and tree could not hold within the budget is refused as a list
// that did not come, before anything of it is built; one that just fits is taken.
TEST_F(LoginTest, AListOfMoreAreasThanFitIsRefused)
{
    // The service's own list is fetched and measured first, so that the two budgets can be set
    // exactly around it. The limit is inclusive: a list of N bytes is taken with a budget of N and
    // refused with N - 1.
    ServiceClient client(Transport(), Settings().default_host, Settings().fallback_host, Settings().app_port);
    const HttpBytes list = client.FetchNodeList(Settings().default_host);
    ASSERT_TRUE(list.ok);
    const uint64_t bytes = NodeListBytes(NodeListText(list.bytes));
    // With a size of 0 the unsigned bytes - 1 below would wrap round to the largest number, and
    // the case meant to be too small would have the widest budget.
    ASSERT_GT(bytes, 0u);
    const struct {
        const char* name;
        uint64_t budget;
        bool taken;
    } cases[] = {
        {"one byte short", bytes - 1, false},
        {"just fits", bytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        m_box.Clear();
        area_list_budget = c.budget;
        Press(u"demo", u"demo123");
        EXPECT_EQ(login_ok, c.taken);
        EXPECT_EQ(bool(nodeini), c.taken);
        EXPECT_FALSE(Login().Label3->Visible());
        if (c.taken) {
            EXPECT_TRUE(m_box.Calls().empty());
            EXPECT_FALSE(Login().Showing());
        } else {
            ASSERT_EQ(m_box.Calls().size(), 1u);
            EXPECT_EQ(m_box.Calls()[0].text, String(kNetworkMessage));
            EXPECT_EQ(m_box.Calls()[0].flags, unsigned(ui::mbOK));
            EXPECT_TRUE(Login().Showing());
            EXPECT_EQ(Login().edt_user->Text(), u"demo");
        }
        login.reset();
    }
}

TEST_F(LoginTest, FieldsAreTrimmedForTheCheckAndKeptAsTypedForLater)
{
    Press(u" demo ", u"demo123 ");
    ASSERT_TRUE(login_ok);
    // Blanks around the name and behind the password are gone from the posted form, while the two
    // globals checked next still hold the fields' text with its blanks.
    EXPECT_EQ(LastBody("usercheck.php"), "UserID=demo&Upassword=demo123");
    EXPECT_EQ(str_user, u" demo ");
    EXPECT_EQ(str_pass, u"demo123 ");
}

TEST_F(LoginTest, SpecialCharactersArriveIntact)
{
    // The service knows just this account, so the login succeeds only if both fields are decoded
    // there to exactly these characters.
    UseData("[account 张三]\npassword=a&b=c+d%\ninfo=ok\n");
    Press(u"张三", u"a&b=c+d%");
    EXPECT_TRUE(login_ok);
    // Each character with a meaning in a form body has to be escaped: a bare & would end the
    // password after "a", and a bare + would be read as a blank. 张 is the three UTF-8 bytes E5 BC
    // A0 and so becomes %E5%BC%A0.
    EXPECT_EQ(LastBody("usercheck.php"), "UserID=%E5%BC%A0%E4%B8%89&Upassword=a%26b%3Dc%2Bd%25");
}

// Re-enters the login from inside the account post, as a click handled during the post would.
class ReenteringTransport : public HttpTransport {
public:
    Tfrmlogin* login = nullptr;
    // Starts as true, the value the test does not want, so that a login which never posts cannot
    // pass the check.
    bool button_was_enabled = true;
    int posts = 0;
    HttpReply Get(const String& url, unsigned timeout) override { return SystemTransport().Get(url, timeout); }
    HttpReply Post(const String& url, const std::string& body, unsigned timeout) override
    {
        ++posts;
        button_was_enabled = login->btn_login->Enabled();
        // The handler is called directly, so a disabled button alone does not hold this press
        // back; the handler itself has to notice that a login is running. If it did not, the
        // nested login would post, come back here and press again without end.
        login->btn_loginClick(login->btn_login);
        return SystemTransport().Post(url, body, timeout);
    }
};

TEST_F(LoginTest, ASecondPressDuringTheLoginDoesNothing)
{
    ReenteringTransport transport;
    transport.login = &Login();
    SetTransport(&transport);
    Press(u"demo", u"demo123");
    // The transport is a local object and must be taken out before it goes out of scope, or later
    // requests would go through a dangling pointer.
    SetTransport(nullptr);
    EXPECT_EQ(transport.posts, 1);
    EXPECT_FALSE(transport.button_was_enabled);
    EXPECT_TRUE(login_ok);
}

TEST_F(LoginTest, RefusalThenRetryProbesAgain)
{
    // The rule holds for the first account check only, so the second press gets the service's real
    // reply.
    LoadScenario("path=usercheck.php call=1 body=expire");
    Press(u"demo", u"demo123");
    EXPECT_FALSE(login_ok);
    Press(u"demo", u"demo123");
    EXPECT_TRUE(login_ok);
    // The second press starts with the network check again: the host found by the refused login is
    // not reused. No node list is asked for after a refusal.
    EXPECT_EQ(AppRequests(), (std::vector<std::string>{"127.0.0.1 netcheck.php", "127.0.0.1 usercheck.php",
                                                       "127.0.0.1 netcheck.php", "127.0.0.1 usercheck.php",
                                                       "127.0.0.1 vpnlist.php"}));
}

TEST_F(LoginTest, LinksUseTheDefaultHost)
{
    Settings().default_host = u"127.0.0.1";
    str_host = u"127.0.0.2";
    Login().Label1Click(nullptr);
    Login().Label2Click(nullptr);
    const String port = core::IntToStr(server->AppPort());
    EXPECT_EQ(urls.Urls(), (std::vector<String>{u"http://127.0.0.1:" + port + u"/zirovadi/useradmin/user_self_new.php",
                                                u"http://127.0.0.1:" + port + u"/zirovadi/useradmin/"}));
}

// ---- Saved login ----

String RegString(const char16_t* name)
{
    support::Registry registry(support::HKeyCurrentUser);
    // A missing key and a missing value give the same marker, which keeps both apart from a value
    // that is stored but empty.
    if (!registry.OpenKeyReadOnly(u"\\Software\\vavovav") || !registry.ValueExists(name))
        return u"<missing>";
    return registry.ReadString(name);
}

bool RegSave()
{
    support::Registry registry(support::HKeyCurrentUser);
    // Without the key the answer is false and nothing is read, so an expected false also holds
    // when no login was ever saved.
    return registry.OpenKeyReadOnly(u"\\Software\\vavovav") && registry.ReadBool(u"savepassword");
}

TEST_F(LoginTest, RememberedLoginIsStoredProtectedAndReadBack)
{
    Press(u"demo", u"demo123", true);
    ASSERT_TRUE(login_ok);
    EXPECT_TRUE(RegSave());
    EXPECT_EQ(RegString(u"username"), u"demo");
    const String stored = RegString(u"password");
    // rfind with position 0 can match only at the start of the text, so this asks whether the
    // stored value begins with the prefix.
    EXPECT_EQ(stored.rfind(kProtectedPrefix, 0), 0u);
    EXPECT_EQ(stored.find(u"demo123"), String::npos);
    // The window is thrown away so that the next Login() has to fill its fields from the registry,
    // not from what was typed.
    login.reset();
    EXPECT_TRUE(Login().chkpass->Checked());
    EXPECT_EQ(Login().edt_user->Text(), u"demo");
    EXPECT_EQ(Login().edt_pass->Text(), u"demo123");
}

TEST_F(LoginTest, PlainPasswordOfAnOlderClientIsReadAndResavedProtected)
{
    {
        // The block ends the registry object's life before the window opens the same key.
        support::Registry registry(support::HKeyCurrentUser);
        ASSERT_TRUE(registry.OpenKey(u"\\Software\\vavovav", true));
        registry.WriteBool(u"savepassword", true);
        registry.WriteString(u"username", u"demo");
        registry.WriteString(u"password", u"demo123");
    }
    EXPECT_EQ(Login().edt_pass->Text(), u"demo123");
    // Pressed without Press, which would set the fields and untick the box: what is saved here
    // must come from what the window itself read.
    Login().btn_loginClick(nullptr);
    ASSERT_TRUE(login_ok);
    EXPECT_EQ(RegString(u"password").rfind(kProtectedPrefix, 0), 0u);
}

TEST_F(LoginTest, AProtectedPasswordThatCannotBeUnprotectedIsNoSavedPassword)
{
    // Another user's protection cannot be made here; bytes the system's protection does not accept
    // stand for it, as does a damaged value.
    String damaged = ProtectPassword(u"demo123");
    // Makes sure that the character changed below, the 20th from the end, lies well behind the
    // prefix. A '0' becomes '1' and anything else becomes '0', so the value always changes while
    // its length stays the same and its digits stay valid hex.
    ASSERT_GT(damaged.size(), String(kProtectedPrefix).size() + 40);
    damaged[damaged.size() - 20] = damaged[damaged.size() - 20] == u'0' ? u'1' : u'0';
    // The first two values are well-formed hex that the system's protection turns down. The last
    // two already fail as hex: z is no digit, and "abc" leaves half a byte over.
    const struct {
        const char* name;
        String stored;
    } cases[] = {
        {"damaged", damaged},
        {"another user's", String(kProtectedPrefix) + u"01000000d08c9ddf0115d1118c7a00c04fc297eb0100000000"},
        {"not hex", String(kProtectedPrefix) + u"zz"},
        {"odd length", String(kProtectedPrefix) + u"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            support::Registry registry(support::HKeyCurrentUser);
            ASSERT_TRUE(registry.OpenKey(u"\\Software\\vavovav", true));
            registry.WriteBool(u"savepassword", true);
            registry.WriteString(u"username", u"demo");
            registry.WriteString(u"password", c.stored);
        }
        const SavedLogin saved = ReadSavedLogin();
        EXPECT_TRUE(saved.save);
        EXPECT_EQ(saved.user, u"demo");
        EXPECT_EQ(saved.password, u"");
        // The prefix alone marks a value as protected. Were one that cannot be unprotected taken
        // for an older plain password, its hex text would end up in the password field.
        EXPECT_FALSE(saved.password_was_plain);
        login.reset();
        EXPECT_EQ(Login().edt_user->Text(), u"demo");
        EXPECT_EQ(Login().edt_pass->Text(), u"");
        login.reset();
    }
}

TEST_F(LoginTest, UntickedLoginForgetsTheStoredOne)
{
    Press(u"demo", u"demo123", true);
    login.reset();
    // Clears the success of the first login, so that the check after the second press cannot pass
    // on the old value.
    ResetGlobals();
    Press(u"demo", u"demo123", false);
    ASSERT_TRUE(login_ok);
    EXPECT_FALSE(RegSave());
    EXPECT_EQ(RegString(u"username"), u"<missing>");
    EXPECT_EQ(RegString(u"password"), u"<missing>");
    login.reset();
    EXPECT_FALSE(Login().chkpass->Checked());
    EXPECT_EQ(Login().edt_user->Text(), u"");
}

// ---- Inside the main window's creation ----

TEST_F(LoginTest, EscEndsTheProgramWithExitCodeZero)
{
    // The key is posted, not sent: it waits in the queue until the login window's message loop
    // takes it, as a real key press would.
    MakeMain([](Tfrmlogin& login) { PostMessageW(login.edt_user->Handle(), WM_KEYDOWN, VK_ESCAPE, 0); });
    EXPECT_FALSE(login_ok);
    // A loop over no exit codes would pass without checking anything, so at least one must have
    // been recorded.
    ASSERT_FALSE(exits.empty());
    for (int code : exits)
        EXPECT_EQ(code, 0);
    EXPECT_TRUE(AppRequests().empty());
}

TEST_F(LoginTest, SuccessfulLoginFillsTheMainWindow)
{
    Tfrmmain* form = MakeMain(TypeLogin(u"demo", u"demo123"));
    EXPECT_TRUE(m_box.Calls().empty());
    ASSERT_TRUE(login_ok);
    EXPECT_TRUE(exits.empty());
    // The account's status is shown twice, in the label and in panel 2 of the status bar; the
    // connection state is shown twice in the same way, with panel 0 as its second place.
    const String status = u"用户名：demo 包月用户 到期时间:2030-12-31";
    EXPECT_EQ(form->userlabel->Caption(), status);
    EXPECT_EQ(form->StatusBar1->Panels(2)->Text(), status);
    EXPECT_EQ(form->StatusBar1->Panels(0)->Text(), u"未连接");
    EXPECT_EQ(form->statuslabel->Caption(), u"未连接");
    EXPECT_EQ(form->Caption(), u"客户端");
}

// Percent escapes of every byte, for a scenario's body.
std::string Escaped(std::string_view bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: a plain char can be negative from 0x80 on and would index
    // before the table. 0xE5, for example, gives 14 and 5, so "%E5". Plain letters are escaped
    // too, which leaves no blank or line break in the body to upset the scenario's own syntax.
    for (unsigned char byte : bytes) {
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

// A node list is read whole in UTF-8 with its mark, in UTF-16 with its mark and in code page 936.
// Read in the ANSI code page, a UTF-8 letter's last byte followed by "=", a digit or a blank is no
// character: a reply decoded so and written back to bytes lost that byte and the one after it. The
// names of every length put the last letter at both places of a double-byte pair.
TEST_F(LoginTest, ANodeListIsReadWholeInEachEncoding)
{
    // Holds characters that code page 936 lacks, such as the Arabic letters and the emoji. These
    // samples therefore go only into the two marked encodings, and the code page case uses the
    // generated names alone.
    const std::vector<String> samples = {
        u"上海", u"华东电信", u"电", u"北京电信一", u"线1", u"线路1", u"电信三号线7", u"Node 电 1",
        u"a\u200D1", u"\u0639\u0642\u062F\u0629", u"e\u0301", u"\U0001F600\u8282\u70B9",
    };
    std::vector<String> generated;
    const String letters = u"华东北京上海电信网通联动";
    const String lasts = u"电线信";
    // Each length gives a bare name, one ending in a digit and one ending in a blank and a number.
    // Length 3 gives 华东 and lasts[0], so 华东电, then 华东电7 from (3 + 4) % 10, and 华东电 3.
    for (size_t length = 1; length <= 24; ++length) {
        String name;
        for (size_t i = 0; i + 1 < length; ++i)
            name += letters[i % letters.size()];
        name += lasts[length % lasts.size()];
        generated.push_back(name);
        generated.push_back(name + core::IntToStr(int64_t((length + 4) % 10)));
        generated.push_back(name + u" " + core::IntToStr(int64_t(length)));
    }
    std::vector<String> both = samples;
    both.insert(both.end(), generated.begin(), generated.end());
    const struct {
        const char* name;
        core::TextEncoding encoding;
        const std::vector<String>& names;
    } cases[] = {
        {"UTF-8 with its mark", core::TextEncoding::Utf8, both},
        {"UTF-16 with its mark", core::TextEncoding::Utf16LE, both},
        {"code page 936", core::TextEncoding::Ansi, generated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        String text = u"[华东]\r\n";
        // The last part of the address runs from 1 to 250 and then starts again, so it stays a
        // valid number. Neighbouring nodes get different addresses, and a lookup that landed one
        // line off would be seen.
        for (size_t i = 0; i < c.names.size(); ++i)
            text += c.names[i] + u"=127.0.0." + core::IntToStr(int64_t(i % 250 + 1)) + u",9%,1\r\n";
        LoadScenario("path=vpnlist.php body=" + Escaped(core::EncodeText(text, c.encoding)));
        Tfrmmain* form = MakeMain(TypeLogin(u"demo", u"demo123"));
        ASSERT_TRUE(login_ok);
        ASSERT_TRUE(nodeini);
        EXPECT_EQ(AreaNames(*nodeini), (std::vector<String>{u"华东"}));
        EXPECT_EQ(NodeNames(*nodeini, u"华东"), c.names);
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(FindNode(*nodeini, u"华东", c.names[i]).ip, u"127.0.0." + core::IntToStr(int64_t(i % 250 + 1)))
                << core::ToUtf8(c.names[i]);
        // The count must agree before the loop below may index the list box by the names.
        ASSERT_EQ(form->IPAddrTxt->Items().Count(), int(c.names.size()));
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(form->IPAddrTxt->Items()[int(i)], c.names[i]);
        ForgetClosedWindow();
    }
}

// Asks for the close from inside the node list's download: the request waits in the queue while
// the list is parsed.
class ClosingTransport : public HttpTransport {
public:
    // Empty until the test sets it; Get then leaves it out and just passes the request on.
    std::function<void()> close;
    HttpReply Get(const String& url, unsigned timeout) override
    {
        // The close is asked for before the request goes on to the service, so the list still
        // arrives and nothing but the waiting close can keep the login from succeeding.
        if (url.find(u"vpnlist.php") != String::npos && close)
            close();
        return SystemTransport().Get(url, timeout);
    }
    HttpReply Post(const String& url, const std::string& body, unsigned timeout) override
    {
        return SystemTransport().Post(url, body, timeout);
    }
};

TEST_F(LoginTest, ACloseAskedDuringTheNodeListEndsTheProgram)
{
    // All three ways post their message. A sent one would be handled at once, inside the download,
    // and not wait in the queue until later.
    const struct {
        const char* name;
        std::function<void(Tfrmlogin&)> close;
    } cases[] = {
        {"WM_CLOSE", [](Tfrmlogin& login) { PostMessageW(login.Handle(), WM_CLOSE, 0, 0); }},
        {"Esc", [](Tfrmlogin& login) { PostMessageW(login.edt_user->Handle(), WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"close button", [](Tfrmlogin& login) { PostMessageW(login.btn_exit->Handle(), BM_CLICK, 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClosingTransport transport;
        SetTransport(&transport);
        MakeMain([&](Tfrmlogin& login) {
            // Refers to the login window and the case by reference, so it may run only while
            // MakeMain does; the transport is taken out right after.
            transport.close = [&login, &c] { c.close(login); };
            login.edt_user->SetText(u"demo");
            login.edt_pass->SetText(u"demo123");
            // A posted click starts the login from the window's message loop, not from inside this
            // callback.
            PostMessageW(login.btn_login->Handle(), BM_CLICK, 0, 0);
        });
        SetTransport(nullptr);
        EXPECT_FALSE(login_ok);
        EXPECT_EQ(nodeini, nullptr);
        ASSERT_FALSE(exits.empty());
        for (int code : exits)
            EXPECT_EQ(code, 0);
        ForgetClosedWindow();
    }
}

TEST_F(LoginTest, FailedLoginThenEscEndsTheProgram)
{
    MakeMain(TypeLogin(u"demo", u"wrong"));
    EXPECT_FALSE(login_ok);
    ASSERT_EQ(m_box.Calls().size(), 1u);
    EXPECT_EQ(m_box.Calls()[0].text, u"用户名或密码错误");
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits.front(), 0);
}

// A list refused for its size is refused as a list that did not come: nothing of the login is
// kept, saved or shown.
TEST_F(LoginTest, AListRefusedForItsSizeKeepsNothingOfTheLogin)
{
    // Two causes with one outcome expected: the download fails, or the list arrives but a budget
    // of 0 leaves no room for it.
    const struct {
        const char* name;
        std::string scenario;
        uint64_t budget;
    } cases[] = {
        {"list did not come", "path=vpnlist.php status=500", kAreaListBudget},
        {"list over the budget", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        // With the key gone beforehand, the marker for a missing user name proves that this login
        // saved nothing, although it was asked to remember.
        DeleteSavedLoginKey();
        m_box.Clear();
        LoadScenario(c.scenario);
        area_list_budget = c.budget;
        Tfrmmain* form = MakeMain(TypeLogin(u"demo", u"demo123", true));
        EXPECT_FALSE(login_ok);
        EXPECT_EQ(str_user, u"");
        EXPECT_EQ(RegString(u"username"), u"<missing>");
        EXPECT_EQ(form->userlabel->Caption(), u"");
        ForgetClosedWindow();
    }
}

// Hands the service's answers but for the node list, which the test makes (the substitute service
// keeps its data below 4 MiB): its bytes as received.
class ListTransport : public HttpTransport {
public:
    std::string list;
    HttpReply Get(const String& url, unsigned timeout) override { return SystemTransport().Get(url, timeout); }
    HttpBytes GetBytes(const String& url, unsigned timeout) override
    {
        // The list is handed over as bytes, so the client has to find the encoding by the mark
        // itself; that decoding is what the marked lists are about.
        if (url.find(u"vpnlist.php") != String::npos)
            return {true, list};
        return SystemTransport().GetBytes(url, timeout);
    }
    HttpReply Post(const String& url, const std::string& body, unsigned timeout) override
    {
        return SystemTransport().Post(url, body, timeout);
    }
};

// Lines "[<n>名]" in UTF-8, or "[<n>资]" in UTF-16, whose bytes read in the ANSI code page take the
// "]" (and the mark the first "[") into a double-byte character: no header shows in the reply as
// the transport decodes it, and each is one in the document.
std::string MarkedAreas(core::TextEncoding encoding, int areas)
{
    String text;
    // The longest line at 420000 areas, "[419999名]" with its line break, has 11 characters, so 12
    // for each line spares the text from growing again.
    text.reserve(size_t(areas) * 12);
    // In UTF-8 名 ends in the byte 8D, which in code page 936 leads a pair and takes the following
    // 5D, the "]". 资 is U+8D44, in UTF-16LE the bytes 44 8D, so there too 8D stands right before
    // the 5D.
    const char16_t* letter = encoding == core::TextEncoding::Utf8 ? u"名]\r\n" : u"资]\r\n";
    for (int i = 0; i < areas; ++i)
        text += u"[" + core::IntToStr(i) + letter;
    return core::EncodeText(text, encoding);
}

// One area of that many nodes "<n>=1".
std::string ManyNodes(int nodes)
{
    std::string text = "[area]\r\n";
    text.reserve(size_t(nodes) * 20);
    for (int i = 0; i < nodes; ++i)
        text += std::to_string(i) + "=1\r\n";
    return text;
}

// That many areas whose names have that many letters.
std::string AreasOfLongNames(int areas, size_t letters)
{
    // All the areas bear the same name and hold one node each. 129 areas of 32768 letters make the
    // 4,227,072 letters of the case below.
    std::string text;
    for (int i = 0; i < areas; ++i)
        text += "[" + std::string(letters, 'x') + "]\r\nn=1.2.3.4,9%,1\r\n";
    return text;
}

// A list the main window could not hold, or with names too long to show, is refused before anything
// of the login is kept: the saved login of the user before stays as it was, whatever this one
// ticked, and nothing shows in the main window. The marked lists are over the real budget only as
// their document reads them.
TEST_F(LoginTest, ARefusedListLeavesTheSavedLoginAsItWas)
{
    const struct {
        const char* name;
        std::string list;
    } cases[] = {
        {"marked UTF-8, brackets taken", MarkedAreas(core::TextEncoding::Utf8, 420000)},
        {"marked UTF-16, brackets taken", MarkedAreas(core::TextEncoding::Utf16LE, 420000)},
        {"one area of millions of nodes", ManyNodes(3000000)},
        {"an area name of 30,000,000 letters", "[" + std::string(30000000, 'x') + "]\r\nn=1.2.3.4,9%,1\r\n"},
        {"area names of 4,227,072 letters in all", AreasOfLongNames(129, 32768)},
    };
    // Made once before the loop, so that the end of each round can compare the stored text itself:
    // even saving the same password anew under other bytes would be noticed.
    const String otherPassword = ProtectPassword(u"other123");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        {
            // The other user's login is written anew in each round, so a case that damaged it
            // cannot spoil the next one.
            support::Registry registry(support::HKeyCurrentUser);
            ASSERT_TRUE(registry.OpenKey(u"\\Software\\vavovav", true));
            registry.WriteBool(u"savepassword", true);
            registry.WriteString(u"username", u"other");
            registry.WriteString(u"password", otherPassword);
        }
        ListTransport transport;
        transport.list = c.list;
        SetTransport(&transport);
        Tfrmmain* form = MakeMain(TypeLogin(u"demo", u"demo123", true));
        SetTransport(nullptr);
        EXPECT_FALSE(login_ok);
        EXPECT_FALSE(nodeini);
        // Without a message box an empty text is compared, which fails the check but does not
        // index an empty list; the round still goes on to its remaining checks and closing steps.
        EXPECT_EQ(m_box.Calls().empty() ? String() : m_box.Calls()[0].text, String(kNetworkMessage));
        EXPECT_EQ(str_user, u"");
        EXPECT_EQ(str_pass, u"");
        EXPECT_EQ(form->userlabel->Caption(), u"");
        EXPECT_TRUE(RegSave());
        EXPECT_EQ(RegString(u"username"), u"other");
        EXPECT_EQ(RegString(u"password"), otherPassword);
        ForgetClosedWindow();
    }
}

} // namespace
} // namespace client::test
