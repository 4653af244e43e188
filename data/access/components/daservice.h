// The dataset service of the SQL dataset: which table of the query receives the changes (the
// updating table), which field descriptors are key fields and which are data fields, the identity
// and key-generator fields, field origins and default expressions, read-only flags that follow from
// the updating table, and a table's key as the database's catalogue reports it. It owns the
// dataset's SQL generator.
//
// The settings and SQL hooks of the dataset are read through TDADataSetAccess, so the service and
// its generator work over any in-memory dataset whose store is a provider record set.
#pragma once

#include "core/object.h"
#include "data/access/components/sqlgenerator.h"
#include "data/storage/dsservice.h"

#include <memory>

namespace data {

class TCRRecordSet;
class TCustomDAConnection;
class TDATransaction;

// What the service and its generator read of their dataset.
class TDADataSetAccess {
public:
    virtual ~TDADataSetAccess() = default;

    // Makes the provider record set exist.
    virtual void CheckRecordSet() = 0;
    virtual String Name() const = 0;
    virtual bool QuoteNames() const = 0;
    virtual bool FullRefresh() const = 0;
    virtual bool SetFieldsReadOnly() const = 0;
    virtual bool DefaultValues() const = 0;
    virtual bool FieldsOrigin() const = 0;
    virtual bool ReadOnly() const = 0;
    virtual bool UniDirectional() const = 0;
    virtual bool HasUpdateObject() const = 0;
    virtual String UpdatingTable() const = 0;
    virtual String KeyFields() const = 0;
    // The number of parameters of the dataset's own statement.
    virtual int ParamCount() const = 0;
    // The number of tables the dataset's SQL names.
    virtual int SQLTableCount() const = 0;
    virtual String FinalSQL() const = 0;
    // The dataset's SQL text hooks (empty in the provider-neutral dataset).
    virtual String SQLAddWhere(StringView SQL, StringView Condition) const = 0;
    virtual String SQLGetFrom(StringView SQL) const = 0;
    virtual String SQLGetWhere(StringView SQL) const = 0;
    virtual String PSGetKeyFields() const = 0;
    virtual void SetOldKeyFields(StringView Value) = 0;
    virtual TCustomDAConnection* UsedConnection() const = 0;
    virtual TDATransaction* UsedTransaction() const = 0;
};

// The access of an SQL dataset; null for a dataset of another class.
std::unique_ptr<TDADataSetAccess> MakeDADataSetAccess(TMemDataSet* DataSet);

// An object of the provider layer too, so that a provider's option lists reach it.
class TDADataSetService : public TDataSetService, public core::Object {
public:
    // Keeps the dataset. Access answers for the dataset; the default reads an SQL dataset.
    explicit TDADataSetService(TMemDataSet* AOwner, std::unique_ptr<TDADataSetAccess> Access = nullptr);
    ~TDADataSetService() override;

    // ---- overrides of the base service ----
    // The SQL dataset's updater, which writes the changes to the database.
    void CreateDataSetUpdater() override;
    void InitFieldsExt() override;
    // Adds "rs:basetable" for a descriptor of a named table.
    void WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, XmlTextWriter& Writer,
                                    const String& ColumnName) override;

