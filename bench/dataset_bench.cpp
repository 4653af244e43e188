// The in-memory dataset against its baselines, records of a 32-bit integer, a double, a 20-character
// string and a date-time:
// - rowset XML: SaveToXML of 100,000 rows into a memory stream, against libxml2's text writer writing
//   the same document into a memory buffer, values formatted from a plain vector of the same rows. The
//   two documents differ only where the writers do: libxml2 breaks lines with LF and closes an empty
//   element with "/>", where ours writes CR LF and " />";
// - walk: one million records visited with Next, the four fields read through their As... accessors,
//   against a walk of the same store with GetNextRecord and GetField.
#include "data/storage/dsservice.h"
#include "data/storage/storage.h"

#include "bench/storefields.h"
#include "bench/timing.h"

#include "core/datetime.h"

#include <libxml/xmlwriter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace data;
using namespace bench;

namespace {

// One record as plain values. The same vector fills the dataset and feeds the libxml2 writer, so
// both documents carry the same data.
struct Row {
    int32_t id;
    double amount;
    std::string name;
    core::TDateTime when;
};

// The order of the AddField calls matters: WalkStore asks for the fields by the numbers 1 to 4,
// and LibXml writes the same numbers into its schema.
class RowStore : public TMemData {
protected:
    void DoInitFields() override
    {
        AddField(*this, u"ID", dtInt32, 4, 0);
        AddField(*this, u"AMOUNT", dtFloat, 8, 15);
        // 20 characters and the terminating zero that WalkStore's strlen relies on, hence 21
        // bytes.
        AddField(*this, u"NAME", dtString, 21, 20);
        AddField(*this, u"WHEN", dtDateTime, 8, 0);
    }
};

std::vector<Row> MakeRows(int count)
{
    std::vector<Row> rows;
    rows.reserve(size_t(count));
    const core::TDateTime start = core::EncodeDate(2009, 3, 5);
    for (int i = 0; i < count; ++i) {
        char name[24];
        // Nine characters of prefix and eleven digits give exactly the 20 characters the NAME
        // column holds: 42 becomes customer-00000000042. With the zero that is 21 of the 24 bytes.
        std::snprintf(name, sizeof name, "customer-%011d", i);
        // Amounts are multiples of 0.25, exact in a double, so they print short: row 3 has 3 *
        // 1.25 + 0.5 = 4.25. A date-time counts in days, so each row is one minute after the last
        // and row 1440 falls on the next day.
        rows.push_back({i, i * 1.25 + 0.5, name, start + i / 1440.0});
    }
    return rows;
}

// The dataset must already have its store, since Open comes first here. The fields are looked up
// by name once, outside the loop, and each row sets all four, so no field of a record is left
// blank.
void FillDataSet(TMemDataSet& dataSet, const std::vector<Row>& rows)
{
    dataSet.Open();
    TField* id = dataSet.FieldByName(u"ID");
    TField* amount = dataSet.FieldByName(u"AMOUNT");
    TField* name = dataSet.FieldByName(u"NAME");
    TField* when = dataSet.FieldByName(u"WHEN");
    for (const Row& row : rows) {
        dataSet.Append();
        id->SetAsInteger(row.id);
        amount->SetAsFloat(row.amount);
        name->SetAsString(core::FromUtf8(row.name));
        when->SetAsDateTime(row.when);
        dataSet.Post();
    }
}

void Attribute(xmlTextWriterPtr w, const char* name, const char* value)
{
    xmlTextWriterWriteAttribute(w, BAD_CAST name, BAD_CAST value);
}

// Writes one column description: the attributes common to all columns here, then a nested
// s:datatype with the pairs in the order given, since attribute order is part of the text being
// compared.
void ColumnType(xmlTextWriterPtr w, const char* name, int number, const std::vector<std::pair<const char*, const char*>>& type)
{
    char text[16];
    xmlTextWriterStartElement(w, BAD_CAST "s:AttributeType");
    Attribute(w, "name", name);
    std::snprintf(text, sizeof text, "%d", number);
    Attribute(w, "rs:number", text);
    Attribute(w, "rs:nullable", "true");
    Attribute(w, "rs:writeunknown", "true");
    Attribute(w, "rs:basecolumn", name);
    xmlTextWriterStartElement(w, BAD_CAST "s:datatype");
    for (const auto& [key, value] : type)
        Attribute(w, key, value);
    // Closes s:datatype, which has no content and so ends with "/>"; the next call closes
    // s:AttributeType with a tag of its own.
    xmlTextWriterEndElement(w);
    xmlTextWriterFullEndElement(w);
}

// Builds the whole document in memory and returns its length in bytes. Creating and freeing the
// buffer are part of the time measured.
size_t LibXml(const std::vector<Row>& rows)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterSetIndentString(w, BAD_CAST "  ");
    // libxml2 quotes attributes with double quotes unless told otherwise; the quote character and
    // the indent are set to keep the two documents alike.
    xmlTextWriterSetQuoteChar(w, '\'');
    xmlTextWriterStartElement(w, BAD_CAST "xml");
    Attribute(w, "xmlns:s", "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882");
    Attribute(w, "xmlns:dt", "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882");
    Attribute(w, "xmlns:rs", "urn:schemas-microsoft-com:rowset");
    Attribute(w, "xmlns:z", "#RowsetSchema");
    xmlTextWriterStartElement(w, BAD_CAST "s:Schema");
    Attribute(w, "id", "RowsetSchema");
    xmlTextWriterStartElement(w, BAD_CAST "s:ElementType");
    Attribute(w, "name", "row");
    Attribute(w, "content", "eltOnly");
    Attribute(w, "rs:updatable", "true");
    ColumnType(w, "ID", 1, {{"dt:type", "int"}, {"dt:maxLength", "4"}, {"rs:precision", "10"}});
    ColumnType(w, "AMOUNT", 2, {{"dt:type", "float"}, {"dt:maxLength", "8"}, {"rs:precision", "15"}});
    ColumnType(w, "NAME", 3, {{"dt:type", "string"}, {"dt:maxLength", "20"}, {"rs:dbtype", "str"}});
    ColumnType(w, "WHEN", 4,
               {{"dt:type", "datetime"}, {"rs:dbtype", "variantdate"}, {"dt:maxLength", "8"}, {"rs:scale", "0"},
                {"rs:precision", "0"}});
    xmlTextWriterStartElement(w, BAD_CAST "s:extends");
    Attribute(w, "type", "rs:rowbase");
    // The three calls close s:extends, s:ElementType and s:Schema in turn, so that rs:data becomes
    // a sibling of the schema.
    xmlTextWriterEndElement(w);
    xmlTextWriterEndElement(w);
    xmlTextWriterEndElement(w);
    xmlTextWriterStartElement(w, BAD_CAST "rs:data");
    char text[40];
    for (const Row& row : rows) {
        xmlTextWriterStartElement(w, BAD_CAST "z:row");
        std::snprintf(text, sizeof text, "%d", row.id);
        Attribute(w, "ID", text);
        // Fifteen significant digits, the precision declared for AMOUNT in the schema.
        std::snprintf(text, sizeof text, "%.15g", row.amount);
        Attribute(w, "AMOUNT", text);
        Attribute(w, "NAME", row.name.c_str());
        int year, month, day, hour, minute, second, msec;
        core::DecodeDateTime(row.when, year, month, day, hour, minute, second, msec);
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
        Attribute(w, "WHEN", text);
        xmlTextWriterEndElement(w);
    }
    // The full form writes a separate closing tag even when there are no rows and rs:data is
    // empty.
    xmlTextWriterFullEndElement(w);
    xmlTextWriterFullEndElement(w);
    // The writer holds text back in its own output buffer, so the length is right only after the
    // flush. The writer is freed before the memory buffer it writes to.
    xmlTextWriterFlush(w);
    const size_t size = size_t(xmlBufferLength(buffer));
    xmlFreeTextWriter(w);
    xmlBufferFree(buffer);
    return size;
}

} // namespace

