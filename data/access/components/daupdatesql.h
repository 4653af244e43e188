// The update object of an SQL dataset: per kind of change, the SQL text that the dataset's updater
// runs instead of a generated statement, or a whole component (a dataset or an SQL command) that
// runs it. Apply and ExecSQL run one of the texts for the dataset's current record on request.
#pragma once

#include "data/access/components/dadataset.h"

#include <array>
#include <memory>

namespace data {

// A component class the update object accepts: its name for messages and its membership test.
struct TUpdateComponentClass {
    String Name;
    bool (*IsInstance)(const core::Component* Component);
};

class TCustomDAUpdateSQL : public core::Component {
public:
    explicit TCustomDAUpdateSQL(core::Component* Owner = nullptr);
    // Detaches itself from a dataset that uses it.
    ~TCustomDAUpdateSQL() override;

    // ---- overrides ----
    // To another update object: the texts, the dataset and the objects (checked), lock included.
    void AssignTo(core::Persistent& Dest) const override;
    void Loaded() override;

    // ---- own virtual operations, in slot order ----
    virtual core::StringList& GetSQL(TUpdateKind UpdateKind);
    virtual TCustomDADataSet* GetDataSet() const { return FDataSet; }
    // Stores the reference and watches the dataset: its free clears it here (Notification).
    virtual void SetDataSet(TCustomDADataSet* Value);
    virtual TUpdateComponentClass DataSetClass() const;
    virtual TUpdateComponentClass SQLClass() const;
    // Runs the text of the kind for the dataset's current record through its updater.
    virtual void Apply(TUpdateKind UpdateKind);

    void ExecSQL(TUpdateKind UpdateKind);
    // Exception "Only %s and %s objects are allowed in update properties" for a component of neither
    // class, "Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL
    // objects" for the served dataset itself; null passes.
    void CheckUpdateComponent(core::Component* Component) const;
    void CheckUpdateComponent(core::Component* Component, const TCustomDADataSet* DataSet) const;

    // ---- properties ----
    TCustomDADataSet* DataSet() const { return GetDataSet(); }
    // The list of a statement type (stInsert, stUpdate, stDelete, stLock, stRefresh); null otherwise.
    core::StringList* SQLText(TStatementType StatementType) const { return FSQLText[size_t(StatementType)].get(); }
    core::Component* UpdateObject(TStatementType StatementType) const { return FUpdateObject[size_t(StatementType)]; }
    void SetUpdateObject(TStatementType StatementType, core::Component* Value);
    void SetSQLText(TStatementType StatementType, const core::Strings& Value);

    core::StringList& InsertSQL() const { return *SQLText(stInsert); }
    core::StringList& ModifySQL() const { return *SQLText(stUpdate); }
    core::StringList& DeleteSQL() const { return *SQLText(stDelete); }
    core::StringList& LockSQL() const { return *SQLText(stLock); }
    core::StringList& RefreshSQL() const { return *SQLText(stRefresh); }
    core::Component* InsertObject() const { return UpdateObject(stInsert); }
    void SetInsertObject(core::Component* Value) { SetUpdateObject(stInsert, Value); }
    core::Component* ModifyObject() const { return UpdateObject(stUpdate); }
    void SetModifyObject(core::Component* Value) { SetUpdateObject(stUpdate, Value); }
    core::Component* DeleteObject() const { return UpdateObject(stDelete); }
    void SetDeleteObject(core::Component* Value) { SetUpdateObject(stDelete, Value); }
    core::Component* LockObject() const { return UpdateObject(stLock); }
    void SetLockObject(core::Component* Value) { SetUpdateObject(stLock, Value); }
    core::Component* RefreshObject() const { return UpdateObject(stRefresh); }
    void SetRefreshObject(core::Component* Value) { SetUpdateObject(stRefresh, Value); }

protected:
    friend class TDBAccessUtils;

    void Notification(core::Component* AComponent, core::Operation Operation) override;

    TCustomDADataSet* FDataSet = nullptr;
    std::array<std::unique_ptr<core::StringList>, StatementTypeCount> FSQLText;
    std::array<core::Component*, StatementTypeCount> FUpdateObject{};
    bool FDesignCreate = false;
};

inline constexpr core::Char UpdateObjectClassError[] = u"Only %s and %s objects are allowed in update properties";
inline constexpr core::Char UpdateObjectCircularError[] =
    u"Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL objects";

} // namespace data
