/*
 * Drives InstanceIdentityService, which ties each of several same-named tracks to the plug-in
 * instance on it, against a scripted Logic and a virtual clock. A census selects a track, presses
 * the open button of its companion slot and watches which instance reports its editor visible.
 * ScriptedLogic plays both sides of that: press schedules the visibility reports on the clock, and
 * the service sees them through live() as its waits move the time on. The tests set up tracks, run
 * a census or a lookup, and check the ties, the log, and that window, selection and shield are put
 * back.
 */
#include "app/InstanceIdentityService.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "base/Text.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

// Each call allocates a new object, so elements from different calls are meant to compare unequal
// while copies of one element stay equal. trackOf and the window checks rest on that.
AXElement newElement() {
    return AXElement(std::make_shared<int>(0), nullptr);
}

// A scripted Logic: tracks with their companion instance, a plug-in window that the instance's
// editor reports visible shortly after it opens, and the instances' live states.
class ScriptedLogic final : public IdentityLogicAccess {
  public:
    // A track and the script for its plug-in window. The three elements are made anew for each
    // Track and survive copying, so the copy in the vector still answers to them.
    struct Track {
        std::int64_t number = 0;
        std::string name;
        bool muted = false;  // effective mute (own or a folder's)
        std::string instanceID;
        int opensOnPress = 1;  // the press after selection that opens the window; 0: none does
        // False makes the editor report itself hidden 0.6 s after the press, so it is visible only
        // from 0.3 s to 0.6 s.
        bool staysVisible = true;
        std::string alsoVisible;  // another instance that reports visible at the same moment
        // False leaves only the EQ slot on the track, so a census finds nothing to open there.
        bool hasCompanionSlot = true;
        AXElement header = newElement();
        AXElement slot = newElement();
        AXElement openButton = newElement();
        int presses = 0;
        // Counts from the latest selection, unlike presses, which counts over the whole test.
        int pressesSinceSelected = 0;
    };

    explicit ScriptedLogic(sim::VirtualClock& clock) : clock_(clock) {}

    // The reference returned points into the tracks vector and is good only until the next add, so
    // tests use it at once or after their last add. An empty instanceID gives a track on which no
    // instance streams.
    Track& add(std::int64_t number, std::string name, std::string instanceID, bool muted = false) {
        Track t;
        t.number = number;
        t.name = std::move(name);
        t.instanceID = instanceID;
        t.muted = muted;
        tracks.push_back(t);
        // The name was moved into the track above, so it is read back from there; instanceID was
        // copied and can still be used.
        if (!instanceID.empty()) stream(instanceID, tracks.back().name);
        return tracks.back();
    }
    // Makes an instance live, with or without a track in the list, and replaces an earlier state
    // of the same id, including its editor visibility.
    void stream(const std::string& id, const std::string& name, bool master = false) {
        TrackAnalysisState s;
        s.id = id;
        s.trackName = name;
        s.reportedName = name;
        s.isMaster = master;
        s.lastUpdateTime = clock_.now();
        states[id] = s;
    }
    std::vector<TrackAnalysisState> live() const {
        std::vector<TrackAnalysisState> out;
        for (const auto& [id, s] : states) out.push_back(s);
        return out;
    }
    // Knows a track by its header, its slot or its open button. Other elements, such as the EQ
    // slot or a window, give nullptr.
    Track* trackOf(const AXElement& e) {
        for (auto& t : tracks)
            if (t.header == e || t.openButton == e || t.slot == e) return &t;
        return nullptr;
    }
    // An id that is not streaming is ignored, so a late report cannot bring back an instance a
    // test has erased. The time stamp moves along, which makes it a fresh report.
    void reportVisible(const std::string& id, bool visible) {
        auto found = states.find(id);
        if (found == states.end()) return;
        found->second.editorVisible = visible;
        found->second.lastUpdateTime = clock_.now();
    }

