// A text field's written mark around the end of an edit: streams kept open across it, and handlers
// of the insert and post that write the field.
#include "data/storage/test/memds_fixture.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace data;
using namespace data::test;

namespace {

// A write stream opened during an edit and kept open across the edit's end: what it writes after
// the end is refused, and its close leaves no written mark behind, so that a write stream opened
// later with no edit is refused, and the record keeps what the edit saved.
TEST(TextFieldWriteMark, AStreamKeptOpenAcrossTheEndOfAnEditLeavesNoWrittenMark)
{
    struct Case {
        const char* name;
        bool post;
        const char16_t* kept;
    };
    const Case cases[] = {{"post", true, u"first"}, {"cancel", false, u"old"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDataSet dataSet(Notes());
        dataSet.Open();
        AddNote(dataSet, 1, u"old");
        auto* memo = static_cast<TBlobField*>(dataSet.FieldByName(u"MEMO"));
        dataSet.Edit();
        {
            auto stream = dataSet.CreateBlobStream(memo, bmWrite);
            stream->WriteBuffer("first", 5);
            if (c.post)
                dataSet.Post();
            else
                dataSet.Cancel();
            EXPECT_FALSE(memo->Modified());
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { stream->WriteBuffer("-late", 5); }),
                      u"Dataset not in edit or insert mode");
        }
        EXPECT_EQ(dataSet.State(), dsBrowse);
        EXPECT_FALSE(memo->Modified()) << "the stream's close marked the field written with no edit open";
        String opened = u"no exception";
        try {
            auto stream = dataSet.CreateBlobStream(memo, bmWrite);
            stream->WriteBuffer("browse", 6);
        } catch (const EDatabaseError& e) {
            opened = e.Message();
        }
        EXPECT_EQ(opened, u"Dataset not in edit or insert mode");
        dataSet.First();
        EXPECT_EQ(memo->AsString(), c.kept);
        EXPECT_FALSE(dataSet.UpdatesPending());
        dataSet.Close();
    }
}

// Every way an edit ends under a stream kept open, and every way of writing through it after: the
// write is refused, whether the dataset browses or edits again, the record keeps what it holds, and
// the stream's close neither marks the field written nor tells of a change (the field's OnChange, the
// dataset's Modified).
TEST(TextFieldWriteMark, AStreamWhoseEditEndedWritesNothingAndMarksNothing)
{
    struct Case {
        const char* name;
        std::function<void(TestDataSet&)> end;
        std::function<void(TBlobStream&)> write;
        const char16_t* kept;  // the text field after the late write; null when the dataset closed
    };
    const auto write = [](TBlobStream& s) { s.WriteBuffer("-late", 5); };
    const auto truncate = [](TBlobStream& s) { s.Seek(1, core::soBeginning), s.Truncate(); };
    const auto resize = [](TBlobStream& s) { s.SetSize(1); };
    const Case cases[] = {
        {"post, truncate", [](TestDataSet& d) { d.Post(); }, truncate, u"first"},
        {"post, resize", [](TestDataSet& d) { d.Post(); }, resize, u"first"},
        {"post, edit again", [](TestDataSet& d) { d.Post(), d.Edit(); }, write, u"first"},
        {"cancel, append", [](TestDataSet& d) { d.Cancel(), d.Append(); }, write, u""},
        {"cancel, edit again", [](TestDataSet& d) { d.Cancel(), d.Edit(); }, truncate, u"old"},
        {"close", [](TestDataSet& d) { d.Close(); }, write, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDataSet dataSet(Notes());
        dataSet.Open();
        AddNote(dataSet, 1, u"old");
        auto* memo = static_cast<TBlobField*>(dataSet.FieldByName(u"MEMO"));
        int changes = 0;
        memo->OnChange = [&](TField&) { ++changes; };
        dataSet.Edit();
        {
            auto stream = dataSet.CreateBlobStream(memo, bmReadWrite);
            stream->WriteBuffer("first", 5);
            c.end(dataSet);
            const TDataSetState state = dataSet.State();
            changes = 0;
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { c.write(static_cast<TBlobStream&>(*stream)); }),
                      u"Dataset not in edit or insert mode");
            if (c.kept) {
                EXPECT_EQ(memo->AsString(), c.kept);
            }
            stream.reset();
            EXPECT_EQ(dataSet.State(), state);
            EXPECT_EQ(changes, 0);
            EXPECT_FALSE(dataSet.Modified());
            if (c.kept) {
                EXPECT_FALSE(memo->Modified());
            }
        }
        if (dataSet.Active())
            dataSet.Cancel();
    }
}

