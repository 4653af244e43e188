// A form that scrolls its client area under a form skin provider, over the window test skin with
// a gradient client, for the tests of what lies behind its skinned scroll bars.
#pragma once

#include "skin/engine/data/command.h"
#include "skin/engine/data/gradient.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/manager/tsskinmanager.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/windows/form/formgeometry.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/startup/windowskinning.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/wrappers/scrollwnd.h"
#include "ui/propinfo.h"
#include "ui/test/uitest.h"

#include <cstdio>
#include <memory>

namespace skin::testing {

// The form's client a vertical gradient in both states, so that the form image differs from row to
// row and the provider answers the background with it.
struct ScrollFormManager : WindowTestSkinManager {
    ScrollFormManager()
    {
        SectionData& form = gd[size_t(GetSkinIndex(u"FORM"))];
        form.GradientPercent = form.HotGradientPercent = 100;
        form.GradientData = form.HotGradientData = u"255;16711680;100;0;0";
        ParseGradientData(form.GradientData, form.GradientArray);
        ParseGradientData(form.HotGradientData, form.HotGradientArray);
    }
    bool ExtendedBorders() const override { return extended; }
    ui::Bitmap* ShadowTemplate(bool active) const override { return extended ? ShadowResource(active) : nullptr; }
    Rect FormShadowSize() const override { return extended ? Rect{6, 6, 6, 6} : Rect{}; }
    bool extended = false;
};

// A form class that scrolls its client area, as the provider learns it: by name.
class ScrolledTestForm : public ui::Form {
public:
    using ui::Form::Form;
};

inline uint32_t At(ui::Bitmap& bmp, int x, int y) { return uint32_t(ui::ColorToRGB(bmp.PixelColor(x, y))) & 0xFFFFFF; }

class FormScrollBars : public ui::test::UiTest {
protected:
    FormScrollBars()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        ui::RegisterPropClass<ScrolledTestForm>(
            u"TScrolledTestForm", {ui::OrdProperty(u"AutoScroll", [](core::Object&) { return int64_t(1); },
                                                   [](core::Object&, int64_t) {})});
    }
    ~FormScrollBars() override
    {
        form.reset();
        WindowSkinningApi().GetScrollBarInfo = nullptr;
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }
    void Make()
    {
        SetDefaultManager(&manager);
        form = std::make_unique<ScrolledTestForm>(nullptr);
        form->SetBounds(120, 100, 400, 300);
        form->SetCaption(u"");
        HWND h = form->Handle();
        SCROLLINFO si{sizeof(si), SIF_ALL, 0, 99, 25, 0, 0};
        SetScrollInfo(h, SB_VERT, &si, FALSE);
        SetScrollInfo(h, SB_HORZ, &si, FALSE);
        ShowScrollBar(h, SB_BOTH, TRUE);
        provider = new TsSkinProvider(form.get());
        provider->AfterConstruction();
        form->Show();
        Pump();
    }

    // The form made with or without extended borders; false, and a line saying so, when this system
    // cannot show them.
    bool MakeWith(bool extended, const char* what)
    {
        if (extended && (!LayeredWindowsAvailable() || !ShadowResource(true))) {
            std::printf("skipped %s: no layered windows or shadow templates\n", what);
            return false;
        }
        manager.extended = extended;
        Make();
        return true;
    }
    // Where the window's top-left corner lies in the form image.
    POINT ImageOrigin() const
    {
        if (!manager.extended)
            return POINT{0, 0};
        const FormFrame f = provider->Frame();
        return {provider->ShadowSize().Left + ExBorderExtra(f), provider->ShadowSize().Top + ExTitleExtra(f)};
    }

    ScrollFormManager manager;
    std::unique_ptr<ui::Form> form;
    TsSkinProvider* provider = nullptr;
};

} // namespace skin::testing