    // --- IdentityLogicAccess ---
    std::optional<AXElement> logicApplicationElement() override {
        return running ? std::optional(app_) : std::nullopt;
    }
    std::optional<AXElement> findMainWindow() override {
        return hasMainWindow ? std::optional(main_) : std::nullopt;
    }
    std::vector<TrackHeader> findTrackHeaders(const AXElement&) override {
        // Thrown before the service raises its shield, as the count of 0 in
        // ACensusThatThrowsEndsWhatItBegan shows.
        if (failing == Failing::headerRead) throw std::runtime_error("header read failed");
        std::vector<TrackHeader> out;
        for (const auto& t : tracks) out.push_back({t.header, t.number, t.name, t.muted, false});
        return out;
    }
    TrackAudibilitySnapshot trackAudibilitySnapshot() override {
        TrackAudibilitySnapshot s;
        // An empty snapshot stands for a track list that could not be read, not for a project
        // without tracks.
        if (unreadable) return s;
        std::map<std::string, bool> allMuted;
        for (const auto& t : tracks) {
            s.mutedByTrackNumber[t.number] = t.muted;
            s.nameByTrackNumber[t.number] = t.name;
            // A name counts as all muted only if each of its tracks is, so the flags are joined
            // with "and" under the lower-case name. Bass with false and true gives false and is
            // left out; Hush with true and true gives true and is listed.
            auto [it, inserted] = allMuted.emplace(text::lowercase(t.name), t.muted);
            if (!inserted) it->second = it->second && t.muted;
        }
        for (const auto& [name, muted] : allMuted)
            if (muted) s.allMutedNames.insert(name);
        return s;
    }
    void activateLogic() override {}
    bool selectTrackViaKeyboard(const TrackHeader& target, const AXElement&) override {
        // Only selecting track 1 throws, and before selected changes. The tests start with track 1
        // selected and open others, so this strikes just when the selection is put back.
        if (failing == Failing::selectingTrackOne && target.trackNumber == 1)
            throw std::runtime_error("selection failed");
        selected = target.trackNumber;
        // A new selection starts the press count again, so opensOnPress holds for each visit to
        // the track.
        for (auto& t : tracks)
            if (t.number == selected) t.pressesSinceSelected = 0;
        return true;
    }
    bool isSelected(const AXElement& element) override {
        Track* t = trackOf(element);
        return t && t->number == selected;
    }
    // Answers for the selected track and ignores the element passed in, so a census that reads
    // slots before selecting gets the wrong track's. The EQ slot comes first, so taking the first
    // slot would open nothing.
    std::vector<PluginSlot> findTrackPluginSlotsSettled(const AXElement&, double) override {
        if (failing == Failing::slotRead) throw std::runtime_error("slot read failed");
        std::vector<PluginSlot> slots{{"Channel EQ", newElement(), false}};
        for (auto& t : tracks)
            if (t.number == selected && t.hasCompanionSlot) slots.push_back({"Velmora Compa", t.slot, false});
        return slots;
    }
    std::optional<AXElement> findChildButton(const AXElement& parent,
                                             const std::string& description) override {
        Track* t = trackOf(parent);
        if (!t || description != "open") return std::nullopt;
        return t->openButton;
    }
    // Returns true for a press that lands on a track even if no window opens, so the service
    // cannot take a successful press as proof of one.
    bool press(const AXElement& element) override {
        Track* t = trackOf(element);
        if (!t) return false;
        ++t->presses;
        ++pressCount;
        // The count goes up with each press, whether or not it opens the window. With opensOnPress
        // 2 the first press compares 2 with 1 and returns, the second opens; 0 never matches,
        // because the count is at least 1 here.
        if (t->opensOnPress != ++t->pressesSinceSelected) return true;
        windowOpen = true;
        // Copied because the callbacks run later, when the vector may have moved its tracks and t
        // would dangle.
        const std::string id = t->instanceID;
        const std::string also = t->alsoVisible;
        const bool stays = t->staysVisible;
        // The report comes 0.3 s after the press, so the service has to wait for it. If the window
        // was closed in the meantime, the instance stays hidden; the other instance in alsoVisible
        // reports regardless.
        clock_.scheduleAfter(Clock::seconds(0.3), [this, id, also] {
            if (windowOpen) reportVisible(id, true);
            if (!also.empty()) reportVisible(also, true);
        });
        if (!stays) clock_.scheduleAfter(Clock::seconds(0.6), [this, id] { reportVisible(id, false); });
        windowInstance = id;
        return true;
    }
    std::optional<std::vector<AXElement>> windows(const AXElement&) override {
        std::vector<AXElement> out{main_};
        if (windowOpen) out.push_back(pluginWindow_);
        return out;
    }
    // Whatever is not the main window may be closed, including one that was open before the
    // census.
    bool windowIsOursToClose(const AXElement& window, const std::vector<AXElement>&) override {
        return window != main_;
    }
    // Only closing the open plug-in window counts and hides the editors. The wait at the end
    // passes in either case and lets callbacks that have come due run.
    void closePluginWindowProperly(const AXElement& window) override {
        if (window == pluginWindow_ && windowOpen) {
            windowOpen = false;
            ++windowsClosed;
            // reportVisible changes fields of existing entries and adds or removes none, so
            // calling it inside the loop over the map is sound.
            for (auto& [id, s] : states)
                if (s.editorVisible.value_or(false)) reportVisible(id, false);
        }
        clock_.sleepSeconds(0.15);
    }
    std::optional<AXElement> findPluginWindow(const AXElement&, const AXElement&) override {
        return windowOpen ? std::optional(pluginWindow_) : std::nullopt;
    }
    bool windowExists(const AXElement& window) override { return window == pluginWindow_ && windowOpen; }
    void beginLogicOps() override { ++shieldRaised; }
    void endLogicOps() override {
        ++shieldLowered;
        // Records the selection at this moment, which lets a test prove that it was restored
        // before the shield went down and not after.
        selectedWhenShieldLowered = selected;
    }

