/*
 * Runs LogicInspector's plug-in edits (inserting, reordering, removing, closing the gap above the
 * companion) against a simulated Logic, and compares both the answer's wording and the chain left
 * behind. Chain builds a world with one selected strip and an inspector on top of it. A test then
 * sets switches in the simulation's config, or adds a fault, so that a picker, menu, drag or
 * window misbehaves, and calls the inspector. The outcome is read from two sides: the simulated
 * project's own rows, and the slots the inspector finds on screen.
 */
#include <fstream>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "adapters/OsReleaseOperatingSystem.hpp"
#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/logic/timeline/SimTimeline.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using Names = std::vector<std::string>;

// Logic 12 with "Vox" selected and its insert rows ("" for an empty slot between plug-ins).
struct Chain {
    explicit Chain(Names rows, std::string version = "12.0.1")
        : world(sim::ScenarioBuilder()
                    .project("Song")
                    .track("Kick")
                    .track("Vox")
                    .selected()
                    .logicVersion(std::move(version))
                    .build()),
          inspector(testing::logicServices(world)) {
        // The rows go in after the world is built, so the refresh is needed before the inspector
        // can see them on the strip. Track 2 is "Vox", the second one added.
        world.logic.project().track(2)->plugins = std::move(rows);
        world.logic.refresh();
    }
    // Must stay declared before the inspector: members are constructed in this order, and the
    // inspector is built from the world.
    sim::SimWorld world;
    LogicInspector inspector;

    // Looks the window up anew on each call and dereferences the result unchecked, so Logic has to
    // be running with a main window.
    AXElement main() { return *inspector.findMainWindow(); }
    sim::SimInsertChain& editing() { return *world.logic.component<sim::SimInsertChain>(); }
    sim::SimPluginWindows& windows() { return world.logic.pluginWindows(); }
    sim::SimInspector& strip() { return *world.logic.component<sim::SimInspector>(); }
    // True as soon as one Inspector box is expanded; with no boxes listed it is false.
    bool boxesOpen() {
        bool open = false;
        for (const auto& [name, expanded] : world.logic.timeline().inspectorBoxes) open = open || expanded;
        return open;
    }
    AXElement element(const std::string& key) {
        return world.ax.elementFor(world.ax.nodeByKey(sim::SimLogic::kPid, key));
    }
    // The project's own list, in which an emptied slot stays as "". Use this one to tell a filled
    // slot from an inserted row.
    Names rows() { return world.logic.project().track(2)->plugins; }
    // The names the inspector reads off the strip. Empty slots do not show up here: rows of
    // "Compressor", "Limiter", "" and "Velmora Plugin" come out as three names.
    Names chain() {
        Names out;
        for (const auto& s : inspector.findTrackPluginSlots(main())) out.push_back(s.name);
        return out;
    }
    // Gives the first slot of that name, so a duplicate further down has to be picked by index
    // instead. An unknown name records a test failure and returns a default slot, and the test
    // goes on running.
    PluginSlot slot(const std::string& name) {
        for (const auto& s : inspector.findTrackPluginSlots(main()))
            if (s.name == name) return s;
        ADD_FAILURE() << name << " not in the chain";
        return {};
    }
    int escapesReceived() {
        int n = 0;
        // Key events that carry text are left out here, since typed() collects those; what remains
        // are bare presses of Escape.
        for (const auto& e : world.logic.receivedEvents())
            if (e.type == EventType::KeyDown && e.keyCode == keycode::Escape && e.unicode.empty()) ++n;
        return n;
    }
    std::u16string typed() {
        std::u16string out;
        for (const auto& e : world.logic.receivedEvents())
            if (e.type == EventType::KeyDown) out += e.unicode;
        return out;
    }
};

TEST(PluginInsertion, ChannelEqThroughThePickerLandsAtTheAskedSlotAndTheCompanionStaysLast) {
    testing::ScopedCapturingLog log;
    Chain c({"Compressor", "Limiter", "Velmora Plugin"});
    // Slot 1 is Limiter's place, so the line above it lies between Compressor and Limiter. Limiter
    // and the companion each move down by one.
    auto added = c.inspector.addPlugin(c.main(), "Channel EQ", 1, true, false);
    EXPECT_TRUE(added.success) << added.message;
    EXPECT_TRUE(log->contains("[addPlugin] inserting Channel EQ at the line above slot 1 (hover"));
    EXPECT_EQ(added.message, "Added Channel EQ at slot 1");
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Limiter", "Velmora Plugin"}));
    EXPECT_EQ(c.windows().openCount(), 0u) << "the new plug-in's window was closed";
    EXPECT_FALSE(c.editing().pickerOpen());

    // No index means append, yet the companion keeps the last place: of the four plug-ins now
    // there it is at 3, so Gain takes 3 and the companion moves to 4.
    auto appended = c.inspector.addPlugin(c.main(), "Gain", std::nullopt, false, false);
    EXPECT_TRUE(appended.success) << appended.message;
    EXPECT_TRUE(log->contains("inserting Gain at the line above the end (above Velmora)"));
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Limiter", "Gain", "Velmora Plugin"}));
    EXPECT_EQ(c.editing().pickerOpenings(), 2) << "one picker per insertion";
}

TEST(PluginInsertion, APickerLeftOpenAfterTheInsertStillCountsWhatLanded) {
    // Stereo strip (format submenu) and mono strip (the entry commits at once): each time the
    // picker is still up after the plug-in went in, and the chain decides. After a format choice
    // nothing more is sent to the picker; an entry without a format choice that leaves it up is
    // closed with Escape.
    for (const bool stereo : {true, false}) {
        const char* mode = stereo ? "Stereo" : "Mono";
        Chain c({"Compressor", "Velmora Plugin"});
        c.world.logic.project().track(2)->channelMode = mode;
        // Leaves the picker on screen after the plug-in went in, so a closed picker cannot serve
        // as the sign of success and the chain has to be read.
        c.editing().config().staysOpenAfterCommit = true;
        auto added = c.inspector.addPlugin(c.main(), "Channel EQ", std::nullopt, false, false);
        EXPECT_TRUE(added.success) << mode << ": " << added.message;
        EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"})) << mode;
        EXPECT_EQ(c.editing().pickerOpenings(), 1) << mode;
        // One comparison covers both modes: the picker must still be open on the stereo strip and
        // closed on the mono one. The next line works the same way, with no Escape for stereo and
        // at least one for mono.
        EXPECT_EQ(c.editing().pickerOpen(), stereo) << mode;
        EXPECT_EQ(c.escapesReceived() == 0, stereo) << mode;
        EXPECT_EQ(c.windows().openCount(), 0u) << mode;
    }
}

