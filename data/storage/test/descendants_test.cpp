// What database descendants of the store and the dataset service rely on: the updater a derived
// service makes is the one used, the blob stream's typecast error, the store's bulk append of
// fetched records, one 16-bit width for Booleans whatever width a source declares, and the blob's and
// the lexer's operations that a provider takes over.
#include "data/storage/parser.h"
#include "data/storage/test/memds_fixture.h"
#include "data/storage/test/table_store.h"

#include "core/stream.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace data;
using data::test::Column;
using data::test::UpdaterLog;

// Counts appends in a log it holds by reference. The log belongs to the data set, so it must
// outlive this updater.
class DerivedUpdater : public TDataSetUpdater {
public:
    DerivedUpdater(TDataSetService* owner, UpdaterLog& log) : TDataSetUpdater(owner), m_log(log) {}
    // The comma expression raises the count and returns true without calling the base, so the
    // count is this override's only effect.
    bool PerformAppend() override { return ++m_log.appends, true; }

private:
    UpdaterLog& m_log;
};

// Names its updater only through the factory hook, as a database service does.
class DerivedService : public TDataSetService {
public:
    DerivedService(TMemDataSet* owner, UpdaterLog& log) : TDataSetService(owner), m_log(log) {}
    // The hook passes the service itself as the updater's owner and hands the updater over as a
    // unique_ptr, so the service keeps no pointer of its own here.
    void CreateDataSetUpdater() override { SetDataSetUpdater(std::make_unique<DerivedUpdater>(this, m_log)); }

private:
    UpdaterLog& m_log;
};

// Joins the three derived parts: its constructor installs a table store built from the given
// columns, and its service class function makes a DerivedService that writes to this object's log.
class DerivedDataSet : public TMemDataSet {
public:
    explicit DerivedDataSet(std::vector<Column> columns)
    {
        SetData(std::make_unique<data::test::TableStore>(std::move(columns)));
    }
    // Closing here, not in a base destructor, matters: members are destroyed before the bases, so
    // by then the log that the service and updater refer to would be gone.
    ~DerivedDataSet() override { Close(); }
    TDataSetServiceClass GetDataSetServiceClass() const override
    {
        // The function captures nothing and gets the data set as an argument. The static_cast
        // holds only while that argument is a DerivedDataSet, as it is when the data set asks for
        // its own service.
        return [](TMemDataSet* dataSet) -> std::unique_ptr<TDataSetService> {
            return std::make_unique<DerivedService>(dataSet, static_cast<DerivedDataSet*>(dataSet)->log);
        };
    }
    UpdaterLog log;
};

// Posting one appended record must reach DerivedUpdater::PerformAppend exactly once. The later
// checks go through the service to show that this same object is its updater, bound to the right
// data set and service.
TEST(DataSetServiceDescendants, TheDerivedServicesUpdaterIsTheOneUsed)
{
    DerivedDataSet dataSet({{u"A", dtInt32, 4}});
    dataSet.Open();
    dataSet.Append();
    dataSet.FieldByName(u"A")->SetAsInteger(1);
    dataSet.Post();
    EXPECT_EQ(dataSet.log.appends, 1);
    // A fatal assertion, because the lines below dereference the service.
    ASSERT_NE(dataSet.DataSetService(), nullptr);
    TDataSetUpdater* updater = dataSet.DataSetService()->Updater();
    EXPECT_NE(dynamic_cast<DerivedUpdater*>(updater), nullptr);
    EXPECT_EQ(updater->DataSet(), &dataSet);
    EXPECT_EQ(updater->DataSetService(), dataSet.DataSetService());
    EXPECT_EQ(dataSet.DataSetService()->Updater(), updater);  // made once
}