    std::vector<Track> tracks;
    std::map<std::string, TrackAnalysisState> states;
    std::int64_t selected = 0;
    bool running = true;
    bool hasMainWindow = true;
    bool unreadable = false;
    bool windowOpen = false;
    std::string windowInstance;
    int pressCount = 0;
    int windowsClosed = 0;
    int shieldRaised = 0;
    int shieldLowered = 0;
    std::int64_t selectedWhenShieldLowered = 0;
    // A step of Logic's that throws, as a failing accessibility call or a full memory does.
    enum class Failing { nothing, headerRead, slotRead, selectingTrackOne } failing = Failing::nothing;

  private:
    sim::VirtualClock& clock_;
    AXElement app_ = newElement();
    AXElement main_ = newElement();
    AXElement pluginWindow_ = newElement();
};

// The members are built in this order and depend on it: logic needs clock, and service needs both.
// The service gets a function rather than a list, so it sees the instances as they are at each
// call.
class InstanceIdentityServiceTest : public ::testing::Test {
  protected:
    sim::VirtualClock clock;
    ScriptedLogic logic{clock};
    InstanceIdentityService service{clock, logic, [this] { return logic.live(); }};
    testing::ScopedCapturingLog log;
};

TEST_F(InstanceIdentityServiceTest, CensusTiesEachSameNamedTrackToTheInstanceThatOpens) {
    logic.add(1, "Kick", "kick-instance");
    logic.add(2, "Vox", "vox-a-instance");
    logic.add(3, "Vox", "vox-b-instance");
    logic.selected = 1;
    logic.windowOpen = true;  // a plug-in window left open is closed first

    // The name is matched without regard to case but quoted in the answer as it was asked for.
    EXPECT_EQ(service.resolveDuplicates("vox"), "identified 2/2 visible track(s) named 'vox'");
    auto ties = service.confirmations();
    ASSERT_EQ(ties.size(), 2u);
    EXPECT_EQ(ties["vox-a-instance"].trackNumber, 2);
    EXPECT_EQ(ties["vox-b-instance"].trackNumber, 3);
    EXPECT_EQ(service.resolvedName("vox-b-instance"), "Vox");
    EXPECT_FALSE(service.resolvedName("kick-instance"));
    EXPECT_EQ(logic.selected, 1);  // the selection is put back
    EXPECT_FALSE(logic.windowOpen);
    // One for the window left open at the start and one for each Vox track; Kick's is never
    // opened.
    EXPECT_EQ(logic.windowsClosed, 3);
    EXPECT_EQ(logic.shieldRaised, 1);
    EXPECT_EQ(logic.shieldLowered, 1);
    // The id is cut to its first 8 characters: vox-a-instance becomes vox-a-in.
    EXPECT_TRUE(log->contains("[identity] instance vox-a-in = track #2 'Vox'"));
    EXPECT_EQ(service.instanceID(3), "vox-b-instance");

    // With both tied a census has nothing to open.
    EXPECT_EQ(service.resolveDuplicates("Vox"),
              "no unconfirmed visible tracks named 'Vox' — nothing to open");
    // Still 1 from the first census: this call returned before it touched Logic.
    EXPECT_EQ(logic.shieldRaised, 1);
}

