#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/logic/SimProject.hpp"
#include "sim/logic/timeline/SimTimeline.hpp"

namespace velmora::sim {

// Test-specified setup of the simulated workstation; anything left unset gets ordinary-project
// defaults.
struct Scenario {
    SimProject project;
    SimLogicState logic;
    SimTimeline timeline;

    // "Kick, Bass, Vox" in a project called "Song".
    static Scenario standard();
    static Scenario fromJson(const nlohmann::json& j);
    nlohmann::json toJson() const;
};

// A short way to state a scenario:
//   ScenarioBuilder().project("Song").track("Kick").folder("Drums", [](auto& f) { f.track("Snare"); })
//       .track("Vox").selected().build();
class ScenarioBuilder {
  public:
    ScenarioBuilder& project(std::string name);
    ScenarioBuilder& track(std::string name, TrackKind kind = TrackKind::Audio);
    ScenarioBuilder& tracks(int count, const std::string& prefix = "Track");  // "Track 1", "Track 2", …
    ScenarioBuilder& folder(std::string name, const std::function<void(ScenarioBuilder&)>& inside,
                            bool open = true);
    ScenarioBuilder& muted();                        // the last track added
    ScenarioBuilder& soloed();                       // the last track added
    ScenarioBuilder& selected();                     // the last track added
    ScenarioBuilder& output(std::string routing);    // the last track's output slot ("Output 3-4")
    ScenarioBuilder& channelMode(std::string mode);  // the last track's format button ("Mono")
    // A region on the last track added, from its start bar to the bar where it ends.
    ScenarioBuilder& region(std::string name, double startBar, double endBar, bool muted = false);
    ScenarioBuilder& playhead(int bar);  // stopped at the start of the bar
    ScenarioBuilder& playing(int fromBar);
    ScenarioBuilder& logicVersion(std::string version);
    ScenarioBuilder& language(std::string code);
    ScenarioBuilder& notRunning();    // installed, not started
    ScenarioBuilder& notInstalled();  // not on the machine at all (and so not running)
    ScenarioBuilder& window(SimWindow window);
    ScenarioBuilder& timing(SimTiming timing);
    Scenario build() const { return scenario_; }

  private:
    SimTrack& last();
    int nextId_ = 1;
    int currentFolder_ = 0;
    int lastId_ = 0;
    Scenario scenario_;
};

}  // namespace velmora::sim
