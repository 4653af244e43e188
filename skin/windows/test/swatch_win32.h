// A windowless control that fills itself, or the left part of itself, with one colour: what its
// parent paints of its windowless children shows at known places.
#pragma once

#include "ui/canvas.h"
#include "ui/graphiccontrol.h"

#include <cstdint>

namespace skin::testing {

class Swatch : public ui::GraphicControl {
public:
    using ui::GraphicControl::GraphicControl;
    static constexpr uint32_t kColor = 0x2060A0;
    // The painted share of the width in percent; the rest shows the parent.
    int filled = 100;

protected:
    void Paint(ui::Canvas& canvas) override
    {
        canvas.SetBrushColor(ui::Color(kColor));
        canvas.FillRect(RECT{0, 0, Width() * filled / 100, Height()});
    }
};

} // namespace skin::testing
