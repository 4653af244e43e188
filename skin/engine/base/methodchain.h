// A skinning object's place in a control's chain of window methods. Objects chain in and leave in
// any order: one that put its previous method back while a method chained after it is on top would
// drop that method, and the later one, leaving in turn, would put back a method of an object that
// is gone. So an object that is not on top leaves its link in the chain, passing messages on.
#pragma once

#include "ui/control.h"

#include <memory>

namespace skin {

struct ChainLink {
    ui::WndMethod Handler; // the object's own method, called while Active
    ui::WndMethod Old;     // the method it was chained over
    bool Active = true;
};

struct ChainedMethod {
    std::shared_ptr<ChainLink> Link;
    void operator()(ui::Message& message) const
    {
        // Held for the call: a handler that unchains may free this method with the control's.
        const std::shared_ptr<ChainLink> link = Link;
        if (link->Active)
            link->Handler(message);
        else if (link->Old)
            link->Old(message);
    }
};

// Chains handler over the control's window method.
inline std::shared_ptr<ChainLink> ChainMethod(ui::Control* control, ui::WndMethod handler)
{
    auto link = std::make_shared<ChainLink>(ChainLink{std::move(handler), control->WindowProc(), true});
    control->SetWindowProc(ChainedMethod{link});
    return link;
}

// The link's object leaves: the control gets the previous method back while the link is on top;
// under a later method the link stays, passing messages on. Null control: only the link is ended.
inline void UnchainMethod(ui::Control* control, const std::shared_ptr<ChainLink>& link)
{
    if (!link)
        return;
    link->Active = false;
    const ChainedMethod* top = control ? control->WindowProc().target<ChainedMethod>() : nullptr;
    if (top && top->Link == link)
        control->SetWindowProc(link->Old);
}

} // namespace skin
