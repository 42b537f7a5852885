#pragma once

#include <array>
#include <optional>
#include <string>

namespace velmora {

// The ten pages of the setup wizard, in the order the user walks them.
enum class OnboardingPage {
    welcome = 0,
    accessibility = 1,
    screenRecording = 2,
    installPluginFile = 3,
    restartLogic = 4,
    englishLogic = 5,
    verifyConnection = 6,
    installPlugin = 7,
    listenTest = 8,
    done = 9,
};

inline constexpr std::array<OnboardingPage, 10> kAllOnboardingPages{
    OnboardingPage::welcome,          OnboardingPage::accessibility,
    OnboardingPage::screenRecording,  OnboardingPage::installPluginFile,
    OnboardingPage::restartLogic,     OnboardingPage::englishLogic,
    OnboardingPage::verifyConnection, OnboardingPage::installPlugin,
    OnboardingPage::listenTest,       OnboardingPage::done};

inline int rawValue(OnboardingPage page) {
    return static_cast<int>(page);
}
// Only 0 to 9 name a page.
std::optional<OnboardingPage> onboardingPageFromRaw(long long raw);
// The case name that telemetry and log lines use ("restartLogic").
const char* caseName(OnboardingPage page);
const char* pageTitle(OnboardingPage page);
const char* pageBody(OnboardingPage page);

// The state of one page's check, drawn by the wizard view.
struct PageProbeState {
    enum class Kind { idle, probing, passed, failed };
    Kind kind = Kind::idle;
    std::string text;      // probing and passed
    std::string headline;  // failed
    std::string detail;    // failed

    static PageProbeState idle() { return {}; }
    static PageProbeState probing(std::string text) { return {Kind::probing, std::move(text), {}, {}}; }
    static PageProbeState passed(std::string text) { return {Kind::passed, std::move(text), {}, {}}; }
    static PageProbeState failed(std::string headline, std::string detail) {
        return {Kind::failed, {}, std::move(headline), std::move(detail)};
    }
    bool isPassed() const { return kind == Kind::passed; }
    bool isFailed() const { return kind == Kind::failed; }
    bool operator==(const PageProbeState&) const = default;
};

}  // namespace velmora
