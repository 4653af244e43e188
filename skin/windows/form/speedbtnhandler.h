// The handler of class-library speed buttons that are not skin-aware on a skinned form: it chains
// itself into the button's window method, answers the skin command for it and paints the button
// from the skin (section, caption, "Glyph" read by name) in place of its own face. The control
// adapter makes one per adapted speed button and frees it with the button's item.
#pragma once

#include "core/component.h"
#include "skin/windows/form/ctrladapter.h"
#include "ui/messages.h"

#include <memory>

namespace skin {

struct ChainLink;

class TacSpeedButtonHandler : public SpeedButtonHandler {
public:
    TacSpeedButtonHandler(ui::Control* button, TsCommonData* skinData, SkinManager* manager, core::StringView section);
    ~TacSpeedButtonHandler() override;
    TacSpeedButtonHandler(const TacSpeedButtonHandler&) = delete;
    TacSpeedButtonHandler& operator=(const TacSpeedButtonHandler&) = delete;

    void acWndProc(ui::Message& message);
    LRESULT CallPrevWndProc(ui::Message& message);

    // 0 normal, 1 hot, 2 pressed.
    int CurrentState() const;
    RECT ImgRect() const;
    RECT CaptionRect() const;
    SIZE TextRectSize() const;
    int GlyphWidth() const;
    int GlyphHeight() const;
    void PrepareCache();

    ui::Control* Ctrl = nullptr;
    ui::WndMethod OldWndProc;
    std::shared_ptr<ChainLink> MethodLink; // the handler's place in the button's chain of methods
    SkinManager* Manager = nullptr;
    TsCommonData* SkinData = nullptr;

private:
    void AC_WMPaint(HDC dc);
    void DrawCaption();
    void DrawGlyph();
    void Repaint();
    core::String Caption() const;

    // After the button's end the handler leaves it alone.
    ControlEndWatch m_watch{[this] {
        Destroyed = true;
        Ctrl = nullptr;
    }};
};

// Makes the adapter use the handler for speed buttons.
void RegisterSpeedButtonHandler();

} // namespace skin
