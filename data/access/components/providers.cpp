// The provider registry and the provider base class.
#include "data/access/components/providers.h"

#include "core/format.h"
#include "data/storage/blob.h"

#include <atomic>

namespace data {

namespace {

// Keeps the process-wide table of database kinds and supplies the defaults a provider inherits.
// InitProvidersUnit fills a registry with descriptions from a constant table; RegisterProvider
// later attaches a live provider to one of them by name, and lookups go through the same
// mutex-guarded list. The provider base raises an abstract error for the classes a real provider
// has to name, builds some option lists on demand, and routes stored options to an object by its
// runtime type. Start-up must come first: attaching a provider to a name that has no description
// raises an exception.
[[noreturn]] void Abstract() { throw core::EAbstractError(u"Abstract Error"); }

// Folds only a to z before comparing, so "sqlite" matches "SQLite" whatever the locale; other
// characters must be equal code unit for code unit.
bool SameAscii(StringView A, StringView B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        Char a = A[i], b = B[i];
        if (a >= u'a' && a <= u'z')
            a = Char(a - 32);
        if (b >= u'a' && b <= u'z')
            b = Char(b - 32);
        if (a != b)
            return false;
    }
    return true;
}

// Owns the registry through a raw pointer. InitProvidersUnit and DoneProvidersUnit swap it and
// delete what they took out, so a pointer obtained earlier from UniProviders is invalid after
// either call.
std::atomic<TUniProviders*> g_providers{nullptr};

// Row, name, short name, sibling product; the package and assembly names follow from the short name.
struct KnownProvider {
    // The lookup key, which may contain a space ("SQL Server"); the short name next to it has none
    // because it becomes part of identifiers.
    const char16_t* Name;
    const char16_t* ShortName;
    // Completed with "provider" by InitProvidersUnit: "ora" gives "oraprovider".
    const char16_t* Package;
    const char16_t* Sibling;
};

// The order here is the registration order, and so the order in which GetProviderNames lists
// providers.
constexpr KnownProvider kKnownProviders[] = {
    {u"Access", u"Access", u"access", u""},
    {u"Advantage", u"Advantage", u"ads", u""},
    {u"ASE", u"ASE", u"ase", u""},
    {u"DB2", u"DB2", u"db2", u""},
    {u"InterBase", u"InterBase", u"ib", u"IBAccess"},
    {u"MySQL", u"MySQL", u"my", u"MyAccess"},
    {u"ODBC", u"ODBC", u"odbc", u""},
    {u"Oracle", u"Oracle", u"ora", u"OraAccess"},
    {u"PostgreSQL", u"PostgreSQL", u"pg", u"PgAccess"},
    {u"SQL Server", u"SQLServer", u"mssql", u"MSAccess"},
    {u"SQLite", u"SQLite", u"lite", u"LiteAccess"},
};

} // namespace

// ---- descriptions -----------------------------------------------------------------------------------

TUniProviderDesc::TUniProviderDesc(String ProviderName, String ProviderShortName, String SiblingProduct,
                                   String AssemblyName, String PackageName)
    : FProviderName(std::move(ProviderName)), FProviderShortName(std::move(ProviderShortName)),
      FPackageName(std::move(PackageName)), FAssemblyName(std::move(AssemblyName)),
      FSiblingProduct(std::move(SiblingProduct))
{
}

// The provider instance belongs to its unit, which unregisters it; one still here goes with us.
TUniProviderDesc::~TUniProviderDesc() = default;

// ---- registry ---------------------------------------------------------------------------------------

TUniProviders::TUniProviders() = default;
TUniProviders::~TUniProviders() = default;

// Takes no lock itself: the caller must hold m_lock. The mutex is not recursive, so locking here
// would deadlock the methods that call this while already holding it.
TUniProviderDesc* TUniProviders::Find(StringView ProviderName) const
{
    for (const auto& desc : m_list)
        if (SameAscii(desc->FProviderName, ProviderName))
            return desc.get();
    return nullptr;
}

