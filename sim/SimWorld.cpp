/*
 * Puts the simulated machine together from its parts, each built on the ones declared before it:
 * the clock first, then the main queue, accessibility, the desktop and Logic. Finder is listed
 * before Logic is launched, and Logic is quit before any part is destroyed.
 */
#include "sim/SimWorld.hpp"

namespace velmora::sim {

SimWorld::SimWorld(Scenario scenario) : SimWorld(std::move(scenario), VirtualClock::defaultStart()) {}

SimWorld::SimWorld(Scenario scenario, Clock::WallTime start)
    : clock(start),
      main(clock),
      ax(clock),
      desktop(clock, &main),
      logic(ax, desktop, clock, std::move(scenario)) {
    // Finder is always there, and comes first in the list like on a real desktop.
    SimProcess finder;
    finder.pid = 100;
    finder.bundleIdentifier = "com.apple.finder";
    finder.name = "Finder";
    finder.bundlePath = "/System/Library/CoreServices/Finder.app";
    desktop.addProcess(finder);
    desktop.setFrontmost(finder.pid);
    if (logic.state().running) logic.launch();
}

SimWorld::~SimWorld() {
    // The destructor's body runs while the members are all still alive, so quitting can still
    // reach them.
    logic.quit();
}

Pid SimWorld::addApplication(const std::string& name, const std::string& bundleIdentifier,
                             ActivationPolicy policy) {
    SimProcess p;
    p.pid = desktop.newPid();
    p.name = name;
    p.bundleIdentifier = bundleIdentifier;
    p.bundlePath = "/Applications/" + name + ".app";
    p.activationPolicy = policy;
    desktop.addProcess(p);
    return p.pid;
}

}  // namespace velmora::sim
