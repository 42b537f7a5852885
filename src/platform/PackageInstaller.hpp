#pragma once

#include <string>

namespace velmora {

// The system's installer for the companion plug-in's package: fetches the package at an address,
// makes sure it comes from the maker and puts its component into the plug-in folder. On the Mac
// this is the system's package installer; elsewhere an adapter does the whole job itself.
class PackageInstaller {
  public:
    struct Result {
        enum class Outcome {
            Installed,          // the component is in the plug-in folder
            AlreadyInProgress,  // the same package is being fetched already: this request did nothing
            Failed,             // nothing was installed; `error` says why
        };
        Outcome outcome = Outcome::Failed;
        std::string installedPath;  // Installed
        std::string error;          // Failed: one sentence for the user

        static Result installed(std::string path) { return {Outcome::Installed, std::move(path), {}}; }
        static Result alreadyInProgress() { return {Outcome::AlreadyInProgress, {}, {}}; }
        static Result failed(std::string why) { return {Outcome::Failed, {}, std::move(why)}; }
    };

    virtual ~PackageInstaller() = default;
    // Blocks the calling thread until the package is installed or refused; safe to call from
    // several threads at once.
    virtual Result install(const std::string& packageURL, const std::string& version) = 0;
};

}  // namespace velmora
