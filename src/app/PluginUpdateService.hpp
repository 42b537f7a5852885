#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/AbandonableHttpClient.hpp"
#include "app/VersionCheckService.hpp"
#include "app/WorkerLane.hpp"
#include "platform/HttpClient.hpp"
#include "platform/MainExecutor.hpp"
#include "platform/Subscription.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

// Keeps the companion plug-in's installer package ready in the updates folder whenever a version
// snapshot says the plug-in is old or missing, and opens it with the system's installer on request.
// Packages come only from https (plain http only from this machine, when allowed), are named after
// their cleaned version, and are kept only when the maker's Ed25519 signature (at the package's
// address plus ".sig") verifies and, where the versions document gives one, the SHA-256 matches;
// both are checked again right before opening. Every file of the updates folder is made, renamed
// and removed by descriptor in the folder itself (held with the profile): with a link or anything but
// a folder in its place, nothing there is touched. Main-thread object; downloads use a lane of their
// own, and the end of a superseded download is ignored.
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
        // The maker's Ed25519 public key for the plug-in's packages (32 bytes, standard base64);
        // empty: no package can be verified, so none is kept or opened.
        std::string packagePublicKeyBase64{};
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

    // "Velmora-Plugin-<version>.pkg" in `folder`, the version as given; nothing for a version that
    // cannot be part of one file name there.
    static std::optional<std::filesystem::path> packageFile(const std::filesystem::path& folder,
                                                            std::string_view version);
    // https, or http to this machine when `allowLoopbackHttp`.
    static bool acceptablePackageAddress(const std::string& url, bool allowLoopbackHttp);
    static std::string sha256Hex(const std::string& bytes);
    static std::optional<std::string> fileSha256Hex(const std::filesystem::path& file);
    // The most a package file (and its kept signature) is read into memory.
    static constexpr std::size_t kMaxPackageBytes = 256 * 1024 * 1024;
    static constexpr std::size_t kMaxSignatureBytes = 4 * 1024;
    // How a download's temporary file in the updates folder is named (then a random id); the updater
    // sweeps such files when it starts.
    static constexpr const char* kTemporaryPrefix = ".download-";
    // Where a package's detached signature is published: its address with ".sig" added to the path.
    static std::string signatureAddress(const std::string& packageURL);
    // Where the signature is kept beside a downloaded package.
    static std::filesystem::path signatureFile(const std::filesystem::path& package);
    // Whether `signatureBase64` is the Ed25519 signature of `bytes` under `publicKeyBase64`.
    static bool signatureMatches(std::string_view bytes, std::string_view signatureBase64,
                                 std::string_view publicKeyBase64);
    // Whether the package file is the maker's: its kept signature verifies, when `sha256` is not
    // empty its hash matches, and its bundle states `version`. Both files
    // are read only when regular and within their caps.
    static bool packageVerifies(const std::filesystem::path& package, const std::string& sha256,
                                const std::string& publicKeyBase64, const std::string& version);
    // Why a package (a gzip-compressed tar archive holding "Velmora.component/Contents/Info.plist")
    // is not release `version`: it is damaged, its bundle states no version or another one; nothing
    // when it is that release.
    static std::optional<std::string> packageRefusal(std::string_view packageBytes,
                                                     const std::string& version);

    // The one-shot download for the setup wizard: the package file, downloaded when it is not
    // there yet, verified either way (signature, and hash when `expectedSha256` is not empty); or
    // the reason it could not be had. Blocks the caller.
    struct DownloadOutcome {
        std::optional<std::filesystem::path> file;
        std::string error;   // "Server returned HTTP <status>." for a bad status
        int statusCode = 0;  // the bad status, when that was the failure
    };
    static DownloadOutcome downloadPackage(HttpClient& http, const std::filesystem::path& updatesDirectory,
                                           const std::string& url, const std::string& version,
                                           const std::string& expectedSha256,
                                           const std::string& publicKeyBase64,
                                           bool allowLoopbackHttp = false);

    // Removes every entry of the updates folder but `keep` and its kept signature, skipping entries
    // that changed since they were listed.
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
    // Keeps a downloaded body's temporary file on the list until it is renamed or removed; whatever
    // is still listed when the updater goes is removed.
    std::filesystem::path newTemporary();
    void forgetTemporary(const std::filesystem::path& file, bool remove);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Subscription subscription_;
    std::mutex temporariesMutex_;
    std::set<std::filesystem::path> temporaries_;
    // The downloads go through it, and are given up when the updater goes: quitting never waits for
    // a package.
    AbandonableHttpClient http_;
    // The updates folder lies in a profile that another running Velmora holds: read, never changed.
    bool readOnly_;
    WorkerLane downloadLane_{1};  // last: stopped first
};

}  // namespace velmora