    // ---- own virtual operations, in slot order ----
    // Installs the generator with SetSQLGenerator.
    virtual void CreateSQLGenerator();
    virtual void SetSQLGenerator(std::unique_ptr<TDASQLGenerator> Value);
    // After the dataset has opened its store.
    virtual void InitFieldsOptions();
    virtual void TablesInfoCleared() {}
    virtual void InitUpdatingTableIdx();
    virtual void InitFieldsInfo();
    virtual void UpdatingTableChanged();
    virtual void FillFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc);
    virtual void FillFieldsDefaultValues();
    virtual void FillFieldDescsReadOnly();
    virtual bool ExtFieldsInfoIsInternal() const { return true; }
    virtual void RequestFieldsInfo(const std::vector<TExtTableInfo>&, TColumnsInfo&) {}
    virtual TCRFieldDesc* DetectIdentityField() { return nullptr; }
    virtual TField* DetectKeyGeneratorField() { return nullptr; }
    virtual void GetHiddenFields(std::vector<TField*>& Fields) { Fields.clear(); }
    virtual bool CanModifyWithoutTable() const;
    virtual bool SeparateForcedKeyCache() const { return false; }
    virtual bool IdentityFieldIsData() const { return false; }
    virtual void FillKeyFieldDescs(TFieldDescArray& List);
    virtual void FillDataFieldDescs(TFieldDescArray& List, bool ForceUseAllFields);
    virtual int GetRecCount() { return 0; }
    virtual String GetCurrentSchema() { return {}; }
    virtual bool GetKeyFieldsText(String&) { return false; }
    virtual bool ProviderQuery() { return false; }
    virtual void ClearFieldDescRefs();
    virtual String GetDBKeyList(StringView TableName);
    // Exception "Operation is not supported by the database".
    virtual bool OpenNext();
    virtual bool NeedParamValuesOnPrepare() const { return false; }

    // ---- static operations ----
    String QuoteName(StringView AName) const;
    void GetKeyFieldDescs(TFieldDescArray& KeyFieldDescs, bool ForceUseAllFields = false);
    void GetDataFieldDescs(TFieldDescArray& DataFieldDescs, bool ForceUseAllFields = false);
    void GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForceUseAllFields = false);
    void ClearCachedKeyFieldDescs();
    void ClearCachedDataFieldDescs();

    // ---- properties ----
    TCRFieldDesc* IdentityField() const { return FIdentityField; }
    TField* KeyGeneratorField() const { return FKeyGeneratorField; }
    int UpdatingTableInfoIdx() const { return FUpdatingTableInfoIdx; }
    TCRTableInfo* UpdatingTableInfo() const;
    bool UpdTableIsArtificial() const { return FUpdTableIsArtificial; }
    bool IsAnyFieldCanBeModified() const { return FIsAnyFieldCanBeModified; }
    // Made on first use with CreateSQLGenerator: the constructor reaches only this class's version.
    TDASQLGenerator* SQLGenerator() const;
    TDADataSetAccess& Access() const { return *m_access; }
    TCRRecordSet* RecordSet() const;
    // The SQL information of the record set's command (an assertion failure without a record set).
    TSQLInfo& SQLInfo() const;

    // The record buffers a statement reads: old values and new values, as the dataset's state says.
    void* StatementOldRecBuf() const;
    void* StatementNewRecBuf() const;
    bool ApplyingCachedUpdates() const;

protected:
    // Key names separated by ";" as descriptors; a name the store lacks empties the list, and with
    // RaiseErrors raises "%s: Key field '%s' not found".
    void ParseKeyFields(StringView Text, TFieldDescArray& List, bool RaiseErrors);
    // The column analysis of providers whose field information is not internal.
    void AnalyseColumns();
    // Read-only flags of the dataset's fields after a change of the updating table.
    void SetFieldsReadOnlyFlags();

    std::unique_ptr<TDASQLGenerator> FSQLGenerator;
    int FUpdatingTableInfoIdx = -1;
    bool FUpdTableIsArtificial = false;
    bool FFieldsExtInited = false;
    TCRFieldDesc* FIdentityField = nullptr;
    TField* FKeyGeneratorField = nullptr;
    bool FIsAnyFieldCanBeModified = false;
    TFieldDescArray FCachedKeyFieldDescs[2];
    bool FKeyFieldDescsIsCached[2] = {false, false};
    TFieldDescArray FCachedDataFieldDescs[2];
    bool FDataFieldDescsIsCached[2] = {false, false};

private:
    std::unique_ptr<TDADataSetAccess> m_access;
};

// Fixed texts.
inline constexpr core::Char WrongUpdatingTable[] = u"Wrong UpdatingTable value - table %s is unknown";
inline constexpr core::Char KeyFieldNotFound[] = u"%s: Key field '%s' not found";
inline constexpr core::Char OperationNotSupported[] = u"Operation is not supported by the database";

} // namespace data
