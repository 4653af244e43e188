// The login dialog component: label sets, the registry's login and server history, and Execute.
#include "data/access/components/connectdialog.h"

#include "core/exception.h"
#include "core/format.h"
#include "core/stringlist.h"
#include "data/dataset/handlerdoor.h"
#include "data/storage/recordstore.h"
#include "support/registry.h"

#include <exception>

namespace data {

TConnectDialogProc DefConnectDialogProc;
std::vector<String> DesignHostTitles;

namespace {

TConnectDialogRegistryFactory g_registry_factory;

// The system's registry under the current user's hive.
class TSystemRegistry final : public TConnectDialogRegistry {
public:
    bool OpenKey(const String& Key, bool CanCreate) override { return FRegistry.OpenKey(Key, CanCreate); }
    bool OpenKeyReadOnly(const String& Key) override { return FRegistry.OpenKeyReadOnly(Key); }
    bool ValueExists(const String& Name) const override { return FRegistry.ValueExists(Name); }
    String ReadString(const String& Name) const override { return FRegistry.ReadString(Name); }
    void WriteString(const String& Name, const String& Value) override { FRegistry.WriteString(Name, Value); }

private:
    support::Registry FRegistry{support::HKeyCurrentUser};
};

bool IsDesignHost()
{
    const String title = GetHostAppTitle();
    for (const String& design : DesignHostTitles) {
        if (!design.empty() && core::AnsiSameText(title.substr(0, design.size()), design))
            return true;
    }
    return false;
}

} // namespace

void SetConnectDialogRegistryFactory(TConnectDialogRegistryFactory Factory)
{
    g_registry_factory = std::move(Factory);
}

std::unique_ptr<TConnectDialogRegistry> NewConnectDialogRegistry()
{
    if (g_registry_factory)
        return g_registry_factory();
    return std::make_unique<TSystemRegistry>();
}

int LabelSetTextId(TLabelSet LabelSet, int Index)
{
    int base;
    switch (LabelSet) {
    case lsFrench: base = 200; break;
    case lsGerman: base = 300; break;
    case lsItalian: base = 400; break;
    case lsPolish: base = 500; break;
    case lsPortuguese: base = 600; break;
    case lsRussian: base = 0; break;
    case lsSpanish: base = 700; break;
    default: base = 100; break;
    }
    return base + Index;
}

// ---- TCRServerEnumerator ----

bool TCRServerEnumerator::SetProp(int Prop, core::Variant&)
{
    CORE_ASSERT(false, core::IntToStr(Prop));
    return false;
}

bool TCRServerEnumerator::GetProp(int Prop, core::Variant&)
{
    CORE_ASSERT(false, core::IntToStr(Prop));
    return false;
}

void TCRServerEnumerator::GetServerList(core::Strings& List) { List.Clear(); }

// ---- TCustomConnectDialog ----

TCustomConnectDialog::TCustomConnectDialog(core::Component* Owner) : TDAConnectDialogBase(Owner) {}

TCustomConnectDialog::~TCustomConnectDialog() = default;

TCRServerEnumeratorClass TCustomConnectDialog::ServerEnumeratorClass() const
{
    CORE_ASSERT(false, u"Must be overrided");
    return nullptr;
}

void TCustomConnectDialog::SetServerEnumerator(std::unique_ptr<TCRServerEnumerator> Value)
{
    if (Value.get() != FServerEnumerator.get())
        FServerEnumerator = std::move(Value);
}

void TCustomConnectDialog::ApplyLabelSet(TLabelSet Value)
{
    m_labelSetPending = false;
    FLabelSet = Value;
    if (Value == lsCustom)
        return;
    String* texts[] = {&FCaption, &FUsernameLabel, &FPasswordLabel, &FServerLabel, &FConnectButton, &FCancelButton};
    for (int i = 0; i < 6; ++i)
        *texts[i] = LoadLabelSetText(LabelSetTextId(Value, i));
}

const String& TCustomConnectDialog::Text(const String& Field) const
{
    if (m_labelSetPending) {
        auto* self = const_cast<TCustomConnectDialog*>(this);
        self->m_labelSetPending = false;
        self->ApplyLabelSet(FLabelSet);
    }
    return Field;
}

void TCustomConnectDialog::SetText(String& Field, StringView Value)
{
    // The other texts keep the starting set's.
    Text(Field);
    Field = String(Value);
    if (!HasState(core::csLoading))
        FLabelSet = lsCustom;
}

String TCustomConnectDialog::LoginKey() const
{
    // The host's title last: its hook may free this dialog.
    const String key = GetApplicationKey() + u"Connect\\";
    return key + GetHostAppTitle();
}

bool TCustomConnectDialog::OpenKeyForReading(TConnectDialogRegistry& Registry, const String& Key) const
{
    if (Registry.OpenKeyReadOnly(Key))
        return true;
    const String fallback = core::StringReplace(Key, u"Tamsel", u"Vornick", core::rfReplaceAll | core::rfIgnoreCase);
    return fallback != Key && Registry.OpenKeyReadOnly(fallback);
}

void TCustomConnectDialog::LoadServerList(core::Strings& List)
{
    auto registry = NewConnectDialogRegistry();
    if (!OpenKeyForReading(*registry, GetServerHistoryKey()))
        return;
    List.Clear();
    for (int n = 1;; ++n) {
        const String name = core::Format(u"%s %d", {GetServerValueName(), n});
        if (!registry->ValueExists(name))
            break;
        List.Add(registry->ReadString(name));
    }
}

void TCustomConnectDialog::SaveServerList()
{
    if (!FConnection || FConnection->GetServer().empty())
        return;
    const String server = FConnection->GetServer();
    core::StringList history;
    LoadServerList(history);
    auto registry = NewConnectDialogRegistry();
    if (!registry->OpenKey(GetServerHistoryKey(), true))
        return;
    const String valueName = GetServerValueName();
    registry->WriteString(core::Format(u"%s %d", {valueName, 1}), server);
    int n = 2;
    for (int i = 0; i < history.Count(); ++i) {
        if (core::AnsiSameText(history[i], server))
            continue;
        registry->WriteString(core::Format(u"%s %d", {valueName, n++}), history[i]);
    }
}

void TCustomConnectDialog::SaveInfoToRegistry(TConnectDialogRegistry& Registry)
{
    Registry.WriteString(u"Username", FConnection->GetUsername());
    Registry.WriteString(GetServerValueName(), FConnection->GetServer());
}

void TCustomConnectDialog::LoadInfoFromRegistry(TConnectDialogRegistry& Registry)
{
    // The disconnect a change makes first may free the connection or this dialog: the rest is not put.
    const TCustomDAConnection::Lifeline alive(*FConnection);
    const ComponentWatch self(this);
    if (Registry.ValueExists(u"Username"))
        FConnection->SetUsername(Registry.ReadString(u"Username"));
    if (alive.Gone() || self.Gone())
        return;
    if (Registry.ValueExists(GetServerValueName()))
        FConnection->SetServer(Registry.ReadString(GetServerValueName()));
}

bool TCustomConnectDialog::Execute()
{
    if (!FConnection)
        throw EDatabaseError(u"Connection is not defined");
    TCustomDAConnection& connection = *FConnection;
    // A handler of the connect the display makes may free the connection: nothing of it is then
    // stored or put back, the dialog forgets it, and the connection's own connect says that it went.
    // It may free this dialog too (with the owner of both, or alone): nothing of the dialog is then
    // touched, nor stored.
    const TCustomDAConnection::Lifeline alive(connection);
    const ComponentWatch self(this);
    const String oldUsername = connection.GetUsername();
    const String oldPassword = connection.Password();
    const String oldServer = connection.GetServer();
    const auto gone = [&] { return alive.Gone() || self.Gone(); };
    // Each setter disconnects first, whose handler may free the connection: the rest is not put back.
    // One whose disconnect raised (a refusing handler) but left the connection disconnected is put
    // again; every value is put back, and the first error is kept for the caller.
    const auto restore = [&] {
        const auto forgot = [&] {
            if (!alive.Gone())
                return false;
            if (!self.Gone())
                FConnection = nullptr;
            return true;
        };
        std::exception_ptr first;
        const auto put = [&](void (TCustomDAConnection::*setter)(StringView), const String& value) {
            if (forgot())
                return;
            try {
                (connection.*setter)(value);
            } catch (...) {
                if (forgot())
                    return;
                if (!first)
                    first = std::current_exception();
                if (connection.Connected())
                    return;
                try {
                    (connection.*setter)(value);
                } catch (...) {
                }
            }
        };
        put(&TCustomDAConnection::SetUsername, oldUsername);
        put(&TCustomDAConnection::SetPassword, oldPassword);
        put(&TCustomDAConnection::SetServer, oldServer);
        forgot();
        return first;
    };
    bool result = false;
    try {
        if (FStoreLogInfo) {
            // The host's title hook, asked for the key, is the application's code: it may free the
            // connection or this dialog, as a handler may.
            const bool design = IsDesignHost();
            const String key = LoginKey();
            auto registry = NewConnectDialogRegistry();
            // Each change disconnects first, whose handler may free the connection or this dialog.
            if (!gone() && OpenKeyForReading(*registry, key) && (!design || connection.GetUsername().empty()))
                LoadInfoFromRegistry(*registry);
            if (!gone() && !design && !FSavePassword)
                connection.SetPassword(u"");
            if (!gone() && !core::AnsiSameText(connection.GetUsername(), oldUsername))
                connection.SetPassword(u"");
        }
        // The dialog procedure is the user interface's, set once for the process, not an event of the
        // connection: it passes through no handler door, and the test build's check does not see it.
        // It may still free the connection or this dialog, as a handler may: both are checked after
        // it (alive, self, gone) before anything of them is touched again.
        result = DefConnectDialogProc && !gone() ? DefConnectDialogProc(*this) && !alive.Gone() : false;
        if (result && !self.Gone() && FStoreLogInfo) {
            SaveServerList();
            const String key = LoginKey();
            auto registry = NewConnectDialogRegistry();
            if (!gone() && registry->OpenKey(key, true))
                SaveInfoToRegistry(*registry);
        }
    } catch (...) {
        // The display's error wins over one of putting the values back.
        restore();
        throw;
    }
    if (!result)
        if (const std::exception_ptr error = restore())
            std::rethrow_exception(error);
    return result;
}

void TCustomConnectDialog::GetServerList(core::Strings& List)
{
    if (!FUseServerHistory) {
        const TCRServerEnumeratorClass enumeratorClass = ServerEnumeratorClass();
        // Made anew when the current one is not of the provider's class.
        std::unique_ptr<TCRServerEnumerator> probe = enumeratorClass();
        const TCRServerEnumerator* current = FServerEnumerator.get();
        const TCRServerEnumerator& made = *probe;
        if (!current || typeid(*current) != typeid(made))
            SetServerEnumerator(std::move(probe));
        FServerEnumerator->GetServerList(List);
        if (List.Count() > 0)
            return;
    }
    LoadServerList(List);
}

std::unique_ptr<TDAConnectDialogBase> NewCustomConnectDialog() { return std::make_unique<TCustomConnectDialog>(); }

} // namespace data