// Log lines name an instance by the first 8 characters of its id, whole characters only, so a line
// stays valid text whatever the id holds.
TEST_F(InstanceIdentityServiceTest, LogLinesCutAnInstanceIdByCharacters) {
    // Nine characters, of which the log keeps the a and seven é. A cut at 8 bytes would leave the
    // a, three é of 2 bytes each and half of the fourth.
    logic.add(1, "Vox", "a\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9");  // a and eight é
    // Here each e is followed by a combining accent. Eight characters are the guitar and seven
    // accented e; a cut at 8 code points would end on a fourth e without its accent.
    logic.add(2, "Vox", "\U0001F3B8e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");
    // Makes the second handshake fail, so that the message for a tie that did not last is checked
    // as well as the one for success.
    logic.tracks[1].staysVisible = false;
    service.resolveDuplicates("Vox");
    EXPECT_TRUE(
        log->contains("[identity] instance a\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9 = track #1 'Vox'"));
    EXPECT_TRUE(
        log->contains("[identity] \U0001F3B8e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301 "
                      "flipped at #2 but didn't persist"));
    for (const auto& line : log->lines()) EXPECT_TRUE(text::isValidUtf8(line)) << line;
}

// A tie needs exactly one instance that becomes visible and stays so. The rows break one condition
// each, apart from the second, which shows that a press without effect is tried once more.
TEST_F(InstanceIdentityServiceTest, AHandshakeThatFailsLeavesTheInstanceUnconfirmed) {
    struct Case {
        const char* name;
        int opensOnPress;
        bool staysVisible;
        bool bleed;
        bool confirmed;
        int presses;
    };
    // The last number is how often the track's button is pressed. A track that opens nothing gets
    // 2 presses and is given up. An editor that shows at 0.3 s and hides at 0.6 s gets no second
    // try.
    for (const Case& c : {Case{"opens nothing", 0, true, false, false, 2},
                          Case{"opens on the second press", 2, true, false, true, 2},
                          Case{"visible but not after 700 ms", 1, false, false, false, 1},
                          Case{"two instances visible at once", 1, true, true, false, 2}}) {
        // Each row has its own clock, Logic and service, which hide the fixture's, so no tie or
        // press count carries over.
        sim::VirtualClock clock;
        ScriptedLogic logic(clock);
        InstanceIdentityService service(clock, logic, [&] { return logic.live(); });
        logic.add(1, "Pad", "pad-1");
        auto& track = logic.add(2, "Pad", "pad-2");
        track.opensOnPress = c.opensOnPress;
        track.staysVisible = c.staysVisible;
        if (c.bleed) track.alsoVisible = "pad-1";
        // With this copy unable to open, a tie for pad-1 could only come from its stray report
        // while pad-2 was open.
        logic.tracks[0].opensOnPress = 0;  // the other copy never opens
        service.resolveDuplicates("Pad");
        EXPECT_EQ(service.confirmations().contains("pad-2"), c.confirmed) << c.name;
        EXPECT_FALSE(service.confirmations().contains("pad-1")) << c.name;
        EXPECT_EQ(logic.tracks[1].presses, c.presses) << c.name;
        EXPECT_FALSE(logic.windowOpen) << c.name;  // closed in any case
    }
}

