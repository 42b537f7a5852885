/*
 * Derives what the plan card displays from the plan's state and the status strings of its moves.
 * The functions are pure: they keep nothing between calls, so the user's own open or closed choice
 * has to be passed in. Whether the plan landed and how many moves are done feed both the expanded
 * state and the header count, while a move's note is chosen from its mark.
 */
#include "ui/TreatmentPlanCardState.hpp"

#include <algorithm>

namespace velmora {

namespace {

// This one is compared with the plan's state; the three below are compared with a move's status.
constexpr const char* kLanded = "landed";
constexpr const char* kDone = "done";
constexpr const char* kFailed = "failed";
constexpr const char* kYours = "yours";

}  // namespace

// Only the last group is compared, which keeps the plan's order: moves on A, A, B, A give three
// groups of 2, 1 and 1 moves.
std::vector<TreatmentPlanCardState::PluginGroup> TreatmentPlanCardState::groups(const TreatmentPlan& plan) {
    std::vector<PluginGroup> out;
    for (const auto& move : plan.moves) {
        if (!out.empty() && out.back().plugin == move.plugin && out.back().slot == move.slot) {
            out.back().moves.push_back(move);
            continue;
        }
        // The size is read before the push, so the new group's id equals its index.
        out.push_back({out.size(), move.plugin, move.slot, {move}});
    }
    return out;
}

bool TreatmentPlanCardState::isLanded(const TreatmentPlan& plan) {
    return plan.state == kLanded;
}

std::size_t TreatmentPlanCardState::landedCount(const TreatmentPlan& plan) {
    return static_cast<std::size_t>(
        std::count_if(plan.moves.begin(), plan.moves.end(), [](const auto& m) { return m.status == kDone; }));
}

bool TreatmentPlanCardState::isExpanded(const TreatmentPlan& plan, std::optional<bool> expandedByUser) {
    if (expandedByUser) return *expandedByUser;
    // A landed plan with 3 of 4 moves done stays open. A landed plan without moves compares 0 with
    // 0 and starts closed.
    return !(isLanded(plan) && landedCount(plan) == plan.moves.size());
}

TreatmentPlanCardState::Count TreatmentPlanCardState::count(const TreatmentPlan& plan) {
    const auto landed = landedCount(plan);
    // A landed plan with 3 of 4 done gives {true, 3, 4}. Once all 4 are done, or while the plan
    // has not landed, the flag is false and the header shows the total alone.
    return {isLanded(plan) && landed < plan.moves.size(), landed, plan.moves.size()};
}

bool TreatmentPlanCardState::showsAnswerRow(const TreatmentPlan& plan, bool hasAnswerAction) {
    return hasAnswerAction && !isLanded(plan) &&
           std::any_of(plan.moves.begin(), plan.moves.end(),
                       [](const auto& m) { return m.status != kYours; });
}

TreatmentPlanCardState::Mark TreatmentPlanCardState::mark(const std::string& status) {
    if (status == kDone) return Mark::done;
    if (status == kFailed) return Mark::failed;
    if (status == kYours) return Mark::yours;
    // Any unknown status counts as pending.
    return Mark::pending;
}

std::optional<TreatmentPlanCardState::Note> TreatmentPlanCardState::note(const TreatmentPlan::Move& move) {
    switch (mark(move.status)) {
        case Mark::failed:
            // Failed and hand-set moves get a note even with an empty reason, because the lead
            // text stands on its own.
            return Note{Note::Lead::leftAsItWas, move.why};
        case Mark::yours:
            return Note{Note::Lead::yoursToSetByHand, move.why};
        case Mark::done:
        case Mark::pending:
            break;
    }
    if (move.why.empty()) return std::nullopt;
    return Note{Note::Lead::none, move.why};
}

}  // namespace velmora
