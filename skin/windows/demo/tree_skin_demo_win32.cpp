// The client's node list (a string tree of 40 rows, sorted by latency) on a form skinned with the
// virtual tree wrapper's test skin: the form's skin provider gives the tree its wrapper through the
// control adapter. skin/windows/test/tree_screenshot.sh runs it.
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/testwriters/virtualtreemanager_win32.h"
#include "skin/windows/startup/windowskinning.h"
#include "treeview/string_tree.h"
#include "treeview/test/nodelist_win32.h"
#include "ui/application.h"
#include "ui/form.h"
#include "ui/timer.h"

#include <algorithm>
#include <cwchar>
#include <vector>

using namespace treeview;

namespace {

// Fills a string tree with 40 made-up rows and runs it on a skinned form for a set number of
// seconds. The constructor builds the rows, then the tree, then the skin provider; wmain shows the
// form, passes the tree to a new control adapter and repaints everything. The default manager is
// set before the form is created and taken away after the message loop ends.
class SkinnedNodeListForm : public ui::Form {
public:
    explicit SkinnedNodeListForm(core::Component* owner) : ui::Form(owner)
    {
        SetCaption(u"皮肤节点列表");
        SetClientSize(420, 460);
        const char16_t* areas[] = {u"华东电信", u"华南电信", u"华北网通", u"西南电信", u"海外香港"};
        for (int i = 0; i < 40; ++i) {
            core::String number = core::IntToStr(i + 1);
            // Pads to two digits, so the first row's number is 01 and the last one's 40.
            if (number.size() < 2)
                number = u"0" + number;
            // Row i = 7 gets the third area name with 08, then 8 + 259 % 420 = 267, then 97%, and
            // the first of the two last texts because 7 % 3 is not zero. The second column stays
            // between 8 and 427.
            rows.push_back({core::String(areas[i % 5]) + number, core::IntToStr(8 + (i * 37) % 420),
                            core::IntToStr(90 + i % 10) + u"%", i % 3 ? u"支持" : u"不支持"});
        }
        tree = new TVirtualStringTree(this);
        tree->SetParent(this);
        tree->SetBounds(10, 10, 400, 440);
        test::SetUpNodeListStrings(*tree, rows);
        test::SetNodeListHeaderHeights(tree->Header());
        tree->SetRootNodeCount(uint32_t(rows.size()));
        tree->Header().SetSortColumn(1);
        tree->Header().SetSortDirection(sdDescending);
        provider = new skin::TsSkinProvider(this);
        provider->AfterConstruction();
    }

    TVirtualStringTree* tree = nullptr;
    skin::TsSkinProvider* provider = nullptr;
    std::vector<test::NodeListRow> rows;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    skin::InitSkinEngine();
    skin::InitWindowSkinning();
    skin::InitSkinCommand();
    auto manager = std::make_unique<skin::testing::VirtualTreeTestSkinManager>();
    skin::SetDefaultManager(manager.get());
    // Text that is not a number reads as 0 and is raised to 1 second; the 10 applies only when no
    // argument is given.
    const int seconds = argc > 1 ? std::max(1, int(std::wcstol(argv[1], nullptr, 10))) : 10;
    ui::Application& app = ui::App();
    app.SetTitle(u"皮肤节点列表");
    auto* form = app.CreateForm<SkinnedNodeListForm>();
    form->Show();
    form->provider->Adapter = std::make_unique<skin::TacCtrlAdapter>(form->provider);
    form->provider->Adapter->AddNewItem(form->tree);
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE);
    ui::Timer quit(form);
    quit.SetInterval(unsigned(seconds) * 1000);
    quit.SetOnTimer([form](core::Object*) { form->Close(); });
    app.Run();
    form->tree->OnGetText = nullptr;
    form->tree->OnDrawText = nullptr;
    // The manager object lives until wmain returns, so it stops being the default before the
    // engine is shut down.
    skin::SetDefaultManager(nullptr);
    skin::DoneWindowSkinning();
    skin::DoneSkinEngine();
    return 0;
}
