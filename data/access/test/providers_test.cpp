// The provider registry: the eleven descriptions, lookups by name, registering a provider class, the
// provider base class's answers, SetObjectProps per class row and the option lists of the SQLite test
// provider.
#include "data/access/net/access.h"
#include "data/access/components/providers.h"
#include "data/access/testing/sqlite.h"
#include "data/access/testing/sqlitecommand.h"
#include "data/access/testing/sqlitedataset.h"
#include "data/access/testing/sqliteprovider.h"
#include "data/access/testing/sqliteservice.h"
#include "data/storage/blob.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <thread>

using namespace data;
using namespace data::testing;
using core::String;

namespace {

// The tests run the registry of provider descriptions and the provider objects behind it. Registry
// tests go through Registry(), where a description has to exist before a provider class of that
// name can be registered, and they look at both lookups that return null and lookups that raise.
// The remaining tests build providers directly on the stack and ask them for factories, parameter
// objects and option lists. InitAccessUnits and DoneAccessUnits bracket each test, so what one
// registers is not meant to reach the next.
class ProvidersTest : public ::testing::Test {
protected:
    void SetUp() override { InitAccessUnits(); }
    void TearDown() override { DoneAccessUnits(); }
    // Asks for the registry at each use instead of keeping a pointer, so no test holds one across
    // SetUp or TearDown.
    TUniProviders& Registry() { return *UniProviders(); }
};

// Its name has no description among the start-up kinds, so registering it must be refused. It
// overrides no virtual function, which also makes it the probe for the base class's own answers.
struct TUnknownProvider : TUniProvider {
    static String GetProviderName() { return u"Nowhere"; }
};

TEST_F(ProvidersTest, StartUpDescribesElevenKindsAndRegistersNoProvider)
{
    // "SQL Server" is the one name here with a space, so only there do the names differ: short
    // name "SQLServer", unit "SQLServerUniProvider", component "TSQLServerUniProvider".
    const char16_t* names[] = {u"Access", u"Advantage", u"ASE", u"DB2", u"InterBase", u"MySQL",
                               u"ODBC", u"Oracle", u"PostgreSQL", u"SQL Server", u"SQLite"};
    for (const char16_t* name : names) {
        TUniProviderDesc* desc = Registry().FindProviderDesc(name);
        ASSERT_NE(desc, nullptr) << core::ToUtf8(name);
        EXPECT_EQ(desc->Provider(), nullptr);
        String shortName = name;
        std::erase(shortName, u' ');
        EXPECT_EQ(desc->ProviderShortName(), shortName);
        EXPECT_EQ(desc->ProviderUnitName(), shortName + u"UniProvider");
        EXPECT_EQ(desc->ProviderComponentName(), u"T" + shortName + u"UniProvider");
        // Only a dot followed by the unit name is looked for; the namespace in front of it is left
        // open.
        EXPECT_NE(desc->ProviderUnitNameCLR().find(u"." + shortName + u"UniProvider"), String::npos);
    }
    core::StringList providers;
    // The leftover entry shows that the list is cleared even when there is no name to add.
    providers.Add(u"stale");
    Registry().GetProviderNames(providers);
    EXPECT_EQ(providers.Count(), 0);
    // A kind that is described but has no provider yet gives null, not an exception.
    EXPECT_EQ(Registry().GetProvider(u"SQLite"), nullptr);
}

TEST_F(ProvidersTest, NamesMatchIgnoringAsciiCase)
{
    // The lookup goes by the full name alone: "SQL SERVER" is found, while "SQLServer", the short
    // name of the same kind, is not.
    struct Case { const char16_t* name; const char16_t* found; } cases[] = {
        {u"sqlite", u"SQLite"}, {u"SQL SERVER", u"SQL Server"}, {u"SQLServer", nullptr}, {u"", nullptr},
        {u"SQLİte", nullptr},  // a non-ASCII capital is no match
    };
    for (const Case& c : cases) {
        TUniProviderDesc* desc = Registry().FindProviderDesc(c.name);
        // Null on either side becomes "none", so a miss compares and prints like a name.
        EXPECT_EQ(desc ? desc->ProviderName() : String(u"none"), c.found ? String(c.found) : String(u"none"))
            << core::ToUtf8(c.name);
    }
    // Where FindProviderDesc answers null, GetProviderDesc raises with the name as it was asked
    // for.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { Registry().GetProviderDesc(u"Paradox"); }),
              u"Paradox is not a valid provider name");
}

