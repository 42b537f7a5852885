#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/HttpClient.hpp"
#include "platform/PackageInstaller.hpp"

namespace velmora {

// The companion plug-in's installer on Linux. A package is a gzip-compressed tar archive holding
// one bundle folder ("Velmora.component/..."), signed by the maker with Ed25519: the detached
// signature (standard base64) is served beside the package at the package's address + ".sig".
// The package is downloaded to a temporary file, verified against the configured public key and
// only then renamed to its final name; its entries are unpacked into a staging folder inside the
// plug-in folder (an entry that would land outside the bundle, or a link, refuses the whole
// package) and the bundle replaces the installed one by a rename. A second request for a package
// that is being fetched is ignored. Package addresses must be https (plain http only to this
// machine, when allowed). Unpacking keeps to a budget of bytes and entries, refuses sparse entries,
// and the unpacked bundle must state the very version that was asked for.
class SignedPackageInstaller final : public PackageInstaller {
  public:
    struct Config {
        std::string publicKeyBase64;             // 32 bytes, standard base64; a setting, never built in
        std::filesystem::path componentsFolder;  // where the bundle is installed
        std::filesystem::path downloadsFolder;   // where packages are fetched to
        std::string bundleName = "Velmora.component";
        bool allowLoopbackHttp = false;
        // What one package may unpack to: a signed package is still refused beyond these.
        std::uint64_t maxUnpackedBytes = 256ull * 1024 * 1024;
        std::size_t maxEntries = 10'000;
    };

    SignedPackageInstaller(HttpClient& http, Config config);

    Result install(const std::string& packageURL, const std::string& version) override;

    // Unpacks a package already on this machine into the plug-in folder under the same rules as a
    // fetched one (the bundle only, no links, the byte and entry budget, the version asked for). Its
    // signature is not looked at: the caller vouches for the file.
    Result installFile(const std::filesystem::path& package, const std::string& version);

  private:
    bool acceptableAddress(const std::string& url) const;
    Result fetchAndInstall(const std::string& url, const std::string& fileName, const std::string& version);

    HttpClient& http_;
    Config config_;
    std::mutex mutex_;
    std::set<std::string> inFlight_;  // package file names being fetched
};

}  // namespace velmora
