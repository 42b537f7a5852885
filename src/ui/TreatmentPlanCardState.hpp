#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversation/TreatmentPlan.hpp"

namespace velmora {

// What the treatment-plan card shows of a plan, apart from how it looks: the moves grouped by plug-in
// and slot, whether the move list is open, the count in the header, the answer row and each move's
// mark and note. Texts in the chat's language are the view's; this gives it what to say.
struct TreatmentPlanCardState {
    // Neighbouring moves on the same plug-in (case-sensitive) and slot.
    struct PluginGroup {
        std::size_t id = 0;  // the group's position, from 0
        std::string plugin;
        std::optional<std::int64_t> slot;
        std::vector<TreatmentPlan::Move> moves;
    };

    // The header's count: "<landed> of <total> landed", or "<total> moves".
    struct Count {
        bool showsLanded = false;
        std::size_t landed = 0;
        std::size_t total = 0;
        bool operator==(const Count&) const = default;
    };

    enum class Mark { done, failed, yours, pending };

    // A move's note line: a lead text for failed and hand-set moves, then the move's reason.
    struct Note {
        enum class Lead { none, leftAsItWas, yoursToSetByHand };
        Lead lead = Lead::none;
        std::string why;
        bool operator==(const Note&) const = default;
    };

    static std::vector<PluginGroup> groups(const TreatmentPlan& plan);
    static bool isLanded(const TreatmentPlan& plan);
    // The user's own choice wins; else a plan that landed in full starts closed and any other open.
    static bool isExpanded(const TreatmentPlan& plan, std::optional<bool> expandedByUser);
    static std::size_t landedCount(const TreatmentPlan& plan);
    static Count count(const TreatmentPlan& plan);
    // Only with an answer action, before the plan landed, and with a move the agent would make.
    static bool showsAnswerRow(const TreatmentPlan& plan, bool hasAnswerAction);
    static Mark mark(const std::string& status);
    // Nothing when the line would be empty.
    static std::optional<Note> note(const TreatmentPlan::Move& move);
};

}  // namespace velmora
