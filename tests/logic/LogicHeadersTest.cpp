/*
 * Checks how LogicInspector finds track headers in a window's accessibility tree and turns their
 * descriptions into numbers, names, and mute and folder flags. Most tests build a simulated
 * project or a hand-made window, walk it with findTrackHeaders, and compare the list with the
 * project's tracks. Several walk the same window twice with one inspector, because it remembers
 * roles it has read and whether a whole-window walk ran out of budget. Call counters are reset
 * just before the walk they measure. The last tests cover the element and time budgets and the
 * reading of a folder's open state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;
using sim::ScenarioBuilder;
using sim::SimWorld;

// The number must follow "Track " directly, and the name is what stands between the first opening
// quote and the next closing one. Other words may stand between number and quote, as in "Track 2
// Audio", which still gives 2 and "Vox".
TEST(TrackDescription, ParsesNumberAndQuotedName) {
    struct Case {
        const char* text;
        // No value means that the text is not a track description; that differs from an empty
        // name, which is accepted for track 4.
        std::optional<std::pair<std::int64_t, std::string>> expected;
    };
    const Case cases[] = {
        {"Track 12 \u201CBass\u201D, muted", std::make_pair(12, "Bass")},
        {"Track 3 \u201CKick\u201D", std::make_pair(3, "Kick")},
        {"Track 4 \u201C\u201D", std::make_pair(4, "")},
        {"Track 5 \u201CSay \"hi\u201D", std::make_pair(5, "Say ")},  // a straight quote ends the name
        {"Track 2 Audio \u201CVox\u201D", std::make_pair(2, "Vox")},
        {"Track 9 \"Straight\"", std::make_pair(9, "Straight")},
        {"Track x \u201CA\u201D", std::nullopt},
        {"Track 6 \u201CUnclosed", std::nullopt},
        {"Tracks header", std::nullopt},
        {"Track 7", std::nullopt},
        {"Track 7 ", std::nullopt},
        // By whole characters: a blank or a quote that carries a combining mark is neither.
        {"Track \u03015 \u201CA\u201D", std::nullopt},
        {"Track 12 \u0301x \u201CBass\u201D", std::nullopt},
        {"Track 3 \"\u0301Kick\"", std::nullopt},
        {"Track 3 \u201CKick\"\u0301 Bass\u201D", std::make_pair(3, "Kick\"\u0301 Bass")},
        {"Track 8 \u201CCafe\u0301\u201D", std::make_pair(8, "Cafe\u0301")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogicInspector::parseTrackDescription(c.text), c.expected) << c.text;
}

// A project of `count` tracks where every tenth track opens a folder, and folders nest two deep.
sim::Scenario nestedProject(int count) {
    // One pass adds ten tracks: a group, four plain tracks, an inner folder and four more. The
    // first pass gives Group 1, T2 to T5, Inner 6 and T7 to T10. The inner folder is added without
    // looking at the count, so a count that is not a multiple of ten can be passed by one: 5 gives
    // six tracks.
    ScenarioBuilder b;
    b.project("Big");
    int made = 0;
    while (made < count) {
        // The loop ends only because the callback raises the shared counter while folder() runs.
        // The name is built before that, hence the + 1.
        b.folder("Group " + std::to_string(made + 1), [&](ScenarioBuilder& f) {
            ++made;
            for (int i = 0; i < 4 && made < count; ++i, ++made) f.track("T" + std::to_string(made + 1));
            f.folder("Inner " + std::to_string(made + 1), [&](ScenarioBuilder& g) {
                ++made;
                for (int i = 0; i < 4 && made < count; ++i, ++made) g.track("T" + std::to_string(made + 1));
            });
        });
    }
    return b.build();
}

// With 300 tracks the project holds 30 groups and 30 inner folders, all open, so every track is
// shown.
TEST(TrackHeaders, LargeNestedProjectGivesSortedUniqueHeadersWithTheirIndents) {
    SimWorld world(nestedProject(300));
    LogicInspector inspector(testing::logicServices(world));
    auto window = inspector.findMainWindow();
    ASSERT_TRUE(window);
    auto headers = inspector.findTrackHeadersWithIndent(*window);
    auto shown = world.logic.project().shownTracks();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(headers.size(), shown.size());
    ASSERT_GE(headers.size(), 300u);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto& h = headers[i].header;
        // Numbers run from 1 in display order, so the header at index 0 is track 1. A duplicate, a
        // gap or a wrong order would show up here.
        EXPECT_EQ(h.trackNumber, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(h.name, shown[i]->name);
        EXPECT_EQ(h.isFolder, shown[i]->kind == sim::TrackKind::Folder);
        EXPECT_EQ(headers[i].indentLevel, world.logic.project().depth(*shown[i])) << h.name;
    }
    // A note is left when a walk stops early; none here means that the whole window was covered.
    EXPECT_FALSE(inspector.lastHeaderWalkNote);
}

TEST(TrackHeaders, ARepeatedWalkReadsOnlyTheHeaderChildRolesItHasNotMet) {
    SimWorld world(nestedProject(30));
    LogicInspector inspector(testing::logicServices(world));
    auto window = inspector.findMainWindow();
    ASSERT_TRUE(window);
    // Reduces headers to text such as "1 Group 1 folder", so that two walks can be compared as
    // plain lists.
    auto summary = [](const std::vector<TrackHeader>& headers) {
        std::vector<std::string> out;
        for (const auto& h : headers)
            out.push_back(std::to_string(h.trackNumber) + " " + h.name + (h.isFolder ? " folder" : ""));
        return out;
    };
    world.ax.resetCounters();
    auto first = summary(inspector.findTrackHeaders(*window));
    // The first walk has no remembered roles and must read them, which makes the zero further down
    // meaningful.
    EXPECT_GT(world.ax.readsOf("AXRole"), first.size()) << "every control of a plain track's header";
    // Thirty tracks give three groups and three inner folders, six in all, so more than four must
    // be recognised.
    EXPECT_GT(std::count_if(first.begin(), first.end(),
                            [](const std::string& s) { return s.ends_with(" folder"); }),
              4);
    world.ax.resetCounters();
    EXPECT_EQ(summary(inspector.findTrackHeaders(*window)), first);
    // The same elements are met again, so their roles come from what the inspector kept, and the
    // folder flags still have to match the first list.
    EXPECT_EQ(world.ax.readsOf("AXRole"), 0u);

    // A track that becomes a folder gets a disclosure triangle: a new element, read and recognised.
    auto& tracks = world.logic.project().tracks;
    auto plain = std::find_if(tracks.begin(), tracks.end(),
                              [](const sim::SimTrack& t) { return t.kind != sim::TrackKind::Folder; });
    ASSERT_NE(plain, tracks.end());
    plain->kind = sim::TrackKind::Folder;
    // Copied before the refresh so that the track can be found again by its name afterwards.
    const std::string name = plain->name;
    world.logic.refresh();
    world.ax.resetCounters();
    auto after = inspector.findTrackHeaders(*window);
    // Exactly one read: the new triangle's role. More would mean that known roles were read again,
    // and none that the triangle was missed.
    EXPECT_EQ(world.ax.readsOf("AXRole"), 1u);
    auto found =
        std::find_if(after.begin(), after.end(), [&](const TrackHeader& h) { return h.name == name; });
    ASSERT_NE(found, after.end());
    EXPECT_TRUE(found->isFolder);
}

TEST(TrackHeaders, ARepeatedWalkKeepsTheHeadersAndSeesNewTracks) {
    // The arrangement's lanes carry their track's description too; a walk meets them after the
    // headers and keeps the headers.
    SimWorld world(ScenarioBuilder().project("Song").tracks(40).build());
    LogicInspector inspector(testing::logicServices(world));
    auto window = inspector.findMainWindow();
    ASSERT_TRUE(window);
    world.ax.resetCounters();
    auto first = inspector.findTrackHeaders(*window);
    ASSERT_EQ(first.size(), 40u);
    // More than two accessibility calls a header, which gives the second walk something to save.
    EXPECT_GT(world.ax.counters().total(), 80u);

    const auto firstCalls = world.ax.counters().total();
    world.ax.resetCounters();
    auto again = inspector.findTrackHeaders(*window);
    EXPECT_LT(world.ax.counters().total(), firstCalls) << "the header controls' roles are not read again";
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The element is compared as well as the name, because a lane has the same description as
        // its header and would pass a check on names alone.
        EXPECT_EQ(again[i].element, first[i].element) << i;
        EXPECT_EQ(again[i].name, first[i].name) << i;
    }

    auto& tracks = world.logic.project().tracks;
    sim::SimTrack added = tracks.back();
    // The track is a copy of the last one, so it needs its own id and name; the node keys are
    // built from track ids.
    added.id = 1000;
    added.name = "Late Pad";
    tracks.push_back(added);
    world.logic.refresh();
    auto after = inspector.findTrackHeaders(*window);
    // What the inspector remembers must not freeze the list: the new track appears as number 41,
    // at the end.
    ASSERT_EQ(after.size(), 41u);
    EXPECT_EQ(after.back().name, "Late Pad");
}

// Kick, folder Drums (Snare and Hat inside), Bass, Vox and Pad, in a header shape a test varies.
sim::Scenario shapedProject() {
    return ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .folder("Drums",
                [](ScenarioBuilder& f) {
                    f.track("Snare");
                    f.track("Hat");
                })
        .track("Bass")
        .track("Vox")
        .track("Pad")
        .build();
}

// Gives the id behind a track's name, as the header shape and the node keys are held by id. An
// unknown name records a failure and gives 0.
int trackId(SimWorld& world, const std::string& name) {
    for (const auto& t : world.logic.project().tracks)
        if (t.name == name) return t.id;
    ADD_FAILURE() << name;
    return 0;
}

// Writes a header as number, name and an optional " folder", so that one comparison covers order,
// numbering and the folder flag.
std::vector<std::string> numbered(const std::vector<TrackHeader>& headers) {
    std::vector<std::string> out;
    for (const auto& h : headers)
        out.push_back(std::to_string(h.trackNumber) + " " + h.name + (h.isFolder ? " folder" : ""));
    return out;
}

TEST(TrackHeaders, EveryHeaderIsListedWhereverLogicDrawsItAndAFolderByAnyOfItsChildren) {
    // One expected list serves every shape: where a header is drawn must change neither its number
    // nor its folder flag.
    const std::vector<std::string> expected{"1 Kick", "2 Drums folder", "3 Snare", "4 Hat",
                                            "5 Bass", "6 Vox",          "7 Pad"};
    // One way of laying out the headers: whether the triangle comes after the controls, and which
    // tracks have their header moved behind the header group or into the Inspector. A track in
    // neither list stays in the group.
    struct Shape {
        const char* name;
        bool triangleLast;
        std::vector<std::string> afterGroup;
        std::vector<std::string> inInspector;
    };
    // The folder is moved with its triangle last, so it must be recognised outside the group and
    // from a child that is not the first.
    const Shape shapes[] = {
        {"all in the header group", false, {}, {}},
        {"triangle after the controls", true, {}, {}},
        {"a header after the group", false, {"Pad"}, {}},
        {"the folder after the group", true, {"Drums"}, {}},
        {"a header in the Inspector", false, {}, {"Bass"}},
        {"the folder in the Inspector", true, {}, {"Drums"}},
        {"the last header in the Inspector, two after the group", false, {"Snare", "Hat"}, {"Pad"}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // A new world for each shape keeps moved headers and remembered roles from carrying over
        // to the next.
        SimWorld world(shapedProject());
        auto& headerShape = world.logic.state().headerShape;
        headerShape.triangleAfterControls = shape.triangleLast;
        // Names are turned into ids here, as the shape's sets hold track ids.
        for (const auto& name : shape.afterGroup) headerShape.afterGroup.insert(trackId(world, name));
        for (const auto& name : shape.inInspector) headerShape.inInspector.insert(trackId(world, name));
        world.logic.refresh();
        LogicInspector inspector(testing::logicServices(world));
        auto window = inspector.findMainWindow();
        ASSERT_TRUE(window);
        auto headers = inspector.findTrackHeaders(*window);
        EXPECT_EQ(numbered(headers), expected);
        for (const auto& h : headers)
            EXPECT_EQ(h.element, world.ax.elementFor(world.ax.nodeByKey(
                                     sim::SimLogic::kPid, sim::SimLogic::headerKey(trackId(world, h.name)))))
                << h.name << ": the header, not the lane described like it";
        EXPECT_FALSE(inspector.lastHeaderWalkNote);
        // A repeated walk gives the same list.
        EXPECT_EQ(numbered(inspector.findTrackHeaders(*window)), expected);
    }
}

TEST(TrackHeaders, AHeaderThatMovesOutOfTheGroupBetweenWalksIsStillListed) {
    SimWorld world(shapedProject());
    LogicInspector inspector(testing::logicServices(world));
    auto window = inspector.findMainWindow();
    ASSERT_TRUE(window);
    // The first walk comes before the move, so the second one starts with whatever the inspector
    // has learnt about the old layout.
    ASSERT_EQ(inspector.findTrackHeaders(*window).size(), 7u);

    // One plain header and the folder leave the group for different places, so a walk limited to
    // the group would give five tracks instead of seven.
    world.logic.state().headerShape.afterGroup.insert(trackId(world, "Vox"));
    world.logic.state().headerShape.inInspector.insert(trackId(world, "Drums"));
    world.logic.refresh();
    EXPECT_EQ(numbered(inspector.findTrackHeaders(*window)),
              (std::vector<std::string>{"1 Kick", "2 Drums folder", "3 Snare", "4 Hat", "5 Bass", "6 Vox",
                                        "7 Pad"}));
}

// Makes a layout item with a description and no children, so the text alone decides whether it is
// taken as a track. Tests add a triangle or a nested item where they need one.
NodeSpec headerNode(const std::string& key, const std::string& description) {
    NodeSpec n(key, "AXLayoutItem");
    n.set("AXDescription", description);
    return n;
}

TEST(TrackHeaders, TheFirstWalkReadsTheRolesOfHeaderChildrenOnlyNotOfTheLanesRegions) {
    ScenarioBuilder b;
    b.project("Song");
    for (int t = 1; t <= 12; ++t) {
        b.track("T" + std::to_string(t));
        // Three regions on each of twelve tracks put 36 extra elements in the lanes, whose roles
        // would push the count up if they were read.
        for (int r = 0; r < 3; ++r) b.region("R", 1 + 4 * r, 3 + 4 * r);
    }
    SimWorld world(b.build());
    LogicInspector inspector(testing::logicServices(world));
    auto window = inspector.findMainWindow();
    ASSERT_TRUE(window);
    // The expected count is taken from the simulated tree itself, so it follows the header's
    // make-up when controls are added or removed there.
    std::size_t headerChildren = 0;
    for (const auto& t : world.logic.project().tracks)
        if (auto header = world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::headerKey(t.id)))
            headerChildren += header->children.size();
    ASSERT_GT(headerChildren, 12u);
    world.ax.resetCounters();
    auto headers = inspector.findTrackHeaders(*window);
    ASSERT_EQ(headers.size(), 12u);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i].name, "T" + std::to_string(i + 1));
        EXPECT_EQ(headers[i].element,
                  world.ax.elementFor(world.ax.nodeByKey(
                      sim::SimLogic::kPid, sim::SimLogic::headerKey(world.logic.project().tracks[i].id))))
            << "the header, not the lane described like it";
    }
    // Equality checks both directions: a missed header child lowers the count, and a role read
    // among the regions raises it.
    EXPECT_EQ(world.ax.readsOf("AXRole"), headerChildren);
}

TEST(TrackHeaders, LanesAloneStillGiveTheTracks) {
    // A window whose only track rows are lanes in the contents area: they are walked when nothing
    // else holds a header.
    SimWorld world;
    sim::SimWindow fixture;
    fixture.id = 1000;
    fixture.title = "Lanes";
    NodeSpec contents("fx/contents", "AXGroup");
    contents.set("AXDescription", "Tracks contents");
    // Lane 2 is added before lane 1, so the result must come from sorting by number and not from
    // the order in the tree.
    contents.add(headerNode("fx/lane2", "Track 2 \u201CBass\u201D"))
        .add(headerNode("fx/lane1", "Track 1 \u201CKick\u201D, muted"));
    NodeSpec bar("fx/bar", "AXGroup");
    bar.set("AXDescription", "Control Bar");
    // A track-like item outside the contents area, in the Control Bar, is listed together with the
    // lanes.
    bar.add(headerNode("fx/bar/odd", "Track 3 \u201CIn the bar\u201D"));
    fixture.content.push_back(std::move(contents));
    fixture.content.push_back(std::move(bar));
    world.logic.state().windows.push_back(fixture);
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    // The hand-made window is fetched by its key, since the test is about this window and not the
    // project's main one.
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(1000)));
    auto headers = inspector.findTrackHeaders(window);
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(std::to_string(h.trackNumber) + " " + h.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1 Kick", "2 Bass", "3 In the bar"}));
    EXPECT_TRUE(headers[0].isMuted);
    EXPECT_FALSE(inspector.lastHeaderWalkNote);
}

TEST(TrackHeaders, SortsKeepsTheFirstOfEachNumberAndReadsMuteAndFolderFlags) {
    SimWorld world;
    sim::SimWindow fixture;
    fixture.id = 1000;
    fixture.title = "Fixture";
    NodeSpec group("fx/group", "AXGroup");
    NodeSpec folder = headerNode("fx/folder", "Track 5 \u201CDrums\u201D");
    folder.add(NodeSpec("fx/folder/triangle", "AXDisclosureTriangle"));
    // The description has no number, so this item gives no track, but the walk still goes into it
    // and finds track 4 below.
    NodeSpec unparsable = headerNode("fx/bad", "Track x \u201CA\u201D");
    unparsable.add(headerNode("fx/bad/child", "Track 4 \u201CInside\u201D"));
    // Covers blanks around the text, both ", muted" and ", mute" as signs of a muted track, and
    // two items numbered 2, of which the first met is kept.
    group.add(headerNode("fx/2a", "Track 2 \u201CFirst\u201D"))
        .add(headerNode("fx/1", "  Track 1 \u201COne\u201D, muted  "))
        .add(headerNode("fx/3", "Track 3 \u201CM\u201D, mute"))
        .add(headerNode("fx/2b", "Track 2 \u201CSecond\u201D"))
        .add(std::move(folder))
        .add(std::move(unparsable));
    fixture.content.push_back(std::move(group));
    world.logic.state().windows.push_back(fixture);
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(1000)));

    auto headers = inspector.findTrackHeaders(window);
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(std::to_string(h.trackNumber) + " " + h.name);
    // Six items in the group give five headers: "Second" is dropped as a repeat, and "Inside"
    // takes the place of its unreadable parent.
    EXPECT_EQ(names, (std::vector<std::string>{"1 One", "2 First", "3 M", "4 Inside", "5 Drums"}));
    EXPECT_TRUE(headers[0].isMuted);
    EXPECT_FALSE(headers[1].isMuted);
    EXPECT_TRUE(headers[2].isMuted);
    EXPECT_TRUE(headers[4].isFolder);
    EXPECT_FALSE(headers[3].isFolder);
}

// Puts a large subtree in front of everything else in the project window, as an over-full view does.
class FillerComponent final : public sim::SimComponent {
  public:
    explicit FillerComponent(int elements) : elements_(elements) {}
    // Claims the keys that filler() makes, which all begin with "filler/".
    bool owns(const std::string& key) const override { return key.rfind("filler/", 0) == 0; }
    void decorateWindow(int windowId, NodeSpec& window) const override {
        // Window 0 is the project window. The filler goes in as the first child, so a walk in tree
        // order uses up its budget before it reaches the headers.
        if (windowId == 0) window.children.insert(window.children.begin(), filler(elements_));
    }
    // Builds a tree of exactly the given number of elements for any count from 1 up, root and
    // groups included. With 25000, the root and 249 full groups of 100 make 24901; the last group
    // adds itself and 98 texts.
    static NodeSpec filler(int elements) {
        NodeSpec root("filler/root", "AXGroup");
        // Starts at 1 because the root counts as an element too.
        int made = 1;
        for (int g = 0; made < elements; ++g) {
            NodeSpec group("filler/g" + std::to_string(g), "AXGroup");
            ++made;
            for (int i = 0; i < 99 && made < elements; ++i, ++made)
                group.add(NodeSpec("filler/g" + std::to_string(g) + "/" + std::to_string(i), "AXStaticText"));
            root.add(std::move(group));
        }
        return root;
    }

  private:
    int elements_;
};

TEST(TrackHeaders, AnOverFullWindowTripsTheBudgetAndLaterCallsStartWithTheHeaderGroup) {
    testing::ScopedCapturingLog log;
    SimWorld world(ScenarioBuilder().project("Song").tracks(20).build());
    // 25000 elements are more than the 20000 a walk may visit, so the whole-window walk stops
    // inside the filler.
    world.logic.addComponent(std::make_shared<FillerComponent>(25000));
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::mainWindowKey()));

    auto headers = inspector.findTrackHeaders(window);
    EXPECT_EQ(headers.size(), 20u) << "the retry on the Tracks header group finds them";
    // The flag stays set although the retry found headers; it records that the whole-window walk
    // came back empty, which lets the next call begin with the header group.
    EXPECT_TRUE(inspector.headerWalkTimedOutEmpty);
    EXPECT_TRUE(log->contains(
        "[findTrackHeaders] whole-window walk timed out empty; the Tracks header group gave 20 headers"));
    EXPECT_FALSE(inspector.lastHeaderWalkNote) << "the retry did not trip, so no note";

    world.ax.resetCounters();
    headers = inspector.findTrackHeaders(window);
    EXPECT_EQ(headers.size(), 20u);
    // Walking even a small part of the filler would go past this limit, so it shows which way the
    // second call went.
    EXPECT_LT(world.ax.counters().total(), 500u) << "the group is walked first, the filler never";
}

TEST(TrackHeaders, AWindowWithoutHeadersStopsAtTheBudgetWithANote) {
    testing::ScopedCapturingLog log;
    SimWorld world;
    sim::SimWindow filler;
    filler.id = 1000;
    filler.title = "Big";
    // This window holds filler alone, without a header group, so there is nothing for a retry to
    // find and the note has to stay.
    filler.content.push_back(FillerComponent::filler(25000));
    world.logic.state().windows.push_back(filler);
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(1000)));
    ASSERT_TRUE(window);

    EXPECT_TRUE(inspector.findTrackHeaders(window).empty());
    ASSERT_TRUE(inspector.lastHeaderWalkNote);
    // The time reads 0.0s because no call delay is set here and the simulated clock stands still;
    // the element budget is what ended the walk.
    EXPECT_EQ(*inspector.lastHeaderWalkNote,
              "header walk stopped after 20000 elements, 0.0s, 0 headers found");
    EXPECT_TRUE(log->contains("[findTrackHeaders] header walk stopped after 20000 elements"));
    EXPECT_TRUE(inspector.headerWalkTimedOutEmpty);

    // A later walk that completes clears the note.
    auto main = inspector.findMainWindow();
    ASSERT_TRUE(main);
    // The same inspector is used on a different window, the default project with its three tracks,
    // so the note must belong to the latest walk and not pile up.
    EXPECT_EQ(inspector.findTrackHeaders(*main).size(), 3u);
    EXPECT_FALSE(inspector.lastHeaderWalkNote);
}

TEST(TrackHeaders, TheTimeBudgetStopsASlowWalk) {
    SimWorld world(ScenarioBuilder().project("Song").tracks(400).build());
    // At 10 ms a call, 8 seconds hold about 800 calls, or two for each of the 400 headers, and a
    // header takes more than that.
    world.ax.setCallDelay(Clock::seconds(0.01));  // 10 ms a call: 400 headers cannot be read in 8 s
    LogicInspector inspector(testing::logicServices(world));
    auto window =
        world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::mainWindowKey()));
    auto before = world.clock.now();
    auto headers = inspector.findTrackHeaders(window);
    // The extra 0.1 s leaves room for about ten calls made for the header being read when time
    // runs out.
    EXPECT_LE(Clock::toSeconds(world.clock.now() - before), 8.1);
    // A walk that is cut short still hands back the headers it has read so far.
    EXPECT_FALSE(headers.empty());
    EXPECT_LT(headers.size(), 400u);
    ASSERT_TRUE(inspector.lastHeaderWalkNote);
    // The deadline is checked as each element is entered; the header read then may run a little over.
    const auto& note = *inspector.lastHeaderWalkNote;
    EXPECT_TRUE(note.find("8.0s") != std::string::npos || note.find("8.1s") != std::string::npos) << note;
    EXPECT_FALSE(inspector.headerWalkTimedOutEmpty) << "headers were found";
}

TEST(Folders, StateComesFromTheDisclosureTriangleAndUnreadableIsUnknown) {
    SimWorld world(ScenarioBuilder()
                       .folder("Open", [](ScenarioBuilder& f) { f.track("In"); })
                       .folder(
                           "Shut", [](ScenarioBuilder& f) { f.track("Hidden"); }, false)
                       .build());
    LogicInspector inspector(testing::logicServices(world));
    auto headers = inspector.findTrackHeaders(*inspector.findMainWindow());
    // Hidden lies in a closed folder and has no header, so the list is Open, In, Shut.
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(inspector.isFolderExpanded(headers[0]), true);
    EXPECT_EQ(inspector.isFolderExpanded(headers[1]), std::nullopt) << "no folder";
    EXPECT_EQ(inspector.isFolderExpanded(headers[2]), false);
    // Nodes are keyed by track id, and Shut was the third track built. The same header gave false
    // a moment ago, so only the failed read changes the answer.
    world.ax.failAttribute("track/3/disclosure", "AXValue", AXError::CannotComplete);
    EXPECT_EQ(inspector.isFolderExpanded(headers[2]), std::nullopt) << "unreadable is never taken as open";
}

}  // namespace
}  // namespace velmora
