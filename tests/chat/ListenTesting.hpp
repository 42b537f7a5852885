#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ChatTesting.hpp"
#include "capture/ActivityMapStore.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ListenServices.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "support/Preferences.hpp"

namespace velmora::testing {

// The simulated mix of four tracks (Kick, Bass, Keys, Vox: sines inside their regions) with a
// companion instance at the end of each chain and one on the Stereo Out. While the simulated Logic
// plays, every 0.1 s of virtual time each instance hears its chunk (its own track before the fader;
// the output hears the audible tracks after their faders) and reports it: the audio goes to the
// snapshot store and the chunk's level to the instance table, as the plug-in link does.
struct ListenFixture {
    struct Voice {
        std::string track;
        double hz = 0;
        double peakDb = 0;
        double entersAtBar = 0;  // a region that starts with silence: the audio comes in here
        int trackId = 0;         // the track by its id when names repeat; 0: the first of the name
        std::string instance{};  // the companion's instance id; empty: the track's name and "-instance"
    };
    static constexpr int kRate = 16000;
    static constexpr double kChunk = 0.1;

    // `ringBytes`: the snapshot store's bound on the memory of its rings.
    explicit ListenFixture(sim::Scenario scenario, std::size_t ringBytes = AudioSnapshotStore::kMaxRingBytes)
        : f(std::move(scenario)), snapshots(f.world.clock, AudioSnapshotStore::kMaxSnapshotBytes, ringBytes) {
        for (auto& t : f.world.logic.project().tracks) t.plugins.push_back("Velmora Plugin");
        f.world.logic.refresh();
        executor.readTools.audioSnapshots = &snapshots;
        executor.readTools.activityMap = &activity;
        executor.setListenServices(services());
        schedule();
    }
    // 8 bars of Kick, Bass, Keys and Vox (8 bars from `voxStart`) at 120 BPM (2 s a bar), the playhead
    // at bar 1.
    static sim::Scenario fourTracks(double voxStart = 1) {
        return sim::ScenarioBuilder()
            .project("Song")
            .track("Kick")
            .region("Kick", 1, 9)
            .selected()
            .track("Bass")
            .region("Bass", 1, 9)
            .track("Keys")
            .region("Keys", 1, 9)
            .track("Vox")
            .region("Vox", voxStart, std::max(9.0, voxStart + 8))
            .playhead(1)
            .build();
    }

    ListenServices services() {
        ListenServices s;
        s.trackAnalysisProvider = [this] {
            std::vector<CompanionInstanceState> list;
            for (const auto& [id, state] : states) list.push_back(state);
            return list;
        };
        s.audibilityReportProvider = [this](const std::vector<CompanionInstanceState>&) {
            return audibility;
        };
        s.addCompanionPlugin = [this](const AXElement&) { return addResult; };
        s.readConsent = [this] { return consent; };
        s.storeConsent = [this](AudioAnalysisConsent c) { consent = c; };
        s.presentConsentDialog = [this] {
            ++dialogs;
            return allowInDialog;
        };
        s.analyzeAudio = [this](const AudioAnalysisRequest& request) {
            if (whileEarIsOut) whileEarIsOut();
            earRequests.push_back(request);
            return earReply(request);
        };
        return s;
    }

    const sim::SimTrack* track(const std::string& name) const {
        for (const auto& t : f.world.logic.project().tracks)
            if (t.name == name) return &t;
        return nullptr;
    }
    bool sounds(const sim::SimTrack& t, double bar) const {
        if (t.muted) return false;
        auto it = f.world.logic.timeline().regions.find(t.id);
        if (it == f.world.logic.timeline().regions.end()) return false;
        for (const auto& r : it->second)
            if (!r.muted && r.startBar <= bar && bar < r.endBar) return true;
        return false;
    }

