/*
 * Keeps a map from project name to record in one JSON file, splitting what it reads into records
 * that decode and members carried as raw bytes. Loading and saving both start from readMap, which
 * answers from memory while the file is still the version last read or written. A save edits a
 * copy of those records and hands it to writeMap, which replaces the whole file and keeps the
 * records only if that worked. The public calls take the mutex; readMap and writeMap rely on their
 * caller holding it.
 */
#include "conversation/ProjectDataStore.hpp"

#include <algorithm>

#include "base/RandomId.hpp"
#include "conversation/JsonOutline.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {
constexpr const char* kContext = "ProjectDataStore";
constexpr const char* kKeptAside =
    "The saved song data could not be read by this version of Velmora. It is kept in a copy of the "
    "project data file: ";
constexpr const char* kReplacedKeptAside =
    "Song data of this project that this version of Velmora could not read was replaced by your change. "
    "It is kept in a copy of the project data file: ";

// Also true for a project whose record reads well when an earlier copy under the same name is
// carried beside it.
bool holdsCarried(const ProjectDataStore::Records& records, const std::string& projectName) {
    return std::any_of(records.carried.begin(), records.carried.end(),
                       [&](const auto& carried) { return carried.first == projectName; });
}
}  // namespace

ProjectDataStore::ProjectDataStore(const Clock& clock, StoreFile::Archiver archiver)
    : file_("project-data.json", kContext, clock, archiver) {}

// The reference points into kept_ or at a shared empty map, so it holds only until the next
// readMap or writeMap under the same lock. With `asRead` the kept records are passed over, because
// they come without the bytes of the file.
const ProjectDataStore::Records& ProjectDataStore::readMap(StoreFile::Contents* asRead) {
    static const Records none;
    if (!asRead && kept_ && file_.isUnchanged()) return *kept_;
    kept_.reset();
    StoreFile::Contents read;
    auto& contents = asRead ? *asRead : read;
    contents = file_.read();
    // A missing file has no known identity, so isUnchanged stays false and the next call looks at
    // the disk again.
    if (contents.status == StoreFile::Contents::Status::Missing) {
        kept_.emplace();
        return *kept_;
    }
    if (contents.status != StoreFile::Contents::Status::Read) return none;
    // Each record is read on its own, so that one that does not decode costs only itself.
    const auto text = contents.text().substr(StoreFile::byteOrderMarkLength(contents.text()));
    const auto whole = JsonOutline::document(text);
    const auto members = whole ? JsonOutline::members(text, *whole) : std::nullopt;
    if (!members) {
        logTagged(kContext, std::string("decode failed: ") +
                                (contents.document ? "not an object" : "the data is not valid JSON"));
        keptAside_.kept(file_.reject(contents), kKeptAside);
        return none;
    }
    // The last member of a name wins: for keys A, B, A the map holds A at 2 and B at 1, so member
    // 0 is carried as "given twice" and member 2 is decoded.
    std::map<std::string, std::size_t> lastOf;
    for (std::size_t i = 0; i < members->size(); ++i) lastOf[(*members)[i].key] = i;
    Records records;
    bool repaired = false;
    std::string firstError;
    for (std::size_t i = 0; i < members->size(); ++i) {
        const auto& m = (*members)[i];
        std::string error = "given twice";
        std::optional<StoredProjectData> record;
        bool cleaned = false;  // counts only for a record that decodes
        if (lastOf[m.key] == i) {
            error = "not valid JSON or a key repeated";
            if (auto value = StoreFile::parsePiece(m.value.of(text), cleaned))
                record = StoredProjectData::decode(*value, &error);
        }
        if (record) {
            repaired = repaired || cleaned;
            records.read[m.key] = std::move(*record);
        } else {
            // The whole member is kept, key included, because writeMap puts it back in place of a
            // key and its value together.
            records.carried.emplace_back(m.key, std::string(m.whole().of(text)));
            if (firstError.empty()) firstError = m.key + ": " + error;
        }
    }
    if (!records.carried.empty() && !noticeDue_) {
        logTagged(kContext, std::to_string(records.carried.size()) +
                                " records this version cannot read are kept as they are: " + firstError);
        noticeDue_ = true;
    }
    if (repaired) {
        // The original is kept aside, and the records saved at once with the bad bytes replaced.
        file_.reject(contents);
        // writeMap gets a copy, so when the write fails the records are still here to be kept
        // below; the file then has no known identity and is read again on the next call.
        if (writeMap(records)) return *kept_;
    }
    kept_ = std::move(records);
    return *kept_;
}

std::optional<StoredProjectData> ProjectDataStore::load(const std::string& projectName) {
    std::lock_guard lock(mutex_);
    const auto& records = readMap();
    auto it = records.read.find(projectName);
    if (it == records.read.end()) return std::nullopt;
    return it->second;
}

FileResult ProjectDataStore::save(const std::string& projectName, const StoredProjectData& data) {
    std::lock_guard lock(mutex_);
    auto records = readMap();
    if (holdsCarried(records, projectName)) {
        // What the project held that did not read is replaced too: the file as read is kept aside
        // first, and the save waits for that copy.
        StoreFile::Contents asRead;
        records = readMap(&asRead);
        // Asked again because the fresh read may find another version of the file than the kept
        // records came from.
        if (holdsCarried(records, projectName)) {
            auto copy = file_.reject(asRead);
            keptAside_.kept(copy, kReplacedKeptAside);
        }
    }
    records.read[projectName] = data;
    // Every carried copy of the name goes, or the replaced data would be written back beside the
    // new record.
    std::erase_if(records.carried, [&](const auto& carried) { return carried.first == projectName; });
    return writeMap(std::move(records));
}

FileResult ProjectDataStore::writeMap(Records records) {
    const std::string nonce = RandomId::uuid();
    json::Json document = json::Json::object();
    for (const auto& [name, record] : records.read) document[name] = record.encode();
    std::vector<StoreFile::Carried> carried;
    for (const auto& [name, raw] : records.carried) {
        // Key and value are both the marker, numbered from 0, and StoreFile swaps that pair for
        // the raw bytes. Keys are written sorted and the marker starts with \x01, so a carried
        // copy lands ahead of an ordinary name and the record that was read stays the last one.
        carried.push_back({StoreFile::carriedMarker(nonce, carried.size()), true, raw});
        document[carried.back().marker] = carried.back().marker;
    }
    // Dropped before the write, so that a failed one leaves no records that the file may not hold.
    kept_.reset();
    auto result = file_.write(document, carried);
    if (result) kept_ = std::move(records);
    return result;
}

std::optional<std::string> ProjectDataStore::takeUnreadableNotice() {
    std::lock_guard lock(mutex_);
    // Notices about copies go first; the general one stays due and comes with a later call.
    if (auto notice = keptAside_.take()) return notice;
    if (!noticeDue_ || noticeGiven_) return std::nullopt;
    noticeGiven_ = true;
    return std::string(
        "Some saved song data could not be read by this version of Velmora. It is kept unchanged in the "
        "project data file.");
}

}  // namespace velmora
