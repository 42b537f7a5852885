#include "app/PluginUpdateService.hpp"

#include <sodium.h>

#include <cerrno>
#include <system_error>

#include "base/AtomicFile.hpp"
#include "base/Base64.hpp"
#include "base/BundlePackage.hpp"
#include "base/HeldFolder.hpp"
#include "base/PluginPackageName.hpp"
#include "base/RandomId.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/ScopeExit.hpp"
#include "base/SemanticVersion.hpp"
#include "base/Text.hpp"
#include "base/WebAddress.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// What the signature file's name adds to its package's.
constexpr std::string_view kSignatureSuffix = ".sig";

// Why the last file operation failed, as the system tells it.
std::string lastFailure() {
    return std::error_code(errno, std::generic_category()).message();
}

// Puts the downloaded package, kept under the temporary name `part` in the updates folder, in place as
// `package`, and writes its signature beside it: by descriptor in the updates folder itself, never
// through a link in its place. Whatever stood at either name goes first. Nothing, or why it failed
// (the part and a package without its signature then go too).
std::optional<std::string> keepPackage(const SweptFolder& updates, const std::string& part,
                                       const fs::path& package, const std::string& signature) {
    const auto name = package.filename().string();
    const auto signatureName = PluginUpdateService::signatureFile(package).filename().string();
    updates.remove(name);
    // Whatever stands at the signature's name (a FIFO, a link) goes: it is written afresh.
    updates.remove(signatureName);
    if (!updates.rename(part, name)) {
        const auto why = lastFailure();
        updates.remove(part);
        return why;
    }
    if (!updates.create(signatureName, signature)) {
        const auto why = lastFailure();
        updates.remove(name);
        return why;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> PluginUpdateService::packageFile(const fs::path& folder, std::string_view version) {
    auto name = pluginpackage::fileName(version, folder);
    // The signature is kept beside the package, under its name and ".sig": both names must fit.
    if (!name || name->size() + kSignatureSuffix.size() > pluginpackage::longestFileName(folder))
        return std::nullopt;
    return folder / *name;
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
    auto bytes = readWholeFile(file, kMaxPackageBytes);
    if (!bytes) return std::nullopt;
    return sha256Hex(*bytes);
}

namespace {

bool sameHash(const std::optional<std::string>& actual, const std::string& expected) {
    if (!actual || expected.empty()) return false;
    std::string lower;
    for (char c : expected) lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return *actual == lower;
}

// A package and its signature as the server gave them, or why they could not be had.
struct Fetched {
    std::string package;
    std::string signature;
    std::string failure;  // empty: both fetched and verified
    int badStatus = 0;    // the package's status when that was the failure
};

Fetched fetchVerified(HttpClient& http, const std::string& url, const std::string& version,
                      const std::string& sha256, const std::string& publicKeyBase64,
                      const std::string& badStatusPrefix) {
    auto get = [&](const std::string& address) {
        HttpRequest request;
        request.method = "GET";
        request.url = address;
        request.timeout = Clock::seconds(600);
        return http.send(request);
    };
    Fetched out;
    auto package = get(url);
    if (!package.ok()) {
        out.failure = package.error().description;
        return out;
    }
    const int status = package.response().status;
    if (status < 200 || status > 299) {
        out.failure = badStatusPrefix + std::to_string(status);
        out.badStatus = status;
        return out;
    }
    if (!sha256.empty() && !sameHash(PluginUpdateService::sha256Hex(package.response().body), sha256)) {
        out.failure = "package verification failed";
        return out;
    }
    auto signature = get(PluginUpdateService::signatureAddress(url));
    // A signature that could not be fetched is that failure, not a missing signature.
    if (!signature.ok()) {
        out.failure = signature.error().description;
        return out;
    }
    if (signature.response().status < 200 || signature.response().status > 299) {
        out.failure = "package is not signed";
        return out;
    }
    const std::string sig = text::trim(signature.response().body);
    if (!PluginUpdateService::signatureMatches(package.response().body, sig, publicKeyBase64)) {
        out.failure = "package verification failed";
        return out;
    }
    // A correctly signed older package offered under a newer version is no update.
    if (auto refusal = PluginUpdateService::packageRefusal(package.response().body, version)) {
        out.failure = *refusal;
        return out;
    }
    out.package = package.response().body;
    out.signature = sig;
    return out;
}

}  // namespace

std::string PluginUpdateService::signatureAddress(const std::string& packageURL) {
    const auto scheme = packageURL.find("://");
    const auto cut = packageURL.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
    if (cut == std::string::npos) return packageURL + ".sig";
    return packageURL.substr(0, cut) + ".sig" + packageURL.substr(cut);
}

fs::path PluginUpdateService::signatureFile(const fs::path& package) {
    return fs::path(package.string() + std::string(kSignatureSuffix));
}

bool PluginUpdateService::signatureMatches(std::string_view bytes, std::string_view signatureBase64,
                                           std::string_view publicKeyBase64) {
    if (sodium_init() < 0) return false;
    // A key pasted into a setting often brings a line break or blanks with it.
    auto key = decodeBase64Strict(text::trim(publicKeyBase64));
    auto signature = decodeBase64Strict(signatureBase64);
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !signature ||
        signature->size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                       reinterpret_cast<const unsigned char*>(key->data())) == 0;
}

bool PluginUpdateService::packageVerifies(const fs::path& package, const std::string& sha256,
                                          const std::string& publicKeyBase64, const std::string& version) {
    // Read only as regular files within their caps: a FIFO or a device in their place is not read.
    auto bytes = readWholeFile(package, kMaxPackageBytes);
    auto signature = readWholeFile(signatureFile(package), kMaxSignatureBytes);
    if (!bytes || !signature) return false;
    if (!sha256.empty() && !sameHash(sha256Hex(*bytes), sha256)) return false;
    return signatureMatches(*bytes, text::trim(*signature), publicKeyBase64) &&
           !packageRefusal(*bytes, version);
}

std::optional<std::string> PluginUpdateService::packageRefusal(std::string_view packageBytes,
                                                               const std::string& version) {
    const auto stated = BundlePackage::statedVersion(packageBytes, "Velmora.component", {});
    if (stated.walk.problem != BundlePackage::Problem::none) return std::string("package is damaged");
    switch (confirmVersion(stated.version, version)) {
        case VersionConfirmation::confirmed:
            return std::nullopt;
        case VersionConfirmation::unstated:
            return "package states no version, not " + version;
        case VersionConfirmation::differs:
            break;
    }
    return "package holds version " + *stated.version + ", not " + version;
}

void PluginUpdateService::pruneOldPackages(const fs::path& folder, const fs::path& keep) {
    // Removed by descriptor in the updates folder itself: an updates folder that is a link loses nothing.
    const SweptFolder updates(folder);
    const auto listed = updates.entries();
    if (!listed) return;
    for (const auto& seen : *listed) {
        const auto entry = folder / seen.name;
        if (entry.string() == keep.string() || entry.string() == signatureFile(keep).string()) continue;
        // Something wrote to it since the listing (another download, the user): leave it.
        const auto now = updates.entry(seen.name);
        if (!now || now->modifiedNanoseconds != seen.modifiedNanoseconds) continue;
        updates.remove(seen.name);
    }
}

PluginUpdateService::PluginUpdateService(VersionCheckService& versions, Services services)
    : services_(std::move(services)),
      http_(services_.http),
      readOnly_(!writableAt(services_.updatesDirectory)) {
    std::error_code ignored;
    if (!readOnly_) fs::create_directories(services_.updatesDirectory, ignored);
    // Temporary files of downloads that an earlier run did not finish (a crash, a killed process),
    // removed by descriptor in the updates folder itself. In a profile that another run holds, those
    // are that run's downloads in flight.
    if (!readOnly_) {
        const SweptFolder updates(services_.updatesDirectory);
        for (const auto& entry : updates.entries().value_or(std::vector<SweptFolder::Entry>{}))
            if (entry.name.starts_with(kTemporaryPrefix)) updates.remove(entry.name);
    }
    subscription_ = versions.subscribe([this](const std::optional<VersionCheckService::Snapshot>& snapshot) {
        if (!snapshot || snapshot == lastDelivered_) return;
        lastDelivered_ = snapshot;
        consider(*snapshot);
    });
}

PluginUpdateService::~PluginUpdateService() {
    subscription_.cancel();
    http_.abandon();
    downloadLane_.stop();
    alive_.reset();
    // A download whose end never reached the main thread leaves nothing behind.
    std::lock_guard lock(temporariesMutex_);
    const SweptFolder updates(services_.updatesDirectory);
    for (const auto& file : temporaries_) updates.remove(file.filename().string());
}

fs::path PluginUpdateService::newTemporary() {
    auto file = services_.updatesDirectory / (kTemporaryPrefix + RandomId::uuid());
    std::lock_guard lock(temporariesMutex_);
    temporaries_.insert(file);
    return file;
}

void PluginUpdateService::forgetTemporary(const fs::path& file, bool remove) {
    if (remove) SweptFolder(services_.updatesDirectory).remove(file.filename().string());
    std::lock_guard lock(temporariesMutex_);
    temporaries_.erase(file);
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
    // The signature always decides; the versions document's hash, when it gives one, too.
    const std::string sha256 = s.pluginPkgSha256.value_or(std::string());
    std::error_code ec;
    bool present = fs::is_regular_file(*destination, ec);
    const bool verified =
        present && packageVerifies(*destination, sha256, services_.packagePublicKeyBase64, s.pluginLatest);
    // A run that only reads the profile neither replaces nor fetches a package: it offers one that
    // verifies, and otherwise leaves the folder to the run that holds it.
    if (readOnly_ && !verified) return;
    if (present && !verified) {
        // A damaged, foreign or unsigned file: fetch it again.
        const SweptFolder updates(services_.updatesDirectory);
        updates.remove(destination->filename().string());
        updates.remove(signatureFile(*destination).filename().string());
        present = false;
    }
    if (!present) {
        if (attemptedVersion_ == s.pluginLatest && state_.kind == State::Kind::Downloading) return;
        startDownload(*s.pluginPkgURL, *destination, s.pluginLatest, sha256);
        return;
    }
    if ((state_.kind == State::Kind::Ready || state_.kind == State::Kind::InstallLaunched) &&
        state_.version == s.pluginLatest) {
        return;
    }
    readySha256_ = sha256;
    setState(State::ready(*destination, s.pluginLatest));
}

void PluginUpdateService::startDownload(const std::string& url, const fs::path& destination,
                                        const std::string& version, const std::string& expectedSha256) {
    attemptedVersion_ = version;
    setState(State::downloading(0));
    auto generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    auto key = services_.packagePublicKeyBase64;
    downloadLane_.post([this, alive, generation, url, destination, version, expectedSha256, key] {
        // The body goes to a temporary file beside the destination, and only a verified one stays.
        std::optional<fs::path> temporary;
        std::string failure;
        std::string signature;
        runOrFail(
            "PluginUpdate", "The plug-in download failed",
            [&] {
                auto fetched = fetchVerified(http_, url, version, expectedSha256, key, "http ");
                failure = fetched.failure;
                signature = fetched.signature;
                if (!failure.empty()) return;
                const auto part = newTemporary();
                ScopeExit dropPart([&] {
                    runContained("PluginUpdate", "Removing a download's temporary file failed",
                                 [&] { forgetTemporary(part, true); });
                });
                if (!SweptFolder(services_.updatesDirectory)
                         .create(part.filename().string(), fetched.package)) {
                    failure = "no file in download";
                    return;
                }
                temporary = part;
                dropPart.release();
            },
            [&](std::exception_ptr error) {
                // A download that throws is a failed one, and what it made goes.
                if (temporary) forgetTemporary(*temporary, true);
                temporary.reset();
                failure = describeFailure(error);
            });
        services_.main.post([this, alive, generation, temporary, failure, destination, version,
                             expectedSha256, signature = std::move(signature)] {
            if (!alive.lock()) {
                // The updater is gone and has removed the file already.
                return;
            }
            if (generation != generation_) {
                if (temporary) forgetTemporary(*temporary, true);
                return;
            }
            if (!temporary) {
                setState(State::failed(failure));
                return;
            }
            runOrFail(
                "PluginUpdate", "Keeping the downloaded plug-in package failed",
                [&] {
                    const auto failed = keepPackage(SweptFolder(services_.updatesDirectory),
                                                    temporary->filename().string(), destination, signature);
                    forgetTemporary(*temporary, false);
                    if (failed) {
                        setState(State::failed("move failed: " + *failed));
                        return;
                    }
                    pruneOldPackages(services_.updatesDirectory, destination);
                    readySha256_ = expectedSha256;
                    setState(State::ready(destination, version));
                },
                [&](std::exception_ptr error) {
                    forgetTemporary(*temporary, true);
                    setState(State::failed(describeFailure(error)));
                });
        });
    });
}

void PluginUpdateService::installNow() {
    if (state_.kind != State::Kind::Ready) return;
    if (!packageVerifies(state_.localURL, readySha256_, services_.packagePublicKeyBase64, state_.version)) {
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
    const std::string& expectedSha256, const std::string& publicKeyBase64, bool allowLoopbackHttp) {
    std::error_code ec;
    const bool readOnly = !writableAt(updatesDirectory);
    if (!readOnly) fs::create_directories(updatesDirectory, ec);
    auto destination = packageFile(updatesDirectory, version);
    if (!destination) return {std::nullopt, "package version is not a valid file name", 0};
    if (fs::is_regular_file(*destination, ec) &&
        packageVerifies(*destination, expectedSha256, publicKeyBase64, version))
        return {destination, {}, 0};
    if (readOnly) return {std::nullopt, "the profile is in use by another running Velmora", 0};
    if (!acceptablePackageAddress(url, allowLoopbackHttp))
        return {std::nullopt, "package address is not https", 0};
    auto fetched =
        fetchVerified(http, url, version, expectedSha256, publicKeyBase64, "Server returned HTTP ");
    if (fetched.badStatus) return {std::nullopt, fetched.failure + ".", fetched.badStatus};
    if (!fetched.failure.empty()) return {std::nullopt, fetched.failure, 0};
    // Every file of the download is made, renamed and removed in the updates folder itself: with a
    // link or anything but a folder in its place, nothing is touched there.
    const SweptFolder updates(updatesDirectory);
    const auto part = kTemporaryPrefix + RandomId::uuid();
    if (!updates.create(part, fetched.package)) return {std::nullopt, "no file in download", 0};
    if (auto failed = keepPackage(updates, part, *destination, fetched.signature))
        return {std::nullopt, "move failed: " + *failed, 0};
    return {destination, {}, 0};
}

}  // namespace velmora
