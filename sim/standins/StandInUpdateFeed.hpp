#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim/standins/StandInServer.hpp"

namespace velmora::sim {

// The maker's update feed and package downloads, standing in on 127.0.0.1: an application feed
// ("/appcast.json") whose packages it signs with an Ed25519 key pair of its own, made fresh for
// each instance, and any other files it is given to serve (the companion plug-in's package).
class StandInUpdateFeed {
  public:
    static constexpr const char* kFeedPath = "/appcast.json";

    StandInUpdateFeed();
    ~StandInUpdateFeed();

    std::string baseURL() const;
    std::string feedURL() const { return baseURL() + kFeedPath; }
    // The public half of the signing key, standard base64 (what the application is built with).
    std::string publicKeyBase64() const;

    // Publishes an application version: its package is served at "/downloads/<file>" and listed
    // in the feed with its signature.
    void publish(const std::string& version, const std::string& packageBytes);
    // Publishes the application package whose bundle states `version`.
    void publish(const std::string& version);
    // Changes a published package's bytes after signing (a tampered download).
    void tamper(const std::string& version);
    // Serves `bytes` at `path`, after `delay` (a slow download); returns the file's address.
    std::string serve(const std::string& path, const std::string& bytes, Clock::Duration delay = {});
    // Serves `bytes` at `path` and their detached signature (standard base64) at `path` + ".sig", the
    // way the companion plug-in's package is published; returns the package's address.
    std::string serveSigned(const std::string& path, const std::string& bytes, Clock::Duration delay = {});

  private:
    ScriptedReply answer(const RecordedRequest& request);

    struct Release {
        std::string file;
        std::string bytes;
        std::string signature;
    };
    mutable std::mutex mutex_;
    std::string publicKey_;
    std::string secretKey_;
    std::map<std::string, Release> releases_;
    std::map<std::string, std::pair<std::string, Clock::Duration>> files_;
    std::unique_ptr<StandInServer> server_;  // last: stops first
};

}  // namespace velmora::sim
