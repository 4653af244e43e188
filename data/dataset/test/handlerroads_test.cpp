// Every road of the dataset framework that calls an application's handler, swept with handlers that
// free the dataset (handlerroads.h), and the roads a handler starts inside them.
#include "data/dataset/connection.h"
#include "data/dataset/datasource.h"
#include "data/dataset/fields.h"
#include "data/dataset/handlerdoor.h"
#include "data/dataset/test/addfield.h"
#include "data/dataset/test/fixture.h"
#include "data/dataset/test/handlerroads.h"
#include "data/dataset/test/plainconnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace data::test {
namespace {

// The framework's test dataset on the sweep's road.
class Road : public FreeingRoad {
public:
    Road()
    {
        auto* dataSet = new TArrayDataSet;
        FillNumbered(*dataSet, 3);
        AddField<TIntegerField>(*dataSet, u"ID", fkData);
        AddField<TStringField>(*dataSet, u"NAME", fkData, 20);
        AddField<TFloatField>(*dataSet, u"AMOUNT", fkData);
        AddField<TIntegerField>(*dataSet, u"TWICE", fkCalculated);
        Show(dataSet);
    }
    void RefuseChanges() override { static_cast<TArrayDataSet*>(ds)->RefuseChanges = true; }
};

TEST(HandlerRoads, AHandlerThatFreesTheDataSetStopsEveryPublicCallThatRaisedIt)
{
    SweepFrees([] { return std::make_unique<Road>(); }, FreeingCalls());
}

// Every event of the connection, with a handler that frees the connection or its client dataset,
// through each public call that raises it: the call stops there, reading nothing of what went; a
// connect whose connection went raises, as the connect asked for is not done.
TEST(HandlerRoads, AConnectionHandlerThatFreesTheConnectionOrItsDataSetStopsTheCall)
{
    struct Scene {
        PlainConnection* connection = new PlainConnection;
        TArrayDataSet* ds = new TArrayDataSet;
        Scene()
        {
            FillNumbered(*ds, 2);
            connection->RegisterClient(ds, [this](core::Object*, bool) {
                if (OnClientTold)
                    OnClientTold();
            });
            ds->Open();
        }
        ~Scene()
        {
            delete std::exchange(ds, nullptr);
            delete std::exchange(connection, nullptr);
        }
        std::function<void()> OnClientTold;
    };
    using Notify = TCustomConnection::Notify TCustomConnection::*;
    const std::pair<const char*, Notify> events[] = {
        {"BeforeConnect", &TCustomConnection::BeforeConnect},
        {"AfterConnect", &TCustomConnection::AfterConnect},
        {"BeforeDisconnect", &TCustomConnection::BeforeDisconnect},
        {"AfterDisconnect", &TCustomConnection::AfterDisconnect},
        {"a client's notice", nullptr},
    };
    const struct {
        const char* name;
        std::function<void(Scene&)> free;
    } victims[] = {
        {"the connection", [](Scene& s) { delete std::exchange(s.connection, nullptr); }},
        {"the client dataset", [](Scene& s) { delete std::exchange(s.ds, nullptr); }},
    };
    const struct {
        const char* name;
        std::vector<std::function<void(Scene&)>> steps;
    } calls[] = {
        {"Open", {[](Scene& s) { s.connection->Open(); }}},
        {"Close", {[](Scene& s) { s.connection->Open(); }, [](Scene& s) { s.connection->Close(); }}},
        {"SetConnected", {[](Scene& s) { s.connection->SetConnected(true); }, [](Scene& s) { s.connection->SetConnected(false); }}},
    };
    std::map<std::string, int> frees;
    for (const auto& [event, member] : events)
        for (const auto& victim : victims)
            for (const auto& call : calls) {
                SCOPED_TRACE(std::string(call.name) + ", " + event + " frees " + victim.name);
                Scene s;
                bool freed = false;
                const auto free = [&] {
                    if (!freed) {
                        freed = true;
                        victim.free(s);
                    }
                };
                if (member)
                    s.connection->*member = [free](TCustomConnection&) { free(); };
                else
                    s.OnClientTold = free;
                bool connecting = false;
                try {
                    for (const auto& step : call.steps) {
                        if (!s.connection)
                            break;
                        connecting = !s.connection->Connected();
                        step(s);
                    }
                } catch (const EDatabaseError& error) {
                    // Only a connect whose connection went is refused.
                    EXPECT_TRUE(connecting && !s.connection) << core::ToUtf8(error.Message());
                }
                if (!freed)
                    continue;
                ++frees[std::string(event) + " " + victim.name];
                if (s.connection && !s.ds) {
                    EXPECT_EQ(s.connection->ClientCount(), 0);
                }
            }
    for (const auto& [event, member] : events)
        for (const auto& victim : victims)
            EXPECT_GT((frees[std::string(event) + " " + victim.name]), 0) << event << " " << victim.name;
}

// A handler's own call on the dataset is a road of its own, nested in the road that called the
// handler: a control that frees the dataset on the inner road stops the outer one too.
TEST(HandlerRoads, ARoadAHandlerStartsThatFreesTheDataSetStopsTheRoadThatCalledTheHandler)
{
    struct Case {
        const char* name;
        std::function<void(Road&)> arm;
        std::function<void(Road&)> call;
    };
    const Case cases[] = {
        {"AfterScroll moves again",
         [](Road& r) {
             r.ds->AfterScroll = [&r](TDataSet& d) {
                 r.ds->AfterScroll = nullptr;
                 r.link.OnScroll = r.link.OnChange = [&r] { r.Free(); };
                 d.Next();
             };
         },
         [](Road& r) { r.ds->Next(); }},
        {"BeforePost writes a field",
         [](Road& r) {
             r.ds->BeforePost = [&r](TDataSet&) { r.Name().SetAsString(u"z"); };
             r.Name().OnChange = [&r](TField&) {
                 if (r.ds->State() == dsEdit && r.Name().AsString() == u"z")
                     r.Free();
             };
         },
         [](Road& r) {
             r.ds->Edit();
             r.ds->FieldByName(u"ID")->SetAsInteger(7);
             r.ds->Post();
         }},
        {"OnDataChange refreshes",
         [](Road& r) {
             r.source.OnDataChange = [&r](TDataSource&, TField*) {
                 r.source.OnDataChange = nullptr;
                 r.ds->AfterRefresh = [&r](TDataSet&) { r.Free(); };
                 r.ds->Refresh();
             };
         },
         [](Road& r) { r.ds->Last(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road r;
        c.arm(r);
        EXPECT_NO_THROW(c.call(r));
        EXPECT_EQ(r.ds, nullptr);
        EXPECT_EQ(r.source.DataSet(), nullptr);
    }
}

// A handler that frees the dataset and then raises: the caller hears the handler's error.
TEST(HandlerRoads, AHandlerThatFreesTheDataSetAndRaisesIsHeardByTheCaller)
{
    Road r;
    r.link.OnScroll = r.link.OnChange = [&r] {
        r.Free();
        DatabaseError(u"the handler's own");
    };
    try {
        r.ds->Next();
        ADD_FAILURE() << "nothing raised";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message(), u"the handler's own");
    }
    EXPECT_EQ(r.ds, nullptr);
}

} // namespace
} // namespace data::test
