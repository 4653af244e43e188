// The statements with which a dataset writes one record back to its updating table and reads records
// again: INSERT, UPDATE, DELETE, the refresh of one record, the quick refresh and the check for
// deleted records, plus a whole-table SELECT and a SELECT of value expressions. A statement is built
// in six text builders joined in a fixed order; each parameter marker also becomes a parameter of a
// target collection, described by a TDAParamInfo. The text is provider-neutral: a provider's
// generator overrides the virtual operations (the lock statement above all, empty here).
#pragma once

#include "data/access/components/dadataset.h"
#include "data/access/components/daparams.h"
#include "data/access/provider/sqlinfo.h"

#include <memory>
#include <vector>

namespace data {

class TCRFieldDesc;
class TData;
class TDADataSetService;
class TDataSet;
class TField;
class TMemDataSet;

using TFieldDescArray = std::vector<TCRFieldDesc*>;

struct TKeyAndDataFields {
    TFieldDescArray KeyFieldDescs;
    TFieldDescArray DataFieldDescs;
};

// Where the value of one generated parameter comes from.
class TDAParamInfo {
public:
    virtual ~TDAParamInfo() = default;

    TField* Field = nullptr;  // the dataset's field of the descriptor, null when it has none
    bool Old = false;         // the parameter carries the old value
    int ParamIndex = -1;      // the statement's number within a batch, -1 outside one
};

using TDAParamInfoClass = std::unique_ptr<TDAParamInfo> (*)();

template<class T>
std::unique_ptr<TDAParamInfo> NewParamInfo()
{
    return std::make_unique<T>();
}

// One item per generated parameter, in parameter order.
class TDAParamsInfo {
public:
    explicit TDAParamsInfo(TDAParamInfoClass ItemClass) : FItemClass(ItemClass) {}
    TDAParamsInfo(const TDAParamsInfo&) = delete;
    TDAParamsInfo& operator=(const TDAParamsInfo&) = delete;

    TDAParamInfo* Add();
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    TDAParamInfo* Items(int Index) const { return FItems.at(size_t(Index)).get(); }

private:
    TDAParamInfoClass FItemClass;
    std::vector<std::unique_ptr<TDAParamInfo>> FItems;
};

class TDASQLGenerator {
public:
    // Assertion failure without an owner.
    explicit TDASQLGenerator(TDADataSetService* AOwner);
    virtual ~TDASQLGenerator();
    TDASQLGenerator(const TDASQLGenerator&) = delete;
    TDASQLGenerator& operator=(const TDASQLGenerator&) = delete;

    // Empty when the service has no updating table. The fields are all fields for a full refresh
    // of a query over several tables.
    String GenerateSQL(TStatementType StatementType, bool ModifiedFieldsOnly, TDAParams* Params = nullptr,
                       int Index = -1);
    // Index: the statement's number within a batch, -1 outside one. Params, when given, is cleared and
    // receives one parameter per marker; it is closed for update also when generation fails.
    String GenerateSQLforUpdTable(TCRTableInfo* TableInfo, TKeyAndDataFields& KeyAndDataFields,
                                  TStatementType StatementType, bool ModifiedFieldsOnly, TDAParams* Params = nullptr,
                                  int Index = -1);
    // "SELECT * FROM T" CR, and "ORDER BY ..." CR when OrderFields is not blank; single CRs.
    String GenerateTableSQL(StringView TableName, StringView OrderFields);
    String GenerateSelectValues(StringView ValuesList);

    // Made on first use: a constructor cannot reach a descendant's ParamInfoClass.
    TDAParamsInfo& ParamsInfo();
    bool DesignMode() const { return FDesignMode; }
    void SetDesignMode(bool Value) { FDesignMode = Value; }

protected:
    // The key search compares only the fields these tests let through.
    friend class TCustomDADataSet;
    // Returned columns are matched to descriptors through the generator's aliases.
    friend class TDADataSetUpdater;

