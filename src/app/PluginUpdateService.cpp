#include "app/PluginUpdateService.hpp"

#include <sodium.h>

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "app/SemanticVersion.hpp"
#include "base/RandomId.hpp"
#include "base/Text.hpp"
#include "base/WebAddress.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::optional<fs::file_time_type> modified(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return t;
}

bool writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace

std::optional<std::string> PluginUpdateService::safeVersionComponent(std::string_view version) {
    auto kept = text::fileNameVersion(version);
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::optional<fs::path> PluginUpdateService::packageFile(const fs::path& folder, std::string_view version) {
    auto safe = safeVersionComponent(version);
    if (!safe) return std::nullopt;
    return folder / ("Velmora-Plugin-" + *safe + ".pkg");
}

bool PluginUpdateService::acceptablePackageAddress(const std::string& url, bool allowLoopbackHttp) {
    return web::isSecureDownloadAddress(url, allowLoopbackHttp);
}

std::string PluginUpdateService::sha256Hex(const std::string& bytes) {
    if (sodium_init() < 0) return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::optional<std::string> PluginUpdateService::fileSha256Hex(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return sha256Hex(bytes.str());
}

namespace {

bool sameHash(const std::optional<std::string>& actual, const std::string& expected) {
    if (!actual || expected.empty()) return false;
    std::string lower;
    for (char c : expected) lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return *actual == lower;
}

}  // namespace

void PluginUpdateService::pruneOldPackages(const fs::path& folder, const fs::path& keep) {
    std::error_code ec;
    std::map<fs::path, std::optional<fs::file_time_type>> listed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        listed.emplace(it->path(), modified(it->path()));
    }
    if (ec) return;
    for (const auto& [entry, seen] : listed) {
        if (entry.string() == keep.string()) continue;
        // Something wrote to it since the listing (another download, the user): leave it.
        if (!seen || modified(entry) != seen) continue;
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
}

PluginUpdateService::PluginUpdateService(VersionCheckService& versions, Services services)
    : services_(std::move(services)) {
    std::error_code ignored;
    fs::create_directories(services_.updatesDirectory, ignored);
    subscription_ = versions.subscribe([this](const std::optional<VersionCheckService::Snapshot>& snapshot) {
        if (!snapshot || snapshot == lastDelivered_) return;
        lastDelivered_ = snapshot;
        consider(*snapshot);
    });
}

PluginUpdateService::~PluginUpdateService() {
    subscription_.cancel();
    downloadLane_.stop();
    alive_.reset();
}

void PluginUpdateService::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    if (onStateChange_) onStateChange_(state_);
}

void PluginUpdateService::consider(const VersionCheckService::Snapshot& s) {
    bool needed = false;
    if (s.pluginRunning) {
        needed = compareSemver(*s.pluginRunning, s.pluginLatest) ||
                 compareSemver(*s.pluginRunning, s.pluginMinimumSupported);
    }
    if (!needed) needed = !s.pluginInstalledOnDisk;
    if (!needed) {
        setState(State::idle());
        return;
    }
    if (!s.pluginPkgURL) return;
    if (!acceptablePackageAddress(*s.pluginPkgURL, services_.allowLoopbackHttp)) {
        setState(State::failed("package address is not https"));
        return;
    }
    auto destination = packageFile(services_.updatesDirectory, s.pluginLatest);
    if (!destination) {
        setState(State::failed("package version is not a valid file name"));
        return;
    }
    if (!s.pluginPkgSha256 || s.pluginPkgSha256->empty()) {
        setState(State::failed("package has no checksum to verify"));
        return;
    }
    std::error_code ec;
    bool present = fs::is_regular_file(*destination, ec);
    if (present && !sameHash(fileSha256Hex(*destination), *s.pluginPkgSha256)) {
        fs::remove(*destination, ec);  // a damaged or foreign file: fetch it again
        present = false;
    }
    if (!present) {
        if (attemptedVersion_ == s.pluginLatest && state_.kind == State::Kind::Downloading) return;
        startDownload(*s.pluginPkgURL, *destination, s.pluginLatest, *s.pluginPkgSha256);
        return;
    }
    if ((state_.kind == State::Kind::Ready || state_.kind == State::Kind::InstallLaunched) &&
        state_.version == s.pluginLatest) {
        return;
    }
    readySha256_ = *s.pluginPkgSha256;
    setState(State::ready(*destination, s.pluginLatest));
}

void PluginUpdateService::startDownload(const std::string& url, const fs::path& destination,
                                        const std::string& version, const std::string& expectedSha256) {
    attemptedVersion_ = version;
    setState(State::downloading(0));
    auto generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    auto folder = services_.updatesDirectory;
    downloadLane_.post([this, alive, generation, url, destination, version, expectedSha256, folder] {
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeout = Clock::seconds(600);
        auto result = services_.http.send(request);
        // The body goes to a temporary file beside the destination, and only a verified one stays.
        std::optional<fs::path> temporary;
        std::string failure;
        if (!result.ok()) {
            failure = result.error().description;
        } else if (result.response().status < 200 || result.response().status > 299) {
            failure = "http " + std::to_string(result.response().status);
        } else if (!sameHash(sha256Hex(result.response().body), expectedSha256)) {
            failure = "package verification failed";
        } else {
            auto part = folder / (".download-" + RandomId::uuid());
            if (writeFile(part, result.response().body)) {
                temporary = part;
            } else {
                failure = "no file in download";
            }
        }
        services_.main.post(
            [this, alive, generation, temporary, failure, destination, version, expectedSha256] {
                std::error_code ec;
                if (!alive.lock() || generation != generation_) {
                    if (temporary) fs::remove(*temporary, ec);
                    return;
                }
                if (!temporary) {
                    setState(State::failed(failure));
                    return;
                }
                fs::remove(destination, ec);
                fs::rename(*temporary, destination, ec);
                if (ec) {
                    fs::remove(*temporary, ec);
                    setState(State::failed("move failed: " + ec.message()));
                    return;
                }
                pruneOldPackages(services_.updatesDirectory, destination);
                readySha256_ = expectedSha256;
                setState(State::ready(destination, version));
            });
    });
}

void PluginUpdateService::installNow() {
    if (state_.kind != State::Kind::Ready) return;
    if (!sameHash(fileSha256Hex(state_.localURL), readySha256_)) {
        setState(State::failed("package verification failed"));
        return;
    }
    if (!services_.workspace.openFile(state_.localURL.string())) {
        setState(State::failed("install failed: the installer could not open the package"));
        return;
    }
    setState(State::installLaunched(state_.version));
}

PluginUpdateService::DownloadOutcome PluginUpdateService::downloadPackage(
    HttpClient& http, const fs::path& updatesDirectory, const std::string& url, const std::string& version,
    const std::string& expectedSha256, bool allowLoopbackHttp) {
    std::error_code ec;
    fs::create_directories(updatesDirectory, ec);
    auto destination = packageFile(updatesDirectory, version);
    if (!destination) return {std::nullopt, "package version is not a valid file name", 0};
    if (fs::is_regular_file(*destination, ec) && sameHash(fileSha256Hex(*destination), expectedSha256)) {
        return {destination, {}, 0};
    }
    if (!acceptablePackageAddress(url, allowLoopbackHttp))
        return {std::nullopt, "package address is not https", 0};
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = Clock::seconds(600);
    auto result = http.send(request);
    if (!result.ok()) return {std::nullopt, result.error().description, 0};
    int status = result.response().status;
    if (status < 200 || status > 299) {
        return {std::nullopt, "Server returned HTTP " + std::to_string(status) + ".", status};
    }
    if (!sameHash(sha256Hex(result.response().body), expectedSha256)) {
        return {std::nullopt, "package verification failed", 0};
    }
    auto part = updatesDirectory / (".download-" + RandomId::uuid());
    if (!writeFile(part, result.response().body)) return {std::nullopt, "no file in download", 0};
    fs::remove(*destination, ec);
    fs::rename(part, *destination, ec);
    if (ec) {
        fs::remove(part, ec);
        return {std::nullopt, "move failed: " + ec.message(), 0};
    }
    return {destination, {}, 0};
}

}  // namespace velmora
