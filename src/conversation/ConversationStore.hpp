#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureMetadata.hpp"
#include "conversation/ConversationEntry.hpp"
#include "conversation/ConversationStateResponse.hpp"
#include "conversation/JsonOutline.hpp"
#include "conversation/StoreFile.hpp"
#include "conversation/StoredConversationState.hpp"
#include "conversation/ToolCallInfo.hpp"
#include "platform/Clock.hpp"

namespace velmora {

// Every chat thread of the application in "conversation.json" in the support folder. Each
// operation works under the store's lock: it reads the file afresh, takes it apart thread by thread
// and entry by entry, and, when it changes something, writes the whole file back atomically. Nothing
// decoded is kept between calls. Entries are never changed in place, so the entries a thread held
// are written back as the bytes they were whenever those are already the writer's own text, and
// only new entries are encoded.
//
// A thread or an entry that does not decode (a role of a later version, a damaged value) costs
// only itself: it is not shown, it is carried through every save as the bytes it was, and the user
// is told once. Running out of memory while reading leaves the file as it is and refuses every
// write until a read succeeds. An operation given a thread id that names no thread changes nothing
// (it is never rerouted to another thread).
class ConversationStore {
  public:
    explicit ConversationStore(const Clock& clock,
                               StoreFile::Archiver archiver = &AppPaths::archiveCorruptFile);

    // The state of the given thread, or of the most recently updated one when none is given. When
    // memory runs out the answer is an empty state whose `ok` is false.
    ConversationStateResponse conversationState(const std::optional<std::string>& threadID);
    // The ids of all stored threads, those carried undecoded included, and those that copies of the
    // file set aside still name; nothing when the file could not be read whole with nothing set
    // aside, or a thread carried undecoded has no readable id, so that a caller never takes a
    // damaged file for "no threads" (nor prunes the images of chats kept only in a copy set aside).
    // Read only from the folder this run holds (the chat file found at the path must be its own, and
    // the copies are those in it): nothing when that cannot be shown, as when the path or a folder
    // above it leads elsewhere while the file is read. Writes nothing.
    std::optional<std::set<std::string>> allThreadIDs();

    ConversationStateResponse createThread(const std::optional<std::string>& projectName);
    // `removalSaved`, when given, tells whether the file was written without the thread.
    ConversationStateResponse deleteThread(const std::string& threadID, bool* removalSaved = nullptr);
    void updateTitle(const std::string& threadID, const std::string& title);
    ConversationStateResponse clearThread(const std::optional<std::string>& threadID);

    // The last `limit` entries, and all entries before them (a negative limit counts as 0). When
    // memory runs out the answer is empty and `read`, when given, is set false: no history to be
    // taken for the thread's.
    std::vector<ConversationEntry> recentEntries(const std::optional<std::string>& threadID,
                                                 std::int64_t limit, bool* read = nullptr);
    std::vector<ConversationEntry> entriesBeforeRecent(const std::optional<std::string>& threadID,
                                                       std::int64_t limit, bool* read = nullptr);

    // False only when memory ran out and the entry was not added; an append to a thread that no
    // longer exists is dropped (true).
    bool append(ConversationRole role, const std::string& content, const std::optional<std::string>& threadID,
                const std::optional<std::string>& captureNote = std::nullopt,
                const std::optional<std::vector<ResponseOption>>& options = std::nullopt,
                const std::optional<TreatmentPlan>& plan = std::nullopt);
    // The entry that records a finished tool call of the turn whose user entry is at `userEntryIndex`.
    static ConversationEntry toolCallEntry(const ToolCallInfo& call, std::int64_t userEntryIndex,
                                           const std::string& timestamp);
    // False only when memory ran out and the call was not added, as for append.
    bool appendToolCall(const ToolCallInfo& call, std::int64_t userEntryIndex,
                        const std::optional<std::string>& threadID);

    void appendPendingCapture(const CaptureMetadata& capture, const std::optional<std::string>& threadID);
    // Appends several in order with one write of the file.
    void appendPendingCaptures(const std::vector<CaptureMetadata>& captures,
                               const std::optional<std::string>& threadID);
    std::vector<CaptureMetadata> pendingCaptures(const std::optional<std::string>& threadID);
    void clearPendingCaptures(const std::optional<std::string>& threadID);
    // Takes `taken` (records as pendingCaptures gave them) off the thread's queue, each once; what was
    // queued since they were read stays queued.
    void removePendingCaptures(const std::vector<CaptureMetadata>& taken,
                               const std::optional<std::string>& threadID);

    // A blank or absent brief removes it. A thread of a project keeps its brief once per project.
    ConversationStateResponse updateSongBrief(const std::optional<std::string>& brief,
                                              const std::optional<std::string>& threadID);
    std::optional<std::string> songBrief(const std::optional<std::string>& threadID);

    // Why the chats cannot be saved now: the last write failed (the folder cannot be written, a
    // folder stands in the file's place), or the last read ran out of memory and writes wait for a
    // read that succeeds. Nothing when saving works. A failed write loses what the operation
    // changed, so the user must be told. Answers at once, without waiting for an operation under
    // way (the window asks on its main thread).
    std::optional<std::string> saveFailure();
    // Once per run: a text for the user when the file holds threads or entries that this version
    // cannot read (they are kept as they are); nothing after it was taken once, or when all read.
    // Before it, once for each copy of a file that could not be read at all (so the chats are
    // gone from view): the copy named.
    std::optional<std::string> takeUnreadableNotice();