TEST_F(InstanceIdentityServiceTest, CensusSkipsTracksItCannotOpenAndReportsWhyItCannotRun) {
    logic.add(1, "Bass", "b1").hasCompanionSlot = false;
    logic.add(2, "Bass", "b2");
    // The track without a companion slot counts among the 2 but cannot be identified.
    EXPECT_EQ(service.resolveDuplicates("Bass"), "identified 1/2 visible track(s) named 'Bass'");
    // Only the track without a tie is opened again.
    logic.tracks[0].hasCompanionSlot = true;
    const int before = logic.tracks[1].presses;
    EXPECT_EQ(service.resolveDuplicates("Bass"), "identified 1/1 visible track(s) named 'Bass'");
    EXPECT_EQ(logic.tracks[1].presses, before);

    logic.hasMainWindow = false;
    EXPECT_EQ(service.resolveDuplicates("Bass"), "No Logic main window");
    // The main window is still missing at this point, so the answer also shows that a stopped
    // Logic is reported first.
    logic.running = false;
    EXPECT_EQ(service.resolveDuplicates("Bass"), "Logic is not running");
}

TEST_F(InstanceIdentityServiceTest, ASecondCensusWhileOneRunsReturnsAtOnce) {
    logic.add(1, "Gtr", "g1");
    logic.add(2, "Gtr", "g2");
    std::string nested;
    // Runs in the middle of the outer census, when its waits bring the clock to 1 s. If it never
    // ran, nested would stay empty and the check would fail.
    clock.scheduleAfter(Clock::seconds(1), [&] { nested = service.resolveDuplicates("Gtr"); });
    service.resolveDuplicates("Gtr");
    EXPECT_EQ(nested, "census already running");
}

// A census that throws ends like one that returns: the remembered track is selected again, then the
// shield goes down, and the next census runs. The throw itself reaches the caller, except one from
// putting the selection back, which is only logged.
TEST_F(InstanceIdentityServiceTest, ACensusThatThrowsEndsWhatItBegan) {
    using Failing = ScriptedLogic::Failing;
    struct Case {
        const char* name;
        Failing failing;
        bool reachesCaller;
        int shieldRaised;
    };
    for (const Case& c :
         {Case{"reading the headers", Failing::headerRead, true, 0},
          Case{"reading the slots", Failing::slotRead, true, 1},
          Case{"selecting the remembered track again", Failing::selectingTrackOne, false, 1}}) {
        sim::VirtualClock clock;
        ScriptedLogic logic(clock);
        InstanceIdentityService service(clock, logic, [&] { return logic.live(); });
        // Hides the fixture's log, so a line from one row cannot satisfy the check of another.
        testing::ScopedCapturingLog log;
        logic.add(1, "Kick", "k1");
        logic.add(2, "Vox", "v2");
        logic.add(3, "Vox", "v3");
        logic.selected = 1;
        logic.failing = c.failing;
        if (c.reachesCaller) {
            EXPECT_THROW(service.instanceID(2, "Vox"), std::runtime_error) << c.name;
        } else {
            // The ties were made before the selection failed, so the lookup still gives its
            // answer.
            EXPECT_EQ(service.instanceID(2, "Vox"), "v2") << c.name;
        }
        EXPECT_EQ(logic.shieldRaised, c.shieldRaised) << c.name;
        // Raised and lowered must match: a shield that went up comes down again, and one that
        // never did is not lowered.
        EXPECT_EQ(logic.shieldLowered, c.shieldRaised) << c.name;
        // Only this row can show the order. In the first the shield never goes up, and in the last
        // track 1 cannot be selected.
        if (c.failing == Failing::slotRead) {
            EXPECT_EQ(logic.selectedWhenShieldLowered, 1) << c.name;
        }
        if (!c.reachesCaller) {
            EXPECT_TRUE(
                log->contains("[identity] selecting the remembered track again failed: selection failed"))
                << c.name;
        }

        logic.failing = Failing::nothing;
        // A census that threw made no ties, so both tracks are open to it again; the last row had
        // already tied both. An answer of "census already running" would mean the throw had left
        // the service marked as busy.
        EXPECT_EQ(service.resolveDuplicates("Vox"),
                  c.reachesCaller ? "identified 2/2 visible track(s) named 'Vox'"
                                  : "no unconfirmed visible tracks named 'Vox' — nothing to open")
            << c.name;
    }
}