// The result stays usable after the lock is released, because descriptions are separate heap
// objects and no method removes one from the list; growth of the vector moves only the owning
// pointers.
TUniProviderDesc* TUniProviders::FindProviderDesc(StringView ProviderName) const
{
    std::lock_guard lock(m_lock);
    return Find(ProviderName);
}

void TUniProviders::RegisterProviderDesc(StringView ProviderName, StringView ProviderShortName,
                                         StringView SiblingProduct, StringView AssemblyName, StringView PackageName)
{
    // The duplicate check and the insertion share one lock, so two threads registering the same
    // name cannot both add it.
    std::lock_guard lock(m_lock);
    if (Find(ProviderName))
        return;
    m_list.push_back(std::make_unique<TUniProviderDesc>(String(ProviderName), String(ProviderShortName),
                                                        String(SiblingProduct), String(AssemblyName),
                                                        String(PackageName)));
}

TUniProviderDesc* TUniProviders::GetProviderDesc(StringView ProviderName) const
{
    // The lock is taken and released inside this call, so GetProviderDesc must not be called with
    // m_lock held.
    TUniProviderDesc* desc = FindProviderDesc(ProviderName);
    if (!desc)
        throw core::Exception(core::Format(u"%s is not a valid provider name", {String(ProviderName)}));
    return desc;
}

TUniProvider* TUniProviders::GetProvider(StringView ProviderName) const
{
    std::lock_guard lock(m_lock);
    // Uses Find because the lock is already held, and reads the provider under the same lock that
    // RegisterProvider writes it. The lock covers only the read: the returned provider lives until
    // it is unregistered or replaced.
    TUniProviderDesc* desc = Find(ProviderName);
    return desc ? desc->FProvider.get() : nullptr;
}

void TUniProviders::RegisterProvider(const TUniProviderClass& UniProviderClass)
{
    // An unknown name throws here, before a provider has been made.
    TUniProviderDesc* desc = GetProviderDesc(UniProviderClass.GetProviderName());
    // Made before the lock is taken, so a provider constructor that consults the registry does not
    // deadlock.
    std::unique_ptr<TUniProvider> provider = UniProviderClass.Create();
    std::lock_guard lock(m_lock);
    // A second registration under the same name replaces the earlier provider, which is destroyed
    // while the lock is held; its destructor must therefore not call the registry.
    desc->FProvider = std::move(provider);
}

void TUniProviders::UnRegisterProvider(const TUniProviderClass& UniProviderClass)
{
    TUniProviderDesc* desc = GetProviderDesc(UniProviderClass.GetProviderName());
    // Declared outside the locked block so that the provider is destroyed after the lock is
    // released. With no provider attached, a null pointer is moved and nothing else happens.
    std::unique_ptr<TUniProvider> provider;
    {
        std::lock_guard lock(m_lock);
        provider = std::move(desc->FProvider);
    }
}

void TUniProviders::GetProviderNames(core::Strings& Names) const
{
    Names.Clear();
    std::lock_guard lock(m_lock);
    for (const auto& desc : m_list)
        if (desc->FProvider)
            Names.Add(desc->FProviderName);
}

TUniProviders* UniProviders() { return g_providers.load(); }

void InitProvidersUnit()
{
    // The table is filled completely before it is published, so UniProviders does not hand out a
    // half-filled registry. "SQL Server", for example, gets the assembly name
    // "Client.Data.SQLServer" and the package name "mssqlprovider".
    auto providers = std::make_unique<TUniProviders>();
    for (const KnownProvider& p : kKnownProviders)
        providers->RegisterProviderDesc(p.Name, p.ShortName, p.Sibling, u"Client.Data." + String(p.ShortName),
                                        String(p.Package) + u"provider");
    // A repeated call replaces the registry and deletes the previous one, along with any providers
    // attached to it.
    delete g_providers.exchange(providers.release());
}