TEST(PluginInsertion, AppendFillsTheEmptySlotAboveTheCompanionAndFirstSlotUsesTheLine) {
    Chain c({"Compressor", "", "Velmora Plugin"});
    // The spaces around the name are ignored when it is looked up. The empty slot is filled in
    // place, so the strip still has three rows afterwards.
    auto added = c.inspector.addPlugin(c.main(), "  Channel EQ ", -1, false, false);
    EXPECT_TRUE(added.success) << added.message;
    EXPECT_EQ(c.rows(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));

    // With the empty slot used up, index 0 needs a new row above Compressor, and the chain grows
    // from three plug-ins to four.
    auto first = c.inspector.addPlugin(c.main(), "Limiter", 0, true, false);
    EXPECT_TRUE(first.success) << first.message;
    EXPECT_EQ(c.chain(), (Names{"Limiter", "Compressor", "Channel EQ", "Velmora Plugin"}));
}

TEST(PluginInsertion, AtTheChainLengthItIsPositionedOnlyOrTheEmptySlotBelow) {
    Chain c({"Compressor", "Limiter"});
    // Index 2 equals the length of this chain, so there is no plug-in at that index to insert
    // above. Asking for positioned placement then fails before a picker opens, while the same
    // index without that flag falls back to the empty slot below.
    auto positioned = c.inspector.addPlugin(c.main(), "Channel EQ", 2, true, false);
    EXPECT_FALSE(positioned.success);
    EXPECT_EQ(positioned.message, "insert-line-unavailable");
    EXPECT_EQ(c.editing().pickerOpenings(), 0);
    auto appended = c.inspector.addPlugin(c.main(), "Channel EQ", 2, false, false);
    EXPECT_TRUE(appended.success) << appended.message;
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Limiter", "Channel EQ"}));

    // The chain now holds three plug-ins. An index equal to the length is still accepted, as 2 was
    // above with two of them, so -2 and 4 are the nearest values outside the range on either side.
    for (int bad : {-2, 4}) {
        auto refused = c.inspector.addPlugin(c.main(), "Gain", bad, false, false);
        EXPECT_EQ(refused.message,
                  "Slot index " + std::to_string(bad) +
                      " is beyond the current chain (3 plugins). Use -1 to append at the end or 0 "
                      "for the first slot.");
    }
}

TEST(PluginInsertion, AnAppendTakesTheCompanionByItsLabelAnywhereInTheSlotName) {
    // A shortened label and one with the label's first ten characters inside it both mark the
    // companion, and the new plug-in goes into the empty slot above it.
    for (const char* label : {"Velmora P", "1 Velmora Pl"}) {
        // "Velmora P" is nine characters, a label cut short. "1 Velmora Pl" holds the ten
        // characters "Velmora Pl" after a prefix, so a comparison from the start of the label
        // alone would miss it.
        Chain c({"Compressor", "", label});
        auto added = c.inspector.addPlugin(c.main(), "Gain", -1, false, false);
        EXPECT_TRUE(added.success) << label << ": " << added.message;
        EXPECT_EQ(added.message, "Added Gain to the channel strip");
        EXPECT_EQ(c.rows(), (Names{"Compressor", "Gain", label})) << label;
    }
}

TEST(PluginInsertion, RefusesOldLogicAndFullStrips) {
    Chain old({}, "11.2");
    auto refused = old.inspector.addPlugin(old.main(), "Channel EQ", -1, false, false);
    EXPECT_FALSE(refused.success);
    EXPECT_NE(refused.message.find("you're on Logic 11.2)"), std::string::npos);
    // Both counters are zero or more, so a sum of 0 shows that neither a menu nor a picker was
    // opened before the refusal.
    EXPECT_EQ(old.editing().menuOpenings() + old.editing().pickerOpenings(), 0);

    // Fifteen plug-ins fill the strip. Index 3 lies well inside the chain, so the refusal comes
    // from the lack of room and not from the index.
    Names full(15, "Gain");
    Chain c(full);
    auto noRoom = c.inspector.addPlugin(c.main(), "Channel EQ", 3, false, false);
    EXPECT_FALSE(noRoom.success);
    EXPECT_EQ(noRoom.message.rfind(
                  "Nothing was added. This track already uses all 15 of Logic's insert slots (Gain, ", 0),
              0u);
}

// The strip's empty slots have no height (unreadable size): no bar can be pressed, and each way of
// placing the plug-in says why, without opening a picker or a menu.
TEST(PluginInsertion, WithNothingToPressEachPlacementSaysWhy) {
    struct Case {
        Names rows;
        std::optional<int> index;
        bool positionedOnly;
        std::string message;
    };
    // The message depends on the placement asked for. Positioned placement gives the same short
    // code whatever the chain holds. Otherwise an empty strip has no pressable slot, and a filled
    // one has no empty slot at its end; leaving the index out adds the hint about hidden slots.
    for (const auto& c : std::vector<Case>{
             {{}, -1, false, "No pressable insert slot found."},
             {{}, 0, false, "No pressable insert slot found."},
             {{}, 0, true, "insert-line-unavailable"},
             {{"Compressor", "Limiter"}, 2, false, "No empty slot at the end of the chain."},
             {{"Compressor", "Limiter"}, 2, true, "insert-line-unavailable"},
             {{"Compressor", "Limiter"},
              std::nullopt,
              false,
              "No empty slot at the end of the chain. The strip may be packed with hidden slots only."},
         }) {
        // A missing index shows as -1 in this label; the call below still passes the real
        // optional.
        const std::string name = text::join(c.rows, ",") + " at " + std::to_string(c.index.value_or(-1)) +
                                 (c.positionedOnly ? ", positioned only" : "");
        Chain chain(c.rows);
        chain.world.ax.addFault(
            [](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                // Only the size is withheld, and only for the two kinds of key that stand for
                // empty slots. The slots can still be found, and the rows with plug-ins keep their
                // frames.
                if (attribute == "AXSize" &&
                    (text::contains(node.key, "/insert/empty") || text::contains(node.key, "/emptyslot/")))
                    return AXError::NoValue;
                return std::nullopt;
            });
        auto added = chain.inspector.addPlugin(chain.main(), "Gain", c.index, c.positionedOnly, false);
        EXPECT_FALSE(added.success) << name;
        EXPECT_EQ(added.message, c.message) << name;
        EXPECT_EQ(chain.editing().pickerOpenings() + chain.editing().menuOpenings(), 0) << name;
        EXPECT_EQ(chain.rows(), c.rows) << name;
    }
}

