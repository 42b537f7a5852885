/*
 * Exercises the setup wizard page by page against a simulated desktop, together with the stored
 * flags that outlive a session, the probe for Logic's language and the wizard's view.
 * WizardFixture owns the simulated world and hands the controller callbacks that write into the
 * fixture's own lists. A check runs in two steps: its job waits in `background` until the test
 * runs it, and its outcome reaches the page when the main queue is drained. Tests use that gap to
 * reorder jobs, leave the page in between, or make a job throw. Defaults persist across
 * controllers of one fixture, which is how a second session is played.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>
#include <filesystem>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QuickRenderHarness.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "adapters/SignedPackageInstaller.hpp"
#include "base/Time.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/LogicLanguageProbe.hpp"
#include "onboarding/OnboardingFlags.hpp"
#include "sim/SimWorld.hpp"
#include "sim/desktop/SimPackageInstaller.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/controls/SimMenus.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "sim/permissions/SimulatedScreenCapturePermission.hpp"
#include "testing/AllocationFailure.hpp"
#include "testing/DecimalCommaLocale.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"
#include "ui/OnboardingController.hpp"

using namespace velmora;

namespace {

using Page = OnboardingPage;
using Kind = PageProbeState::Kind;

// One event as the controller sent it, held as a copy so that a test can look at it after the page
// has moved on.
struct SentEvent {
    std::string type;
    nlohmann::json metadata;
};

// The wizard on the simulated desktop: Logic running, Accessibility trusted, Screen Recording off.
struct WizardFixture {
    explicit WizardFixture(sim::Scenario scenario = sim::Scenario::standard()) : world(std::move(scenario)) {}

    // Declared first because the inspector below is built from it, and because members are
    // destroyed in reverse order: the world outlives what refers to it.
    sim::SimWorld world;
    LogicInspector inspector{velmora::testing::logicServices(world)};
    // Background checks wait here until the test runs them.
    std::vector<std::function<void()>> background;
    MemoryDefaults defaults;
    sim::SimulatedScreenCapturePermission screen{false};
    std::vector<SentEvent> events;
    std::vector<std::vector<std::string>> reports;  // thread, tool, input JSON, output
    // The companion instances' posts as the listen test reads them.
    std::map<std::string, TrackAnalysisState> table;
    // The place the application claims to run from. A test that needs another one changes it
    // before make().
    std::string bundlePath = "/Applications/Velmora.app";
    // The plug-in folder and the package the version check names (none: it names none, also after
    // a refresh unless `packageAfterRefresh` says otherwise).
    velmora::testing::TempDir pluginFolder;
    // Built on the folder above, so the folder must stay declared before it.
    sim::SimPackageInstaller installer{pluginFolder.path()};
    std::optional<PluginPackageSource> package =
        PluginPackageSource{"https://velmora.app/downloads/Velmora-Plugin-1.5.0.pkg", "1.5.0"};
    std::optional<PluginPackageSource> packageAfterRefresh;
    // make() reads this pointer and the next while it builds the environment; setting them later
    // has no effect on a wizard that already exists.
    PackageInstaller* installerInUse = nullptr;  // none: `installer`
    LogicInspector* inspectorInUse = nullptr;    // none: `inspector`
    // Counts how often the controller asked for fresh version information.
    int refreshes = 0;
    // Declared last, so it is destroyed first, while the world, the defaults and the lists its
    // callbacks write to still exist.
    std::unique_ptr<OnboardingController> wizard;

    // Builds a controller over the fixture's present state. A second call replaces the first
    // controller, so references to the old one must not be used afterwards, while defaults, events
    // and world carry over; this is how a later launch is played. The callbacks capture `this`, so
    // the fixture must stay where it is.
    OnboardingController& make() {
        OnboardingEnvironment env{defaults,
                                  world.clock,
                                  world.main,
                                  world.ax,
                                  screen,
                                  world.desktop,
                                  [this] { return LogicInspector::findLogic(world.desktop); },
                                  bundlePath,
                                  [this](const std::string& type, const nlohmann::json& metadata) {
                                      events.push_back({type, metadata});
                                  },
                                  inspectorInUse ? inspectorInUse : &inspector,
                                  [this](std::function<void()> job) { background.push_back(std::move(job)); },
                                  [this](const std::string& thread, const std::string& tool,
                                         const std::string& input, const std::string& output) {
                                      reports.push_back({thread, tool, input, output});
                                  },
                                  [this] { return table; },
                                  [] {
                                      return nlohmann::json{{"os", "sim"}};
                                  }};
        // Asks the installer on each call, so an installation that finishes while the page is
        // polling is noticed.
        env.installedPluginVersion = [this] { return installer.installedVersion(); };
        env.pluginPackage = [this] { return package; };
        // The new package is in place at once, but `done` is posted and not called. A test
        // therefore has to drain the main queue before the controller continues after a refresh.
        env.refreshVersions = [this](std::function<void()> done) {
            ++refreshes;
            if (packageAfterRefresh) package = packageAfterRefresh;
            world.main.post(std::move(done));
        };
        env.packageInstaller = installerInUse ? installerInUse : &installer;
        wizard = std::make_unique<OnboardingController>(std::move(env));
        return *wizard;
    }
    // A companion reading at `peakDbfs` posted now, then a second passes: a reading from before a test.
    void seedEarlierReading(double peakDbfs) {
        auto& old = table["old"];
        old.id = "old";
        // The time stamp is taken before the clock moves on, which makes this reading older than
        // anything a test starts afterwards.
        old.lastUpdateTime = world.clock.now();
        old.analysis = AudioAnalysisSummary{};
        old.analysis->peakDbfs = peakDbfs;
        world.clock.advanceSeconds(1);
    }
    // Runs the queued background checks in order and applies their outcomes.
    void runBackground() {
        // Goes round again because an outcome applied by the drain may queue another job.
        while (!background.empty()) {
            // The list is taken out before its jobs run, so a job that queues another one does not
            // change the vector being walked.
            auto jobs = std::exchange(background, {});
            for (auto& job : jobs) job();
            world.main.drain();
        }
    }
    void tick(double seconds = 0.5) {
        // The clock moves first, so that the drain finds a poll that fell due within this step.
        world.clock.advanceSeconds(seconds);
        world.main.drain();
    }
    std::vector<SentEvent> eventsOf(const std::string& type) const {
        std::vector<SentEvent> out;
        for (const auto& e : events)
            if (e.type == type) out.push_back(e);
        return out;
    }
    // Walks forward from welcome to the page, marking each check passed on the way.
    void walkTo(Page target) {
        auto& w = *wizard;
        // Needs a wizard from make() and a target that is not behind the current page; advance()
        // does nothing on the last page, so a target already passed would keep the loop going. A
        // page that can be left as it is, such as a refused Screen Recording, is skipped without
        // being marked passed and so reports its failure.
        while (w.currentPage() != target) {
            if (!w.canAdvance()) w.setProbeState(w.currentPage(), PageProbeState::passed("ok"));
            w.advance();
        }
    }
};

// Gives the simulated Logic a menu bar with these titles.
void addMenuBar(sim::SimWorld& world, const std::vector<std::string>& titles) {
    // Adds a component that supplies the bar. A caller that wants this bar alone first switches
    // off the one the mixer provides.
    auto menus = std::make_shared<sim::SimMenus>(world.logic);
    std::vector<sim::SimMenuBarMenu> bar;
    for (const auto& title : titles) bar.push_back({title, {}});
    menus->setMenuBar(std::move(bar));
    world.logic.addComponent(menus);
    // The refresh comes last, once the new bar is in place.
    world.logic.refresh();
}

// The simulated desktop's accessibility, except that one call, counted from the first, throws, as a
// failing accessibility call or memory running out in one does.
class ThrowingAccessibility final : public AXBackend {
  public:
    explicit ThrowingAccessibility(AXBackend& inner) : inner_(inner) {}
    // Counts from construction on, so calls made while walking to a page are included. Tests arm
    // the n-th call from now with throwAt = calls + n.
    int calls = 0;
    int throwAt = 0;  // the call that throws; 0: none
    // Logic's windows cannot be found (no window list, main or focused window, nor one at a point),
    // while its keyboard still works: Space is then what starts and stops playback.
    bool windowsHidden = false;

    // The comma runs step() first. When it throws, the inner call is not made, so the simulated
    // Logic is left as it was before this call.
    AXElement applicationElement(Pid pid) override { return step(), inner_.applicationElement(pid); }
    AXResult<AXValue> copyAttributeValue(const AXElement& e, std::string_view a) override {
        // Counted before the window check, so a call that is answered with a failure still has its
        // number.
        step();
        if (windowsHidden && (a == "AXWindows" || a == "AXMainWindow" || a == "AXFocusedWindow"))
            return AXResult<AXValue>::failure(AXError::CannotComplete);
        return inner_.copyAttributeValue(e, a);
    }
    AXError setAttributeValue(const AXElement& e, std::string_view a, const AXValue& v) override {
        return step(), inner_.setAttributeValue(e, a, v);
    }
    AXResult<bool> isAttributeSettable(const AXElement& e, std::string_view a) override {
        return step(), inner_.isAttributeSettable(e, a);
    }
    AXResult<std::vector<AXResult<AXValue>>> copyMultipleAttributeValues(const AXElement& e,
                                                                         const std::vector<std::string>& a,
                                                                         bool stop) override {
        return step(), inner_.copyMultipleAttributeValues(e, a, stop);
    }
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& e) override {
        return step(), inner_.copyAttributeNames(e);
    }
    AXResult<std::vector<std::string>> copyActionNames(const AXElement& e) override {
        return step(), inner_.copyActionNames(e);
    }
    AXError performAction(const AXElement& e, std::string_view a) override {
        return step(), inner_.performAction(e, a);
    }
    AXResult<AXElement> copyElementAtPosition(const AXElement& app, Point point) override {
        step();
        // A look-up by point would be another way to reach a window, so it has to fail along with
        // the window attributes.
        if (windowsHidden) return AXResult<AXElement>::failure(AXError::CannotComplete);
        return inner_.copyElementAtPosition(app, point);
    }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& e, std::string_view a,
                                                      const AXValue& p) override {
        return step(), inner_.copyParameterizedAttributeValue(e, a, p);
    }
    AXError setMessagingTimeout(const AXElement& e, double seconds) override {
        return step(), inner_.setMessagingTimeout(e, seconds);
    }
    AXResult<Pid> pidOf(const AXElement& e) override { return step(), inner_.pidOf(e); }
    bool isProcessTrusted(bool prompt) override { return step(), inner_.isProcessTrusted(prompt); }

  private:
    void step() {
        // The comparison is for equality: the chosen call throws once and later calls go through,
        // so a second run needs no reset. The count is at least 1 here, which is why a throwAt of
        // 0 never matches.
        if (++calls == throwAt) throw std::runtime_error("The accessibility call failed.");
    }
    AXBackend& inner_;
};

// Loads the wizard's view over `wizard` at 760 × 600; on failure, the harness's errors.
::testing::AssertionResult loadWizardView(velmora::testing::QuickRenderHarness& harness,
                                          OnboardingController& wizard) {
    // Returning an AssertionResult lets ASSERT_TRUE print the harness's errors when the view does
    // not load.
    if (harness.load("OnboardingWizardView", {{"controller", QVariant::fromValue<QObject*>(&wizard)}}, 760,
                     600))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << harness.errors().toStdString();
}

}  // namespace

TEST(OnboardingController, FreshWizardStartsOnWelcomeAndWelcomeAdvancesSilently) {
    WizardFixture f;
    auto& w = f.make();
    EXPECT_EQ(w.currentPage(), Page::welcome);
    // Welcome, eight steps and the closing page make ten.
    EXPECT_EQ(w.probeStates().size(), 10u);
    for (const auto& [page, state] : w.probeStates())
        EXPECT_EQ(state, PageProbeState::idle()) << caseName(page);
    EXPECT_TRUE(w.canAdvance());
    EXPECT_FALSE(w.canGoBack());
    w.advance();
    EXPECT_EQ(w.currentPage(), Page::accessibility);
    // Welcome is not a step: leaving it sends no event and stores no page to resume on.
    EXPECT_TRUE(f.events.empty());
    EXPECT_FALSE(f.defaults.object(OnboardingFlags::kResumePageKey));
    EXPECT_EQ(w.primaryButtonTitle(), "Next");
}

TEST(OnboardingController, AccessibilityPassesAtOnceOrPromptsAndPollsOrAsksToMoveTheApp) {
    {  // already trusted: no prompt, no poll
        WizardFixture f;
        // Entering the page runs the check, so no button has to be pressed for the pass.
        f.make().advance();
        EXPECT_EQ(f.wizard->probeState(Page::accessibility).kind, Kind::passed);
        EXPECT_FALSE(f.wizard->accessibilityPollRunning());
        EXPECT_EQ(f.world.ax.trustPrompts(), 0u);
    }
    {  // untrusted: one prompt, probing, passed on the first tick after the grant
        WizardFixture f;
        f.world.ax.setTrusted(false);
        auto& w = f.make();
        w.advance();
        EXPECT_EQ(w.probeState(Page::accessibility).kind, Kind::probing);
        EXPECT_EQ(f.world.ax.trustPrompts(), 1u);
        EXPECT_FALSE(w.canAdvance());
        // A tick without a grant changes nothing; the poll has to survive it to see the grant on
        // the next one.
        f.tick();
        EXPECT_EQ(w.probeState(Page::accessibility).kind, Kind::probing);
        f.world.ax.setTrusted(true);
        f.tick();
        EXPECT_EQ(w.probeState(Page::accessibility), PageProbeState::passed("Accessibility trust granted."));
        EXPECT_FALSE(w.accessibilityPollRunning());
        EXPECT_TRUE(w.canAdvance());
    }
    // One path lies on a mounted volume, the other is where macOS runs a translocated copy of an
    // app. On either, the page asks to move the app first and neither prompts for trust nor polls
    // for it.
    for (const char* path :
         {"/Volumes/Velmora/Velmora.app", "/private/var/folders/x/AppTranslocation/A/Velmora.app"}) {
        WizardFixture f;
        f.world.ax.setTrusted(false);
        f.bundlePath = path;
        auto& w = f.make();
        w.advance();
        EXPECT_EQ(w.probeState(Page::accessibility).headline, "Move Velmora to Applications first") << path;
        EXPECT_EQ(f.world.ax.trustPrompts(), 0u);
        EXPECT_FALSE(w.accessibilityPollRunning());
        EXPECT_FALSE(w.canAdvance());
    }
}

TEST(OnboardingController, RefusedScreenRecordingMayBeSkippedAndPassesWhenGrantedLater) {
    WizardFixture f;
    auto& w = f.make();
    w.advance();
    w.advance();  // accessibility passed (trusted)
    ASSERT_EQ(w.currentPage(), Page::screenRecording);
    EXPECT_EQ(w.probeHeadline(), "Screen recording isn't on yet");
    // Unlike Accessibility, a refusal here does not block Next, although the page keeps polling
    // for a later grant.
    EXPECT_TRUE(w.canAdvance());
    EXPECT_TRUE(w.screenRecordingPollRunning());
    f.screen.setGranted(true);
    f.tick();
    EXPECT_EQ(w.probeText(), "Screen recording enabled. Click Next.");
    EXPECT_FALSE(w.screenRecordingPollRunning());

    // Skipping a refusal reports the failure and leaves the resume page where it was.
    f.screen.setGranted(false);
    // Going back and forward enters the page anew, so the check runs again and finds the
    // permission gone.
    w.goBack();
    w.advance();
    ASSERT_EQ(w.currentPage(), Page::screenRecording);
    // Earlier steps have already stored a page, so the value is compared with what it was before
    // the skip and not with an absent one.
    const auto resumeBefore = OnboardingFlags::resumePageRaw(f.defaults);
    f.events.clear();
    w.advance();
    ASSERT_EQ(f.events.size(), 1u);
    const auto& m = f.events[0].metadata;
    EXPECT_EQ(f.events[0].type, "setup_step_completed");
    // The step number is the page's raw value: accessibility is 1 and screenRecording is 2.
    EXPECT_EQ(m["step"], 2);
    EXPECT_EQ(m["step_name"], "screenRecording");
    EXPECT_EQ(m["pass"], false);
    EXPECT_EQ(m["failure"], "Screen recording isn't on yet");
    EXPECT_EQ(m["advanced_past_failure"], true);
    EXPECT_EQ(OnboardingFlags::resumePageRaw(f.defaults), resumeBefore);
}

TEST(OnboardingController, PassedStepStoresTheNextPageAndReportsItsDuration) {
    WizardFixture f;
    auto& w = f.make();
    w.advance();
    // Nothing but the test moves the simulated clock, so 2.5 seconds on the page come out as
    // exactly 2500 milliseconds.
    f.world.clock.advanceSeconds(2.5);
    w.advance();
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(
        f.events[0].metadata,
        (nlohmann::json{{"step", 1}, {"step_name", "accessibility"}, {"duration_ms", 2500}, {"pass", true}}));
    // The stored page is the one to continue on, so passing step 1 stores 2, the Screen Recording
    // page.
    EXPECT_EQ(OnboardingFlags::resumePageRaw(f.defaults), 2);
}

TEST(OnboardingController, RestartPagePassesOnlyOnANewLogicProcessAndReportsEachNewHeadlineOnce) {
    WizardFixture f;
    auto& w = f.make();
    w.wizardDidAppear();
    f.walkTo(Page::restartLogic);
    // The process that runs when the page is entered is remembered; the check passes once Logic
    // runs under another process number.
    EXPECT_EQ(w.logicPidAtRestart(), sim::SimLogic::kPid);
    f.events.clear();

    // The user brings Logic forward to quit it: an activation is no launch and checks nothing.
    f.world.desktop.setFrontmost(sim::SimLogic::kPid);
    f.world.main.drain();
    EXPECT_EQ(w.probeState(Page::restartLogic), PageProbeState::idle());
    EXPECT_TRUE(f.eventsOf("setup_step_completed").empty());

    w.checkLogicRestarted();
    // The second press gives the same headline as the first, so it sends no further event. A
    // different headline later does send one.
    w.checkLogicRestarted();
    EXPECT_EQ(w.probeHeadline(), "Logic hasn't been restarted yet");
    EXPECT_EQ(w.probeDetail(), "Logic is still on PID 4242. Press Cmd+Q in Logic, reopen it, and come back.");
    ASSERT_EQ(f.eventsOf("setup_step_completed").size(), 1u);  // the same headline twice is sent once

    // With Logic gone, the old headline stays until the check is run by hand, which then reports
    // the new reason as a second event.
    f.world.logic.quit();
    f.world.main.drain();
    EXPECT_EQ(w.probeHeadline(), "Logic hasn't been restarted yet") << "a termination checks nothing";
    w.checkLogicRestarted();
    EXPECT_EQ(w.probeHeadline(), "Logic Pro isn't running");
    EXPECT_EQ(f.eventsOf("setup_step_completed").size(), 2u);
    EXPECT_EQ(f.events.back().metadata["failure"], "Logic Pro isn't running");

    // Logic opens again as a new process; its launch runs the check by itself.
    const Pid relaunched = f.world.addApplication("Logic Pro", sim::SimLogic::kBundleIdentifier);
    f.world.main.drain();
    EXPECT_EQ(w.probeState(Page::restartLogic),
              PageProbeState::passed("Logic Pro relaunched on PID " + std::to_string(relaunched) +
                                     ". Click Next."));

    // Going back to the page captures the running process again and starts afresh.
    w.advance();
    ASSERT_EQ(w.currentPage(), Page::englishLogic);
    // Entering the page once more takes the relaunched process as the new starting point, so the
    // earlier pass no longer counts and Logic would have to be restarted again.
    w.goBack();
    EXPECT_EQ(w.currentPage(), Page::restartLogic);
    EXPECT_EQ(w.probeState(Page::restartLogic), PageProbeState::idle());
    EXPECT_EQ(w.logicPidAtRestart(), relaunched);
}

TEST(OnboardingController, RestartPageEnteredWithoutLogicPassesOnceLogicRuns) {
    WizardFixture f;
    // Logic is stopped before the page is entered, so there is no process to compare with and
    // whichever one runs at the check is accepted.
    f.world.logic.quit();
    auto& w = f.make();
    f.walkTo(Page::restartLogic);
    EXPECT_FALSE(w.logicPidAtRestart());
    f.world.logic.launch();
    w.checkLogicRestarted();
    EXPECT_EQ(w.probeText().toStdString(),
              "Logic Pro relaunched on PID " + std::to_string(f.world.logic.pid()) + ". Click Next.");
}

TEST(OnboardingController, EnglishCheckTrustsLogicsLanguageAndReadsTheMenuBarWithout) {
    struct Case {
        std::string language;
        bool running;
        PageProbeState::Kind kind;
        std::string headline;
        std::string detailPart;
    };
    // A reported regional form such as en-GB counts as English. A reported "de" is enough to fail
    // and is named in the detail. When Logic is not running, that comes before the language, even
    // though the scenario says "en".
    for (const auto& c : {Case{"en-GB", true, Kind::passed, "", ""},
                          Case{"de", true, Kind::failed, "Logic isn't in English", "language (language de)"},
                          Case{"", true, Kind::failed, "Couldn't read Logic's menu bar", "Quit Logic"},
                          Case{"en", false, Kind::failed, "Logic Pro isn't running", "Open Logic Pro"}}) {
        sim::ScenarioBuilder builder;
        builder.tracks(2).language(c.language);
        if (!c.running) builder.notRunning();
        WizardFixture f(builder.build());
        if (c.language.empty()) {
            // Logic shows no menu bar at all.
            f.world.logic.mixer().config().providesMenuBar = false;
            f.world.logic.refresh();
        }
        auto& w = f.make();
        f.walkTo(Page::englishLogic);
        EXPECT_EQ(w.actionButtonTitle(), "Check Logic's language");
        w.runPageAction();
        // The probing text appears with the press, while the job is still waiting in `background`.
        EXPECT_EQ(w.probeText(), "Reading Logic's menu bar…");
        f.runBackground();
        const auto state = w.probeState(Page::englishLogic);
        EXPECT_EQ(state.kind, c.kind) << c.language;
        EXPECT_EQ(state.headline, c.headline) << c.language;
        EXPECT_NE(state.detail.find(c.detailPart), std::string::npos) << state.detail;
        // A failure changes the second button into the way to the language settings, and the
        // headline doubles as the reason in the event.
        if (state.isFailed()) {
            EXPECT_EQ(w.secondaryButtonTitle(), "Open Language & Region");
            EXPECT_EQ(f.events.back().metadata["failure"], c.headline);
        }
    }
}

TEST(OnboardingController, LateResultOfAnOlderRunDoesNotOverwriteTheNewerOne) {
    WizardFixture f(sim::ScenarioBuilder().tracks(2).language("en").build());
    auto& w = f.make();
    f.walkTo(Page::englishLogic);
    w.runEnglishLogicCheck();  // the older run
    w.runEnglishLogicCheck();  // the newer run
    ASSERT_EQ(f.background.size(), 2u);
    // The two jobs are moved out so that the newer one can be run and applied before the older
    // one.
    auto older = std::move(f.background[0]);
    auto newer = std::move(f.background[1]);
    f.background.clear();
    newer();
    f.world.main.drain();
    EXPECT_TRUE(w.probeState(Page::englishLogic).isPassed());
    // Logic's language is changed in between, so the older run would now find French and fail the
    // page. The page staying passed shows that its result was dropped and not merely equal.
    f.world.logic.state().language = "fr";
    older();
    f.world.main.drain();
    EXPECT_TRUE(w.probeState(Page::englishLogic).isPassed());

    // Leaving the page also retires a run still in flight.
    w.runEnglishLogicCheck();
    w.goBack();
    // Going back put the restart page into its idle state, which blocks Next, so a pass is set to
    // get forward again.
    w.setProbeState(Page::restartLogic, PageProbeState::passed("ok"));
    w.advance();
    ASSERT_EQ(w.currentPage(), Page::englishLogic);
    f.runBackground();
    // The job ran to its end, but the page was left after it started, so its outcome does not
    // appear on the newly entered page.
    EXPECT_EQ(w.probeState(Page::englishLogic), PageProbeState::idle());
}

TEST(OnboardingController, ConnectionCheckCountsTheTrackHeadersOrSaysWhatIsMissing) {
    struct Case {
        int tracks;
        bool running;
        bool trusted;
        std::string headline;
        std::string passed;
    };
    // The first two rows tell the singular from the plural; the other two fail for different
    // reasons with the same three tracks in the scenario.
    for (const auto& c : {Case{1, true, true, "", "1 track detected. Click Next."},
                          Case{12, true, true, "", "12 tracks detected. Click Next."},
                          Case{3, false, false, "Logic Pro isn't running", ""},
                          Case{3, true, false, "Accessibility trust was revoked", ""}}) {
        sim::ScenarioBuilder builder;
        builder.tracks(c.tracks);
        if (!c.running) builder.notRunning();
        WizardFixture f(builder.build());
        auto& w = f.make();
        f.walkTo(Page::verifyConnection);
        // Trust is taken away after the walk, as when a user revokes it once the accessibility
        // page is done.
        f.world.ax.setTrusted(c.trusted);
        w.runPageAction();
        EXPECT_EQ(w.probeText().toStdString(), "Reading Logic's track list via Accessibility…");
        f.runBackground();
        EXPECT_EQ(w.probeHeadline().toStdString(), c.headline) << c.tracks;
        if (c.headline.empty()) {
            EXPECT_EQ(w.probeText().toStdString(), c.passed);
            EXPECT_EQ(w.detectedTrackCount(), c.tracks);
        } else {
            // A failed check leaves no count behind, so an empty value can be told from a project
            // with zero tracks.
            EXPECT_FALSE(w.detectedTrackCount());
        }
    }
}

namespace {
// A Logic whose Stereo Out can be shown as a track and take the companion plug-in.
sim::Scenario stereoOutScenario(const std::string& version) {
    // The version is a parameter because the install page runs the automatic insertion on 12.1 but
    // hands the step to the user on 11.1.2.
    return sim::ScenarioBuilder().project("Song").track("Kick").selected().logicVersion(version).build();
}
}  // namespace

TEST(OnboardingController, StereoOutInstallPutsTheCompanionOnceAndFindsItAgain) {
    WizardFixture f(stereoOutScenario("12.1"));
    auto& w = f.make();
    f.walkTo(Page::installPlugin);
    EXPECT_EQ(w.actionButtonTitle(), "Install on Stereo Out");
    w.runPageAction();
    // One queued job after two presses: the page's running check guards against a second
    // insertion.
    w.runPageAction();  // pressed again while it runs: nothing more starts
    EXPECT_EQ(f.background.size(), 1u);
    EXPECT_EQ(w.probeText(), "Surfacing Stereo Out…");
    f.runBackground();
    EXPECT_EQ(w.probeText(), "Velmora active on Stereo Out (Velmora Plugin). Click Next.");
    // With the plug-in already in its slot, the run passes with another text, which tells a found
    // slot from a newly filled one.
    w.runInstallPlugin();
    f.runBackground();
    EXPECT_EQ(w.probeText(), "Velmora already on Stereo Out. Click Next.");
    // Reports are for failed stages; neither of the two passes files one.
    EXPECT_TRUE(f.reports.empty());
}

TEST(OnboardingController, StereoOutInstallHandsTheStepOverOnOlderLogicAndReportsAFailedInsert) {
    {
        WizardFixture f(stereoOutScenario("11.1.2"));
        auto& w = f.make();
        f.walkTo(Page::installPlugin);
        f.events.clear();
        w.runInstallPlugin();
        f.runBackground();
        EXPECT_EQ(w.probeHeadline(), "Add Velmora to Stereo Out by hand");
        EXPECT_TRUE(w.probeDetail().startsWith("On Logic Pro 11.1.2 this one step is yours:"));
        ASSERT_EQ(f.events.size(), 1u);
        // The page and the event name different things here: the user is told what to do, while
        // the event gives the version as the reason.
        EXPECT_EQ(f.events[0].metadata["failure"], "Velmora needs Logic Pro 12 or newer");
        EXPECT_EQ(f.events[0].metadata["logic_version"], "11.1.2");
        EXPECT_TRUE(f.reports.empty());
        EXPECT_TRUE(w.canAdvance());  // the page may be skipped
    }
    {
        WizardFixture f(stereoOutScenario("12.1"));
        // The plug-in list never appears, so the run gets as far as adding the plug-in and fails
        // there; the report below names that stage.
        f.world.logic.component<sim::SimInsertChain>()->config().listNeverShows = true;
        auto& w = f.make();
        f.walkTo(Page::installPlugin);
        f.events.clear();
        w.runInstallPlugin();
        f.runBackground();
        EXPECT_EQ(w.probeHeadline(), "Couldn't install Velmora automatically");
        ASSERT_EQ(f.events.size(), 1u);
        EXPECT_EQ(f.events[0].metadata["failure"], "Couldn't install Velmora automatically");
        EXPECT_EQ(f.events[0].metadata["logic_version"], "12.1");
        ASSERT_EQ(f.reports.size(), 1u);
        EXPECT_EQ(f.reports[0][0], "setup");
        EXPECT_EQ(f.reports[0][1], "setup_install_on_stereo_out");
        // The third field of a report is the tool's input as JSON text, so it is parsed before its
        // entries are compared.
        auto input = nlohmann::json::parse(f.reports[0][2]);
        EXPECT_EQ(input["stage"], "add_plugin");
        EXPECT_EQ(input["existing_slots"], nlohmann::json::array());
        EXPECT_EQ(input["headline"], "Couldn't install Velmora automatically");
        // The output ends with a diagnostics section of its own, set off by a blank line and a
        // heading; only the presence of that heading is checked.
        EXPECT_NE(f.reports[0][3].find("\n\nAX_DIAGNOSTICS:\n"), std::string::npos);
    }
}

// A run whose page was entered again while it worked keeps its failed step (and, for a failed stage,
// its report); only what it would have shown on the page is dropped.
TEST(OnboardingController, AStereoOutRunOutlivedByItsPageStillRecordsItsFailure) {
    for (const bool olderLogic : {false, true}) {
        SCOPED_TRACE(olderLogic ? "hand-over on Logic 11" : "failed insert");
        WizardFixture f(stereoOutScenario(olderLogic ? "11.1.2" : "12.1"));
        if (!olderLogic) f.world.logic.component<sim::SimInsertChain>()->config().listNeverShows = true;
        auto& w = f.make();
        f.walkTo(Page::installPlugin);
        w.runInstallPlugin();
        // The job is still queued while the page is left and entered again, so by the time it runs
        // its page visit is over.
        w.goBack();
        w.setProbeState(Page::verifyConnection, PageProbeState::passed("ok"));
        w.advance();
        ASSERT_EQ(w.currentPage(), Page::installPlugin);
        // Cleared after the walk, so that what is collected below comes from the outlived run.
        f.events.clear();
        f.runBackground();
        EXPECT_FALSE(w.probeState(Page::installPlugin).isFailed());
        std::vector<std::string> failures;
        for (const auto& e : f.events)
            if (e.metadata.contains("failure") && e.metadata["step"] == rawValue(Page::installPlugin))
                failures.push_back(e.metadata["failure"]);
        EXPECT_EQ(failures, std::vector<std::string>{olderLogic ? "Velmora needs Logic Pro 12 or newer"
                                                                : "Couldn't install Velmora automatically"});
        // The hand-over on an older Logic is an expected end and files no report; the failed
        // insertion does.
        EXPECT_EQ(f.reports.size(), olderLogic ? 0u : 1u);
    }
}

namespace {
// The Stereo Out instance posting what it hears: every read while Logic plays is a fresh post.
void postWhilePlaying(WizardFixture& f, double peakDbfs) {
    // The instance is entered in the table even while Logic is stopped, but then without a new
    // time.
    auto& state = f.table["out"];
    state.id = "out";
    // Leaves before the time is touched, so a read while Logic is stopped repeats the old post and
    // does not look like an update.
    if (!f.world.logic.timeline().playing) return;
    state.lastUpdateTime = f.world.clock.now();
    AudioAnalysisSummary summary;
    summary.peakDbfs = peakDbfs;
    state.analysis = summary;
}
}  // namespace

TEST(OnboardingController, ListenTestHearsEveryInstanceButCountsOnlyNewPostsAsUpdates) {
    {
        WizardFixture f(sim::ScenarioBuilder().tracks(2).playhead(1).build());
        auto& w = f.make();
        // Each read first lets the instance post, so the probe sees new data for as long as
        // playback runs and none after it stops.
        auto read = [&f] {
            postWhilePlaying(f, -12);
            return f.table;
        };
        w.setDetectedTrackCount(2);
        f.walkTo(Page::listenTest);
        f.events.clear();
        EXPECT_EQ(w.actionButtonTitle(), "Run the listen test");
        // The probe is called directly on the test's thread, without a queued job; its result is
        // then handed to the controller by applyListenResult.
        const auto result = OnboardingController::performListenProbe(f.inspector, read);
        EXPECT_TRUE(result.sawAnyUpdate);
        EXPECT_TRUE(result.sawNonSilence);
        EXPECT_EQ(result.confirmedTracks, 2);
        EXPECT_FALSE(f.world.logic.timeline().playing);  // stopped again
        w.applyListenResult(result, 2);
        EXPECT_EQ(w.probeText(), "Live audio detected (2 tracks). Click Finish.");
        EXPECT_TRUE(f.events.empty());  // the expected count was confirmed
        EXPECT_TRUE(w.canAdvance());
    }
    {
        // A loud reading from before the test counts as sound, though nothing posted since.
        WizardFixture f(sim::ScenarioBuilder().tracks(2).playhead(1).build());
        auto& w = f.make();
        // This peak of -6 dBFS is older than the run, so it cannot count as an update, yet it is
        // loud enough to count as sound.
        f.seedEarlierReading(-6);
        w.setDetectedTrackCount(2);
        f.walkTo(Page::listenTest);
        f.events.clear();
        w.runListenTest();
        f.runBackground();
        EXPECT_EQ(w.probeText(), "Live audio detected (2 tracks). Click Finish.");
        EXPECT_TRUE(w.canAdvance());
        EXPECT_TRUE(f.eventsOf("setup_listen_test_failed").empty());
    }
    {
        // A quiet reading from before the test, and nothing since: nothing was heard.
        WizardFixture f(sim::ScenarioBuilder().tracks(2).playhead(1).build());
        auto& w = f.make();
        f.seedEarlierReading(-90);
        f.walkTo(Page::listenTest);
        f.events.clear();
        // The first failure keeps Finish locked; the second unlocks it and adds the sentence that
        // says so.
        for (int run = 1; run <= 2; ++run) {
            w.runListenTest();
            EXPECT_EQ(w.listenTestRuns(), run);
            f.runBackground();
            EXPECT_EQ(w.probeHeadline(), "Couldn't hear anything yet") << run;
            EXPECT_EQ(w.probeDetail().endsWith("you can click Finish and keep going."), run == 2);
            EXPECT_EQ(w.canAdvance(), run == 2);
        }
        ASSERT_EQ(f.eventsOf("setup_listen_test_failed").size(), 2u);
        // Index 1 is the event of the second run. Its two confirmed tracks come from Logic, since
        // the table holds a single instance.
        const auto m = f.eventsOf("setup_listen_test_failed")[1].metadata;
        EXPECT_EQ(m["runs"], 2);
        EXPECT_EQ(m["sawAnyUpdate"], false);
        EXPECT_EQ(m["confirmedTracks"], 2);
    }
}

// The Stereo Out instance posts once each time Logic starts playing, at the given peak. A project that
// plays silence is tried once more from bar 1; a Logic that takes no transport press never plays; a
// loud project passes, and a track count other than the connection check's is reported.
TEST(OnboardingController, ListenTestOutcomesNameWhatWasMissingAndReportACountChange) {
    struct Case {
        const char* name;
        int tracks;
        double peakDbfs;
        bool pressesIgnored;
        bool passed;
        std::string text;  // the passed text or the failure headline
        std::string detail;
        nlohmann::json metadata;
        std::vector<int> playedFromBars;
    };
    // playedFromBars shows the retry: the silent project is started at its playhead in bar 5 and
    // then again from bar 1, the loud one is started once, and the one whose presses are ignored
    // never starts. The entry playbackStarted appears in that last case alone. The loud project
    // with one track passes, but its event carries passed_with_count_change because two tracks
    // were expected.
    const std::vector<Case> cases{
        {"silent, also from bar 1",
         2,
         -90,
         false,
         false,
         "Didn't pick up any sound",
         "Velmora is connected but the project played silence, even from the start of the song. Open a "
         "project with audio in it, park the playhead on it, then click Run again.",
         {{"runs", 1},
          {"sawAnyUpdate", true},
          {"sawNonSilence", false},
          {"expectedTracks", 2},
          {"confirmedTracks", 2}},
         {5, 1}},
        {"transport refuses",
         2,
         -12,
         true,
         false,
         "Couldn't start playback in Logic",
         "Velmora pressed play but Logic didn't start. Click into Logic's main window, press play yourself "
         "so "
         "the song is running, then click Run again.",
         {{"runs", 1},
          {"sawAnyUpdate", false},
          {"sawNonSilence", false},
          {"playbackStarted", false},
          {"expectedTracks", 2},
          {"confirmedTracks", 2}},
         {}},
        {"loud, one track",
         1,
         -12,
         false,
         true,
         "Live audio detected (1 tracks). Click Finish.",
         "",
         {{"passed_with_count_change", true},
          {"sawAnyUpdate", true},
          {"sawNonSilence", true},
          {"expectedTracks", 2},
          {"confirmedTracks", 1}},
         {5}},
    };
    for (const auto& c : cases) {
        WizardFixture f(sim::ScenarioBuilder().tracks(c.tracks).playhead(5).build());
        auto& timeline = f.world.logic.timeline();
        // Large enough that no press of the run gets through, retries included.
        if (c.pressesIgnored) timeline.pressesToIgnore = 1000;
        std::vector<int> playedFromBars;
        // Called when playback starts and when it stops; the stop is skipped, so there is one post
        // and one recorded bar for each start.
        timeline.transportListeners.push_back([&](bool playing, double) {
            if (!playing) return;
            auto& tl = f.world.logic.timeline();
            playedFromBars.push_back(tl.positionAt(f.world.clock.now()).bar);
            auto& state = f.table["out"];
            state.id = "out";
            // The post carries the time of the start, which makes it newer than the beginning of
            // the run.
            state.lastUpdateTime = f.world.clock.now();
            AudioAnalysisSummary summary;
            summary.peakDbfs = c.peakDbfs;
            state.analysis = summary;
        });
        auto& w = f.make();
        // Sets what the connection check would have found. Keeping it at 2 for all rows creates
        // the mismatch in the project with one track.
        w.setDetectedTrackCount(2);
        f.walkTo(Page::listenTest);
        f.events.clear();
        w.runListenTest();
        f.runBackground();
        EXPECT_EQ(w.probeState(Page::listenTest),
                  c.passed ? PageProbeState::passed(c.text) : PageProbeState::failed(c.text, c.detail))
            << c.name;
        // The event name is the same for a failure and for a pass with a changed count, so each of
        // the three rows expects exactly one.
        const auto sent = f.eventsOf("setup_listen_test_failed");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].metadata, c.metadata) << c.name;
        EXPECT_EQ(playedFromBars, c.playedFromBars) << c.name;
        EXPECT_FALSE(timeline.playing) << c.name << ": stopped at the end";
    }
}

TEST(LogicLanguageProbe, CountsEnglishMenuTitlesAndCallsABarWithoutTitlesAnotherLanguage) {
    using L = LogicLanguage::Kind;
    struct Case {
        std::optional<std::vector<std::string>> bar;  // none: Logic shows no menu bar
        LogicLanguage expected;
    };
    // The Apple menu is left out, titles are trimmed, and at most five are named: of the German
    // bar's seven other titles, "Mix" and "Hilfe" are dropped. A bar whose titles are all blank is
    // another language with no titles to show, while no bar at all is unreadable.
    const std::vector<Case> cases{
        {std::vector<std::string>{"Apple", "Logic Pro", "File", "Edit", "Track"}, {L::english, {}}},
        {std::vector<std::string>{"Apple", " Logic Pro ", "Datei", "Bearbeiten", "Spur", "Navigieren", "Mix",
                                  "Hilfe"},
         {L::otherLanguage, {"Logic Pro", "Datei", "Bearbeiten", "Spur", "Navigieren"}}},
        {std::vector<std::string>{"Apple", "", "  "}, {L::otherLanguage, {}}},
        {std::nullopt, {L::unreadable, {}}},
    };
    for (const auto& c : cases) {
        sim::SimWorld world(sim::ScenarioBuilder().tracks(1).language("").build());
        // Only the bar the case describes, or none at all.
        world.logic.mixer().config().providesMenuBar = false;
        world.logic.refresh();
        // The mixer's own bar is off by now, so this is the sole bar the probe can find.
        if (c.bar) addMenuBar(world, *c.bar);
        LogicInspector inspector(velmora::testing::logicServices(world));
        EXPECT_EQ(LogicLanguageProbe(inspector).detect(), c.expected) << (c.bar ? c.bar->size() : 0);
    }
    // A Logic that is not running has its own result, so it is not mistaken for one whose bar
    // cannot be read.
    sim::SimWorld quit(sim::ScenarioBuilder().notRunning().build());
    LogicInspector inspector(velmora::testing::logicServices(quit));
    EXPECT_EQ(LogicLanguageProbe(inspector).detect().kind, L::notRunning);
}

// Logic's own menu bar in a language it does not report: the page names the titles it read, or
// shows "()" when the bar's titles do not read at all.
TEST(OnboardingController, EnglishCheckNamesTheTitlesOfAnotherLanguagesMenuBar) {
    struct Case {
        std::string interfaceLanguage;
        std::string detailPart;
    };
    // The detail lists up to five titles in the order of the bar, starting after the Apple menu
    // and separated by commas.
    for (const auto& c :
         {Case{"es", "(Logic Pro, Archivo, Edici\u00F3n, Pista, Navegar)"},
          Case{"ja",
               "(Logic Pro, \u30D5\u30A1\u30A4\u30EB, \u7DE8\u96C6, \u30C8\u30E9\u30C3\u30AF, "
               "\u30CA\u30D3\u30B2\u30FC\u30C8)"},
          Case{"", "()"}}) {
        WizardFixture f(sim::ScenarioBuilder().tracks(2).language("").build());
        // What the menu bar shows is set apart from the language Logic reports, so the check has
        // to read the bar.
        f.world.logic.state().interfaceLanguage = c.interfaceLanguage;
        f.world.logic.refresh();
        auto& w = f.make();
        f.walkTo(Page::englishLogic);
        w.runPageAction();
        f.runBackground();
        const auto state = w.probeState(Page::englishLogic);
        EXPECT_TRUE(state.isFailed()) << c.interfaceLanguage;
        EXPECT_EQ(state.headline, "Logic isn't in English") << c.interfaceLanguage;
        EXPECT_NE(state.detail.find("Logic is running in another language " + c.detailPart + ". "),
                  std::string::npos)
            << state.detail;
    }
}

TEST(OnboardingController, SessionStartReportsAbandonedSessionsAndResumes) {
    struct Case {
        int sessionAgeSeconds;
        std::optional<long long> resume;
        bool completedBefore;
        bool abandoned;
        Page startsOn;
    };
    // A session counts as abandoned when more than 60 seconds have passed since its start: 61 is,
    // 60 is not. An abandoned session resumes on its stored page, so 8 opens the listen test;
    // without a stored page it starts on welcome. A setup completed earlier switches off both the
    // event and the resuming, as the row with page 3 shows.
    for (const auto& c :
         {Case{61, 8, false, true, Page::listenTest}, Case{60, 9, false, false, Page::welcome},
          Case{10, 0, false, false, Page::welcome}, Case{120, 3, true, false, Page::welcome},
          Case{120, std::nullopt, false, true, Page::welcome}}) {
        WizardFixture f;
        // Wall time is used because these stamps are stored and compared across launches.
        const auto now = f.world.clock.wallNow();
        OnboardingFlags::setLastWizardSessionStartedAt(f.defaults,
                                                       now - std::chrono::seconds(c.sessionAgeSeconds));
        if (c.resume) f.defaults.set(OnboardingFlags::kResumePageKey, *c.resume);
        if (c.completedBefore) OnboardingFlags::setSetupCompletedAt(f.defaults, now - std::chrono::hours(24));
        auto& w = f.make();
        w.wizardDidAppear();
        const std::string label = std::to_string(c.sessionAgeSeconds);
        EXPECT_EQ(f.eventsOf("setup_abandoned").size(), c.abandoned ? 1u : 0u) << label;
        EXPECT_EQ(f.eventsOf("didadirad_first_launch").size(), 1u) << label;
        EXPECT_EQ(f.eventsOf("didadirad_first_launch")[0].metadata["os"], "sim");
        EXPECT_EQ(w.currentPage(), c.startsOn) << label;
        // The new session's start replaces the old one, so the next launch measures from here.
        EXPECT_EQ(OnboardingFlags::lastWizardSessionStartedAt(f.defaults), now) << label;
        if (c.abandoned) {
            // The event has to carry the start of the abandoned session, although the stored value
            // already belongs to the new one.
            EXPECT_EQ(f.eventsOf("setup_abandoned")[0].metadata["wizard_started_at"],
                      Timestamp::format(now - std::chrono::seconds(c.sessionAgeSeconds)));
        }
    }
}

TEST(OnboardingController, ListenTestUnlocksFinishOnlyAfterASecondFailure) {
    WizardFixture f;
    auto& w = f.make();
    f.walkTo(Page::listenTest);
    EXPECT_EQ(w.primaryButtonTitle(), "Finish");
    // The count is set directly in place of running the check, which isolates the rule for Finish
    // from the listening itself.
    w.setListenTestRuns(1);
    w.setProbeState(Page::listenTest, PageProbeState::failed("No signal", "Play your project."));
    EXPECT_FALSE(w.canAdvance());
    w.setListenTestRuns(2);
    EXPECT_TRUE(w.canAdvance());
}

TEST(OnboardingController, WalkThroughAllPagesCompletesSetupAndMarksTheTutorialOnce) {
    WizardFixture f;
    auto& w = f.make();
    w.wizardDidAppear();
    f.walkTo(Page::done);
    // One event for each of the eight pages between welcome and the end, whether the page was
    // passed or skipped.
    EXPECT_EQ(f.eventsOf("setup_step_completed").size(), 8u);
    EXPECT_EQ(f.eventsOf("setup_completed").size(), 1u);
    EXPECT_TRUE(OnboardingFlags::setupCompletedAt(f.defaults));
    EXPECT_FALSE(OnboardingFlags::needsOnboardingOnLaunch(f.defaults));
    // Finishing removes the session start and the resume page; left behind, they would describe a
    // session that is still open.
    EXPECT_FALSE(f.defaults.object(OnboardingFlags::kLastWizardSessionStartedAtKey));
    EXPECT_FALSE(f.defaults.object(OnboardingFlags::kResumePageKey));
    EXPECT_TRUE(f.defaults.boolean(OnboardingFlags::kHowItWorksPendingKey));
    EXPECT_FALSE(w.canGoBack());
    w.advance();  // nothing past done
    EXPECT_EQ(f.eventsOf("setup_completed").size(), 1u);

    // A re-run after the tutorial was seen does not ask for it again.
    f.defaults.set(OnboardingFlags::kHowItWorksPendingKey, false);
    // A second controller over the same defaults. `w` refers to the replaced one from here on and
    // is not used again, while walkTo follows the fixture's current wizard.
    auto& again = f.make();
    again.wizardDidAppear();
    EXPECT_EQ(again.currentPage(), Page::welcome);
    f.walkTo(Page::done);
    EXPECT_FALSE(f.defaults.boolean(OnboardingFlags::kHowItWorksPendingKey));
}

TEST(OnboardingController, WelcomeNoticeNamesAnOlderLogicOnly) {
    struct Case {
        std::optional<std::string> version;
        bool notice;
    };
    // Only the major version decides. Leading zeros are ignored, so "0000000011.1" is 11 and
    // "0000000012.0" is 12, and leading full stops are skipped, so "..11.2" is 11 as well. A first
    // part that is no plain number, such as "11 ", or one too large to hold gives no notice.
    for (const auto& c : {Case{"11.1.2", true}, Case{"10.8", true}, Case{"12.0", false}, Case{"abc", false},
                          Case{std::nullopt, false}, Case{"0000000011.1", true}, Case{"..11.2", true},
                          Case{"0000000012.0", false}, Case{"99999999999999999999.1", false},
                          Case{"11 .1", false}, Case{"", false}}) {
        // Logic installed but not started: the notice reads the bundle on disk. No version: not
        // installed at all.
        WizardFixture f;
        f.world.logic.quit();
        if (c.version)
            f.world.logic.state().version = *c.version;
        else
            f.world.logic.state().installed = false;
        f.world.logic.refresh();
        // Read right after make(), before any page has been entered.
        auto notice = f.make().welcomeNotice();
        EXPECT_EQ(notice.has_value(), c.notice) << c.version.value_or("none");
        if (notice) {
            // The notice repeats the version as it is written in the bundle, without tidying it:
            // "..11.2" appears in full.
            EXPECT_TRUE(notice->starts_with("This Mac has Logic Pro " + *c.version + ". Velmora reads"));
        }
    }
}

// A stored resume page is read as an integer whatever its form: a text that is a number as a whole
// (after leading blanks) as that number toward zero, as a stored real is; any other text as 0. The
// point is read the same under a locale whose decimal separator is a comma.
TEST(OnboardingFlags, AStoredTextIsReadAsTheNumberItSpellsTowardZero) {
    velmora::testing::DecimalCommaLocale german;
    // Without the locale in effect the cases would say nothing about the decimal separator, so the
    // test stops here.
    ASSERT_TRUE(german.built()) << "localedef could not build de_DE.UTF-8";
    ASSERT_TRUE(german.active()) << "the built locale did not take effect";
    MemoryDefaults d;
    // The number must fill the text to its end: "3.7abc" and "6 " give 0, while blanks in front
    // are accepted. "3,7" gives 0 even under a locale that writes it so. A number outside the
    // integer range, such as 1e300 or one of twenty digits, gives 0 and is not clamped. A stored
    // true reads as 1.
    const std::pair<nlohmann::json, long long> cases[] = {
        {"3.7", 3},    {"-2.9", -2}, {" 6", 6},    {"\t+4.5", 4},
        {"12", 12},    {"-0.5", 0},  {"1e2", 100}, {"abc", 0},
        {"3.7abc", 0}, {"3,7", 0},   {"6 ", 0},    {"", 0},
        {"+-3", 0},    {"nan", 0},   {"1e300", 0}, {"99999999999999999999", 0},
        {3.7, 3},      {-2.9, -2},   {true, 1},    {7, 7}};
    for (const auto& [stored, page] : cases) {
        d.set(OnboardingFlags::kResumePageKey, stored);
        EXPECT_EQ(OnboardingFlags::resumePageRaw(d), page) << stored.dump();
    }
}

TEST(OnboardingFlags, UnreadableValuesReadAsAbsentAndAbsentWritesRemoveTheKey) {
    MemoryDefaults d;
    EXPECT_TRUE(OnboardingFlags::needsOnboardingOnLaunch(d));
    // An absent page differs from page 0, which the lines further down read back as a present
    // value.
    EXPECT_FALSE(OnboardingFlags::resumePageRaw(d));
    // Only the form this application writes is read: other forms of a date are not a finished setup.
    for (const char* stored : {"last tuesday", "2025-03-01T14:05:09Z", "2025-03-01T14:05:09.000z",
                               "2025-03-01T14:05:09.000+00:00", "2025-03-01T14:05:09.5Z"}) {
        d.set(OnboardingFlags::kSetupCompletedAtKey, stored);
        EXPECT_FALSE(OnboardingFlags::setupCompletedAt(d)) << stored;
        EXPECT_TRUE(OnboardingFlags::needsOnboardingOnLaunch(d)) << stored;
    }
    // The accepted form has exactly three digits after the point and a capital Z.
    d.set(OnboardingFlags::kSetupCompletedAtKey, "2025-03-01T14:05:09.000Z");
    EXPECT_TRUE(OnboardingFlags::setupCompletedAt(d));
    d.remove(OnboardingFlags::kSetupCompletedAtKey);
    const auto t = timefmt::parseIso8601("2026-03-01T10:00:00.250Z");
    OnboardingFlags::setLastWizardSessionStartedAt(d, t);
    // The time is stored as text down to the millisecond, in the same form that is accepted on
    // reading.
    EXPECT_EQ(d.object(OnboardingFlags::kLastWizardSessionStartedAtKey), "2026-03-01T10:00:00.250Z");
    OnboardingFlags::setLastWizardSessionStartedAt(d, std::nullopt);
    EXPECT_FALSE(d.object(OnboardingFlags::kLastWizardSessionStartedAtKey));
    // 0 is a stored page like others, and a text that is no number also reads as 0 and not as
    // absent.
    d.set(OnboardingFlags::kResumePageKey, 0);
    EXPECT_EQ(OnboardingFlags::resumePageRaw(d), 0);
    d.set(OnboardingFlags::kResumePageKey, "seven");
    EXPECT_EQ(OnboardingFlags::resumePageRaw(d), 0);
    const auto id = OnboardingFlags::installID(d);
    // The second call must find the identifier of the first in the defaults and not make a new
    // one.
    EXPECT_EQ(OnboardingFlags::installID(d), id);
}

TEST(OnboardingController, PluginFilePageFindsTheComponentOrInstallsThePackageAndWaitsForIt) {
    {
        WizardFixture f;
        // An older version than the package on offer is in place; the page is content with it and
        // starts no download.
        f.installer.install("https://velmora.app/downloads/old.pkg", "1.4.0");
        auto& w = f.make();
        f.walkTo(Page::installPluginFile);
        EXPECT_EQ(w.probeText(), "Velmora plugin 1.4.0 is installed. Click Next.");
        EXPECT_EQ(w.actionButtonTitle(), "Try again");
        // With the component there, the button merely looks again: no job is queued and the
        // installer is not asked.
        w.runPageAction();
        EXPECT_TRUE(f.background.empty());
        EXPECT_EQ(f.installer.requests().size(), 1u);  // only the one made above
    }
    WizardFixture f;
    auto& w = f.make();
    f.walkTo(Page::installPluginFile);
    EXPECT_EQ(w.probeKind(), "idle");
    EXPECT_EQ(w.actionButtonTitle(), "Install the plugin");
    w.runPageAction();
    EXPECT_EQ(w.probeText(), "Downloading the plugin…");
    EXPECT_FALSE(w.canAdvance());
    w.runPageAction();  // pressed again while the download runs: a fresh look and download
    f.runBackground();
    // Both presses downloaded; a running download does not hold back a second press, as a running
    // Stereo Out installation does.
    ASSERT_EQ(f.installer.requests().size(), 2u);
    EXPECT_EQ(f.installer.requests()[0].url, f.package->url);
    EXPECT_EQ(f.installer.requests()[0].version, "1.5.0");
    EXPECT_EQ(w.probeText(), "Installer opened. Click through it, then come back here.");
    // The download's end is not the installation's: the page polls for the component until the
    // user has been through the installer.
    EXPECT_TRUE(w.pluginFilePollRunning());
    f.tick(1.0);
    EXPECT_EQ(w.probeText(), "Velmora plugin 1.5.0 is installed. Click Next.");
    EXPECT_FALSE(w.pluginFilePollRunning());
    // The package was known from the start, so the version information was never refreshed.
    EXPECT_EQ(f.refreshes, 0);
}

TEST(OnboardingController, PluginFileInstallFailuresSayWhatToDoAndMayBeSkipped) {
    {
        // The first snapshot names no package; the refresh brings one and the download goes ahead.
        WizardFixture f;
        f.package.reset();
        f.packageAfterRefresh =
            PluginPackageSource{"https://velmora.app/downloads/Velmora-Plugin-1.5.1.pkg", "1.5.1"};
        auto& w = f.make();
        f.walkTo(Page::installPluginFile);
        w.runPluginFileInstall();
        // The refresh posts its answer, and that answer is what queues the download. Without this
        // drain there would be no job for runBackground() to run.
        f.world.main.drain();
        f.runBackground();
        EXPECT_EQ(f.refreshes, 1);
        EXPECT_EQ(w.probeText(), "Installer opened. Click through it, then come back here.");
    }
    struct Case {
        bool noPackage;
        const char* failure;
        const char* headline;
        std::string detail;
    };
    // The failure code goes into the event while headline and detail go to the page. For a failed
    // download the installer's own message comes first in the detail, followed by a blank line and
    // the advice.
    const std::vector<Case> cases{
        {true, "no_pkg_url", "Couldn't reach the download server",
         "Check your internet connection and click Try again. Or grab the plugin by hand from "
         "velmora.app/plugin, "
         "run the .pkg, then click Try again."},
        {false, "download_failed", "The plugin download failed",
         "Server returned HTTP 503.\n\nClick Try again. If it keeps failing, download the plugin from "
         "velmora.app/plugin, run the .pkg, then click Try again."},
    };
    for (const auto& c : cases) {
        WizardFixture f;
        if (c.noPackage) f.package.reset();
        f.installer.failWith("Server returned HTTP 503.");
        auto& w = f.make();
        f.walkTo(Page::installPluginFile);
        w.runPageAction();
        f.world.main.drain();
        f.runBackground();
        // A refresh is asked for only when no package is known.
        EXPECT_EQ(f.refreshes, c.noPackage ? 1 : 0);
        EXPECT_EQ(w.probeHeadline(), c.headline);
        EXPECT_EQ(w.probeDetail().toStdString(), c.detail);
        auto steps = f.eventsOf("setup_step_completed");
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().metadata["failure"], c.failure);
        EXPECT_EQ(steps.back().metadata["step_name"], "installPluginFile");
        EXPECT_EQ(w.actionButtonTitle(), "Try again");
        EXPECT_EQ(w.secondaryButtonTitle(), "Open velmora.app/plugin");
        w.runSecondaryPageAction();
        EXPECT_EQ(f.world.desktop.openedURLs().back(), "https://velmora.app/plugin");
        EXPECT_TRUE(w.canAdvance());  // a failed install may be skipped
    }
}

// Each press that fails records its failed step, also one a newer press has overtaken; what the page
// shows stays the newest press's outcome.
TEST(OnboardingController, EveryFailedPluginFilePressRecordsItsStepButTheNewestOwnsThePage) {
    // Counts this page's events with the given reason. The default value is needed because a
    // passed step carries no failure entry.
    auto failures = [](const WizardFixture& f, const char* failure) {
        int count = 0;
        for (const auto& step : f.eventsOf("setup_step_completed"))
            if (step.metadata.value("failure", "") == failure &&
                step.metadata["step_name"] == "installPluginFile")
                ++count;
        return count;
    };
    {
        // No package address for either press: both fail.
        WizardFixture f;
        f.package.reset();
        auto& w = f.make();
        f.walkTo(Page::installPluginFile);
        w.runPageAction();
        w.runPageAction();
        // Both refresh answers are in the queue, and one drain delivers them in the order of the
        // presses.
        f.world.main.drain();
        EXPECT_EQ(f.refreshes, 2);
        EXPECT_EQ(failures(f, "no_pkg_url"), 2);
        EXPECT_EQ(w.probeHeadline(), "Couldn't reach the download server");
    }
    {
        // The newest press's download answers first and opens the installer; the older one fails
        // after it.
        WizardFixture f;
        auto& w = f.make();
        f.walkTo(Page::installPluginFile);
        w.runPageAction();
        w.runPageAction();
        // Each press has queued its own download, which lets the test finish them in reverse
        // order.
        ASSERT_EQ(f.background.size(), 2u);
        auto older = std::move(f.background[0]);
        auto newer = std::move(f.background[1]);
        f.background.clear();
        newer();
        f.world.main.drain();
        EXPECT_EQ(w.probeText(), "Installer opened. Click through it, then come back here.");
        // Set after the newer download has succeeded, so that the older one alone fails.
        f.installer.failWith("Server returned HTTP 503.");
        older();
        f.world.main.drain();
        EXPECT_EQ(failures(f, "download_failed"), 1);
        // The older failure is in the events, yet the page still shows the newer press's installer
        // text.
        EXPECT_EQ(w.probeText(), "Installer opened. Click through it, then come back here.");
        EXPECT_FALSE(w.probeState(Page::installPluginFile).isFailed());
    }
}

TEST(OnboardingController, LeavingThePluginFilePageStopsThePollButADownloadStillRunningReports) {
    WizardFixture f;
    auto& w = f.make();
    f.walkTo(Page::installPluginFile);
    w.runPageAction();
    f.runBackground();
    ASSERT_TRUE(w.pluginFilePollRunning());
    // Going back ends the poll, so it cannot change a page the user has left.
    w.goBack();
    EXPECT_FALSE(w.pluginFilePollRunning());

    // Back and Next while the download runs: the page is idle again, and the download's outcome
    // shows when it comes.
    WizardFixture g;
    // A second, independent fixture: here the page is left before the download has run and not
    // after it.
    auto& v = g.make();
    g.walkTo(Page::installPluginFile);
    v.runPageAction();
    v.goBack();
    v.setProbeState(Page::screenRecording, PageProbeState::passed("ok"));
    v.advance();
    EXPECT_EQ(v.probeKind(), "idle");
    // No newer press has overtaken this download, so its outcome is shown although the page was
    // entered again in the meantime.
    g.runBackground();
    EXPECT_EQ(v.probeText(), "Installer opened. Click through it, then come back here.");
    ASSERT_TRUE(v.pluginFilePollRunning());
    g.tick(1.0);
    EXPECT_EQ(v.probeText(), "Velmora plugin 1.5.0 is installed. Click Next.");
}

// An installer that is still fetching the package when asked again turns the second request down;
// the fetch under way then answers for the newer press as well.
TEST(OnboardingController, APressTurnedDownByTheInstallerShowsTheDownloadUnderWay) {
    struct Busy final : PackageInstaller {
        PackageInstaller& inner;
        int calls = 0;
        explicit Busy(PackageInstaller& i) : inner(i) {}
        Result install(const std::string& url, const std::string& version) override {
            // The first request goes through to the real simulated installer; later ones are
            // turned down as if it were still at work.
            if (++calls > 1) return Result::alreadyInProgress();
            return inner.install(url, version);
        }
    };
    for (const bool fails : {false, true}) {
        WizardFixture f;
        Busy busy{f.installer};
        if (fails) f.installer.failWith("Server returned HTTP 503.");
        f.installerInUse = &busy;
        auto& w = f.make();
        f.walkTo(Page::installPluginFile);
        w.runPageAction();
        w.goBack();
        w.setProbeState(Page::screenRecording, PageProbeState::passed("ok"));
        w.advance();
        w.runPageAction();  // a fresh look and download, which the installer turns down
        // Both queued jobs run in order: the first gets the actual result and the second is told
        // that a download is under way.
        f.runBackground();
        EXPECT_EQ(busy.calls, 2);
        // The older press's result is shown in both rounds. If it were dropped as outdated, the
        // page would wait forever, since the newer press gets no result of its own.
        if (fails) {
            EXPECT_EQ(w.probeHeadline(), "The plugin download failed");
        } else {
            EXPECT_EQ(w.probeText(), "Installer opened. Click through it, then come back here.");
        }
    }
}

// A check whose work throws fails its page with the check's own headline and the error's text, so Run
// can be pressed again; the listen test's ticker stops and no report beyond the failed step is filed.
TEST(OnboardingController, ACheckThatThrowsFailsItsPageAndCanRunAgain) {
    struct Case {
        Page page;
        const char* headline;
    };
    for (const auto& c : {Case{Page::englishLogic, "Couldn't read Logic's menu bar"},
                          Case{Page::verifyConnection, "Couldn't find Logic's main window"},
                          Case{Page::listenTest, "Couldn't listen to the project"}}) {
        const std::string name = caseName(c.page);
        WizardFixture f(sim::ScenarioBuilder().tracks(2).playhead(1).build());
        ThrowingAccessibility ax(f.world.ax);
        // The desktop fills three of the services, so it is passed three times; accessibility
        // alone is replaced by the throwing one.
        LogicInspector inspector(
            LogicServices{ax, f.world.desktop, f.world.desktop, f.world.desktop, f.world.clock});
        // Has to be set before make(). The controller's own trust checks still use the world's
        // accessibility, so calls made through this inspector are the ones that can throw.
        f.inspectorInUse = &inspector;
        auto& w = f.make();
        f.walkTo(c.page);
        f.events.clear();
        // Armed after the walk, so the next call is the first one the check itself makes.
        ax.throwAt = ax.calls + 1;
        w.runPageAction();
        EXPECT_EQ(w.probeKind(), "probing") << name;
        f.runBackground();
        EXPECT_EQ(w.probeKind(), "failed") << name;
        EXPECT_EQ(w.probeHeadline(), c.headline) << name;
        EXPECT_EQ(w.probeDetail().toStdString(), "The accessibility call failed. Click Run again.") << name;
        EXPECT_FALSE(w.listenTickerRunning()) << name;
        EXPECT_TRUE(f.reports.empty()) << name;
        EXPECT_TRUE(f.eventsOf("setup_listen_test_failed").empty()) << name;

        // Run again: the check runs to its own outcome.
        w.runPageAction();
        f.runBackground();
        EXPECT_NE(w.probeKind(), "probing") << name;
        // The throwing call is behind the counter now, so the second run gets past it and ends
        // with a different headline.
        EXPECT_NE(w.probeHeadline(), c.headline) << name;
    }
}

// A listen run that throws at any one of its accessibility calls (as one does when memory runs out in
// it) leaves Logic stopped, also when the main window cannot be found and Space is what starts and
// stops playback (Space toggles: a throw before the start must not press it); from the second run on,
// its failure says Finish may be clicked, and it may.
TEST(OnboardingController, AListenRunThatThrowsAtAnyCallLeavesLogicStoppedAndLaterRunsMayFinish) {
    const std::string finishAnyway =
        " If your project has no audio in it yet, you can click Finish and keep going.";
    struct Case {
        bool windowFound;
        const char* headlineWithoutThrow;
        int calls;  // at least this many calls are each failed in turn
    };
    // With the window found, the run hears silence; without it, playback is never seen to start.
    // The number is a lower bound for the calls each run makes.
    for (const Case c :
         {Case{true, "Didn't pick up any sound", 20}, Case{false, "Couldn't start playback in Logic", 2}}) {
        SCOPED_TRACE(c.windowFound ? "main window found" : "no main window");
        int at = 1;
        // Each round fails one call later than the round before, on a fresh fixture. The loop ends
        // when a run finishes before it reaches the chosen call, which means that every call has
        // had its turn.
        for (;; ++at) {
            // Silent posts, so the run also stops, rewinds and listens again.
            WizardFixture f(sim::ScenarioBuilder().tracks(2).playhead(5).build());
            auto& timeline = f.world.logic.timeline();
            timeline.transportListeners.push_back([&](bool playing, double) {
                if (!playing) return;
                auto& state = f.table["out"];
                state.id = "out";
                state.lastUpdateTime = f.world.clock.now();
                state.analysis = AudioAnalysisSummary{};
                state.analysis->peakDbfs = -90;
            });
            ThrowingAccessibility ax(f.world.ax);
            ax.windowsHidden = !c.windowFound;
            LogicInspector inspector(
                LogicServices{ax, f.world.desktop, f.world.desktop, f.world.desktop, f.world.clock});
            f.inspectorInUse = &inspector;
            auto& w = f.make();
            f.walkTo(Page::listenTest);
            bool thrown = false;
            for (int run = 1; run <= 2; ++run) {
                // Set anew for both runs, because the counter keeps growing and the second run
                // needs its own failing call.
                ax.throwAt = ax.calls + at;
                w.runPageAction();
                f.runBackground();
                f.world.clock.advanceSeconds(2);  // a key's reaction lands a moment later
                // The counter reaches the chosen number exactly when that call was attempted.
                thrown = ax.calls >= ax.throwAt;
                EXPECT_FALSE(timeline.playing) << "run " << run << ", call " << at;
                if (!thrown) break;
                const std::string detail = "The accessibility call failed. Click Run again.";
                EXPECT_EQ(w.probeState(Page::listenTest),
                          PageProbeState::failed("Couldn't listen to the project",
                                                 run == 1 ? detail : detail + finishAnyway))
                    << "run " << run << ", call " << at;
                // Finish opens after the second failure, whether the runs failed by a throw or by
                // silence.
                EXPECT_EQ(w.canAdvance(), run == 2) << "run " << run << ", call " << at;
            }
            if (!thrown) {
                EXPECT_EQ(w.probeHeadline(), c.headlineWithoutThrow);
                break;
            }
        }
        // Keeps the test from passing when a run ends after very few calls and hardly any of them
        // were failed.
        EXPECT_GT(at, c.calls);  // the run has many calls, each failed in turn
    }
}

// Memory that runs out at any allocation of a listen run, on the run's thread with no main window
// (Space starts and stops playback) or on the window's thread as the outcome is shown, leaves Logic
// stopped and the page with an outcome, never "Listening…"; the next run runs to its own.
TEST(OnboardingController, AListenRunShortOfMemoryLeavesLogicStoppedAndThePageAnswered) {
    // Skipped where operator new belongs to a sanitizer, since allocations cannot be made to fail
    // there.
    if (!velmora::testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    for (const bool onWindowThread : {false, true}) {
        SCOPED_TRACE(onWindowThread ? "the window's thread" : "the run's thread");
        std::size_t failures = 0;
        // Each of the first 400 allocations fails in turn; after that the step is an eighth of the
        // position, so 400 is followed by 450 and then 506. This keeps long runs affordable while
        // still reaching their end.
        for (std::size_t n = 1;; n += n < 400 ? 1 : n / 8) {
            WizardFixture f(sim::ScenarioBuilder().tracks(2).playhead(5).build());
            auto& timeline = f.world.logic.timeline();
            ThrowingAccessibility ax(f.world.ax);
            // The windows are hidden for the run's thread, where Space drives playback, and
            // visible when the outcome is what fails.
            ax.windowsHidden = !onWindowThread;
            LogicInspector inspector(
                LogicServices{ax, f.world.desktop, f.world.desktop, f.world.desktop, f.world.clock});
            f.inspectorInUse = &inspector;
            auto& w = f.make();
            f.walkTo(Page::listenTest);
            w.runPageAction();
            // The job is taken out by hand because runBackground() runs and drains in one go,
            // while here the failure must be armed for one of the two halves.
            auto jobs = std::exchange(f.background, {});
            ASSERT_EQ(jobs.size(), 1u);
            // The counter is not reset between rounds, so whether an allocation failed is seen
            // from its change.
            const auto failedBefore = velmora::testing::nthAllocationsFailed();
            if (!onWindowThread) velmora::testing::failNthAllocationOnThisThread(n);
            EXPECT_NO_THROW(jobs[0]()) << n;
            // Arms the drain in the second round; in the first round the 0 disarms what the job
            // left over, so the drain runs undisturbed.
            velmora::testing::failNthAllocationOnThisThread(onWindowThread ? n : 0);
            EXPECT_NO_THROW(f.world.main.drain()) << n;
            // Disarmed before the checks, which allocate themselves.
            velmora::testing::failNthAllocationOnThisThread(0);
            const bool failed = velmora::testing::nthAllocationsFailed() != failedBefore;
            f.world.clock.advanceSeconds(2);  // a key's reaction lands a moment later
            f.world.main.drain();
            ASSERT_FALSE(timeline.playing) << n;
            ASSERT_NE(w.probeKind(), "probing") << n;
            ASSERT_FALSE(w.listenTickerRunning()) << n;
            // No allocation failed, so n lies behind the last one of this half and the search is
            // complete.
            if (!failed) break;
            ++failures;
            // The second run has its memory and must reach an outcome of its own, not the headline
            // of a broken run.
            w.runPageAction();
            f.runBackground();
            f.world.clock.advanceSeconds(2);
            f.world.main.drain();
            ASSERT_NE(w.probeKind(), "probing") << n;
            ASSERT_NE(w.probeHeadline(), "Couldn't listen to the project") << n;
            ASSERT_FALSE(timeline.playing) << n;
        }
        EXPECT_GT(failures, 20u);
    }
}

// The wizard on its install page, over accessibility that throws at a chosen call.
struct ThrowingInstall {
    // The order of the members matters: the throwing accessibility wraps this fixture's world, and
    // the inspector refers to that wrapper.
    WizardFixture f{stereoOutScenario("12.1")};
    ThrowingAccessibility ax{f.world.ax};
    LogicInspector inspector{
        LogicServices{ax, f.world.desktop, f.world.desktop, f.world.desktop, f.world.clock}};
    OnboardingController* wizard = nullptr;

    // The inspector is put in place before the wizard is made, and the walk happens with no throw
    // armed.
    ThrowingInstall() {
        f.inspectorInUse = &inspector;
        wizard = &f.make();
        f.walkTo(Page::installPlugin);
    }
    // The accessibility calls a whole install makes when none throws (0 when it does not pass).
    static int callsOfAWholeInstall() {
        ThrowingInstall install;
        // The walk may have made calls already, so the difference is what belongs to the
        // installation.
        const int before = install.ax.calls;
        install.wizard->runPageAction();
        install.f.runBackground();
        const bool passed =
            install.wizard->probeText() == "Velmora active on Stereo Out (Velmora Plugin). Click Next.";
        // A run that did not pass has no usable count; the 0 makes the callers' ASSERT_GT stop
        // them.
        return passed ? install.ax.calls - before : 0;
    }
};

// The Stereo Out install that throws fails the page with the headline of the stage it was in (the
// surfacing at its first accessibility call, the check of the new slot at its last) and files no
// report; Run then installs.
TEST(OnboardingController, AStereoOutInstallThatThrowsFailsWithItsStagesHeadline) {
    const int callsOfAnInstall = ThrowingInstall::callsOfAWholeInstall();
    ASSERT_GT(callsOfAnInstall, 0);
    struct Case {
        const char* stage;
        bool first;
        std::string headline;
    };
    for (const auto& c : {Case{"surface", true, "Auto-install couldn't run on Logic 12.1"},
                          Case{"verify", false, "Install reported success but the slot didn't show up"}}) {
        ThrowingInstall install;
        auto& f = install.f;
        auto& ax = install.ax;
        auto& w = *install.wizard;
        f.events.clear();
        // Counts from the calls already made: +1 hits the first call of the installation, and
        // adding the whole count hits its last one.
        ax.throwAt = ax.calls + (c.first ? 1 : callsOfAnInstall);
        w.runPageAction();
        f.runBackground();
        EXPECT_EQ(w.probeKind(), "failed") << c.stage;
        EXPECT_EQ(w.probeHeadline().toStdString(), c.headline) << c.stage;
        EXPECT_EQ(w.probeDetail().toStdString(), "The accessibility call failed. Click Run again.")
            << c.stage;
        EXPECT_TRUE(f.reports.empty()) << c.stage;
        // A throw fails the page without recording a failed step, unlike the failed insertion
        // further up, which records one.
        EXPECT_TRUE(f.eventsOf("setup_step_completed").empty()) << c.stage;

        // The chosen call is already past, so this run meets no throw and installs.
        w.runPageAction();
        f.runBackground();
        EXPECT_EQ(w.probeKind(), "passed") << c.stage;
    }
}

// A throw at any accessibility call of the install fails the page with the headline of one of its
// stages, never leaves it probing, and every stage's headline is reached by some call: the selection
// and the insert as well as the surfacing and the check of the new slot.
TEST(OnboardingController, EveryStageOfTheStereoOutInstallFailsWithItsHeadlineWhenItThrows) {
    const int callsOfAnInstall = ThrowingInstall::callsOfAWholeInstall();
    ASSERT_GT(callsOfAnInstall, 0);
    const std::set<std::string> stageHeadlines{
        "Auto-install couldn't run on Logic 12.1", "Couldn't select the Stereo Out track",
        "Couldn't install Velmora automatically", "Install reported success but the slot didn't show up"};
    std::set<std::string> reached;
    // Each call gets a fresh installation, so a half-finished one cannot influence the next.
    for (int call = 1; call <= callsOfAnInstall; ++call) {
        ThrowingInstall install;
        auto& f = install.f;
        auto& ax = install.ax;
        auto& w = *install.wizard;
        ax.throwAt = ax.calls + call;
        w.runPageAction();
        f.runBackground();
        // A call the install itself contains may end in a pass; a throw that escapes fails the page.
        ASSERT_NE(w.probeKind(), "probing") << "call " << call;
        // Only a throw that ended the run shows this detail. When the installation copes with the
        // failing call, it passes or fails with its own text and says nothing about the stage
        // headlines.
        if (w.probeKind() != "failed" ||
            w.probeDetail().toStdString() != "The accessibility call failed. Click Run again.")
            continue;
        const auto headline = w.probeHeadline().toStdString();
        EXPECT_TRUE(stageHeadlines.contains(headline)) << "call " << call << ": " << headline;
        reached.insert(headline);
    }
    // Equal sets mean both that no unknown headline turned up and that none of the four stages
    // went unreached.
    EXPECT_EQ(reached, stageHeadlines);
}

// A download that throws is the download's failure with the error's own text first, and the next
// press fetches again: the installer no longer counts the broken fetch as under way.
TEST(OnboardingController, APluginDownloadThatThrowsFailsThePageAndTheNextPressFetchesAgain) {
    // The first request throws in place of returning an error; later ones get a regular answer
    // with status 503.
    struct Transport final : HttpClient {
        int requests = 0;
        HttpResult send(const HttpRequest&) override {
            if (++requests == 1) throw std::runtime_error("The download broke off.");
            HttpResponse response;
            response.status = 503;
            return HttpResult(std::move(response));
        }
    } transport;
    WizardFixture f;
    velmora::testing::TempDir downloads;
    SignedPackageInstaller::Config config;
    config.publicKeyBase64 = std::string(43, 'A') + "=";
    config.componentsFolder = f.pluginFolder.path();
    config.downloadsFolder = downloads.path();
    // The real installer is used here over a scripted transport, because its own note of a fetch
    // under way is what the second press depends on.
    SignedPackageInstaller installer(transport, config);
    f.installerInUse = &installer;
    auto& w = f.make();
    f.walkTo(Page::installPluginFile);
    w.runPageAction();
    f.world.main.drain();
    f.runBackground();
    EXPECT_EQ(w.probeHeadline(), "The plugin download failed");
    EXPECT_EQ(w.probeDetail().toStdString(),
              "The download broke off.\n\nClick Try again. If it keeps failing, download the plugin from "
              "velmora.app/plugin, run the .pkg, then click Try again.");
    auto steps = f.eventsOf("setup_step_completed");
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().metadata["failure"], "download_failed");
    EXPECT_EQ(w.actionButtonTitle(), "Try again");
    // The broken download leaves no partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));

    w.runPageAction();
    f.world.main.drain();
    f.runBackground();
    // Two requests show that the second press reached the network and was not turned down as
    // already in progress.
    EXPECT_EQ(transport.requests, 2);
    EXPECT_EQ(w.probeHeadline(), "The plugin download failed");
    EXPECT_TRUE(w.probeDetail().startsWith("Server returned HTTP 503.\n\n"));
}

// The footer's primary button keeps its one fill under the pointer; disabled, its fill is dimmed.
TEST(OnboardingWizardView, ThePrimaryButtonKeepsItsFillUnderThePointer) {
    // Qt Quick items need the application object, so it is set up before the harness loads a view.
    velmora::testing::QuickRenderHarness::ensureApplication();
    WizardFixture f;
    auto& w = f.make();
    velmora::testing::QuickRenderHarness harness;
    ASSERT_TRUE(loadWizardView(harness, w));
    auto* button = qobject_cast<QQuickItem*>(harness.find("primaryButton"));
    ASSERT_NE(button, nullptr);
    QObject* area = nullptr;
    // The mouse area is recognised by its containsMouse property, since it is looked for among the
    // button's children and not by name.
    for (QObject* child : button->children())
        if (child->property("containsMouse").isValid()) area = child;
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(w.canAdvance());
    const QColor fill = button->property("color").value<QColor>();
    EXPECT_EQ(fill.rgba(), qRgb(80, 110, 240));
    EXPECT_EQ(button->property("opacity").toDouble(), 1.0);

    // Rendering once lays the items out; before that, the button's position and size could not be
    // relied on for the pointer below.
    harness.grab();  // laid out where a user would see it
    const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QQuickWindow* window = button->window();
    // The event carries both the position in the window and the one on the screen, as a real move
    // does.
    QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    move.setTimestamp(1000);
    QCoreApplication::sendEvent(window, &move);
    // Waits until the hover has arrived. Comparing the fill earlier could succeed simply because
    // the button had not noticed the pointer.
    ASSERT_TRUE(harness.renderUntil([&] { return area->property("containsMouse").toBool(); }))
        << "the pointer is over the button";
    EXPECT_EQ(button->property("color").value<QColor>().rgba(), fill.rgba());

    // Waiting for Accessibility: only the fill dims; the label stays white.
    f.world.ax.setTrusted(false);
    w.advance();
    ASSERT_FALSE(w.canAdvance());
    harness.grab();
    const QColor dimmed = button->property("color").value<QColor>();
    // rgb() leaves out the alpha, so this compares the hue, while the next check finds the dimming
    // in the alpha alone. The tolerance covers rounding to eight bits: 0.35 becomes 89 of 255,
    // about 0.349.
    EXPECT_EQ(dimmed.rgb(), fill.rgb());
    EXPECT_NEAR(dimmed.alphaF(), 0.35, 0.005);
    // The item's own opacity would also fade the label inside it, so it has to remain at 1.
    EXPECT_EQ(button->property("opacity").toDouble(), 1.0);
    auto* label = harness.find("primaryButtonLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("color").value<QColor>(), QColor(Qt::white));
}

// The card's texts stand at its leading edge, the left in this window, whatever their own direction:
// given a Hebrew or Arabic line in their place, each still starts at the left.
TEST(OnboardingWizardView, TheCardsTextsStayAtTheLeftWhateverTheirDirection) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    WizardFixture f;
    auto& w = f.make();
    velmora::testing::QuickRenderHarness harness;
    ASSERT_TRUE(loadWizardView(harness, w));
    harness.grab();
    // The texts are looked up whether or not the current page shows them, since their alignment
    // does not depend on it.
    for (const char* name : {"title", "pageBody", "welcomeNoticeLineText", "probeLineText",
                             "probeHeadlineText", "probeDetailText"}) {
        auto* text = qobject_cast<QQuickItem*>(harness.find(name));
        ASSERT_NE(text, nullptr) << name;
        for (const QString& line :
             {QString::fromUtf8("\u05E9\u05D9\u05E8\u05D4 \u05E8\u05D0\u05E9\u05D9\u05EA"),
              QString::fromUtf8("\u063A\u0646\u0627\u0621 \u0631\u0626\u064A\u0633\u064A")}) {
            text->setProperty("text", line);
            // Unless an alignment is set, Qt Quick aligns a text by its own direction, so these
            // lines would move to the right.
            EXPECT_EQ(text->property("effectiveHorizontalAlignment").toInt(), Qt::AlignLeft) << name;
        }
    }
}

// Back has a quieter, wider face than the page's buttons; none of them changes its fill under the
// pointer. A failure's detail keeps 2 points between its lines, the page's text 3.
TEST(OnboardingWizardView, BackAndThePageButtonsHaveTheirOwnFacesAndKeepThemUnderThePointer) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    WizardFixture f;
    auto& w = f.make();
    f.walkTo(Page::englishLogic);
    // The state is set directly, with a detail long enough to wrap; the line spacing checked at
    // the end needs several lines.
    w.setProbeState(
        Page::englishLogic,
        PageProbeState::failed("Logic isn't in English",
                               "Velmora reads Logic's menus and windows by their English names. Set "
                               "Logic's language to English under Language & Region, reopen Logic and "
                               "check again; your projects are not touched by the change."));
    velmora::testing::QuickRenderHarness harness;
    ASSERT_TRUE(loadWizardView(harness, w));
    harness.grab();

    struct Face {
        const char* button;
        double labelOpacity;
        double horizontalPadding;
        double verticalPadding;
        double fillOpacity;
    };
    const Face faces[] = {
        {"backButton", 0.85, 22, 11, 0.06},
        {"pageAction", 0.9, 16, 10, 0.08},
        {"secondaryAction", 0.9, 16, 10, 0.08},
    };
    qint64 timestamp = 1000;
    for (const auto& face : faces) {
        SCOPED_TRACE(face.button);
        auto* button = qobject_cast<QQuickItem*>(harness.find(face.button));
        // A button's label has the button's name with "Label" added.
        auto* label = qobject_cast<QQuickItem*>(harness.find(QString(face.button) + "Label"));
        ASSERT_NE(button, nullptr);
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(button->isVisible());
        EXPECT_NEAR(label->property("color").value<QColor>().alphaF(), face.labelOpacity, 0.005);
        // The item's size beyond its label is the padding of both sides, so the Back button is 44
        // wider and 22 higher than its text.
        EXPECT_NEAR(button->implicitWidth() - label->implicitWidth(), 2 * face.horizontalPadding, 1e-6);
        EXPECT_NEAR(button->implicitHeight() - label->implicitHeight(), 2 * face.verticalPadding, 1e-6);
        const QColor fill = button->property("color").value<QColor>();
        EXPECT_NEAR(fill.alphaF(), face.fillOpacity, 0.005);

        const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QQuickWindow* window = button->window();
        QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // Each move gets a later time than the one before, so the three events arrive in order.
        move.setTimestamp(timestamp += 100);
        QCoreApplication::sendEvent(window, &move);
        harness.grab();
        EXPECT_EQ(button->property("color").value<QColor>().rgba(), fill.rgba());
    }

    auto* detail = qobject_cast<QQuickItem*>(harness.find("probeDetailText"));
    ASSERT_NE(detail, nullptr);
    const int lines = detail->property("lineCount").toInt();
    // With a single line there is no gap to measure.
    ASSERT_GE(lines, 2);
    // A block of n lines has n - 1 gaps: three lines of height h with 2 between them come to 3h +
    // 4.
    const QFontMetricsF metrics(detail->property("font").value<QFont>());
    // Drawn lines with their gap of 2 between them: the whole block is rounded up to a whole pixel.
    EXPECT_NEAR(detail->height(), lines * metrics.height() + (lines - 1) * 2, 1.0);
    auto* body = harness.find("pageBody");
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(body->property("lineHeight").toDouble(),
                QFontMetricsF(body->property("font").value<QFont>()).height() + 3, 0.01);
    harness.writeScreenshot("setup-englishLogic-failed-long-detail");
}

TEST(OnboardingWizardView, ScriptedWalkRunsEveryCheckOnTheSimulatedDesktop) {
    velmora::testing::QuickRenderHarness::ensureApplication();
    // An older Logic is chosen, so the walk takes the hand-over branch on the Stereo Out page; the
    // two tracks are what the connection check counts later.
    WizardFixture f(
        sim::ScenarioBuilder().project("Song").track("Kick").track("Bass").logicVersion("11.1.2").build());
    // Trust is withheld at first so that the waiting state of the accessibility page can be seen
    // and captured.
    f.world.ax.setTrusted(false);
    auto& w = f.make();
    velmora::testing::QuickRenderHarness harness;
    ASSERT_TRUE(loadWizardView(harness, w));
    auto text = [&](const char* item) {
        return harness.find(item)->property("text").toString().toStdString();
    };
    auto visible = [&](const char* item) { return harness.find(item)->property("visible").toBool(); };
    auto buttonTitle = [&](const char* item) {
        return harness.find(item)->property("title").toString().toStdString();
    };
    auto shot = [&](const std::string& name) {
        // A screenshot counts as taken when its file exists; its content is not compared.
        EXPECT_TRUE(
            std::filesystem::exists(harness.writeScreenshot(QString::fromStdString("setup-" + name))));
    };
    // The ASSERTs return from this lambda alone, so after a failed step the walk itself goes on.
    auto next = [&](Page expected) {
        ASSERT_TRUE(w.canAdvance()) << caseName(w.currentPage());
        w.advance();
        ASSERT_EQ(w.currentPage(), expected);
        EXPECT_EQ(text("title"), pageTitle(expected));
    };

    EXPECT_EQ(text("badge"), "WELCOME");
    shot("welcome");

    next(Page::accessibility);
    EXPECT_TRUE(visible("probeLine"));
    shot("accessibility-waiting");
    f.world.ax.setTrusted(true);
    f.tick();
    shot("accessibility");

    next(Page::screenRecording);
    EXPECT_TRUE(visible("failureLine"));
    shot("screenRecording-failed");

    // The refused permission is left as it is, so this also shows that the view lets it be
    // skipped.
    next(Page::installPluginFile);  // skipping the refused permission
    EXPECT_EQ(buttonTitle("pageAction"), "Install the plugin");
    EXPECT_FALSE(visible("secondaryAction"));
    shot("installPluginFile");
    f.installer.failWith("Server returned HTTP 503.");
    w.runPageAction();
    f.runBackground();
    EXPECT_EQ(text("probeHeadlineText"), "The plugin download failed");
    EXPECT_EQ(buttonTitle("secondaryAction"), "Open velmora.app/plugin");
    shot("installPluginFile-failed");
    // Clears the failure, so the next press can get its package.
    f.installer.failWith(std::nullopt);
    w.runPageAction();
    EXPECT_EQ(w.probeText(), "Downloading the plugin…");
    shot("installPluginFile-downloading");
    f.runBackground();
    // A second on the page lets the poll find the component after the installer has opened.
    f.tick(1.0);
    EXPECT_EQ(w.probeText(), "Velmora plugin 1.5.0 is installed. Click Next.");
    EXPECT_EQ(buttonTitle("pageAction"), "Try again");
    shot("installPluginFile-installed");

    // Logic is stopped before the page is entered, so no process is remembered and its launch
    // alone is enough to pass.
    f.world.logic.quit();
    next(Page::restartLogic);
    w.runPageAction();
    EXPECT_EQ(text("probeHeadlineText"), "Logic Pro isn't running");
    shot("restartLogic-failed");
    f.world.logic.launch();  // Logic comes to the front: the page checks by itself
    f.world.main.drain();
    EXPECT_TRUE(w.probeState(Page::restartLogic).isPassed());
    shot("restartLogic");

    next(Page::englishLogic);
    f.world.logic.quit();
    w.runPageAction();
    f.runBackground();
    EXPECT_EQ(text("probeHeadlineText"), "Logic Pro isn't running");
    EXPECT_EQ(buttonTitle("secondaryAction"), "Open Language & Region");
    shot("englishLogic-failed");
    f.world.logic.launch();
    // A relaunched Logic shows its project only once it has loaded, as the user would wait for.
    for (int i = 0; i < 100 && f.world.logic.loading(); ++i) f.world.clock.sleepSeconds(0.1);
    ASSERT_FALSE(f.world.logic.loading());
    // Delivers what the launch has posted before the check is started again.
    f.world.main.drain();
    w.runPageAction();
    f.runBackground();
    EXPECT_EQ(w.probeText(), "Logic is running in English. Click Next.");
    EXPECT_EQ(buttonTitle("pageAction"), "Check again");
    shot("englishLogic");

    next(Page::verifyConnection);
    f.world.ax.setTrusted(false);
    w.runPageAction();
    f.runBackground();
    EXPECT_EQ(text("probeHeadlineText"), "Accessibility trust was revoked");
    EXPECT_FALSE(w.canAdvance());
    shot("verifyConnection-failed");
    f.world.ax.setTrusted(true);
    w.runPageAction();
    f.runBackground();
    // The failed attempt before leaves nothing in the way: the same button counts both tracks once
    // trust is back.
    EXPECT_EQ(w.probeText(), "2 tracks detected. Click Next.");
    shot("verifyConnection");

    next(Page::installPlugin);
    w.runPageAction();
    f.runBackground();
    // The failed page can be left with Next, which is how the walk gets to the listen test.
    EXPECT_EQ(w.probeHeadline(), "Add Velmora to Stereo Out by hand");
    shot("installPlugin-by-hand");

    next(Page::listenTest);
    EXPECT_EQ(text("badge"), "STEP 8 OF 8");
    // No companion instance posts in this walk, so both runs hear nothing; the second failure is
    // what allows the step to the end.
    for (int run = 1; run <= 2; ++run) {
        w.runPageAction();
        f.runBackground();
        EXPECT_EQ(w.probeHeadline(), "Couldn't hear anything yet");
    }
    shot("listenTest-failed-twice");

    next(Page::done);
    EXPECT_EQ(text("badge"), "ALL SET");
    // The last page has no way back and no check of its own, so neither the Back button nor the
    // probe line shows.
    EXPECT_FALSE(visible("backButton"));
    EXPECT_FALSE(visible("probeLine"));
    shot("done");
    // Setup counts as completed although the permission, the plug-in insertion and the listen test
    // were passed over after failing.
    EXPECT_TRUE(OnboardingFlags::setupCompletedAt(f.defaults));
    EXPECT_EQ(f.eventsOf("setup_completed").size(), 1u);
}
