// Skinning objects chained into one control's window method and leaving in every order: the chain
// keeps only the links of objects still there, and each message reaches each of them once.
#include "skin/engine/base/methodchain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace skin {
namespace {

// An object in the chain, passing messages on as the skinning objects do.
struct Hook {
    void Chain(ui::Control& control)
    {
        link = ChainMethod(&control, [this](ui::Message& m) {
            calls += m.Msg == WM_NULL;
            under(m);
        });
        under = MethodUnder(link);
        seen = link;
    }
    void Leave(ui::Control& control)
    {
        UnchainMethod(&control, link);
        link.reset();
        under = nullptr;
    }

    int calls = 0;
    std::shared_ptr<ChainLink> link;
    ui::WndMethod under;
    std::weak_ptr<ChainLink> seen; // whether anything still holds the link after its object left
};

int LinksIn(const ui::Control& control)
{
    int n = 0;
    for (const ChainedMethod* m = control.WindowProc().target<ChainedMethod>(); m; m = m->Link->Old.target<ChainedMethod>())
        ++n;
    return n;
}

TEST(MethodChain, LinksLeavingInEveryOrderLeaveNoneBehind)
{
    constexpr int kCycles = 1000;
    ui::Control control;
    int ownCalls = 0;
    control.SetWindowProc([&ownCalls](ui::Message& m) { ownCalls += m.Msg == WM_NULL; });
    std::array<int, 3> order{0, 1, 2};
    do {
        SCOPED_TRACE(::testing::Message() << "leaving " << order[0] << order[1] << order[2]);
        std::array<Hook, 3> hooks;
        int wrongLinks = 0, wrongCalls = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            for (Hook& h : hooks)
                h.Chain(control);
            for (size_t left = 0; left < order.size(); ++left) {
                hooks[size_t(order[left])].Leave(control);
                const int live = int(order.size() - left - 1);
                wrongLinks += LinksIn(control) != live;
                std::array<int, 3> before{};
                for (size_t i = 0; i < hooks.size(); ++i)
                    before[i] = hooks[i].calls;
                const int ownBefore = ownCalls;
                control.Perform(WM_NULL, 0, 0);
                wrongCalls += ownCalls != ownBefore + 1;
                for (size_t i = 0; i < hooks.size(); ++i)
                    wrongCalls += hooks[i].calls != before[i] + (hooks[i].link ? 1 : 0);
            }
        }
        EXPECT_EQ(wrongLinks, 0) << "steps with a link too many in the chain";
        EXPECT_EQ(wrongCalls, 0) << "steps where a message missed a handler or reached one twice";
        EXPECT_EQ(LinksIn(control), 0);
        for (const Hook& h : hooks)
            EXPECT_TRUE(h.seen.expired()) << "a link outlives its object";
    } while (std::next_permutation(order.begin(), order.end()));
}

// Under a method that is not a link, a link that leaves passes messages on until that method goes;
// the next link to leave takes it out then.
TEST(MethodChain, ALinkUnderAnotherMethodStaysUntilThatMethodGoes)
{
    ui::Control control;
    int ownCalls = 0;
    control.SetWindowProc([&ownCalls](ui::Message& m) { ownCalls += m.Msg == WM_NULL; });
    Hook lower, upper;
    lower.Chain(control);
    upper.Chain(control);
    int plainCalls = 0;
    const ui::WndMethod underPlain = control.WindowProc();
    control.SetWindowProc([&plainCalls, underPlain](ui::Message& m) {
        plainCalls += m.Msg == WM_NULL;
        underPlain(m);
    });
    lower.Leave(control);
    control.Perform(WM_NULL, 0, 0);
    EXPECT_EQ(plainCalls, 1);
    EXPECT_EQ(upper.calls, 1);
    EXPECT_EQ(ownCalls, 1);
    control.SetWindowProc(underPlain);
    EXPECT_EQ(LinksIn(control), 2) << "out of reach while the other method was on top";
    upper.Leave(control);
    EXPECT_EQ(LinksIn(control), 0);
    control.Perform(WM_NULL, 0, 0);
    EXPECT_EQ(ownCalls, 2);
}

} // namespace
} // namespace skin
