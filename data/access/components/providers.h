// The provider registry: eleven database kinds described at start-up, against which a provider unit
// registers its class. A provider is a class factory naming the provider-layer classes of its database
// and owning the option lists through which components pass settings to those objects. Also the two
// default services: the connect dialog's provider service and the alerter of providers without event
// notification.
#pragma once

#include "core/component.h"
#include "core/stringlist.h"
#include "core/sync.h"
#include "data/access/components/connectdialog.h"
#include "data/access/provider/connectionpool.h"
#include "data/access/provider/craccess.h"
#include "data/access/provider/crcommand.h"
#include "data/access/provider/crloader.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/components/dadump.h"
#include "data/access/components/daparams.h"
#include "data/access/components/dascript.h"
#include "data/access/components/daservice.h"
#include "data/access/provider/optionslist.h"
#include "data/access/provider/sqlformatter.h"
#include "data/storage/memds.h"
#include "data/storage/sharedobject.h"

#include <memory>
#include <mutex>
#include <vector>

namespace data {

class TUniProvider;
class TConnectDialogService;

using TCRConnectionParametersClass = std::unique_ptr<TCRConnectionParameters> (*)();
using TCRConnectionPoolManagerClass = std::unique_ptr<TCRConnectionPoolManager> (*)();
using TCRLoaderClass = std::unique_ptr<TCRLoader> (*)();
using TCRAlerterClass = std::unique_ptr<TCRAlerter> (*)();
using TConnectDialogServiceClass = std::unique_ptr<TConnectDialogService> (*)();
using TSqlFormatterClass = std::unique_ptr<TUniSqlFormatter> (*)();
// A class reference of a shared object: the function that makes one, holding one reference that
// the caller releases.
using TSharedObjectClass = TSharedObject* (*)();

template<class T>
TSharedObject* NewSharedObject()
{
    return new T();
}

// A provider class: its name (a class function) and its maker.
struct TUniProviderClass {
    String (*GetProviderName)() = nullptr;
    std::unique_ptr<TUniProvider> (*Create)() = nullptr;
};

template<class T>
TUniProviderClass UniProviderOf()
{
    return {&T::GetProviderName, []() -> std::unique_ptr<TUniProvider> { return std::make_unique<T>(); }};
}

class TUniProviderDesc : public core::Object {
public:
    TUniProviderDesc(String ProviderName, String ProviderShortName, String SiblingProduct, String AssemblyName,
                     String PackageName);
    ~TUniProviderDesc() override;

    const String& ProviderName() const { return FProviderName; }
    const String& ProviderShortName() const { return FProviderShortName; }
    const String& PackageName() const { return FPackageName; }
    const String& AssemblyName() const { return FAssemblyName; }
    const String& SiblingProduct() const { return FSiblingProduct; }
    TUniProvider* Provider() const { return FProvider.get(); }
    String ProviderUnitName() const { return FProviderShortName + u"UniProvider"; }
    String ProviderComponentName() const { return u"T" + ProviderUnitName(); }
    String ProviderUnitNameCLR() const { return u"Client.Data.Providers." + ProviderUnitName(); }

private:
    friend class TUniProviders;
    String FProviderName, FProviderShortName, FPackageName, FAssemblyName, FSiblingProduct;
    std::unique_ptr<TUniProvider> FProvider;
};

// The process's descriptions, every read and change under the list's lock.
class TUniProviders {
public:
    TUniProviders();
    ~TUniProviders();

    // ASCII letter case ignored; null when there is none.
    TUniProviderDesc* FindProviderDesc(StringView ProviderName) const;
    // Keeps the first description of a name.
    void RegisterProviderDesc(StringView ProviderName, StringView ProviderShortName, StringView SiblingProduct,
                              StringView AssemblyName, StringView PackageName);
    // Exception "%s is not a valid provider name" for an unknown name.
    TUniProviderDesc* GetProviderDesc(StringView ProviderName) const;
    // Null for an unknown name or a description without provider.
    TUniProvider* GetProvider(StringView ProviderName) const;
    void RegisterProvider(const TUniProviderClass& UniProviderClass);
    void UnRegisterProvider(const TUniProviderClass& UniProviderClass);
    // The names of the descriptions with a provider, in registration order.
    void GetProviderNames(core::Strings& Names) const;

private:
    TUniProviderDesc* Find(StringView ProviderName) const;

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<TUniProviderDesc>> m_list;
};

// The registry of the process: null outside the unit's start-up and end.
TUniProviders* UniProviders();
void InitProvidersUnit();
void DoneProvidersUnit();

class TUniProvider : public core::Component {
public:
    TUniProvider() : core::Component(nullptr) {}
    ~TUniProvider() override;