TEST(PluginInsertion, WithoutAPickerTheInsertMenusAreWalkedForEverySpellingOfTheCompanion) {
    Chain c({"Compressor"});
    // Without the search picker, pressing a slot leads to the insert menus, which is the path this
    // test needs.
    c.editing().config().searchPicker = false;
    c.editing().config().lazyMenus = true;
    // Written without its space, the name still finds the menu's "Channel EQ", while the answer
    // repeats the caller's spelling.
    auto added = c.inspector.addPlugin(c.main(), "ChannelEQ", -1, false, false);
    EXPECT_TRUE(added.success) << added.message;
    EXPECT_EQ(added.message, "Added ChannelEQ to the channel strip") << "named as the caller named it";
    // The companion's other spellings are looked up under the name the menu lists it by; a
    // shortened name is not one of them.
    auto shortened = c.inspector.addPlugin(c.main(), "Velmora P", -1, false, false);
    EXPECT_FALSE(shortened.success);
    // The spelling asked for differs from the menu's title: the chain below shows "Velmora
    // Plugin", and the message keeps the name as it was passed in.
    auto companion = c.inspector.addPlugin(c.main(), "TessalyDidadirad", -1, false, false);
    EXPECT_TRUE(companion.success) << companion.message;
    EXPECT_EQ(companion.message, "Added TessalyDidadirad to the channel strip");
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));
    EXPECT_EQ(c.editing().pickerOpenings(), 0);

    auto missing = c.inspector.addPlugin(c.main(), "Nonexistent Verb", -1, false, false);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.message,
              "Could not find 'Nonexistent Verb' in the plugin menu (Logic 12.0.1). Use the exact "
              "name as it appears in Logic (e.g. 'Compressor', 'Channel EQ', 'Limiter').");
    EXPECT_FALSE(c.editing().menuOpen()) << "closed with Escape";
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));
}

TEST(InsertMenu, TheFormatLeafIsStereoFirstThenTheFirstOffered) {
    Chain c({});
    c.editing().config().searchPicker = false;
    // Mono is listed before Stereo, so picking Stereo shows a preference and not just the first
    // position. The next entry has no plain Stereo, and there the first format, Dual Mono, is
    // taken.
    c.editing().config().catalogue.push_back({"Two Ways", "Acme", "Utility", {"Mono", "Stereo"}});
    c.editing().config().catalogue.push_back({"Odd Ways", "Acme", "Utility", {"Dual Mono", "Surround"}});
    for (const auto& [plugin, leaf] : {std::pair{"Two Ways", "Stereo"}, {"Odd Ways", "Dual Mono"}}) {
        auto added = c.inspector.addPlugin(c.main(), plugin, -1, false, false);
        EXPECT_TRUE(added.success) << plugin << ": " << added.message;
        EXPECT_EQ(c.editing().lastMenuPick(), (Names{"Utility", plugin, leaf}));
    }
    // The one-word product name is looked up under the name the menu lists the companion by.
    auto companion = c.inspector.addPlugin(c.main(), "velmora", -1, false, false);
    EXPECT_TRUE(companion.success) << companion.message;
    // The pick is the path of titles walked through the menus: category, maker, plug-in, then
    // format.
    EXPECT_EQ(c.editing().lastMenuPick(), (Names{"Audio Units", "Velmora", "Velmora Plugin", "Stereo"}));
    EXPECT_EQ(c.chain(), (Names{"Two Ways", "Odd Ways", "Velmora Plugin"}));
}

TEST(InsertMenu, TheShallowestItemWithFormatsWinsAndACategoryOfThatNameIsPassedOver) {
    testing::ScopedCapturingLog log;
    Chain c({});
    c.editing().config().searchPicker = false;
    auto& catalogue = c.editing().config().catalogue;
    // Listed first, one level deeper than the "Delay" category's own Tape Delay.
    catalogue.insert(catalogue.begin(), sim::SimCatalogueEntry{"Tape Delay", "Apple", "Legacy/Delay"});
    // A plug-in whose title is also the title of a category, and of the one nested under Legacy. A
    // search by title therefore meets several items called "Delay".
    catalogue.push_back({"Delay", "Acme", "Audio Units"});

    auto tape = c.inspector.addPlugin(c.main(), "Tape Delay", -1, false, false);
    EXPECT_TRUE(tape.success) << tape.message;
    // This path has three steps, while the entry under Legacy needs four (Legacy, Delay, Tape
    // Delay, Stereo). Depth decides, not the order of listing.
    EXPECT_EQ(c.editing().lastMenuPick(), (Names{"Delay", "Tape Delay", "Stereo"}));

    // The categories titled "Delay" offer no format: the plug-in of that name is pressed.
    auto delay = c.inspector.addPlugin(c.main(), "Delay", -1, false, false);
    EXPECT_TRUE(delay.success) << delay.message;
    EXPECT_EQ(c.editing().lastMenuPick(), (Names{"Audio Units", "Acme", "Delay", "Stereo"}));
    EXPECT_FALSE(log->contains("likely a category"));

    // "Dynamics" exists as a category but not as a plug-in, so nothing with that title offers a
    // format below it. The insertion has to fail rather than press a category.
    auto category = c.inspector.addPlugin(c.main(), "Dynamics", -1, false, false);
    EXPECT_FALSE(category.success);
    EXPECT_TRUE(
        log->contains("[navigatePluginMenu] Found 'Dynamics' but no format leaf (Mono/Stereo) "
                      "underneath \u2014 likely a category, not a plugin"));
    EXPECT_EQ(c.chain(), (Names{"Tape Delay", "Delay"}));
}

