/*
 * Starts a private Xvfb server, with openbox on it if asked, and runs the current test again in a
 * child process on that display. The parent starts the display and judges the child's exit code;
 * an environment variable tells the child that it is the one to do the work. The other helpers act
 * on a display as a separate X client would: they press keys, move the input focus, or show and
 * click a window. Waits for the server or the window manager are bounded by deadlines, which are
 * stretched under a sanitizer.
 */
#include "testing/XDisplay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/Sanitizer.hpp"

extern char** environ;

namespace velmora::testing {

namespace {

// This process's environment with `set` (NAME=value items) in place of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& set) {
    std::vector<std::string> out;
    for (char** item = environ; *item; ++item) {
        const std::string entry = *item;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Whole names are compared, so setting DISPLAY does not drop a variable whose name merely
        // begins with it.
        for (const auto& s : set) replaced = replaced || s.substr(0, s.find('=')) == name;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

// The result points into the strings of `items`, which must stay alive and unchanged while it is
// used. The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& item : items) out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void end(pid_t& child) {
    // kill takes 0 and negative numbers as groups of processes, -1 as every process it may signal,
    // so a child that never started must not get that far.
    if (child <= 0) return;
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Marks the child as gone, so that a second call does nothing.
    child = -1;
}

// With WNOHANG waitpid returns at once, and gives 0 only for a child that has not ended.
bool running(pid_t child) {
    int status = 0;
    return child > 0 && ::waitpid(child, &status, WNOHANG) == 0;
}

// Spawns `args` with its output and errors into `log`; -1 when it cannot be started.
pid_t spawnLogged(std::vector<std::string> args, std::vector<std::string> environment,
                  const std::filesystem::path& log) {
    auto argv = pointers(args);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in order: descriptor 1 is already the log here, so errors go to the same
    // open file as the output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Whether a window manager runs on `display`: one that runs names its check window on the root window.
bool managerNamed(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool named = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == 0 &&
        data) {
        // A missing property is no error for XGetWindowProperty: the call succeeds with a count of
        // 0. So the count decides, not the return value.
        named = count == 1;
        XFree(data);
    }
    return named;
}

}  // namespace

// Failures do not throw; they leave their reason in problem_. The window manager comes second
// because it needs the display name that the server reports.
XDisplay::XDisplay(WindowManager manager, int width, int height) {
    startServer(width, height);
    if (started() && manager == WindowManager::openbox) startWindowManager();
}

XDisplay::~XDisplay() {
    stop();
}

void XDisplay::stop() {
    // The window manager is a client of the server, so it ends first, while its display still
    // exists.
    end(manager_);
    end(server_);
}

void XDisplay::startServer(int width, int height) {
    // The server writes its display number to this pipe once it takes connections.
    int ready[2];
    if (::pipe(ready) != 0) {
        problem_ = "no pipe for Xvfb's display number";
        return;
    }
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const auto log = dir_.path() / "xvfb.log";
    // Xvfb inherits the write end under the number given to -displayfd, so only the read end is
    // marked close-on-exec. Our copy of the write end is closed after the spawn; otherwise the
    // read below would see no end of file when Xvfb exits without reporting a number.
    server_ = spawnLogged({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                           std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                          environmentWith({}), log);
    ::close(ready[1]);
    if (server_ < 0) {
        ::close(ready[0]);
        problem_ = "Xvfb could not be started (is it installed?)";
        return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + stretched(std::chrono::seconds(30));
    // The number may come in pieces, and the newline shows that it is complete. Each poll waits
    // 100 ms at most, so the deadline is looked at even when nothing arrives.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{ready[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[16];
        const auto got = ::read(ready[0], buffer, sizeof buffer);
        // End of file or an error: no more of the number will come, so there is no use in waiting
        // for the deadline.
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        problem_ = "Xvfb did not start: " + fileText(log);
        end(server_);
        return;
    }
    // "99" and a newline become ":99", the form that DISPLAY and XOpenDisplay take.
    name_ = ":" + number.substr(0, number.find('\n'));
}

void XDisplay::startWindowManager() {
    const auto log = dir_.path() / "openbox.log";
    // Its own configuration folder: the window manager's defaults, not the user's settings.
    manager_ =
        spawnLogged({"openbox", "--sm-disable"},
                    environmentWith({"DISPLAY=" + name_, "XDG_CONFIG_HOME=" + dir_.path().string()}), log);
    if (manager_ < 0) {
        problem_ = "openbox could not be started (is it installed?)";
        return;
    }
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) {
        problem_ = "the display " + name_ + " took no connection";
        return;
    }
    // Asked for before the first check, since the server reports only the changes made after this
    // request.
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);  // told when it is named
    const auto deadline = std::chrono::steady_clock::now() + stretched(std::chrono::seconds(30));
    bool managed = false;
    while (!managed && running(manager_) && std::chrono::steady_clock::now() < deadline) {
        managed = managerNamed(display);
        if (managed) break;
        // Events left in the queue would make the wait below return at once, and the loop would
        // spin.
        while (XPending(display) > 0) {  // the root's property changes: read again below
            XEvent event;
            XNextEvent(display, &event);
        }
        // Woken by the next property change, or within a second to see whether openbox still runs.
        waitForServer(display,
                      std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    }
    XCloseDisplay(display);
    // Reached both when openbox ended early and when time ran out, so its log goes into the
    // message.
    if (!managed) problem_ = "openbox did not take the display: " + fileText(log);
}

namespace {
// Set in the environment of a child run on a test's own display.
constexpr const char* kOnDisplay = "VELMORA_TEST_ON_X_DISPLAY";
}  // namespace

namespace {
// The current test run again in a child on a display of its own, with or without a window manager.
void runCurrentTestOnOwnDisplay(XDisplay::WindowManager manager, void (*work)()) {
    // The child finds the marker in its environment and does the work here. Without this check it
    // would start a display and a child of its own, and so on without end.
    if (onTestDisplay()) return work();
    XDisplay x(manager);
    if (!x.started()) GTEST_SKIP() << "no X display for the test: " << x.problem();
    const auto run = runCurrentTestOnDisplay(x.name());
    EXPECT_EQ(run.exitCode, 0) << run.output;
}
}  // namespace

void runCurrentTestOnAFramingDesktop(void (*work)()) {
    runCurrentTestOnOwnDisplay(XDisplay::WindowManager::openbox, work);
}

void runCurrentTestOnABareDisplay(void (*work)()) {
    runCurrentTestOnOwnDisplay(XDisplay::WindowManager::none, work);
}

// Asks the display that DISPLAY names, which in a child run is the test's own. No connection
// counts as no window manager.
bool windowManagerRuns() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool runs = managerNamed(display);
    XCloseDisplay(display);
    return runs;
}

