// The program entry: Qt's application object and the assembled application on it. By default the
// application runs on its embedded world (the simulated workstation with the demo song and the
// stand-in services); "--hosted" or VELMORA_SERVICES=hosted points the backend, the sign-in service
// and the update feed at the maker's real services instead, and "--fresh" starts the demo from an
// empty profile.
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "adapters/StderrLog.hpp"
#include "app/SingleInstance.hpp"
#include "assembly/Application.hpp"
#include "base/StandardStreams.hpp"
#include "support/AppVersion.hpp"

namespace {

bool hasDisplay() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    // A stream the caller closed would be taken by the display connection or a log file, and what is
    // printed would go into it.
    openClosedStandardStreams();
    bool printHealth = false;
    for (int i = 1; i < argc; ++i) printHealth = printHealth || std::string(argv[i]) == "--print-health";
    if (!hasDisplay()) {
        if (!printHealth) {
            std::fprintf(
                stderr,
                "Velmora needs a display. Without one, run it on Qt's offscreen platform:\n"
                "  QT_QPA_PLATFORM=offscreen %s\n"
                "(the window is then drawn off screen; --print-health prints the health document and "
                "quits).\n",
                argv[0]);
            return 2;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    Log::install(std::make_shared<StderrLog>());
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Velmora");
    QApplication::setApplicationVersion(QString::fromStdString(appVersion()));
    QGuiApplication::setDesktopFileName("velmora");

    SingleInstance instance;
    if (!printHealth && !instance.becomePrimary()) {
        std::fprintf(stderr, "Velmora is already running; its window was brought forward.\n");
        return 0;
    }

    Application application(Application::optionsFrom(QApplication::arguments()));
    return application.run(QApplication::arguments(), &instance);
}
