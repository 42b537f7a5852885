#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Json.hpp"

namespace velmora {

// A plan of plug-in moves the assistant proposes with a reply, stored with the reply's entry and
// shown as a card. Stored with camelCase keys ("sendBus", "parameterName").
struct TreatmentPlan {
    // One parameter write of a move; `value` is kept as the model wrote it.
    struct Write {
        std::string parameterName;
        std::string value;

        bool operator==(const Write&) const = default;
        json::Json encode() const;
        static std::optional<Write> decode(const json::Json& j, std::string* error = nullptr);
    };

    // One move of the plan.
    struct Move {
        std::string plugin;
        std::optional<std::int64_t> slot;
        std::string change;
        std::string why;
        std::string status;  // "planned" unless the model says otherwise; views also know "done", "failed"
        std::optional<std::string> track;
        std::optional<std::vector<Write>> writes;
        std::optional<std::string> sendBus;

        bool operator==(const Move&) const = default;
        json::Json encode() const;
        static std::optional<Move> decode(const json::Json& j, std::string* error = nullptr);
    };

    std::string title;
    std::string state;  // "proposed" unless the model says otherwise; views also know "landed"
    std::vector<Move> moves;

    bool operator==(const TreatmentPlan&) const = default;
    json::Json encode() const;
    static std::optional<TreatmentPlan> decode(const json::Json& j, std::string* error = nullptr);

    // Reads the plan argument of one `respond` call (JSON text, snake_case keys "send_bus",
    // "parameter_name") leniently: bad moves and writes are dropped, and nothing comes back when
    // the text is not a plan or no move is left. Never fails otherwise and logs nothing.
    static std::optional<TreatmentPlan> fromRespondArguments(std::string_view argumentsJSON);
};

}  // namespace velmora
