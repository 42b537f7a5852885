#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// A package as the maker ships a bundle on Linux (the companion plug-in, the application): a
// gzip-compressed tar archive holding one bundle folder ("<bundle>/Contents/Info.plist", ...). The
// reader walks the entries in order and hands each to a visitor, keeping to a budget: no more than
// `maxEntries` entries and `maxUnpackedBytes` unpacked bytes (counted as they are read, whatever
// the headers claim), no sparse entries, no links or other special files, and no entry outside the
// bundle folder. The first entry that breaks a rule ends the walk.
class BundlePackage {
  public:
    struct Limits {
        std::uint64_t maxUnpackedBytes = 256ull * 1024 * 1024;
        std::size_t maxEntries = 10'000;
    };

    enum class Problem {
        none,
        damaged,   // not a readable archive, one cut short, a sparse entry, or a visitor that found it so
        tooLarge,  // beyond the entry or byte budget
        outsideBundle,  // an entry that would land outside the bundle folder, or a link
        cannotWrite,    // the visitor could not keep what it was given
    };

    struct Walk {
        Problem problem = Problem::none;
        std::string entry;  // the entry's name as the archive gives it, when it is outside the bundle
    };

    // What is done with the entries. `path` is relative and starts with the bundle's name.
    class Visitor {
      public:
        virtual ~Visitor() = default;
        virtual Problem directory(const std::filesystem::path& path) = 0;
        virtual Problem beginFile(const std::filesystem::path& path) = 0;
        virtual Problem data(const char* bytes, std::size_t size) = 0;
        virtual Problem endFile() = 0;
    };

    static Walk walkFile(const std::filesystem::path& package, const std::string& bundleName,
                         const Limits& limits, Visitor& visitor);
    static Walk walkMemory(std::string_view package, const std::string& bundleName, const Limits& limits,
                           Visitor& visitor);

    // The version the bundle's information list states ("CFBundleShortVersionString"), read from
    // the package in memory under the same budget. `version` is set only for a non-empty text; it
    // is read from the last copy of the list in the archive, as unpacking would leave it.
    struct Stated {
        Walk walk;
        std::optional<std::string> version;
    };
    static Stated statedVersion(std::string_view package, const std::string& bundleName,
                                const Limits& limits);
};

}  // namespace velmora
