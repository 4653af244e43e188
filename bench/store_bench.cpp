// The in-memory record store and its compressed blobs against plain baselines measured in the same run:
// one million records (32-bit integer, double, 20-character inline string, by-reference string)
// appended to a TMemData and walked, against a std::vector of the same records; 64 MiB of text in
// 1 MiB compressed blobs written and read whole, against compress2/uncompress of the same buffers.
// Prints the medians over the rounds, the store's bytes per record and a verdict per target.
#include "data/storage/blob.h"
#include "data/storage/memdata.h"
#include "data/storage/storage.h"

#include "bench/storefields.h"
#include "bench/timing.h"

#include <zlib.h>

#include <malloc.h>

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

// Bytes the process holds from malloc, small and mapped allocations alike.
size_t HeapInUse()
{
    // uordblks counts bytes in use inside malloc's arenas and hblkhd those in separately mapped
    // blocks. Large allocations land in the second, so either figure alone would miss part of what
    // a store holds.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Characters only. Each buffer that holds such a text is one byte longer, for the terminator.
constexpr int kTextLength = 20;

// The same record as the store's, as a program would keep it in a vector.
struct Record {
    int32_t number;
    double amount;
    char code[kTextLength + 1];
    std::string name;
};

// Deterministic texts of exactly 20 characters, so that both sides store the same bytes.
void MakeText(char* out, uint32_t seed, char first)
{
    // The caller's buffer must hold kTextLength + 1 bytes. The first letter is fixed, which keeps
    // a record's code and name distinct even when both seeds are 0.
    out[0] = first;
    for (int i = 1; i < kTextLength; ++i) {
        // A linear congruential step in unsigned arithmetic, so overflow simply wraps. The letter
        // comes from bits 16 and up because the low bits repeat with short periods. Seed 0 becomes
        // 12345, 12345 >> 16 is 0, and the second character is 'a'.
        seed = seed * 1103515245u + 12345u;
        out[i] = char('a' + (seed >> 16) % 26);
    }
    out[kTextLength] = 0;
}

class RecordStore : public TMemData {
public:
    RecordStore()
    {
        // The fields are defined before the store is opened. A virtual call made from this
        // constructor body already reaches the DoInitFields below, which it would not from a base
        // constructor.
        InitFields();
        Open();
    }
    ~RecordStore() override { Close(); }

protected:
    void DoInitFields() override
    {
        // The order here gives the field numbers 1 to 4 that RecordRound passes to PutField and
        // GetField, so moving a line means renumbering there. The inline string's size includes
        // its terminator, while the by-reference one takes 8 bytes in the record.
        AddField(*this, u"NUMBER", dtInt32, 4, 0);
        AddField(*this, u"AMOUNT", dtFloat, 8, 0);
        AddField(*this, u"CODE", dtString, kTextLength + 1, kTextLength);
        AddField(*this, u"NAME", dtExtString, 8, kTextLength);
    }
};

struct RecordTimes {
    // Seconds for one round. The ratio adds append and walk before dividing, so the slower phase
    // weighs more: a store at 0.2 + 0.1 against a vector at 0.1 + 0.05 gives 2.0, and lower is
    // better.
    double vectorAppend = 0, vectorWalk = 0, storeAppend = 0, storeWalk = 0;
    double Ratio() const { return (storeAppend + storeWalk) / (vectorAppend + vectorWalk); }
};

// Results are stored here because a volatile write must be performed, which keeps the compiler
// from dropping the loops that computed them.
volatile uint64_t g_sink;

// Runs both sides once over the same generated records and overwrites its three output arguments.
// count must be positive, since the bytes per record are divided by it. The vector's scope ends
// before the store is built, so its memory is released by then.
RecordTimes RecordRound(int count, double& overheadPerRecord, double& bytesPerRecord, int& recordSize)
{
    RecordTimes t;
    char code[kTextLength + 1], name[kTextLength + 1];
    {
        std::vector<Record> records;
        // Text generation is timed here and in the store's append alike, adding the same work to
        // both sides. The vector is not reserved, so its regrowth is part of the time.
        t.vectorAppend = Seconds([&] {
            for (int i = 0; i < count; ++i) {
                MakeText(code, uint32_t(i), 'c');
                MakeText(name, uint32_t(i) * 7u, 'n');
                Record r;
                r.number = i;
                r.amount = i * 0.25;
                std::memcpy(r.code, code, sizeof code);
                // Twenty characters are more than libstdc++ keeps inside a string object, so there
                // each name costs a heap allocation of its own.
                r.name = name;
                records.push_back(std::move(r));
            }
        });
        t.vectorWalk = Seconds([&] {
            uint64_t sum = 0;
            for (const Record& r : records) {
                int32_t number = r.number;
                double amount = r.amount;
                char c[kTextLength + 1], n[kTextLength + 1];
                // Both strings are copied out whole, as GetField does for the store, and one
                // character of each goes into the sum so the copies count as used.
                std::memcpy(c, r.code, sizeof c);
                std::memcpy(n, r.name.c_str(), r.name.size() + 1);
                sum += uint64_t(number) + uint64_t(amount) + uint8_t(c[5]) + uint8_t(n[7]);
            }
            g_sink = sum;
        });
    }
    {
        auto store = std::make_unique<RecordStore>();
        recordSize = store->RecordSize();
        void* buffer = store->AllocRecBuf();
        // Taken once the store and its record buffer exist, so only memory gained while appending
        // is charged to the records.
        const size_t before = HeapInUse();
        t.storeAppend = Seconds([&] {
            for (int i = 0; i < count; ++i) {
                MakeText(code, uint32_t(i), 'c');
                MakeText(name, uint32_t(i) * 7u, 'n');
                const int32_t number = i;
                const double amount = i * 0.25;
                // One buffer serves all the records, so it is initialised again before the next
                // four fields are put into it.
                store->InitRecord(buffer);
                // Fields are passed by untyped address, so the variable must match the declared
                // type: int32_t for dtInt32, double for dtFloat, terminated characters for the
                // strings.
                store->PutField(1, buffer, &number);
                store->PutField(2, buffer, &amount);
                store->PutField(3, buffer, code);
                store->PutField(4, buffer, name);
                store->AppendRecord(buffer);
            }
        });
        // Must be read while the store still holds its records and before anything else is
        // allocated or released.
        const size_t used = HeapInUse() - before;
        bytesPerRecord = double(used) / count;
        // Beyond the record itself and the by-reference string's own characters and terminator.
        overheadPerRecord = bytesPerRecord - recordSize - (kTextLength + 1);
        t.storeWalk = Seconds([&] {
            uint64_t sum = 0;
            bool blank = false;
            // The position starts ahead of the first record, so the loop fetches first and tests
            // for the end after each fetch. A fetch that runs off the end is therefore never
            // summed.
            store->SetToBegin();
            for (store->GetNextRecord(buffer); !store->GetEof(); store->GetNextRecord(buffer)) {
                int32_t number = 0;
                double amount = 0;
                char c[kTextLength + 1], n[kTextLength + 1];
                store->GetField(1, buffer, &number, blank);
                store->GetField(2, buffer, &amount, blank);
                store->GetField(3, buffer, c, blank);
                store->GetField(4, buffer, n, blank);
                sum += uint64_t(number) + uint64_t(amount) + uint8_t(c[5]) + uint8_t(n[7]);
            }
            g_sink = sum;
        });
        if (store->GetRecordCount() != count)
            Fail("store holds %d records, not %d", store->GetRecordCount(), count);
        // The buffer came from this store's AllocRecBuf, so it goes back before the store is
        // destroyed at the end of the scope.
        store->FreeRecBuf(buffer);
    }
    return t;
}

// Text of words drawn from a small vocabulary, as a memo column would hold; compresses about 3:1.
std::vector<std::string> MakeTexts(int blobs, size_t blobSize)
{
    static const char* const words[] = {
        "record", "field", "value", "string", "number", "the", "of", "and", "order", "customer", "address",
        "invoice", "total", "amount", "date", "line", "item", "product", "price", "quantity", "north", "south",
        "account", "balance", "payment", "status", "open", "closed", "pending", "shipped", "returned", "note"};
    // With a fixed seed and plain remainders instead of library distributions, the texts are the
    // same on each run.
    std::mt19937 random(12345);
    std::vector<std::string> texts(static_cast<size_t>(blobs));
    for (std::string& text : texts) {
        text.reserve(blobSize);
        while (text.size() < blobSize) {
            text += words[random() % (sizeof words / sizeof *words)];
            text += random() % 12 == 0 ? '\n' : ' ';
            // A number follows the separator and has none after it, so the next word joins it
            // directly, as in "total 4821price".
            if (random() % 5 == 0)
                text += std::to_string(random() % 100000);
        }
        // The last word may overshoot, so the text is cut to the exact size. BlobRound relies on
        // all texts being equally long.
        text.resize(blobSize);
    }
    return texts;
}

struct BlobTimes {
    double zlibWrite = 0, zlibRead = 0, blobWrite = 0, blobRead = 0;
    // Both sides handle the same bytes, so dividing zlib's time by the blobs' gives relative
    // throughput: 3 s against 2.5 s is 1.2. Here higher is better, the reverse of RecordTimes.
    double Ratio() const { return (zlibWrite + zlibRead) / (blobWrite + blobRead); }  // throughput ratio
};

BlobTimes BlobRound(const std::vector<std::string>& texts, size_t& zlibBytes, size_t& blobBytes)
{
    BlobTimes t;
    // Needs at least one text, and takes the first one's length as the length of them all.
    const size_t size = texts.front().size();
    std::vector<uint8_t> out(size);
    uint64_t check = 0;
    {
        std::vector<std::vector<uint8_t>> packed(texts.size());
        t.zlibWrite = Seconds([&] {
            for (size_t i = 0; i < texts.size(); ++i) {
                // compressBound gives the worst-case size, so compress2 cannot run out of room.
                // length goes in as the capacity and comes back as the bytes used, to which the
                // buffer is then cut.
                uLongf length = compressBound(uLong(size));
                packed[i].resize(length);
                Check(compress2(packed[i].data(), &length, reinterpret_cast<const Bytef*>(texts[i].data()),
                                uLong(size), Z_DEFAULT_COMPRESSION) == Z_OK,
                      "compress2");
                packed[i].resize(length);
            }
        });
        zlibBytes = 0;
        for (auto& p : packed)
            zlibBytes += p.size();
        t.zlibRead = Seconds([&] {
            for (size_t i = 0; i < texts.size(); ++i) {
                // Set again on each pass, because uncompress replaces the capacity with the length
                // it produced.
                uLongf length = uLongf(size);
                Check(uncompress(out.data(), &length, packed[i].data(), uLong(packed[i].size())) == Z_OK &&
                          length == size,
                      "uncompress");
                // The index picks a byte as well as a blob, so there must not be more texts than
                // bytes in one text.
                check += out[i];
            }
        });
    }
    {
        std::vector<std::unique_ptr<TCompressedBlob>> blobs(texts.size());
        t.blobWrite = Seconds([&] {
            for (size_t i = 0; i < texts.size(); ++i) {
                blobs[i] = std::make_unique<TCompressedBlob>();
                blobs[i]->Write(0, uint32_t(size), texts[i].data());
                // Compression is switched on after the whole text has been written, and both calls
                // fall within the timed write.
                blobs[i]->SetCompressed(true);
            }
        });
        blobBytes = 0;
        for (auto& b : blobs) {
            // A blob left uncompressed would turn the read timing into plain copying set against
            // zlib's inflating.
            Check(b->Compressed(), "blob compressed");
            blobBytes += b->CompressedSize();
        }
        t.blobRead = Seconds([&] {
            for (size_t i = 0; i < texts.size(); ++i) {
                Check(blobs[i]->Read(0, uint32_t(size), out.data()) == size, "blob read whole");
                check += out[i];
            }
        });
        // out still holds the last blob read, so this compares that one with its text, outside the
        // timed section.
        Check(std::memcmp(out.data(), texts.back().data(), size) == 0, "blob reads back its text");
    }
    g_sink = check;
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments are the record count, the rounds and the blob count, in that order. All should be
    // positive; atoi turns text that is not a number into 0.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const int blobCount = argc > 3 ? std::atoi(argv[3]) : 64;
    // Runs before the first store or blob is created.
    InitStorageUnits();

    std::vector<double> va, vw, sa, sw, ratios, overheads;
    // These two keep the last round's value, whereas the overhead is collected per round and
    // reported as a median.
    double bytesPerRecord = 0;
    int recordSize = 0;
    for (int r = 0; r < rounds; ++r) {
        double overhead = 0;
        RecordTimes t = RecordRound(count, overhead, bytesPerRecord, recordSize);
        va.push_back(t.vectorAppend);
        vw.push_back(t.vectorWalk);
        sa.push_back(t.storeAppend);
        sw.push_back(t.storeWalk);
        ratios.push_back(t.Ratio());
        overheads.push_back(overhead);
    }
    std::printf("records: %d, rounds: %d, RecordSize %d bytes\n", count, rounds, recordSize);
    std::printf("  vector: append %.1f ms, walk %.1f ms\n", Median(va) * 1e3, Median(vw) * 1e3);
    // The factors here divide medians, while the verdict takes the median of each round's own
    // ratio, so the two need not agree exactly.
    std::printf("  store:  append %.1f ms, walk %.1f ms (append x%.2f, walk x%.2f)\n", Median(sa) * 1e3,
                Median(sw) * 1e3, Median(sa) / Median(va), Median(sw) / Median(vw));
    PrintSpread("total ratio", ratios);
    std::printf("  store heap: %.1f bytes per record, overhead beyond RecordSize and the string's %d bytes: %.1f\n",
                bytesPerRecord, kTextLength + 1, Median(overheads));
    // Where the bytes go, by the store's layout: an item is its packed header and the record, rounded
    // up to 8 (the next header's pointers stay aligned), ten items share a block header, and a
    // by-reference string takes its size class's capacity plus the heap's size field and counter.
    const size_t itemBytes = (sizeof(TItemHeader) + size_t(recordSize) + 7) & ~size_t(7);
    // For example, a 20-byte header and a 45-byte record make 65, rounded up to 72, which leaves 7
    // bytes of padding.
    const size_t padding = itemBytes - sizeof(TItemHeader) - size_t(recordSize);
    const int perBlock = TBlockManager().DefaultItemCount;
    // The string's 21 bytes with terminator round up to a multiple of 8: (21 + 7) / 8 is 3, so 24
    // bytes, 3 of them unused.
    const int heapCapacity = 8 * ((kTextLength + 1 + 7) / 8);
    std::printf("  layout: item header %zu + record padding %zu + block header %.1f (%zu / %d items) + string "
                "header and class rounding %d (%d + %d) = %.1f bytes; the rest is the C library's chunk headers\n",
                sizeof(TItemHeader), padding, double(sizeof(TBlockHeader)) / perBlock, sizeof(TBlockHeader),
                perBlock, TStringHeap::kHeader + heapCapacity - (kTextLength + 1), TStringHeap::kHeader,
                heapCapacity - (kTextLength + 1),
                double(sizeof(TItemHeader) + padding) + double(sizeof(TBlockHeader)) / perBlock +
                    TStringHeap::kHeader + heapCapacity - (kTextLength + 1));

    const size_t blobSize = 1 << 20;
    // Built once, outside the rounds, so each round and both sides work on identical input.
    const auto texts = MakeTexts(blobCount, blobSize);
    std::vector<double> zw, zr, bw, br, blobRatios;
    size_t zlibBytes = 0, blobBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        BlobTimes t = BlobRound(texts, zlibBytes, blobBytes);
        zw.push_back(t.zlibWrite);
        zr.push_back(t.zlibRead);
        bw.push_back(t.blobWrite);
        br.push_back(t.blobRead);
        blobRatios.push_back(t.Ratio());
    }
    // Dividing this by a median time gives MiB/s: 64 blobs make 64 MiB, and 2 s would be 32 MiB/s.
    const double mib = double(blobCount) * blobSize / (1 << 20);
    std::printf("blobs: %d x 1 MiB of text, packed to %.1f MiB (zlib) / %.1f MiB (blobs, with headers)\n",
                blobCount, zlibBytes / 1048576.0, blobBytes / 1048576.0);
    std::printf("  zlib:  write %.0f MiB/s, read %.0f MiB/s\n", mib / Median(zw), mib / Median(zr));
    std::printf("  blobs: write %.0f MiB/s, read %.0f MiB/s (write x%.2f, read x%.2f of zlib's throughput)\n",
                mib / Median(bw), mib / Median(br), Median(zw) / Median(bw), Median(zr) / Median(br));
    PrintSpread("throughput ratio", blobRatios);

    // The first two targets are upper limits and the third a lower one; a value exactly on the
    // limit passes.
    const bool timeOk = Median(ratios) <= 3.0;
    const bool memoryOk = Median(overheads) <= 56.0;
    const bool blobOk = Median(blobRatios) >= 0.9;
    std::printf("verdict: records time %.2fx of the vector (target <= 3): %s\n", Median(ratios), timeOk ? "met" : "MISSED");
    std::printf("verdict: store overhead %.1f bytes per record (target <= 56): %s\n", Median(overheads),
                memoryOk ? "met" : "MISSED");
    std::printf("verdict: blob throughput %.2fx of zlib's (target >= 0.9): %s\n", Median(blobRatios),
                blobOk ? "met" : "MISSED");
    // The exit status is 0 only when all three targets are met, so a script can act on it without
    // parsing the output.
    return timeOk && memoryOk && blobOk ? 0 : 1;
}