TEST(InsertMenu, WithNoMenuOpenTheSlowSearchEndsAtOnce) {
    testing::ScopedCapturingLog log;
    Chain c({});
    // Called directly, without first pressing a slot, so no menu is on screen. The fast walk
    // fails, the deep scan finds nothing to expand, and the search gives up; the log lines below
    // follow that order.
    EXPECT_FALSE(c.inspector.navigatePluginMenu("Compressor"));
    EXPECT_TRUE(log->contains(
        "[navigatePluginMenu] Fast walk failed for 'Compressor', falling back to DFS submenu expansion"));
    EXPECT_TRUE(log->contains("[deepScanForPluginMenuItem] No open menu found"));
    // A message about full expansion would mean the scan had gone on past the missing menu.
    EXPECT_FALSE(log->contains("of full expansion"));
    EXPECT_TRUE(log->contains(
        "[navigatePluginMenu] No AXMenuItem titled 'Compressor' found in menu tree (after deep scan)"));
}

TEST(SearchPicker, APickerThatNeverOpensLeavesDiagnosticsAndNoEscape) {
    Chain c({});
    c.editing().config().pickerNeverOpens = true;
    // Goes straight to the picker step with the strip's empty slot, so the bare stage code comes
    // back and can be compared, without the wording addPlugin's callers get.
    auto result = c.inspector.installPluginViaSearchPicker(c.element("inspector/strip/selected/insert/empty"),
                                                           "Channel EQ", 1.5, 0, nullptr);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "logic12-picker-not-detected");
    ASSERT_TRUE(c.inspector.lastPickerDiagnostics);
    const std::string& dump = *c.inspector.lastPickerDiagnostics;
    // The dump opens with the stage reached, the query and Logic's version, in that order; a
    // search at position 0 checks the start of the text.
    EXPECT_EQ(dump.rfind("stage: picker-not-detected\nquery: 'Channel EQ'\nlogic: 12.0.1", 0), 0u) << dump;
    EXPECT_NE(dump.find("search field: not found"), std::string::npos);
    EXPECT_NE(dump.find("-- logic windows ("), std::string::npos);
    // With no picker found there is no menu to print, so the section is left out instead of
    // appearing empty.
    EXPECT_EQ(dump.find("-- picker menu subtree --"), std::string::npos);
    // An Escape is meant for an open picker. Sent without one, the key would go to whatever else
    // Logic has in front.
    EXPECT_EQ(c.escapesReceived(), 0);
}

TEST(SearchPicker, TheLadderCommitsTheEntryLogicListsAndRefusesAmbiguousNames) {
    Chain c({});
    c.editing().config().pickerOpenDelay = std::chrono::milliseconds(1800);  // late, within the 2 s look
    // The picker lists the plug-in as "Pro-Q 3", without its maker. The ladder finds it from the
    // longer name, and the message repeats the name as given.
    auto vendor = c.inspector.addPlugin(c.main(), "FabFilter Pro-Q 3", -1, false, false);
    EXPECT_TRUE(vendor.success) << vendor.message;
    EXPECT_EQ(vendor.message, "Added FabFilter Pro-Q 3 to the channel strip");

    // The name begins both "Pro-Q 3" and "Pro-Q 4" and equals neither. Choosing one could add the
    // wrong plug-in, so the picker is closed and the chain stays as it was.
    auto ambiguous = c.inspector.addPlugin(c.main(), "Pro-Q", -1, false, false);
    EXPECT_FALSE(ambiguous.success);
    EXPECT_EQ(ambiguous.message,
              "Plugin 'Pro-Q' isn't an exact match in Logic's picker — multiple variants start with "
              "'pro-q': Pro-Q 3, Pro-Q 4. Retry add_plugin with the exact variant you want.");
    EXPECT_FALSE(c.editing().pickerOpen());
    EXPECT_EQ(c.chain(), Names{"Pro-Q 3"});

    // On a mono strip the entry commits at once, without a format submenu.
    c.world.logic.project().track(2)->channelMode = "Mono";
    auto mono = c.inspector.installPluginViaSearchPicker(c.element("inspector/strip/selected/insert/empty"),
                                                         "Gain", 1.5, 0, nullptr);
    EXPECT_TRUE(mono.success) << mono.message;
    EXPECT_EQ(mono.message.rfind("Committed 'Gain' directly", 0), 0u);
}

TEST(SearchPicker, TypedTextGoesOnlyIntoTheFocusedFieldWithoutControlCharacters) {
    Chain c({});
    // Writing the field's value no longer narrows the list, so the first attempt ends with nothing
    // found and the inspector has to fall back to typing.
    c.editing().config().valueWriteDoesNotFilter = true;
    // The space after \x07 matters: a hex escape takes in as many hex digits as follow, and an E
    // directly behind it would become part of the character.
    auto typed = c.inspector.addPlugin(c.main(), "Channel\x07 EQ", -1, false, false);
    EXPECT_TRUE(typed.success) << typed.message;
    EXPECT_EQ(c.chain(), Names{"Channel EQ"});
    // Holds the name exactly once, which also shows that the first attempt sent no text by
    // keyboard.
    EXPECT_EQ(c.typed(), u"Channel EQ") << "the second attempt typed the name, without the bell";
    // The insertion succeeded, yet the dump of the failed first attempt is kept and can still be
    // read.
    ASSERT_TRUE(c.inspector.lastPickerDiagnostics);
    EXPECT_NE(c.inspector.lastPickerDiagnostics->find("stage: filtered-list-empty"), std::string::npos);
    EXPECT_NE(c.inspector.lastPickerDiagnostics->find("attempt: 0 (AX write)"), std::string::npos);

    Chain unfocused({});
    unfocused.editing().config().valueWriteDoesNotFilter = true;
    // Key presses go to whatever holds the focus. Without it in the search field the text could
    // act as shortcuts in Logic, so the inspector refuses before the first character and closes
    // the picker.
    unfocused.editing().config().fieldLosesFocus = true;
    auto refused = unfocused.inspector.addPlugin(unfocused.main(), "Channel EQ", -1, false, false);
    EXPECT_FALSE(refused.success);
    EXPECT_NE(refused.message.find("did not take the keyboard focus"), std::string::npos) << refused.message;
    EXPECT_TRUE(unfocused.typed().empty()) << "nothing was typed anywhere";
    EXPECT_FALSE(unfocused.editing().pickerOpen());
    EXPECT_TRUE(unfocused.chain().empty());
}

