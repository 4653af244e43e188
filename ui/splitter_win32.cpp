// Splitters.
#include "ui/splitter.h"

#include "ui/wincontrol.h"

namespace ui {

// Lets the user resize a neighbouring control by dragging a thin bar. A press finds the control
// touching the bar on its aligned side and stores the press point, that control's size and its
// upper limit. Moves work from those stored values, not from the last move, so rounding and
// clamping do not add up. The stored control pointer is the drag state: while it is null, moves
// and releases do nothing beyond the base class call.
Splitter::Splitter(core::Component* owner) : GraphicControl(owner)
{
    SetAlign(alLeft);
    SetBounds(0, 0, 3, 100);
    SetCursor(crHSplit);
    SetColor(clBtnFace);
}

void Splitter::SetBeveled(bool value)
{
    m_beveled = value;
    Invalidate();
}

Control* Splitter::FindControl() const
{
    WinControl* parent = Parent();
    if (!parent || Align() == alNone || Align() == alClient)
        return nullptr;
    // The neighbour touches the splitter's edge on the side it is aligned to.
    for (int i = 0; i < parent->ControlCount(); ++i) {
        Control* c = parent->Controls(i);
        if (c == this || !c->Visible() || c->Align() != Align())
            continue;
        // The edges must meet exactly. A left-aligned bar at Left 100 accepts a control whose
        // right edge is 100, not 99.
        RECT r = c->BoundsRect();
        bool touches = false;
        switch (Align()) {
        case alLeft: touches = r.right == Left(); break;
        case alRight: touches = r.left == Left() + Width(); break;
        case alTop: touches = r.bottom == Top(); break;
        case alBottom: touches = r.top == Top() + Height(); break;
        default: break;
        }
        if (touches)
            return c;
    }
    return nullptr;
}

// Needs a parent, which a non-null result of FindControl implies. With a client width of 400, a
// neighbour at 0, a bar of 3 and a visible right-aligned control of 100, the limit is 400 - 0 -
// 103 = 297.
int Splitter::MaxSize(const Control& neighbour) const
{
    // Controls aligned to the far side keep their room; the rest up to the splitter's own width is
    // the most the neighbour may take.
    WinControl* parent = Parent();
    const bool across = Align() == alLeft || Align() == alRight;
    const ui::Align opposite = Align() == alLeft ? alRight : Align() == alRight ? alLeft : Align() == alTop ? alBottom : alTop;
    int taken = across ? Width() : Height();
    for (int i = 0; i < parent->ControlCount(); ++i) {
        const Control* c = parent->Controls(i);
        if (c->Visible() && c->Align() == opposite)
            taken += across ? c->Width() : c->Height();
    }
    switch (Align()) {
    case alLeft: return parent->ClientWidth() - neighbour.Left() - taken;
    case alRight: return neighbour.Left() + neighbour.Width() - taken;
    case alTop: return parent->ClientHeight() - neighbour.Top() - taken;
    default: return neighbour.Top() + neighbour.Height() - taken;
    }
}

void Splitter::Paint(Canvas& canvas)
{
    RECT r{0, 0, Width(), Height()};
    canvas.SetBrushColor(GetColor());
    canvas.FillRect(r);
    if (m_beveled && Width() > 1 && Height() > 1)
        canvas.Frame3D(r, clBtnHighlight, clBtnShadow, 1);
}

void Splitter::MouseDown(MouseButton button, ShiftState shift, int x, int y)
{
    GraphicControl::MouseDown(button, shift, x, y);
    if (button != mbLeft || !Enabled())
        return;
    m_control = FindControl();
    // Kept in screen coordinates because the bar itself moves during the drag, which would shift
    // client coordinates.
    m_down = ClientToScreen(POINT{x, y});
    if (m_control) {
        m_start_size = (Align() == alLeft || Align() == alRight) ? m_control->Width() : m_control->Height();
        // In a crowded parent this can be below m_min_size. MouseMove then lets the minimum win: a
        // limit of 20 with a minimum of 30 gives 30.
        m_max_size = MaxSize(*m_control);
    }
}

void Splitter::MouseMove(ShiftState shift, int x, int y)
{
    GraphicControl::MouseMove(shift, x, y);
    if (!m_control || !(shift & ssLeft))
        return;
    POINT now = ClientToScreen(POINT{x, y});
    int delta = 0;
    switch (Align()) {
    case alLeft: delta = now.x - m_down.x; break;
    case alRight: delta = m_down.x - now.x; break;
    case alTop: delta = now.y - m_down.y; break;
    case alBottom: delta = m_down.y - now.y; break;
    default: return;
    }
    // Past the parent's edge the neighbour would push the splitter out of reach.
    int size = std::min(std::max(m_start_size + delta, m_min_size), std::max(m_max_size, m_min_size));
    if (Align() == alLeft || Align() == alRight)
        m_control->SetWidth(size);
    else
        m_control->SetHeight(size);
}

void Splitter::MouseUp(MouseButton button, ShiftState shift, int x, int y)
{
    GraphicControl::MouseUp(button, shift, x, y);
    if (m_control && button == mbLeft) {
        // Cleared before the event, so the handler already finds the drag ended.
        m_control = nullptr;
        if (OnMoved)
            OnMoved(this);
    }
}

} // namespace ui