// The field is built alone, with no data set behind it. FAIL is reached only if the stream's
// constructor raises nothing, and an exception of another type escapes the catch and fails the
// test too.
TEST(BlobStreamDescendants, AFieldOutsideAnInMemoryDataSetIsAnInvalidCast)
{
    TBlobField field;
    try {
        TBlobStream stream(&field, bmRead);
        FAIL() << "no error";
    } catch (const core::EInvalidCast& e) {
        EXPECT_EQ(e.Message(), u"Invalid class typecast");
    }
}

// The using-declarations inherit the constructors and make AppendFetchedRecords callable from the
// test.
class FetchingStore : public storetest::TableStore {
public:
    using storetest::TableStore::TableStore;
    using TMemData::AppendFetchedRecords;
};

TEST(RecordStoreFetch, ReadyRecordsJoinTheEndAsUnmodifiedRows)
{
    FetchingStore store({{u"ID", dtInt32, 4}, {u"NAME", dtString, 11, 10}});
    int appendEvents = 0;
    // Hooked before both kinds of append, so the zero expected below covers the store's own Add as
    // well as the fetched records.
    store.OnAppend = [&] { ++appendEvents; };
    store.SetCachedUpdates(true);
    store.Add({Variant(int32_t(1)), Variant(u"one")});  // a user's append: cached
    // Makes ID 1 current, so that the check after the fetch can tell whether the bulk append moved
    // the position.
    store.Find(u"ID", u"1");
    // The IDs arrive as 3, then 2, so the unsorted walk can tell arrival order from key order.
    std::vector<void*> owned = {store.Fill({Variant(int32_t(3)), Variant(u"three")}),
                                store.Fill({Variant(int32_t(2)), Variant(u"two")})};
    store.AppendFetchedRecords({owned[0], owned[1]});
    // The caller still owns the buffers after the append. They are freed before the rows are read,
    // so the store must not depend on them.
    for (void* buffer : owned)
        store.FreeRecBuf(buffer);

    EXPECT_EQ(store.Value(u"ID").AsInteger(), 1);  // the current record stays
    EXPECT_EQ(store.Walk(u"NAME"), (std::vector<String>{u"one", u"three", u"two"}));
    EXPECT_EQ(appendEvents, 0);
    EXPECT_TRUE(store.Find(u"ID", u"3"));
    EXPECT_EQ(store.GetUpdateStatus(), isUnmodified);

    // With an index on ID, a fetched record takes its place by key: ID 0 is appended last but is
    // walked first.
    store.SetIndexFieldNames(u"ID");
    void* four = store.Fill({Variant(int32_t(0)), Variant(u"zero")});
    store.AppendFetchedRecords({four});
    store.FreeRecBuf(four);
    EXPECT_EQ(store.Walk(u"NAME"), (std::vector<String>{u"zero", u"one", u"two", u"three"}));
}

TEST(RecordStoreBooleans, ABooleanDeclaredOneByteWideIsSixteenBits)
{
    // Declared as a provider's metadata declares it: one byte, the last of the data part.
    data::test::TestDataSet dataSet({{u"A", dtInt32, 4}, {u"B", dtBoolean, 1}});
    dataSet.Open();
    const TFieldDesc& b = *dataSet.Data()->Fields().Items(1);
    EXPECT_EQ(b.Size, 2);
    // B is the last field, so widening it without widening the record would overrun the data part.
    // The two fields need 4 + 2 = 6 bytes, while the declared widths add up to only 4 + 1 = 5.
    EXPECT_LE(b.Offset + b.Size, dataSet.Data()->DataSize());

    struct Case {
        Variant value;
        bool expected;
    };
    for (const Case& c : {Case{Variant(true), true}, Case{Variant(false), false}}) {
        dataSet.Append();
        // Minus one sets every bit of A, so a Boolean access that spilled into its neighbour would
        // change the value checked below.
        dataSet.FieldByName(u"A")->SetAsInteger(-1);
        dataSet.FieldByName(u"B")->SetValue(c.value);
        dataSet.Post();
        EXPECT_EQ(dataSet.FieldByName(u"B")->AsBoolean(), c.expected);
        EXPECT_EQ(dataSet.FieldByName(u"A")->AsInteger(), -1);
        // The variant road of the store reads and writes the same two bytes.
        void* buffer = dataSet.Data()->AllocRecBuf();
        dataSet.Data()->GetRecord(buffer);
        Variant read;
        // Field numbers are one-based here, so 2 is B and 1 is A, while Items(1) above counts from
        // zero.
        dataSet.Data()->GetFieldAsVariant(2, buffer, read);
        EXPECT_EQ(read, Variant(c.expected));
        // Writing the opposite value and reading it back shows that the write took effect, and
        // that the read did not just return what was there before.
        dataSet.Data()->PutFieldAsVariant(2, buffer, Variant(!c.expected));
        dataSet.Data()->GetFieldAsVariant(2, buffer, read);
        EXPECT_EQ(read, Variant(!c.expected));
        dataSet.Data()->GetFieldAsVariant(1, buffer, read);
        EXPECT_EQ(read, Variant(int32_t(-1)));
        dataSet.Data()->FreeRecBuf(buffer);
    }
}


