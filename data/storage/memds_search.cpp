// The in-memory dataset's operations on the store as a whole: record search with a binary search
// over sorted data, filters by expression and by event, local sorting and the cached-update control.
#include "data/storage/memds.h"

#include "data/storage/memutils.h"

#include "core/bcd.h"
#include "core/codepage.h"
#include "core/convert.h"
#include "core/exception.h"
#include "core/string.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace data {

namespace {

void* NewBuffer(const void* Source, size_t Size)
{
    void* buffer = Marshal::AllocHGlobal(Size);
    std::memcpy(buffer, Source, Size);
    return buffer;
}

void* AnsiBuffer(const std::string& Text)
{
    return NewBuffer(Text.c_str(), Text.size() + 1);
}

void* WideBuffer(const String& Text)
{
    return NewBuffer(Text.c_str(), (Text.size() + 1) * sizeof(Char));
}

// Bytes behind their 16-bit length, as byte-array fields are compared.
void* LengthPrefixed(const uint8_t* Data, size_t Size)
{
    const uint16_t length = uint16_t(std::min<size_t>(Size, 0xFFFF));
    auto* buffer = static_cast<uint8_t*>(Marshal::AllocHGlobal(size_t(length) + 2));
    std::memcpy(buffer, &length, 2);
    if (length)
        std::memcpy(buffer + 2, Data, length);
    return buffer;
}

[[noreturn]] void CannotConvert()
{
    throw core::EConvertError(u"Cannot convert type");
}

bool IsBlankText(StringView Text)
{
    for (Char c : Text)
        if (c > u' ')
            return false;
    return true;
}

TCompareOptions CompareOptionsOf(TLocateExOptions Options)
{
    TCompareOptions result;
    if (Options.Contains(lxCaseInsensitive))
        result.Include(coCaseInsensitive);
    if (Options.Contains(lxPartialKey))
        result.Include(coPartialKey);
    if (Options.Contains(lxPartialCompare))
        result.Include(coPartialCompare);
    return result;
}

TLocateExOptions LocateExOptionsOf(TLocateOptions Options)
{
    TLocateExOptions result;
    if (Options & loCaseInsensitive)
        result.Include(lxCaseInsensitive);
    if (Options & loPartialKey)
        result.Include(lxPartialKey);
    return result;
}

// The key buffers of one search, freed with it.
struct TKey {
    TFieldDesc* Desc = nullptr;
    Variant Value;
    void* Buffer = nullptr;
    uint16_t DataType = 0;
    const TSortColumn* Column = nullptr;  // the sort column of a key of the sorted prefix
};

struct TKeys {
    std::vector<TKey> Items;
    ~TKeys()
    {
        for (TKey& key : Items)
            Marshal::FreeHGlobal(key.Buffer);
    }
};

// A key without a native buffer (its conversion failed) compares with the field's value as a
// variant, a text as text. Whatever the row holds, the comparison does not raise: a value that
// neither converts nor orders is unequal.
int CompareAsVariants(TData& Data, const Variant& Key, const TFieldDesc& FieldDesc, const void* RecBuf,
                      TCompareOptions Options)
{
    Variant field;
    Data.GetFieldAsVariant(FieldDesc.FieldNo, RecBuf, field);
    try {
        if (Key.IsString() || field.IsString()) {
            String key = core::VarToStr(Key), text = core::VarToStr(field);
            if (Options.Contains(coCaseInsensitive)) {
                key = core::AnsiUpperCase(key);
                text = core::AnsiUpperCase(text);
            }
            if (Options.Contains(coPartialCompare))
                return text.find(key) != String::npos ? 0 : 1;
            if (Options.Contains(coPartialKey))
                text = text.substr(0, key.size());
            return key.compare(text) < 0 ? -1 : key.compare(text) > 0 ? 1 : 0;
        }
        return Key == field ? 0 : Key < field ? -1 : 1;
    } catch (const core::EVariantError&) {
        return 1;
    }
}

} // namespace

// ---- key values ---------------------------------------------------------------------------------

