// The field descriptors of the record stores the storage benchmarks fill.
#pragma once

#include "data/storage/recordstore.h"

#include <cstdint>
#include <utility>

namespace bench {

// Adds a data field to the store's descriptors; a store calls it from DoInitFields.
inline void AddField(data::TData& store, const char16_t* name, uint16_t type, uint16_t size, uint16_t length)
{
    auto desc = store.CreateFieldDesc();
    desc->Name = desc->ActualName = name;
    desc->DataType = type;
    desc->Size = size;
    desc->Length = length;
    store.Fields().Add(std::move(desc));
}

} // namespace bench
