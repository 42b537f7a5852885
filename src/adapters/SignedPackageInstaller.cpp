#include "adapters/SignedPackageInstaller.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "adapters/SignedFeedUpdater.hpp"
#include "base/Base64.hpp"
#include "base/BundleInfo.hpp"
#include "base/RandomId.hpp"
#include "base/SemanticVersion.hpp"
#include "base/Text.hpp"
#include "base/WebAddress.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPublicKeyBytes = 32;  // an Ed25519 public key
constexpr const char* kVersionKey = "CFBundleShortVersionString";

// The signature lives beside the package: the same path with ".sig" added, query kept.
std::string signatureAddress(const std::string& url) {
    const auto cut = url.find_first_of("?#", url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    if (cut == std::string::npos) return url + ".sig";
    return url.substr(0, cut) + ".sig" + url.substr(cut);
}

// The entry's path inside the bundle, or none when it would leave it: an absolute path, a ".."
// anywhere, or a first component that is not the bundle.
std::optional<fs::path> entryPath(std::string_view name, const std::string& bundleName) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    bool first = true;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (first && part != bundleName) return std::nullopt;
        first = false;
        out /= std::string(part);
    }
    if (first) return std::nullopt;
    return out;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Removes a folder with everything in it when it goes out of scope, unless released.
struct ScopedRemoval {
    fs::path path;
    ~ScopedRemoval() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

}  // namespace

SignedPackageInstaller::SignedPackageInstaller(HttpClient& http, Config config)
    : http_(http), config_(std::move(config)) {
    // A key pasted into a setting often brings a line break or blanks with it.
    config_.publicKeyBase64 = text::trim(config_.publicKeyBase64);
}

std::string SignedPackageInstaller::cleanVersion(std::string_view version) {
    auto out = text::fileNameVersion(version);
    return out.empty() ? "unknown" : out;
}

std::string SignedPackageInstaller::packageFileName(std::string_view version) {
    return "Velmora-Plugin-" + cleanVersion(version) + ".pkg";
}

bool SignedPackageInstaller::acceptableAddress(const std::string& url) const {
    return web::isSecureDownloadAddress(url, config_.allowLoopbackHttp);
}

PackageInstaller::Result SignedPackageInstaller::install(const std::string& packageURL,
                                                         const std::string& version) {
    if (!acceptableAddress(packageURL)) return Result::failed("The plugin's download address is not secure.");
    if (config_.publicKeyBase64.empty())
        return Result::failed("The plugin's signing key is not set. Nothing was installed.");
    const auto key = decodeBase64Strict(config_.publicKeyBase64);
    if (!key || key->size() != kPublicKeyBytes)
        return Result::failed("The plugin's signing key is malformed. Nothing was installed.");
    const auto fileName = packageFileName(version);
    {
        std::lock_guard lock(mutex_);
        if (!inFlight_.insert(fileName).second) return Result::alreadyInProgress();
    }
    auto result = fetchAndInstall(packageURL, fileName, version);
    std::lock_guard lock(mutex_);
    inFlight_.erase(fileName);
    return result;
}

PackageInstaller::Result SignedPackageInstaller::fetchAndInstall(const std::string& url,
                                                                 const std::string& fileName,
                                                                 const std::string& version) {
    auto get = [this](const std::string& address) {
        HttpRequest request;
        request.method = "GET";
        request.url = address;
        request.timeout = Clock::seconds(600);
        return http_.send(request);
    };
    auto package = get(url);
    if (!package.ok()) return Result::failed(package.error().description);
    if (package.response().status != 200)
        return Result::failed("Server returned HTTP " + std::to_string(package.response().status) + ".");
    auto signature = get(signatureAddress(url));
    if (!signature.ok()) return Result::failed(signature.error().description);
    if (signature.response().status != 200) return Result::failed("The plugin package is not signed.");

    std::error_code ec;
    fs::create_directories(config_.downloadsFolder, ec);
    if (ec) return Result::failed("Couldn't create the downloads folder: " + ec.message() + ".");
    // Written under a temporary name: a package that is cut short or does not verify never sits
    // under its final name.
    const auto partial = config_.downloadsFolder / ("." + fileName + ".part-" + RandomId::uuid());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(package.response().body.data(),
                  static_cast<std::streamsize>(package.response().body.size()));
        out.close();
        if (!out) {
            fs::remove(partial, ec);
            return Result::failed("Couldn't save the plugin package.");
        }
    }
    if (!SignedFeedUpdater::verify(package.response().body, text::trim(signature.response().body),
                                   config_.publicKeyBase64)) {
        fs::remove(partial, ec);
        return Result::failed("The plugin package's signature doesn't match. Nothing was installed.");
    }
    const auto file = config_.downloadsFolder / fileName;
    fs::rename(partial, file, ec);
    if (ec) {
        fs::remove(partial, ec);
        return Result::failed("Couldn't save the plugin package.");
    }
    return unpack(file, version);
}

