// Helpers of the tests of handlers raised from the application's own calls: a view whose width
// step can act, every event set to answer quietly, and the names kept in the nodes' data.
#pragma once
#include "tree_fixture.h"
#include "viewport_fixture.h"
#include "treeview/header.h"
#include "core/stream.h"
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace treeview::test {

class RoadTree : public ViewTree {
public:
    using ViewTree::ViewTree;
    std::function<void(PVirtualNode)> OnWidth;

protected:
    int DoGetNodeWidth(PVirtualNode node, TColumnIndex column) override
    {
        if (OnWidth)
            OnWidth(node);
        return ViewTree::DoGetNodeWidth(node, column);
    }
};

// Every event of the model and the view answers, and does nothing else.
inline void SetQuietHandlers(RoadTree& t)
{
    t.OnInitNode = [](TBaseVirtualTree* tree, PVirtualNode parent, PVirtualNode, TVirtualNodeInitStates& s) {
        if (!parent || parent == tree->RootNode())
            s |= ivsHasChildren;
    };
    t.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& count) { count = 2; };
    t.OnGetNodeDataSize = [](TBaseVirtualTree*, int32_t& size) { size = 8; };
    t.OnFreeNode = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnResetNode = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnMeasureItem = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, int&) {};
    t.OnStructureChange = [](TBaseVirtualTree*, PVirtualNode, TChangeReason) {};
    t.OnChange = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnUpdating = [](TBaseVirtualTree*, TVTUpdateState) {};
    t.OnStateChange = [](TBaseVirtualTree*, TVirtualTreeStates, TVirtualTreeStates) {};
    t.OnCompareNodes = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int&) {};
    t.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool&) {};
    t.OnFocusChanged = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex) {};
    t.OnExpanding = [](TBaseVirtualTree*, PVirtualNode, bool&) {};
    t.OnExpanded = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnCollapsing = [](TBaseVirtualTree*, PVirtualNode, bool&) {};
    t.OnCollapsed = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnChecking = [](TBaseVirtualTree*, PVirtualNode, TCheckState&, bool&) {};
    t.OnChecked = [](TBaseVirtualTree*, PVirtualNode) {};
    t.OnGetCellIsEmpty = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool&) {};
    t.OnGetImageIndex = [](TBaseVirtualTree*, PVirtualNode, TVTImageKind, TColumnIndex, bool&, int&) {};
    t.OnScroll = [](TBaseVirtualTree*, int, int) {};
    t.OnShowScrollbar = [](TBaseVirtualTree*, TScrollBarKind, bool) {};
    t.OnSaveNode = [](TBaseVirtualTree*, PVirtualNode, core::Stream&) {};
    t.OnLoadNode = [](TBaseVirtualTree*, PVirtualNode, core::Stream&) {};
    t.OnGetNodeExtraWidth = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, int&) {};
    t.OnColumnResize = [](TVTHeader*, TColumnIndex) {};
    t.OnBeforeAutoFitColumns = [](TVTHeader*, TSmartAutoFitType&) {};
    t.OnAfterAutoFitColumns = [](TVTHeader*) {};
    t.OnBeforeAutoFitColumn = [](TVTHeader*, TColumnIndex, TSmartAutoFitType&, bool&) {};
    t.OnAfterAutoFitColumn = [](TVTHeader*, TColumnIndex) {};
    t.OnBeforeGetMaxColumnWidth = [](TVTHeader*, TColumnIndex, bool&) {};
    t.OnAfterGetMaxColumnWidth = [](TVTHeader*, TColumnIndex, int&) {};
    t.OnGetNodeDataSize = nullptr;
}

inline std::string ShapeOf(TBaseVirtualTree& t, PVirtualNode parent)
{
    std::string out;
    for (PVirtualNode run = parent->FirstChild; run; run = run->NextSibling) {
        if (!out.empty())
            out += ' ';
        const char16_t name = *t.GetNodeData<char16_t>(run);
        out += name ? char(name) : '?';
        if (run->FirstChild)
            out += "(" + ShapeOf(t, run) + ")";
    }
    return out;
}

inline void NamesTravelIn(TBaseVirtualTree& t)
{
    t.OnSaveNode = [](TBaseVirtualTree* tree, PVirtualNode node, core::Stream& s) { s.WriteUInt16(*tree->GetNodeData<char16_t>(node)); };
    t.OnLoadNode = [](TBaseVirtualTree* tree, PVirtualNode node, core::Stream& s) { *tree->GetNodeData<char16_t>(node) = s.ReadUInt16(); };
}

inline PVirtualNode Named(TBaseVirtualTree& t, char name)
{
    for (PVirtualNode run = t.GetFirstNoInit(); run; run = t.GetNextNoInit(run))
        if (*t.GetNodeData<char16_t>(run) == char16_t(name))
            return run;
    return nullptr;
}


using RoadCall = std::function<void(RoadTree&, RecordingWindowPort&)>;

// Each call made from the application's own code on a tree with rows, two columns, a window and
// every handler set: the process goes on (the scope check stops it with the dispatcher's name).
// arm, when given, sets handlers of its own after the quiet ones; the tree must be whole after
// the call then.
inline void ExpectEachCallRaisesHandlersInsideAScope(const std::map<std::string, RoadCall>& calls,
                                                     const std::function<void(RoadTree&)>& arm = {})
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                RecordingWindowPort port;
                RoadTree t(&port);
                port.SetTree(&t);
                port.SetHandleAllocated(true);
                port.SetClientSize(TSize{300, 100});
                t.AfterConstruction();
                t.SetNodeDataSize(8);
                t.SetDefaultNodeHeight(20);
                t.Header().Columns().Add().SetWidth(100);
                t.Header().Columns().Add().SetWidth(100);
                t.Header().SetOptions(t.Header().Options() | hoVisible | hoAutoResize);
                t.SetRootNodeCount(12);
                SetQuietHandlers(t);
                if (arm) {
                    arm(t);
                    // A call may refuse what its handlers did (a deletion inside an iteration), or
                    // be handed nil for a row they deleted: an error, not a crash.
                    try {
                        call(t, port);
                    } catch (const std::exception&) {
                    }
                } else {
                    call(t, port);
                }
                DropHandlers(t);
                if (arm)
                    ExpectConsistent(t);
                std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << name;
    }
}

} // namespace treeview::test