    // ---- virtual operations, in slot order ----
    // A class function in a provider (GetProviderName of TUniProviderClass); the base is an
    // assertion failure.
    virtual String ProviderName() const;
    virtual bool IsDatabaseSupported() const { return false; }
    virtual bool IsPortSupported() const { return false; }
    virtual bool IsDataSetNeedTransaction() const { return false; }
    virtual bool IsInOutParamSupported() const { return true; }
    virtual bool IsPoolingSupported() const { return true; }
    virtual bool NeedRecreateProcCall() const { return false; }
    virtual TCRConnectionParametersClass GetConnectionParametersClass() const;
    virtual TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass() const;
    virtual TCRConnectionClass GetConnectionClass() const;
    virtual TCRServerEnumeratorClass GetServerEnumeratorClass() const;
    virtual TCRTransactionClass GetTransactionClass() const;
    virtual TSQLParserClass GetParserClass() const;
    virtual TCRCommandClass GetCommandClass() const;
    virtual TCRRecordSetClass GetRecordSetClass() const;
    virtual TDataSetServiceClass GetDataSetServiceClass() const;
    virtual TDAScriptProcessorClass GetScriptProcessorClass() const;
    virtual TCRLoaderClass GetLoaderClass() const;
    virtual TCRAlerterClass GetAlerterClass() const;
    virtual TDADumpProcessorClass GetDumpProcessorClass() const;
    virtual const TDataTypesMap& GetDataTypesMap() const;
    virtual TCRMetaDataClass GetMetaDataClass() const;
    virtual TConnectDialogServiceClass GetConnectDialogServiceClass() const;
    virtual TSqlFormatterClass GetSqlFormatterClass() const;
    // The class of the object that holds a parameter's large value: a compressed blob for ftBlob, a
    // blob for ftMemo and ftWideMemo; Exception "Unknown data type" for any other type.
    virtual TSharedObjectClass GetParamObjectClass(const TDAParam& Param) const;
    // A new object of that class (one reference, the caller's), a Unicode blob for ftWideMemo.
    virtual TSharedObject* CreateParamObject(const TDAParam& Param);
    // Imports the options of the first class row Obj belongs to; nothing for any other object.
    virtual void SetObjectProps(core::Object* Obj, const core::Strings& Options, bool SetAllProps);
    virtual TOptionsList& GetConnectionOptions();
    virtual TOptionsList& GetSQLOptions();
    virtual TOptionsList& GetDataSetOptions();
    virtual TOptionsList& GetScriptOptions();
    virtual TOptionsList& GetLoaderOptions();
    virtual TOptionsList& GetDumpOptions();
    virtual TOptionsList& GetAlerterOptions();

protected:
    // The stored list, made on first request with the provider's name as prefix.
    TOptionsList& OptionsOf(std::unique_ptr<TOptionsList>& List);

    std::unique_ptr<TOptionsList> FConnectionOptions, FSQLOptions, FDataSetOptions, FScriptOptions, FLoaderOptions,
        FDumpOptions, FAlerterOptions;
};

class TConnectDialogService : public core::Object {
public:
    TConnectDialogService() = default;
    // No properties: any number is an assertion failure.
    virtual bool SetProp(int Prop, const core::Variant& Value);
    virtual bool GetProp(int Prop, core::Variant& Value);
    virtual int GetConnectMode() const { return 1; }
    virtual bool UseDatabaseHistory() const { return false; }
    virtual String GetDefaultDatabase() const { return {}; }
    virtual bool UsernameEnabled() const { return true; }
    virtual bool PasswordEnabled() const { return true; }
    virtual bool ServerEnabled() const { return true; }
    virtual bool DatabaseEnabled() const { return true; }
    virtual bool PortEnabled() const { return true; }
};

// Every request raises "Event notification is not supported by DBMS or provider".
class TCRDummyAlerter : public TCRAlerter {
public:
    void SendEvent(StringView EventName, StringView Message) override;
    void Start() override;
    void Stop() override;
};

} // namespace data
