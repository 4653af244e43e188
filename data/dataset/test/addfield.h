// A persistent field of the given class made for a test dataset.
#pragma once

#include "data/dataset/dataset.h"

namespace data::test {

template <class T> T* AddField(TDataSet& dataSet, const char16_t* name, TFieldKind kind, int size = 0)
{
    auto* field = new T(&dataSet);
    field->SetFieldName(name);
    field->SetFieldKind(kind);
    if (size)
        field->SetSize(size);
    field->SetDataSet(&dataSet);
    return field;
}

} // namespace data::test