PackageInstaller::Result SignedPackageInstaller::unpack(const fs::path& package, const std::string& version) {
    std::error_code ec;
    fs::create_directories(config_.componentsFolder, ec);
    if (ec) return Result::failed("Couldn't create the plug-ins folder: " + ec.message() + ".");
    ScopedRemoval staging{config_.componentsFolder / (".staging-" + RandomId::uuid())};
    fs::create_directory(staging.path, ec);
    if (ec) return Result::failed("Couldn't write to the plug-ins folder: " + ec.message() + ".");

    const std::string damaged = "The plugin package is damaged. Nothing was installed.";
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
        return Result::failed(damaged);

    const std::string tooLarge =
        "The plugin package unpacks to more than a plug-in holds. Nothing was installed.";
    archive_entry* entry = nullptr;
    std::vector<char> buffer(64 * 1024);
    std::uint64_t unpacked = 0;
    std::size_t entries = 0;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return Result::failed(damaged);
        if (++entries > config_.maxEntries) return Result::failed(tooLarge);
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        auto relative = entryPath(name, config_.bundleName);
        const auto type = archive_entry_filetype(entry);
        // Links are refused too: one could point anywhere and a later entry write through it.
        if (!relative || archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            return Result::failed("The plugin package holds an entry outside its bundle (" + name +
                                  "). Nothing was installed.");
        const auto target = staging.path / *relative;
        // Everything in the staging folder came from this archive, so a clash there (a file where a
        // folder goes, or the other way round) is the package's fault, not the folder's.
        if (type == AE_IFDIR) {
            fs::create_directories(target, ec);
            if (ec) return Result::failed(damaged);
            continue;
        }
        // A sparse entry unpacks to far more than it carries; a plug-in bundle has none.
        if (archive_entry_sparse_count(entry) > 0) return Result::failed(damaged);
        const std::uint64_t budget = config_.maxUnpackedBytes - unpacked;
        if (archive_entry_size_is_set(entry) &&
            (archive_entry_size(entry) < 0 || static_cast<std::uint64_t>(archive_entry_size(entry)) > budget))
            return Result::failed(tooLarge);
        fs::create_directories(target.parent_path(), ec);
        if (ec || fs::is_directory(target, ec)) return Result::failed(damaged);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return Result::failed("Couldn't write to the plug-ins folder.");
        while (true) {
            const auto read = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (read < 0) return Result::failed(damaged);
            if (read == 0) break;
            // Counted as it is written: the header's size is the archive's word, not a limit.
            unpacked += static_cast<std::uint64_t>(read);
            if (unpacked > config_.maxUnpackedBytes) return Result::failed(tooLarge);
            out.write(buffer.data(), read);
        }
        out.close();
        if (!out) return Result::failed("Couldn't write to the plug-ins folder.");
    }

    const auto bundle = staging.path / config_.bundleName;
    if (!fs::is_directory(bundle, ec))
        return Result::failed("The plugin package holds no " + config_.bundleName + ".");
    // A correctly signed but older package served under a newer version's name is no update.
    const auto info = BundleInfo::readBundle(bundle.string());
    const auto stated = info.status == BundleInfo::Status::ok && info.info.contains(kVersionKey) &&
                                info.info[kVersionKey].is_string()
                            ? info.info[kVersionKey].get<std::string>()
                            : std::string();
    // Versions compare as versions (1.2 is 1.2.0). A bundle that states none is taken as the
    // locator takes it, a plug-in of unknown version.
    // Both sides are cleaned as the package's file name is, so a version that arrives with stray
    // path characters still names the same release.
    if (!stated.empty() && !sameSemver(cleanVersion(stated), cleanVersion(version)))
        return Result::failed("The plugin package holds version " + stated + ", not " + version +
                              ". Nothing was installed.");
    const auto installed = config_.componentsFolder / config_.bundleName;
    ScopedRemoval previous;
    if (fs::exists(fs::symlink_status(installed, ec))) {
        previous.path = config_.componentsFolder / (".previous-" + RandomId::uuid());
        fs::rename(installed, previous.path, ec);
        if (ec) {
            previous.path.clear();
            return Result::failed("Couldn't replace the installed plugin: " + ec.message() + ".");
        }
    }
    fs::rename(bundle, installed, ec);
    if (ec) {
        std::error_code restore;
        if (!previous.path.empty()) {
            fs::rename(previous.path, installed, restore);
            if (!restore) previous.path.clear();
        }
        return Result::failed("Couldn't install the plugin: " + ec.message() + ".");
    }
    return Result::installed(installed.string());
}

}  // namespace velmora
