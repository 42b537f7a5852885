#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/VersionCheckService.hpp"
#include "app/WorkerLane.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/Subscription.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

// When a version snapshot reports the plug-in as old or absent, downloads its installer into the
// updates folder so it is ready, and launches it through the system installer on request. Only
// https sources are accepted (http just for loopback, if enabled); the file name is built from the
// sanitised version, and the SHA-256 must match the versions document both after download and
// again right before launch. Main-thread object; downloads use a separate lane, and completions
// of superseded downloads are discarded.
class PluginUpdateService {
  public:
    struct State {
        enum class Kind { Downloading, Ready, InstallLaunched, Failed, Idle };
        Kind kind = Kind::Idle;
        double progress = 0;             // Downloading
        std::filesystem::path localURL;  // Ready
        std::string version;             // Ready, InstallLaunched
        std::string reason;              // Failed

        static State downloading(double progress) { return {Kind::Downloading, progress, {}, {}, {}}; }
        static State ready(std::filesystem::path file, std::string version) {
            return {Kind::Ready, 0, std::move(file), std::move(version), {}};
        }
        static State installLaunched(std::string version) {
            return {Kind::InstallLaunched, 0, {}, std::move(version), {}};
        }
        static State failed(std::string reason) { return {Kind::Failed, 0, {}, {}, std::move(reason)}; }
        static State idle() { return {}; }
        bool operator==(const State&) const = default;
    };

    struct Services {
        HttpClient& http;
        MainExecutor& main;
        Workspace& workspace;
        std::filesystem::path updatesDirectory;
        // Plain http to 127.0.0.1/localhost is accepted (the stand-in services); never elsewhere.
        bool allowLoopbackHttp = false;
    };

    PluginUpdateService(VersionCheckService& versions, Services services);
    // Waits for a download under way; its end is dropped.
    ~PluginUpdateService();
    PluginUpdateService(const PluginUpdateService&) = delete;
    PluginUpdateService& operator=(const PluginUpdateService&) = delete;

    const State& state() const { return state_; }
    // Called on the main thread after each change of the state.
    void setOnStateChange(std::function<void(const State&)> callback) {
        onStateChange_ = std::move(callback);
    }
    // Opens the ready package (after checking it again); does nothing in any other state.
    void installNow();

    // The version text as one safe file-name component: only [0-9A-Za-z._-], no "..", not empty.
    static std::optional<std::string> safeVersionComponent(std::string_view version);
    // "Velmora-Plugin-<version>.pkg" in `folder`; nothing for a version that is not safe.
    static std::optional<std::filesystem::path> packageFile(const std::filesystem::path& folder,
                                                            std::string_view version);
    // https, or http to this machine when `allowLoopbackHttp`.
    static bool acceptablePackageAddress(const std::string& url, bool allowLoopbackHttp);
    static std::string sha256Hex(const std::string& bytes);
    static std::optional<std::string> fileSha256Hex(const std::filesystem::path& file);

    // The one-shot download for the setup wizard: the package file, downloaded when it is not
    // there yet, verified either way; or the reason it could not be had. Blocks the caller.
    struct DownloadOutcome {
        std::optional<std::filesystem::path> file;
        std::string error;   // "Server returned HTTP <status>." for a bad status
        int statusCode = 0;  // the bad status, when that was the failure
    };
    static DownloadOutcome downloadPackage(HttpClient& http, const std::filesystem::path& updatesDirectory,
                                           const std::string& url, const std::string& version,
                                           const std::string& expectedSha256, bool allowLoopbackHttp = false);

    // Removes every entry of the updates folder but `keep`, skipping entries that changed since
    // they were listed.
    static void pruneOldPackages(const std::filesystem::path& folder, const std::filesystem::path& keep);

  private:
    void consider(const VersionCheckService::Snapshot& snapshot);
    void startDownload(const std::string& url, const std::filesystem::path& destination,
                       const std::string& version, const std::string& expectedSha256);
    void setState(State state);

    Services services_;
    State state_;
    std::optional<std::string> attemptedVersion_;
    std::string readySha256_;       // what the ready package must hash to
    std::uint64_t generation_ = 0;  // of the download started last; a stale end is ignored
    std::optional<VersionCheckService::Snapshot> lastDelivered_;
    std::function<void(const State&)> onStateChange_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Subscription subscription_;
    WorkerLane downloadLane_{1};  // last: stopped first
};

}  // namespace velmora