// Takes the display by name and does not look at DISPLAY, so a process outside that display can
// press its keys. True means that the keys were sent, not that a program acted on them.
bool pressControlAltL(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    const KeyCode keys[] = {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Alt_L),
                            XKeysymToKeycode(display, XK_l)};
    for (KeyCode key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
    // Released in reverse order, L first, so both modifiers are held for as long as L is down.
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
        XTestFakeKeyEvent(display, *key, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

// Sets the focus at the server without asking the window manager. The window must be viewable: the
// server answers with an error otherwise, and Xlib's default handler for errors ends the process.
void giveInputFocus(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Has its own connection, so to the server and the window manager the window belongs to another
// client than the code under test. Without a display the object stays empty and its methods return
// at once.
OtherProgramWindow::OtherProgramWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40, 40, 240, 120, 0, 0, 0);
    // Shown without taking the keyboard (a user time of 0): it gets the keyboard only when asked to.
    const long noUserTime = 0;
    // Set before the window is mapped, as the window manager looks at it when the window appears.
    // Xlib takes items of format 32 as an array of long, even where a long has 64 bits, hence the
    // type of the value.
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&noUserTime), 1);
    XSelectInput(display_, window_, StructureNotifyMask | VisibilityChangeMask);  // told as it shows
    XMapWindow(display_, window_);
    // Viewable before anything is asked of it (the input focus goes only to a viewable window).
    const auto deadline = std::chrono::steady_clock::now() + stretched(std::chrono::seconds(30));
    XWindowAttributes attributes{};
    // A window manager handles the map request in its own time, so the window may become viewable
    // well after XMapWindow returns.
    while (XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state != IsViewable &&
           std::chrono::steady_clock::now() < deadline) {
        while (XPending(display_) > 0) {  // its map and visibility changes: look again below
            XEvent event;
            XNextEvent(display_, &event);
        }
        waitForServer(display_,
                      std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    }
}

OtherProgramWindow::~OtherProgramWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

// Only a request, sent to the root window for the window manager to act on. XSync makes sure that
// the server has it, not that the window is active yet, so a caller has to wait for the effect.
void OtherProgramWindow::activate() {
    if (!display_) return;
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = window_;
    ask.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    ask.xclient.format = 32;
    ask.xclient.data.l[0] = 2;  // from a pager, as a user's own choice: no focus-stealing guard applies
    ask.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    XSync(display_, False);
}

// Goes past the window manager, so it also works on a bare display; it relies on the constructor
// having waited for the window to be viewable.
void OtherProgramWindow::takeInputFocus() {
    if (!display_) return;
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void OtherProgramWindow::click() {
    if (!display_) return;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window_, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // A window manager may have moved or framed the window, so its place is asked for now. Where
    // it still is at 40, 40 with 240 by 120 pixels, the click lands at 160, 100.
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    // The button events carry no position and act where the pointer is, so the move comes first;
    // -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void waitForServer(_XDisplay* display, std::chrono::steady_clock::time_point until) {
    XFlush(display);
    // Events that Xlib has already read into its queue no longer show on the connection, so poll
    // could sleep although there is something to handle.
    if (XPending(display) > 0) return;
    // Rounded down to whole milliseconds: with 0.6 ms left this is 0, and the function returns
    // without waiting.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    ::poll(&connection, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
}

// Only the presence of the variable counts, not its value.
bool onTestDisplay() {
    return std::getenv(kOnDisplay) != nullptr;
}

ChildRun runCurrentTestOnDisplay(const std::string& display) {
    // There is a current test only while one is running, so this must be called from within a
    // test.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> args = {
        "/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
    auto environment =
        environmentWith({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", std::string(kOnDisplay) + "=1"});
    auto argv = pointers(args);
    auto envp = pointers(environment);
    ChildRun run;
    int output[2];
    if (::pipe(output) != 0) return run;
    ::fcntl(output[0], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both copies are made before the original descriptor is closed; closed any earlier, there
    // would be nothing left to copy.
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    posix_spawn_file_actions_addclose(&actions, output[1]);
    pid_t child = -1;
    const bool spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    char buffer[4096];
    // Read to the end before waiting for the child: one that fills the pipe stops until somebody
    // reads, and a wait at that point would never return. The end comes only once all write ends
    // are closed, ours included.
    for (ssize_t got; spawned && (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(got));
    ::close(output[0]);
    int status = 0;
    // A child killed by a signal has no exit code, so `exitCode` then keeps its initial value.
    if (spawned && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace velmora::testing
