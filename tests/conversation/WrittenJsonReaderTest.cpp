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

}  // namespace
}  // namespace velmora
