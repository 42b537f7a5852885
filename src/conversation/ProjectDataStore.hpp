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
// to record. Each call works under the store's lock on the records of the file; a save writes it
// back. What was decoded is kept only while the file is the version it was read from or written as.
class ProjectDataStore {
  public:
    explicit ProjectDataStore(const Clock& clock,
                              StoreFile::Archiver archiver = &AppPaths::archiveCorruptFile);

    std::optional<StoredProjectData> load(const std::string& projectName);
    // Replaces the project's whole record; other projects stay as read.
    FileResult save(const std::string& projectName, const StoredProjectData& data);

    const std::filesystem::path& fileURL() const { return file_.path(); }

  private:
    const std::map<std::string, StoredProjectData>& readMap();
    FileResult writeMap(std::map<std::string, StoredProjectData> map);

    std::mutex mutex_;
    StoreFile file_;
    std::optional<std::map<std::string, StoredProjectData>> kept_;  // the content of the version file_ knows
};

}  // namespace velmora