// Logs each operation a provider's blob may take over, then does what the base does.
class LoggingBlob : public TBlob {
public:
    explicit LoggingBlob(std::vector<std::string>& log) : TBlob(true), m_log(log) {}

    void SaveToRollback() override { Log("SaveToRollback"), TBlob::SaveToRollback(); }
    // The name is logged before the base runs, so operations the base calls in turn appear after
    // it. The comma expression yields the base's result.
    uint32_t GetSize() const override { return Log("GetSize"), TBlob::GetSize(); }
    void SetSize(uint32_t value) override { Log("SetSize"), TBlob::SetSize(value); }
    void SetIsUnicode(bool value) override { Log("SetIsUnicode"), TBlob::SetIsUnicode(value); }
    int GetSizeAnsi() override { return Log("GetSizeAnsi"), TBlob::GetSizeAnsi(); }
    // Unlike the other overrides, this one only logs and does not call the base.
    void FreeBlob() override { Log("FreeBlob"); }
    uint32_t Read(uint32_t position, uint32_t count, void* dest) override
    {
        return Log("Read"), TBlob::Read(position, count, dest);
    }
    void Write(uint32_t position, uint32_t count, const void* source) override
    {
        Log("Write"), TBlob::Write(position, count, source);
    }
    void Clear() override { Log("Clear"), TBlob::Clear(); }
    void Truncate(uint32_t newSize) override { Log("Truncate"), TBlob::Truncate(newSize); }
    void Defrag() override { Log("Defrag"), TBlob::Defrag(); }
    void LoadFromStream(core::Stream& stream) override { Log("LoadFromStream"), TBlob::LoadFromStream(stream); }
    void SaveToStream(core::Stream& stream) override { Log("SaveToStream"), TBlob::SaveToStream(stream); }
    void Commit() override { Log("Commit"), TBlob::Commit(); }
    void Cancel() override { Log("Cancel"), TBlob::Cancel(); }

private:
    // Const, because GetSize is const and logs too. The vector can still grow, since constness
    // does not extend through a reference member.
    void Log(const char* name) const { m_log.emplace_back(name); }
    std::vector<std::string>& m_log;
};