TEST_F(ProvidersTest, RegisteringADescriptionTwiceKeepsTheFirst)
{
    Registry().RegisterProviderDesc(u"Extra", u"Extra", u"", u"first", u"");
    // "EXTRA" equals "Extra" when case is ignored, so this call changes nothing and raises
    // nothing. Two fields are checked below, so that a partial overwrite would show too.
    Registry().RegisterProviderDesc(u"EXTRA", u"Other", u"", u"second", u"");
    EXPECT_EQ(Registry().GetProviderDesc(u"extra")->AssemblyName(), u"first");
    EXPECT_EQ(Registry().GetProviderDesc(u"extra")->ProviderShortName(), u"Extra");
}

TEST_F(ProvidersTest, ProviderClassRegistersAndUnregisters)
{
    // Registration needs a description of the same name, and "Nowhere" has none.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { Registry().RegisterProvider(UniProviderOf<TUnknownProvider>()); }),
              u"Nowhere is not a valid provider name");

    Registry().RegisterProvider(UniProviderOf<TSQLiteUniProvider>());
    core::StringList names;
    Registry().GetProviderNames(names);
    // One line only: the ten kinds described without a provider are not listed.
    EXPECT_EQ(names.Text(), u"SQLite\r\n");
    TUniProvider* provider = Registry().GetProvider(u"sqlite");
    ASSERT_NE(dynamic_cast<TSQLiteUniProvider*>(provider), nullptr);
    EXPECT_EQ(provider->Owner(), nullptr);

    // The provider pointer obtained above is not used from here on.
    Registry().UnRegisterProvider(UniProviderOf<TSQLiteUniProvider>());
    Registry().GetProviderNames(names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(Registry().GetProvider(u"SQLite"), nullptr);
}

TEST_F(ProvidersTest, RegistryIsSafeFromManyThreads)
{
    std::vector<std::thread> threads;
    // Four threads of 200 rounds make 800 registrations over ten names, so most of them meet a
    // name already present while other threads add and search. The thread number is captured by
    // value because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                Registry().RegisterProviderDesc(u"Kind" + core::IntToStr(i % 10), u"K", u"", u"", u"");
                EXPECT_NE(Registry().FindProviderDesc(t % 2 ? u"oracle" : u"MySQL"), nullptr);
            }
        });
    // All threads must be joined before the final lookups, and before the vector goes: destroying
    // a joinable std::thread ends the program.
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(Registry().FindProviderDesc(u"kind" + core::IntToStr(i)), nullptr);
}

