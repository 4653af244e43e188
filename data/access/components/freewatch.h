// Held across handlers that may free a component the caller works through: the caller then stops
// without touching it again.
#pragma once

#include "core/component.h"

namespace data {

class FreeWatch : public core::Component {
public:
    explicit FreeWatch(core::Component* Watched) : m_watched(Watched)
    {
        if (m_watched)
            m_watched->FreeNotification(this);
    }
    ~FreeWatch() override
    {
        if (m_watched)
            m_watched->RemoveFreeNotification(this);
    }
    FreeWatch(const FreeWatch&) = delete;
    FreeWatch& operator=(const FreeWatch&) = delete;

    bool Gone() const { return m_gone; }

protected:
    void Notification(core::Component* Component, core::Operation Operation) override
    {
        core::Component::Notification(Component, Operation);
        if (Operation == core::opRemove && Component == m_watched) {
            m_watched = nullptr;
            m_gone = true;
        }
    }

private:
    core::Component* m_watched;
    bool m_gone = false;
};

} // namespace data