// Every case gets a fresh blob holding four bytes and is called through a TBlob reference. The log
// must then match the expected names in order, the outer operation first and whatever it calls
// after it.
TEST(BlobDescendants, EachOperationAndTheBasesOwnUsesReachTheOverride)
{
    using Log = std::vector<std::string>;
    // The length is explicit because the text holds null characters. Both stream cases share this
    // object, and the load comes first in the table, before the save writes to it.
    core::StringStream stream(std::string("a\0b\0", 4));
    // Two 16-bit units give the four bytes that the Read case asks for.
    char16_t units[2];
    const struct {
        const char* name;
        std::function<void(TBlob&)> action;
        Log expected;
    } cases[] = {
        {"SaveToRollback", [](TBlob& b) { b.SaveToRollback(); }, {"SaveToRollback"}},
        {"GetSize", [](TBlob& b) { (void)b.GetSize(); }, {"GetSize"}},
        {"SetSize", [](TBlob& b) { b.SetSize(4); }, {"SetSize"}},
        {"SetIsUnicode", [](TBlob& b) { b.SetIsUnicode(true); }, {"SetIsUnicode"}},
        {"GetSizeAnsi", [](TBlob& b) { (void)b.GetSizeAnsi(); }, {"GetSizeAnsi"}},
        {"FreeBlob", [](TBlob& b) { b.FreeBlob(); }, {"FreeBlob"}},
        {"Read", [&](TBlob& b) { b.Read(0, 4, units); }, {"Read"}},
        {"Write", [](TBlob& b) { b.Write(0, 2, u"x"); }, {"Write", "SaveToRollback"}},
        {"Clear", [](TBlob& b) { b.Clear(); }, {"Clear", "SaveToRollback"}},
        {"Truncate", [](TBlob& b) { b.Truncate(2); }, {"Truncate", "SaveToRollback"}},
        {"Defrag", [](TBlob& b) { b.Defrag(); }, {"Defrag"}},
        {"LoadFromStream", [&](TBlob& b) { b.LoadFromStream(stream); },
         {"LoadFromStream", "Clear", "SaveToRollback", "Write"}},
        {"SaveToStream", [&](TBlob& b) { b.SaveToStream(stream); }, {"SaveToStream", "GetSize", "Read"}},
        {"Commit", [](TBlob& b) { b.Commit(); }, {"Commit"}},
        {"Cancel", [](TBlob& b) { b.Cancel(); }, {"Cancel"}},
        // The base's own algorithms go through the operations as well.
        {"AsBytes", [](TBlob& b) { (void)b.AsBytes(); }, {"GetSize", "Read"}},
        {"Size", [](TBlob& b) { (void)b.Size(); }, {"GetSize"}},
    };
    for (const auto& c : cases) {
        Log log;
        LoggingBlob blob(log);
        blob.Write(0, 4, u"ab");
        blob.EnableRollback();
        // Drops the entries made by the setup write, so the log holds only what the case's own
        // action causes.
        log.clear();
        TBlob& base = blob;
        c.action(base);
        EXPECT_EQ(log, c.expected) << c.name;
    }
}


// Logs the lexer's restarts and the lexems it hands out.
class LoggingParser : public TParser {
public:
    using TParser::TParser;
    void ToBegin() override { ++begins, TParser::ToBegin(); }
    int GetNext(String& lexem) override
    {
        // The lexem is an output of the base's scan, so it can be recorded only after the call.
        const int code = TParser::GetNext(lexem);
        lexems.push_back(lexem);
        return code;
    }
    int begins = 0;
    std::vector<String> lexems;
};

// Calls go through a TParser reference, so the counts show that SetText restarts by way of
// ToBegin, and that GetNextCode and both ToLexem forms scan by way of GetNext.
TEST(ParserDescendants, RestartsAndEveryScanReachTheOverride)
{
    LoggingParser parser(u"a");
    EXPECT_EQ(parser.begins, 0);  // the constructor's restart is the base's own
    TParser& base = parser;
    base.SetText(u"x = 1 , y z");
    EXPECT_EQ(parser.begins, 1);
    String lexem;
    EXPECT_EQ(base.GetNext(lexem), LexemIdent);
    // Consumes the equals sign. The number search then stops at 1, and the text search passes the
    // comma and stops at y, matching Y without regard to case. The z is never scanned, so it is
    // missing from the log.
    base.GetNextCode();
    EXPECT_EQ(base.ToLexem(LexemNumber), LexemNumber);
    EXPECT_TRUE(base.ToLexem(u"Y"));
    EXPECT_EQ(parser.lexems, (std::vector<String>{u"x", u"=", u"1", u",", u"y"}));
    base.ToBegin();
    EXPECT_EQ(parser.begins, 2);
}

} // namespace
