#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "conversation/StoreFile.hpp"
#include "conversation/StoredProjectData.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Per-project song data in "project-data.json": one object of project name (exact, case-sensitive)
// to record. Each call reads the whole file under the store's lock; a save writes it back.
class ProjectDataStore {
  public:
    explicit ProjectDataStore(const Clock& clock,
                              StoreFile::Archiver archiver = &AppPaths::archiveCorruptFile);

    std::optional<StoredProjectData> load(const std::string& projectName);
    // Replaces the project's whole record; other projects stay as read.
    FileResult save(const std::string& projectName, const StoredProjectData& data);

    const std::filesystem::path& fileURL() const { return file_.path(); }

  private:
    std::map<std::string, StoredProjectData> readMap();

    std::mutex mutex_;
    StoreFile file_;
};

}  // namespace velmora