    const std::filesystem::path& fileURL() const { return file_.path(); }

    // Routines on a decoded state (pure, so usable on any state).
    static std::string mostRecentlyUpdatedThreadID(const std::vector<StoredConversationThread>& threads);
    static std::optional<std::string> resolvedBrief(const StoredConversationThread& thread,
                                                    const StoredConversationState& state);
    static ConversationStateResponse makeStateResponse(const StoredConversationState& state,
                                                       const std::string& currentThreadID);

    // How the file was found by one operation: each thread with what the file held of it. Public
    // only so that the implementation's helpers can name it.
    struct Slot {
        // A thread that decodes, its fields as read and changed; `entries` holds only the entries
        // added by this operation (or, for a thread just migrated, all of them).
        std::optional<StoredConversationThread> thread;
        // The bytes the file held: the items of the thread's entries list, or, for a thread carried
        // undecoded, the whole thread.
        std::string_view read;
        JsonOutline::Range list;             // where the entries list stands in the file read
        std::size_t readCount = 0;           // items of the list as read, decodable or not
        std::size_t readShown = 0;           // those that decode
        bool readAsWritten = false;          // `read` is exactly the writer's text of those items
        bool readDropped = false;            // the thread was cleared: what was read is not kept
        std::optional<std::string> preview;  // from the newest user or assistant entry read
        // A list found broken (a separator missing or doubled): the text after its last item read,
        // carried as it was after the entries added.
        std::string_view rest;
        std::vector<std::string> carriedIDs;  // a thread carried undecoded: the ids it names
    };
    struct Model {
        std::shared_ptr<const HeldFile> held;    // the file read: `Slot::read` points into its text
        std::shared_ptr<const std::string> own;  // or the text read, when the file could not be held
        std::size_t skip = 0;                    // a byte order mark before the document
        std::string_view text() const {
            return (held ? held->text() : own ? std::string_view(*own) : std::string_view()).substr(skip);
        }
        std::vector<Slot> found;  // in stored order
        // The song briefs that read; those that do not (project name, and the member as it was).
        std::optional<std::map<std::string, std::string>> briefsByProject;
        std::vector<std::pair<std::string, std::string_view>> carriedBriefs;
        // Members of the top-level object carried as they were: the copies of a repeated key that
        // are not read, and a `briefsByProject` that is no object.
        std::vector<std::string_view> carriedMembers;
        bool missing = false;
        bool rejected = false;       // unusable content, kept aside (or left in place)
        bool setAside = false;       // the read kept a copy aside
        std::size_t unreadable = 0;  // threads and entries carried undecoded
        bool unreadableIDs = false;  // a thread carried undecoded has no readable id
        std::string firstError;      // why the first of them does not decode
    };

  private:
    // Reads and takes apart the file.
    Model load();
    // The one thread a file in the older layout becomes (its object's members in `top`); nothing when
    // the file is not in that layout either. Pieces carried go to `model`.
    std::optional<Slot> olderLayoutThread(std::string_view text, const std::vector<JsonOutline::Member>& top,
                                          Model& model, bool& repaired) const;
    // Logs the pieces a read found that this version cannot read (when their number changed), and
    // makes the user's notice due.
    void noteUnreadablePieces(const Model& model);
    // Writes the model; false when the write failed (saveFailure_ tells why).
    bool save(Model& model);
    // The decoded entries of one slot: those read that decode, then those added.
    std::vector<ConversationEntry> entriesOf(const Model& model, const Slot& slot) const;
    // Runs one operation, catching a shortage of memory: the file stays as it is, writes wait for
    // a read that succeeds, and the operation answers `fallback`.
    template <class Result, class Body>
    Result guarded(Result fallback, Body&& body) {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            noteShortage();
            return fallback;
        }
    }
    void noteShortage();
    std::vector<ConversationEntry> entriesSplit(const std::optional<std::string>& threadID,
                                                std::int64_t limit, bool recent, bool* read);
    // A read went through: writes that waited for one may go again.
    void readSucceeded();
    std::string resolveThreadID(const Model& model, const std::optional<std::string>& preferred);
    ConversationStateResponse stateResponse(const Model& model, const std::string& currentThreadID) const;
    static Slot* findSlot(Model& model, const std::string& threadID);
    static std::optional<std::string> briefOf(const Model& model, const Slot& slot);

    const Clock& clock_;
    std::mutex mutex_;
    StoreFile file_;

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
        void reset() { *this = std::nullopt; }
        explicit operator bool() const { return get().has_value(); }
        std::string operator*() const { return get().value_or(std::string()); }

      private:
        mutable std::mutex mutex_;
        std::optional<std::string> text_;
    };
    SharedText saveFailure_;
    bool memoryShort_ = false;
    // Read by the window without the store's lock.
    std::atomic<bool> noticeDue_{false};
    std::atomic<bool> noticeGiven_{false};
    std::atomic<std::size_t> lastUnreadable_{0};
    KeptAsideNotice keptAside_;  // the file read as no chats is kept in a copy
};

}  // namespace velmora
