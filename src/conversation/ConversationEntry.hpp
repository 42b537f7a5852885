#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/HeapOptional.hpp"
#include "base/Json.hpp"
#include "conversation/ConversationRole.hpp"
#include "conversation/TreatmentPlan.hpp"

namespace velmora {

// A quick reply offered with an assistant reply: picking it sends `label`, or opens `url` when set.
struct ResponseOption {
    std::string label;
    std::string detail;
    std::optional<std::string> url;

    bool operator==(const ResponseOption&) const = default;
    json::Json encode() const;
    static std::optional<ResponseOption> decode(const json::Json& j, std::string* error = nullptr);
};

// A tool image kept on disk by the artifact store.
struct ArtifactRef {
    std::string kind;  // "spectrogram"
    std::string trackName;
    std::string path;  // absolute

    bool operator==(const ArtifactRef&) const = default;
    json::Json encode() const;
    static std::optional<ArtifactRef> decode(const json::Json& j, std::string* error = nullptr);
};

// One entry of a chat thread: a message, a reply, a note, or the record of one executed tool call.
struct ConversationEntry {
    std::string timestamp;  // shared time-stamp form
    ConversationRole role = ConversationRole::user;
    std::string content;
    // The three record fields live on the heap when present: an entry is kept by the hundred
    // thousand, and most have none of them.
    HeapOptional<std::vector<ResponseOption>> options;
    HeapOptional<TreatmentPlan> plan;
    std::optional<std::string> toolCallID;
    std::optional<std::string> toolName;
    std::optional<std::string> arguments;
    std::optional<std::int64_t> roundIndex;
    std::optional<bool> succeeded;
    std::optional<std::string> summary;
    std::optional<std::string> resultJSON;
    HeapOptional<std::vector<ArtifactRef>> artifacts;
    std::optional<std::int64_t> userEntryIndex;
    std::optional<std::string> captureNote;

    json::Json encode() const;
    static std::optional<ConversationEntry> decode(const json::Json& j, std::string* error = nullptr);

    // A tool call recorded as failed that still changed some of its targets: a "partial" answer of
    // the output tool whose `changed` list names a track, or of the bypass tool with a line of its
    // message showing a switch that was pressed. (An entry already in the state asked for, or a
    // parameter batch's "partial" with every write failed, changed nothing.)
    bool changedSomeTargets() const;
};

}  // namespace velmora
