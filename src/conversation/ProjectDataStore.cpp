#include "conversation/ProjectDataStore.hpp"

#include "platform/Log.hpp"

namespace velmora {

namespace {
constexpr const char* kContext = "ProjectDataStore";
}  // namespace

ProjectDataStore::ProjectDataStore(const Clock& clock, StoreFile::Archiver archiver)
    : file_("project-data.json", kContext, clock, archiver) {}

std::map<std::string, StoredProjectData> ProjectDataStore::readMap() {
    auto contents = file_.read();
    if (contents.status != StoreFile::Contents::Status::Read) return {};
    std::string error = "the data is not valid JSON";
    if (contents.document) {
        if (!contents.document->is_object()) {
            error = "not an object";
        } else {
            std::map<std::string, StoredProjectData> out;
            bool good = true;
            for (auto it = contents.document->begin(); good && it != contents.document->end(); ++it) {
                std::string inner;
                auto record = StoredProjectData::decode(it.value(), &inner);
                if (!record) {
                    error = it.key() + ": " + inner;
                    good = false;
                } else {
                    out.emplace(it.key(), std::move(*record));
                }
            }
            if (good) return out;
        }
    }
    logTagged(kContext, "decode failed: " + error);
    file_.reject(contents);
    return {};
}

std::optional<StoredProjectData> ProjectDataStore::load(const std::string& projectName) {
    std::lock_guard lock(mutex_);
    auto map = readMap();
    auto it = map.find(projectName);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

FileResult ProjectDataStore::save(const std::string& projectName, const StoredProjectData& data) {
    std::lock_guard lock(mutex_);
    auto map = readMap();
    map[projectName] = data;
    json::Json document = json::Json::object();
    for (const auto& [name, record] : map) document[name] = record.encode();
    return file_.write(document);
}

}  // namespace velmora
