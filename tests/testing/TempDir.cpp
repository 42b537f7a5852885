/*
 * Creates uniquely named temporary folders and deletes them again, and points the support folder's
 * environment variable into one of them for a while.
 */
#include "testing/TempDir.hpp"

#include <cstdlib>
#include <stdexcept>

#include "support/AppPaths.hpp"

namespace velmora::testing {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards `templ` holds the real name.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedSupportDir::ScopedSupportDir() {
    if (const char* p = std::getenv(AppPaths::kSupportDirEnv)) {
        previous_ = p;
        // Tells a variable that was set to an empty text from one that was not set.
        hadPrevious_ = true;
    }
    ::setenv(AppPaths::kSupportDirEnv, (dir_.path() / "Velmora").c_str(), 1);
}

ScopedSupportDir::~ScopedSupportDir() {
    if (hadPrevious_) {
        ::setenv(AppPaths::kSupportDirEnv, previous_.c_str(), 1);
    } else {
        ::unsetenv(AppPaths::kSupportDirEnv);
    }
}

}  // namespace velmora::testing
