#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/HttpClient.hpp"
#include "platform/SoftwareUpdater.hpp"

namespace velmora {

// The update framework on Linux: reads the maker's update feed (JSON: {"items": [{"version",
// "url", "length", "ed25519_signature"}]}), takes the newest item above the running version,
// downloads its package and verifies the package's Ed25519 signature against the feed's public
// key with libsodium before it offers anything. A package that does not verify is refused, and so
// is one whose bundle does not state the very version the feed offers (a package is a gzip-compressed
// tar archive of the application bundle, read in memory within a budget). Feed and package
// addresses must be https (plain http only to this machine, when allowed). One check runs at a
// time, on a thread of its own; a request while it runs is answered by it, so asking never waits
// for the network. Destruction gives up the running check's exchange and waits for its thread.
class SignedFeedUpdater final : public SoftwareUpdater {
  public:
    struct Config {
        std::string feedURL;
        std::string publicKeyBase64;  // 32 bytes, standard base64
        std::string currentVersion;
        bool allowLoopbackHttp = false;
        // The bundle folder a package holds, and what reading it may cost.
        std::string bundleName = "Velmora.app";
        std::uint64_t maxUnpackedBytes = 1024ull * 1024 * 1024;
        std::size_t maxEntries = 50'000;
        // Starts the thread a check runs on; unset, a plain std::thread (tests make it fail).
        std::function<std::thread(std::function<void()>)> startThread = nullptr;
    };

    SignedFeedUpdater(HttpClient& http, Config config);
    ~SignedFeedUpdater() override;
    SignedFeedUpdater(const SignedFeedUpdater&) = delete;
    SignedFeedUpdater& operator=(const SignedFeedUpdater&) = delete;

    void checkForUpdates(Completion done) override;
    void checkForUpdatesInBackground(Completion done) override;

    // One whole check on the calling thread.
    Result check();
    // Whether `signatureBase64` is the Ed25519 signature of `bytes` under `publicKeyBase64`.
    static bool verify(std::string_view bytes, std::string_view signatureBase64,
                       std::string_view publicKeyBase64);

  private:
    bool acceptableAddress(const std::string& url) const;
    // Why the package's bundle does not confirm the `offered` version; nothing when it does.
    std::optional<std::string> versionRefusal(std::string_view package, const std::string& offered) const;

    bool stopping();
    // The body of the check's thread: checks until nobody waits for one.
    void serveChecks();

    HttpClient& http_;
    Config config_;
    std::mutex mutex_;
    bool stopping_ = false;
    bool running_ = false;
    std::vector<Completion> waiting_;  // the callers the running check answers
    std::thread worker_;
};

}  // namespace velmora