// A stream kept open while its dataset closes, or goes: the buffer it worked on went (and the close
// freed the dataset's own fields): it reads nothing, a write through it moves nothing (refused when
// the stream belonged to an edit), and its close touches nothing.
TEST(TextFieldWriteMark, AStreamWhoseDataSetClosedOrWentTouchesNothing)
{
    struct Case {
        const char* name;
        bool edit;
        std::function<void(std::unique_ptr<TestDataSet>&)> end;
        bool gone;
    };
    const auto close = [](std::unique_ptr<TestDataSet>& d) { d->Close(); };
    const auto free = [](std::unique_ptr<TestDataSet>& d) { d.reset(); };
    const auto freeAfterPost = [](std::unique_ptr<TestDataSet>& d) {
        d->AfterPost = [&](TDataSet&) { d.reset(); };
        d->Post();
    };
    const Case cases[] = {
        {"browse, close", false, close, false},
        {"edit, close", true, close, false},
        {"browse, free", false, free, true},
        {"edit, free", true, free, true},
        {"edit, AfterPost frees", true, freeAfterPost, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dataSet = std::make_unique<TestDataSet>(Notes());
        dataSet->Open();
        AddNote(*dataSet, 1, u"old");
        if (c.edit)
            dataSet->Edit();
        auto stream = dataSet->CreateBlobStream(dataSet->FieldByName(u"MEMO"), c.edit ? bmReadWrite : bmRead);
        if (c.edit)
            stream->WriteBuffer("first", 5);
        c.end(dataSet);
        ASSERT_EQ(dataSet == nullptr, c.gone);
        EXPECT_EQ(stream->Size(), 0);
        EXPECT_EQ(stream->Seek(0, core::soEnd), 0);
        char bytes[4];
        stream->Seek(0, core::soBeginning);
        EXPECT_EQ(stream->Read(bytes, 4), 0);
        if (c.edit)
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { stream->Write("late", 4); }),
                      u"Dataset not in edit or insert mode");
        else
            EXPECT_EQ(stream->Write("late", 4), 0);
        stream.reset();
    }
}

// A stream opened to read outside an edit: writing, truncating or resizing through it is refused, and
// the record keeps its text; opened to read inside an edit, it writes like any stream of the edit.
TEST(TextFieldWriteMark, AStreamOpenedToReadWritesOnlyInsideAnEdit)
{
    struct Case {
        const char* name;
        std::function<void(TBlobStream&)> write;
    };
    const Case cases[] = {
        {"write", [](TBlobStream& s) { s.WriteBuffer("XY", 2); }},
        {"truncate", [](TBlobStream& s) { s.Seek(1, core::soBeginning), s.Truncate(); }},
        {"resize", [](TBlobStream& s) { s.SetSize(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDataSet dataSet(Notes());
        dataSet.Open();
        AddNote(dataSet, 1, u"old");
        auto* memo = static_cast<TBlobField*>(dataSet.FieldByName(u"MEMO"));
        {
            auto stream = dataSet.CreateBlobStream(memo, bmRead);
            EXPECT_EQ(ErrorOf<EDatabaseError>([&] { c.write(static_cast<TBlobStream&>(*stream)); }),
                      u"Dataset not in edit or insert mode");
        }
        EXPECT_FALSE(memo->Modified());
        EXPECT_FALSE(dataSet.Modified());
        dataSet.First();
        EXPECT_EQ(memo->AsString(), u"old");
        dataSet.Edit();
        {
            auto stream = dataSet.CreateBlobStream(memo, bmRead);
            c.write(static_cast<TBlobStream&>(*stream));
        }
        dataSet.Post();
        EXPECT_NE(memo->AsString(), u"old");
        dataSet.Close();
    }
}

// Handlers of the insert and of the post that write the text field: while the insert or edit is
// open the write is taken and posted; after the post (AfterPost) it is refused.
TEST(TextFieldWriteMark, AHandlerWritesTheTextFieldOnlyWhileTheInsertOrEditIsOpen)
{
    struct Case {
        const char* name;
        std::function<void(TestDataSet&, std::function<void(TDataSet&)>)> set;
        bool taken;
    };
    const Case cases[] = {
        {"OnNewRecord", [](TestDataSet& d, std::function<void(TDataSet&)> h) { d.OnNewRecord = h; }, true},
        {"AfterInsert", [](TestDataSet& d, std::function<void(TDataSet&)> h) { d.AfterInsert = h; }, true},
        {"BeforePost", [](TestDataSet& d, std::function<void(TDataSet&)> h) { d.BeforePost = h; }, true},
        {"AfterPost", [](TestDataSet& d, std::function<void(TDataSet&)> h) { d.AfterPost = h; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDataSet dataSet(Notes());
        dataSet.Open();
        String refused;
        c.set(dataSet, [&](TDataSet& d) {
            try {
                d.FieldByName(u"MEMO")->SetAsString(u"by handler");
            } catch (const EDatabaseError& e) {
                refused = e.Message();
            }
        });
        dataSet.Append();
        dataSet.FieldByName(u"ID")->SetAsInteger(1);
        dataSet.Post();
        c.set(dataSet, nullptr);
        EXPECT_FALSE(dataSet.FieldByName(u"MEMO")->Modified());
        EXPECT_EQ(refused, c.taken ? u"" : u"Dataset not in edit or insert mode");
        dataSet.First();
        EXPECT_EQ(dataSet.FieldByName(u"MEMO")->AsString(), c.taken ? u"by handler" : u"");
        EXPECT_EQ(ErrorOf<EDatabaseError>([&] { dataSet.CreateBlobStream(dataSet.FieldByName(u"MEMO"), bmWrite); }),
                  u"Dataset not in edit or insert mode");
        dataSet.Close();
    }
}

} // namespace
