// A store of one 32-bit column (N), driven directly through the store's own calls, with what the
// tests of its numbering, walks, fetches and filters need to set it up and read it back.
#pragma once

#include "data/storage/memdata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace data::test {

class IntStore : public TMemData {
public:
    // FetchMore hands over up to `fetchable` further rows (from nextFetched on), one a call, and
    // leaves the cursor where its add put it: keeping the position is the store's work.
    int fetchable = 0;
    int fetchCalls = 0;
    int32_t nextFetched = 1000;

    IntStore()
    {
        InitFields();
        Open();
    }
    ~IntStore() override { Close(); }

    void Add(int32_t value)
    {
        void* buffer = NewBuffer(value);
        AppendRecord(buffer);
        FreeRecBuf(buffer);
    }
    // Inserts Value before the current record.
    void Insert(int32_t value)
    {
        void* buffer = NewBuffer(value);
        InsertRecord(buffer);
        FreeRecBuf(buffer);
    }
    // Inserts Value before the record numbered RecordNo.
    void InsertBefore(int recordNo, int32_t value)
    {
        SetRecordNo(recordNo);
        ASSERT_EQ(GetRecordNo(), recordNo);
        Insert(value);
    }
    // Writes Value over the current record without an edit.
    void Update(int32_t value)
    {
        void* buffer = AllocRecBuf();
        GetRecord(buffer);
        PutField(1, buffer, &value);
        UpdateRecord(buffer);
        FreeRecBuf(buffer);
    }
    // Posts Value over the current record.
    void Post(int32_t value)
    {
        void* buffer = AllocRecBuf();
        GetRecord(buffer);
        EditRecord(buffer);
        PutField(1, buffer, &value);
        PostRecord(buffer);
        FreeRecBuf(buffer);
    }
    // Appends the values as fetched rows, in one block.
    void AppendFetched(const std::vector<int32_t>& values)
    {
        std::vector<const void*> ready;
        for (const int32_t value : values)
            ready.push_back(NewBuffer(value));
        AppendFetchedRecords(ready);
        for (const void* buffer : ready)
            FreeRecBuf(const_cast<void*>(buffer));
    }
    int32_t ValueOf(void* buffer)
    {
        int32_t value = -1;
        bool blank = false;
        GetField(1, buffer, &value, blank);
        return value;
    }
    int32_t Value()
    {
        void* buffer = AllocRecBuf();
        GetRecord(buffer);
        const int32_t value = ValueOf(buffer);
        FreeRecBuf(buffer);
        return value;
    }
    // The values in walking order; no record number is asked for.
    std::vector<int32_t> Walk()
    {
        std::vector<int32_t> values;
        SetToBegin();
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            values.push_back(Value());
        return values;
    }
    // A walk's values and the places whose record number differs from the place, in one pass.
    struct Seen {
        std::vector<int32_t> values;
        std::vector<int> badNumbers;
    };
    Seen Numbered()
    {
        Seen seen;
        SetToBegin();
        int place = 0;
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr)) {
            ++place;
            seen.values.push_back(Value());
            if (GetRecordNo() != place)
                seen.badNumbers.push_back(place);
        }
        return seen;
    }
    // The values in walking order, each checked against its record number.
    std::vector<int32_t> CheckedWalk()
    {
        Seen seen = Numbered();
        EXPECT_EQ(seen.badNumbers, std::vector<int>()) << "places whose record number differs";
        return std::move(seen.values);
    }
    // The places of a walk whose record number differs from the place.
    std::vector<int> BadNumbers()
    {
        std::vector<int> bad;
        int place = 0;
        SetToBegin();
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            if (GetRecordNo() != ++place)
                bad.push_back(place);
        return bad;
    }
    // Stands on the record holding Value, walking with no filter decision asked for.
    void GoTo(int32_t value)
    {
        SetToBegin();
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            if (Value() == value)
                return;
    }
    // Whether the cursor stands on an item the filter hides.
    bool OnHiddenItem() { return CurrentItem && OmitRecord(CurrentItem); }
    // The current record's value and number when it is one a walk shows (else 0, 0).
    std::pair<int32_t, int> Current()
    {
        if (!CurrentItem || OmitRecord(CurrentItem))
            return {0, 0};
        return {Value(), GetRecordNo()};
    }
    // Stands on the shown record at Place (1-based), walking.
    void StandAt(int place)
    {
        SetToBegin();
        int at = 0;
        for (GetNextRecord(nullptr); !GetEof(); GetNextRecord(nullptr))
            if (++at == place)
                return;
    }
    // Puts the cursor on the item at Index of the list (hidden or not), as a scroll would leave it.
    void StandOnItem(int index)
    {
        TItemHeader* item = FirstItem;
        for (int i = 0; item && i < index; ++i)
            item = item->Next;
        CurrentItem = item;
        FBOF = FEOF = false;
    }
    // Cached: whether deleted records are shown.
    void ShowDeleted(bool on)
    {
        TItemTypes types{isUnmodified, isUpdated, isAppended};
        if (on)
            types.Include(isDeleted);
        SetFilterItemTypes(types);
    }
    // The items of the list, hidden ones too.
    int ItemCount()
    {
        int n = 0;
        for (TItemHeader* item = FirstItem; item; item = item->Next)
            ++n;
        return n;
    }
    void DropNumberCache() { FRecordNoCache.clear(); }
    // The offset, count and cursor, and each item's value, order, hidden mark and status (the first
    // six and every hidden one), for a failure's message.
    std::string Dump()
    {
        std::string d = "offset " + std::to_string(RecordNoOffset()) + " count " + std::to_string(FRecordCount) +
                        " cache " + std::to_string(FRecordNoCache.size()) + " cur " + (CurrentItem ? "set" : "null") +
                        " bof " + std::to_string(FBOF) + " eof " + std::to_string(FEOF) + ":";
        int i = 0;
        for (TItemHeader* item = FirstItem; item; item = item->Next, ++i)
            if (i < 6 || OmitRecord(item))
                d += " [" + std::to_string(i) + "]" + std::to_string(ValueOf(BlockMan.GetRecordPtr(item))) + "/" +
                     std::to_string(item->Order) + (OmitRecord(item) ? "h" : "") + "s" + std::to_string(int(item->Status));
        return d;
    }
    bool FetchMore(bool) override
    {
        ++fetchCalls;
        if (fetchable == 0)
            return false;
        --fetchable;
        Add(nextFetched++);
        return true;
    }

protected:
    void DoInitFields() override
    {
        auto desc = CreateFieldDesc();
        desc->Name = desc->ActualName = u"N";
        desc->DataType = dtInt32;
        desc->Size = 4;
        Fields().Add(std::move(desc));
    }

private:
    // A record buffer holding Value; the caller frees it.
    void* NewBuffer(int32_t value)
    {
        void* buffer = AllocRecBuf();
        InitRecord(buffer);
        PutField(1, buffer, &value);
        return buffer;
    }
};

} // namespace data::test
