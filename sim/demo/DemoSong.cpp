/*
 * Builds the scenario of a small band song and the list of companion plug-in instances that play
 * in it. The builder lays out folder, tracks and regions first; plug-ins, the reverb aux, the
 * sends and the output channel are then written into the finished project, with tracks found by
 * name. The instances are tied to the song by track name alone, so renaming a track means changing
 * the text in both functions.
 */
#include "sim/demo/DemoSong.hpp"

#include <algorithm>

namespace velmora::sim {

namespace {

// Replaces the track's whole plug-in list. The name must be unique, since the list is moved into
// the first match; a name that matches nothing changes nothing and raises no error.
void insert(Scenario& scenario, const std::string& track, std::vector<std::string> plugins) {
    for (auto& t : scenario.project.tracks) {
        if (t.name == track) t.plugins = std::move(plugins);
    }
}

}  // namespace

Scenario DemoSong::scenario() {
    const std::string companion = kCompanion;
    auto scenario = ScenarioBuilder()
                        .project(kProjectName)
                        .folder("Drums",
                                [](ScenarioBuilder& f) {
                                    f.track("Kick").region("Kick", 1, 65);
                                    f.track("Snare").region("Snare", 1, 65);
                                    f.track("Overheads").region("Overheads", 1, 65);
                                })
                        .track("Bass")
                        .region("Bass", 1, 65)
                        .track("Keys", TrackKind::Instrument)
                        .region("Keys", 9, 65)
                        .track("Lead Vox")
                        .region("Verse", 9, 33)
                        .region("Chorus", 33, 49)
                        .selected()
                        .track("Backing Vox")
                        .region("Chorus", 33, 49)
                        .logicVersion(kLogicVersion)
                        .playing(1)
                        .build();
    insert(scenario, "Kick", {"Channel EQ", companion});
    insert(scenario, "Snare", {"Channel EQ", "Compressor"});
    insert(scenario, "Bass", {"Channel EQ", "Compressor", companion});
    insert(scenario, "Keys", {"Channel EQ"});
    insert(scenario, "Lead Vox", {"Channel EQ", "Compressor", "DeEsser 2", companion});
    insert(scenario, "Backing Vox", {"Channel EQ"});
    // The vocals share a reverb on Bus 1, a plug-in whose controls only its drawn face tells.
    SimTrack& verb = scenario.project.addAuxForBus(kReverbBus);
    verb.name = kReverbName;
    verb.inArrange = true;
    verb.plugins = {"SpaceVerb"};
    for (auto& t : scenario.project.tracks) {
        if (t.name == "Lead Vox") {
            t.sendBuses = {kReverbBus};
            t.sendDb[kReverbBus] = -12;
        }
        if (t.name == "Backing Vox") {
            t.sendBuses = {kReverbBus};
            t.sendDb[kReverbBus] = -9;
        }
    }
    // The Stereo Out carries the companion too; it hears the whole mix.
    SimTrack output;
    output.id = 1;
    // Ends one above the highest id in use: ids 3, 7 and 5 give 8. Without tracks it stays 1.
    for (const auto& t : scenario.project.tracks) output.id = std::max(output.id, t.id + 1);
    // The name comes from the project, while companionInstances() spells out "Stereo Out"; the
    // instance finds this channel only while both texts agree.
    output.name = scenario.project.outputName;
    output.kind = TrackKind::Output;
    output.output = scenario.project.outputRouting;
    output.inArrange = false;
    output.plugins = {companion};
    scenario.project.tracks.push_back(output);
    return scenario;
}

std::vector<DemoSong::CompanionInstance> DemoSong::companionInstances() {
    auto make = [](std::string id, std::string track, std::string version, SimPluginSignal signal) {
        SimPluginConfig config;
        config.instanceID = std::move(id);
        config.trackName = std::move(track);
        config.pluginVersion = std::move(version);
        return CompanionInstance{std::move(config), std::move(signal)};
    };
    // These four are the channels that were given the companion in scenario().
    return {
        make("demo-kick", "Kick", "1.4.2", SimPluginSignal::sine(55, -6)),
        make("demo-bass", "Bass", "1.4.2", SimPluginSignal::sine(82.4, -9)),
        make("demo-lead-vox", "Lead Vox", "1.4.2", SimPluginSignal::noise(-18, 48000, 7)),
        make("demo-stereo-out", "Stereo Out", "1.4.2", SimPluginSignal::noise(-12, 48000, 11)),
    };
}

}  // namespace velmora::sim
