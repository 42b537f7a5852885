/*
 * Compiles a German UTF-8 locale with localedef into a temporary folder, then makes it the locale
 * of the whole process through LOCPATH and setlocale. The destructor puts the previous locale and
 * LOCPATH back, and does so only when the compile succeeded, as nothing was changed otherwise.
 */
#include "testing/DecimalCommaLocale.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {

DecimalCommaLocale::DecimalCommaLocale() {
    std::vector<std::string> args = {
        "localedef", "--quiet", "-i", "de_DE", "-f", "UTF-8", (dir_.path() / "de_DE.UTF-8").string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = -1;
    if (::posix_spawnp(&child, "localedef", &quiet, nullptr, argv.data(), environ) == 0)
        ::waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&quiet);
    // The status starts at -1, so a localedef that could not be spawned counts as not built, just
    // like one that ended with an error.
    built_ = status == 0;
    if (!built_) return;
    if (const char* path = std::getenv("LOCPATH")) previousPath_ = path;
    // Kept as a copy, since a later setlocale may overwrite the text this call returns.
    previousLocale_ = std::setlocale(LC_ALL, nullptr);
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

DecimalCommaLocale::~DecimalCommaLocale() {
    if (!built_) return;
    std::setlocale(LC_ALL, previousLocale_.c_str());
    if (previousPath_)
        ::setenv("LOCPATH", previousPath_->c_str(), 1);
    else
        ::unsetenv("LOCPATH");
}

bool DecimalCommaLocale::active() const {
    char written[16];
    std::snprintf(written, sizeof written, "%.1f", 2.5);
    return active_ && std::strtod("0,5", nullptr) == 0.5 && std::strcmp(written, "2,5") == 0;
}

}  // namespace velmora::testing