    void schedule() {
        f.world.clock.scheduleAfter(Clock::seconds(kChunk), [this] {
            tick();
            schedule();
        });
    }
    void tick() {
        const auto& tl = f.world.logic.timeline();
        if (!tl.playing) return;
        const auto now = f.world.clock.now();
        const double beatsNow = tl.beatsAt(now);
        const double beatsPerSecond = tl.tempo / 60.0;
        const std::size_t n = static_cast<std::size_t>(kRate * kChunk);
        bool anySolo = false;
        for (const auto& t : f.world.logic.project().tracks) anySolo = anySolo || t.soloed;
        std::vector<double> out(n, 0.0);
        for (const auto& voice : voices) {
            const auto* t = voice.trackId ? f.world.logic.project().track(voice.trackId) : track(voice.track);
            if (!t) continue;
            const std::string id = voice.instance.empty() ? voice.track + "-instance" : voice.instance;
            std::vector<double> chunk(n, 0.0);
            const double amp = std::pow(10, voice.peakDb / 20);
            for (std::size_t i = 0; i < n; ++i) {
                const double secondsAgo = static_cast<double>(n - i) / kRate;
                const double beats = beatsNow - secondsAgo * beatsPerSecond;
                const double bar = tl.barsOfBeats(beats);
                if (!sounds(*t, bar) || bar < voice.entersAtBar) continue;
                chunk[i] = amp * std::sin(2 * M_PI * voice.hz * (beats / beatsPerSecond));
            }
            const bool audible = !anySolo || t->soloed;
            const double fader = std::pow(10, t->volumeDb / 20);
            for (std::size_t i = 0; i < n; ++i)
                if (audible) out[i] += chunk[i] * fader * 0.35;
            if (posting.count(voice.track) && !posting[voice.track]) continue;
            if (posting.count(id) && !posting[id]) continue;
            report(id, voice.track, false, chunk, !t->muted);
        }
        if (!posting.count("out-instance") || posting["out-instance"])
            report("out-instance", outputLabel, true, out);
    }
    void report(const std::string& id, const std::string& name, bool master, const std::vector<double>& chunk,
                bool streams = true) {
        std::vector<std::int16_t> samples;
        double sum = 0, peak = 0;
        for (double v : chunk) {
            samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
            sum += v * v;
            peak = std::max(peak, std::abs(v));
        }
        // Like the plug-in's short-term loudness, the level spans the last 3 s.
        auto& recent = energy[id];
        recent.push_back(sum / static_cast<double>(chunk.size()));
        if (recent.size() > 30) recent.erase(recent.begin());
        double mean = 0;
        for (double e : recent) mean += e / static_cast<double>(recent.size());
        const double rms = std::sqrt(mean);
        auto& state = states[id];
        state.id = id;
        state.trackName = name;
        state.reportedName = name;
        state.isMaster = master;
        state.lastUpdateTime = f.world.clock.now();
        AudioAnalysisSummary summary;
        summary.shortTermLufs = rms > 1e-6 ? 20 * std::log10(rms) : -100;
        summary.peakDbfs = peak > 1e-6 ? 20 * std::log10(peak) : -100;
        summary.rmsDbfs = summary.shortTermLufs;
        state.analysis = summary;
        if (streams) snapshots.appendChunk(id, name, kRate, samples, 0, std::nullopt);
    }

    std::string listen(const std::string& args) {
        return executor.executeListenToPlayback("call-1", args, thread, std::string("Song"), toolsUsed)
            .outputJSON;
    }
    static std::string summaryOf(const std::string& output) {
        return ChatFixture::parsed(output).value("summary", std::string());
    }

    std::pair<std::optional<AudioAnalysisResponse>, std::string> earReply(
        const AudioAnalysisRequest& request) {
        if (earError) return {std::nullopt, *earError};
        AudioAnalysisResponse response;
        for (const auto& item : request.items)
            response.results.push_back(
                {item.trackName, "A steady tone. Nothing else.", item.durationSeconds, {}});
        response.totalCostCents = 1.5;
        return {response, ""};
    }

    ChatFixture f;
    sim::SimMixer* mixer = &f.world.logic.mixer();
    AudioSnapshotStore snapshots{f.world.clock};
    ActivityMapStore activity{f.world.clock};
    ChatToolExecutor executor{f.executorServices()};
    std::vector<Voice> voices{{"Kick", 60, -6}, {"Bass", 110, -9}, {"Keys", 440, -12}, {"Vox", 1000, -10}};
    std::map<std::string, CompanionInstanceState> states;
    std::map<std::string, std::vector<double>> energy;
    std::map<std::string, bool> posting;     // by track name or instance id; false: the instance is quiet
    AudibilityReport audibility;             // what the identity service says of the reporting instances
    std::string outputLabel = "Stereo Out";  // the name the output's instance reports
    std::pair<bool, std::string> addResult{false, "the plug-in picker did not open"};
    AudioAnalysisConsent consent = AudioAnalysisConsent::granted;
    bool allowInDialog = true;
    int dialogs = 0;
    std::optional<std::string> earError;
    std::vector<AudioAnalysisRequest> earRequests;
    std::function<void()> whileEarIsOut;  // runs while the ear's request is out, before it answers
    std::string thread = f.newThread();
    std::vector<ToolExecution> toolsUsed;
};

// Bars `first` to `last` as the activity map keeps them when a track was heard there with energy.
inline std::vector<BarAnalysisEntry> loudBars(int first, int last) {
    std::vector<BarAnalysisEntry> bars;
    for (int bar = first; bar <= last; ++bar) {
        BarAnalysisEntry entry;
        entry.bar = bar;
        entry.peakDbfs = -10;
        entry.rmsDbfs = -16;
        bars.push_back(entry);
    }
    return bars;
}

}  // namespace velmora::testing
