// The service's access to the SQL dataset: its options, its SQL hooks and its connection uses.
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"

namespace data {

namespace {

// Protected members of the dataset the service reaches: the record set it needs before a table
// statement is built, and the key fields it reports to provider-support callers.
struct DataSetMembers : TCustomDADataSet {
    using TCustomDADataSet::CheckIRecordSet;
    using TCustomDADataSet::FOldKeyFields;
};

// Adapts one TCustomDADataSet to the TDADataSetAccess interface. Each call is forwarded to the
// dataset when it is made and nothing is cached here, so a changed option or key field shows at
// the next call.
class TSQLDataSetAccess : public TDADataSetAccess {
public:
    explicit TSQLDataSetAccess(TCustomDADataSet& DataSet) : m(DataSet) {}

    // The pointer to member is named through DataSetMembers, which makes the protected member
    // reachable, but its type belongs to TCustomDADataSet. It therefore applies to m directly,
    // with no cast to a type the dataset is not.
    void CheckRecordSet() override { (m.*(&DataSetMembers::CheckIRecordSet))(); }
    String Name() const override { return m.Name(); }
    bool QuoteNames() const override { return m.Options().QuoteNames(); }
    bool FullRefresh() const override { return m.Options().FullRefresh(); }
    bool SetFieldsReadOnly() const override { return m.Options().SetFieldsReadOnly(); }
    bool DefaultValues() const override { return m.Options().DefaultValues(); }
    bool FieldsOrigin() const override { return m.Options().FieldsOrigin(); }
    bool ReadOnly() const override { return m.ReadOnly(); }
    bool UniDirectional() const override { return m.UniDirectional(); }
    bool HasUpdateObject() const override { return m.UpdateObject() != nullptr; }
    String UpdatingTable() const override { return m.UpdatingTable(); }
    String KeyFields() const override { return m.KeyFields(); }
    int ParamCount() const override { return m.ParamCount(); }
    // A dataset that has no tables info counts as zero tables, so callers need no null check.
    int SQLTableCount() const override
    {
        TCRTablesInfo* tables = m.GetTablesInfo();
        return tables ? tables->Count() : 0;
    }
    String FinalSQL() const override { return m.FinalSQL(); }
    // The dataset's SQL hooks deliver their result through an output argument; this and the two
    // methods below turn that into a return value.
    String SQLAddWhere(StringView SQL, StringView Condition) const override
    {
        String text;
        m.SQLAddWhere(SQL, Condition, text);
        return text;
    }
    String SQLGetFrom(StringView SQL) const override
    {
        String text;
        m.SQLGetFrom(SQL, text);
        return text;
    }
    String SQLGetWhere(StringView SQL) const override
    {
        String text;
        m.SQLGetWhere(SQL, text);
        return text;
    }
    String PSGetKeyFields() const override { return m.PSGetKeyFields(); }
    // Writes the field itself, through the same member-pointer route as CheckRecordSet.
    void SetOldKeyFields(StringView Value) override { m.*(&DataSetMembers::FOldKeyFields) = String(Value); }
    TCustomDAConnection* UsedConnection() const override { return m.UsedConnection(); }
    TDATransaction* UsedTransaction() const override { return m.UsedTransaction(); }

private:
    // Not owned: the dataset must outlive this object. Being a reference, it also lets the const
    // methods above call non-const members of the dataset.
    TCustomDADataSet& m;
};

} // namespace

// Returns null when DataSet is null or is not a TCustomDADataSet, so callers must test the result.
// The caller owns the returned adapter, not the dataset behind it.
std::unique_ptr<TDADataSetAccess> MakeDADataSetAccess(TMemDataSet* DataSet)
{
    auto* sqlDataSet = dynamic_cast<TCustomDADataSet*>(DataSet);
    if (!sqlDataSet)
        return nullptr;
    return std::make_unique<TSQLDataSetAccess>(*sqlDataSet);
}

} // namespace data
