// The entries of a thread, whatever each one holds, read and are written back as the general JSON
// parser and the entry's own decoding say they should: the store reads the usual entries straight
// from the file's text, and this holds it to what a full decoding of each gives.
#include <random>

#include <gtest/gtest.h>

#include "base/Text.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/StoreTesting.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::StoreFixture;
constexpr const char* kFile = "conversation.json";
constexpr const char* kStamp = "2025-01-01T00:00:00.000Z";

// One member an entry may hold, in the forms a file may give it: forms that decode (nothing: the
// member is left out), forms that decode but encode otherwise, and forms that do not decode.
struct MemberForms {
    const char* key;
    std::vector<std::optional<Json>> good;
    std::vector<Json> odd, bad;
};

const std::vector<MemberForms>& memberForms() {
    const Json null = nullptr;
    static const std::vector<MemberForms> all = {
        {"timestamp", {Json(kStamp)}, {}, {Json(5), null}},
        {"role",
         {Json("user"), Json("assistant"), Json("toolCall"), Json("update")},
         {},
         {Json("narrator"), Json(1)}},
        {"content",
         {Json("Turn the bass down"), Json("quote \" slash \\ line\nbreak \t tab \x01 \u00e9 \U0001F941"),
          Json(""), Json(std::string(150, 'w'))},
         {},
         {null, Json::array()}},
        {"toolCallID", {std::nullopt, Json("call_1")}, {null}, {Json(7)}},
        {"toolName", {std::nullopt, Json("get_track_details")}, {null}, {}},
        {"arguments", {std::nullopt, Json(R"({"track_name":"Kick"})")}, {}, {Json::array()}},
        {"summary", {std::nullopt, Json("Read the kick")}, {null}, {}},
        {"resultJSON",
         {std::nullopt, Json(std::string(300, 'x') + "\"end\""), Json(std::string(5000, 'y'))},
         {},
         {}},
        {"captureNote", {std::nullopt, Json("note")}, {}, {Json(false)}},
        {"roundIndex",
         {std::nullopt, Json(0), Json(-3), Json(INT64_MAX)},
         {Json(2.0), null},
         {Json(2.5), Json(std::uint64_t{18446744073709551615u}), Json("1")}},
        {"userEntryIndex", {std::nullopt, Json(4), Json(INT64_MIN)}, {}, {}},
        {"succeeded", {std::nullopt, Json(true), Json(false)}, {null}, {Json(1)}},
        {"options",
         {std::nullopt, std::nullopt, std::nullopt, Json::array({{{"label", "Do it"}, {"detail", "now"}}}),
          Json::array()},
         {},
         {Json("x")}},
        {"artifacts",
         {std::nullopt, std::nullopt,
          Json::array({{{"kind", "spectrogram"}, {"trackName", "Kick"}, {"path", "/a.png"}}})},
         {},
         {Json::array({1})}},
        {"laterField", {std::nullopt}, {Json("of a later version")}, {}},
    };
    return all;
}

// Every line after the first moved right by `indent` blanks, as items of a list stand in the file.
std::string indented(const std::string& text, std::size_t indent) {
    return text::replaceAll(text, "\n", "\n" + std::string(indent, ' '));
}

// One entry as a file may hold it, with what a full decoding of it gives.
struct Item {
    std::string text;                        // as it stands in the list
    Json value;                              // as the general parser reads it
    std::optional<ConversationEntry> entry;  // as it decodes
    bool keptAsRead = false;                 // in the writer's form, and encodes back to itself
};

Item itemOf(const Json& value, bool compact);

Item randomItem(std::mt19937& random) {
    const auto& members = memberForms();
    Json value = Json::object();
    for (const auto& member : members) {
        const auto& form = member.good[random() % member.good.size()];
        if (form) value[member.key] = *form;
    }
    // Now and then one member of a form that decodes but encodes otherwise, or that does not decode.
    for (const bool bad : {false, true}) {
        std::vector<std::pair<const char*, const Json*>> forms;
        for (const auto& member : members)
            for (const auto& form : bad ? member.bad : member.odd) forms.emplace_back(member.key, &form);
        if (random() % 3 == 0) {
            const auto& [key, form] = forms[random() % forms.size()];
            value[key] = *form;
        }
    }
    // Mostly the writer's own form; now and then a compact one, as another program may write it.
    return itemOf(value, random() % 8 == 0);
}

// Each form that decodes but encodes otherwise, or that does not decode, in an entry of plain
// members between two plain entries, all in the writer's form.
std::vector<std::vector<Item>> eachOtherForm() {
    const Json plain = {{"timestamp", kStamp}, {"role", "user"}, {"content", "plain"}};
    std::vector<std::vector<Item>> lists;
    for (const auto& member : memberForms())
        for (const auto* forms : {&member.odd, &member.bad})
            for (const auto& form : *forms) {
                Json value = plain;
                value[member.key] = form;
                lists.push_back({itemOf(plain, false), itemOf(value, false), itemOf(plain, false)});
            }
    return lists;
}