// The dataset's walk, and the store's walk under it; both return a checksum so that no read is dropped.
double WalkDataSet(TMemDataSet& dataSet)
{
    TField* id = dataSet.FieldByName(u"ID");
    TField* amount = dataSet.FieldByName(u"AMOUNT");
    TField* name = dataSet.FieldByName(u"NAME");
    TField* when = dataSet.FieldByName(u"WHEN");
    double sum = 0;
    // First makes each round start from the first record again. The length of a name counts 20
    // here as it does in WalkStore, the names being plain ASCII, so the two sums should agree.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        sum += id->AsInteger() + amount->AsFloat() + double(name->AsString().size()) + when->AsDateTime();
    return sum;
}

double WalkStore(TData& store)
{
    void* record = store.AllocRecBuf();
    int32_t id;
    double amount, when;
    // GetField is given no size, so this must hold the longest stored name with its zero, 21
    // bytes.
    char name[32];
    bool blank;
    double sum = 0;
    store.SetToBegin();
    for (;;) {
        store.GetNextRecord(record);
        // The end shows only after a fetch that found no record, so it is tested before the record
        // is read. An empty store leaves at once with a sum of 0.
        if (store.GetEof())
            break;
        store.GetField(1, record, &id, blank);
        store.GetField(2, record, &amount, blank);
        store.GetField(3, record, name, blank);
        store.GetField(4, record, &when, blank);
        sum += id + amount + double(std::strlen(name)) + when;
    }
    store.FreeRecBuf(record);
    return sum;
}

