// The connect dialog component against a registry in memory: label sets, the login values and the
// server history kept in the registry (with the fallback path), Execute's saving and restoring of
// the connection's login values, and the connection's use of the dialog.
#include "data/access/components/connectdialog.h"

#include "core/stringlist.h"
#include "data/access/components/accessutils.h"
#include "data/access/test/logintesting.h"
#include "data/storage/recordstore.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <memory>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The tests seed and check the server history under a key without a trailing backslash, and the
// login values under one that ends in it. The application title can then be appended directly to
// the login key, as the design host test does.
const String kHistory = u"Software\\Tamsel\\ClientTests\\Connect";
const String kLogin = u"Software\\Tamsel\\ClientTests\\Connect\\";

// Copies the list into a vector, so that one EXPECT_EQ checks the count, the order and the texts
// together.
std::vector<String> Lines(const core::Strings& List)
{
    std::vector<String> lines;
    for (int i = 0; i < List.Count(); ++i)
        lines.push_back(List[i]);
    return lines;
}

TEST(ConnectDialog, DefaultsAndTheTextsOfEveryLabelSet)
{
    TCustomConnectDialog dialog;
    EXPECT_EQ(dialog.Retries(), 3);
    EXPECT_FALSE(dialog.SavePassword());
    EXPECT_TRUE(dialog.StoreLogInfo());
    EXPECT_TRUE(TDBAccessUtils::GetNeedConnect(&dialog));
    EXPECT_EQ(dialog.LabelSet(), lsEnglish);
    EXPECT_EQ(dialog.Connection(), nullptr);

    // The texts of a row stand in the order in which the loop below reads them back: caption, user
    // name, password, server, connect button, cancel button. A new row has to keep that order.
    const struct {
        TLabelSet Set;
        std::vector<String> Texts;
    } cases[] = {
        {lsEnglish, {u"Connect", u"User Name", u"Password", u"Server", u"Connect", u"Cancel"}},
        {lsFrench, {u"Ouverture de session", u"Nom utilisateur", u"Mot de passe", u"Serveur", u"Ok", u"Annuler"}},
        {lsGerman, {u"Anmeldung", u"Benutzername", u"Kennwort", u"Host-Zeichenfolge", u"Ok", u"Abbrechen"}},
        {lsItalian, {u"Connessione", u"Nome Utente", u"Parola d'ordine", u"Stringa Conn.Host", u"Ok", u"Elimina"}},
        {lsPolish, {u"Rejestracja", u"Uiytkowhik", u"Hasio", u"Opis hosta", u"Ok", u"Anuluj"}},
        {lsPortuguese, {u"Iniciar Sessão", u"Nome do Usuário", u"Senha", u"Servidor", u"Ok", u"Cancelar"}},
        {lsRussian, {u"Соединение", u"Имя", u"Пароль", u"Сервер", u"Соединить", u"Отмена"}},
        {lsSpanish, {u"Conectar", u"Usuario", u"Clave", u"Cadena Conexiyn", u"Ok", u"Cancelar"}},
    };
    // One dialog goes through all the sets in turn, so a text left over from the previous set
    // shows up wherever the two sets differ.
    for (const auto& c : cases) {
        dialog.SetLabelSet(c.Set);
        EXPECT_EQ(dialog.LabelSet(), c.Set);
        EXPECT_EQ((std::vector<String>{dialog.Caption(), dialog.UsernameLabel(), dialog.PasswordLabel(),
                                       dialog.ServerLabel(), dialog.ConnectButton(), dialog.CancelButton()}),
                  c.Texts);
    }
    // A value without texts of its own reads the English ones.
    EXPECT_EQ(LabelSetTextId(TLabelSet(42), 5), 105);
}

TEST(ConnectDialog, WritingATextSwitchesToCustomAndALabelSetRestoresAllSix)
{
    TCustomConnectDialog dialog;
    // Writing one text is enough to leave the English set; the other five are not touched here.
    dialog.SetCaption(u"登录");
    EXPECT_EQ(dialog.LabelSet(), lsCustom);
    EXPECT_EQ(dialog.Caption(), u"登录");
    dialog.SetLabelSet(lsCustom);
    EXPECT_EQ(dialog.Caption(), u"登录");  // custom loads nothing
    // The cancel button was never written by hand, the caption was; checking both shows that a
    // label set replaces written and unwritten texts alike.
    dialog.SetLabelSet(lsGerman);
    EXPECT_EQ(dialog.Caption(), u"Anmeldung");
    EXPECT_EQ(dialog.CancelButton(), u"Abbrechen");

    // Texts read from a stream keep the label set.
    dialog.BeginLoad();
    // The same kind of write that switched to lsCustom above leaves the set alone once BeginLoad
    // has been called.
    dialog.SetServerLabel(u"Host");
    EXPECT_EQ(dialog.LabelSet(), lsGerman);
}