void TMemDataSet::KeyValueToBuffer(const Variant& Value, void*& Buffer, bool ConvertStrings,
                                   const TFieldDesc& FieldDesc, uint16_t& DataType)
{
    Buffer = nullptr;
    DataType = FieldDesc.DataType;
    if (Value.IsNull() || Value.IsEmpty())
        return;
    const int code = FieldDesc.DataType;
    if (Value.IsString()) {
        const String text = Value.AsString();
        if (ConvertStrings) {
            // A parsed value is then stored as a value of its own kind.
            switch (code) {
            case dtInt8: case dtInt16: case dtInt32: case dtUInt16:
                return KeyValueToBuffer(Variant(core::StrToInt(text)), Buffer, false, FieldDesc, DataType);
            case dtFloat: case dtCurrency: case dtBCD: case dtFMTBCD:
                return KeyValueToBuffer(Variant(core::StrToFloat(text)), Buffer, false, FieldDesc, DataType);
            case dtDate: case dtTime: case dtDateTime:
                return KeyValueToBuffer(Variant(text).AsType(core::varDate), Buffer, false, FieldDesc, DataType);
            case dtInt64: case dtUInt32:
                return KeyValueToBuffer(Variant(core::StrToInt64(text)), Buffer, false, FieldDesc, DataType);
            case dtBoolean: {
                const uint8_t value = core::StrToBool(text) ? 1 : 0;
                Buffer = NewBuffer(&value, 1);
                DataType = dtBoolean;
                return;
            }
            case dtBytes: case dtVarBytes: case dtExtVarBytes: {
                const std::string bytes = core::ToAnsi(text);
                Buffer = LengthPrefixed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
                return;
            }
            case dtWideString: case dtExtWideString: case dtWideMemo:
                Buffer = WideBuffer(text);
                DataType = dtWideString;
                return;
            default:
                if (code == dtUnknown || (code >= dtObject && code <= dtTable) || code > dtWideMemo)
                    CannotConvert();
                Buffer = AnsiBuffer(core::ToAnsi(text));
                DataType = dtString;
                return;
            }
        }
        switch (code) {
        case dtBoolean: {
            const uint8_t value = Value.AsBoolean() ? 1 : 0;
            Buffer = NewBuffer(&value, 1);
            DataType = dtBoolean;
            return;
        }
        case dtBytes: case dtVarBytes: case dtExtVarBytes: {
            const std::string bytes = core::ToAnsi(text);
            Buffer = LengthPrefixed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            return;
        }
        case dtWideString: case dtExtWideString: case dtWideMemo:
            // A UTF-16 text is searched for as it is: through the ANSI code page two texts could
            // become one.
            Buffer = WideBuffer(text);
            DataType = dtWideString;
            return;
        default:
            Buffer = AnsiBuffer(core::ToAnsi(text));
            DataType = dtString;
            return;
        }
    }
    switch (code) {
    case dtString: case dtExtString:
        Buffer = AnsiBuffer(core::ToAnsi(Value.AsString()));
        DataType = dtString;
        return;
    case dtInt8: case dtInt16: case dtInt32: case dtUInt16: {
        const int32_t value = Value.AsInteger();
        Buffer = NewBuffer(&value, sizeof value);
        DataType = dtInt32;
        return;
    }
    case dtUInt32: {
        // Unsigned, so that values above the signed range keep their order.
        const uint32_t value = uint32_t(Value.AsInt64());
        Buffer = NewBuffer(&value, sizeof value);
        DataType = dtUInt32;
        return;
    }
    case dtFloat: case dtCurrency: case dtBCD: case dtDate: case dtTime: case dtDateTime: {
        const double value = (code >= dtDate && code <= dtDateTime) ? Value.AsDateTime() : Value.AsDouble();
        Buffer = NewBuffer(&value, sizeof value);
        return;
    }
    case dtBoolean: {
        const uint8_t value = Value.AsBoolean() ? 1 : 0;
        Buffer = NewBuffer(&value, 1);
        return;
    }
    case dtInt64: {
        const int64_t value = Value.AsInt64();
        Buffer = NewBuffer(&value, sizeof value);
        return;
    }
    case dtBytes: case dtVarBytes: case dtExtVarBytes: {
        CORE_ASSERT(Value.VarType() == (core::varArray | core::varByte), u"Assertion failure");
        const auto bytes = Value.AsBytes();
        Buffer = LengthPrefixed(bytes.data(), bytes.size());
        return;
    }
    case dtWideString: case dtExtWideString:
        Buffer = WideBuffer(Value.AsString());
        DataType = dtWideString;
        return;
    case dtFMTBCD: {
        const core::Bcd value = Value.AsBcd();
        Buffer = NewBuffer(&value, sizeof value);
        return;
    }
    default:
        CannotConvert();
    }
}

// ---- search -------------------------------------------------------------------------------------

