/*
 * Gets a plug-in bundle from a web address into the plug-ins folder, on the caller's thread. An
 * install request first passes the checks that need no network, then claims its file name so that
 * a second request for it is turned away. The package and its detached signature are fetched into
 * memory, the signature is checked over those bytes, and the saved file is handed to the unpacking
 * step. That step also works alone on a local file, fills a staging folder, compares the stated
 * version and swaps folders by rename. The installed bundle stays untouched until all checks have
 * passed.
 */
#include "adapters/SignedPackageInstaller.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "adapters/SignedFeedUpdater.hpp"
#include "base/Base64.hpp"
#include "base/BundleInfo.hpp"
#include "base/BundlePackage.hpp"
#include "base/PluginPackageName.hpp"
#include "base/RandomId.hpp"
#include "base/ReadOnlyFolders.hpp"
#include "base/ScopeExit.hpp"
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
    // The search starts behind the scheme, or at 0 when there is none, and stops at the first
    // query or fragment mark. So "a/p.tgz?x=1" becomes "a/p.tgz.sig?x=1", and an address without
    // such a mark just gets the suffix at its end.
    const auto cut = url.find_first_of("?#", url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    if (cut == std::string::npos) return url + ".sig";
    return url.substr(0, cut) + ".sig" + url.substr(cut);
}

// Removes a folder with everything in it when it goes out of scope, unless released.
struct ScopedRemoval {
    // Empty means there is nothing to remove, so clearing the path is how an owner releases the
    // folder.
    fs::path path;
    ~ScopedRemoval() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Writes a package's entries into a staging folder. Everything in that folder came from the
// archive, so a clash there (a file where a folder goes, or the other way round) is the package's
// fault, not the folder's.
class UnpackToFolder final : public BundlePackage::Visitor {
  public:
    explicit UnpackToFolder(fs::path folder) : folder_(std::move(folder)) {}

    BundlePackage::Problem directory(const fs::path& path) override {
        std::error_code ec;
        // A folder that already exists is no error here, so an archive may name it again or after
        // files inside it.
        fs::create_directories(folder_ / path, ec);
        return ec ? BundlePackage::Problem::damaged : BundlePackage::Problem::none;
    }
    BundlePackage::Problem beginFile(const fs::path& path) override {
        const auto target = folder_ / path;
        std::error_code ec;
        // An archive may list a file without an entry for its folder, so the parents are made here
        // as well.
        fs::create_directories(target.parent_path(), ec);
        if (ec || fs::is_directory(target, ec)) return BundlePackage::Problem::damaged;
        // A fresh stream for each file starts without error flags, so endFile judges only the file
        // that was begun last. Truncation lets a path that comes twice end up with the later
        // contents.
        out_ = std::ofstream(target, std::ios::binary | std::ios::trunc);
        return out_ ? BundlePackage::Problem::none : BundlePackage::Problem::cannotWrite;
    }
    BundlePackage::Problem data(const char* bytes, std::size_t size) override {
        // A failed write isn't reported here. The stream keeps its error state and ignores further
        // writes until endFile turns it into cannotWrite.
        out_.write(bytes, static_cast<std::streamsize>(size));
        return BundlePackage::Problem::none;
    }
    BundlePackage::Problem endFile() override {
        // Closing flushes what is still buffered, so a disk that fills up at the very end shows
        // only after this call. The stream must be tested after it, not before.
        out_.close();
        return out_ ? BundlePackage::Problem::none : BundlePackage::Problem::cannotWrite;
    }

  private:
    fs::path folder_;
    std::ofstream out_;
};

}  // namespace

// The client is kept by reference and must outlive the installer.
SignedPackageInstaller::SignedPackageInstaller(HttpClient& http, Config config)
    : http_(http), config_(std::move(config)) {
    // A key pasted into a setting often brings a line break or blanks with it.
    config_.publicKeyBase64 = text::trim(config_.publicKeyBase64);
}

bool SignedPackageInstaller::acceptableAddress(const std::string& url) const {
    return web::isSecureDownloadAddress(url, config_.allowLoopbackHttp);
}

