#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/AtomicFile.hpp"
#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Cache of Controls-view slider display ranges, discovered by driving a slider to raw min and max
// and reading the readout. Keyed by plug-in and label; held in memory and persisted to
// "learned-ranges.json" in the support folder. Global but unlocked: plug-in operations are
// serialised because tool calls within a turn are.
class LearnedRanges {
  public:
    // What a slider's readout showed at its raw minimum and maximum, exactly as read.
    struct Learned {
        std::string minDisplay;
        std::string maxDisplay;

        // The number of a display text; nothing when it holds none or it is not finite.
        static std::optional<double> number(const std::string& text);
        std::optional<double> minNumber() const;
        std::optional<double> maxNumber() const;
        // The unit after the number of `maxDisplay` ("dB", "Hz", ":1"); nothing when there is none.
        std::optional<std::string> unit() const;
    };

    static constexpr const char* kFileName = "learned-ranges.json";
    // The largest file read: a range takes well under a kilobyte, so no user's learning comes near it.
    // A larger file is neither read nor written over (new ranges then stay in memory, with a log line).
    static constexpr std::uintmax_t kMaxFileBytes = kMaxReadBytes;

    // Slot name of the plug-in currently being read or written, if any.
    static std::optional<std::string>& currentPlugin();
    // Cleared when the current write sees Logic playing, which disables probing.
    static bool& probingAllowed();

    // The stored range of a slider; nothing without a plug-in or an entry. Keys ignore case.
    static std::optional<Learned> range(const std::optional<std::string>& plugin, const std::string& label);
    // The stored range, or a new one probed on the slider and stored; nothing when probing is not
    // allowed, the slider cannot be probed or the probe is not trusted. The slider is put back.
    static std::optional<Learned> learn(AXBackend& ax, Clock& clock, const std::string& plugin,
                                        const std::string& label, const AXElement& slider,
                                        const AXElement& readout);

    // Forgets the cache and uses `file` from the next use on (none: the support folder's file).
    static void reset(std::optional<std::filesystem::path> file = std::nullopt);
};

}  // namespace velmora
