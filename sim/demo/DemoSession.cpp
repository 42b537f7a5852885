#include "sim/demo/DemoSession.hpp"

#include <sodium.h>

#include <chrono>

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
    // Each turn: the agent first looks at the session, then answers from what the tool returned.
    ScriptedReply agent;
    agent.fromRequest = [](const RecordedRequest& request) {
        if (request.body.find("function_call_output") != std::string::npos) {
            return StandInBackend::message(
                "resp-demo-answer",
                "I looked at Midnight Drive: drums in a folder, bass, keys and two vocal tracks. The lead "
                "vocal "
                "already has EQ, compression and a de-esser. Tell me what you'd like to hear different.");
        }
        return StandInBackend::functionCalls("resp-demo-look", {{"call-demo-1", "list_tracks", {}}});
    };
    backend.setDefaultReply(StandInBackend::kChatPath, agent);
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
                                                 {"logic_latest_version", "11.1.2"},
                                                 {"logic_latest_major", 11}}));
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
