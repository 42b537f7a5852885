#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/HttpClient.hpp"
#include "platform/SoftwareUpdater.hpp"

namespace velmora {

// The update framework on Linux: reads the maker's update feed (JSON: {"items": [{"version",
// "url", "length", "ed25519_signature"}]}), takes the newest item above the running version,
// downloads its package and verifies the package's Ed25519 signature against the feed's public
// key with libsodium before it offers anything. A package that does not verify is refused. Feed
// and package addresses must be https (plain http only to this machine, when allowed). One check
// runs at a time, on a thread of its own that destruction waits for.
class SignedFeedUpdater final : public SoftwareUpdater {
  public:
    struct Config {
        std::string feedURL;
        std::string publicKeyBase64;  // 32 bytes, standard base64
        std::string currentVersion;
        // True when the first version is lower than the second.
        std::function<bool(std::string_view, std::string_view)> lowerThan;
        bool allowLoopbackHttp = false;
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

    HttpClient& http_;
    Config config_;
    std::mutex mutex_;
    std::thread worker_;
};

}  // namespace velmora
