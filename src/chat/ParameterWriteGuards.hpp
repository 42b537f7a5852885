#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/ChatToolExecutorState.hpp"

namespace velmora {

// Guards that can block a model write to a plug-in control: runaway (7th write to one control in a
// turn), disabling an EQ band the user set up, and writing to an unlabelled control. Each has a key,
// a predicate and a model-facing text; the executor state they use is passed in.
class ParameterWriteGuards {
  public:
    // "Channel EQ:2": the plug-in label and the index asked for (-1 when none).
    static std::string pluginKey(const std::string& pluginLabel, std::int64_t pluginIndex);
    // Lower-cased track argument, plug-in key and parameter (or band) name, joined by "|".
    // Identifies an EQ band by track, slot and band name in lower case, so that calls spelling the
    // track or plug-in differently still land on the same band.
    static std::string bandKey(const std::string& trackName, const std::string& slotName,
                               const std::string& band);
    static std::string controlKey(const std::string& trackArg, const std::string& pluginKey,
                                  const std::string& parameter);

    // The EQ band a label belongs to ("Band 3 Gain" → "Band 3"); nothing for other labels.
    static std::optional<std::string> eqBand(std::string_view label);
    // Whether the write switches a band off: an off value on the band's own switch.
    static bool isBandOffWrite(std::string_view label, std::string_view value);
    // Whether a label names no control ("Param 3", "P12", and a bare number except on an EQ).
    static bool isOpaqueParameterLabel(std::string_view label, std::string_view plugin);

    // The number of values written to the control this turn when it is six or more, else nothing.
    static std::optional<std::size_t> runaway(const ChatToolExecutorState& state, const std::string& threadID,
                                              const std::string& controlKey);
    // The runaway refusal: "Skipped <control> — n writes …". The batch form begins with the parameter name.
    static std::string runawayText(std::size_t n, const std::string& parameter,
                                   const std::string& pluginLabel, const std::string& trackArg);

    // Whether switching a band off must be refused: the band was not placed by the model, the plug-in
    // was not inserted by the model, and no refusal of the same band was made this turn. A refusal is
    // recorded with the current turn, so the same write called again this turn goes through.
    static bool refuseBandOff(ChatToolExecutorState& state, const std::string& bandKey,
                              const std::string& trackName, const std::string& slotName);
    // "<band> on <slot> was NOT placed by Velmora …".
    static std::string bandNotOursText(const std::string& band, const std::string& slotName);

    // The batch line and the single write's refusal for an opaque label.
    static std::string opaqueBatchLine(const std::string& parameter);
    static std::string opaqueRefusal(const std::string& parameter, const std::string& slotName);
};

}  // namespace velmora
