#include "conversation/ConversationFileWriter.hpp"

#include <set>
#include <string_view>
#include <utility>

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

// What stands between two entries of a list whose items are indented by `indent`.
void appendSeparator(std::string& out, std::size_t indent) {
    out += ",\n";
    out.append(indent, ' ');
}

// How many additions a thread's written entries may be kept in before they are joined.
constexpr std::size_t kMaxAdditions = 32;

std::size_t leadingCount(const ConversationFileWriter::Undecoded& undecoded, const std::string& threadID) {
    const auto it = undecoded.find(threadID);
    return it == undecoded.end() ? 0 : it->second;
}

}  // namespace

ConversationFileWriter::ConversationFileWriter() : nonce_(RandomId::uuid()) {}

std::string ConversationFileWriter::marker(std::size_t threadIndex) const {
    // A control character (written escaped) and a random nonce: no stored text can spell it.
    return "\x01velmora-entries-" + nonce_ + "-" + std::to_string(threadIndex);
}

std::optional<ConversationFileWriter::Outline> ConversationFileWriter::outline(
    StoredConversationState& state, const Undecoded& undecoded) const {
    // The document without its entries; each thread that has entries gets one marker in their place.
    std::vector<std::vector<ConversationEntry>> entries(state.threads.size());
    for (std::size_t i = 0; i < state.threads.size(); ++i) entries[i] = std::move(state.threads[i].entries);
    json::Json skeleton = state.encode();
    for (std::size_t i = 0; i < state.threads.size(); ++i) state.threads[i].entries = std::move(entries[i]);

    if (skeleton["threads"].size() != state.threads.size()) return std::nullopt;
    std::set<std::string> ids;
    std::vector<bool> listed(state.threads.size());
    for (std::size_t i = 0; i < state.threads.size(); ++i) {
        const auto& thread = state.threads[i];
        // Two threads of one id would share what is kept of their entries.
        if (!ids.insert(thread.threadID).second) return std::nullopt;
        listed[i] = !thread.entries.empty() || leadingCount(undecoded, thread.threadID) > 0;
        if (listed[i]) skeleton["threads"][i]["entries"] = json::Json::array({marker(i)});
    }

    Outline out;
    out.text = json::dumpPretty(skeleton);
    std::size_t searchFrom = 0;
    for (std::size_t i = 0; i < state.threads.size(); ++i) {
        if (!listed[i]) continue;
        const std::string quoted = json::quoted(marker(i));
        const std::size_t at = out.text.find(quoted, searchFrom);
        const std::size_t lineStart = at == std::string::npos ? 0 : out.text.rfind('\n', at);
        if (at == std::string::npos || lineStart == std::string::npos ||
            out.text.find(quoted, at + quoted.size()) != std::string::npos ||
            out.text.find_first_not_of(' ', lineStart + 1) != at)
            return std::nullopt;
        out.gaps.push_back({i, at, at + quoted.size(), at - lineStart - 1});
        searchFrom = at + quoted.size();
    }
    return out;
}

const ConversationFileWriter::Kept* ConversationFileWriter::reusable(const StoredConversationThread& thread,
                                                                     std::size_t indent,
                                                                     const Undecoded& undecoded) const {
    const auto it = kept_.find(thread.threadID);
    if (it == kept_.end()) return nullptr;
    const Kept& kept = it->second;
    if (kept.indent != indent || kept.count == 0) return nullptr;
    // Undecoded entries are the first the source holds for the thread; the thread's own entries
    // follow them.
    const std::size_t leading = leadingCount(undecoded, thread.threadID);
    if (kept.count < leading) return nullptr;
    if (kept.count == leading) return &kept;
    // Fewer entries than were written means the thread was cleared since; the last written entry is
    // compared too, as a cheap guard against any other change.
    if (kept.count > leading + thread.entries.size()) return nullptr;
    return indentedText(thread.entries[kept.count - leading - 1], indent) == kept.last ? &kept : nullptr;
}

