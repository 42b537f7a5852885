/*
 * Holds two JSON writers to the output of nlohmann's dump, and checks that a dismantled document
 * can be destroyed without allocating. Random documents feed both tests: randomValue builds nested
 * values and takes its strings and keys from randomText, both drawing on one generator passed by
 * reference, so a fixed seed repeats the same sequence of draws. Hand-picked values and a very
 * deep document add cases that chance is unlikely to reach.
 */
#include "base/Json.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "testing/AllocatedBytes.hpp"

namespace velmora {
namespace {

using json::Json;

// nlohmann's own serialiser, which the system's writers must match byte for byte.
std::string reference(const Json& v, int indent) {
    // Multi-byte characters stay unescaped, and the replace handler writes U+FFFD for broken UTF-8
    // where the default would throw. An indent of -1 gives the compact form on one line.
    return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Strings mixing plain text, every escape, multi-byte characters and broken UTF-8.
std::string randomText(std::mt19937& rng) {
    // The NUL piece is built by count, since a string made from a literal would end at the NUL and
    // be empty.
    static const std::string pieces[] = {"plain",
                                         " ",
                                         "\"",
                                         "\\",
                                         "\n",
                                         "\r",
                                         "\t",
                                         "\b",
                                         "\f",
                                         std::string(1, '\0'),
                                         "\x01",
                                         "\x1f",
                                         "\x7f",
                                         "\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\xA5\x81",
                                         "\xED\xA0\x80",
                                         "\xC0\xAF",
                                         "\xFF",
                                         "\xE2\x82",
                                         "\xF4\x90\x80\x80",
                                         "/",
                                         "data:image/png;base64,QUJD"};
    std::string s;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
}

Json randomValue(std::mt19937& rng, int depth) {
    // Past depth 3 only the six scalar kinds remain, which ends the recursion: containers occur at
    // depths 0 to 3, their deepest members at 4.
    switch (rng() % (depth > 3 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return rng() % 2 == 0;
        case 2:
            // The generator gives 32 bits, so this spans -2^31 to 2^31 - 1.
            return static_cast<std::int64_t>(rng()) - (1LL << 31);
        case 3:
            // Draws of 2^31 or more land above INT64_MAX, where only an unsigned integer holds the
            // value.
            return static_cast<std::uint64_t>(rng()) << 32;
        case 4:
            return std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 40);
        case 5:
            return randomText(rng);
        case 6: {
            Json a = Json::array();
            const int n = static_cast<int>(rng() % 4);
            for (int i = 0; i < n; ++i) a.push_back(randomValue(rng, depth + 1));
            return a;
        }
        default: {
            Json o = Json::object();
            const int n = static_cast<int>(rng() % 4);
            // A repeated key overwrites the earlier member, so the object may end up with fewer
            // than n.
            for (int i = 0; i < n; ++i) o[randomText(rng)] = randomValue(rng, depth + 1);
            return o;
        }
    }
}

TEST(Json, WritersMatchTheReferenceSerialiserByteForByte) {
    std::mt19937 rng(20260101);
    for (int round = 0; round < 3000; ++round) {
        const Json v = randomValue(rng, 0);
        ASSERT_EQ(json::dumpPretty(v), reference(v, 2)) << reference(v, -1);
        ASSERT_EQ(json::dumpCompact(v), reference(v, -1)) << reference(v, -1);
    }
    const Json fixed[] = {Json::object(),
                          Json::array(),
                          Json{{"a", Json::array()}, {"b", Json::object()}},
                          Json(1.0),
                          Json(-0.0),
                          Json(1e300),
                          Json(std::string(100000, 'A'))};
    for (const auto& v : fixed) {
        EXPECT_EQ(json::dumpPretty(v), reference(v, 2));
        EXPECT_EQ(json::dumpCompact(v), reference(v, -1));
    }
}

// A dismantled document dies without asking for memory, however wide or deep it is, where the
// library's own teardown of a list or an object asks for some.
TEST(Json, ADismantledDocumentDiesWithoutAllocating) {
    if (!testing::canCountAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    std::mt19937 rng(20261217);
    const std::size_t deep = 200000;
    std::string nested;
    // Even levels open a list and odd ones an object, so the closing brackets must run from the
    // innermost level back to 0.
    for (std::size_t i = 0; i < deep; ++i) nested += i % 2 ? "{\"k\":" : "[1,\"a text longer than fifteen\",";
    nested += "{}";
    for (std::size_t i = deep; i-- > 0;) nested += i % 2 ? "}" : "]";
    std::vector<Json> documents;
    documents.push_back(*json::parse(nested));
    for (int round = 0; round < 300; ++round) documents.push_back(randomValue(rng, 0));

    Json undone = *json::parse(nested);
    {
        // The same deep document dropped without dismantling must raise the count, or the zeros
        // expected below would prove nothing.
        testing::AllocatedBytes counted;
        undone = Json();
        EXPECT_GT(counted.count(), 0u);
    }
    for (auto& document : documents) {
        // Counts both the dismantling and the destruction of what is left. The dumpCompact message
        // is evaluated only when its check fails, so it adds nothing to a passing count.
        testing::AllocatedBytes counted;
        json::dismantle(document);
        // Scalars need the exemption because empty() is false for a number or a string.
        const bool container = document.is_array() || document.is_object();
        EXPECT_TRUE(!container || document.empty()) << json::dumpCompact(document);
        document = Json();
        ASSERT_EQ(counted.count(), 0u);
    }
}

}  // namespace
}  // namespace velmora
