#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversation/StoreFile.hpp"
#include "conversation/StoredProjectData.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Per-project song data in "project-data.json": one object of project name (exact, case-sensitive)
// to record. Each call works under the store's lock on the records of the file; a save writes it
// back. What was decoded is kept only while the file is the version it was read from or written as.
// A record that does not decode reads as none, and is written back as the bytes it was until that
// project is saved again.
class ProjectDataStore {
  public:
    explicit ProjectDataStore(const Clock& clock,
                              StoreFile::Archiver archiver = &AppPaths::archiveCorruptFile);

    std::optional<StoredProjectData> load(const std::string& projectName);
    // Replaces the project's whole record; other projects stay as read.
    FileResult save(const std::string& projectName, const StoredProjectData& data);

    const std::filesystem::path& fileURL() const { return file_.path(); }

    // Once per run: a text for the user when the file holds records this version cannot read (they
    // are kept as they are); nothing after it was taken once, or when all read. Before it, once for
    // each copy of the file kept aside that holds what the user no longer has in the file (a file
    // that is no map of records, or a record a save replaced without having read it): the copy named.
    std::optional<std::string> takeUnreadableNotice();

    // The records of the file: those that decode, and those that do not (or are a copy of a name
    // given twice that is not read) as their members' bytes, written back as they were.
    struct Records {
        std::map<std::string, StoredProjectData> read;
        std::vector<std::pair<std::string, std::string>> carried;
    };

  private:
    // The records of the file; `asRead`, when given, gets the file as read (read afresh for it).
    const Records& readMap(StoreFile::Contents* asRead = nullptr);
    FileResult writeMap(Records records);

    std::mutex mutex_;
    StoreFile file_;
    std::optional<Records> kept_;  // the content of the version file_ knows
    bool noticeDue_ = false, noticeGiven_ = false;
    KeptAsideNotice keptAside_;
};

}  // namespace velmora
