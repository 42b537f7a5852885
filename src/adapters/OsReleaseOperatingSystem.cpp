/*
 * Parses the text of an os-release file into a map of fields, from which describe picks a display
 * name and versionOf up to three numbers. The file is read anew on each call and nothing is
 * cached. One that cannot be opened gives empty text, which ends as "unknown" for the name and as
 * no version.
 */
#include "adapters/OsReleaseOperatingSystem.hpp"

#include <filesystem>
#include <fstream>
#include <map>

#include "base/Text.hpp"

namespace velmora {

namespace {

// An os-release file is a few hundred bytes; a larger one is not read past this.
constexpr std::size_t kMaxBytes = 64 * 1024;

// One value of a KEY=value line: quoted with " or ', with backslash escapes inside double quotes.
std::string unquoted(const std::string& raw) {
    // At least two characters, so a lone quote is not taken as both the opening and the closing
    // one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            // Drops the backslash and keeps what follows: "a\"b" gives a"b. The bound keeps the
            // closing quote out, so a backslash right before it stays.
            if (quote == '"' && raw[i] == '\\' && i + 2 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return raw;
}

std::string readCapped(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes(kMaxBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the cap ends the read early, and gcount tells how much of the buffer is
    // real.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::map<std::string, std::string> fieldsOf(const std::string& osRelease) {
    std::map<std::string, std::string> fields;
    for (const auto& rawLine : text::split(osRelease, "\n")) {
        const std::string line = text::trim(rawLine);
        if (line.empty() || line.front() == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        // Split at the first equals sign, so the value may hold more of them; a repeated key keeps
        // its last value.
        fields[line.substr(0, equals)] = text::sanitizeUtf8(unquoted(line.substr(equals + 1)));
    }
    return fields;
}

}  // namespace

OsReleaseOperatingSystem::OsReleaseOperatingSystem() {
    std::error_code ec;
    // Chosen once, here; the fallback is taken without checking that it exists.
    path_ = std::filesystem::exists("/etc/os-release", ec) ? "/etc/os-release" : "/usr/lib/os-release";
}

OsReleaseOperatingSystem::OsReleaseOperatingSystem(std::string path) : path_(std::move(path)) {}

std::string OsReleaseOperatingSystem::describe(const std::string& osRelease) {
    const auto fields = fieldsOf(osRelease);
    auto field = [&](const char* key) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : text::trim(it->second);
    };
    // A field that is blank after trimming counts as missing, so the next choice is tried.
    if (auto pretty = field("PRETTY_NAME"); !pretty.empty()) return pretty;
    std::string version = field("VERSION");
    if (version.empty()) version = field("VERSION_ID");
    const std::string name = field("NAME");
    if (name.empty()) return version;
    return version.empty() ? name : name + " " + version;
}

std::optional<OperatingSystemVersion> OsReleaseOperatingSystem::versionOf(const std::string& osRelease) {
    const auto fields = fieldsOf(osRelease);
    const auto found = fields.find("VERSION_ID");
    if (found == fields.end()) return std::nullopt;
    // Up to three dot-separated numbers; each stops at its first non-digit, and the list at the
    // first piece without one ("13", "24.04", "3.21.0_alpha").
    int numbers[3] = {0, 0, 0};
    std::size_t count = 0;
    for (const auto& piece : text::split(text::trim(found->second), ".")) {
        if (count == 3) break;
        std::size_t digits = 0;
        while (digits < piece.size() && digits < 9 && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        if (digits == 0) break;
        // At most nine digits get here, and 999999999 still fits a 32-bit int, so stoi cannot
        // overflow. Numbers not given stay zero.
        numbers[count++] = std::stoi(piece.substr(0, digits));
    }
    if (count == 0) return std::nullopt;
    return OperatingSystemVersion{numbers[0], numbers[1], numbers[2]};
}

std::optional<OperatingSystemVersion> OsReleaseOperatingSystem::version() const {
    return versionOf(readCapped(path_));
}

std::string OsReleaseOperatingSystem::nameAndVersion() const {
    const std::string described = describe(readCapped(path_));
    return described.empty() ? std::string("unknown") : described;
}

}  // namespace velmora