TEST_F(ProvidersTest, BaseClassAnswers)
{
    TUnknownProvider provider;
    EXPECT_FALSE(provider.IsDatabaseSupported());
    EXPECT_FALSE(provider.IsPortSupported());
    EXPECT_FALSE(provider.IsDataSetNeedTransaction());
    EXPECT_TRUE(provider.IsInOutParamSupported());
    EXPECT_TRUE(provider.IsPoolingSupported());
    EXPECT_FALSE(provider.NeedRecreateProcCall());
    // These have no default, so a provider class must override them; the flags above do have one.
    EXPECT_THROW(provider.GetConnectionClass(), core::EAbstractError);
    EXPECT_THROW(provider.GetConnectionOptions(), core::EAbstractError);
    EXPECT_THROW(provider.ProviderName(), core::Exception);

    // The first call returns a factory and the second makes the object. Getting an alerter
    // therefore succeeds, and the refusal comes only when it is used.
    std::unique_ptr<TCRAlerter> alerter = provider.GetAlerterClass()();
    const String notSupported = u"Event notification is not supported by DBMS or provider";
    EXPECT_EQ(ErrorOf<core::Exception>([&] { alerter->Start(); }), notSupported);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { alerter->Stop(); }), notSupported);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { alerter->SendEvent(u"e", u"m"); }), notSupported);

    TConnectDialogService service;
    EXPECT_EQ(service.GetConnectMode(), 1);
    EXPECT_FALSE(service.UseDatabaseHistory());
    EXPECT_EQ(service.GetDefaultDatabase(), u"");
    EXPECT_TRUE(service.UsernameEnabled() && service.PasswordEnabled() && service.ServerEnabled() &&
                service.DatabaseEnabled() && service.PortEnabled());
    core::Variant value;
    // rfind with position 0 tests for a prefix: the message must begin with the property's number,
    // and its remaining words are not fixed.
    EXPECT_EQ(ErrorOf<core::Exception>([&] { service.GetProp(7, value); }).rfind(u"7 ", 0), 0u);
}

// A provider whose wide memos are held in variants: CreateParamObject makes what the class names.
struct TVariantMemoProvider : TUnknownProvider {
    // Only wide memos are redirected; other types keep the base class's choice, as the ftBlob case
    // of this provider checks.
    TSharedObjectClass GetParamObjectClass(const TDAParam& Param) const override
    {
        return Param.DataType() == ftWideMemo ? NewSharedObject<TVariantObject> : TUnknownProvider::GetParamObjectClass(Param);
    }
};

