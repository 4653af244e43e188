/*
 * Exercises an in-memory dataset and its store: searches by key, filters, find operations, cached
 * updates and operations whose event handlers free the dataset. Most tests use a dataset whose
 * store counts comparisons, so a binary search can be told from a scan by its cost as well as its
 * result. The seven-record fixture is sorted so that IDs run 1 to 7 in display order, and an
 * expected ID therefore doubles as an expected position. Many steps build on the state left by the
 * one before, so the order of calls within a test matters. The last two tests allocate datasets on
 * the heap and let a handler delete them in the middle of a call.
 */
#include "data/storage/test/memds_fixture.h"

#include "data/dataset/test/pendingedit.h"

#include "data/storage/test/error_of.h"

#include "core/codepage.h"
#include "core/stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace data;
using namespace data::test;

namespace {

// Counts the value comparisons a search asks of the store.
class CountingStore : public TableStore {
public:
    using TableStore::TableStore;
    // Counts first and then delegates unchanged, so search results are those of the plain
    // TableStore.
    int CompareFieldValue(const void* ValuePtr, int ValueType, const TFieldDesc& FieldDesc, const void* RecBuf,
                          TCompareOptions Options) override
    {
        ++comparisons;
        return TableStore::CompareFieldValue(ValuePtr, ValueType, FieldDesc, RecBuf, Options);
    }
    // Runs on until a test zeroes it. Sorting and moves may also compare values, so it is reset
    // right before the search being measured.
    int comparisons = 0;
};

// Column order matters: ID is field number 1 for PutField, and the values given to AppendRecord
// are matched by position.
std::vector<Column> Scores()
{
    return {{u"ID", dtInt32, 4}, {u"NAME", dtString, 21, 20}, {u"SCORE", dtFloat, 8}};
}

// Replaces the store made by the base constructor with a counting one built from the same columns,
// so the dataset's fields and the store's record layout agree.
class SearchDataSet : public TestDataSet {
public:
    SearchDataSet() : TestDataSet(Scores()) { SetData(std::make_unique<CountingStore>(Scores())); }
    // The cast is unchecked and holds as long as the store set in the constructor stays in place.
    CountingStore& Store() { return static_cast<CountingStore&>(*Data()); }
    int Id() { return FieldByName(u"ID")->AsInteger(); }
    // Walks record by record instead of calling Locate, so positioning does not depend on the
    // search under test. The ASSERT returns from this helper alone: when the id is missing, the
    // failure is recorded but the calling test goes on.
    void GoTo(int id)
    {
        First();
        while (!Eof() && Id() != id)
            Next();
        ASSERT_EQ(Id(), id);
    }
};

// Packs one key value per field of a semicolon-separated field list, in the list's order.
Variant Row(std::initializer_list<Variant> values) { return Variant::ArrayOf(Variant::Items(values)); }

// ID, NAME, SCORE: three equal names, a null name; added out of order, sorted by NAME: 1 2 3 4 5 6 7.
void FillPeople(SearchDataSet& dataSet)
{
    // Opens the dataset itself, so callers pass a closed one. Settings that are refused on an open
    // dataset, such as cached updates, have to be made before the call.
    dataSet.Open();
    const struct {
        int id;
        const char16_t* name;
    } rows[] = {{6, u"Smith"}, {3, u"Jones"}, {1, nullptr}, {4, u"Jones"}, {7, u"Young"}, {2, u"Adams"}, {5, u"Jones"}};
    // A null name pointer becomes a Null value, not an empty string. SCORE is ten times the ID, so
    // it ascends along with the NAME order, which the lxNearest cases rely on.
    for (const auto& row : rows)
        dataSet.AppendRecord({Variant(row.id), row.name ? Variant(String(row.name)) : Variant::Null(),
                              Variant(row.id * 10.0)});
    // The null name sorts first. The three Jones records were appended as 3, 4, 5, and the tests
    // expect them to keep that order among themselves.
    dataSet.SetIndexFieldNames(u"NAME");
    dataSet.First();
}

} // namespace