TEST(SearchPicker, FailedStagesAnswerForTheLanguageModel) {
    struct Case {
        std::string name;
        std::function<void(sim::SimInsertChainConfig&)> fault;
        std::string messageStart;
        std::string stage;
    };
    // The first two cases fail while the name is being written, the other three when the list
    // stays empty. Those three share one stage, and the message depends on the name: a built-in
    // plug-in, the installed companion, or a name nothing is known about. The last needs no fault,
    // since the simulated catalogue has no match for it.
    const std::vector<Case> cases{
        {"Channel EQ", [](auto& f) { f.valueWriteError = AXError::AttributeUnsupported; },
         "Couldn't write to Logic's plugin picker search field (AX error -25205).",
         "search-write-refused-ax-25205"},
        {"Channel EQ", [](auto& f) { f.valueWriteNotStuck = true; },
         "Logic's plugin picker search field stayed empty after we tried to write 'Channel EQ'",
         "search-write-not-stuck"},
        {"Echo", [](auto& f) { f.listNeverShows = true; },
         "Logic's plugin picker showed no results for 'Echo' twice, but that is one of Logic's built-in "
         "plugins",
         "filtered-list-empty"},
        {"velmora", [](auto& f) { f.listNeverShows = true; },
         "Logic's plugin picker showed no results for 'Velmora' twice. It is installed",
         "filtered-list-empty"},
        {"Frobnicator", [](auto&) {}, "No plugin matched 'Frobnicator' in Logic's picker",
         "filtered-list-empty"},
    };
    for (const auto& k : cases) {
        Chain c({"Compressor"});
        k.fault(c.editing().config());
        auto result = c.inspector.addPlugin(c.main(), k.name, -1, false, false);
        EXPECT_FALSE(result.success) << k.name;
        // Only the beginning is compared, so the advice that follows in the message can change
        // without touching this table.
        EXPECT_EQ(result.message.rfind(k.messageStart, 0), 0u) << result.message;
        ASSERT_TRUE(c.inspector.lastPickerDiagnostics) << k.name;
        EXPECT_EQ(c.inspector.lastPickerDiagnostics->rfind("stage: " + k.stage + "\n", 0), 0u)
            << *c.inspector.lastPickerDiagnostics;
        // Whichever stage failed, the picker must be closed again and the strip left with its one
        // plug-in.
        EXPECT_FALSE(c.editing().pickerOpen()) << k.name;
        EXPECT_EQ(c.chain(), Names{"Compressor"}) << k.name;
    }
}

TEST(PickerDiagnostics, NamesTheSystemFromItsReleaseFileAndCutsByCharacters) {
    testing::TempDir dir;
    const auto release = dir.path() / "os-release";
    // PRETTY_NAME comes last here and still wins over NAME and VERSION_ID; the comment line is
    // skipped and the quotes are removed.
    std::ofstream(release) << "# written by the distribution\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"13\"\n"
                              "PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n";
    OsReleaseOperatingSystem system(release.string());
    EXPECT_EQ(system.nameAndVersion(), "Debian GNU/Linux 13 (trixie)");
    // Without PRETTY_NAME the name and version are joined with a space. NAME has no quotes here
    // and VERSION has single ones, and both forms are accepted.
    EXPECT_EQ(OsReleaseOperatingSystem::describe("NAME=Fedora Linux\nVERSION='41 (Workstation)'\n"),
              "Fedora Linux 41 (Workstation)");
    EXPECT_EQ(OsReleaseOperatingSystem((dir.path() / "missing").string()).nameAndVersion(), "unknown");

    Chain c({});
    c.editing().config().pickerNeverOpens = true;
    auto services = testing::logicServices(c.world);
    // Set before the inspector is built from these services. It is a plain pointer, so the object
    // must outlive the inspector, which its earlier declaration ensures.
    services.operatingSystem = &system;
    LogicInspector inspector(services);
    // 3,400 two-byte letters: far fewer than 7,000 characters, more than 7,000 bytes.
    std::string name;
    for (int i = 0; i < 3400; ++i) name += "\u00e9";
    inspector.installPluginViaSearchPicker(c.element("inspector/strip/selected/insert/empty"), name, 1.5, 0,
                                           nullptr);
    ASSERT_TRUE(inspector.lastPickerDiagnostics);
    const std::string& dump = *inspector.lastPickerDiagnostics;
    EXPECT_NE(dump.find("\nlogic: 12.0.1  macOS: Debian GNU/Linux 13 (trixie)\n"), std::string::npos) << dump;
    // The name alone is 3,400 times 2, or 6,800 bytes, and the rest of the dump takes it past
    // 7,000. A limit counted in bytes would have cut this text.
    EXPECT_GT(dump.size(), 7000u);
    EXPECT_EQ(dump.find("truncated"), std::string::npos);
    EXPECT_NE(dump.find("query: '" + name + "'"), std::string::npos);

    // Past 7,000 characters the cut keeps exactly that many.
    name.clear();
    for (int i = 0; i < 8000; ++i) name += "\u00e9";
    inspector.installPluginViaSearchPicker(c.element("inspector/strip/selected/insert/empty"), name, 1.5, 0,
                                           nullptr);
    ASSERT_TRUE(inspector.lastPickerDiagnostics);
    // The marker adds twelve characters to the 7,000 kept: a newline, the ellipsis, a space and
    // the nine letters of "truncated".
    EXPECT_EQ(text::characterCount(*inspector.lastPickerDiagnostics), 7000u + 12u);
    EXPECT_TRUE(text::endsWith(*inspector.lastPickerDiagnostics, "\n\u2026 truncated"));
}

TEST(PickerDiagnostics, DumpIsBoundedAndShowsTheMenu) {
    // Fractions are cut off and not rounded: 412.9 becomes 412, and 388.99 becomes 388.
    EXPECT_EQ(LogicInspector::frameDebugString(makeRect(412.9, 96.2, 260.7, 388.99)), "[412,96 260x388]");
    Chain d({});
    // The second field is the maker. Searching for it fills the list with entries whose titles do
    // not contain the query, which gives a list with results but no title match.
    for (int i = 0; i < 40; ++i)
        d.editing().config().catalogue.push_back({"Zeta Unit " + std::to_string(i), "Qbert", "Audio Units"});
    // The filter finds the maker's 40 plug-ins, but no title carries the name asked for.
    auto none = d.inspector.installPluginViaSearchPicker(d.element("inspector/strip/selected/insert/empty"),
                                                         "Qbert", 1.5, 0, nullptr);
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.message.rfind(
                  "Plugin 'Qbert' wasn't in the filtered results. The filter surfaced: Zeta Unit 0, ", 0),
              0u)
        << none.message;
    ASSERT_TRUE(d.inspector.lastPickerDiagnostics);
    const std::string& noMatch = *d.inspector.lastPickerDiagnostics;
    EXPECT_EQ(noMatch.rfind("stage: no-title-match", 0), 0u);
    EXPECT_NE(noMatch.find("-- picker menu subtree --"), std::string::npos);
    // Long lists are cut to 25 entries, with the full number stated, so the 15 left out are still
    // accounted for.
    EXPECT_NE(noMatch.find("40 children, first 25 shown"), std::string::npos);
    EXPECT_EQ(noMatch.find("-- search field ancestors --"), std::string::npos);
    // Here the size is in bytes. The marker takes 14 of them, because its ellipsis is three bytes
    // long in UTF-8.
    EXPECT_LE(noMatch.size(), 7000u + std::string("\n\u2026 truncated").size());
}