// Asking by number and name starts a census on demand, and the attempt is remembered even if it
// fails. Otherwise each lookup of a track that cannot be opened would press buttons in Logic
// again.
TEST_F(InstanceIdentityServiceTest, LookupRunsOneCensusPerTrackNumber) {
    logic.add(1, "Vox", "v1").opensOnPress = 0;
    logic.add(2, "Vox", "v2");
    EXPECT_FALSE(service.instanceID(1, "Vox"));
    const int presses = logic.pressCount;
    EXPECT_GT(presses, 0);
    EXPECT_FALSE(service.instanceID(1, "Vox"));  // no second census for the same number
    EXPECT_EQ(logic.pressCount, presses);
    EXPECT_EQ(service.instanceID(2, "Vox"), "v2");  // tied by the first census
}

TEST_F(InstanceIdentityServiceTest, ValidationDropsTiesThatMayBeStale) {
    // The ASSERT leaves only this lambda and not the test around it.
    auto confirmBoth = [&] {
        service.resolveDuplicates("Vox");
        ASSERT_EQ(service.confirmations().size(), 2u);
    };
    logic.add(1, "Vox", "v1");
    logic.add(2, "Vox", "v2");
    confirmBoth();

    // An unreadable track list changes nothing.
    logic.unreadable = true;
    logic.states.erase("v1");
    // v1 no longer streams, yet its tie holds, because nothing is dropped while the track list
    // cannot be read.
    EXPECT_EQ(service.instanceID(1), "v1");
    EXPECT_EQ(service.confirmations().size(), 2u);
    logic.unreadable = false;

    // An instance that stopped streaming loses its tie; the other keeps its own.
    EXPECT_FALSE(service.instanceID(1));
    // Track 2's tie survives, as the track layout is unchanged and only the silent instance is
    // affected.
    EXPECT_EQ(service.instanceID(2), "v2");
    EXPECT_TRUE(
        log->contains("[identity] instance v1 (#1 Vox) stopped streaming — dropping its confirmation"));

    // A new track raises the highest number: every tie goes.
    logic.stream("v1", "Vox");
    confirmBoth();
    // The track has no instance; its number alone, 3 after a highest of 2, is enough.
    logic.add(3, "Keys", "");
    EXPECT_FALSE(service.instanceID(2));
    EXPECT_TRUE(service.confirmations().empty());
    EXPECT_TRUE(log->contains("[identity] track layout changed — dropping 2 confirmed identities"));

    // A renamed track drops every tie; a change of case alone does not.
    logic.tracks.pop_back();
    confirmBoth();
    logic.tracks[0].name = "VOX";
    EXPECT_EQ(service.instanceID(1), "v1");
    logic.tracks[0].name = "Lead";
    // Track 2 kept its name, but with track 1 renamed its tie goes too.
    EXPECT_FALSE(service.instanceID(2));
    EXPECT_TRUE(service.confirmations().empty());
}