PackageInstaller::Result SignedPackageInstaller::install(const std::string& packageURL,
                                                         const std::string& version) {
    if (!acceptableAddress(packageURL)) return Result::failed("The plugin's download address is not secure.");
    // The constructor trimmed the key, so a setting that holds only blanks counts as not set.
    if (config_.publicKeyBase64.empty())
        return Result::failed("The plugin's signing key is not set. Nothing was installed.");
    // SignedFeedUpdater::verify answers a bad key and a bad signature with the same false.
    // Checking the key here gives it a message of its own and spares the download.
    const auto key = decodeBase64Strict(config_.publicKeyBase64);
    if (!key || key->size() != kPublicKeyBytes)
        return Result::failed("The plugin's signing key is malformed. Nothing was installed.");
    if (!writableAt(config_.downloadsFolder) || !writableAt(config_.componentsFolder))
        return Result::failed("Another running Velmora holds this profile. Nothing was installed.");
    const auto fileName = pluginpackage::fileName(version, config_.downloadsFolder);
    // A version that cannot name one file there could never be saved under its name.
    if (!fileName) return Result::failed("Couldn't save the plugin package.");
    {
        // The lock covers only the set, not the download, so requests for other file names needn't
        // wait. The claim is made before the guard below exists, so a request turned away here
        // can't erase the entry of the one still running.
        std::lock_guard lock(mutex_);
        if (!inFlight_.insert(*fileName).second) return Result::alreadyInProgress();
    }
    // The fetch is over on every way out, a throw included: a later request fetches again.
    ScopeExit done([this, &fileName] {
        std::lock_guard lock(mutex_);
        inFlight_.erase(*fileName);
    });
    return fetchAndInstall(packageURL, *fileName, version);
}

PackageInstaller::Result SignedPackageInstaller::fetchAndInstall(const std::string& url,
                                                                 const std::string& fileName,
                                                                 const std::string& version) {
    auto get = [this](const std::string& address) {
        HttpRequest request;
        request.method = "GET";
        request.url = address;
        // Ten minutes, for the package and for the signature alike, as both go through this
        // lambda.
        request.timeout = Clock::seconds(600);
        return http_.send(request);
    };
    auto package = get(url);
    if (!package.ok()) return Result::failed(package.error().description);
    // Only 200 will do: another success status, such as 206, needn't carry the whole package.
    if (package.response().status != 200)
        return Result::failed("Server returned HTTP " + std::to_string(package.response().status) + ".");
    auto signature = get(signatureAddress(url));
    if (!signature.ok()) return Result::failed(signature.error().description);
    if (signature.response().status != 200) return Result::failed("The plugin package is not signed.");

    std::error_code ec;
    fs::create_directories(config_.downloadsFolder, ec);
    if (ec) return Result::failed("Couldn't create the downloads folder: " + ec.message() + ".");
    // Written under a temporary name: a package that is cut short or does not verify never sits
    // under its final name. The temporary file goes on every way out but the rename.
    const auto partial = config_.downloadsFolder / (".Velmora-Plugin.part-" + RandomId::uuid());
    ScopeExit removePartial([&partial] {
        std::error_code ignored;
        fs::remove(partial, ignored);
    });
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(package.response().body.data(),
                  static_cast<std::streamsize>(package.response().body.size()));
        // Closed before the test, so that a failed flush counts as a failed save.
        out.close();
        if (!out) return Result::failed("Couldn't save the plugin package.");
    }
    // The bytes checked are those in memory, the same ones just written. The signature is trimmed
    // because verify's decoder skips no blanks, and a line break at the end of the served text
    // would make it fail.
    if (!SignedFeedUpdater::verify(package.response().body, text::trim(signature.response().body),
                                   config_.publicKeyBase64))
        return Result::failed("The plugin package's signature doesn't match. Nothing was installed.");
    const auto file = config_.downloadsFolder / fileName;
    // Both names are in one folder, so this is a plain rename that replaces an earlier download of
    // the same name. The file stays there even when the installation below fails.
    fs::rename(partial, file, ec);
    if (ec) return Result::failed("Couldn't save the plugin package.");
    removePartial.release();
    return installFile(file, version);
}