std::optional<std::vector<FilePiece>> ConversationFileWriter::text(StoredConversationState& state,
                                                                   const Undecoded& undecoded) {
    pieces_.clear();
    made_.clear();
    auto plan = outline(state, undecoded);
    if (!plan) {
        for (const auto& thread : state.threads)
            if (leadingCount(undecoded, thread.threadID) > 0) return std::nullopt;
        outline_ = json::dumpPretty(state.encode());
        pieces_.push_back(FilePiece{outline_});
        return pieces_;
    }
    outline_ = std::move(plan->text);
    const std::string_view outline(outline_);
    const bool sourceHoldsText = source_ && source_->holdsText();

    std::size_t copied = 0;
    for (const auto& slot : plan->gaps) {
        pieces_.push_back(FilePiece{outline.substr(copied, slot.begin - copied)});
        const auto& thread = state.threads[slot.thread];
        const std::size_t leading = leadingCount(undecoded, thread.threadID);
        const Kept* previous = reusable(thread, slot.indent, undecoded);
        if (leading > 0 && !previous) return std::nullopt;
        Kept now;
        now.indent = slot.indent;
        std::size_t from = 0;
        if (previous) {
            now = *previous;
            // What was read goes from file to file while the file read still holds exactly it (once
            // anything else has written to it, from the text held since); what was written since,
            // from here.
            if (now.end > now.begin)
                pieces_.push_back(sourceHoldsText
                                      ? FilePiece{{}, source_->descriptor(), now.begin, now.end - now.begin}
                                      : FilePiece{source_->text().substr(now.begin, now.end - now.begin)});
            from = previous->count - leading;
        }
        if (from < thread.entries.size()) {
            auto addition = std::make_shared<std::string>();
            bool separated = previous != nullptr;
            for (std::size_t e = from; e < thread.entries.size(); ++e) {
                if (separated) appendSeparator(*addition, slot.indent);
                separated = true;
                now.last = indentedText(thread.entries[e], slot.indent);
                *addition += now.last;
            }
            now.added.push_back(std::move(addition));
            // Many small additions are joined, so that a long session does not write in crumbs.
            if (now.added.size() > kMaxAdditions) {
                auto joined = std::make_shared<std::string>();
                for (const auto& piece : now.added) *joined += *piece;
                now.added = {std::move(joined)};
            }
        }
        for (const auto& piece : now.added) pieces_.push_back(FilePiece{*piece});
        now.count = leading + thread.entries.size();
        made_.insert_or_assign(thread.threadID, std::move(now));
        copied = slot.end;
    }
    pieces_.push_back(FilePiece{outline.substr(copied)});
    return pieces_;
}

void ConversationFileWriter::written() {
    kept_ = std::move(made_);
    made_.clear();
}

bool ConversationFileWriter::adopt(std::shared_ptr<const HeldFile> file, StoredConversationState& state,
                                   const Undecoded& undecoded) {
    forget();
    auto plan = file ? outline(state, undecoded) : std::nullopt;
    if (!plan) return false;

    // Outside the entries the text must be the outline itself; each list of entries ends at the
    // closing bracket one level up (a line that no entry's own text can hold, since every line of
    // an entry is indented deeper).
    std::map<std::string, Kept> kept;
    const std::string_view read = file->text();
    const std::string_view planned(plan->text);
    std::size_t at = 0, copied = 0;
    for (const auto& slot : plan->gaps) {
        if (slot.indent < 2) return false;
        const auto piece = planned.substr(copied, slot.begin - copied);
        if (read.substr(at, piece.size()) != piece) return false;
        at += piece.size();
        const std::size_t end = read.find("\n" + std::string(slot.indent - 2, ' ') + "]", at);
        if (end == std::string_view::npos) return false;

        const auto& thread = state.threads[slot.thread];
        // The last entry opens on the last line indented exactly as the list's items are.
        const std::size_t opening = read.rfind("\n" + std::string(slot.indent, ' ') + "{", end);
        if (opening == std::string_view::npos || opening + 1 + slot.indent < at) return false;
        const std::size_t lastBegin = opening + 1 + slot.indent;
        Kept k;
        k.begin = at;
        k.end = end;
        k.count = leadingCount(undecoded, thread.threadID) + thread.entries.size();
        k.indent = slot.indent;
        k.last = std::string(read.substr(lastBegin, end - lastBegin));
        kept.emplace(thread.threadID, std::move(k));
        at = end;
        copied = slot.end;
    }
    if (read.substr(at) != planned.substr(copied)) return false;
    source_ = std::move(file);
    kept_ = std::move(kept);
    return true;
}

std::optional<std::string_view> ConversationFileWriter::writtenEntries(const std::string& threadID,
                                                                       std::size_t& depth) const {
    const auto it = kept_.find(threadID);
    if (it == kept_.end() || it->second.end == it->second.begin) return std::nullopt;
    depth = it->second.indent / 2;
    return source_->text().substr(it->second.begin, it->second.end - it->second.begin);
}

void ConversationFileWriter::forget() {
    source_.reset();
    kept_.clear();
    made_.clear();
}

}  // namespace velmora