// A provider's dialog, which may add to the texts of a label set.
class TProviderConnectDialog : public TCustomConnectDialog {
public:
    // Records each call of the override in order, so that a test can check both which set was
    // applied and how often.
    std::vector<TLabelSet> applied;
    void ApplyLabelSet(TLabelSet Value) override
    {
        applied.push_back(Value);
        // The base version loads the texts; without this call the recorder would see the set but
        // the dialog would have no texts from it.
        TCustomConnectDialog::ApplyLabelSet(Value);
    }
};

// A new dialog's English texts come through its own class's ApplyLabelSet, once, although the base
// is constructed before the provider's part of it.
TEST(ConnectDialog, AProviderDialogLoadsItsStartingTextsItself)
{
    TProviderConnectDialog dialog;
    // A virtual call made inside the base constructor would run the base version and leave applied
    // empty. The check of applied comes after the texts are read, so loading them on the first
    // read satisfies it too.
    EXPECT_EQ(dialog.Caption(), u"Connect");
    EXPECT_EQ(dialog.CancelButton(), u"Cancel");
    // A single entry also shows that reading the second text did not apply the set again.
    EXPECT_EQ(dialog.applied, std::vector<TLabelSet>{lsEnglish});
}

TEST(ConnectDialog, SuccessfulServerGoesFirstInTheHistoryWithoutItsOlderCopy)
{
    MemoryRegistryGuard registry;
    // The server saved below is "a", which matches "A" in Server 2 because case is ignored. The
    // old copy drops out, the new spelling goes first, and B and C keep their order: a, B, C.
    registry.Hive->Keys[kHistory] = {{u"Server 1", u"B"}, {u"Server 2", u"A"}, {u"Server 3", u"C"}};
    TLoginConnection connection;
    TTestConnectDialog dialog;
    dialog.SetConnection(&connection);
    connection.SetServer(u"a");
    TDBAccessUtils::SaveServerListToRegistry(&dialog);
    core::StringList list;
    dialog.LoadServerList(list);
    EXPECT_EQ(Lines(list), (std::vector<String>{u"a", u"B", u"C"}));

    // Entries past the new count stay as they were; an empty server saves nothing.
    registry.Hive->Keys[kHistory][u"Server 4"] = u"old";
    // The key now holds Server 1 to 3 from the first save and the Server 4 put in by hand. Saving
    // an empty server must leave that at four entries.
    connection.SetServer(u"");
    TDBAccessUtils::SaveServerListToRegistry(&dialog);
    EXPECT_EQ(registry.Hive->Keys[kHistory].size(), 4u);
}

TEST(ConnectDialog, HistoryThatCannotBeOpenedLeavesTheListAlone)
{
    MemoryRegistryGuard registry;
    // Makes the history key one that cannot be opened, which is a different case from a key that
    // is missing or empty.
    registry.Hive->Locked.insert(kHistory);
    TTestConnectDialog dialog;
    core::StringList list;
    // The entry put in beforehand tells a list left alone from one that was cleared; an empty list
    // could not show the difference.
    list.Add(u"kept");
    dialog.LoadServerList(list);
    EXPECT_EQ(Lines(list), std::vector<String>{u"kept"});
    dialog.GetServerList(list);
    EXPECT_EQ(Lines(list), std::vector<String>{u"kept"});
}

