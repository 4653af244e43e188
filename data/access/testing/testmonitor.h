// A monitor class whose active object is the one most recently activated, so that the outputs of
// the SQL monitor run in tests. Reports may come from any thread; an object must not be freed while
// another thread reports through it.
#pragma once

#include "data/access/components/sqlmonitor.h"

#include <functional>

namespace data::testing {

class TTestSQLMonitor : public TCustomDASQLMonitor {
public:
    explicit TTestSQLMonitor(core::Component* AOwner = nullptr);
    // Its own UnregisterSQLMonitorClient is reached only from here.
    ~TTestSQLMonitor() override;

    static const TCustomDASQLMonitorClass& Class();

    // The protected names and outputs, for the tests that check them directly.
    using TCustomDASQLMonitor::GetObjectConnection;
    using TCustomDASQLMonitor::GetObjectName;
    using TCustomDASQLMonitor::GetObjectSuffix;
    using TCustomDASQLMonitor::GetObjectType;
    using TCustomDASQLMonitor::InternalCustomMessage;
    // Tells OnRegistration (true for a registration, false for its end), then does the base's work.
    void RegisterSQLMonitorClient() override;
    void UnregisterSQLMonitorClient() override;

    std::function<void(bool Registering)> OnRegistration;
};

} // namespace data::testing
