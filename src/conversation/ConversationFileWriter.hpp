#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "conversation/StoredConversationState.hpp"

namespace velmora {

// Writes the text of "conversation.json" exactly as json::dumpPretty(state.encode()) would, but
// encodes only the entries it has not written before: an entry, once stored, is never changed in
// place (threads only gain entries, or lose all of them when cleared), so the text of each written
// entry is kept by thread id and reused. Its owner calls forget() whenever the state is read anew.
class ConversationFileWriter {
  public:
    ConversationFileWriter();

    // The pretty-printed document. The entries are moved out of `state` and back again during the
    // call, so that the rest of the document is encoded without them.
    std::string text(StoredConversationState& state);

    // Drops every kept entry text.
    void forget() { threads_.clear(); }

  private:
    // The texts of a thread's first entries, indented for the depth at which they were written.
    struct ThreadTexts {
        std::vector<std::string> entries;
        std::size_t indent = 0;
    };

    std::string marker(std::size_t threadIndex) const;

    std::string nonce_;
    std::map<std::string, ThreadTexts> threads_;
};

}  // namespace velmora
