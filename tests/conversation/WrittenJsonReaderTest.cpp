#include "conversation/WrittenJsonReader.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using json::Json;

TEST(WrittenJsonReader, ReadsTheWritersOwnTextAsTheGeneralParserDoes) {
    Json nested = Json::object();
    nested["z"] = Json::array({Json::object(), Json::array(), 0, -1, true, false, nullptr});
    nested["a"] = {{"inner", {{"deeper", Json::array({"x"})}}}};
    const std::vector<Json> values = {
        Json::object(),
        Json::array(),
        nested,
        Json("quote \" backslash \\ slash / tab \t line \n return \r feed \f back \b"),
        Json(std::string("controls \x01\x1f\x7f end")),
        Json("\u00e9 \u4e2d \U0001F941"),
        Json(std::uint64_t{18446744073709551615u}),
        Json(std::int64_t{-9223372036854775807 - 1}),
        Json(1.5),
        Json(-0.001),
        Json(1e300),
        Json::array({std::string(100, 'x'), std::string(33, '"')}),
    };
    for (const auto& value : values) {
        const std::string text = json::dumpPretty(value);
        SCOPED_TRACE(text);
        auto fast = readWrittenJson(text);
        auto general = json::parse(text);
        ASSERT_TRUE(fast.has_value());
        ASSERT_TRUE(general.has_value());
        EXPECT_EQ(*fast, *general);
        EXPECT_EQ(json::dumpPretty(*fast), text);
        // The kind of number too: the decoders range-check signed and unsigned values apart.
        EXPECT_EQ(fast->dump(), general->dump());
        if (general->is_number()) {
            EXPECT_EQ(fast->type(), general->type());
        }
    }
}

TEST(WrittenJsonReader, AnyOtherFormIsLeftToTheGeneralParser) {
    // Valid JSON that the writer would not have written: the general parser must read each.
    const std::vector<std::string> otherForms = {
        R"({"a":1})",
        "{\n  \"b\": 1,\n  \"a\": 2\n}",  // keys out of order
        "{\n  \"a\": 1,\n  \"a\": 2\n}",  // a repeated key (the general parser keeps the last)
        "{\n    \"a\": 1\n}",             // other indentation
        "{\n  \"a\" : 1\n}",              // a blank before the colon
        "[\n  1\n]\n",                    // a trailing line break
        "\xEF\xBB\xBF[]",                 // a byte-order mark
        R"("a\/b")",                      // an escape the writer does not make
        R"("\u00e9")",                    // a character the writer writes as it is
        R"("\u001F")",                    // upper-case hex
        R"("\u000a")",                    // a control character that has a short form
        "-0",
        "1.50",
        "1E5",
        "123456789012345678901234567890",
    };
    for (const auto& text : otherForms) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(readWrittenJson(text).has_value());
        EXPECT_TRUE(json::parse(text).has_value());
    }
    // Not JSON at all: neither reads it.
    for (const std::string text : {"{", "\"\xFF\"", "\"a\x01\"", "01", "[\n  1,\n]", "tru", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(readWrittenJson(text).has_value());
        EXPECT_FALSE(json::parse(text).has_value());
    }
}

// An object of plain values is read member by member as the document reader reads it; any other
// object gives 0 and is left to that reader.
TEST(WrittenJsonReader, AFlatObjectReadsAsTheDocumentReaderReadsIt) {
    Json flat = {{"a", "quote \" line\n \u00e9 \x01"},
                 {"b", -9223372036854775807 - 1},
                 {"c", true},
                 {"d", false},
                 {"e", 0},
                 {"f", std::string(70, 'x')}};
    for (const auto& value : {flat, Json::object(), Json{{"", "empty key"}}}) {
        const std::string text = json::dumpPretty(value);
        SCOPED_TRACE(text);
        Json read = Json::object();
        const auto length =
            readFlatWrittenObject(text + ",\n  {}", 0, [&](std::string_view key, const FlatValue& v) {
                Json& member = read[std::string(key)];
                if (v.kind == FlatValue::Kind::text) member = *readWrittenString(v.written);
                if (v.kind == FlatValue::Kind::integer) member = v.integer;
                if (v.kind == FlatValue::Kind::boolean) member = v.boolean;
                return true;
            });
        EXPECT_EQ(length, text.size());
        EXPECT_EQ(read, *readWrittenJson(text));
    }
    EXPECT_EQ(readFlatWrittenObject("{\n  \"a\": 1\n}", 0, [](auto, const auto&) { return false; }), 0u)
        << "a member refused";
    const std::vector<std::string> others = {
        "{\n  \"a\": null\n}",
        "{\n  \"a\": 1.5\n}",
        "{\n  \"a\": 1e5\n}",
        "{\n  \"a\": -0\n}",
        "{\n  \"a\": 9223372036854775808\n}",
        "{\n  \"a\": []\n}",
        "{\n  \"a\": {}\n}",
        "{\n  \"b\": 1,\n  \"a\": 2\n}",
        "{\n  \"a\": 1,\n  \"a\": 2\n}",
        "{\n  \"a\\n\": 1\n}",
        "{\n    \"a\": 1\n}",
        "{\n  \"a\": \"\\u00e9\"\n}",
        "{\n  \"a\": \"\xFF\"\n}",
        "{\n  \"a\": 1\n",
        "[]",
    };
    for (const auto& text : others) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readFlatWrittenObject(text, 0, [](auto, const auto&) { return true; }), 0u);
    }
    EXPECT_FALSE(readWrittenString("\"\\u00e9\""));
}

}  // namespace
}  // namespace velmora