TEST(PluginReorder, MovesBySlotDragAndTellsInsertFromSwap) {
    Chain c({"A1", "B1", "C1", "D1", "E1"});
    // The target is the place in the finished chain: B1 leaves slot 1, C1 and D1 move up, and B1
    // ends at index 3.
    auto moved = c.inspector.reorderPluginAttempt(c.main(), 1, 3, false);
    EXPECT_TRUE(moved.success) << moved.message;
    EXPECT_EQ(moved.message, "Moved B1 to slot 3. Chain: A1, C1, D1, B1, E1");
    // The chain's length, 5, is accepted as a target and means the end, so A1 finishes at index 4.
    auto toEnd = c.inspector.reorderPluginAttempt(c.main(), 0, 5, false);
    EXPECT_TRUE(toEnd.success) << toEnd.message;
    EXPECT_EQ(c.chain(), (Names{"C1", "D1", "B1", "E1", "A1"}));
    EXPECT_EQ(c.inspector.reorderPluginAttempt(c.main(), 2, 2, false).message, "No move needed.");

    // A source must name an existing plug-in, 0 to 4 here, while a target may also be 5. The four
    // rows are the nearest values outside those two ranges.
    for (auto [from, to, text] :
         std::vector<std::tuple<int, int, std::string>>{{5, 1, "fromIndex 5 out of range (chain size 5)"},
                                                        {-1, 1, "fromIndex -1 out of range (chain size 5)"},
                                                        {1, 6, "toIndex 6 out of range (0..5)"},
                                                        {1, -1, "toIndex -1 out of range (0..5)"}}) {
        auto refused = c.inspector.reorderPluginAttempt(c.main(), from, to, false);
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.message, text);
    }

    // The chain is C1, D1, B1, E1, A1. Moving E1 from 3 to 1 should give C1, E1, D1, B1, A1, but a
    // swap gives C1, E1, B1, D1, A1. E1 sits at slot 1 in both, so checking the moved plug-in
    // alone would pass; slot 2 gives the swap away.
    c.editing().config().dragSwaps = true;
    auto swapped = c.inspector.reorderPluginAttempt(c.main(), 3, 1, false);
    EXPECT_FALSE(swapped.success);
    EXPECT_EQ(swapped.message,
              "E1 is at slot 1, but the drop landed as a SWAP, not an insert: slot 2 is B1, expected "
              "D1. The chain is NOT what was asked for. Chain now: C1, E1, B1, D1, A1. Tell the user, "
              "and put the displaced plugin back with one reorder_plugin before anything else.");
}

// A window too short for the strip: its top rows lie above the visible part while the Inspector's
// boxes are open (a row is 26 points; the first insert row starts 78 points below the strip's top).
constexpr double kTopThreeRowsHidden = 76 + 2 * 26 + 10;

TEST(PluginReorder, ADestinationAboveTheVisibleStripFoldsTheBoxesOnceThenIsRefused) {
    {
        // Folding the boxes brings the whole strip into view: the move goes ahead.
        Chain c({"A1", "B1", "C1", "D1", "E1"});
        // This hides 138 points. The insert rows start at 78, 104, 130 and 156, so the first three
        // are cut off and the fourth, D1, is in full view: it could be picked up, but slot 0 could
        // not be reached. The value applies while the boxes are open, so folding them uncovers the
        // strip.
        c.strip().stripHiddenAboveWithBoxes = kTopThreeRowsHidden;
        c.world.logic.refresh();
        auto moved = c.inspector.reorderPluginAttempt(c.main(), 3, 0, false);
        EXPECT_TRUE(moved.success) << moved.message;
        EXPECT_FALSE(c.boxesOpen());
        EXPECT_EQ(c.chain(), (Names{"D1", "A1", "B1", "C1", "E1"}));
    }
    {
        // Still cut off once folded: nothing is dragged and the answer says how much is hidden.
        Chain c({"A1", "B1", "C1", "D1", "E1"});
        // Both settings get the same value, so folding the boxes gains nothing.
        c.strip().stripHiddenAboveWithBoxes = c.strip().stripHiddenAbove = kTopThreeRowsHidden;
        c.world.logic.refresh();
        auto refused = c.inspector.reorderPluginAttempt(c.main(), 3, 0, false);
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.message,
                  "Slot 0 of this 5-plugin chain is above the visible part of Logic's channel strip at this "
                  "window height (the top 3 slots are cut off, and Logic does not scroll the strip), so D1 "
                  "cannot be dragged there. Nothing was moved. Ask the user to make the Logic window taller "
                  "or shorten the chain, or leave D1 where it is and say where it sits.");
        // The boxes stay folded after the refusal.
        EXPECT_FALSE(c.boxesOpen()) << "folded once before refusing";
        // No drop at all: the check comes before the drag, since letting go over a hidden row
        // could land the plug-in somewhere else.
        EXPECT_EQ(c.editing().drops(), 0);
        EXPECT_EQ(c.rows(), (Names{"A1", "B1", "C1", "D1", "E1"}));
    }
}

TEST(PluginReorder, ADragThatOnlyOpenedTheWindowIsRetriedAfterClosingIt) {
    testing::ScopedCapturingLog log;
    Chain c({"Compressor", "Channel EQ", "Velmora Plugin"});
    // The first drag opens the plug-in's window and leaves the chain as it was; the next one
    // works.
    c.editing().config().dragsThatOpenWindow = 1;
    auto moved = c.inspector.reorderPluginAttempt(c.main(), 1, 0, false);
    EXPECT_TRUE(moved.success) << moved.message;
    EXPECT_TRUE(log->contains("first drag missed"));
    // The missed drag counts too, so two drops mean one miss and exactly one retry.
    EXPECT_EQ(c.editing().drops(), 2);
    EXPECT_EQ(c.windows().openCount(), 0u);
    EXPECT_EQ(c.chain(), (Names{"Channel EQ", "Compressor", "Velmora Plugin"}));
}