TEST_F(InstanceIdentityServiceTest, AudibilityReportNamesMutedInstancesAndSharedNames) {
    logic.add(1, "Bass", "b1");
    logic.add(2, "Bass", "b2", true);
    logic.add(3, "Drums", "d1", true);  // inside a muted folder: effectively muted
    logic.add(4, "Drums", "d2");
    logic.add(5, "Pad", "p1");
    // p2 and p3 have no track in the list. They share Pad's name apart from case, so the note
    // counts three of them.
    logic.stream("p2", "pad");
    logic.stream("p3", "PAD");
    logic.add(6, "Hush", "h1", true);
    logic.add(7, "Hush", "h2", true);
    logic.stream("m", "Stereo Out", true);
    // Ties d1 to the muted track 3 and d2 to track 4. Drums then has an answer for each copy and
    // stays out of the note, while Bass, Hush and Pad remain untied.
    service.resolveDuplicates("Drums");

    auto report = service.audibilityReport(logic.live());
    // d1 tied to a muted track; h1/h2 untied with every "Hush" muted; b1/b2 untied with one muted.
    EXPECT_EQ(report.inaudible, (std::set<std::string>{"d1", "h1", "h2"}));
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(
        report.notes[0],
        "Several tracks share one name: 'Bass' \u00d72, 'Hush' \u00d72, 'Pad' \u00d73. Velmora cannot tell "
        "which "
        "physical track each same-named row is, so per-track mute state is unverified for these — a muted "
        "copy's audio (inaudible to the user) may be included. Never confidently attribute a sound to one "
        "specific copy of a duplicated name.");

    // d1 and d2 share a name but both are tied, and the master stands alone, so there is nothing
    // to warn about.
    std::vector<TrackAnalysisState> tiedOnly;
    for (const auto& s : logic.live())
        if (s.id == "d1" || s.id == "d2" || s.id == "m") tiedOnly.push_back(s);
    EXPECT_TRUE(service.audibilityReport(tiedOnly).notes.empty());

    logic.unreadable = true;  // nothing can be said to be muted
    EXPECT_TRUE(service.audibilityReport(logic.live()).inaudible.empty());
}

TEST_F(InstanceIdentityServiceTest, AmbiguityNoteSaysWhichCopiesWereIdentified) {
    logic.add(3, "Vox", "v1");
    logic.add(4, "Vox", "v2").opensOnPress = 0;
    logic.add(5, "Keys", "k1");
    // One track of that name leaves no doubt, so there is no note.
    EXPECT_FALSE(service.ambiguityNote("Keys"));
    // No census was run before this call, so the note starts one itself. Track 3 opens and is
    // named; track 4 never opens and is the 1 that could not be identified.
    EXPECT_EQ(
        service.ambiguityNote("vox"),
        "2 separate tracks are named 'vox'; identified: track #3; 1 could not be identified (likely inside a "
        "collapsed folder); this analysis resolves to the most recently captured instance, which could be "
        "ANY "
        "of them — including a muted copy the user can't hear. Say which is uncertain instead of guessing; "
        "if "
        "it matters, ask the user (or suggest renaming the duplicates)");
    logic.tracks[0].muted = true;
    EXPECT_NE(service.ambiguityNote("Vox")->find("identified: track #3 (MUTED);"), std::string::npos);
    // The mute flag of track 3 is still set, but it can no longer be read, so the note must not
    // repeat MUTED. The tie itself is kept.
    logic.unreadable = true;
    EXPECT_NE(service.ambiguityNote("Vox")->find("identified: track #3 (mute state unknown);"),
              std::string::npos);
}

}  // namespace
}  // namespace velmora