// Fills the store directly with 100000 shuffled keys, sorts by ID and checks both the answer and
// the number of comparisons of each search.
TEST(MemDataSetSearch, BinarySearchOnASortedStoreOfUniqueKeys)
{
    SearchDataSet dataSet;
    dataSet.Open();
    constexpr int n = 100000;
    std::vector<int32_t> ids(n);
    for (int i = 0; i < n; ++i)
        ids[size_t(i)] = 2 * i + 2;  // even keys: the odd ones fall between records
    // The fixed seed repeats the same shuffle from run to run, so a failure can be reproduced.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    CountingStore& store = dataSet.Store();
    void* record = store.AllocRecBuf();
    // One buffer serves all records and is freed after the loop, so this relies on AppendRecord
    // keeping its own copy. InitRecord resets the buffer before each key; NAME and SCORE are never
    // set.
    for (int32_t id : ids) {
        store.InitRecord(record);
        store.PutField(1, record, &id);
        store.AppendRecord(record);
    }
    store.FreeRecBuf(record);
    dataSet.SetIndexFieldNames(u"ID");
    // The records went in behind the dataset's back, so it is placed on the first one explicitly.
    // ID 2 there shows that the shuffled keys were sorted.
    dataSet.First();
    ASSERT_EQ(dataSet.Id(), 2);

    // Allows about two comparisons per halving plus a small margin: log2(100000) is about 16.6,
    // which gives 37. A scan for a key in the middle would need tens of thousands.
    const int limit = int(2 * std::log2(double(n)) + 4);
    // The stored keys are the even numbers 2 to 200000. The cases take both ends, two keys inside,
    // two odd keys that fall between records, and one key beyond each end.
    const struct {
        int key;
        bool found;
    } cases[] = {{2, true}, {2 * n, true}, {100000, true}, {77778, true}, {3, false}, {99999, false},
                 {1, false}, {2 * n + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Going back to the first record gives a failed search a known place to stay: the check
        // below then expects ID 2.
        dataSet.First();
        store.comparisons = 0;
        EXPECT_EQ(dataSet.LocateEx(u"ID", Variant(c.key), {}), c.found);
        EXPECT_LE(store.comparisons, limit);
        // Without this lower bound, a search that bypassed the counted comparison would pass the
        // limit with a count of zero.
        EXPECT_GT(store.comparisons, 0);
        EXPECT_EQ(dataSet.Id(), c.found ? c.key : 2);
    }
    // A text key is converted for the sorted column.
    store.comparisons = 0;
    EXPECT_TRUE(dataSet.LocateEx(u"ID", Variant(String(u"4242")), {}));
    EXPECT_EQ(dataSet.Id(), 4242);
    EXPECT_LE(store.comparisons, limit);
}

// A binary search is valid only if the order and the key treat case alike. The test runs the same
// kind of lookup against a case-sensitive and a case-insensitive order and tells the method used
// from the comparison count.
TEST(MemDataSetSearch, CaseInsensitiveKeysScanACaseSensitiveOrder)
{
    SearchDataSet dataSet;
    dataSet.Open();
    constexpr int n = 1000;
    // Appends in descending order, so the NAME index has to reorder the records before a binary
    // search can work.
    for (int i = n - 1; i >= 0; --i) {
        char16_t name[8] = u"N0000";
        // Writes the number's decimal digits from right to left over the four zeros: 600 becomes
        // N0600. The rest of the array is zero and ends the string. The fixed width makes text
        // order equal numeric order.
        for (int k = 4, v = i; k >= 1; --k, v /= 10)
            name[k] = char16_t(u'0' + v % 10);
        dataSet.AppendRecord({Variant(i), Variant(String(name)), Variant(0.0)});
    }
    dataSet.SetIndexFieldNames(u"NAME");
    CountingStore& store = dataSet.Store();

    store.comparisons = 0;
    EXPECT_TRUE(dataSet.LocateEx(u"NAME", Variant(String(u"N0600")), {}));
    EXPECT_EQ(dataSet.Id(), 600);
    // For 1000 records the limit is 23, far below the 600 or so comparisons of a scan.
    EXPECT_LE(store.comparisons, int(2 * std::log2(double(n)) + 4));

    dataSet.First();
    store.comparisons = 0;
    EXPECT_TRUE(dataSet.LocateEx(u"NAME", Variant(String(u"n0600")), {lxCaseInsensitive}));
    EXPECT_EQ(dataSet.Id(), 600);
    // Starting at the first record, a scan has to reject N0000 to N0599 before it meets N0600,
    // hence at least 600 comparisons. A lower count would mean the case-sensitive order had been
    // used for a key that ignores case.
    EXPECT_GE(store.comparisons, 600);

    // A column sorted without regard to case takes the binary search only for such keys.
    dataSet.SetIndexFieldNames(u"NAME CIS");
    dataSet.First();
    store.comparisons = 0;
    EXPECT_TRUE(dataSet.LocateEx(u"NAME", Variant(String(u"n0700")), {lxCaseInsensitive}));
    EXPECT_EQ(dataSet.Id(), 700);
    EXPECT_LE(store.comparisons, int(2 * std::log2(double(n)) + 4));
}

TEST(MemDataSetSearch, LocateTable)
{
    SearchDataSet dataSet;
    FillPeople(dataSet);
    // Each case starts on the record with ID from and must end on ID at; on failure the two are
    // equal. With lxNext or lxUp the current record does not count as a match: from 3 lxNext finds
    // 4, and from 4 lxUp finds 3. With lxNearest an inexact hit still returns true: 45.0 lands on
    // the record with 50.0.
    const struct {
        int from;
        const char16_t* fields;
        Variant key;
        TLocateExOptions options;
        bool found;
        int at;
    } cases[] = {
        {1, u"NAME", Variant(String(u"Jones")), {}, true, 3},             // the first of equal keys
        {7, u"NAME", Variant(String(u"Jones")), {lxUp}, true, 5},         // upwards: the last of them
        {5, u"NAME", Variant(String(u"Jones")), {lxNext}, false, 5},      // no match after the last one
        {3, u"NAME", Variant(String(u"Jones")), {lxNext}, true, 4},
        {4, u"NAME", Variant(String(u"Jones")), {lxUp}, true, 3},
        {7, u"NAME", Variant::Null(), {}, true, 1},                        // a Null key meets a null field
        {1, u"NAME", Variant(String(u"jones")), {lxCaseInsensitive}, true, 3},
        {1, u"NAME", Variant(String(u"Jo")), {lxPartialKey}, true, 3},
        {1, u"NAME", Variant(String(u"mit")), {lxPartialCompare}, true, 6},
        {4, u"NAME", Variant(String(u"Brown")), {}, false, 4},             // the position stays
        {1, u"NAME", Variant(String(u"Zed")), {}, false, 1},
        {1, u"NAME;ID", Row({Variant(String(u"Jones")), Variant(4)}), {}, true, 4},
        {1, u"NAME;ID", Row({Variant(String(u"Jones")), Variant(9)}), {}, false, 1},
        {1, u"ID;NAME", Row({Variant(5), Variant(String(u"Jones"))}), {}, true, 5},
        {1, u"NAME;ID", Row({Variant::Null()}), {}, false, 1},             // a missing element is Null
        {1, u"SCORE", Variant(45.0), {lxNearest}, true, 5},                // the next greater value
        {1, u"SCORE", Variant(40.0), {lxNearest}, true, 4},
        {1, u"SCORE", Variant(99.0), {lxNearest}, true, 7},                // past every record: the last
        {1, u"ID", Variant(String(u"6")), {}, true, 6},                    // a text against a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(core::ToAnsi(String(c.fields)) + " from " + std::to_string(c.from));
        // Resets the position for each case, since the previous one may have moved it.
        dataSet.GoTo(c.from);
        EXPECT_EQ(dataSet.LocateEx(c.fields, c.key, c.options), c.found);
        EXPECT_EQ(dataSet.Id(), c.at);
    }

    // The platform's options and the field-list forms.
    dataSet.GoTo(7);
    // The match lies before record 7, so a Locate without a direction is not limited to the
    // records after the current one.
    EXPECT_TRUE(dataSet.Locate(u"NAME", Variant(String(u"ADAMS")), loCaseInsensitive));
    EXPECT_EQ(dataSet.Id(), 2);
    EXPECT_TRUE(dataSet.Locate({dataSet.FieldByName(u"NAME")}, Variant(String(u"Sm")), loPartialKey));
    EXPECT_EQ(dataSet.Id(), 6);
    // Searches upwards from record 6, where the partial match above left the dataset, so the
    // nearest Jones is 5. The order of these calls matters.
    EXPECT_TRUE(dataSet.LocateEx({dataSet.FieldByName(u"NAME")}, Variant(String(u"Jones")), {lxUp}));
    EXPECT_EQ(dataSet.Id(), 5);
    EXPECT_EQ(ErrorOf<core::Exception>([&] { dataSet.LocateEx(u"NOPE", Variant(1), {}); }), u"Field NOPE not found");
    // The descriptor is built by hand because no column of the fixture has the type dtObject, for
    // which a key value has no conversion.
    EXPECT_EQ(ErrorOf<core::EConvertError>([&] {
                  void* buffer = nullptr;
                  uint16_t type = 0;
                  TFieldDesc desc;
                  desc.DataType = dtObject;
                  dataSet.KeyValueToBuffer(Variant(1), buffer, false, desc, type);
              }),
              u"Cannot convert type");
    // A key that does not convert ends the sorted search; the scan still answers.
    EXPECT_FALSE(dataSet.LocateEx(u"NAME;ID", Row({Variant(String(u"Jones")), Variant(String(u"x"))}), {}));

    // Lookup keeps the current record.
    dataSet.GoTo(2);
    // A lookup without a match yields Null and does not throw.
    EXPECT_TRUE(dataSet.Lookup(u"NAME", Variant(String(u"Nobody")), u"ID").IsNull());
    // Several result fields come back as an array in the order of the field list, while a single
    // field gives the bare value, as in the NAME lookup below.
    const Variant values = dataSet.Lookup(u"NAME", Variant(String(u"Smith")), u"ID;SCORE");
    ASSERT_EQ(values.ArrayCount(), 2);
    EXPECT_EQ(values.ArrayItem(0).AsInteger(), 6);
    EXPECT_EQ(values.ArrayItem(1).AsDouble(), 60.0);
    EXPECT_EQ(dataSet.Lookup(u"ID", Variant(7), u"NAME").AsString(), u"Young");
    EXPECT_TRUE(dataSet.Lookup(u"NAME", Variant(String(u"jones")), u"ID").IsNull());  // exact and case-sensitive
    // Still on record 2 after four lookups, both with and without a match.
    EXPECT_EQ(dataSet.Id(), 2);
}

// Checks the raw form that KeyValueToBuffer gives a key: the type it reports and the bytes it
// writes.
TEST(MemDataSetSearch, KeyValuesInTheStoresForm)
{
    SearchDataSet dataSet;
    // code is the column's type and type the one reported for the buffer, which may differ: a
    // dtInt16 key is widened to dtInt32, so -2 becomes FE FF FF FF, low byte first. Text for a
    // dtInt32 column stays text when convert is false. The dtVarBytes form starts with a two-byte
    // length, here 2, and the string forms end with a zero character.
    const struct {
        uint16_t code;
        Variant value;
        bool convert;
        uint16_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {dtInt16, Variant(String(u"-2")), true, dtInt32, {0xFE, 0xFF, 0xFF, 0xFF}},
        {dtUInt32, Variant(int64_t(0xFFFFFFFF)), false, dtUInt32, {0xFF, 0xFF, 0xFF, 0xFF}},
        {dtBoolean, Variant(String(u"True")), true, dtBoolean, {1}},
        {dtBoolean, Variant(String(u"false")), false, dtBoolean, {0}},
        {dtVarBytes, Variant(String(u"ab")), false, dtVarBytes, {2, 0, 'a', 'b'}},
        {dtInt32, Variant(String(u"12")), false, dtString, {'1', '2', 0}},  // compared as text
        {dtWideString, Variant(String(u"A")), false, dtWideString, {'A', 0, 0, 0}},
        {dtExtString, Variant(7), false, dtString, {'7', 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TFieldDesc desc;
        desc.DataType = c.code;
        void* buffer = nullptr;
        uint16_t type = 0;
        dataSet.KeyValueToBuffer(c.value, buffer, c.convert, desc, type);
        // Fatal on purpose: the memcmp below would otherwise read through a null pointer.
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(type, c.type);
        // Compares just the expected bytes; whatever the buffer holds after them is not looked at.
        EXPECT_EQ(std::memcmp(buffer, c.bytes.data(), c.bytes.size()), 0);
        // The caller owns the returned buffer and has to release it with FreeHGlobal.
        Marshal::FreeHGlobal(buffer);
    }
    TFieldDesc desc;
    desc.DataType = dtFloat;
    // Starts as a non-null address, so the null check after the call proves that a Null key really
    // sets the buffer to null.
    void* buffer = &desc;
    uint16_t type = 0;
    dataSet.KeyValueToBuffer(Variant::Null(), buffer, true, desc, type);
    EXPECT_EQ(buffer, nullptr);
    desc.DataType = dtArray;
    EXPECT_EQ(ErrorOf<core::EConvertError>([&] { dataSet.KeyValueToBuffer(Variant(String(u"1")), buffer, true, desc, type); }),
              u"Cannot convert type");
}

TEST(MemDataSetSearch, FiltersByTextAndByEvent)
{
    SearchDataSet dataSet;
    FillPeople(dataSet);
    dataSet.SetFilter(u"SCORE > 35");
    EXPECT_EQ(dataSet.RecordCount(), 7);  // not filtered yet
    dataSet.SetFiltered(true);
    // Scores 40, 50, 60 and 70 pass, and the dataset stands on the first of them.
    EXPECT_EQ(dataSet.RecordCount(), 4);
    EXPECT_EQ(dataSet.Id(), 4);
    // A text of blanks counts as no filter, although Filtered is still on.
    dataSet.SetFilter(u"   ");
    EXPECT_EQ(dataSet.RecordCount(), 7);
    dataSet.SetFilter(u"NAME = 'jones'");
    EXPECT_EQ(dataSet.RecordCount(), 0);
    // Changing the options applies the current text again at once: 'jones' matched nothing
    // case-sensitively and now matches the three Jones records.
    dataSet.SetFilterOptions(foCaseInsensitive);
    EXPECT_EQ(dataSet.RecordCount(), 3);
    EXPECT_EQ(dataSet.Id(), 3);
    dataSet.SetFiltered(false);
    EXPECT_EQ(dataSet.RecordCount(), 7);

    // The event reads the judged record through the fields; an exception keeps the record.
    std::vector<String> reported;
    // The lambda holds a reference to the local vector, so it has to be removed again before the
    // vector goes out of scope.
    core::SetApplicationExceptionHandler([&](const std::exception& e) { reported.push_back(core::ExceptionMessage(e)); });
    dataSet.SetFilter(u"");
    // For ID 5 the handler throws before it sets accept, and the record is kept. The odd IDs 1, 3
    // and 7 are rejected, which leaves 2, 4, 5 and 6.
    dataSet.SetOnFilterRecord([](TDataSet& ds, bool& accept) {
        EXPECT_EQ(ds.State(), dsFilter);
        const int id = ds.FieldByName(u"ID")->AsInteger();
        if (id == 5)
            throw core::Exception(u"bad five");
        accept = id % 2 == 0;
    });
    EXPECT_EQ(dataSet.RecordCount(), 7);  // not filtered
    dataSet.SetFiltered(true);
    core::SetApplicationExceptionHandler(nullptr);
    EXPECT_EQ(dataSet.RecordCount(), 4);  // 2, 4, 5, 6
    // Looks at the first report alone, since the test does not fix how many times record 5 is
    // judged.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported[0], u"bad five");
    std::vector<int> seen;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        seen.push_back(dataSet.Id());
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 5, 6}));
    // The dataset was in dsFilter while the handler ran and has to be back in dsBrowse afterwards.
    EXPECT_EQ(dataSet.State(), dsBrowse);
    // With no text and no handler left nothing is filtered, even though Filtered is still true.
    dataSet.SetOnFilterRecord(nullptr);
    EXPECT_EQ(dataSet.RecordCount(), 7);
    dataSet.SetFiltered(false);

    // Find operations use the filter for the one search on an unfiltered dataset.
    dataSet.SetFilter(u"SCORE >= 50");
    // Records 5, 6 and 7 satisfy the filter. The calls form one walk: first 5, next 6, last 7, no
    // further match, prior 6. The record count stays at 7 throughout.
    EXPECT_TRUE(dataSet.FindFirst());
    EXPECT_EQ(dataSet.Id(), 5);
    EXPECT_TRUE(dataSet.FindNext());
    EXPECT_EQ(dataSet.Id(), 6);
    EXPECT_TRUE(dataSet.FindLast());
    EXPECT_EQ(dataSet.Id(), 7);
    EXPECT_FALSE(dataSet.FindNext());
    EXPECT_TRUE(dataSet.FindPrior());
    EXPECT_EQ(dataSet.Id(), 6);
    EXPECT_EQ(dataSet.RecordCount(), 7);
    // Ordinary moves continue from the found record: 6 to 7, back to 6, then to 5.
    dataSet.Next();
    dataSet.Prior();
    dataSet.Prior();
    EXPECT_EQ(dataSet.Id(), 5);

    // A filtered dataset opens with its filter in place.
    dataSet.SetFilter(u"ID < 3");
    dataSet.SetFiltered(true);
    // Reopening has to hand the filter text to the store again, which the check on the store's
    // expression confirms.
    dataSet.Close();
    dataSet.Open();
    EXPECT_TRUE(dataSet.Data()->HasFilterExpression());
}