Item itemOf(const Json& value, bool compact) {
    Item item;
    item.value = value;
    const std::string written = indented(json::dumpPretty(value), 8);
    item.text = compact ? json::dumpCompact(value) : written;
    item.entry = ConversationEntry::decode(value);
    item.keptAsRead = item.text == written && (!item.entry || item.entry->encode() == value);
    return item;
}

std::vector<Json> encoded(const std::vector<ConversationEntry>& entries) {
    std::vector<Json> out;
    for (const auto& e : entries) out.push_back(e.encode());
    return out;
}

// The text of the one thread's entries list in a file as the store writes it.
std::string listText(const std::string& file) {
    const std::string open = "\"entries\": [\n        ", close = "\n      ]";
    const auto at = file.find(open);
    const auto end = file.rfind(close);
    if (at == std::string::npos || end == std::string::npos || end < at + open.size()) return "<no list>";
    return file.substr(at + open.size(), end - at - open.size());
}

TEST(ConversationStoreEntries, EveryFormOfEntryReadsAndSavesAsItsFullDecodingSays) {
    std::mt19937 random(20261214);
    auto lists = eachOtherForm();
    for (int round = 0; round < 150; ++round) {
        auto& items = lists.emplace_back(1 + random() % 6);
        for (auto& item : items) item = randomItem(random);
    }
    for (std::size_t round = 0; round < lists.size(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto& items = lists[round];
        std::string list;
        for (const auto& item : items) list += (list.empty() ? "" : ",\n        ") + item.text;
        // Beside the thread: now and then a member this version cannot read, kept as it is.
        const std::string later = R"("briefsByProject": [{"Song": "a brief of a later shape"}])";
        const bool withLater = random() % 3 == 0;
        const std::string file = "{\n" + (withLater ? "  " + later + ",\n" : std::string()) +
                                 "  \"threads\": [\n    {\n      \"createdAt\": \"" + kStamp +
                                 "\",\n      \"entries\": [\n        " + list +
                                 "\n      ],\n      \"threadID\": \"T\",\n      \"title\": \"Chat\",\n"
                                 "      \"updatedAt\": \"" +
                                 kStamp + "\"\n    }\n  ]\n}";

        std::vector<Json> shown;
        std::optional<std::string> preview;
        bool allDecode = true, allKept = true;
        std::string saved;
        for (const auto& item : items) {
            allDecode = allDecode && item.entry.has_value();
            allKept = allKept && item.keptAsRead;
            if (!item.entry) continue;
            shown.push_back(item.entry->encode());
            if (item.entry->role == ConversationRole::user || item.entry->role == ConversationRole::assistant)
                preview = text::replaceAll(text::prefixCharacters(item.entry->content, 120), "\n", " ");
        }
        // Saved: the list as it was when every entry in it is already the writer's text; otherwise
        // each entry that decodes as the writer writes it, and each other one as it was.
        for (const auto& item : items) {
            if (!saved.empty()) saved += ",\n        ";
            saved += allKept || !item.entry ? item.text : indented(json::dumpPretty(item.entry->encode()), 8);
        }

        StoreFixture fx;
        fx.put(kFile, file);
        {
            ConversationStore store(fx.clock);
            const auto state = store.conversationState(std::string("T"));
            EXPECT_EQ(encoded(state.entries), shown);
            ASSERT_EQ(state.threads.size(), 1u);
            EXPECT_EQ(state.threads[0].messageCount, static_cast<std::int64_t>(shown.size()));
            EXPECT_EQ(state.threads[0].lastMessagePreview, preview);
            EXPECT_EQ(store.takeUnreadableNotice().has_value(), !allDecode || withLater);
            EXPECT_EQ(encoded(store.entriesBeforeRecent(std::string("T"), 1)),
                      std::vector<Json>(shown.begin(), shown.end() - (shown.empty() ? 0 : 1)));
        }
        // What conversationState wrote, read by a store of its own and appended to.
        ConversationStore store(fx.clock);
        store.append(ConversationRole::assistant, "Done.", std::string("T"));
        const auto after = fx.contents(kFile);
        EXPECT_EQ(listText(after).substr(0, saved.size()), saved);
        EXPECT_EQ(withLater, after.find(later) != std::string::npos);
        EXPECT_TRUE(fx.archives(kFile).empty());
        shown.push_back(store.recentEntries(std::string("T"), 1).at(0).encode());
        EXPECT_EQ(shown.back()["content"], "Done.");
        EXPECT_EQ(encoded(ConversationStore(fx.clock).recentEntries(std::string("T"), 100)), shown);
    }
}

}  // namespace
}  // namespace velmora
