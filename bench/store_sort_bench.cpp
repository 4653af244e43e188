// Sorting and filtering of the in-memory record store against baselines measured in the same run, over
// one million records (32-bit key, double price, 20-character inline ANSI name, 64-bit integer):
// - sort on the key and walk, against std::stable_sort of a std::vector of the same records and a
//   walk, and against an in-memory SQLite table's SELECT ... ORDER BY stepped to the end;
// - sort on the name, the vector comparing with the same locale routine as the store;
// - the filter Price >= 500 AND Name LIKE 'A%' (FilterUpdated, then a walk) against SQLite's WHERE
//   stepped to the end.
// Each round times the store and its baseline one after the other; prints the medians of the times
// and of the rounds' ratios over the rounds, and a verdict per target (on the median ratio).
//
//     store_sort_bench [records] [rounds] [key|name|filter]
#include "data/storage/memdata.h"
#include "data/storage/memutils.h"
#include "data/storage/storage.h"

#include "bench/storefields.h"
#include "bench/timing.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace data;

namespace {

using namespace bench;

// Every name has exactly this many letters, so reading name[5] in the walks always hits a letter.
// Buffers that hold a name need one byte more for the terminating zero.
constexpr int kNameLength = 20;

// With the usual 8-byte alignment a record takes 48 bytes: key at 0, price at 8, the 21 name bytes
// at 16 and big at 40. std::stable_sort moves all of them, not just the key.
struct Record {
    int32_t key;
    double price;
    char name[kNameLength + 1];
    int64_t big;
};

// Writes to a volatile must be carried out, so the compiler cannot drop the walks whose sums end
// up here.
volatile uint64_t g_sink;

// Keys are a shuffled 0..count-1; names start with an upper-case letter, then lower case.
std::vector<Record> MakeRecords(int count)
{
    // The fixed seed makes the generator produce the same numbers in every run, so runs with equal
    // counts sort the same data.
    std::mt19937 random(20240611);
    std::vector<Record> records(static_cast<size_t>(count));
    std::vector<int32_t> keys(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        keys[size_t(i)] = i;
    // Shuffling keeps the keys distinct, so sorting on them has no ties and must end with 0 first
    // and count-1 last, which main checks.
    std::shuffle(keys.begin(), keys.end(), random);
    for (int i = 0; i < count; ++i) {
        Record& r = records[size_t(i)];
        r.key = keys[size_t(i)];
        // Prices run from 0.00 to 999.99 in steps of a cent: 49999 gives 499.99 and fails the
        // filter's Price >= 500, 50000 gives 500 and passes. About half the records pass this
        // part.
        r.price = double(random() % 100000) / 100;
        // About one name in 26 starts with A; together with the price condition the filter keeps
        // roughly one record in 52, some 19,000 of a million. SQLite's LIKE ignores ASCII case,
        // but as no name starts with a lower-case letter, this cannot change the match count.
        r.name[0] = char('A' + random() % 26);
        for (int c = 1; c < kNameLength; ++c)
            r.name[c] = char('a' + random() % 26);
        r.name[kNameLength] = 0;
        // Widening before the multiplication matters: the generator returns up to 4294967295, and
        // a thousand times that needs more than 32 bits.
        r.big = int64_t(random()) * 1000;
    }
    return records;
}

class SortStore : public TMemData {
public:
    // Loads the records in the shuffled order they come in, through one record buffer that
    // InitRecord resets before each use. The field numbers 1 to 4 follow the order of the AddField
    // calls in DoInitFields.
    explicit SortStore(const std::vector<Record>& records)
    {
        InitFields();
        Open();
        void* buffer = AllocRecBuf();
        for (const Record& r : records) {
            InitRecord(buffer);
            PutField(1, buffer, &r.key);
            PutField(2, buffer, &r.price);
            PutField(3, buffer, r.name);
            PutField(4, buffer, &r.big);
            AppendRecord(buffer);
        }
        FreeRecBuf(buffer);
    }
    // Closing here, while the object is still a SortStore, lets virtual calls made on the way
    // reach this class's overrides; in the base destructor they no longer would.
    ~SortStore() override { Close(); }

    // Reads every visible record's four fields; returns the count.
    int Walk()
    {
        void* buffer = AllocRecBuf();
        uint64_t sum = 0;
        int count = 0;
        bool blank = false;
        SetToBegin();
        // Reads first and tests afterwards: the read that runs past the last record sets the end
        // flag and is not counted, so an empty store returns 0. With a filter set, the count is
        // that of the matching records.
        for (GetNextRecord(buffer); !GetEof(); GetNextRecord(buffer)) {
            int32_t key = 0;
            double price = 0;
            char name[kNameLength + 1];
            int64_t big = 0;
            GetField(1, buffer, &key, blank);
            GetField(2, buffer, &price, blank);
            GetField(3, buffer, name, blank);
            GetField(4, buffer, &big, blank);
            // WalkVector and StepQuery add up the same expression, so all sides use the same four
            // values of a record. The price loses its fraction (12.99 adds 12), and the unsigned
            // sum may wrap without harm.
            sum += uint64_t(key) + uint64_t(price) + uint8_t(name[5]) + uint64_t(big);
            ++count;
        }
        g_sink = sum;
        FreeRecBuf(buffer);
        return count;
    }
    // Record numbers start at 1 and follow the current sort order. The key starts as -1, which no
    // record holds, so a value that was never read cannot pass for a real key.
    int32_t KeyAt(int recordNo)
    {
        SetRecordNo(recordNo);
        void* buffer = AllocRecBuf();
        GetRecord(buffer);
        int32_t key = -1;
        bool blank = false;
        GetField(1, buffer, &key, blank);
        FreeRecBuf(buffer);
        return key;
    }

protected:
    void DoInitFields() override
    {
        AddField(*this, u"Key", dtInt32, 4, 0);
        AddField(*this, u"Price", dtFloat, 8, 0);
        // The size counts the terminating zero (21 bytes), the length only the characters (20).
        AddField(*this, u"Name", dtString, kNameLength + 1, kNameLength);
        AddField(*this, u"Big", dtInt64, 8, 0);
    }
};

int WalkVector(const std::vector<Record>& records)
{
    uint64_t sum = 0;
    for (const Record& r : records) {
        char name[kNameLength + 1];
        // Copies the name out because the store's walk also fetches it into a local buffer.
        std::memcpy(name, r.name, sizeof name);
        sum += uint64_t(r.key) + uint64_t(r.price) + uint8_t(name[5]) + uint64_t(r.big);
    }
    g_sink = sum;
    return int(records.size());
}

// The caller owns the returned connection and closes it. The table gets no index, so each ORDER BY
// has to sort and each WHERE has to scan the rows.
sqlite3* MakeTable(const std::vector<Record>& records)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite open");
    Check(sqlite3_exec(db, "CREATE TABLE t(key INTEGER, price REAL, name TEXT, big INTEGER)", nullptr, nullptr,
                       nullptr) == SQLITE_OK,
          "create");
    // One transaction spans all inserts; without it each insert would commit on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const Record& r : records) {
        sqlite3_bind_int(insert, 1, r.key);
        sqlite3_bind_double(insert, 2, r.price);
        // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so the records
        // must stay alive and unchanged while the statement steps. The length leaves out the
        // terminating zero.
        sqlite3_bind_text(insert, 3, r.name, kNameLength, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 4, r.big);
        Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return db;
}

// The query must select key, price, name and big in this order, as columns are read by position,
// from 0. Stepping stops at the end or on an error alike, so an error shows up as a short count,
// which the callers compare.
int StepQuery(sqlite3* db, const char* sql)
{
    sqlite3_stmt* query = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK, sql);
    uint64_t sum = 0;
    int count = 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
        const int32_t key = sqlite3_column_int(query, 0);
        const double price = sqlite3_column_double(query, 1);
        // This pointer holds only until the next step, so the name is used within the same pass.
        const unsigned char* name = sqlite3_column_text(query, 2);
        const int64_t big = sqlite3_column_int64(query, 3);
        sum += uint64_t(key) + uint64_t(price) + name[5] + uint64_t(big);
        ++count;
    }
    sqlite3_finalize(query);
    g_sink = sum;
    return count;
}