TEST(ConnectDialog, ReadingFallsBackToTheOtherMakersPathWritingUsesTheFirst)
{
    MemoryRegistryGuard registry;
    // Only this key exists at first; the dialog below is given a different path, so "legacy" can
    // reach the list only through the fallback.
    registry.Hive->Keys[u"Software\\Vornick\\ClientTests\\Connect"] = {{u"Server 1", u"legacy"}};
    TTestConnectDialog dialog(u"Software\\TAMSEL\\ClientTests\\");
    core::StringList list;
    dialog.LoadServerList(list);
    EXPECT_EQ(Lines(list), std::vector<String>{u"legacy"});

    TLoginConnection connection;
    dialog.SetConnection(&connection);
    connection.SetServer(u"new");
    // Saving starts from the history as it is read, fallback included. "legacy" is therefore
    // carried over as Server 2 behind "new", and the result is written under the dialog's own
    // path.
    TDBAccessUtils::SaveServerListToRegistry(&dialog);
    EXPECT_EQ(registry.Hive->Keys[u"Software\\TAMSEL\\ClientTests\\Connect"],
              (std::map<String, String>{{u"Server 1", u"new"}, {u"Server 2", u"legacy"}}));
}

TEST(ConnectDialog, ExecuteWithoutConnectionOrDisplay)
{
    TCustomConnectDialog dialog;
    // The try block is used to check the message as well as the type; ADD_FAILURE is reached only
    // if Execute returns without throwing.
    try {
        dialog.Execute();
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Connection is not defined");
    }
    MemoryRegistryGuard registry;
    // The stored values differ from those of the connection, so any that were loaded and not put
    // back would show in the checks after Execute.
    registry.Hive->Keys[kLogin] = {{u"Username", u"stored"}, {u"Server", u"db"}};
    TLoginConnection connection;
    connection.SetUsername(u"scott");
    connection.SetPassword(u"tiger");
    TTestConnectDialog test;
    test.SetConnection(&connection);
    // No display procedure is installed in this test, so Execute answers false, and the connection
    // ends up with the values it had before.
    EXPECT_FALSE(test.Execute());
    EXPECT_EQ(connection.GetUsername(), u"scott");
    EXPECT_EQ(connection.Password(), u"tiger");
    EXPECT_EQ(connection.GetServer(), u"");
}

TEST(ConnectDialog, ExecuteHandsTheStoredLoginToTheDisplayAndStoresASuccess)
{
    // The registry holds "SCOTT". Typed "scott" counts as the same user because case is ignored,
    // so the password depends on SavePassword alone; "other" is a different user, and its password
    // is cleared even though SavePassword is set.
    const struct {
        const char16_t* Typed;     // the connection's user name before Execute
        bool SavePassword;
        const char16_t* Shown;     // the password the display sees
    } cases[] = {
        {u"scott", false, u""},      // outside a design environment the password is not kept
        {u"scott", true, u"tiger"},  // kept on request
        {u"other", true, u""},       // a stored user name that differs clears it
    };
    // The registry, connection and dialog are made anew for each row, so nothing stored by one row
    // reaches the next.
    for (const auto& c : cases) {
        MemoryRegistryGuard registry;
        registry.Hive->Keys[kLogin] = {{u"Username", u"SCOTT"}, {u"Server", u"db"}};
        TLoginConnection connection;
        connection.SetUsername(c.Typed);
        connection.SetPassword(u"tiger");
        TTestConnectDialog dialog;
        dialog.SetConnection(&connection);
        dialog.SetSavePassword(c.SavePassword);
        String shownUser, shownPassword, shownServer;
        // The display copies what it was handed before it changes anything. The server and
        // password it then sets stand for the user's input, and true stands for OK.
        DialogProcGuard proc([&](TCustomConnectDialog& d) {
            shownUser = d.Connection()->GetUsername();
            shownPassword = d.Connection()->Password();
            shownServer = d.Connection()->GetServer();
            d.Connection()->SetServer(u"db2");
            d.Connection()->SetPassword(u"pw");
            return true;
        });
        EXPECT_TRUE(dialog.Execute());
        // The stored name replaces the typed one in every row, including the one where "other" was
        // typed.
        EXPECT_EQ(shownUser, u"SCOTT");
        EXPECT_EQ(shownPassword, c.Shown) << core::ToUtf8(c.Typed) << c.SavePassword;
        EXPECT_EQ(shownServer, u"db");
        // The login values stay in the connection and go to the registry, never the password.
        EXPECT_EQ(connection.GetServer(), u"db2");
        // The whole map is compared, so an additional value under the key, such as a password,
        // would fail the check.
        EXPECT_EQ(registry.Hive->Keys[kLogin], (std::map<String, String>{{u"Username", u"SCOTT"}, {u"Server", u"db2"}}));
        EXPECT_EQ(registry.Hive->Keys[kHistory], (std::map<String, String>{{u"Server 1", u"db2"}}));
    }
}

