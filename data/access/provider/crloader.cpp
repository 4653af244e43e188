// The loader's column discovery and row-order checks, and the alerter's property.
#include "data/access/provider/crloader.h"

#include "core/exception.h"

namespace data {

namespace {

// Column discovery opens an empty result on the table and turns its field descriptors into loader
// columns, numeric types carrying precision and scale and the others a size. Values are then
// accepted cell by cell: Prepare resets the row counters, PutColumnData checks each position
// against them and moves the current row on, and DiscardRow can step it back. The current row is
// kept counted from 0, while callers count from 1.
bool IsNumericType(uint16_t DataType)
{
    switch (DataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtFloat: case dtUInt16: case dtInt64: case dtCurrency:
    case dtUInt32: case dtBCD: case dtFMTBCD:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- loader -------------------------------------------------------------------------------------

TCRRecordSetClass TCRLoader::GetRecordSetClass() const
{
    core::AssertFailed(u"Must be overrided", __FILE__, __LINE__);
}

TCRLoaderColumnClass TCRLoader::GetColumnClass() const
{
    return [] { return std::make_unique<TCRLoaderColumn>(); };
}

bool TCRLoader::SetProp(int Prop, const core::Variant&) { UnknownProp(Prop); }

bool TCRLoader::GetProp(int Prop, core::Variant&) { UnknownProp(Prop); }

void TCRLoader::FillColumn(TCRLoaderColumn& Column, const TFieldDesc& FieldDesc)
{
    Column.SetName(FieldDesc.Name);
    Column.SetDataType(FieldDesc.DataType);
    if (IsNumericType(FieldDesc.DataType)) {
        Column.SetPrecision(FieldDesc.Length);
        Column.SetScale(FieldDesc.Scale);
    } else {
        Column.SetSize(FieldDesc.Length);
    }
}

void TCRLoader::CheckTableName() const
{
    if (core::Trim(FTableName).empty())
        throw core::Exception(u"TableName must be defined");
}

void TCRLoader::Prepare()
{
    CheckTableName();
    Reset();
}

void TCRLoader::Reset()
{
    FLastRow = -1;
    FLoadedRows = 0;
}

void TCRLoader::PutColumnData(int Col, int Row, const core::Variant&)
{
    if (Col < 0 || Col >= FColumns.Count())
        throw core::Exception(u"Invalid column number");
    // FLastRow + 1 is the current row again and FLastRow + 2 the next one. After Reset FLastRow is
    // -1 and just row 1 passes, the separate test against 1 keeping out row 0; once row 1 is
    // current, 1 and 2 pass.
    if (Row < 1 || Row < FLastRow + 1 || Row > FLastRow + 2)
        throw core::Exception(u"Invalid row number");
    FLastRow = Row - 1;
}

void TCRLoader::DiscardRow()
{
    // With 5 rows loaded, FLastRow 5 means a sixth row is pending and is dropped, while 4 stays.
    // After Reset, -1 against 0 changes nothing.
    if (FLastRow >= FLoadedRows)
        --FLastRow;
}

void TCRLoader::CreateColumns()
{
    CheckTableName();
    FColumns.Clear();
    std::unique_ptr<TCRRecordSet> recordSet = GetRecordSetClass()();
    recordSet->SetConnection(FConnection);
    recordSet->SetTransaction(FTransaction);
    // The condition is false for every row, so the result brings field descriptors and no data.
    recordSet->SetSQL(u"SELECT * FROM " + FTableName + u" WHERE 1=0");
    recordSet->Open();
    const TCRLoaderColumnClass columnClass = GetColumnClass();
    for (int i = 0; i < recordSet->Fields().Count(); ++i) {
        const TFieldDesc& field = *recordSet->Fields().Items(i);
        if (field.ReadOnly && FSkipReadOnlyFieldDescs)
            continue;
        std::unique_ptr<TCRLoaderColumn> column = columnClass();
        FillColumn(*column, field);
        FColumns.Add(std::move(column));
    }
    recordSet->Close();
}

// ---- alerter ------------------------------------------------------------------------------------

bool TCRAlerter::SetProp(int Prop, const core::Variant&)
{
    if (Prop != PropAutoCommit)
        UnknownProp(Prop);
    return true;
}

bool TCRAlerter::GetProp(int Prop, core::Variant&) { UnknownProp(Prop); }

} // namespace data