void DoneProvidersUnit() { delete g_providers.exchange(nullptr); }

// ---- provider base ----------------------------------------------------------------------------------

TUniProvider::~TUniProvider() = default;

// OptionsOf uses this name as the prefix of the lists it makes, so a provider that relies on those
// lists has to override it.
String TUniProvider::ProviderName() const
{
    CORE_ASSERT(false, u"Assertion failure");
    return {};
}

// The error comes when a class is requested, not when the provider is constructed; a provider can
// leave out what its components do not ask for.
TCRConnectionParametersClass TUniProvider::GetConnectionParametersClass() const { Abstract(); }
TCRConnectionPoolManagerClass TUniProvider::GetConnectionPoolingManagerClass() const { Abstract(); }
TCRConnectionClass TUniProvider::GetConnectionClass() const { Abstract(); }
TCRServerEnumeratorClass TUniProvider::GetServerEnumeratorClass() const { Abstract(); }
TCRTransactionClass TUniProvider::GetTransactionClass() const { Abstract(); }
TSQLParserClass TUniProvider::GetParserClass() const { Abstract(); }
TCRCommandClass TUniProvider::GetCommandClass() const { Abstract(); }
TCRRecordSetClass TUniProvider::GetRecordSetClass() const { Abstract(); }
TDataSetServiceClass TUniProvider::GetDataSetServiceClass() const { Abstract(); }
TDAScriptProcessorClass TUniProvider::GetScriptProcessorClass() const { Abstract(); }
TCRLoaderClass TUniProvider::GetLoaderClass() const { Abstract(); }
TDADumpProcessorClass TUniProvider::GetDumpProcessorClass() const { Abstract(); }
const TDataTypesMap& TUniProvider::GetDataTypesMap() const { Abstract(); }
TCRMetaDataClass TUniProvider::GetMetaDataClass() const { Abstract(); }
TConnectDialogServiceClass TUniProvider::GetConnectDialogServiceClass() const { Abstract(); }
TSqlFormatterClass TUniProvider::GetSqlFormatterClass() const { Abstract(); }
// These three lists have no default, unlike the script, loader, dump and alerter lists further
// down, so SetObjectProps on a connection, command or record set needs a provider that overrides
// them.
TOptionsList& TUniProvider::GetConnectionOptions() { Abstract(); }
TOptionsList& TUniProvider::GetSQLOptions() { Abstract(); }
TOptionsList& TUniProvider::GetDataSetOptions() { Abstract(); }

// Asking for the alerter class succeeds for a provider without events; the exception comes only
// when the alerter is used.
TCRAlerterClass TUniProvider::GetAlerterClass() const
{
    return []() -> std::unique_ptr<TCRAlerter> { return std::make_unique<TCRDummyAlerter>(); };
}

TSharedObjectClass TUniProvider::GetParamObjectClass(const TDAParam& Param) const
{
    switch (Param.DataType()) {
    case ftBlob: return NewSharedObject<TCompressedBlob>;
    case ftMemo: case ftWideMemo: return NewSharedObject<TBlob>;
    default: throw core::Exception(u"Unknown data type");
    }
}

TSharedObject* TUniProvider::CreateParamObject(const TDAParam& Param)
{
    // Goes through the virtual method, so a provider can change the class alone and keep this
    // creation step. An unsupported type throws before anything is allocated.
    TSharedObject* object = GetParamObjectClass(Param)();
    // A provider's class for wide memos need not be a blob.
    if (auto* blob = dynamic_cast<TBlob*>(object); blob && Param.DataType() == ftWideMemo)
        blob->SetIsUnicode(true);
    return object;
}