TEST(ConnectDialog, DesignHostLoadsStoredValuesOnlyForAnEmptyUserName)
{
    MemoryRegistryGuard registry;
    // With an application title set, the login values are read from the key with that title
    // appended. "Designer 7" counts as a design environment through the entry "designer": part of
    // the title is enough, and case is ignored.
    ApplicationTitleProc = [](String& Title) { Title = u"Designer 7"; };
    DesignHostTitles = {u"designer"};
    const String key = kLogin + u"Designer 7";
    registry.Hive->Keys[key] = {{u"Username", u"stored"}};
    TLoginConnection connection;
    connection.SetUsername(u"typed");
    connection.SetPassword(u"pw");
    TTestConnectDialog dialog;
    dialog.SetConnection(&connection);
    String shownUser, shownPassword;
    // Answering false makes the dialog put the login values back, so the second Execute below
    // starts from the same password as the first.
    DialogProcGuard proc([&](TCustomConnectDialog& d) {
        shownUser = d.Connection()->GetUsername();
        shownPassword = d.Connection()->Password();
        return false;
    });
    dialog.Execute();
    EXPECT_EQ(shownUser, u"typed");
    EXPECT_EQ(shownPassword, u"pw");  // a design environment keeps it
    // With the user name empty there is nothing typed to protect, and the stored name is loaded.
    connection.SetUsername(u"");
    dialog.Execute();
    EXPECT_EQ(shownUser, u"stored");
    // These are globals without a guard object, so they are reset by hand; otherwise later tests
    // would run as a design environment with this title.
    DesignHostTitles.clear();
    ApplicationTitleProc = nullptr;
}

TEST(ConnectDialog, RefusalOrFailureOfTheDisplayPutsTheLoginValuesBack)
{
    MemoryRegistryGuard registry;
    registry.Hive->Keys[kLogin] = {{u"Username", u"stored"}, {u"Server", u"db"}};
    TLoginConnection connection;
    connection.SetUsername(u"u");
    connection.SetPassword(u"p");
    connection.SetServer(u"s");
    TTestConnectDialog dialog;
    dialog.SetConnection(&connection);
    // The display captures this flag by reference, so one installed procedure serves both the
    // refusing and the throwing run.
    bool fail = false;
    DialogProcGuard proc([&](TCustomConnectDialog& d) {
        // The password is changed before either way out, so putting the values back has to undo
        // the display's edits as well as the loaded "stored" and "db".
        d.Connection()->SetPassword(u"typed");
        if (fail)
            throw core::Exception(u"display broke");
        return false;
    });
    // Both runs use the same connection, so the second one also depends on the first having
    // restored u, p and s.
    for (bool f : {false, true}) {
        fail = f;
        if (f)
            EXPECT_THROW(dialog.Execute(), core::Exception);
        else
            EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(connection.GetUsername(), u"u");
        EXPECT_EQ(connection.Password(), u"p");
        EXPECT_EQ(connection.GetServer(), u"s");
    }
    // count is used because indexing Keys would create the missing entry and hide the answer.
    EXPECT_EQ(registry.Hive->Keys.count(kHistory), 0u);
}

class TListEnumerator : public TCRServerEnumerator {
public:
    void GetServerList(core::Strings& List) override
    {
        // Clearing first makes the result exactly "found", even though the test passes in a list
        // that still holds the history.
        List.Clear();
        List.Add(u"found");
    }
};

class TEnumeratingDialog : public TTestConnectDialog {
public:
    // Returns a function that makes the enumerator, not an enumerator. The dialog can thus create
    // one only when it needs it, and it holds the object it made.
    TCRServerEnumeratorClass ServerEnumeratorClass() const override
    {
        return []() -> std::unique_ptr<TCRServerEnumerator> { return std::make_unique<TListEnumerator>(); };
    }
};

