#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "testing/TempDir.hpp"

struct _XDisplay;  // Xlib's display, without Xlib's macros in every test

namespace velmora::testing {

// A virtual X server of the test's own (Xvfb, on a display number the server picks, so tests may run
// side by side), with, when asked, a window manager that frames windows with a title bar and borders
// as a desktop does (openbox). Both end with the object.
class XDisplay {
  public:
    enum class WindowManager { none, openbox };
    explicit XDisplay(WindowManager manager = WindowManager::none, int width = 1600, int height = 900);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool started() const { return problem_.empty(); }
    // Why the server or the window manager did not start; empty once both run.
    const std::string& problem() const { return problem_; }
    // The display's name, as DISPLAY takes it (":12").
    const std::string& name() const { return name_; }
    // Ends the server (and the window manager) now, as a desktop session that ends or a server that
    // crashes would: every connection to it is lost.
    void stop();

  private:
    void startServer(int width, int height);
    void startWindowManager();

    TempDir dir_;
    std::string name_;
    std::string problem_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
};

// The outcome of this test program run again for one test, in a child process on an X display.
struct ChildRun {
    int exitCode = -1;
    std::string output;  // what the child wrote, standard output and error together
};

// Runs the current test again in a child process of this test program, with DISPLAY set to
// `display` and Qt's X11 platform in its environment; the child tells the run by `onTestDisplay()`
// and does the work on the display. Waits for the child to end.
ChildRun runCurrentTestOnDisplay(const std::string& display);

// Whether this process is such a child run, working on its test's own X display.
bool onTestDisplay();

// The whole of a test that works on a desktop framing its windows: in the child run, `work`; in the
// test itself, a display of its own with openbox (the test is skipped when none can be started) and
// the child run on it, which must end well.
void runCurrentTestOnAFramingDesktop(void (*work)());

// As runCurrentTestOnAFramingDesktop, on a display with no window manager: nothing frames, stacks or
// activates windows but the programs themselves.
void runCurrentTestOnABareDisplay(void (*work)());

// Presses Control-Alt-L and lets go on `display`, through the server's input path as the user's
// keyboard would; false when the display cannot be opened.
bool pressControlAltL(const std::string& display);

// Whether a window manager runs on this process's display.
bool windowManagerRuns();

// Moves the X server's input focus to `window` directly, as a tool such as `xdotool windowfocus` does.
void giveInputFocus(unsigned long window);

// A window of another program on the display this process uses (its own connection to the X server,
// so another client), mapped and handed the activation as a click on it would, which the window
// manager passes on. Closed with the object.
class OtherProgramWindow {
  public:
    OtherProgramWindow();
    ~OtherProgramWindow();
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;
    bool opened() const { return display_ != nullptr; }
    // Asks the window manager to make it the active window.
    void activate();
    // Moves the X server's input focus to it directly, past any window manager.
    void takeInputFocus();
    // A click of the first button in its middle, through the server's input path.
    void click();

  private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

// Waits until the X server has sent `display` something to read, or until `until`; returns at once
// when events are already queued.
void waitForServer(_XDisplay* display, std::chrono::steady_clock::time_point until);

}  // namespace velmora::testing
