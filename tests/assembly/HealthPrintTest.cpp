// "--print-health" through the program's own run of the assembled application, with a fresh profile
// and the stand-in backend: it prints the health document and quits through the termination, and it is
// no launch: neither launch event goes out and the once-per-account one stays unspent, while a plain
// launch from the same fresh profile sends both.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace velmora {
namespace {

TEST(HealthPrint, OnlyPrintsAndQuitsThroughTheTerminationAndIsNoLaunch) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool launch;
    };
    const std::vector<Case> cases{{"a health print", {"velmora", "--print-health"}, false},
                                  {"a launch", {"velmora"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::AssembledApplication a;
        // The launch's own events (the window's sign-in screen reports its showing either way).
        auto launchEvents = [&] {
            std::vector<std::string> launch;
            for (const auto& r : a.demo().backend.requests(sim::StandInBackend::kTrackEventPath)) {
                const auto type = r.json().value("event_type", "");
                if (type == "didadirad_app_opened" || type == "app_launch") launch.push_back(type);
            }
            return launch;
        };
        // A launch runs until its launch events have gone out, then the user quits.
        QTimer quitOnceLaunched;
        QObject::connect(&quitOnceLaunched, &QTimer::timeout, [&] {
            if (launchEvents().size() == 2) QCoreApplication::quit();
        });
        if (c.launch) quitOnceLaunched.start(20);
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        bound.start(120000 * testing::kWaitStretch);

        EXPECT_EQ(a.app->run(c.arguments), 0);
        quitOnceLaunched.stop();
        EXPECT_TRUE(a.delegate().terminated());
        EXPECT_EQ(a.defaults.object("Velmora.Onboarding.appOpenReported").has_value(), c.launch);
        if (c.launch) {
            auto sent = launchEvents();
            std::sort(sent.begin(), sent.end());
            EXPECT_EQ(sent, (std::vector<std::string>{"app_launch", "didadirad_app_opened"}));
            EXPECT_TRUE(a.output.empty());
        } else {
            EXPECT_TRUE(launchEvents().empty()) << launchEvents().front();
            EXPECT_NE(a.output.find("\"appName\""), std::string::npos) << a.output;
        }
    }
}

}  // namespace
}  // namespace velmora
