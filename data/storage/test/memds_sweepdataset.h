// The in-memory dataset that the handler sweeps work on: three rows, with a memo and a calculated
// field, so that every road that reads a record, a blob or a calculation is taken.
#pragma once

#include "data/storage/test/memds_fixture.h"

#include "core/string.h"
#include "data/dataset/fields.h"
#include "data/dataset/test/addfield.h"

#include <functional>

namespace data::test {

// Show opens it, its fields made (the road's own source and link show it), before the rows go in.
inline TestDataSet* NewSweepDataSet(const std::function<void(TDataSet*)>& Show)
{
    auto* dataSet =
        new TestDataSet({{u"ID", dtInt32, 4}, {u"NAME", dtString, 21, 20}, {u"AMOUNT", dtFloat, 8}, {u"MEMO", dtMemo, 8}});
    AddField<TIntegerField>(*dataSet, u"ID", fkData);
    AddField<TStringField>(*dataSet, u"NAME", fkData, 20);
    AddField<TFloatField>(*dataSet, u"AMOUNT", fkData);
    AddField<TMemoField>(*dataSet, u"MEMO", fkData);
    auto* twice = AddField<TIntegerField>(*dataSet, u"TWICE", fkCalculated);
    Show(dataSet);
    for (int id = 1; id <= 3; ++id)
        dataSet->AppendRecord({Variant(int32_t(id)), Variant(u"n" + core::IntToStr(id)), Variant(1.5 * id)});
    dataSet->First();
    // Armed after the rows are in: the sweeps' handlers free on the call's road only.
    dataSet->OnCalcFields = [twice, dataSet](TDataSet&) {
        twice->SetAsInteger(dataSet->FieldByName(u"ID")->AsInteger() * 2);
    };
    return dataSet;
}

} // namespace data::test
