// The program itself, started on an X display with its standard output (and error) closed: a health
// print still prints nowhere and ends at once with success, rather than writing into the display
// connection and waiting for a reply that never comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/Sanitizer.hpp"
#include "testing/TempDir.hpp"
#include "testing/XDisplay.hpp"

namespace velmora {
namespace {

// Runs the program with the given descriptors closed; its exit code, or -1 if it had to be killed
// after a generous bound.
int runProgramWithClosed(const std::string& display, const std::string& home,
                         const std::vector<int>& closed) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("VELMORA_SUPPORT_DIR", (home + "/support").c_str(), 1);
        for (int fd : closed) ::close(fd);
        ::execl(VELMORA_PROGRAM, VELMORA_PROGRAM, "--print-health", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child == -1) return -2;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90 * testing::kWaitStretch);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > bound) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(ClosedStandardStreams, AHealthPrintWithItsOutputClosedEndsAtOnceWithSuccess) {
    testing::XDisplay display;
    if (!display.started()) GTEST_SKIP() << display.problem();
    const std::vector<std::vector<int>> cases{{1}, {1, 2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        testing::TempDir home;
        EXPECT_EQ(runProgramWithClosed(display.name(), home.path().string(), closed), 0);
    }
}

}  // namespace
}  // namespace velmora