TEST(ConnectDialog, ServerListFromTheEnumeratorOrTheHistory)
{
    MemoryRegistryGuard registry;
    registry.Hive->Keys[kHistory] = {{u"Server 1", u"hist"}};
    TEnumeratingDialog dialog;
    core::StringList list;
    // While the history is in use and has an entry, the list comes from there and no enumerator is
    // created, as the null pointer below shows.
    dialog.GetServerList(list);
    EXPECT_EQ(Lines(list), std::vector<String>{u"hist"});
    EXPECT_EQ(dialog.ServerEnumerator(), nullptr);

    TDBAccessUtils::SetUseServerHistory(&dialog, false);
    dialog.GetServerList(list);
    EXPECT_EQ(Lines(list), std::vector<String>{u"found"});
    TCRServerEnumerator* made = dialog.ServerEnumerator();
    dialog.GetServerList(list);
    EXPECT_EQ(dialog.ServerEnumerator(), made);  // of the provider's class already: kept

    // The provider-neutral enumerator lists nothing and the history answers.
    dialog.SetServerEnumerator(std::make_unique<TCRServerEnumerator>());
    core::StringList empty;
    TCRServerEnumerator().GetServerList(empty);
    EXPECT_EQ(empty.Count(), 0);
    core::Variant value;
    EXPECT_ANY_THROW(TCRServerEnumerator().SetProp(7, value));
    // The base dialog has no enumerator class to name, so a provider's dialog has to override
    // this, as TEnumeratingDialog does.
    EXPECT_ANY_THROW(TCustomConnectDialog().ServerEnumeratorClass());
}

TEST(ConnectDialog, ConnectionPromptsThroughTheDialogOnlyWithADisplayInstalled)
{
    MemoryRegistryGuard registry;
    // This has to be asked before the guard below installs a display; the same question to the
    // second connection then gives a class.
    TLoginConnection plain;
    EXPECT_EQ(plain.ConnectDialogClass(), nullptr);

    int shown = 0;
    DialogProcGuard proc([&](TCustomConnectDialog& d) {
        ++shown;
        EXPECT_TRUE(TDBAccessUtils::GetNeedConnect(&d));
        d.Connection()->SetPassword(u"secret");
        // The display connects by itself while Connect is still waiting for the dialog. The count
        // of one below shows that this does not prompt a second time.
        d.Connection()->PerformConnect();
        return true;
    });
    TLoginConnection connection;
    connection.SetUsername(u"scott");
    // An ASSERT, because without a dialog class the prompt checked below could not happen.
    ASSERT_NE(connection.ConnectDialogClass(), nullptr);
    connection.Connect();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(connection.Connected());
    // The dialog created by the connection has no path set, so its login key is just "Connect\",
    // unlike the keys used by the test dialog.
    EXPECT_EQ(registry.Hive->Keys[u"Connect\\"][u"Username"], u"scott");
}

// The display connects, as the form does on OK, and AfterConnect frees the connection; the display
// answers OK, or (a display of its own) that the user gave up. The dialog neither stores nor puts
// back login values of the freed connection, and the connect that asked for the dialog hears that
// the connection went.
TEST(ConnectDialog, AConnectInTheDisplayWhoseAfterConnectFreesTheConnectionTouchesItNoMore)
{
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "the display answers OK" : "the user gives up");
        MemoryRegistryGuard registry;
        // Declared before the connection, so the dialog outlives it whichever way the test ends.
        TTestConnectDialog dialog;
        auto connection = std::make_unique<TLoginConnection>();
        connection->SetUsername(u"scott");
        connection->SetConnectDialog(&dialog);
        // Captures the owning pointer by reference; resetting it destroys the connection while its
        // own connect is still running.
        connection->AfterConnect = [&connection](TCustomConnection&) { connection.reset(); };
        DialogProcGuard proc([&](TCustomConnectDialog& d) {
            d.Connection()->SetPassword(u"secret");
            // The connection is gone when this call returns, so the display must not use
            // d.Connection() afterwards and only gives its answer.
            d.Connection()->PerformConnect();
            return answer;
        });
        EXPECT_EQ(ErrorOf<core::Exception>([&] { connection->Connect(); }),
                  u"The connection was freed during its connect");
        EXPECT_FALSE(connection);
        // The dialog has let go of its pointer, which is what keeps it from storing or restoring
        // through a freed connection.
        EXPECT_EQ(dialog.Connection(), nullptr);
        EXPECT_EQ(registry.Hive->Keys.count(kLogin), 0u);
        EXPECT_EQ(registry.Hive->Keys.count(kHistory), 0u);
    }
}

} // namespace
