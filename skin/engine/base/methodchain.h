// A skinning object's place in a control's chain of window methods. Objects chain in and leave in
// any order: one that put its previous method back while a method chained after it is on top would
// drop that method, and the later one, leaving in turn, would put back a method of an object that
// is gone. So a link that leaves is only marked; it is taken out of the chain by relinking the
// links around it, and stays as a pass-through only under a method that is not a link.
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

// What the link's object calls to pass a message on: the method under the link at the time of the
// call, since links that leave below it are taken out of the chain.
inline ui::WndMethod MethodUnder(std::shared_ptr<ChainLink> link)
{
    return [link = std::move(link)](ui::Message& message) {
        if (link->Old)
            link->Old(message);
    };
}

// The link's object leaves. The link and every other link that left before it are taken out of the
// control's chain where they can be reached: from the top down through links, up to the first
// method that is not one. Under such a method they stay, passing messages on. Null control: only
// the link is ended.
inline void UnchainMethod(ui::Control* control, const std::shared_ptr<ChainLink>& link)
{
    if (!link)
        return;
    link->Active = false;
    if (!control)
        return;
    // A message under way through a link taken out keeps it alive (ChainedMethod holds it for the
    // call), and the replaced method is never touched again by the one that runs it.
    for (const ChainedMethod* top = control->WindowProc().target<ChainedMethod>(); top && !top->Link->Active;
         top = control->WindowProc().target<ChainedMethod>()) {
        ui::WndMethod under = top->Link->Old;
        control->SetWindowProc(std::move(under));
    }
    for (const ChainedMethod* at = control->WindowProc().target<ChainedMethod>(); at;) {
        ChainLink& above = *at->Link;
        const ChainedMethod* below = above.Old.target<ChainedMethod>();
        if (below && !below->Link->Active) {
            ui::WndMethod under = below->Link->Old;
            above.Old = std::move(under);
        } else {
            at = below;
        }
    }
}

} // namespace skin
