// The assembled application's product events as the stand-in backend receives them: the sign-in
// funnel posts anonymously even once the user is signed in, the setup wizard's events carry the
// version headers and token of every backend request, and the machine's system version is the
// operating system's own, not the kernel's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AssembledApplication.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "ui/OnboardingController.hpp"
#include "ui/SignInState.hpp"

namespace velmora {
namespace {

using Requests = std::vector<sim::RecordedRequest>;

Requests eventsOf(testing::AssembledApplication& a, const std::string& type, const std::string& action = {}) {
    Requests found;
    for (const auto& r : a.demo().backend.requests(sim::StandInBackend::kTrackEventPath)) {
        const auto body = r.json();
        if (body.value("event_type", "") != type) continue;
        if (!action.empty() && body["metadata"].value("action", "") != action) continue;
        found.push_back(r);
    }
    return found;
}

TEST(TelemetrySenders, TheFunnelPostsAnonymouslyAndTheWizardWithTheTokenAndVersionHeaders) {
    testing::AssembledApplication a([](Application::Options& o) { o.signInDemoAccount = false; });
    a.launch();
    SignInState* signIn = a.delegate().signInState();
    ASSERT_NE(signIn, nullptr);
    if (signIn->mode() != "sign_in") signIn->switchMode();
    signIn->setEmail(QString::fromUtf8(sim::DemoSession::kDemoEmail));
    signIn->setPassword(QString::fromStdString(a.demo().demoPassword()));
    signIn->submit();
    ASSERT_TRUE(a.runUntil([&] { return !eventsOf(a, "app_auth", "signed_in").empty(); }));
    ASSERT_TRUE(a.delegate().authService()->state().isAuthenticated);

    // Every step of the funnel, the one after the sign-in included, goes out without a token or the
    // version headers.
    const auto funnel = eventsOf(a, "app_auth");
    ASSERT_GE(funnel.size(), 2u);
    for (const auto& r : funnel) {
        SCOPED_TRACE(r.json().dump());
        EXPECT_FALSE(r.header("Authorization"));
        EXPECT_FALSE(r.header("X-Velmora-Version"));
    }

    // The setup wizard's events carry the version headers, and the signed-in user's token once there
    // is one: a page passed after the sign-in reports with both.
    auto* wizard = a.delegate().onboarding();
    ASSERT_NE(wizard, nullptr);
    for (int page = 0; page < 2 && wizard->canAdvance(); ++page) wizard->advance();
    ASSERT_TRUE(a.runUntil([&] { return !eventsOf(a, "setup_step_completed").empty(); }));
    const auto step = eventsOf(a, "setup_step_completed").back();
    const auto token = step.header("Authorization");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->rfind("Bearer ", 0), 0u) << *token;
    EXPECT_GT(token->size(), std::string("Bearer ").size());
    EXPECT_EQ(step.header("X-Velmora-Version"), ServiceGraph::appVersion());
    EXPECT_TRUE(step.header("X-Velmora-Logic-Version"));

    // The wizard reports its first showing with this machine's description.
    ASSERT_TRUE(a.runUntil([&] { return !eventsOf(a, "didadirad_first_launch").empty(); }));
    const auto wizardShown = eventsOf(a, "didadirad_first_launch").back();
    EXPECT_EQ(wizardShown.header("X-Velmora-Version"), ServiceGraph::appVersion());

    // The system version is the one the application behaves as: the simulated Mac's.
    const auto system = a.demo().world.desktop.version();
    const std::string expected = system ? std::to_string(system->majorVersion) + "." +
                                              std::to_string(system->minorVersion) + "." +
                                              std::to_string(system->patchVersion)
                                        : std::string("0.0.0");
    EXPECT_EQ(wizardShown.json()["metadata"]["macos_version"], expected);
}

}  // namespace
}  // namespace velmora