    // ---- virtual operations, in slot order ----
    virtual void Clear();
    virtual String JoinParts(TStatementType StatementType);
    virtual bool IsBlobDataType(uint16_t DataType) const;
    virtual bool IsObjectDataType(uint16_t DataType) const;
    virtual bool FieldIsNullIn(const TCRFieldDesc& FieldDesc, bool Old, TData* RecordSet, void* NewRecBuf,
                               void* OldRecBuf);
    virtual bool FieldIsNull(const TCRFieldDesc& FieldDesc, bool Old);
    virtual bool FieldModifiedIn(const TCRFieldDesc& FieldDesc, TData* Data, void* NewRecBuf, void* OldRecBuf);
    virtual bool FieldModified(const TCRFieldDesc& FieldDesc);
    virtual String FieldNameForStatement(TCRFieldDesc& FieldDesc, bool ForRefresh);
    virtual String ColumnAlias(StringView Text) const;
    virtual int ColumnAliasIndex(StringView Alias) const;
    virtual int MaxParamNameLength() const;
    virtual bool UsePositionalMarkers() const { return true; }
    virtual void AppendParam(String& Target, TCRFieldDesc& FieldDesc, bool Old, int Index, TParamType ParamType,
                             TStatementType StatementType);
    virtual void AddFieldToInsert(TCRFieldDesc& FieldDesc, int Index);
    virtual void AddFieldToUpdate(TCRFieldDesc& FieldDesc, int Index);
    virtual void AddFieldToRefresh(TCRFieldDesc& FieldDesc);
    virtual void AddFieldToCondition(String& Target, TCRFieldDesc& FieldDesc, TStatementType StatementType,
                                     bool ModifiedFieldsOnly, int Index);
    virtual void GenerateInsert(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly, int Index);
    virtual void GenerateUpdate(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly, int Index);
    virtual void GenerateDelete(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly, int Index);
    virtual void GenerateLock(TKeyAndDataFields&, int) {}
    virtual void GenerateRefreshSelectList(TKeyAndDataFields& KeyAndDataFields);
    virtual void GenerateRefreshFrom();
    virtual void GenerateRefresh(TKeyAndDataFields& KeyAndDataFields, bool ModifiedFieldsOnly);
    virtual void GenerateRefreshQuick(TKeyAndDataFields& KeyAndDataFields);
    virtual void GenerateRefreshCheckDeleted(TFieldDescArray& KeyFieldDescs);
    virtual void GenerateConditions(String& Target, TStatementType StatementType, bool ModifiedFieldsOnly,
                                    TKeyAndDataFields& KeyAndDataFields, int Index);
    virtual TDAParamInfoClass ParamInfoClass() const { return NewParamInfo<TDAParamInfo>; }

    // ---- for descendants ----
    // The generator of one statement type into the builders, then their text.
    String Dispatch(TKeyAndDataFields& KeyAndDataFields, TStatementType StatementType, bool ModifiedFieldsOnly,
                    int Index);
    const TSQLInfo& SQLInfo() const;
    bool QuoteNames() const;
    // The table of the statement, normalised by the SQL info.
    String TableName() const;
    // The cached old and new record buffers of the statement.
    void* OldRecBuf();
    void* NewRecBuf();
    TField* FieldOf(const TCRFieldDesc& FieldDesc);
    TData* RecordSetData() const;

    TMemDataSet* FDataSet;
    TDADataSetService* FDataSetService;
    String FHeaderSB;
    String FFldSB;
    String FMiddleSB;
    String FFldParamSB;
    String FCondSB;
    String FFooterSB;
    void* FOldRecBuf = nullptr;
    void* FNewRecBuf = nullptr;
    bool FOldRecBufFound = false;
    bool FNewRecBufFound = false;
    TDAParams* FParams = nullptr;
    std::unique_ptr<TDAParamsInfo> FParamsInfo;
    // Looked up once per statement: the SQL info, QuoteNames and the dataset's field of each
    // descriptor by field number.
    const TSQLInfo* m_sql_info = nullptr;
    int m_quote_names = -1;
    std::vector<TField*> m_fields;
    bool m_fields_found = false;
    TCRTableInfo* FTableInfo = nullptr;
    bool FDesignMode = false;
};

} // namespace data
