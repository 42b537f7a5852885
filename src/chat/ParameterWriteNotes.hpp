#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logic/LogicModels.hpp"

namespace velmora {

// The parts of a plug-in parameter write's report that are computed from the writes themselves: the
// direction note (a gain move that went the other way from the requested sign), the twin note (several
// plug-ins of one name on the track), the bypassed note, the one-line summary of a batch, the restore
// values read back from the success lines and the UNDO line built from them, and the small band
// routines of a batch.
class ParameterWriteNotes {
  public:
    using Change = std::pair<std::string, std::string>;  // parameter label, value text

    static std::string directionNote(const std::string& parameter, const std::string& requested,
                                     const std::string& message);
    static std::string twinNote(const PluginSlot& written, const std::vector<PluginSlot>& chain);
    static std::string bypassedNote(const PluginSlot& slot);
    // "1st" … "6th", then "#7".
    static std::string ordinal(std::size_t n);
    static std::string makeBatchParameterSummary(const std::string& pluginName, const std::string& trackName,
                                                 const std::vector<Change>& changes,
                                                 std::size_t failureCount);
    // The values the success lines report as the old ones, at most one per label, in first-seen order.
    static std::vector<Change> undoParameters(const std::vector<std::string>& successLines,
                                              const std::vector<std::string>& names);
    // A line a later call can run as it stands; every name and value is a JSON string, escaped, so
    // quotes or backslashes in a label cannot break it. Nothing when there is nothing to restore.
    static std::optional<std::string> undoLine(const std::string& trackName, const std::string& pluginName,
                                               std::int64_t pluginIndex, const std::vector<Change>& restore);

    // The band a batch label belongs to ("Band 3 Gain" → "Band 3"), by the suffixes Frequency, Gain, Q.
    static std::optional<std::string> batchBand(const std::string& label);
    static bool belongsToBand(const Change& change, const std::string& band);
    static std::vector<std::string> removingLines(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& remove);
};

}  // namespace velmora