PackageInstaller::Result SignedPackageInstaller::installFile(const fs::path& package,
                                                             const std::string& version) {
    std::error_code ec;
    fs::create_directories(config_.componentsFolder, ec);
    if (ec) return Result::failed("Couldn't create the plug-ins folder: " + ec.message() + ".");
    // Staging sits inside the plug-ins folder because a rename can't cross file systems, and the
    // bundle is later moved into place by one. The guard removes the folder on every return, and
    // after a success whatever the bundle left behind in it.
    ScopedRemoval staging{config_.componentsFolder / (".staging-" + RandomId::uuid())};
    fs::create_directory(staging.path, ec);
    if (ec) return Result::failed("Couldn't write to the plug-ins folder: " + ec.message() + ".");

    UnpackToFolder writer(staging.path);
    const auto walk = BundlePackage::walkFile(package, config_.bundleName,
                                              {config_.maxUnpackedBytes, config_.maxEntries}, writer);
    switch (walk.problem) {
        case BundlePackage::Problem::none:
            break;
        case BundlePackage::Problem::damaged:
            return Result::failed("The plugin package is damaged. Nothing was installed.");
        case BundlePackage::Problem::tooLarge:
            return Result::failed(
                "The plugin package unpacks to more than a plug-in holds. Nothing was installed.");
        case BundlePackage::Problem::outsideBundle:
            return Result::failed("The plugin package holds an entry outside its bundle (" + walk.entry +
                                  "). Nothing was installed.");
        case BundlePackage::Problem::cannotWrite:
            return Result::failed("Couldn't write to the plug-ins folder.");
    }

    const auto bundle = staging.path / config_.bundleName;
    // A walk without a problem doesn't prove that the bundle folder was among the entries, so this
    // is looked at separately.
    if (!fs::is_directory(bundle, ec))
        return Result::failed("The plugin package holds no " + config_.bundleName + ".");
    // A correctly signed but older package served under a newer version's name is no update.
    const auto info = BundleInfo::readBundle(bundle.string());
    // An unreadable bundle description, a missing key and a value that isn't text all end as an
    // empty string. The order of the tests matters: the value is read only once it is known to
    // exist and to be a string.
    const auto stated = info.status == BundleInfo::Status::ok && info.info.contains(kVersionKey) &&
                                info.info[kVersionKey].is_string()
                            ? info.info[kVersionKey].get<std::string>()
                            : std::string();
    // Asked for 1.4.0, a bundle that states 1.3.0 ends here as differing, while the installed
    // bundle is still in place.
    switch (confirmVersion(stated, version)) {
        case VersionConfirmation::confirmed:
            break;
        case VersionConfirmation::unstated:
            return Result::failed("The plugin package states no version, so it cannot be " + version +
                                  ". Nothing was installed.");
        case VersionConfirmation::differs:
            return Result::failed("The plugin package holds version " + stated + ", not " + version +
                                  ". Nothing was installed.");
    }
    const auto installed = config_.componentsFolder / config_.bundleName;
    ScopedRemoval previous;
    // The status is that of the entry itself, not of a link's target, so a link that leads nowhere
    // is moved aside too.
    if (fs::exists(fs::symlink_status(installed, ec))) {
        previous.path = config_.componentsFolder / (".previous-" + RandomId::uuid());
        // A folder can't be renamed onto one that holds files, so the old bundle has to leave
        // first. Once the new one is in place, the guard deletes the old one on return.
        fs::rename(installed, previous.path, ec);
        if (ec) {
            previous.path.clear();
            return Result::failed("Couldn't replace the installed plugin: " + ec.message() + ".");
        }
    }
    fs::rename(bundle, installed, ec);
    if (ec) {
        // A separate error code, so that the message below still tells why the installation failed
        // and not how the restoring went.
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