TEST(MemDataSetSearch, FindOperationsSearchByTextHandlerOrBoth)
{
    // Sorted by NAME the records run 1 to 7, each SCORE ten times its ID.
    const auto evenIds = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName(u"ID")->AsInteger() % 2 == 0; };
    // found lists the matching IDs in display order and needs at least two entries, because the
    // checks index the second and the last but one. For {4, 6} these are 6 and 4.
    const struct {
        const char* name;
        const char16_t* text;
        bool handler;
        std::vector<int> found;
    } cases[] = {
        {"text only", u"SCORE >= 30", false, {3, 4, 5, 6, 7}},
        {"handler only", u"", true, {2, 4, 6}},
        {"text and handler", u"SCORE >= 30", true, {4, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dataset per case keeps the filter text and handler of one case out of the next.
        SearchDataSet dataSet;
        FillPeople(dataSet);
        dataSet.SetFilter(c.text);
        if (c.handler)
            dataSet.SetOnFilterRecord(evenIds);
        const std::vector<int>& found = c.found;
        ASSERT_TRUE(dataSet.FindFirst());
        EXPECT_EQ(dataSet.Id(), found.front());
        ASSERT_TRUE(dataSet.FindNext());
        EXPECT_EQ(dataSet.Id(), found[1]);
        ASSERT_TRUE(dataSet.FindLast());
        EXPECT_EQ(dataSet.Id(), found.back());
        EXPECT_FALSE(dataSet.FindNext());
        // A find without a match leaves the position alone, so the FindPrior below starts from the
        // last match.
        EXPECT_EQ(dataSet.Id(), found.back());
        ASSERT_TRUE(dataSet.FindPrior());
        EXPECT_EQ(dataSet.Id(), found[found.size() - 2]);
        // The search filtered nothing for good.
        EXPECT_FALSE(dataSet.Filtered());
        EXPECT_EQ(dataSet.RecordCount(), 7);
        int seen = 0;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
            ++seen;
        EXPECT_EQ(seen, 7);
    }
}

// Turning the filter on is all or nothing: when the text does not parse, the exception has to
// leave the flag, the store's expression and the store's filter function as they were before.
TEST(MemDataSetSearch, AFilterThatFailsToInstallLeavesTheDataSetUnfiltered)
{
    for (const bool handler : {false, true}) {
        SCOPED_TRACE(handler ? "with a handler" : "text only");
        SearchDataSet dataSet;
        FillPeople(dataSet);
        // This handler rejects everything, so if it stayed installed after the failure the record
        // count would drop from 7 to 0.
        if (handler)
            dataSet.SetOnFilterRecord([](TDataSet&, bool& accept) { accept = false; });
        dataSet.SetFilter(u"NAME =");  // taken: an unfiltered dataset hands the store no text
        EXPECT_EQ(ErrorOf<core::Exception>([&] { dataSet.SetFiltered(true); }), u"Illegal filter expression");
        EXPECT_FALSE(dataSet.Filtered());
        EXPECT_EQ(dataSet.RecordCount(), 7);
        EXPECT_FALSE(dataSet.Data()->HasFilterExpression());
        EXPECT_FALSE(dataSet.Store().FilterFunc);
        // A good text installs on the next try.
        dataSet.SetOnFilterRecord(nullptr);
        dataSet.SetFilter(u"ID < 3");
        dataSet.SetFiltered(true);
        EXPECT_TRUE(dataSet.Filtered());
        // IDs 1 and 2 remain, so the earlier failure does not block a later install.
        EXPECT_EQ(dataSet.RecordCount(), 2);
    }
}

// Follows one dataset through the cached-update cycle: refused calls outside the mode, inserts
// applied and committed, an edit and a deletion viewed by kind, a failed apply, a revert and a
// cancel.
TEST(MemDataSetSearch, CachedUpdateControl)
{
    SearchDataSet dataSet;
    FillPeople(dataSet);
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { (void)dataSet.UpdateRecordTypes(); }), u"Not in cached update mode");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.SetUpdateRecordTypes(rtDeleted); }), u"Not in cached update mode");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.ApplyUpdates(); }), u"Not in cached update mode");
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.CancelUpdates(); }), u"Not in cached update mode");
    EXPECT_THROW(dataSet.SetCachedUpdates(true), EDatabaseError);  // only while closed
    // Unlike the calls above, these two queries answer outside cached mode too.
    EXPECT_FALSE(dataSet.UpdatesPending());
    EXPECT_EQ(dataSet.UpdateStatus(), usUnmodified);

    dataSet.Close();
    dataSet.SetCachedUpdates(true);
    EXPECT_TRUE(dataSet.Data()->CachedUpdates());
    FillPeople(dataSet);
    // Clears what filling logged, so the count of 7 below comes from ApplyUpdates alone.
    dataSet.log = {};
    EXPECT_EQ(dataSet.UpdateStatus(), usInserted);
    EXPECT_EQ(dataSet.UpdateResult(), uaApplied);  // not applied yet
    EXPECT_TRUE(dataSet.UpdatesPending());
    dataSet.ApplyUpdates();
    EXPECT_EQ(dataSet.log.appends, 7);
    // Applying sends the changes out, and after the commit the records count as unmodified. The
    // later revert therefore goes back to these committed values.
    dataSet.CommitUpdates();
    EXPECT_FALSE(dataSet.UpdatesPending());
    EXPECT_EQ(dataSet.UpdateStatus(), usUnmodified);

    // An edit and a deletion, shown by update kind.
    dataSet.GoTo(3);
    dataSet.Edit();
    dataSet.FieldByName(u"SCORE")->SetAsFloat(31);
    dataSet.Post();
    EXPECT_EQ(dataSet.UpdateStatus(), usModified);
    dataSet.GoTo(6);
    dataSet.Delete();
    EXPECT_EQ(dataSet.RecordCount(), 6);
    // The chosen kinds decide which records are visible: the deleted record 6, gone from the
    // normal view, is now the only one shown.
    dataSet.SetUpdateRecordTypes(rtDeleted);
    EXPECT_EQ(dataSet.UpdateRecordTypes(), TUpdateRecordTypes(rtDeleted));
    EXPECT_EQ(dataSet.RecordCount(), 1);
    EXPECT_EQ(dataSet.Id(), 6);
    EXPECT_EQ(dataSet.UpdateStatus(), usDeleted);
    dataSet.SetUpdateRecordTypes(rtModified);
    EXPECT_EQ(dataSet.RecordCount(), 1);
    EXPECT_EQ(dataSet.Id(), 3);
    // Shows the modified record and the five unmodified ones, 6 in all. The committed inserts now
    // count as unmodified.
    dataSet.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified);
    EXPECT_EQ(dataSet.RecordCount(), 6);

    // A failing apply keeps the changes and leaves the dataset usable.
    dataSet.OnUpdateRecord = [](TDataSet&, TUpdateKind, int& action) { action = uaFail; };
    EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.ApplyUpdates(); }), u"Update failed");
    EXPECT_TRUE(dataSet.UpdatesPending());
    EXPECT_EQ(dataSet.State(), dsBrowse);
    dataSet.OnUpdateRecord = nullptr;

    // Reverting one record, then cancelling the rest.
    dataSet.GoTo(3);
    dataSet.Edit();
    dataSet.FieldByName(u"SCORE")->SetAsFloat(32);
    // Drops the open edit to 32 as well as the cached change to 31, which brings back the
    // committed 30. The deletion of record 6 is a separate change and stays pending.
    dataSet.RevertRecord();
    EXPECT_EQ(dataSet.State(), dsBrowse);
    EXPECT_EQ(dataSet.FieldByName(u"SCORE")->AsFloat(), 30.0);
    EXPECT_EQ(dataSet.UpdateStatus(), usUnmodified);
    EXPECT_TRUE(dataSet.UpdatesPending());  // the deletion
    dataSet.CancelUpdates();
    EXPECT_FALSE(dataSet.UpdatesPending());
    // Cancelling brought the deleted record 6 back.
    EXPECT_EQ(dataSet.RecordCount(), 7);

    // The setting travels with Assign, through the store.
    dataSet.Close();
    SearchDataSet copy;
    copy.Assign(dataSet);
    EXPECT_TRUE(copy.CachedUpdates());
    EXPECT_TRUE(copy.Data()->CachedUpdates());
}
// Uses the plain test dataset with no index, so the records keep the order in which they were put
// in.
TEST(MemDataSet, ARecordWithValuesIntoAnEmptyDataSet)
{
    TestDataSet dataSet(Scores());
    dataSet.Open();
    dataSet.AppendRecord({Variant(6), Variant(String(u"Smith")), Variant(60.0)});
    EXPECT_EQ(dataSet.FieldByName(u"ID")->AsInteger(), 6);
    // Gives fewer values than there are columns. The record is inserted before the current one, so
    // ID 3 comes first and Smith second.
    dataSet.InsertRecord({Variant(3)});
    dataSet.First();
    EXPECT_EQ(dataSet.FieldByName(u"ID")->AsInteger(), 3);
    dataSet.Next();
    EXPECT_EQ(dataSet.FieldByName(u"NAME")->AsString(), u"Smith");
}

