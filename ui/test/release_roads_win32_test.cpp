// A form released while one of its window methods runs a loop (nested loops, re-entry through
// Perform, released twice, released and then deleted by its owner, released or deleted inside its
// own ShowModal): it goes once none of its methods is on the stack, once, and never after it went
// some other way.
#include "ui/test/uitest.h"
#include "ui/control.h"

#include <functional>

namespace ui::test {
namespace {

constexpr UINT RunLoop = WM_APP + 0x101;

// A form whose RunLoop message runs what the test gives it (a loop, a release, a send to another
// form); its destruction is counted.
class LoopForm : public Form {
public:
    explicit LoopForm(int& destroyed, core::Component* owner = nullptr) : Form(owner), m_destroyed(destroyed) {}
    ~LoopForm() override { ++m_destroyed; }
    std::function<void()> inLoop;

protected:
    void WndProc(Message& message) override
    {
        if (message.Msg == RunLoop) {
            if (inLoop)
                inLoop();
            return;
        }
        Form::WndProc(message);
    }

private:
    int& m_destroyed;
};

class ReleaseRoads : public UiTest {};

TEST_F(ReleaseRoads, AFormReleasedInsideNestedLoopsGoesWhenTheOutermostMethodReturned)
{
    int destroyedA = 0, destroyedB = 0;
    auto* a = new LoopForm(destroyedA);
    auto* b = new LoopForm(destroyedB);
    a->Show();
    b->Show();
    int seenInside = -1;
    b->inLoop = [&] {
        a->Release();
        Pump();
        seenInside = destroyedA;
    };
    a->inLoop = [&] {
        SendMessageW(b->Handle(), RunLoop, 0, 0);
        Pump();
        EXPECT_EQ(destroyedA, 0) << "still inside a's method";
    };
    SendMessageW(a->Handle(), RunLoop, 0, 0);
    EXPECT_EQ(seenInside, 0);
    Pump();
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(destroyedB, 0);
    delete b;
}

// Released from inside a message that reached it through Perform, twice; then released and
// deleted by the application before the loop frees it.
TEST_F(ReleaseRoads, ReleasedTwiceThroughPerformOrDeletedMeanwhileGoesOnce)
{
    for (bool deleteMeanwhile : {false, true}) {
        SCOPED_TRACE(deleteMeanwhile ? "deleted meanwhile" : "released twice");
        int destroyed = 0;
        auto* form = new LoopForm(destroyed);
        form->Show();
        form->inLoop = [&] {
            form->Release();
            Pump();
            form->Release();
            Pump();
            EXPECT_EQ(destroyed, 0);
        };
        form->Perform(RunLoop, 0, 0);
        if (deleteMeanwhile)
            delete form;
        Pump();
        Pump();
        EXPECT_EQ(destroyed, 1);
    }
}

// A child control's message releases its form and runs a loop: the form waits for the child's
// method too.
TEST_F(ReleaseRoads, AFormWaitsForTheMethodOfOneOfItsControls)
{
    int destroyed = 0;
    auto* form = new LoopForm(destroyed);
    auto* child = new LoopForm(destroyed, form);   // a form as a child control of the first
    child->SetParent(form);
    form->Show();
    int inside = -1;
    child->inLoop = [&] {
        form->Release();
        Pump();
        inside = destroyed;
    };
    SendMessageW(child->Handle(), RunLoop, 0, 0);
    EXPECT_EQ(inside, 0);
    Pump();
    EXPECT_EQ(destroyed, 2);
}

// A timer of the application's acts on a form while its own ShowModal loop runs: released, the form
// stays until ShowModal returned its result; deleted by its owner, ShowModal ends without touching
// it and gives the other windows back.
struct ModalTimer {
    static inline std::function<void()> fire;
    static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD)
    {
        KillTimer(nullptr, id);
        fire();
    }
};

TEST_F(ReleaseRoads, AFormReleasedOrDeletedInsideItsOwnShowModal)
{
    for (bool deleteByOwner : {false, true}) {
        SCOPED_TRACE(deleteByOwner ? "deleted by its owner" : "released");
        int destroyed = 0;
        auto* other = new LoopForm(destroyed);
        other->Show();
        auto* owner = new core::Component(nullptr);
        auto* form = new LoopForm(destroyed, owner);
        int inside = -1;
        ModalTimer::fire = [&] {
            if (deleteByOwner) {
                delete owner;
                owner = nullptr;
                return;
            }
            form->Release();
            Pump();
            inside = destroyed;
            form->SetModalResult(mrOk);
        };
        SetTimer(nullptr, 0, 20, &ModalTimer::Fire);
        EXPECT_EQ(form->ShowModal(), deleteByOwner ? mrCancel : mrOk);
        EXPECT_EQ(destroyed, deleteByOwner ? 1 : 0);
        EXPECT_TRUE(IsWindowEnabled(other->Handle()));
        Pump();
        if (!deleteByOwner) {
            EXPECT_EQ(inside, 0);
        }
        EXPECT_EQ(destroyed, 1);
        ModalTimer::fire = nullptr;
        delete owner;
        delete other;
    }
}

} // namespace
} // namespace ui::test
