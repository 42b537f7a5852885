#include "conversation/ProjectDataStore.hpp"

namespace velmora {

namespace {
constexpr const char* kContext = "ProjectDataStore";
}  // namespace

ProjectDataStore::ProjectDataStore(const Clock& clock, StoreFile::Archiver archiver)
    : file_("project-data.json", kContext, clock, archiver) {}

const std::map<std::string, StoredProjectData>& ProjectDataStore::readMap() {
    using Map = std::map<std::string, StoredProjectData>;
    if (kept_ && file_.isUnchanged()) return *kept_;
    bool repaired = false;
    kept_ = file_.readDecoded(
        [](const json::Json& document, std::string* error) -> std::optional<Map> {
            if (!document.is_object()) {
                *error = "not an object";
                return std::nullopt;
            }
            Map out;
            for (auto it = document.begin(); it != document.end(); ++it) {
                std::string inner;
                auto record = StoredProjectData::decode(it.value(), &inner);
                if (!record) {
                    *error = it.key() + ": " + inner;
                    return std::nullopt;
                }
                out.emplace(it.key(), std::move(*record));
            }
            return out;
        },
        &repaired);
    StoreFile::saveRepaired(kept_, repaired, [this](const auto& clean) { writeMap(clean); });
    if (kept_) return *kept_;
    static const Map none;
    return none;
}

std::optional<StoredProjectData> ProjectDataStore::load(const std::string& projectName) {
    std::lock_guard lock(mutex_);
    const auto& map = readMap();
    auto it = map.find(projectName);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

FileResult ProjectDataStore::save(const std::string& projectName, const StoredProjectData& data) {
    std::lock_guard lock(mutex_);
    auto map = readMap();
    map[projectName] = data;
    return writeMap(std::move(map));
}

FileResult ProjectDataStore::writeMap(std::map<std::string, StoredProjectData> map) {
    json::Json document = json::Json::object();
    for (const auto& [name, record] : map) document[name] = record.encode();
    kept_.reset();
    auto result = file_.write(document);
    if (result) kept_ = std::move(map);
    return result;
}

}  // namespace velmora
