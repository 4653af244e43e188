// The handler door: what a road's handler that frees what the road holds makes the door raise, and
// the test programs' check that stops a handler of a road called around it.
#include "data/dataset/handlerdoor.h"

#include "core/testing/inchild.h"

#include "data/dataset/datasource.h"
#include "data/dataset/test/arraydataset.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace data::test {
namespace {

enum class Outcome { Returns, FreedSignal, FreedSignalWithCause, Freed, Raised };

// What Pass raises: the kind of end, by what it carries.
Outcome OutcomeOf(const std::function<void()>& pass)
{
    try {
        pass();
    } catch (const EDataSetFreedInApply& freed) {
        return freed.Cause ? Outcome::FreedSignalWithCause : Outcome::FreedSignal;
    } catch (const EDatabaseError& error) {
        return error.Message() == u"freed" ? Outcome::Freed : Outcome::Raised;
    } catch (const core::Exception&) {
        return Outcome::Raised;
    }
    return Outcome::Returns;
}

// A handler that frees the dataset or the component a road holds (or neither), and raises after it
// or not: the door raises as the road's frames expect, and refuses the road's next handler.
TEST(HandlerDoor, AHandlerThatFreesWhatTheRoadHoldsStopsTheRoad)
{
    enum class Frees { Nothing, DataSet, Component };
    struct Case {
        const char* what;
        Frees frees;
        bool raises;
        Outcome outcome;
    };
    const Case cases[] = {
        {"nothing freed", Frees::Nothing, false, Outcome::Returns},
        {"nothing freed, the handler raises", Frees::Nothing, true, Outcome::Raised},
        {"the dataset freed", Frees::DataSet, false, Outcome::FreedSignal},
        {"the dataset freed, then a raise", Frees::DataSet, true, Outcome::FreedSignalWithCause},
        {"a held component freed", Frees::Component, false, Outcome::Freed},
        {"a held component freed, then a raise", Frees::Component, true, Outcome::Raised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dataSet = std::make_unique<TArrayDataSet>();
        auto component = std::make_unique<core::Component>();
        HandlerDoor road(dataSet.get());
        road.Keep(component.get(), u"freed");
        EXPECT_EQ(OutcomeOf([&] {
                      HandlerDoor::Pass([&] {
                          if (c.frees == Frees::DataSet)
                              dataSet.reset();
                          if (c.frees == Frees::Component)
                              component.reset();
                          if (c.raises)
                              throw core::Exception(u"raised");
                      });
                  }),
                  c.outcome);
        EXPECT_EQ(road.Gone(), c.frees != Frees::Nothing);
        bool called = false;
        const Outcome next = OutcomeOf([&] { HandlerDoor::Pass([&] { called = true; }); });
        EXPECT_EQ(called, c.frees == Frees::Nothing);
        EXPECT_EQ(next, c.frees == Frees::DataSet    ? Outcome::FreedSignal
                        : c.frees == Frees::Component ? Outcome::Freed
                                                      : Outcome::Returns);
    }
}

// A road that a handler starts is its own: what its handler frees stops it, and the outer road
// only once what the outer road holds went.
TEST(HandlerDoor, ARoadAHandlerStartsStopsOnlyItself)
{
    auto outer = std::make_unique<TArrayDataSet>();
    auto inner = std::make_unique<TArrayDataSet>();
    HandlerDoor road(outer.get());
    Outcome innerOutcome = Outcome::Returns;
    EXPECT_EQ(OutcomeOf([&] {
                  HandlerDoor::Pass([&] {
                      HandlerDoor started(inner.get());
                      innerOutcome = OutcomeOf([&] { HandlerDoor::Pass([&] { inner.reset(); }); });
                  });
              }),
              Outcome::Returns);
    EXPECT_EQ(innerOutcome, Outcome::FreedSignal);
    EXPECT_FALSE(road.Gone());
}

// Without a road the door only calls.
TEST(Handler, AHandlerGivenAnotherTakesItsFunctionEmptyOrNotAndKeepsItsName)
{
    // Called as a plain function: no door is open here.
    const auto call = [](const std::function<int(int)>& Handler, int Value) { return Handler(Value); };
    THandler<int(int)> empty("empty"), doubling("doubling"), handler("handler");
    doubling = [](int Value) { return 2 * Value; };
    handler = doubling;
    ASSERT_TRUE(handler);
    EXPECT_EQ(call(handler, 3), 6);
    EXPECT_STREQ(handler.Name(), "handler");
    doubling = nullptr;  // a copy, not a call through the other
    ASSERT_TRUE(handler);
    EXPECT_EQ(call(handler, 4), 8);
    handler = empty;
    EXPECT_FALSE(handler);
    handler = std::as_const(doubling);
    EXPECT_FALSE(handler);
    handler = [](int Value) { return Value + 1; };
    THandler<int(int)> moved("moved");
    moved = std::move(handler);
    ASSERT_TRUE(moved);
    EXPECT_EQ(call(moved, 1), 2);
    EXPECT_STREQ(moved.Name(), "moved");
}

TEST(HandlerDoor, WithoutARoadTheHandlerIsJustCalled)
{
    auto dataSet = std::make_unique<TArrayDataSet>();
    EXPECT_EQ(HandlerDoor::Innermost(), nullptr);
    EXPECT_EQ(OutcomeOf([&] { HandlerDoor::Pass([&] { dataSet.reset(); }); }), Outcome::Returns);
}

// The test programs' check: a handler called around the innermost door, or with no door open at all,
// stops the program with the handler's name; through the door it runs.
TEST(HandlerDoorDeathTest, AHandlerCalledAroundTheDoorOrWithNoDoorStopsTheProgramWithItsName)
{
    TDataSource source;
    int calls = 0;
    source.OnDataChange = [&calls](TDataSource&, TField*) { ++calls; };
    {
        HandlerDoor road;
        HandlerDoor::Pass([&] { source.OnDataChange(source, nullptr); });
    }
    EXPECT_EQ(calls, 1);
    testchild::ExpectDeath(
        [&] {
            HandlerDoor road;
            source.OnDataChange(source, nullptr);
        },
        "data: OnDataChange was called around the handler door");
    testchild::ExpectDeath([&] { source.OnDataChange(source, nullptr); },
                           "data: OnDataChange was called with no handler door open");
    testchild::ExpectDeath([&] { HandlerDoor::Pass([&] { source.OnDataChange(source, nullptr); }); },
                           "data: OnDataChange was called with no handler door open");
}

// Inside a handler, an outer door's call admits no other handler: one run by a road the handler
// started stops the program unless that road opened its own door.
TEST(HandlerDoorDeathTest, AHandlerRunByARoadThatAHandlerStartedWithNoDoorOfItsOwnStopsTheProgram)
{
    TDataSource outer;
    TDataSource inner;
    int calls = 0;
    inner.OnStateChange = [&calls](TDataSource&) { ++calls; };
    const std::function<void()> doorless[] = {
        [&] { inner.OnStateChange(inner); },
        [&] { HandlerDoor::Pass([&] { inner.OnStateChange(inner); }); },
    };
    for (const auto& road : doorless) {
        outer.OnStateChange = [&road](TDataSource&) { road(); };
        testchild::ExpectDeath(
            [&] {
                HandlerDoor door;
                HandlerDoor::Pass([&] { outer.OnStateChange(outer); });
            },
            "data: OnStateChange was called around the handler door");
    }
    outer.OnStateChange = [&](TDataSource&) {
        HandlerDoor own;
        HandlerDoor::Pass([&] { inner.OnStateChange(inner); });
    };
    {
        HandlerDoor door;
        HandlerDoor::Pass([&] { outer.OnStateChange(outer); });
        HandlerDoor::Pass([&] { outer.OnStateChange(outer); });
    }
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace data::test
