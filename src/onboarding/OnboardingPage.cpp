/*
 * Holds the wizard's fixed wording and turns stored page numbers into pages. The three text
 * lookups go through one helper, which uses the page's numeric value as an index into a constant
 * table. A number from outside becomes a page only through the range check in
 * onboardingPageFromRaw, and the lookups rely on that because they check nothing themselves.
 */
#include "onboarding/OnboardingPage.hpp"

namespace velmora {

namespace {

struct PageText {
    const char* caseName;
    const char* title;
    const char* body;
};

// Rows stand in enum order, so moving a page means moving its row too: restartLogic is 4 and must
// stay the fifth row. The welcome text's "Eight" counts the pages between welcome and done.
constexpr std::array<PageText, 10> kPageTexts{{
    {"welcome", "Welcome to Velmora", "Eight quick checks before your first listen. About a minute."},
    {"accessibility", "Enable Accessibility",
     "Lets Velmora reach into Logic to read your tracks and drive your plugins. In System Settings, turn on "
     "the switch next to Velmora. If Velmora is not in the list, click + and add it from your Applications "
     "folder."},
    {"screenRecording", "Enable Screen Recording",
     "Lets Velmora run more reliably across different Logic setups. In System Settings, turn on the switch "
     "next to Velmora. If Velmora is not in the list, click + and add it from your Applications folder."},
    {"installPluginFile", "Install the Velmora plugin",
     "Puts the Velmora Audio Unit in your plug-ins folder so Logic can load it."},
    {"restartLogic", "Restart Logic Pro",
     "Quit and reopen Logic so it picks up Velmora's new permission and plugin."},
    {"englishLogic", "Run Logic in English", "Velmora needs Logic running in English to read its menus."},
    {"verifyConnection", "Verify the connection to Logic",
     "Confirms Velmora can see your tracks inside Logic."},
    {"installPlugin", "Install Velmora on Stereo Out",
     "Drops Velmora on the Stereo Out so it can hear your mix."},
    {"listenTest", "Listen for a signal",
     "Velmora plays your project for a few seconds and checks that sound reaches it. Park the playhead over "
     "some audio first. Finish unlocks once it hears your project."},
    {"done", "You're wired in", "Setup is done. Next: one minute on how to get good results."},
}};

const PageText& textOf(OnboardingPage page) {
    return kPageTexts[static_cast<std::size_t>(rawValue(page))];
}

}  // namespace

std::optional<OnboardingPage> onboardingPageFromRaw(long long raw) {
    // Tested on the full long long before the cast narrows it to int; otherwise 4294967297 would
    // wrap to 1 and pass as accessibility.
    if (raw < 0 || raw > 9) return std::nullopt;
    return static_cast<OnboardingPage>(raw);
}

const char* caseName(OnboardingPage page) {
    return textOf(page).caseName;
}
const char* pageTitle(OnboardingPage page) {
    return textOf(page).title;
}
const char* pageBody(OnboardingPage page) {
    return textOf(page).body;
}

}  // namespace velmora
