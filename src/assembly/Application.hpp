#pragma once

#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpClient.hpp"
#include "platform/MediaAuthorization.hpp"
#include "platform/Microphone.hpp"
#include "platform/OperatingSystem.hpp"

namespace velmora {

class AppDelegate;
class ServiceGraph;
class SingleInstance;
class Defaults;
namespace sim {
class DemoSession;
}

// The whole application put together: the ports and their adapters, the simulated workstation
// with the stand-in services or the maker's hosted services, the service graph, the application
// delegate and its window. The program builds one and runs Qt's event loop; the window and
// end-to-end tests build the same one on the offscreen platform, so what they drive is what a
// user gets.
class Application {
  public:
    enum class Services {
        embedded,  // the stand-in backend, sign-in service and update feed, in this process
        hosted,    // the maker's real services (the workstation stays simulated here)
    };

    struct Options {
        Services services = Services::embedded;
        // The support folder; none: the environment's (VELMORA_SUPPORT_DIR), else the platform's for
        // the hosted services and "Velmora-demo" beside it for the embedded ones.
        std::optional<std::filesystem::path> supportFolder;
        // Starts the embedded services from an empty profile: what the application wrote in that
        // folder is removed first, when an embedded run created the folder. The hosted profile is
        // never emptied (the embedded services never run on it), nor a relative or linked folder,
        // nor a profile that another running application holds (each holds its own while it lives).
        bool fresh = false;
        // The loopback server's port for the companion plug-in; 0 takes a free one.
        std::uint16_t serverPort = 51234;
        // Where "--print-health" writes; standard output when none.
        std::function<void(const std::string&)> writeOutput;
        // The demo account signs in by itself once the window is up (embedded services only).
        bool signInDemoAccount = true;
        // The simulated workstation's clock follows real time from a timer on the main thread.
        // Off, the clock moves only when the caller advances it.
        bool followRealTime = true;
        // The user defaults; none: a file in the profile (embedded) or the platform's file (hosted).
        Defaults* defaults = nullptr;
        // Whether the hot key is watched for on the X11 display when there is one.
        bool systemHotKey = true;
        // Makes the microphone of each dictation; none: the sound server's default input.
        std::function<std::unique_ptr<Microphone>()> microphone;
        // The desktop's microphone and speech-recognition permissions; none: the simulated
        // desktop's, where the demo user has allowed both.
        MediaAuthorization* mediaAuthorization = nullptr;
        // The macOS version of the simulated Mac (an older one dictates with the recogniser engine,
        // and every report names it); none: the simulated Mac's own.
        std::optional<OperatingSystemVersion> systemVersion;
        // The running version the release note's rule is asked with (a start as a release whose note
        // this build carries); none: the built version. Not read from the command line.
        std::optional<std::string> releaseNoteVersion;
        // The update check's HTTP client; none: the application's.
        HttpClient* updateCheckHttp = nullptr;
    };

    // Reads the options from the command line and the environment: "--hosted" or
    // VELMORA_SERVICES=hosted, "--fresh", VELMORA_SYSTEM_VERSION (such as 15.5).
    static Options optionsFrom(const QStringList& arguments);
    // A system version written as one to three numbers ("15.5" is 15.5.0); none for anything else.
    static std::optional<OperatingSystemVersion> systemVersionFrom(std::string_view text);

    // A QApplication must exist. Builds everything and starts nothing.
    explicit Application(Options options);
    // Ends what runs in the reverse order of starting, then goes.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The launch sequence: the delegate's launch, the companion instances posting to the loopback
    // server, and the demo account's sign-in.
    void launch(const QStringList& arguments);
    // What runs once the event loop has returned (Qt's aboutToQuit); idempotent.
    void terminate();
    // Runs the application on Qt's event loop as the program does: launches it once the loop runs,
    // brings the window forward when `instance` hears of a second launch, and returns the loop's
    // code once the user quits (closing the window only hides it), or SIGTERM or SIGINT asks it to
    // quit as Quit does, everything ended.
    int run(const QStringList& arguments, SingleInstance* instance = nullptr);

    AppDelegate& delegate();
    ServiceGraph& graph();
    sim::DemoSession& demo();
    const Options& options() const;

  private:
    // The demo's stand-in for Logic's own Quit and the Dock: a menu that quits and reopens the
    // simulated Logic.
    void addSimulatedLogicMenu();
    // The simulated desktop's installer: a plug-in package it is asked to open goes into the plug-in
    // folder under the package installer's rules; when it cannot, a dialog and a log line say why.
    void installOpenedPackage(const std::string& path);

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace velmora
