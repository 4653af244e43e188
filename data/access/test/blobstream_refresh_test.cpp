// A text field's stream kept open across a refresh of the SQL dataset: the refresh closes and opens
// the store again before its records are shown anew, and the store's close frees the records the
// stream's buffer points into; a handler of the reopen (the filter's, for each row read) reads
// nothing through it.
#include "data/access/test/cachedupdates_rig.h"
#include "data/storage/memds.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace data;
using namespace data::testing;

class BlobStreamRefresh : public SQLiteRowsAndEmpty {};

TEST_F(BlobStreamRefresh, AStreamReadByAHandlerOfTheStoresReopenReadsNothing)
{
    const auto readAll = [](core::Stream& stream) {
        std::string read(64, '\0');
        read.resize(size_t(stream.Read(read.data(), int64_t(read.size()))));
        return read + "/" + std::to_string(stream.Size());
    };
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        TSQLiteDADataSet ds;
        SetUpSQLiteDataSet(connection, ds, 0);
        ds.SetCachedUpdates(cached);
        std::unique_ptr<core::Stream> stream;
        std::vector<std::string> heard;
        ds.SetOnFilterRecord([&](TDataSet&, bool& accept) {
            accept = true;
            if (stream)
                heard.push_back(readAll(*stream));
        });
        ds.SetFiltered(true);
        ds.Open();
        stream = ds.CreateBlobStream(dynamic_cast<TBlobField*>(ds.FieldByName(u"name")), bmRead);
        const std::string first = readAll(*stream);
        EXPECT_NE(first, "/0");
        heard.clear();
        ds.Refresh();
        ds.SetOnFilterRecord(nullptr);
        EXPECT_FALSE(heard.empty());
        EXPECT_EQ(heard, std::vector<std::string>(heard.size(), "/0"));
        EXPECT_EQ(readAll(*stream), "/0");
        stream.reset();
        ds.Close();
    }
}
