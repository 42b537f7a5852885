#include "sim/demo/DemoSession.hpp"

#include <sodium.h>

#include <chrono>

#include "platform/KeyCodes.hpp"
#include "sim/demo/DemoSong.hpp"
#include "sim/standins/PluginPackage.hpp"

namespace velmora::sim {

namespace {

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string randomPassword() {
    unsigned char bytes[18];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

}  // namespace

DemoSession::DemoSession()
    : world(DemoSong::scenario(), std::chrono::system_clock::now()), demoPassword_(randomPassword()) {
    realStart_ = realTime_.now();
    signIn.addUser(kDemoEmail, demoPassword_);
    backend.setTokenValidator([this](const std::string& token) { return signIn.isValidAccessToken(token); });
    scriptDemoAgent();
    publishVersions();
}

DemoSession::~DemoSession() {
    stopPlugins();
}

void DemoSession::scriptDemoAgent() {
    // The agent answers every round from the request it gets; the audio analysis describes what
    // each clip's measurements say.
    ScriptedReply rounds;
    rounds.fromRequest = [this](const RecordedRequest& request) { return agent.reply(request); };
    backend.setDefaultReply(StandInBackend::kChatPath, rounds);
    ScriptedReply audio;
    audio.fromRequest = [](const RecordedRequest& request) { return DemoAgent::audioReply(request); };
    backend.setDefaultReply(StandInBackend::kAudioPath, audio);
}

void DemoSession::publishVersions() {
    updates.publish(kPublishedAppVersion,
                    "Velmora " + std::string(kPublishedAppVersion) + " (demo package)\n");
    const std::string pluginPackage = PluginPackage::build(PluginPackage::component(kPublishedPluginVersion));
    auto url = updates.serveSigned(
        "/downloads/Velmora-Plugin-" + std::string(kPublishedPluginVersion) + ".pkg", pluginPackage);
    backend.setDefaultReply(StandInBackend::kVersionsPath,
                            ScriptedReply::json({{"didadirad_latest", kPublishedAppVersion},
                                                 {"didadirad_minimum_supported", "0.1.0"},
                                                 {"plugin_latest", kPublishedPluginVersion},
                                                 {"plugin_minimum_supported", "1.0.0"},
                                                 {"plugin_pkg_url", url},
                                                 {"plugin_pkg_sha256", sha256Hex(pluginPackage)},
                                                 {"logic_latest_version", DemoSong::kLogicVersion},
                                                 {"logic_latest_major", 12}}));
}

void DemoSession::quitLogic() {
    // As the user would: Command-Q with Logic in front; the process ends a moment later.
    if (!world.logic.isRunning()) return;
    world.desktop.setFrontmost(world.logic.pid());
    world.desktop.userKey(keycode::Q, EventFlags::Command);
}

void DemoSession::relaunchLogic() {
    if (world.logic.isRunning()) {
        world.logic.quit();
    }
    world.logic.launch();
}

void DemoSession::startPlugins(std::uint16_t port) {
    stopPlugins();
    fleet_ = std::make_unique<SimPluginFleet>(realTime_, port, SimPluginFleet::Timing{4, 1});
    for (auto& instance : DemoSong::companionInstances()) fleet_->add(instance.config, instance.signal);
    fleet_->play();
    fleet_->start();
}

void DemoSession::stopPlugins() {
    if (fleet_) fleet_->stop();
    fleet_.reset();
}

void DemoSession::keepUpWithRealTime() {
    auto due = realTime_.now() - realStart_;
    auto virtualNow = world.clock.now().time_since_epoch();
    if (due > virtualNow) world.clock.advance(std::chrono::duration_cast<Clock::Duration>(due - virtualNow));
    world.main.drain();
}

}  // namespace velmora::sim
