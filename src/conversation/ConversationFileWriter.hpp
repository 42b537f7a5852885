#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/AtomicFile.hpp"
#include "base/Json.hpp"
#include "conversation/StoredConversationState.hpp"

namespace velmora {

// Writes the text of "conversation.json" exactly as json::dumpPretty(state.encode()) would, but
// encodes only the entries it has not written before. An entry, once stored, is never changed in
// place (threads only gain entries, or lose all of them when cleared), so each thread's written
// entries are taken from what was written before instead of being encoded again: the entries of the
// file last read, which is held open with its text in memory (read once, never copied again), and
// the text of the entries written since, kept here. Everything else (the threads' own fields, the
// briefs) is encoded afresh every time. What was read is copied into the new file by the system,
// file to file; nothing of it passes through this process again.
//
// A thread's first entries may also stand in the file read only, never decoded (`Undecoded`: thread
// id to their number; the thread's `entries` then holds only those added after them).
//
// Its owner calls forget() whenever the state is read anew, adopt() when the file read is known to
// be the writer's own, and written() once the text it made is on disk.
class ConversationFileWriter {
  public:
    using Undecoded = std::map<std::string, std::size_t>;

    ConversationFileWriter();

    // The document in pieces (valid until the next call); nothing only when some undecoded entries
    // cannot be placed (the owner then decodes them and asks again). The entries are moved out of
    // `state` and back again during the call, so that the rest of the document is encoded without
    // them.
    std::optional<std::vector<FilePiece>> text(StoredConversationState& state, const Undecoded& undecoded);
    // The last text() is now on disk: what it wrote is what later texts start from.
    void written();

    // Takes `file`, just read, as the source when its text is exactly what text() would write for
    // `state` and `undecoded`. The caller vouches for the entries: the text is in
    // json::dumpPretty's form, each entry of `state` encodes to exactly the entry it was decoded
    // from, and each undecoded thread's list holds exactly that many entries. The rest of the text
    // is compared here; false when it differs (other formatting, unknown or null fields), and the
    // next text() encodes everything.
    bool adopt(std::shared_ptr<const HeldFile> file, StoredConversationState& state,
               const Undecoded& undecoded);

    // The text of a thread's entries in the file read (the items of its list, the first of them
    // written at `depth`), or nothing when the writer holds none for it.
    std::optional<std::string_view> writtenEntries(const std::string& threadID, std::size_t& depth) const;

    // Drops the source and what was kept of it.
    void forget();

  private:
    // A thread's written entries: a range of the file read ([begin, end), possibly empty), then the
    // text of the entries written since; `last` is the text of the last of them all, each line after
    // the first indented by `indent`.
    struct Kept {
        std::size_t begin = 0, end = 0, count = 0, indent = 0;
        std::vector<std::shared_ptr<const std::string>> added;
        std::string last;
    };
    // Where the marker of a thread's entries stands in an outline.
    struct Slot {
        std::size_t thread = 0, begin = 0, end = 0, indent = 0;
    };
    // The document with one marker in place of each non-empty entries list.
    struct Outline {
        std::string text;
        std::vector<Slot> gaps;
    };

    std::string marker(std::size_t threadIndex) const;
    std::optional<Outline> outline(StoredConversationState& state, const Undecoded& undecoded) const;
    const Kept* reusable(const StoredConversationThread& thread, std::size_t indent,
                         const Undecoded& undecoded) const;

    std::string nonce_;
    std::shared_ptr<const HeldFile> source_;  // the file last read (and adopted)
    std::map<std::string, Kept> kept_;
    // What the last text() made: its outline, its pieces, and what each thread's entries are in it.
    std::string outline_;
    std::vector<FilePiece> pieces_;
    std::map<std::string, Kept> made_;
};

}  // namespace velmora