// The desktop's workspace, except that Logic quits right after the next look-up that finds it has
// been answered: the moment between finding Logic and using what was found.
class QuittingWorkspace final : public Workspace {
  public:
    // Keeps a reference, so the world has to outlive this object; the tests declare it after the
    // Chain that owns the world.
    explicit QuittingWorkspace(sim::SimWorld& world) : world_(world) {}
    // Works once: the look-up that makes Logic quit clears it, and later look-ups are passed
    // straight on.
    bool armed = false;
    std::vector<RunningApplication> runningApplications() override {
        // The list is taken before Logic quits, so the caller is handed an entry for an
        // application that is already gone when it acts on it.
        auto listed = world_.desktop.runningApplications();
        if (armed) {
            armed = false;
            world_.logic.quit();
        }
        return listed;
    }
    // Passed on without looking at the flag, as are the calls below: only listing the applications
    // sets off the quit.
    std::optional<RunningApplication> frontmostApplication() override {
        return world_.desktop.frontmostApplication();
    }
    bool activate(Pid pid) override { return world_.desktop.activate(pid); }
    bool runScript(const std::string& source) override { return world_.desktop.runScript(source); }
    std::optional<std::string> applicationPath(const std::string& bundleIdentifier) override {
        return world_.desktop.applicationPath(bundleIdentifier);
    }
    std::optional<std::string> bundleInfoString(const std::string& path, const std::string& key) override {
        return world_.desktop.bundleInfoString(path, key);
    }
    Subscription observeActivation(ActivationHandler handler) override {
        return world_.desktop.observeActivation(std::move(handler));
    }
    bool openURL(const std::string& url) override { return world_.desktop.openURL(url); }
    bool openFile(const std::string& path) override { return world_.desktop.openFile(path); }

  private:
    sim::SimWorld& world_;
};

TEST(PluginChainEdits, LogicQuittingJustAfterItWasFoundEndsTheEditWithoutTouchingAnything) {
    {
        Chain c({"Compressor", "Limiter"});
        QuittingWorkspace workspace(c.world);
        // A second inspector on the same simulated Logic, differing in its workspace. The Chain's
        // own inspector stays usable for setting up.
        LogicInspector inspector(
            LogicServices{c.world.ax, workspace, c.world.desktop, c.world.desktop, c.world.clock});
        // The slot and the window are looked up before arming, while Logic is still running.
        // main() could not be dereferenced once the window is gone.
        const auto slot = c.slot("Limiter");
        const AXElement window = c.main();
        workspace.armed = true;
        auto removed = inspector.removePlugin(window, slot);
        EXPECT_FALSE(removed.success);
        // Confirms that the quit really happened during the call; without it the failure above
        // could have another cause.
        EXPECT_FALSE(c.world.logic.isRunning());
        EXPECT_EQ(c.rows(), (Names{"Compressor", "Limiter"}));
    }
    {
        Chain c({});
        QuittingWorkspace workspace(c.world);
        LogicInspector inspector(
            LogicServices{c.world.ax, workspace, c.world.desktop, c.world.desktop, c.world.clock});
        const AXElement empty = c.element("inspector/strip/selected/insert/empty");
        workspace.armed = true;
        auto picked = inspector.installPluginViaSearchPicker(empty, "Channel EQ", 1.5, 0, nullptr);
        EXPECT_FALSE(picked.success);
        // The same code as for a picker that did not open, so a caller handles both in one way.
        EXPECT_EQ(picked.message, "logic12-picker-not-detected");
        EXPECT_TRUE(c.rows().empty());
    }
}

TEST(PluginRemoval, EmptiesTheSlotAndChecksTheChain) {
    Chain c({"Compressor", "Limiter", "Compressor", "Velmora Plugin"});
    // Two slots are named Compressor, so this one is taken by index; a look-up by name would give
    // the first.
    auto second = c.inspector.findTrackPluginSlots(c.main())[2];
    auto removed = c.inspector.removePlugin(c.main(), second);
    EXPECT_TRUE(removed.success) << removed.message;
    EXPECT_EQ(removed.message, "Removed Compressor");
    // Removal leaves an empty row in place and does not close up the strip, so the companion keeps
    // its position.
    EXPECT_EQ(c.rows(), (Names{"Compressor", "Limiter", "", "Velmora Plugin"})) << "the pressed one went";

    // A slot that is no longer there: its element is gone with it.
    auto again = c.inspector.removePlugin(c.main(), second);
    // The slot was read before the removal. The first Compressor is still on the strip, and the
    // inspector must not take it in place of the one that is gone.
    EXPECT_FALSE(again.success);
    EXPECT_EQ(again.message, "Could not find menu button for Compressor");

    // The menu opens but its entry does nothing, so pressing without an error proves nothing; the
    // inspector has to read the slot again to notice.
    c.editing().config().slotMenuIgnoresPress = true;
    auto ignored = c.inspector.removePlugin(c.main(), c.slot("Limiter"));
    EXPECT_FALSE(ignored.success);
    EXPECT_EQ(ignored.message,
              "Limiter is still in its slot; the menu press did not take. Nothing was changed.");
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Limiter", "Velmora Plugin"}));

    c.editing().config().slotMenuIgnoresPress = false;
    // The entry's title changes with Logic's language. This German one is recognised, while the
    // one set further down is not, and there the message lists the titles that were found.
    c.editing().config().noPluginTitle = "Kein Plug-in";
    EXPECT_TRUE(c.inspector.removePlugin(c.main(), c.slot("Limiter")).success);
    c.editing().config().noPluginTitle = "Nada";
    auto noEntry = c.inspector.removePlugin(c.main(), c.slot("Compressor"));
    EXPECT_FALSE(noEntry.success);
    EXPECT_EQ(noEntry.message.rfind(
                  "Could not find 'No Plug-in' in the slot menu for Compressor (top items: Nada, ", 0),
              0u)
        << noEntry.message;
    // A menu without a usable entry must not stay open, where it would get in the way of the next
    // edit.
    EXPECT_FALSE(c.editing().menuOpen());
    EXPECT_EQ(c.chain(), (Names{"Compressor", "Velmora Plugin"}));
}