void TUniProvider::SetObjectProps(core::Object* Obj, const core::Strings& Options, bool SetAllProps)
{
    // Setters whose parameter is not const get a copy of the value.
    const auto mutableSetter = [](auto* Target) {
        // Whatever the setter writes into its argument stays in the copy and does not reach the
        // option's value.
        return [Target](int Prop, const core::Variant& Value) {
            core::Variant copy = Value;
            return Target->SetProp(Prop, copy);
        };
    };
    const auto setter = [](auto* Target) {
        return [Target](int Prop, const core::Variant& Value) { return Target->SetProp(Prop, Value); };
    };
    // The first matching class wins, so a class derived from another one in this chain must be
    // tested before its base. A null object fails each cast and nothing is imported.
    if (auto* o = dynamic_cast<TCRConnection*>(Obj))
        GetConnectionOptions().ImportOptions(Options, o, setter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TCRConnectionParameters*>(Obj))
        GetConnectionOptions().ImportOptions(Options, o, setter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TCRServerEnumerator*>(Obj))
        GetConnectionOptions().ImportOptions(Options, o, mutableSetter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TConnectDialogService*>(Obj))
        GetConnectionOptions().ImportOptions(Options, o, setter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TCRCommand*>(Obj))
        GetSQLOptions().ImportOptions(Options, o, setter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TCRRecordSet*>(Obj)) {
        // The data set list also holds the options of the record set's command: each is applied to
        // the object of its own class, never a record-set number to the command.
        GetDataSetOptions().ImportOptions(Options, o, setter(o), SetAllProps);
        // A record set without a command receives only its own options.
        if (TCRCommand* command = o->GetCommand())
            GetDataSetOptions().ImportOptions(Options, command, setter(command), SetAllProps);
    } else if (auto* o = dynamic_cast<TDADataSetService*>(Obj))
        GetDataSetOptions().ImportOptions(Options, o, mutableSetter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TDAScriptProcessor*>(Obj))
        GetScriptOptions().ImportOptions(Options, o, setter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TCRLoader*>(Obj))
        GetLoaderOptions().ImportOptions(Options, o, setter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TDADumpProcessor*>(Obj))
        GetDumpOptions().ImportOptions(Options, o, setter(o), SetAllProps);
    else if (auto* o = dynamic_cast<TCRAlerter*>(Obj))
        GetAlerterOptions().ImportOptions(Options, o, setter(o), SetAllProps);
}

// The list is kept for the provider's lifetime, so the reference stays valid between calls.
// ProviderName is virtual: called from a base constructor, this would reach the asserting base
// version.
TOptionsList& TUniProvider::OptionsOf(std::unique_ptr<TOptionsList>& List)
{
    if (!List)
        List = std::make_unique<TOptionsList>(ProviderName());
    return *List;
}

TOptionsList& TUniProvider::GetScriptOptions() { return OptionsOf(FScriptOptions); }
TOptionsList& TUniProvider::GetLoaderOptions() { return OptionsOf(FLoaderOptions); }
TOptionsList& TUniProvider::GetDumpOptions() { return OptionsOf(FDumpOptions); }
TOptionsList& TUniProvider::GetAlerterOptions() { return OptionsOf(FAlerterOptions); }

// ---- default services -------------------------------------------------------------------------------

bool TConnectDialogService::SetProp(int Prop, const core::Variant&)
{
    // The assertion text carries the rejected property number; false tells the caller that nothing
    // was set.
    CORE_ASSERT(false, core::IntToStr(Prop));
    return false;
}

bool TConnectDialogService::GetProp(int Prop, core::Variant&)
{
    CORE_ASSERT(false, core::IntToStr(Prop));
    return false;
}

namespace {
[[noreturn]] void NotSupported() { throw core::Exception(u"Event notification is not supported by DBMS or provider"); }
} // namespace

void TCRDummyAlerter::SendEvent(StringView, StringView) { NotSupported(); }
void TCRDummyAlerter::Start() { NotSupported(); }
void TCRDummyAlerter::Stop() { NotSupported(); }

} // namespace data
