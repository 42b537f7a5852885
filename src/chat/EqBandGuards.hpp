#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// The band_retarget guard of the plug-in parameter tools: moving a band of Logic's Channel EQ or
// Linear Phase EQ that is on and holds a move of 1 dB or more to a frequency more than 20 % away
// would erase that move, so the first attempt in a turn is refused with a text naming the free
// bands, and the same move passes from the next turn on. Offers are remembered per conversation
// thread and track, so one thread's refusal never lets another thread's move through.
class EqBandGuards {
  public:
    // One requested write: the parameter label and the value text as the model gave them.
    using Entry = std::pair<std::string, std::string>;
    // What a read of the plug-in shows: each parameter's label and display text, in read order.
    using Displays = std::vector<std::pair<std::string, std::string>>;

    // "thread|track|slot|band", the last three lower-cased.
    static std::string bandKey(const std::string& threadID, const std::string& trackName,
                               const std::string& slotName, const std::string& band);
    // Whether the guard judges this plug-in at all: its slot name begins with "channel eq" or "linear".
    static bool judges(const std::string& slotName);
    // The frequency moves among the entries that the guard judges (cut bands are never judged).
    static bool hasFrequencyMove(const std::vector<Entry>& entries);
    // Band name → refusal text; empty when nothing is refused. Records each refusal's turn in `offers`.
    static std::map<std::string, std::string> refusals(const Displays& read, const std::string& slotName,
                                                       const std::string& trackName,
                                                       const std::string& threadID,
                                                       const std::vector<Entry>& entries,
                                                       std::map<std::string, std::int64_t>& offers,
                                                       std::int64_t turnCounter);
};

}  // namespace velmora