TEST(CompanionPlacement, ARowAboveTheVisibleStripFoldsTheBoxesAndRunsAgainOnce) {
    struct Case {
        const char* name;
        double hiddenWithBoxes, hiddenFolded;
        bool madeRoom;
        bool moved;
        const char* message;
        bool boxesOpenAfter;
    };
    // With 138 points hidden, the empty row below Compressor starts at 104 and is out of reach,
    // while the companion's row at 156 is in view. The third case would succeed after folding, but
    // its flag says room was already made, so no second attempt follows and the boxes stay open.
    for (const auto& c : {Case{"folding brings it into view", kTopThreeRowsHidden, 0, false, true,
                               "Velmora moved up to the end of the chain", false},
                          Case{"still above once folded", kTopThreeRowsHidden, kTopThreeRowsHidden, false,
                               false, "the row is off the visible strip", false},
                          Case{"room already made: no folding", kTopThreeRowsHidden, 0, true, false,
                               "the row is off the visible strip", true}}) {
        Chain chain({"Compressor", "", "", "Velmora Plugin"});
        chain.strip().stripHiddenAboveWithBoxes = c.hiddenWithBoxes;
        chain.strip().stripHiddenAbove = c.hiddenFolded;
        chain.world.logic.refresh();
        auto result = chain.inspector.closeGapAboveVelmora(chain.main(), c.madeRoom);
        EXPECT_EQ(result.moved, c.moved) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(chain.boxesOpen(), c.boxesOpenAfter) << c.name;
        // Pulling the companion up removes both empty rows from the list, not just the one it
        // lands in.
        EXPECT_EQ(chain.rows(), c.moved ? (Names{"Compressor", "Velmora Plugin"})
                                        : (Names{"Compressor", "", "", "Velmora Plugin"}))
            << c.name;
    }
}

// The companion lands a few points off its row's top: within 3 it counts as landed.
TEST(CompanionPlacement, ALandingCountsWithinThreePointsOfTheRow) {
    // One value on the limit and one past it: 3 still counts as landed and 4 does not.
    for (const double offset : {3.0, 4.0}) {
        Chain c({"Compressor", "", "Velmora Plugin"});
        c.strip().slotOffsets["Velmora Plugin"] = offset;
        c.world.logic.refresh();
        auto result = c.inspector.closeGapAboveVelmora(c.main(), false);
        EXPECT_EQ(result.moved, offset <= 3) << offset;
        EXPECT_EQ(result.message,
                  offset <= 3 ? "Velmora moved up to the end of the chain" : "the drag did not land")
            << offset;
    }
}

TEST(CompanionPlacement, CountsAndClosesTheGapAboveTheCompanion) {
    Chain c({"Compressor", "", "", "Velmora Plugin"});
    // Two empty rows lie between Compressor and the companion. After the gap is closed the same
    // call gives 0, and closing again reports that there is nothing to do.
    EXPECT_EQ(c.inspector.emptySlotsAboveVelmora(c.main()), 2);
    auto closed = c.inspector.closeGapAboveVelmora(c.main(), false);
    EXPECT_TRUE(closed.moved) << closed.message;
    EXPECT_EQ(closed.message, "Velmora moved up to the end of the chain");
    EXPECT_EQ(c.rows(), (Names{"Compressor", "Velmora Plugin"}));
    EXPECT_EQ(c.inspector.emptySlotsAboveVelmora(c.main()), 0);
    EXPECT_EQ(c.inspector.closeGapAboveVelmora(c.main(), false).message, "no gap");

    Chain none({"Compressor", ""});
    // No companion gives no value at all, which a caller must keep apart from 0, a companion
    // without a gap.
    EXPECT_FALSE(none.inspector.emptySlotsAboveVelmora(none.main()));
    EXPECT_EQ(none.inspector.closeGapAboveVelmora(none.main(), false).message,
              "no single Velmora on the strip");
    // The empty row lies below the companion here, so it is not a gap above it and nothing is
    // dragged.
    Chain below({"Didadirad Link", "", "Compressor"});
    EXPECT_EQ(below.inspector.closeGapAboveVelmora(below.main(), false).message, "no gap");

    // The count takes only a label with the product's name for the companion; a slot known by the
    // project word alone is one of the other plug-ins there, while closing the gap still moves it.
    Chain fragment({"Didadirad Link", "", "Velmora Plugin"});
    // The count runs from "Velmora Plugin", with one empty row above it. Had the first slot been
    // taken for the companion, there would be none.
    EXPECT_EQ(fragment.inspector.emptySlotsAboveVelmora(fragment.main()), 1);
    Chain fragmentOnly({"Compressor", "", "Didadirad Link"});
    EXPECT_FALSE(fragmentOnly.inspector.emptySlotsAboveVelmora(fragmentOnly.main()));
    EXPECT_TRUE(fragmentOnly.inspector.closeGapAboveVelmora(fragmentOnly.main(), false).moved);
    // A label cut short before the second word is not the companion for the count.
    Chain shortLabel({"Compressor", "", "Velmora P"});
    EXPECT_FALSE(shortLabel.inspector.emptySlotsAboveVelmora(shortLabel.main()));
    // The missing space between the two words does not matter, unlike the missing letters in the
    // label above.
    Chain joined({"Compressor", "", "VelmoraPlugin"});
    EXPECT_EQ(joined.inspector.emptySlotsAboveVelmora(joined.main()), 1);

    // The companion's top is at 200. The first candidate is 14 points high, the second starts just
    // one point above the companion, and neither is accepted.
    EXPECT_EQ(LogicInspector::rowToPullVelmoraInto(200, {100},
                                                   {makeRect(0, 130, 10, 14), makeRect(0, 199, 10, 22)}),
              std::nullopt)
        << "too short, and too close to the companion";
    // Both rows qualify, and the upper one at 130 is chosen although it is listed second: the
    // position decides, which closes the gap in one drag.
    EXPECT_EQ(LogicInspector::rowToPullVelmoraInto(200, {100},
                                                   {makeRect(0, 160, 10, 22), makeRect(0, 130, 10, 22)}),
              makeRect(0, 130, 10, 22));
}

}  // namespace
}  // namespace velmora
