// A record left editing or inserting, which an operation posts (when changed) or cancels of itself,
// and the handlers of that post or cancel, each set to free the dataset.
#pragma once

#include "data/dataset/dataset.h"

#include <gtest/gtest.h>

#include <utility>

namespace data::test {

enum class Pending { None, EditChanged, InsertChanged, EditUnchanged, InsertUnchanged };

struct FreeingHandler {
    const char* name;
    TDataSet::DataSetNotify TDataSet::*event;
    Pending pending;  // what reaches the handler
};

inline const FreeingHandler PostAndCancelHandlers[] = {
    {"BeforePost of an edit", &TDataSet::BeforePost, Pending::EditChanged},
    {"AfterPost of an insert", &TDataSet::AfterPost, Pending::InsertChanged},
    {"BeforeCancel of an insert", &TDataSet::BeforeCancel, Pending::InsertUnchanged},
    {"AfterCancel of an edit", &TDataSet::AfterCancel, Pending::EditUnchanged},
};

// Leaves dataSet editing or inserting; a record that is to be posted gets value in field.
inline void MakePending(TDataSet& dataSet, Pending pending, StringView field, const Variant& value)
{
    if (pending == Pending::None)
        return;
    if (pending == Pending::EditChanged || pending == Pending::EditUnchanged)
        dataSet.Edit();
    else
        dataSet.Insert();
    if (pending == Pending::EditChanged || pending == Pending::InsertChanged)
        dataSet.FieldByName(field)->SetAsVariant(value);
}

// Sets the handler's event to free dataSet, whose pointer is then null.
template <class T> void FreeOn(T*& dataSet, const FreeingHandler& handler)
{
    (dataSet->*handler.event) = [&dataSet](TDataSet&) { delete std::exchange(dataSet, nullptr); };
}

// Runs call on the dataset that make gives, left pending as handler needs and set to be freed by
// it: the call must reach the handler and touch nothing of the dataset after it.
template <class T, class Make, class Call>
void ExpectCallStopsAtTheFree(const FreeingHandler& handler, StringView field, Make make, Call call)
{
    T* dataSet = make();
    MakePending(*dataSet, handler.pending, field, Variant(u"Zed"));
    T& doomed = *dataSet;
    FreeOn(dataSet, handler);
    call(doomed);
    EXPECT_EQ(dataSet, nullptr);
    delete dataSet;
}

} // namespace data::test
