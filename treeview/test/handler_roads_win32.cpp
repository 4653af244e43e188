// The application's calls of the sweep in handler_roads_test.cpp, made on the tree control in a
// shown form: handlers that delete the node they are told of, its parent or every node, or that
// release the form and let messages through. Nothing freed is used (the freed-node marker stops
// the program), the tree is whole after the call, and a released form goes only once the call
// returned, without the call touching the freed tree.
#include "treeview/test/handler_roads.h"
#include "treeview/test/kept_tree.h"
#include "treeview/string_tree.h"
#include "ui/form.h"
#include "ui/test/uitest.h"

#include <csignal>
#include <memory>
#include <string>
#include <utility>

namespace treeview::test {
namespace {

using WindowRoadTree = Kept<TellsWidths<TVirtualStringTree>>;

enum class Act { Node, Parent, Everything, ReleaseForm };
const char* ActName(Act act)
{
    const char* names[] = {"deletes the node", "deletes the parent", "clears the tree", "releases the form"};
    return names[int(act)];
}

class WindowRoads : public ui::test::UiTest {
protected:
    ~WindowRoads() override { WindowRoadTree::FreeKept(); }
};

TEST_F(WindowRoads, ApplicationCallsHoldUpWhenTheirHandlersDeleteWhatTheyAreToldOfOrReleaseTheForm)
{
    const auto previous = std::signal(SIGABRT, NameTheCaseUnderWay);
    for (Act act : {Act::Node, Act::Parent, Act::Everything, Act::ReleaseForm}) {
        for (Heights heights : EveryHeights) {
            for (const auto& [name, call] : CallsForStrikes()) {
                CaseUnderWay() = CaseName(name, heights) + ", the handler " + ActName(act);
                SCOPED_TRACE(CaseUnderWay());
                auto* form = new ui::Form();
                form->SetClientSize(320, 120);
                auto* tree = new WindowRoadTree(form);
                tree->SetParent(form);
                tree->SetBounds(0, 0, 300, 100);
                tree->SetNodeDataSize(8);
                tree->SetDefaultNodeHeight(20);
                SetHeights(*tree, heights);
                tree->Header().Columns().Add().SetWidth(100);
                tree->Header().Columns().Add().SetWidth(100);
                tree->Header().SetOptions(tree->Header().Options() | hoVisible | hoAutoResize);
                form->Show();
                Pump();
                // The rows come after the form was painted: none is initialised or measured when the
                // call begins, as on the host, and their paint waits in the queue.
                tree->SetRootNodeCount(12);
                SetQuietHandlers(*tree);
                bool released = false;
                if (act == Act::ReleaseForm) {
                    ArmStrikes(*tree, [form, &released](TBaseVirtualTree*, PVirtualNode) {
                        if (std::exchange(released, true))
                            return;
                        form->Release();
                        ui::App().ProcessMessages();
                    });
                } else {
                    const Strike strike = act == Act::Node ? Strike::Node : act == Act::Parent ? Strike::Parent : Strike::Everything;
                    ArmStrikes(*tree, [strike](TBaseVirtualTree* t, PVirtualNode node) { StrikeAt(t, node, strike); });
                }
                const Resize resize = [tree](TSize size) { tree->SetBounds(0, 0, size.cx, size.cy); };
                // A call may refuse what its handlers did (a deletion inside an iteration), or be handed
                // nil for a row they deleted: an error, not a crash.
                try {
                    call(*tree, resize);
                } catch (const std::exception&) {
                }
                ASSERT_TRUE(WindowRoadTree::kept.empty()) << "the form went while the call ran";
                tree->OnWidth = nullptr;
                DropHandlers(*tree);
                SetQuietHandlers(*tree);
                ExpectConsistent(*tree);
                Pump();
                if (released) {
                    ASSERT_EQ(WindowRoadTree::kept.size(), 1u) << "the form went once the call returned";
                    EXPECT_TRUE(WindowRoadTree::Untouched(WindowRoadTree::kept.front())) << "the freed tree was touched";
                } else {
                    EXPECT_TRUE(WindowRoadTree::kept.empty());
                    ExpectConsistent(*tree);
                    delete form;
                }
                WindowRoadTree::FreeKept();
                EXPECT_TRUE(m_errors.empty()) << (m_errors.empty() ? "" : std::string(m_errors[0].begin(), m_errors[0].end()));
                m_errors.clear();
            }
        }
    }
    std::signal(SIGABRT, previous);
}

} // namespace
} // namespace treeview::test