bool TMemDataSet::LocateRecordByNames(StringView KeyFields, const Variant& KeyValues, TLocateExOptions Options,
                                      bool SavePos)
{
    std::vector<TFieldDesc*> descs;
    size_t start = 0;
    while (start <= KeyFields.size()) {
        size_t end = KeyFields.find(u';', start);
        if (end == StringView::npos)
            end = KeyFields.size();
        StringView name = KeyFields.substr(start, end - start);
        while (!name.empty() && name.front() == u' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == u' ')
            name.remove_suffix(1);
        if (!name.empty())
            descs.push_back(FData->FieldByName(name));
        start = end + 1;
    }
    return LocateRecord(descs, KeyValues, Options, SavePos);
}

bool TMemDataSet::LocateRecordByFields(const std::vector<TField*>& KeyFields, const Variant& KeyValues,
                                       TLocateExOptions Options, bool SavePos)
{
    std::vector<TFieldDesc*> descs;
    for (TField* field : KeyFields)
        if (field)
            descs.push_back(GetFieldDesc(field));
    return LocateRecord(descs, KeyValues, Options, SavePos);
}

bool TMemDataSet::LocateRecord(const std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                               TLocateExOptions Options, bool SavePos)
{
    if (KeyFields.empty() || !CheckBrowseMode())
        return false;  // nothing to search, or freed by a handler of the post
    UpdateCursorPos();
    RecordBuffer buffer = TempBuffer();
    FreeRecBufComplexFields(buffer, true);
    const Lifeline alive(*this);

    TRecBookmark saved;
    FData->GetBookmark(&saved);
    int rangeStart = 1;
    int rangeEnd = FData->GetRecordCount();

    TKeys keys;
    keys.Items.resize(KeyFields.size());
    bool calculated = false;
    for (size_t i = 0; i < KeyFields.size(); ++i) {
        keys.Items[i].Desc = KeyFields[i];
        calculated = calculated || KeyFields[i]->FieldDescKind != fdkData;
    }
    // Bytes are one value, also one byte or none: read as an array of keys, they would search for
    // a number, or for null.
    const bool bytes = KeyValues.VarType() == (core::varArray | core::varByte);
    if (!KeyValues.IsArray() || (KeyFields.size() == 1 && (bytes || KeyValues.ArrayCount() > 1))) {
        keys.Items[0].Value = KeyValues;
    } else {
        const int count = KeyValues.ArrayCount();
        for (size_t i = 0; i < keys.Items.size() && int(i) < count; ++i)
            keys.Items[i].Value = KeyValues.ArrayItem(int(i));
    }
    for (size_t i = 1; i < keys.Items.size(); ++i)
        if (keys.Items[i].Value.IsEmpty())
            keys.Items[i].Value = Variant::Null();

    // The sorted prefix: the leading sort columns that are keys searched with a fitting case option.
    size_t sorted = 0;
    const bool caseless = Options.Contains(lxCaseInsensitive);
    if (FMemData && !Options.Contains(lxPartialKey) && !Options.Contains(lxPartialCompare) &&
        !Options.Contains(lxNearest)) {
        const TSortColumns& columns = FMemData->IndexFields();
        for (int c = 0; c < columns.Count() && sorted < keys.Items.size(); ++c) {
            const TSortColumn& column = *columns.GetItem(c);
            // A variant column's kinds sort by rules a binary search cannot rely on: its keys are
            // looked for record by record.
            const bool fits = (column.SortType == stCaseInsensitive ? caseless : !caseless) &&
                column.FieldDesc->DataType != dtVariant;
            size_t at = sorted;
            while (at < keys.Items.size() && keys.Items[at].Desc != column.FieldDesc)
                ++at;
            if (!fits || at == keys.Items.size())
                break;
            std::rotate(keys.Items.begin() + std::ptrdiff_t(sorted), keys.Items.begin() + std::ptrdiff_t(at),
                        keys.Items.begin() + std::ptrdiff_t(at) + 1);
            keys.Items[sorted].Column = &column;
            ++sorted;
        }
    }
    try {
        for (size_t i = 0; i < keys.Items.size(); ++i) {
            TKey& key = keys.Items[i];
            if (key.Desc->DataType != dtVariant)  // a variant key has no native form: compared whole
                KeyValueToBuffer(key.Value, key.Buffer, i < sorted, *key.Desc, key.DataType);
        }
    } catch (const core::EConvertError&) {
        sorted = 0;
    } catch (const core::EVariantError&) {
        sorted = 0;
    }

    const TCompareOptions options = CompareOptionsOf(Options);
    auto fetch = [&]() {
        FData->GetRecord(buffer);
        if (calculated && !FCacheCalcFields)
            GetCalcFields(buffer);
    };
    // Sign of the key minus the field; a Null key equals a null field and sorts before any value.
    // A key without a buffer is Null, a variant field's value, compared as the store sorts them, or
    // one whose conversion failed, compared as a variant.
    auto keyNull = [](const TKey& key) { return !key.Buffer && (key.Value.IsNull() || key.Value.IsEmpty()); };
    auto compareKey = [&](const TKey& key, TCompareOptions keyOptions) {
        const bool fieldNull = FData->GetNull(key.Desc->FieldNo, buffer);
        if (keyNull(key))
            return fieldNull ? 0 : -1;
        if (fieldNull)
            return 1;
        if (FMemData && key.Buffer)
            return FMemData->CompareFieldValue(key.Buffer, key.DataType, *key.Desc, buffer, keyOptions);
        if (FMemData && key.Desc->DataType == dtVariant) {
            Variant field;
            FData->GetFieldAsVariant(key.Desc->FieldNo, buffer, field);
            return FMemData->CompareVariantValues(key.Value, field, keyOptions);
        }
        return CompareAsVariants(*FData, key.Value, *key.Desc, buffer, keyOptions);
    };
    auto comparePrefix = [&]() {
        for (size_t i = 0; i < sorted; ++i) {
            const TKey& key = keys.Items[i];
            TCompareOptions keyOptions = options;
            if (key.Column->SortType == stBinary)
                keyOptions.Include(coOrdinalCompare);
            int result = compareKey(key, keyOptions);
            if (key.Column->DescendingOrder)
                result = -result;
            if (result != 0)
                return result;
        }
        return 0;
    };
    auto restore = [&]() {
        if (!(FData->GetBof() && FData->GetEof()))
            FData->SetToBookmark(&saved);
    };

    const bool next = Options.Contains(lxNext);
    const bool up = Options.Contains(lxUp);
    bool found = false;
    int candidate = 0;
    // A handler that raises mid-search (the calculation of a record looked at) leaves the store's
    // cursor on that record: it goes back to the one the dataset shows, which the dataset takes it to
    // be on; unless a handler closed the dataset, whose cursor then is another's.
    const unsigned stops = CursorStops();
    try {
        if (sorted > 0 && next) {
            MoveOrStop([&] { FData->GetNextRecord(nullptr); });
            if (FData->GetEof()) {
                restore();
                return false;
            }
            rangeStart = FData->GetRecordNo();
        }
        if (sorted > 0 && up) {
            FData->GetPriorRecord(nullptr);
            if (FData->GetBof()) {
                restore();
                return false;
            }
            rangeEnd = FData->GetRecordNo();
        }

        if (sorted > 0) {
            FMemData->PrepareRecNoCache();
            auto compareAt = [&](int recNo) {
                FMemData->SetRecordNo(recNo);
                fetch();
                return comparePrefix();
            };
            int low = rangeStart, high = rangeEnd;
            if (low <= high) {
                int result = compareAt(low);
                if (result <= 0) {
                    candidate = result == 0 ? low : 0;
                } else if (low < high && (result = compareAt(high)) >= 0) {
                    candidate = result == 0 ? high : 0;
                } else if (low < high) {
                    while (high - low > 1) {
                        const int middle = low + (high - low) / 2;
                        result = compareAt(middle);
                        if (result == 0) {
                            candidate = middle;
                            break;
                        }
                        (result < 0 ? high : low) = middle;
                    }
                }
            }
            if (candidate) {
                // Equal keys: the first of them (the last searching upwards).
                if (up)
                    while (candidate < rangeEnd && compareAt(candidate + 1) == 0)
                        ++candidate;
                else
                    while (candidate > rangeStart && compareAt(candidate - 1) == 0)
                        --candidate;
                FMemData->SetRecordNo(candidate);
                found = sorted == keys.Items.size();
            }
        }

        if (!found && (sorted == 0 || candidate)) {
            auto matches = [&]() {
                for (size_t i = 0; i < keys.Items.size(); ++i) {
                    const TKey& key = keys.Items[i];
                    const bool fieldNull = FData->GetNull(key.Desc->FieldNo, buffer);
                    if (keyNull(key)) {
                        if (!fieldNull)
                            return false;
                        continue;
                    }
                    if (fieldNull)
                        return false;
                    const int result = compareKey(key, options);
                    if (result != 0 && !(Options.Contains(lxNearest) && result < 0))
                        return false;
                }
                return true;
            };
            auto step = [&]() {
                const FetchWatch watch(*this);
                up ? FData->GetPriorRecord(buffer) : FData->GetNextRecord(buffer);
                // A search a fetch handler cut short found nothing it can answer.
                if (watch.Moved() || !Active())
                    watch.Stop();
                if (up ? FData->GetBof() : FData->GetEof())
                    return false;
                if (calculated && !FCacheCalcFields)
                    GetCalcFields(buffer);
                return true;
            };
            if (candidate) {
                // The records with the prefix's keys follow one another: the scan ends with them.
                fetch();
                found = matches();
                while (!found && step() && comparePrefix() == 0)
                    found = matches();
            } else {
                if (!next && !up)
                    FData->SetToBegin();
                while (!found && step())
                    found = matches();
                if (!found && Options.Contains(lxNearest) && FData->GetRecordCount() > 0) {
                    // Past every record: the last one is the nearest.
                    FData->SetToEnd();
                    FData->GetPriorRecord(nullptr);
                    found = true;
                }
            }
        }
        if (alive.Gone() || !Active())
            return false;
        if (found)
            fetch();  // the search may have looked at other records last
    } catch (...) {
        if (!alive.Gone() && Active() && CursorStops() == stops)
            restore();
        throw;
    }
    if (SavePos || !found)
        restore();
    return found;
}

bool TMemDataSet::Locate(StringView KeyFields, const Variant& KeyValues, TLocateOptions Options)
{
    return HandlerDoor::Road(*this, [&] {
        if (!DoBeforeScroll())
            return false;
        const bool result = LocateRecordByNames(KeyFields, KeyValues, LocateExOptionsOf(Options), false);
        if (result) {
            Resync(rmExact | rmCenter);
            DoAfterScroll();
        }
        return result;
    });
}

bool TMemDataSet::Locate(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateOptions Options)
{
    return HandlerDoor::Road(*this, [&] {
        if (!DoBeforeScroll())
            return false;
        const bool result = LocateRecordByFields(KeyFields, KeyValues, LocateExOptionsOf(Options), false);
        if (result) {
            Resync(rmExact | rmCenter);
            DoAfterScroll();
        }
        return result;
    });
}

bool TMemDataSet::LocateEx(StringView KeyFields, const Variant& KeyValues, TLocateExOptions Options)
{
    return HandlerDoor::Road(*this, [&] {
        if (!DoBeforeScroll())
            return false;
        const bool result = LocateRecordByNames(KeyFields, KeyValues, Options, false);
        if (result) {
            Resync(0);
            DoAfterScroll();
        }
        return result;
    });
}

bool TMemDataSet::LocateEx(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateExOptions Options)
{
    return HandlerDoor::Road(*this, [&] {
        if (!DoBeforeScroll())
            return false;
        const bool result = LocateRecordByFields(KeyFields, KeyValues, Options, false);
        if (result) {
            Resync(0);
            DoAfterScroll();
        }
        return result;
    });
}

Variant TMemDataSet::Lookup(StringView KeyFields, const Variant& KeyValues, StringView ResultFields)
{
    return HandlerDoor::Road(*this, [&] {
        CheckActive();
        Variant result = Variant::Null();
        if (!LocateRecordByNames(KeyFields, KeyValues, TLocateExOptions(), true))
            return result;
        // The state is left on every exit while this dataset is there, a stop of an outer road whose
        // dataset OnCalcFields freed too; OnCalcFields that closed this dataset left it closed.
        const TempStateGuard calculating(*this, dsCalcFields);
        const auto calculated = CalcBufferFor(TempBuffer());
        CalculateFields(TempBuffer());
        result = FieldValues(ResultFields);
        return result;
    });
}

// ---- sorting ------------------------------------------------------------------------------------

void TMemDataSet::SetIndexFieldNames(StringView Value)
{
    HandlerDoor::Road(*this, [&] {
        if (Active()) {
            CheckNoTempState(u"sort");  // the store's records are linked anew in the new order
            if (!CheckBrowseMode())
                return;  // freed by a handler of the post
            UpdateCursorPos();
        }
        if (FMemData) {
            FMemData->SetIndexFieldNames(Value);
            if (Active() && FMemData->IndexFields().Count() > 0)
                Resync(0);
        }
        FIndexFieldNames = String(Value);
    });
}

// ---- filters ------------------------------------------------------------------------------------

void TMemDataSet::ActivateFilter()
{
    DeactivateFilter();
    InstallFilterFunc(true);
    if (!IsBlankText(Filter())) {
        try {
            FData->SetFilterText(Filter());
        } catch (...) {
            // An illegal text installs nothing, the handler neither.
            DeactivateFilter();
            throw;
        }
    }
    FData->FilterCaseInsensitive = (FilterOptions() & foCaseInsensitive) != 0;
    FData->FilterNoPartialCompare = (FilterOptions() & foNoPartialCompare) != 0;
}

void TMemDataSet::DeactivateFilter()
{
    if (FMemData)
        FMemData->FilterFunc = nullptr;
    FData->SetFilterText(u"");
}

void TMemDataSet::InstallFilterFunc(bool Install)
{
    if (!FMemData)
        return;
    if (Install && OnFilterRecord())
        FMemData->FilterFunc = [this](void* RecBuf) { return FilterRecordHandler(RecBuf); };
    else
        FMemData->FilterFunc = nullptr;
}

bool TMemDataSet::FilterRecordHandler(void* RecBuf)
{
    // The store hands over its record (and its calculated part); the handler may read anything of the
    // dataset's buffer layout, so it sees a copy of full size.
    FFilterCopy.assign(size_t(std::max(FRecBufSize, FData->RecordSize())), 0);
    size_t size = size_t(FData->RecordSize());
    if (FCreateCalcFieldDescs && !FCacheCalcFields && FData->CalcRecordSize() > 0)
        size += size_t(FData->CalcRecordSize());
    std::memcpy(FFilterCopy.data(), RecBuf, std::min(size, FFilterCopy.size()));
    bool accept = true;
    const Lifeline alive(*this);
    const unsigned stops = CursorStops();
    {
        // The state is left and the filter's buffer put back on every exit, a road's stop that Pass
        // raises after the handler too (the dataset lives on when what went was the road's
        // connection). A handler that closed this dataset left it closed: that state stays.
        const ValueBack<RecordBuffer> filterBuffer(*this, FFilterBuffer, FFilterCopy.data());
        const TempStateGuard filtering(*this, dsFilter);
        // What the handler raises is reported here; a road's end that its door raises goes through.
        // A handler that freed this dataset before raising leaves nothing to report on: its error
        // goes on to the caller through the door.
        bool answered = false;
        try {
            HandlerDoor::Pass([&] {
                try {
                    OnFilterRecord()(*this, accept);
                } catch (const std::exception& error) {
                    if (alive.Gone())
                        throw;
                    ReportException(error);
                    accept = true;
                }
                answered = true;
            });
        } catch (...) {
            // A road's stop raised after the handler answered: the store keeps the answer for the
            // record it just stored, and the stop goes on.
            if (answered && !alive.Gone())
                FMemData->FilterAnsweredBeforeStop(accept);
            throw;
        }
    }
    if (alive.Gone())
        core::Abort();  // freed by the handler on a road with no door: the store's walk goes no further
    // A handler that closed this dataset freed the store's records under the walk that asked: the
    // walk and its road stop here, and the dataset stays closed.
    HandlerDoor::StopIfClosed(*this, stops);
    return accept;
}

void TMemDataSet::FilterChanged()
{
    if (FMemData)
        FMemData->FilterUpdated();
    Resync(0);
    First();
}

void TMemDataSet::SetFiltered(bool Value)
{
    HandlerDoor::Road(*this, [&] {
        // The store taking a record asks the filter and counts the record by its answer: a filter
        // changed under it would leave the record counted by the old one.
        CheckNoRecordStore(u"change the filter of");
        if (Active()) {
            if (!CheckBrowseMode())
                return;  // freed by a handler of the post
            UpdateCursorPos();
        }
        if (Value == Filtered())
            return;
        // The flag follows the filter once it is in place: an illegal text leaves the dataset unfiltered.
        if (FData) {
            if (Value)
                ActivateFilter();
            else
                DeactivateFilter();
        }
        TDataSet::SetFiltered(Value);
        if (Active())
            FilterChanged();
    });
}

void TMemDataSet::SetFilterData(StringView Text, TFilterOptions Options)
{
    HandlerDoor::Road(*this, [&] {
        CheckNoRecordStore(u"change the filter of");
        if (Active() && !CheckBrowseMode())
            return;  // freed by a handler of the post
        if (Text == Filter() && Options == FilterOptions())
            return;
        if (FData) {
            FData->FilterCaseInsensitive = (Options & foCaseInsensitive) != 0;
            FData->FilterNoPartialCompare = (Options & foNoPartialCompare) != 0;
            FData->SetFilterText(IsBlankText(Text) || !Filtered() ? StringView() : Text);
        }
        TDataSet::SetFilter(Text);
        TDataSet::SetFilterOptions(Options);
        if (Active() && Filtered())
            FilterChanged();
    });
}

void TMemDataSet::SetFilter(StringView Text) { SetFilterData(Text, FilterOptions()); }

void TMemDataSet::SetFilterOptions(TFilterOptions Options) { SetFilterData(Filter(), Options); }

void TMemDataSet::SetOnFilterRecord(FilterRecordEvent Handler)
{
    HandlerDoor::Road(*this, [&] {
        CheckNoRecordStore(u"change the filter of");
        if (Active() && !CheckBrowseMode())
            return;  // freed by a handler of the post
        TDataSet::SetOnFilterRecord(std::move(Handler));
        InstallFilterFunc(Filtered());
        if (Active())
            FilterChanged();
    });
}

bool TMemDataSet::FindFilteredRecord(bool Restart, bool GoForward)
{
    if (!CheckBrowseMode() || !DoBeforeScroll())
        return false;  // freed by a handler
    bool found = false;
    UpdateCursorPos();
    CursorPosChanged();  // the store moves on its own here
    // The filter of one search: the store forgets its decisions (and the record numbers built on
    // them) before and after.
    const bool temporary = !Filtered() && FData;
    // A handler of a fetched block or of the filter may free this dataset: nothing of it is restored
    // then. A walk of the search's filter that stopped part-way takes the filter off again too.
    const Lifeline alive(*this);
    auto removeTemporary = [&]() {
        if (!temporary || alive.Gone())
            return;
        DeactivateFilter();
        if (FMemData)
            FMemData->FilterUpdated();
    };
    try {
        if (temporary) {
            ActivateFilter();
            if (FMemData)
                FMemData->FilterUpdated();
        }
        if (GoForward) {
            if (Restart)
                FData->SetToBegin();
            MoveOrStop([&] { FData->GetNextRecord(nullptr); });
        } else {
            if (Restart)
                FData->SetToEnd();
            MoveOrStop([&] { FData->GetPriorRecord(nullptr); });
        }
    } catch (...) {
        removeTemporary();
        throw;
    }
    removeTemporary();
    if (!FData->GetBof() && !FData->GetEof()) {
        Resync(rmCenter);
        found = true;
    }
    if (found)
        DoAfterScroll();
    return found;
}

// ---- cached updates -----------------------------------------------------------------------------

void TMemDataSet::CheckCachedUpdates() const
{
    if (!FCachedUpdates)
        DatabaseError(u"Not in cached update mode");
}

void TMemDataSet::SetCachedUpdates(bool Value)
{
    if (Value == FCachedUpdates)
        return;
    CheckInactive();
    if (FData)
        FData->SetCachedUpdates(Value);
    FCachedUpdates = Value;
}

TUpdateRecordTypes TMemDataSet::UpdateRecordTypes() const
{
    CheckCachedUpdates();
    return FUpdateRecordTypes;
}

void TMemDataSet::SetStoreItemTypes()
{
    TItemTypes types;
    if (FUpdateRecordTypes & rtModified)
        types.Include(isUpdated);
    if (FUpdateRecordTypes & rtInserted)
        types.Include(isAppended);
    if (FUpdateRecordTypes & rtDeleted)
        types.Include(isDeleted);
    if (FUpdateRecordTypes & rtUnmodified)
        types.Include(isUnmodified);
    FData->SetFilterItemTypes(types);
}

void TMemDataSet::SetUpdateRecordTypes(TUpdateRecordTypes Value)
{
    // The store filters its records again, which calculates their fields and asks the filter handler.
    HandlerDoor::Road(*this, [&] {
        CheckCachedUpdates();
        if (Active()) {
            UpdateCursorPos();
            if (State() == dsEdit || State() == dsInsert) {
                if (!Outlives(Modified() ? &TDataSet::Post : &TDataSet::Cancel))
                    return;
            } else if (State() == dsSetKey && !Outlives(&TDataSet::Post)) {
                return;
            }
        }
        FUpdateRecordTypes = Value;
        if (FData)
            SetStoreItemTypes();
        if (Active())
            Resync(0);
    });
}

TUpdateStatus TMemDataSet::UpdateStatus() const
{
    if (!FCachedUpdates || IsEmpty())
        return usUnmodified;
    RecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer ? RecInfoUpdateStatus(buffer) : usUnmodified;
}

TUpdateAction TMemDataSet::UpdateResult()
{
    CheckActive();
    UpdateCursorPos();
    const TUpdateRecAction result = FData->GetUpdateResult();
    return result == urNone || result == urSuspended ? uaApplied : TUpdateAction(result);
}

void TMemDataSet::EndCacheProcessing()
{
    FInCacheProcessing = false;
    ++FLentBuffersTaken;
    // A dataset freed in the middle of the walk may have let go of its store first.
    if (FData)
        FData->SetCacheRecBuf(nullptr, nullptr);
    DisposeRecordBuffer(NewCacheRecBuf);
    DisposeRecordBuffer(OldCacheRecBuf);
}

namespace {

// A handler of the apply or commit under way asked for a change of the cache it walks: the walk would
// send a change twice, write one the records no longer show, or lose its lent buffers.
const Char* const CacheBeingWalked =
    u"Cached updates cannot be applied, committed, cancelled, restored or reverted while they are being applied";
// A handler of the apply or commit under way opening an edit or an insert of the dataset: the walk
// reads the values of the change it sends through the dataset's record, which would then be the
// handler's buffer. It would send the handler's values in place of the change's (or, with the edit
// of the record under way, write the change's over the handler's when it records it), and an edit
// left open after the apply would be posted or cancelled by whatever ends it next, its values lost.
// Refused where it opens, nothing is half open and the change stays as it was cached. An update error
// handler that would mend the failing record and retry is refused alike: the fields give the value
// being sent to read only (NewValue), and a post of that record could only land after the walk
// recorded the change's values over it. The application mends the record once the apply has ended
// (the change is still pending) and applies again.
const Char* const EditWhileWalked =
    u"Records of the dataset cannot be edited or added while its cached updates are being applied";
// That transaction's commit would write what the records no longer show.
const Char* const ChangeHeldOpen =
    u"A change whose statements an open transaction holds cannot be cancelled or reverted before that transaction ends";

} // namespace

void TMemDataSet::CheckCacheNotWalked() const
{
    if (FInCacheProcessing)
        DatabaseError(CacheBeingWalked);
}

void TMemDataSet::CheckNoEditWhileWalked() const
{
    if (FInCacheProcessing)
        DatabaseError(EditWhileWalked);
}

void TMemDataSet::CheckChangeNotUnderWay() const
{
    if (FMemData && FMemData->CurrentChangeUnderWay())
        DatabaseError(CacheBeingWalked);
}

// Apply and commit walk the store's cache with the two cache buffers lent to it; a failed apply
// still shows what the handlers left, a failed commit changes nothing to show. A handler that freed
// this dataset ends the walk as one that closed it does: the caller gets back what the handler
// raised, if anything, and nothing of the dataset is touched again. One that freed the dataset of an
// outer road stops the walk as a failure does: this dataset ends its walk, and the stop goes on.
void TMemDataSet::ProcessCache(void (TData::*Operation)(), bool ResyncOnFailure)
{
    CheckActive();
    CheckCacheNotWalked();
    // A settled or committed change may drop its records, and an applied one move its record.
    CheckNoTempState(u"apply or commit the cached updates of");
    FreeBuffersComplexFields();
    if ((State() == dsEdit || State() == dsInsert) && !Outlives(&TDataSet::Post))
        return;
    CheckCachedUpdates();
    UpdateCursorPos();
    NewCacheRecBuf = NewRecordBuffer();
    OldCacheRecBuf = NewRecordBuffer();
    FInCacheProcessing = true;
    const unsigned stops = FCacheWalkCursor = CursorStops();
    const Lifeline alive(*this);
    const auto endOnFailure = [&] {
        EndCacheProcessing();
        // A handler that closed this dataset left no records to show again.
        if (ResyncOnFailure && CursorStops() == stops)
            Resync(0);
    };
    try {
        const HandlerDoor door(this);  // the walk's handlers; the records are shown after it
        FData->SetCacheRecBuf(NewCacheRecBuf, OldCacheRecBuf);
        (FData.get()->*Operation)();
    } catch (const EDataSetFreedInApply& freed) {
        if (!alive.Gone()) {
            // The stop of the road that started this apply (a handler freed that road's dataset),
            // with what the handler raised: the records shown again meet the same stop at their
            // handlers' door, which knows nothing of that error. The stop goes on with it, unless
            // a handler told of the records raised something of its own.
            try {
                endOnFailure();
            } catch (const EDataSetFreedInApply& again) {
                if (again.Cause || !freed.Cause)
                    throw;
                throw EDataSetFreedInApply{freed.Cause};
            }
            throw;
        }
        if (freed.Cause)
            std::rethrow_exception(freed.Cause);
        return;
    } catch (...) {
        // A handler told of the records shown again may free this dataset: the walk's failure is
        // still what the caller hears (a lost connection, say, that no retry may make good), unless
        // the handler raised something of its own. Ended quietly, the stop would report the walk
        // done.
        const std::exception_ptr failure = std::current_exception();
        try {
            endOnFailure();
        } catch (const EDataSetFreedInApply& freed) {
            if (!alive.Gone() || freed.Cause)
                throw;
            throw EDataSetFreedInApply{failure};
        }
        throw;
    }
    EndCacheProcessing();
    Resync(0);
}

bool TMemDataSet::UpdatesPending()
{
    // The settle shows the records again, and a control told may free this dataset.
    return HandlerDoor::Road(*this, [&] { return SettleUnseenEnds() && FData && FData->GetUpdatesPending(); });
}

void TMemDataSet::ApplyUpdates()
{
    HandlerDoor::Road(*this, [&] { ProcessCache(&TData::ApplyUpdates, true); });
}

void TMemDataSet::CommitUpdates()
{
    HandlerDoor::Road(*this, [&] {
        CheckActive();
        CheckCacheNotWalked();
        if (!SettleUnseenEnds())
            return;
        // What is still to send goes through the dataset's own apply (its transaction, its recovery from
        // a lost connection) before the cache lets go of what was applied.
        if ((State() == dsEdit || State() == dsInsert) && !Outlives(&TDataSet::Post))
            return;
        if (UpdatesPending()) {
            Lifeline alive(*this);
            ApplyUpdates();
            if (alive.Gone())
                return;
        }
        ProcessCache(&TData::CommitUpdates, false);
    });
}

void TMemDataSet::CancelUpdates()
{
    HandlerDoor::Road(*this, [&] {
        CheckActive();
        CheckCacheNotWalked();
        // Cancelled insertions drop their records.
        CheckNoTempState(u"cancel the cached updates of");
        if (!SettleUnseenEnds())
            return;
        if (FMemData && FMemData->HeldByOpenTransaction(false))
            DatabaseError(ChangeHeldOpen);
        // A record in its edit or insert is cancelled first (see RevertRecord).
        if ((State() == dsEdit || State() == dsInsert) && !Outlives(&TDataSet::Cancel))
            return;
        FreeBuffersComplexFields();
        CheckCachedUpdates();
        UpdateCursorPos();
        ReadAnewAfter([this] { FData->CancelUpdates(); });
    });
}

void TMemDataSet::RestoreUpdates()
{
    HandlerDoor::Road(*this, [&] {
        CheckActive();
        CheckCacheNotWalked();
        if ((State() == dsEdit || State() == dsInsert) && !Outlives(&TDataSet::Cancel))
            return;
        FreeBuffersComplexFields();
        CheckCachedUpdates();
        UpdateCursorPos();
        FData->RestoreUpdates();
        Resync(0);
    });
}

void TMemDataSet::RevertRecord()
{
    HandlerDoor::Road(*this, [&] {
        CheckActive();
        CheckCacheNotWalked();
        // A reverted insertion drops its record.
        CheckNoTempState(u"revert a record of");
        // Refused before an edit is cancelled, so that the refusal leaves what was typed. A record being
        // inserted is not in the store: the one its cancel shows is checked below, as is a browsed one
        // once a transaction ended out of sight is settled (an edit is not settled under: a rollback out
        // of sight then refuses the edit's revert once, keeping what was typed, and the next call settles).
        if (FMemData && State() == dsEdit) {
            UpdateCursorPos();
            if (FMemData->HeldByOpenTransaction(true))
                DatabaseError(ChangeHeldOpen);
        }
        // A record in its edit or insert is cancelled first: the cancel reads the buffer's values
        // (an added record's own blobs) and gives them back itself.
        if ((State() == dsEdit || State() == dsInsert || State() == dsSetKey) && !Outlives(&TDataSet::Cancel))
            return;
        if (RecordBuffer active = ActiveBuffer())
            FreeRecBufComplexFields(active, true);
        CheckCachedUpdates();
        if (!SettleUnseenEnds())
            return;
        UpdateCursorPos();
        if (FMemData && FMemData->HeldByOpenTransaction(true))
            DatabaseError(ChangeHeldOpen);
        ReadAnewAfter([this] { FData->RevertRecord(); });
    });
}

void TMemDataSet::ReadAnewAfter(const std::function<void()>& Revert)
{
    const Lifeline alive(*this);
    try {
        Revert();
    } catch (...) {
        // The store finishes a revert whose filter's handler raised as it judged a record, and raises
        // after: the records it reverted are read anew all the same, so that no buffer shows the
        // values the revert let go. The failure is the one reported.
        if (!alive.Gone() && Active())
            try {
                Resync(0);
            } catch (...) {
            }
        throw;
    }
    Resync(0);
}

} // namespace data