TEST_F(ProvidersTest, ParamObjectClassByDataTypeAndObjectsOfThatClass)
{
    TUnknownProvider provider;
    TVariantMemoProvider variantMemos;
    struct Case {
        TUniProvider* provider;
        TFieldType type;
        TSharedObjectClass expected;
        // Tells ftMemo from ftWideMemo, which share the class TBlob and differ only in this flag
        // of the created object.
        bool unicode;
    } cases[] = {
        {&provider, ftBlob, NewSharedObject<TCompressedBlob>, false},
        {&provider, ftMemo, NewSharedObject<TBlob>, false},
        {&provider, ftWideMemo, NewSharedObject<TBlob>, true},
        {&variantMemos, ftWideMemo, NewSharedObject<TVariantObject>, false},
        {&variantMemos, ftBlob, NewSharedObject<TCompressedBlob>, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        TDAParam param;
        param.SetDataType(c.type);
        EXPECT_EQ(c.provider->GetParamObjectClass(param), c.expected);
        TSharedObject* object = c.provider->CreateParamObject(param);
        TSharedObject* sample = c.expected();
        // typeid of the dereferenced pointers compares the objects' actual classes, not the
        // declared TSharedObject.
        EXPECT_TRUE(typeid(*object) == typeid(*sample));
        // The caller holds the only reference, hence the Release calls below.
        EXPECT_EQ(object->RefCount(), 1);
        auto* blob = dynamic_cast<TBlob*>(object);
        // An object that is no TBlob gives a null pointer and so false, which is what the
        // TVariantObject case expects.
        EXPECT_EQ(blob && blob->IsUnicode(), c.unicode);
        sample->Release();
        object->Release();
    }
    // Types that need no shared object are refused by both functions with the same message.
    for (TFieldType type : {ftInteger, ftString, ftUnknown}) {
        TDAParam param;
        param.SetDataType(type);
        EXPECT_EQ(ErrorOf<core::Exception>([&] { provider.GetParamObjectClass(param); }), u"Unknown data type");
        EXPECT_EQ(ErrorOf<core::Exception>([&] { provider.CreateParamObject(param); }), u"Unknown data type");
    }
}

TEST_F(ProvidersTest, SetObjectPropsUsesTheListOfTheObjectsClass)
{
    TSQLiteUniProvider provider;
    core::StringList options;
    // One list serves every object below. Names work with the provider's prefix or without it, and
    // entries meant for another class are passed over without an error.
    options.SetText(u"SQLite.ConvertEOL=True\r\nQuoteNames=True\r\nExtendedFieldsInfo=False");

    std::unique_ptr<TCRConnection> connection = provider.GetConnectionClass()();
    provider.SetObjectProps(connection.get(), options, false);
    EXPECT_TRUE(connection->ConvertEOL());

    std::unique_ptr<TCRCommand> command = provider.GetCommandClass()();
    provider.SetObjectProps(command.get(), options, true);
    EXPECT_TRUE(command->QuoteNames());

    // The record set takes the data set options of its class, and its command those of the command's
    // class from the same list.
    std::unique_ptr<TCRRecordSet> recordSet = provider.GetRecordSetClass()();
    // Set to true first, so that the False from the list is seen to arrive and cannot be mistaken
    // for a default.
    recordSet->SetProp(PropExtendedFieldsInfo, true);
    options.Add(u"EnableBCD=True");
    provider.SetObjectProps(recordSet.get(), options, false);
    EXPECT_FALSE(recordSet->ExtendedFieldsInfo());
    EXPECT_TRUE(recordSet->GetCommand()->EnableBCD());
    EXPECT_FALSE(recordSet->GetCommand()->QuoteNames());  // an SQL option, not a data set one

    // The dataset service takes the data set options of its class.
    std::vector<String> reached;
    // Bound to the service's class alone; its handler notes the target's class and the value, so
    // the single entry "TSQLiteDADataSetService=7" proves one assignment to the right object.
    auto probe = std::make_unique<TOption>(u"Probe", 0, TClassArray{typeid(TSQLiteDADataSetService)}, 0);
    probe->OnAssignValue = [&](core::Object* Target, const core::Variant& Value) {
        reached.push_back(Target->ClassName() + u"=" + Value.AsString());
    };
    // The list takes ownership and probe is null afterwards, so the handler has to be set before
    // this.
    provider.GetDataSetOptions().Add(std::move(probe));
    options.Add(u"Probe=7");
    TSQLiteDADataSet dataSet;
    std::unique_ptr<TDataSetService> service = provider.GetDataSetServiceClass()(&dataSet);
    provider.SetObjectProps(dynamic_cast<TDADataSetService*>(service.get()), options, true);
    EXPECT_EQ(reached, std::vector<String>{u"TSQLiteDADataSetService=7"});

    // An unrelated object is left alone.
    core::StringList unrelated;
    EXPECT_NO_THROW(provider.SetObjectProps(&unrelated, options, true));
    EXPECT_EQ(unrelated.Count(), 0);
}

TEST_F(ProvidersTest, OptionListsAreMadeOnceWithTheProviderPrefix)
{
    TSQLiteUniProvider provider;
    // Addresses are kept so that the later calls can be checked to return the same lists, not
    // equal copies; index 5 is the dump list and index 0 the connection list.
    TOptionsList* lists[] = {&provider.GetConnectionOptions(), &provider.GetSQLOptions(),
                             &provider.GetDataSetOptions(), &provider.GetScriptOptions(),
                             &provider.GetLoaderOptions(), &provider.GetDumpOptions(),
                             &provider.GetAlerterOptions()};
    for (TOptionsList* list : lists)
        EXPECT_EQ(list->Prefix(), u"SQLite");
    EXPECT_EQ(&provider.GetDumpOptions(), lists[5]);
    EXPECT_EQ(&provider.GetConnectionOptions(), lists[0]);
    // Options, too, are found whatever the case of the name: this is ConvertEOL.
    EXPECT_NE(provider.GetConnectionOptions().OptionByName(u"converteol"), nullptr);
    // A list without options still exists and carries the prefix, as the loop above checked.
    EXPECT_EQ(provider.GetScriptOptions().Count(), 0);
}

} // namespace
