/*
 * Translates the parameter values of a track's plug-in chain into inserts and installs them in the
 * mix. bind records which mix track a chain feeds; after that a parameter change triggers rebuild
 * through the callback, while a change to the chain itself needs a call to refresh. rebuild reads
 * the chain from the project, lets insertFor convert each plug-in, and replaces the mix track's
 * whole insert list.
 */
#include "sim/mix/SimPluginSound.hpp"

#include "sim/logic/SimProject.hpp"

namespace velmora::sim {

namespace {

// The displayed value of the parameter named `name`, or `fallback` when the type has none.
double valueOf(const SimPluginType& type, const std::vector<int>& raws, const std::string& name,
               double fallback) {
    // Stops at the shorter list, so a parameter without a raw value counts as missing.
    for (std::size_t i = 0; i < type.parameters.size() && i < raws.size(); ++i)
        if (type.parameters[i].name == name)
            return SimPluginParameters::displayValue(type.parameters[i], raws[i]);
    return fallback;
}

// The choice index of the parameter named `name`, or -1.
int choiceOf(const SimPluginType& type, const std::vector<int>& raws, const std::string& name) {
    for (std::size_t i = 0; i < type.parameters.size() && i < raws.size(); ++i)
        if (type.parameters[i].name == name) return raws[i] - type.parameters[i].rawMin;
    return -1;
}

}  // namespace

SimPluginSound::SimPluginSound(SimPluginParameters& parameters, SimProject& project, SimMix& mix)
    : parameters_(parameters), project_(project), mix_(mix) {
    // Slot and parameter name are ignored because the whole chain is rebuilt; tracks that aren't
    // bound are skipped.
    parameters_.setOnChange([this](int trackId, std::size_t, const std::string&) {
        if (bound_.count(trackId)) rebuild(trackId);
    });
}

SimPluginSound::~SimPluginSound() {
    // The callback captures this, so it must be cleared before the object goes away.
    parameters_.setOnChange(nullptr);
}

void SimPluginSound::bind(int trackId, int mixIndex) {
    bound_[trackId] = mixIndex;
    rebuild(trackId);
}

void SimPluginSound::refresh() {
    for (const auto& [trackId, index] : bound_) rebuild(trackId);
}

// An unknown track leaves the mix's inserts as they are. Otherwise each plug-in yields one insert,
// so slot numbers match the chain, and the list is handed over in a single call.
void SimPluginSound::rebuild(int trackId) {
    const SimTrack* track = project_.track(trackId);
    if (!track) return;
    std::vector<SimMixInsert> inserts;
    for (std::size_t slot = 0; slot < track->plugins.size(); ++slot) {
        const std::string& plugin = track->plugins[slot];
        inserts.push_back(insertFor(parameters_.type(plugin), parameters_.raws(trackId, slot, plugin)));
    }
    mix_.setInserts(bound_.at(trackId), std::move(inserts));
}

SimMixInsert SimPluginSound::insertFor(const SimPluginType& type, const std::vector<int>& raws) {
    if (type.name == "Compressor")
        return SimMixInsert::compressor(valueOf(type, raws, "Threshold", 0), valueOf(type, raws, "Ratio", 1),
                                        valueOf(type, raws, "Make Up", 0));
    if (type.name == "Channel EQ") {
        SimMixInsert eq;
        eq.kind = SimMixInsert::Kind::Sections;
        eq.sections.push_back(SimMixInsert::gain(valueOf(type, raws, "Gain", 0)));
        for (int band = 1; band <= 9; ++band) {
            const std::string b = "Band " + std::to_string(band);
            // A missing gain marks the end of the type's bands: with four bands the loop ends at
            // band 5.
            if (choiceOf(type, raws, b + " Gain") < 0) break;
            // Compares with 0 exactly, so a band with no such parameter (-1) still counts as used.
            if (choiceOf(type, raws, b + " Used") == 0) continue;  // "Unused"
            eq.sections.push_back(SimMixInsert::bell(valueOf(type, raws, b + " Frequency", 1000),
                                                     valueOf(type, raws, b + " Gain", 0),
                                                     valueOf(type, raws, b + " Q", 0.7071)));
        }
        return eq;
    }
    // Presence is tested through choiceOf because a value of 0 dB looks the same as the fallback.
    for (const char* name : {"Gain", "Input Trim"}) {
        const double db = valueOf(type, raws, name, 0);
        if (choiceOf(type, raws, name) >= 0) return SimMixInsert::gain(db);
    }
    return SimMixInsert::gain(0);
}

}  // namespace velmora::sim