int main(int argc, char** argv)
{
    // The arguments are, in order, the rows of the XML part, the rounds of both parts and the
    // records of the walk.
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const int walkCount = argc > 3 ? std::atoi(argv[3]) : 1000000;
    InitStorageUnits();
    const std::vector<Row> rows = MakeRows(count);
    TMemDataSet dataSet;
    dataSet.SetData(std::make_unique<RowStore>());
    FillDataSet(dataSet, rows);

    std::vector<double> ours, theirs, ratios;
    size_t oursBytes = 0, theirBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const double baseline = Seconds([&] { theirBytes = LibXml(rows); });
        const double time = Seconds([&] {
            // The stream is created and destroyed inside the timed part, as LibXml does with its
            // buffer.
            core::MemoryStream stream;
            dataSet.SaveToXML(stream);
            oursBytes = size_t(stream.Size());
        });
        theirs.push_back(baseline);
        ours.push_back(time);
        // The ratio is taken within a round, where both sides ran under much the same load, and
        // the median of these is judged. Rounds of 10 against 15 ms and 20 against 30 ms both give
        // 1.5, though the times doubled.
        ratios.push_back(time / baseline);
    }
    std::printf("rowset XML of %d rows, %d rounds\n", count, rounds);
    std::printf("  libxml2 writer: %.1f ms, %zu bytes\n", Median(theirs) * 1e3, theirBytes);
    std::printf("  SaveToXML:      %.1f ms, %zu bytes\n", Median(ours) * 1e3, oursBytes);
    const double ratio = Median(ratios);
    PrintSpread("ratio", ratios);

    TMemDataSet walked;
    walked.SetData(std::make_unique<RowStore>());
    FillDataSet(walked, MakeRows(walkCount));
    std::vector<double> storeWalks, dataSetWalks, walkRatios;
    double storeSum = 0, dataSetSum = 0;
    for (int r = 0; r < rounds; ++r) {
        // Both walks go over the same store, and each sets itself to the start, so neither depends
        // on where the other stopped.
        const double baseline = Seconds([&] { storeSum = WalkStore(*walked.Data()); });
        const double time = Seconds([&] { dataSetSum = WalkDataSet(walked); });
        storeWalks.push_back(baseline);
        dataSetWalks.push_back(time);
        walkRatios.push_back(time / baseline);
    }
    std::printf("walk of %d records, %d rounds (sums read %.3g and %.3g)\n", walkCount, rounds, storeSum, dataSetSum);
    std::printf("  store GetNextRecord/GetField: %.1f ms\n", Median(storeWalks) * 1e3);
    std::printf("  dataset Next and As...:       %.1f ms\n", Median(dataSetWalks) * 1e3);
    const double walkRatio = Median(walkRatios);
    PrintSpread("ratio", walkRatios);

    const bool ok = ratio <= 2.0;
    const bool walkOk = walkRatio <= 4.0;
    std::printf("verdict: SaveToXML %.2fx of libxml2's writer (target <= 2): %s\n", ratio, ok ? "met" : "MISSED");
    std::printf("verdict: walk %.2fx of the store's own (target <= 4): %s\n", walkRatio, walkOk ? "met" : "MISSED");
    // The exit code is 0 only when both targets are met, so a script can tell a miss without
    // reading the output.
    return ok && walkOk ? 0 : 1;
}