// A search, a move by number, a change of order or filter, the cached-update operations, a rowset
// written and a parent's scroll first post a record being edited or cancel it. A handler of that post
// or cancel, or of the scroll that follows, may free the dataset: the operation stops there and reads
// nothing of it.
TEST(MemDataSet, AnOperationStopsOnceAnImplicitPostOrCancelFreedTheDataSet)
{
    // Bit values, so that one caller can list several steps and be tested against a handler with a
    // single AND.
    enum Step { Posts = 1, Cancels = 2, Scrolls = 4 };
    std::vector<FreeingHandler> handlers(std::begin(PostAndCancelHandlers), std::end(PostAndCancelHandlers));
    handlers.push_back({"BeforeScroll", &TDataSet::BeforeScroll, Pending::None});
    // Translates a handler's pending state into the step that fires it: a changed edit or insert
    // is posted, the remaining pending states are cancelled, and None stands for the scroll
    // handler added above.
    const auto stepOf = [](Pending pending) {
        return pending == Pending::None ? Scrolls
               : pending == Pending::EditChanged || pending == Pending::InsertChanged ? Posts
                                                                                      : Cancels;
    };
    struct Caller {
        const char* name;
        int steps;    // what it reaches: a post of a changed record, a cancel of an unchanged one, a scroll
        bool cached;  // needs cached updates
        std::function<void(SearchDataSet&)> call;
    };
    const int browse = Posts | Cancels;
    // Declared outside the loops because the last caller's lambda refers to it; it has to outlive
    // all the calls.
    SearchDataSet parent;
    FillPeople(parent);
    // The masks differ by operation. Lookup keeps the current record and so lists no scroll,
    // applying and committing list a post, and cancelling, restoring and reverting list a cancel.
    const Caller callers[] = {
        {"SetRecNo", browse | Scrolls, false, [](SearchDataSet& d) { d.SetRecNo(3); }},
        {"Locate", browse | Scrolls, false, [](SearchDataSet& d) { d.Locate(u"ID", Variant(3), {}); }},
        {"LocateEx", browse | Scrolls, false, [](SearchDataSet& d) { d.LocateEx(u"ID", Variant(3), {}); }},
        {"Lookup", browse, false, [](SearchDataSet& d) { d.Lookup(u"ID", Variant(3), u"NAME"); }},
        {"FindFirst", browse | Scrolls, false, [](SearchDataSet& d) { d.FindFirst(); }},
        {"FindNext", browse | Scrolls, false, [](SearchDataSet& d) { d.FindNext(); }},
        {"SetIndexFieldNames", browse, false, [](SearchDataSet& d) { d.SetIndexFieldNames(u"ID"); }},
        {"SetFiltered", browse, false, [](SearchDataSet& d) { d.SetFiltered(true); }},
        {"SetFilter", browse, false, [](SearchDataSet& d) { d.SetFilter(u"ID > 2"); }},
        {"SetFilterOptions", browse, false, [](SearchDataSet& d) { d.SetFilterOptions(foCaseInsensitive); }},
        {"SetOnFilterRecord", browse, false,
         [](SearchDataSet& d) { d.SetOnFilterRecord([](TDataSet&, bool& accept) { accept = true; }); }},
        {"SetUpdateRecordTypes", browse, true, [](SearchDataSet& d) { d.SetUpdateRecordTypes(rtModified); }},
        {"ApplyUpdates", Posts, true, [](SearchDataSet& d) { d.ApplyUpdates(); }},
        {"CommitUpdates", Posts, true, [](SearchDataSet& d) { d.CommitUpdates(); }},
        {"CancelUpdates", Cancels, true, [](SearchDataSet& d) { d.CancelUpdates(); }},
        {"RestoreUpdates", Cancels, true, [](SearchDataSet& d) { d.RestoreUpdates(); }},
        {"RevertRecord", Cancels, true, [](SearchDataSet& d) { d.RevertRecord(); }},
        {"SaveToXML", browse | Scrolls, false, [](SearchDataSet& d) {
             core::MemoryStream stream;
             d.SaveToXML(stream);
         }},
        {"a parent's scroll", browse | Scrolls, false, [&parent](SearchDataSet& d) {
             d.SetParentDataSet(&parent);
             d.DataEvent(deParentScroll, 0);
         }},
    };
    for (const Caller& caller : callers)
        for (const FreeingHandler& handler : handlers) {
            // Skips handlers the caller would not trigger, since nothing would free the dataset
            // then. Lookup, for example, has mask 3, and 3 & 4 is 0 for the scroll handler.
            if (!(caller.steps & stepOf(handler.pending)))
                continue;
            SCOPED_TRACE(std::string(caller.name) + ", freed by " + handler.name);
            ExpectCallStopsAtTheFree<SearchDataSet>(handler, u"NAME", [&] {
                auto* dataSet = new SearchDataSet;
                // Has to come before FillPeople, which opens the dataset: cached updates can be
                // switched on only while it is closed.
                dataSet->SetCachedUpdates(caller.cached);
                FillPeople(*dataSet);
                return dataSet;
            }, caller.call);
        }
}

