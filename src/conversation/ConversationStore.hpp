#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture/CaptureMetadata.hpp"
#include "conversation/ConversationEntry.hpp"
#include "conversation/ConversationFileWriter.hpp"
#include "conversation/ConversationStateResponse.hpp"
#include "conversation/StoreFile.hpp"
#include "conversation/StoredConversationState.hpp"
#include "conversation/ToolCallInfo.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Every chat thread of the application in "conversation.json" in the support folder. Each
// operation works under the store's lock on the state of the file and, when it changes something,
// writes the whole file back atomically. The decoded state is kept between calls only while the
// file is the very version it was read from or written as; a file changed by anyone else is read
// again, never overwritten blind. An operation given a thread id that names no thread changes
// nothing (it is never rerouted to another thread).
class ConversationStore {
  public:
    explicit ConversationStore(const Clock& clock,
                               StoreFile::Archiver archiver = &AppPaths::archiveCorruptFile);

    // The state of the given thread, or of the most recently updated one when none is given.
    ConversationStateResponse conversationState(const std::optional<std::string>& threadID);
    // The ids of all stored threads; nothing when the file could not be read, so that a caller
    // never takes a damaged file for "no threads".
    std::optional<std::set<std::string>> allThreadIDs();

    ConversationStateResponse createThread(const std::optional<std::string>& projectName);
    ConversationStateResponse deleteThread(const std::string& threadID);
    void updateTitle(const std::string& threadID, const std::string& title);
    ConversationStateResponse clearThread(const std::optional<std::string>& threadID);

    // The last `limit` entries, and all entries before them (a negative limit counts as 0).
    std::vector<ConversationEntry> recentEntries(const std::optional<std::string>& threadID,
                                                 std::int64_t limit);
    std::vector<ConversationEntry> entriesBeforeRecent(const std::optional<std::string>& threadID,
                                                       std::int64_t limit);

    void append(ConversationRole role, const std::string& content, const std::optional<std::string>& threadID,
                const std::optional<std::string>& captureNote = std::nullopt,
                const std::optional<std::vector<ResponseOption>>& options = std::nullopt,
                const std::optional<TreatmentPlan>& plan = std::nullopt);
    void appendToolCall(const ToolCallInfo& call, std::int64_t userEntryIndex,
                        const std::optional<std::string>& threadID);

    void appendPendingCapture(const CaptureMetadata& capture, const std::optional<std::string>& threadID);
    std::vector<CaptureMetadata> pendingCaptures(const std::optional<std::string>& threadID);
    void clearPendingCaptures(const std::optional<std::string>& threadID);

    // A blank or absent brief removes it. A thread of a project keeps its brief once per project.
    ConversationStateResponse updateSongBrief(const std::optional<std::string>& brief,
                                              const std::optional<std::string>& threadID);
    std::optional<std::string> songBrief(const std::optional<std::string>& threadID);

    // Why the last write of the file failed (the folder cannot be written, a folder stands in the
    // file's place, no memory); nothing when it landed. A failed write loses what the operation
    // changed, so the user must be told. Answers at once, without waiting for an operation under
    // way (the window asks on its main thread).
    std::optional<std::string> saveFailure();

    const std::filesystem::path& fileURL() const { return file_.path(); }

    // Routines on a decoded state, shared by the operations (and pure, so usable on any state).
    static std::string mostRecentlyUpdatedThreadID(const std::vector<StoredConversationThread>& threads);
    static std::optional<std::string> resolvedBrief(const StoredConversationThread& thread,
                                                    const StoredConversationState& state);
    static ConversationStateResponse makeStateResponse(const StoredConversationState& state,
                                                       const std::string& currentThreadID);

  private:
    struct Loaded {
        bool contentWasUsable = false;  // the file held a current-layout state (possibly just migrated)
        bool fileWasMissing = false;
        bool contentRejected = false;
    };

    // Brings `state_` up to date with the file (reading it only when it changed) and tells what
    // was found. Without `withEntries`, the entries of threads read from the file may be left
    // undecoded (see undecoded_).
    Loaded loadConversationState(bool withEntries);
    Loaded readConversationState(bool withEntries);
    // The state of the file, for an operation to read or change and then save.
    StoredConversationState& currentState(bool withEntries);
    // Decodes what is undecoded of one thread's entries, or of all threads; false when the kept text
    // no longer reads (the file was changed in place unseen).
    bool decodeEntries(StoredConversationThread& thread);
    bool decodeAllEntries();
    std::size_t entryCount(const StoredConversationThread& thread) const;
    // Writes the state; false only when the kept text of undecoded entries no longer reads, so that
    // nothing could be written (see changeAndSave).
    bool save();
    bool saveState();
    // Makes `change` on the state of the file (its entries possibly undecoded) and saves it. When
    // the save finds kept text that no longer reads, the file is read again whole and the change
    // made again on it: an operation's change is never dropped.
    template <class Change>
    void changeAndSave(Change&& change);
    std::string resolveThreadID(const StoredConversationState& state,
                                const std::optional<std::string>& preferred);
    // The last `limit` entries of the chosen thread (`recent`) or all entries before them; none
    // when the thread does not exist. Nothing is written.
    std::vector<ConversationEntry> entriesOf(const std::optional<std::string>& threadID, std::int64_t limit,
                                             bool recent);
    static StoredConversationThread* findThread(StoredConversationState& state, const std::string& threadID);

    const Clock& clock_;
    std::mutex mutex_;
    StoreFile file_;
    StoredConversationState state_;
    ConversationFileWriter writer_;
    // Threads whose first entries stand in the writer's source only, not yet decoded (their
    // `entries` hold only those added since): a store operation that needs no entries does not pay
    // for decoding them all.
    ConversationFileWriter::Undecoded undecoded_;
    bool stateIsFile_ = false;  // state_ is what the version of the file known to file_ holds

    // A text read and written under a lock of its own, apart from the store's.
    class SharedText {
      public:
        SharedText& operator=(std::optional<std::string> text) {
            std::lock_guard lock(mutex_);
            text_ = std::move(text);
            return *this;
        }
        std::optional<std::string> get() const {
            std::lock_guard lock(mutex_);
            return text_;
        }
        explicit operator bool() const { return get().has_value(); }
        std::string operator*() const { return get().value_or(std::string()); }

      private:
        mutable std::mutex mutex_;
        std::optional<std::string> text_;
    };
    SharedText saveFailure_;
};

}  // namespace velmora
