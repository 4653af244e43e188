// The metadata component: a read-only in-memory dataset of catalogue information (tables, columns,
// indexes, index columns and what else the provider lists), chosen by a metadata kind and a list of
// "name=value" restrictions. Opening asks the provider's metadata object for a finished store and
// shows it; the connection is used only while the store is fetched.
#pragma once

#include "core/stringlist.h"
#include "data/access/components/daconnection.h"
#include "data/storage/memds.h"

#include <functional>
#include <memory>

namespace data {

class TCRMetaData;

class TDAMetaData : public TMemDataSet, public IDAConnectionDataSet {
public:
    explicit TDAMetaData(core::Component* Owner = nullptr);
    ~TDAMetaData() override;

    // ---- virtual operations, in slot order ----
    virtual TDATransaction* UsedTransaction() const;
    virtual TDATransaction* GetTransaction() const { return FTransaction; }
    virtual void SetTransaction(TDATransaction* Value);
    // EDatabaseError "Connection is not defined" without a connection.
    virtual void BeginConnection();
    virtual void EndConnection();

    // ---- properties ----
    TCustomDAConnection* Connection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* Value);
    TDATransaction* Transaction() const { return GetTransaction(); }
    const String& MetaDataKind() const { return FMetaDataKind; }
    void SetMetaDataKind(StringView Value);
    core::Strings& Restrictions() const { return *FRestrictions; }
    void SetRestrictions(const core::Strings& Value) { FRestrictions->Assign(Value); }
    // The lines of a text (CR LF, CR or LF separated).
    void SetRestrictions(StringView Text) { FRestrictions->SetText(Text); }

    // ---- provider lists ----
    void GetMetaDataKinds(core::Strings& List);
    void GetRestrictions(core::Strings& List, StringView MetaDataKind);

    // ---- IDAConnectionDataSet ----
    void DetachConnection() override { SetConnection(nullptr); }
    TCRRecordSet* GetIRecordSet() const override;
    bool Prepared() const override { return false; }
    bool IsActive() const override { return Active(); }
    bool FetchAll() const override { return true; }
    bool Fetched() const override { return true; }
    bool IsQuery() const override { return true; }

protected:
    void Loaded() override;
    void Notification(core::Component* AComponent, core::Operation Operation) override;
    void StartCursor(bool InfoQuery) override;
    void StopCursor() override;
    void OpenStore() override;
    // Reads the catalogue again: the store the provider finished holds nothing that would.
    void RefreshStore() override;

private:
    // The transaction's end tells the metadata components that run in it (ConnectChange).
    friend class TDATransaction;
    friend class TDBAccessUtils;

    // The provider metadata object of the connection's class (an assertion failure without one).
    TCRMetaData& CheckIMetaData();
    // The connection's change handler: on disconnecting, keep the records in disconnected mode,
    // close otherwise.
    void ConnectChange(bool Connecting);
    bool Reading() const { return ComponentState() & core::csReading; }
    // Closes the component for a change of what it reads; false when a close handler freed it.
    bool CloseOutlived();
    // Runs Read, a read of the catalogue, within a use of the connection, again after a failover.
    void ReadCatalogue(const std::function<void()>& Read);
    // The provider's store of the catalogue's rows of the kind and restrictions.
    std::unique_ptr<TData> FetchCatalogue();

    TCustomDAConnection* FConnection = nullptr;
    TDATransaction* FTransaction = nullptr;
    String FMetaDataKind;
    std::unique_ptr<core::StringList> FRestrictions;
    std::unique_ptr<TCRMetaData> FIMetaData;
    TCRMetaDataClass FIMetaDataClass = nullptr;
    bool FDesignCreate = false;
};

} // namespace data