// The rowset writer opens a closed dataset, walks it and then closes it again or scrolls back to the
// record it was on: a handler of any of these steps may free the dataset, at the first event of its
// kind or a later one, and the writer then touches nothing of it.
TEST(MemDataSet, SaveToXMLStopsAtTheFreeOfAnyLaterStep)
{
    using Event = TDataSet::DataSetNotify TDataSet::*;
    const std::pair<const char*, Event> events[] = {
        {"BeforeScroll", &TDataSet::BeforeScroll}, {"AfterScroll", &TDataSet::AfterScroll},
        {"AfterOpen", &TDataSet::AfterOpen},       {"BeforeClose", &TDataSet::BeforeClose},
        {"AfterClose", &TDataSet::AfterClose},     {"BeforePost", &TDataSet::BeforePost}};
    // An active dataset starts with a changed record, so the writer has to post it first. A closed
    // one makes the writer open it and close it again.
    for (const bool active : {true, false})
        for (const auto& [name, event] : events)
            for (int nth = 1;; ++nth) {
                // nth picks which occurrence of the event frees the dataset, and it grows until a
                // run ends with the dataset alive. An event that fires twice gives two runs with a
                // free and a third that runs through and leaves the loop.
                SCOPED_TRACE(std::string(name) + " #" + std::to_string(nth) + (active ? "" : ", closed"));
                auto* dataSet = new SearchDataSet;
                FillPeople(*dataSet);
                // Leaves the first record, so that the writer has a position to scroll back to
                // after its walk.
                dataSet->SetRecNo(2);
                if (active) {
                    dataSet->Edit();
                    dataSet->FieldByName(u"NAME")->SetAsString(u"Zed");
                } else {
                    dataSet->Close();
                }
                // The handler nulls the pointer, so the call goes through this reference. Once
                // SaveToXML returns, the pointer and not the reference tells whether the object
                // still exists.
                SearchDataSet& doomed = *dataSet;
                int calls = 0;
                (dataSet->*event) = [&dataSet, &calls, nth](TDataSet&) {
                    // exchange nulls the pointer before the delete runs, so if destruction raises
                    // the same event again, the handler finds null and does not delete twice.
                    if (++calls == nth && dataSet)
                        delete std::exchange(dataSet, nullptr);
                };
                core::MemoryStream stream;
                doomed.SaveToXML(stream);
                if (!dataSet)
                    continue;  // freed at this step: the next one is tried
                (dataSet->*event) = nullptr;
                // The handler was detached just before. Otherwise an event raised by this delete
                // could be the nth one and delete the object a second time.
                delete dataSet;
                break;  // no step left to free at
            }
}