// The comparisons to run: all without a name, else the one named (key, name or filter).
bool Selected(const char* only, const char* name)
{
    return !*only || std::strcmp(only, name) == 0;
}

// The comparison uses the unrounded ratio: 1.504 against 1.5 prints as 1.50 but is not met.
void PrintVerdict(const char* what, double ratio, double target)
{
    std::printf("  %-44s %6.2f  (target at most %.2f: %s)\n", what, ratio, target, Verdict(ratio, target));
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* only = argc > 3 ? argv[3] : "";
    InitStorageUnits();
    const std::vector<Record> records = MakeRecords(count);
    sqlite3* db = MakeTable(records);
    const char* kSelect = "SELECT key, price, name, big FROM t";
    const std::string byKey = std::string(kSelect) + " ORDER BY key";
    const std::string filtered = std::string(kSelect) + " WHERE price >= 500 AND name LIKE 'A%'";

    std::vector<double> keyVectorRatio, keySqliteRatio, nameRatio, filterRatio;
    std::vector<double> filterDecide, keySort, keyVector, keyStore, keySqlite, nameVector, nameStore, filterStore, filterSqlite;
    // Page faults of each measured side, per round.
    std::vector<double> keyVectorFaults, keyStoreFaults, keySqliteFaults, nameVectorFaults, nameStoreFaults,
        filterStoreFaults, filterSqliteFaults;
    for (int round = 0; round < rounds; ++round) {
        if (Selected(only, "key")) {
            // The sort works in place, so each round takes a fresh, unsorted copy, made outside
            // the timed part.
            std::vector<Record> copy = records;
            double vectorFaults = 0, storeFaults = 0, sqliteFaults = 0;
            keyVector.push_back(Seconds([&] {
                std::stable_sort(copy.begin(), copy.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
                Check(WalkVector(copy) == count, "vector walk");
            }, vectorFaults));
            SortStore store(records);
            // Sort and walk are timed apart to show the sort's share. Seconds adds to storeFaults,
            // so it ends up with the faults of both.
            const double sort = Seconds([&] { store.SetIndexFieldNames(u"Key"); }, storeFaults);
            const double walk = Seconds([&] { Check(store.Walk() == count, "store walk"); }, storeFaults);
            keyStore.push_back(sort + walk);
            keySort.push_back(sort);
            // The walk's count would be right in any order; only this check shows that the sort
            // took effect.
            Check(store.KeyAt(1) == 0 && store.KeyAt(count) == count - 1, "store sorted by key");
            keySqlite.push_back(Seconds([&] { Check(StepQuery(db, byKey.c_str()) == count, "sqlite order"); }, sqliteFaults));
            keyVectorFaults.push_back(vectorFaults);
            keyStoreFaults.push_back(storeFaults);
            keySqliteFaults.push_back(sqliteFaults);
            // Pairs the two times of the same round. The median of these ratios can differ from
            // the ratio of the medians: store times 2, 3, 10 against 1, 3, 4 give ratios 2, 1, 2.5
            // with median 2, while both medians are 3.
            keyVectorRatio.push_back(keyStore.back() / keyVector.back());
            keySqliteRatio.push_back(keyStore.back() / keySqlite.back());
        }
        if (Selected(only, "name")) {
            std::vector<Record> copy = records;
            double vectorFaults = 0, storeFaults = 0;
            nameVector.push_back(Seconds([&] {
                std::stable_sort(copy.begin(), copy.end(),
                                 [](const Record& a, const Record& b) { return LocaleCompareZ(a.name, b.name) < 0; });
                Check(WalkVector(copy) == count, "vector walk");
            }, vectorFaults));
            SortStore store(records);
            nameStore.push_back(Seconds([&] {
                store.SetIndexFieldNames(u"Name");
                Check(store.Walk() == count, "store walk");
            }, storeFaults));
            nameVectorFaults.push_back(vectorFaults);
            nameStoreFaults.push_back(storeFaults);
            nameRatio.push_back(nameStore.back() / nameVector.back());
        }
        if (Selected(only, "filter")) {
            int expected = 0;
            double storeFaults = 0, sqliteFaults = 0;
            // SQLite runs first because its row count is what the store's filtered walk must
            // reach.
            filterSqlite.push_back(Seconds([&] { expected = StepQuery(db, filtered.c_str()); }, sqliteFaults));
            SortStore store(records);
            // Setting the filter text counts towards the store's time, as preparing the statement
            // does for SQLite in StepQuery.
            const double decide = Seconds([&] {
                store.SetFilterText(u"Price >= 500 AND Name LIKE 'A%'");
                store.FilterUpdated();
            }, storeFaults);
            const double walk = Seconds([&] { Check(store.Walk() == expected, "store filter count"); }, storeFaults);
            filterStoreFaults.push_back(storeFaults);
            filterSqliteFaults.push_back(sqliteFaults);
            filterStore.push_back(decide + walk);
            filterDecide.push_back(decide);
            filterRatio.push_back(filterStore.back() / filterSqlite.back());
        }
    }
    // Closing succeeds only once every statement is finalized, which MakeTable and StepQuery do
    // themselves.
    sqlite3_close(db);

    std::printf("%d records, medians of %d rounds (seconds):\n", count, rounds);
    if (Selected(only, "key")) {
        const double kv = Median(keyVector), ks = Median(keyStore), kq = Median(keySqlite);
        std::printf("  sort on key + walk: store %.3f (sort %.3f), vector %.3f, sqlite %.3f\n", ks, Median(keySort), kv,
                    kq);
        std::printf("    page faults a round: store %.0f, vector %.0f, sqlite %.0f\n", Median(keyStoreFaults),
                    Median(keyVectorFaults), Median(keySqliteFaults));
        PrintVerdict("sort on key, store / vector", Median(keyVectorRatio), 1.5);
        PrintVerdict("sort on key, store / sqlite ORDER BY", Median(keySqliteRatio), 1.0);
    }
    if (Selected(only, "name")) {
        const double nv = Median(nameVector), ns = Median(nameStore);
        std::printf("  sort on name + walk: store %.3f, vector %.3f\n", ns, nv);
        std::printf("    page faults a round: store %.0f, vector %.0f\n", Median(nameStoreFaults), Median(nameVectorFaults));
        PrintVerdict("sort on name, store / vector", Median(nameRatio), 1.5);
    }
    if (Selected(only, "filter")) {
        const double fs = Median(filterStore), fq = Median(filterSqlite);
        std::printf("  filter + walk: store %.3f (FilterUpdated %.3f), sqlite %.3f\n", fs, Median(filterDecide), fq);
        std::printf("    page faults a round: store %.0f, sqlite %.0f\n", Median(filterStoreFaults), Median(filterSqliteFaults));
        PrintVerdict("filter, store / sqlite WHERE", Median(filterRatio), 1.0 / 3);
    }
    // A missed target changes only the printed verdict; a failed Check is what ends the program
    // with code 1.
    return 0;
}
