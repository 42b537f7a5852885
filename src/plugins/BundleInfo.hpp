#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/Json.hpp"

namespace velmora {

// A plug-in bundle's information list ("Contents/Info.plist"), read in its XML or binary form with a
// size cap and turned into JSON (dictionaries, arrays, texts, numbers and Booleans; data and dates
// are left out). Nothing here throws: a bundle without the file has an empty list, a damaged or
// oversized file is reported as damaged.
class BundleInfo {
  public:
    // Information lists of real plug-ins are a few kilobytes; anything near this is not one.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    // Deeper nesting than this is not a bundle's information list.
    static constexpr int kMaxDepth = 32;

    enum class Status { ok, missing, damaged };
    struct Read {
        Status status = Status::missing;
        json::Json info = json::Json::object();  // the top-level dictionary when `ok`
        std::string note;                        // why it is damaged
    };

    // Reads "<bundle>/Contents/Info.plist".
    static Read readBundle(const std::string& bundlePath);
    // Reads one property-list file.
    static Read readFile(const std::string& path);
    // Parses the bytes of a property list (XML or binary).
    static Read parse(const std::string& bytes);
};

}  // namespace velmora
