#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// A bundle's information list ("Contents/Info.plist"), read in its XML or binary form with a size
// cap and turned into JSON (dictionaries, arrays, texts, numbers and Booleans; data and dates are
// left out). Nothing here throws: a bundle without the file has an empty list, a damaged or
// oversized file is reported as damaged. The file comes from any bundle in a plug-in folder, so its
// shape is checked without recursion before libplist sees it: libplist recurses once per level and
// copies every object as often as it is referenced, so a deep chain would overflow the stack and a
// few hundred bytes of shared references would expand to gigabytes.
class BundleInfo {
  public:
    // Information lists of real plug-ins are a few kilobytes; anything near this is not one.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    // Deeper nesting than this is not a bundle's information list.
    static constexpr int kMaxDepth = 32;
    // Objects a list may expand to, each reference counted once per place it is used (a real list
    // has hundreds), and the text and data bytes those objects carry once expanded.
    static constexpr std::size_t kMaxObjects = 20'000;
    static constexpr std::size_t kMaxExpandedBytes = 4 * kMaxBytes;

    enum class Status { ok, missing, damaged };
    struct Read {
        Status status = Status::missing;
        json::Json info = json::Json::object();  // the top-level dictionary when `ok`
        std::string note;                        // why it is damaged

        Read() = default;
        Read(const Read&) = default;
        Read(Read&&) noexcept = default;
        Read& operator=(const Read&) = default;
        Read& operator=(Read&&) noexcept = default;
        // The list is taken apart before it dies (see json::dismantle), also as a throw unwinds.
        ~Read() { json::dismantle(info); }
    };

    // Reads "<bundle>/Contents/Info.plist".
    static Read readBundle(const std::string& bundlePath);
    // Reads one property-list file.
    static Read readFile(const std::string& path);
    // Parses the bytes of a property list (XML or binary).
    static Read parse(const std::string& bytes);
};

}  // namespace velmora
