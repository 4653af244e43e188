// The test monitor class.
#include "data/access/testing/testmonitor.h"

#include <atomic>

namespace data::testing {

namespace {

class TTestSQLMonitorClass : public TCustomDASQLMonitorClass {
public:
    TCustomDASQLMonitor* GetMonitor() const override { return m_active.load(); }

protected:
    void MonitorActiveChanged(TCustomDASQLMonitor& Monitor, bool Active) const override
    {
        if (Active) {
            m_active.store(&Monitor);
        } else {
            TCustomDASQLMonitor* expected = &Monitor;
            // Clears the slot only while it still holds this monitor: if A and then B were
            // activated, deactivating A finds B there and leaves it active.
            m_active.compare_exchange_strong(expected, nullptr);
        }
    }

private:
    // Not owned, and null while no monitor is active; mutable because the hook that sets it is
    // const.
    mutable std::atomic<TCustomDASQLMonitor*> m_active = nullptr;
};

} // namespace

const TCustomDASQLMonitorClass& TTestSQLMonitor::Class()
{
    // One instance serves every monitor, so they all compete for the same slot.
    static const TTestSQLMonitorClass test;
    return test;
}

TTestSQLMonitor::TTestSQLMonitor(core::Component* AOwner) : TCustomDASQLMonitor(AOwner, Class()) {}

TTestSQLMonitor::~TTestSQLMonitor()
{
    // An exception leaving a destructor would terminate the program.
    try {
        SetActive(false);
    } catch (...) {
        // Detaching cannot fail in a way worth more than letting the object go.
    }
}

void TTestSQLMonitor::RegisterSQLMonitorClient()
{
    // The handler runs first, so if it throws, the base never registers.
    if (OnRegistration)
        OnRegistration(true);
    TCustomDASQLMonitor::RegisterSQLMonitorClient();
}

void TTestSQLMonitor::UnregisterSQLMonitorClient()
{
    if (OnRegistration)
        OnRegistration(false);
    TCustomDASQLMonitor::UnregisterSQLMonitorClient();
}

} // namespace data::testing
