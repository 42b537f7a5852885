#include "conversation/ConversationFileWriter.hpp"

#include <set>
#include <utility>

#include "base/Json.hpp"
#include "base/RandomId.hpp"

namespace velmora {

namespace {

// An entry's pretty text at the given depth: every line after the first moved right by `indent`.
// A line break inside the text is always the printer's own, since strings escape theirs.
std::string indentedText(const ConversationEntry& entry, std::size_t indent) {
    const std::string flat = json::dumpPretty(entry.encode());
    std::string out;
    out.reserve(flat.size() + flat.size() / 8);
    const std::string breakAndIndent = "\n" + std::string(indent, ' ');
    std::size_t from = 0;
    for (std::size_t at = flat.find('\n'); at != std::string::npos; at = flat.find('\n', from)) {
        out.append(flat, from, at - from);
        out += breakAndIndent;
        from = at + 1;
    }
    out.append(flat, from, std::string::npos);
    return out;
}

}  // namespace

ConversationFileWriter::ConversationFileWriter() : nonce_(RandomId::uuid()) {}

std::string ConversationFileWriter::marker(std::size_t threadIndex) const {
    // A control character (written escaped) and a random nonce: no stored text can spell it.
    return "\x01velmora-entries-" + nonce_ + "-" + std::to_string(threadIndex);
}

std::string ConversationFileWriter::text(StoredConversationState& state) {
    // The document without its entries; each thread that has entries gets one marker in their place.
    std::vector<std::vector<ConversationEntry>> entries(state.threads.size());
    for (std::size_t i = 0; i < state.threads.size(); ++i) entries[i] = std::move(state.threads[i].entries);
    json::Json skeleton = state.encode();
    for (std::size_t i = 0; i < state.threads.size(); ++i) state.threads[i].entries = std::move(entries[i]);

    std::set<std::string> ids;
    bool usable = skeleton["threads"].size() == state.threads.size();
    for (std::size_t i = 0; usable && i < state.threads.size(); ++i) {
        // Two threads of one id would share their kept texts.
        usable = ids.insert(state.threads[i].threadID).second;
        if (!state.threads[i].entries.empty())
            skeleton["threads"][i]["entries"] = json::Json::array({marker(i)});
    }
    if (!usable) {
        forget();
        return json::dumpPretty(state.encode());
    }
    const std::string outline = json::dumpPretty(skeleton);

    // Where each marker stands, and the indentation of its line.
    struct Slot {
        std::size_t thread, begin, end, indent;
    };
    std::vector<Slot> slots;
    std::size_t total = outline.size();
    std::size_t searchFrom = 0;
    for (std::size_t i = 0; i < state.threads.size(); ++i) {
        const auto& thread = state.threads[i];
        if (thread.entries.empty()) {
            threads_.erase(thread.threadID);
            continue;
        }
        const std::string quoted = json::dumpCompact(json::Json(marker(i)));
        const std::size_t at = outline.find(quoted, searchFrom);
        const std::size_t lineStart = at == std::string::npos ? 0 : outline.rfind('\n', at);
        if (at == std::string::npos || lineStart == std::string::npos ||
            outline.find(quoted, at + quoted.size()) != std::string::npos ||
            outline.find_first_not_of(' ', lineStart + 1) != at) {
            forget();
            return json::dumpPretty(state.encode());
        }
        const std::size_t indent = at - lineStart - 1;
        auto& kept = threads_[thread.threadID];
        // Fewer entries than texts means the thread was cleared since; the last kept text is checked
        // too, as a cheap guard against any other change.
        const std::size_t reused = kept.entries.size();
        if (kept.indent != indent || reused > thread.entries.size() ||
            (reused > 0 && kept.entries.back() != indentedText(thread.entries[reused - 1], indent)))
            kept = {{}, indent};
        for (std::size_t e = kept.entries.size(); e < thread.entries.size(); ++e)
            kept.entries.push_back(indentedText(thread.entries[e], indent));
        for (const auto& t : kept.entries) total += t.size() + 2 + indent;
        slots.push_back({i, at, at + quoted.size(), indent});
        searchFrom = at + quoted.size();
    }

    // Threads that are gone take their texts with them.
    std::erase_if(threads_, [&](const auto& item) { return !ids.contains(item.first); });

    std::string out;
    out.reserve(total);
    std::size_t copied = 0;
    for (const auto& slot : slots) {
        out.append(outline, copied, slot.begin - copied);
        const auto& texts = threads_[state.threads[slot.thread].threadID].entries;
        for (std::size_t e = 0; e < texts.size(); ++e) {
            if (e > 0) {
                out += ",\n";
                out.append(slot.indent, ' ');
            }
            out += texts[e];
        }
        copied = slot.end;
    }
    out.append(outline, copied, std::string::npos);
    return out;
}

}  // namespace velmora
