/*
 * Checks how the card derives its display from a treatment plan alone: which moves form a group,
 * whether the card is open, how far the plan has got, and whether it still asks for an answer. The
 * two helpers build the plans as plain values, and the tests pass them to static functions of the
 * state type, so no test depends on another. Statuses and plan states are plain strings compared
 * exactly, which is why some rows differ only in case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/TreatmentPlanCardState.hpp"

namespace velmora {
namespace {

using State = TreatmentPlanCardState;

// Leaving the slot empty means the move names none. The change text is the same for every move,
// since no expectation here reads it.
TreatmentPlan::Move move(std::string plugin, std::optional<std::int64_t> slot, std::string status = "planned",
                         std::string why = {}) {
    TreatmentPlan::Move m;
    m.plugin = std::move(plugin);
    m.slot = slot;
    m.change = "change";
    m.status = std::move(status);
    m.why = std::move(why);
    return m;
}

TreatmentPlan plan(std::string state, std::vector<TreatmentPlan::Move> moves) {
    // The braces fill the plan by member order: the title, the state, then the moves. Reordering
    // the members would break this line or silently swap the two strings.
    return {"Tame the lows", std::move(state), std::move(moves)};
}

TEST(TreatmentPlanCardState, GroupsJoinOnlyNeighbours) {
    const auto groups =
        State::groups(plan("proposed", {move("A", 1), move("A", 1), move("B", 2), move("A", 1),
                                        move("A", std::nullopt), move("a", std::nullopt)}));
    // Six moves give five groups: the first two join, B splits them from the later A in slot 1,
    // and the last two differ from their neighbours by missing slot or by letter case.
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].moves.size(), 2u);
    EXPECT_EQ(groups[1].plugin, "B");
    // The id is the group's position: this group starts at move 3 but has id 2.
    EXPECT_EQ(groups[2].id, 2u);
    EXPECT_EQ(groups[2].slot, 1);
    EXPECT_EQ(groups[3].slot, std::nullopt);
    EXPECT_EQ(groups[4].plugin, "a");
    EXPECT_TRUE(State::groups(plan("proposed", {})).empty());
}

TEST(TreatmentPlanCardState, OpenStateCountAndAnswerRow) {
    struct Case {
        TreatmentPlan plan;
        bool expanded;
        State::Count count;
        bool answerRow;
    };
    const std::vector<Case> cases = {
        {plan("landed", {move("A", 1, "done"), move("A", 1, "done"), move("B", 2, "done")}),
         false,
         {false, 3, 3},
         false},
        {plan("landed", {move("A", 1, "done"), move("A", 1, "failed"), move("B", 2, "done")}),
         true,
         {true, 2, 3},
         false},
        {plan("landed", {}), false, {false, 0, 0}, false},
        {plan("landed", {move("A", 1, "failed")}), true, {true, 0, 1}, false},
        {plan("proposed", {move("A", 1)}), true, {false, 0, 1}, true},
        {plan("proposed", {}), true, {false, 0, 0}, false},
        {plan("proposed", {move("A", 1, "yours"), move("B", 1, "yours")}), true, {false, 0, 2}, false},
        {plan("proposed", {move("A", 1, "yours"), move("B", 1)}), true, {false, 0, 2}, true},
        // Status matching is case-sensitive: "Done" isn't done and "Landed" isn't landed.
        {plan("landed", {move("A", 1, "Done")}), true, {true, 0, 1}, false},
        {plan("Landed", {move("A", 1, "done")}), true, {false, 1, 1}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(State::isExpanded(c.plan, std::nullopt), c.expanded) << i;
        EXPECT_EQ(State::count(c.plan), c.count) << i;
        EXPECT_EQ(State::showsAnswerRow(c.plan, true), c.answerRow) << i;
        // Without the second argument set, no plan shows the row, whatever its state.
        EXPECT_FALSE(State::showsAnswerRow(c.plan, false)) << i;
        // The user's choice wins over the default either way.
        EXPECT_TRUE(State::isExpanded(c.plan, true));
        EXPECT_FALSE(State::isExpanded(c.plan, false));
    }
}

TEST(TreatmentPlanCardState, MarksAndNotes) {
    using Lead = State::Note::Lead;
    EXPECT_EQ(State::mark("done"), State::Mark::done);
    EXPECT_EQ(State::mark("failed"), State::Mark::failed);
    EXPECT_EQ(State::mark("yours"), State::Mark::yours);
    EXPECT_EQ(State::mark("planned"), State::Mark::pending);
    EXPECT_EQ(State::mark("DONE"), State::Mark::pending);

    EXPECT_EQ(State::note(move("A", 1, "failed")), (State::Note{Lead::leftAsItWas, ""}));
    EXPECT_EQ(State::note(move("A", 1, "failed", "slot busy")),
              (State::Note{Lead::leftAsItWas, "slot busy"}));
    EXPECT_EQ(State::note(move("A", 1, "yours")), (State::Note{Lead::yoursToSetByHand, ""}));
    // A move with neither a reason nor a status that needs explaining has no note at all, which
    // differs from a note with empty text.
    EXPECT_EQ(State::note(move("A", 1, "planned")), std::nullopt);
    EXPECT_EQ(State::note(move("A", 1, "done", "**less** mud")), (State::Note{Lead::none, "**less** mud"}));
}

}  // namespace
}  // namespace velmora
