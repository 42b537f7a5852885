#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Json.hpp"
#include "conversation/StoredConversationState.hpp"

namespace velmora {

// Writes the text of "conversation.json" exactly as json::dumpPretty(state.encode()) would, but
// encodes only the entries it has not written before. An entry, once stored, is never changed in
// place (threads only gain entries, or lose all of them when cleared), so each thread's written
// entries are copied from the previous text instead of being encoded again; everything else (the
// threads' own fields, the briefs) is encoded afresh every time. Two text buffers are kept and
// reused in turn, so that a save of a large file costs no fresh memory. Its owner calls forget()
// whenever the state is read anew, or adopt() when the text read is known to be the writer's own.
class ConversationFileWriter {
  public:
    ConversationFileWriter();

    // The pretty-printed document, valid until the next call. The entries are moved out of `state`
    // and back again during the call, so that the rest of the document is encoded without them.
    const std::string& text(StoredConversationState& state);

    // Takes `bytes`, just read from the file, as the previous text when it is exactly what text()
    // would write for `state`. The caller vouches for the entries: `bytes` is in json::dumpPretty's
    // form and each entry of `state` encodes to exactly the entry it was decoded from. The rest of
    // the text is compared here; when it differs (other formatting, unknown or null fields) the
    // writer forgets, and the next text() encodes everything.
    void adopt(std::string&& bytes, StoredConversationState& state);

    // Drops what was kept of the previous text.
    void forget() { kept_.clear(); }

  private:
    // Where a thread's written entries stand in `text_`: [begin, end), the last of them from
    // `lastBegin`, each line after the first indented by `indent`.
    struct Kept {
        std::size_t begin = 0, end = 0, lastBegin = 0, count = 0, indent = 0;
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

    // What a list of entries takes from the previous text, and the entries it encodes anew.
    struct Fill {
        const Kept* previous = nullptr;
        std::vector<std::string> added;
    };

    std::string marker(std::size_t threadIndex) const;
    std::optional<Outline> outline(StoredConversationState& state) const;
    bool reusable(const Kept& kept, const StoredConversationThread& thread, std::size_t indent) const;
    // Turns the previous text into the new one where it stands; false when it cannot.
    bool editInPlace(const Outline& plan, const std::vector<Fill>& fills,
                     const StoredConversationState& state, std::size_t total);

    std::string nonce_;
    std::string text_;   // the text last written (or adopted)
    std::string spare_;  // the buffer the next text is built in
    std::map<std::string, Kept> kept_;
};

}  // namespace velmora
