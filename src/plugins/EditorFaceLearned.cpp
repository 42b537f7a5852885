/*
 * Keeps learned faces in memory and in a JSON file with one member per key. Loading drops an
 * undecodable record alone and keeps the others; saving writes the whole map through
 * `writeFileAtomically`, and neither reads nor replaces a file found to be above `kMaxStoreBytes`.
 * The map behind `learned()` is loaded on first use and shared by the whole process. `remember`
 * changes it in memory only, so a new record reaches the disk when the `saveLearned` without
 * arguments is called.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "platform/Log.hpp"
#include "plugins/EditorFace.hpp"
#include "support/AppPaths.hpp"

namespace velmora::EditorFace {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "EditorFace";

// One record of the file; the reason it cannot be used when it does not decode.
std::optional<Learned> decodeLearned(const json::Json& value, std::string& why) {
    if (!value.is_object()) {
        why = "not an object";
        return std::nullopt;
    }
    // The four reads share one check of the reader's error, which has to come before `samples` is
    // dereferenced.
    json::Reader reader{value, {}};
    Learned record;
    record.x = reader.requireDouble("x");
    record.y = reader.requireDouble("y");
    record.unit = reader.requireString("unit");
    const json::Json* samples = reader.requireObject("samples");
    if (!reader.ok()) {
        why = reader.error;
        return std::nullopt;
    }
    for (const auto& [position, sample] : samples->items()) {
        // Positions are whole numbers from 0 to 100, both included. One bad sample, such as a
        // position of "101", rejects the whole record.
        auto at = text::parseInteger(position);
        auto number = json::finiteNumber(sample);
        if (!at || *at < 0 || *at > 100 || !number) {
            why = "samples: bad sample at \"" + text::prefixCharacters(position, 16) + "\"";
            return std::nullopt;
        }
        record.samples[static_cast<int>(*at)] = *number;
    }
    return record;
}

// Whether `file` is larger than any store this application writes; such a file is not read.
bool tooLarge(const fs::path& file) {
    std::error_code ec;
    // A size that cannot be read, as for a file that does not exist yet, counts as not too large,
    // so a first save can go ahead.
    const auto size = fs::file_size(file, ec);
    return !ec && size > kMaxStoreBytes;
}

}  // namespace

LearnedFaces loadLearned(const fs::path& file) {
    LearnedFaces faces;
    if (tooLarge(file)) {
        logTagged(kTag, fmt::format("{} is larger than {} bytes; it is not read and is left as it is",
                                    file.filename().string(), kMaxStoreBytes));
        return faces;
    }
    auto contents = readWholeFile(file);
    if (!contents) return faces;
    auto parsed = json::parse(*contents);
    if (!parsed || !parsed->is_object()) return faces;
    for (const auto& [key, value] : parsed->items()) {
        std::string why;
        std::optional<Learned> record = decodeLearned(value, why);
        if (!record) {
            logTagged(kTag, "skipped a learned face (" + why +
                                "): " + text::sanitizeUtf8(text::prefixCharacters(key, 80)));
            continue;
        }
        faces.emplace(key, std::move(*record));
    }
    return faces;
}

FileResult saveLearned(const fs::path& file, const LearnedFaces& faces) {
    if (tooLarge(file)) {
        const std::string why = fmt::format(
            "{} is larger than {} bytes and was never read; it is left as it is, and what was learned is "
            "kept for this session only",
            file.filename().string(), kMaxStoreBytes);
        logTagged(kTag, why);
        return FileResult{why};
    }
    // Pointers are sorted instead of copies, so `faces` must stay unchanged until the JSON is
    // built.
    std::vector<const LearnedFaces::value_type*> records;
    for (const auto& entry : faces) records.push_back(&entry);
    std::sort(records.begin(), records.end(), [](auto* a, auto* b) { return a->first < b->first; });

    json::Json root = json::Json::object();
    for (const auto* entry : records) {
        const Learned& record = entry->second;
        // Nothing that could not be read back goes into the file.
        if (!std::isfinite(record.x) || !std::isfinite(record.y)) continue;
        // A sample that `decodeLearned` would refuse is left out alone; written to the file, it
        // would cost the whole record on the next load.
        json::Json samples = json::Json::object();
        for (const auto& [position, value] : record.samples)
            if (position >= 0 && position <= 100 && std::isfinite(value))
                samples[std::to_string(position)] = value;
        root[entry->first] = {{"x", record.x}, {"y", record.y}, {"unit", record.unit}, {"samples", samples}};
    }
    return writeFileAtomically(file, json::dumpCompact(root));
}

const fs::path& storeURL() {
    // Worked out once, on the first call, and the same for the rest of the run.
    static const fs::path url = AppPaths::supportDirectoryPath() / "editor-face.json";
    return url;
}

LearnedFaces& learned() {
    static LearnedFaces faces = loadLearned(storeURL());
    return faces;
}

void remember(const std::string& key, Learned record) {
    // Replaces an earlier record under the same key whole; its samples are not merged with the new
    // ones.
    learned().insert_or_assign(key, std::move(record));
}

FileResult saveLearned() {
    return saveLearned(storeURL(), learned());
}

}  // namespace velmora::EditorFace
