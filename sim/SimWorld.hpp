#pragma once

#include <memory>

#include "adapters/LocalNotificationCenter.hpp"
#include "sim/QueuedMainExecutor.hpp"
#include "sim/VirtualClock.hpp"
#include "sim/ax/SimAccessibility.hpp"
#include "sim/desktop/SimDesktop.hpp"
#include "sim/logic/SimLogic.hpp"

namespace velmora::sim {

// The whole simulated desktop with Logic Pro on it, on one virtual clock: what tests (and the
// application's local run) wire the ports to. Logic starts running and frontmost unless the
// scenario says otherwise.
class SimWorld {
  public:
    explicit SimWorld(Scenario scenario = Scenario::standard());
    // A world whose virtual clock reads `start` as its calendar time at zero.
    SimWorld(Scenario scenario, Clock::WallTime start);
    ~SimWorld();

    VirtualClock clock;
    QueuedMainExecutor main;
    SimAccessibility ax;
    SimDesktop desktop;
    LocalNotificationCenter notifications;
    SimLogic logic;

    // Another application, listed after Logic (the look-alikes and the user's other applications).
    Pid addApplication(const std::string& name, const std::string& bundleIdentifier,
                       ActivationPolicy policy = ActivationPolicy::Regular);
};

}  // namespace velmora::sim
