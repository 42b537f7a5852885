/*
 * Feeds byte strings to HTTPRequestParser and checks the status it ends in and, for complete
 * requests, the method, path, host and body it read. The bulk is one table of ParseCase rows run
 * by a single parameterized test, which gives each row to one parser whole and to a second one
 * byte by byte, and holds both to the same result. Separate tests cover the limit on header size,
 * the notice taken of an Origin header and the loopback check on host values. No parser is used
 * for a second request.
 */
#include "app/HTTPRequestParser.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Status = HTTPRequestParser::Status;

// One table row: the bytes sent, the status they must end in and, for Complete only, the fields
// read from them. Rows with another status leave method, path, host and body as {}, because the
// test returns before it compares them.
struct ParseCase {
    const char* name;
    // A std::string and not a C string, since a row may hold a NUL. NulInAHeader passes its length
    // for that reason: 9 bytes of request line, 6 of "X-A: a", the NUL, 18 of "Host: example.test"
    // and 4 line-end bytes make 38. Without the count the string would stop after byte 15.
    std::string bytes;
    Status status;
    std::string method;
    // Keeps its query, as in /health?x=1, and may be empty: two spaces after GET give a complete
    // request with an empty path, not a malformed one.
    std::string path;
    // Missing and empty are different results: "Host:" followed by a space gives an empty host,
    // "Host:" with nothing after the colon gives none.
    std::optional<std::string> host;
    // Exactly as many bytes as Content-Length says: helloEXTRA with length 5 gives hello. A POST
    // without a length has an empty body even when bytes follow.
    std::string body;
};

class ParseCases : public ::testing::TestWithParam<ParseCase> {};

// The result must not depend on how the bytes are split between reads. Only the status after the
// last byte is compared, so a row that goes on past the deciding point, such as DifferingLengths
// with xyz after the blank line, also shows that later bytes leave the verdict alone.
TEST_P(ParseCases, WholeAndByteByByteAgree) {
    const auto& c = GetParam();
    HTTPRequestParser whole;
    EXPECT_EQ(whole.feed(c.bytes), c.status);

    // The same bytes one at a time: the blank line and the body straddle reads.
    HTTPRequestParser pieces;
    Status last = Status::NeedMore;
    // The view points at the loop's own char, which is gone by the next round, so feed must take
    // what it needs before it returns.
    for (char b : c.bytes) last = pieces.feed(std::string_view(&b, 1));
    EXPECT_EQ(last, c.status);

    if (c.status != Status::Complete) return;
    // Pointers, so that the loop reads the two parsers themselves; a braced list of parsers would
    // hold copies.
    for (const auto* p : {&whole, &pieces}) {
        EXPECT_EQ(p->request().method, c.method);
        EXPECT_EQ(p->request().path, c.path);
        EXPECT_EQ(p->request().host, c.host);
        EXPECT_EQ(p->request().body, c.body);
    }
}

// The lambda at the end turns each row's name into a test name, so names must be unique and hold
// only letters, digits and underscores. Lengths are compared as numbers: 2 and 02 agree, 9 and 2
// do not, and an unreadable length spoils the request even when a readable one follows.
// BodyOverLimit sends no body byte, so 4194305 is refused from the header alone. A
// Transfer-Encoding with a value ends in Unsupported, with or without a length beside it, while an
// empty or folded one is Malformed.
INSTANTIATE_TEST_SUITE_P(
    Requests, ParseCases,
    ::testing::Values(
        ParseCase{"Simple", "GET /health?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n", Status::Complete, "GET",
                  "/health?x=1", "localhost", ""},
        ParseCase{"BodyByLength", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloEXTRA", Status::Complete,
                  "POST", "/a", std::nullopt, "hello"},
        ParseCase{"BodyIncomplete",
                  "POST /a HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello",
                  Status::NeedMore,
                  {},
                  {},
                  {},
                  {}},
        // Two lengths that disagree leave the body's end in doubt; the same length twice does not.
        ParseCase{"DifferingLengths",
                  "POST /a X\r\ncontent-length: 9\r\nContent-Length: 2\r\n\r\nxyz",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"SameLengthTwice", "POST /a X\r\nContent-Length: 2\r\ncontent-length: 02\r\n\r\nxyz",
                  Status::Complete, "POST", "/a", std::nullopt, "xy"},
        // Of two Host lines the later one counts; a line with nothing after its colon is no Host line.
        ParseCase{"TwoHosts", "GET / X\r\nHost: a\r\nHOST:  b \r\n\r\n", Status::Complete, "GET", "/", "b",
                  ""},
        ParseCase{"TwoHostsOneEmpty", "GET / X\r\nHost: a\r\nHost:\r\n\r\n", Status::Complete, "GET", "/",
                  "a", ""},
        // White space before a colon, a folded line, a signed or empty length, an empty coding:
        // another reader could frame the body differently, so none of them is read as a request.
        ParseCase{"SpaceBeforeColon",
                  "POST /a X\r\nContent-Length : 3\r\n\r\nabc",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"TabBeforeColon", "POST /a X\r\nHost\t: evil\r\n\r\n", Status::Malformed, {}, {}, {}, {}},
        ParseCase{"FoldedTransferEncoding",
                  "POST / X\r\nTransfer-Encoding:\r\n chunked\r\n\r\n2\r\n{}\r\n",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"FoldedLine",
                  "POST / X\r\nContent-Length: 2\r\n\t3\r\n\r\nab",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"EmptyTransferEncoding",
                  "POST / X\r\nTransfer-Encoding:\r\n\r\n{}",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{
            "MinusOneLength", "POST / X\r\nContent-Length: -1\r\n\r\n{}", Status::Malformed, {}, {}, {}, {}},
        ParseCase{
            "MinusZeroLength", "POST / X\r\nContent-Length: -0\r\n\r\n{}", Status::Malformed, {}, {}, {}, {}},
        ParseCase{
            "PlusLength", "POST / X\r\nContent-Length: +2\r\n\r\n{}", Status::Malformed, {}, {}, {}, {}},
        ParseCase{"EmptyLength", "POST / X\r\nContent-Length:\r\n\r\n{}", Status::Malformed, {}, {}, {}, {}},
        ParseCase{
            "BlankLength", "POST / X\r\nContent-Length: \t\r\n\r\n{}", Status::Malformed, {}, {}, {}, {}},
        ParseCase{"LengthWithLeadingZeros", "POST / X\r\nContent-Length: 002\r\n\r\n{}x", Status::Complete,
                  "POST", "/", std::nullopt, "{}"},
        ParseCase{"PostWithoutLengthHasEmptyBody", "POST /a X\r\nHost: localhost\r\n\r\n{}", Status::Complete,
                  "POST", "/a", "localhost", ""},
        ParseCase{"LeadingColonsSkipped", "GET / X\r\n::Host: a:1\r\n\r\n", Status::Complete, "GET", "/",
                  "a:1", ""},
        ParseCase{"EmptyHostValue", "GET / X\r\nHost: \r\n\r\n", Status::Complete, "GET", "/", "", ""},
        ParseCase{"HostWithoutValueIgnored", "GET / X\r\nHost:\r\n\r\n", Status::Complete, "GET", "/",
                  std::nullopt, ""},
        // A length that is no integer leaves the end of the body unknown.
        ParseCase{
            "TextLength", "POST / X\r\nContent-Length: abc\r\n\r\nabcd", Status::Malformed, {}, {}, {}, {}},
        ParseCase{"FractionLength",
                  "POST / X\r\nContent-Length: 1.5\r\n\r\nabcd",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"HugeLengthIsNotANumber",
                  "POST / X\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"UnreadableLengthBeforeAReadableOne",
                  "POST / X\r\nContent-Length: x\r\ncontent-length: 2\r\n\r\nabcd",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"TransferEncodingIsNotDecoded",
                  "POST / X\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                  Status::Unsupported,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"TransferEncodingBesideALength",
                  "POST / X\r\nContent-Length: 2\r\ntransfer-encoding: gzip\r\n\r\n{}",
                  Status::Unsupported,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"DoubledSpaceGivesEmptyPath", "GET  /health HTTP/1.1\r\n\r\n", Status::Complete, "GET", "",
                  std::nullopt, ""},
        ParseCase{"OneWordRequestLine", "GET\r\n\r\n", Status::Malformed, {}, {}, {}, {}},
        // A carriage return, line feed or NUL inside a line: another reader may end the line there and
        // see the header behind it (here a second length).
        ParseCase{"LoneLineFeedInAHeader",
                  "POST / X\r\nX-A: a\nContent-Length: 5\r\nContent-Length: 2\r\n\r\n{}",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"LoneCarriageReturnInAHeader",
                  "POST / X\r\nX-A: a\rContent-Length: 5\r\nContent-Length: 2\r\n\r\n{}",
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"NulInAHeader",
                  std::string("GET / X\r\nX-A: a\0Host: example.test\r\n\r\n", 38),
                  Status::Malformed,
                  {},
                  {},
                  {},
                  {}},
        ParseCase{"LineFeedInTheRequestLine", "GET / X\nHost: a\r\n\r\n", Status::Malformed, {}, {}, {}, {}},
        // Whatever follows the host name is kept as sent: only the name is checked.
        ParseCase{"BracketedHostWithAWordAfterIt", "GET / X\r\nHost: [::1]evil\r\n\r\n", Status::Complete,
                  "GET", "/", "[::1]evil", ""},
        ParseCase{"HostWithAWordForItsPort", "GET / X\r\nHost: localhost:evil\r\n\r\n", Status::Complete,
                  "GET", "/", "localhost:evil", ""},
        ParseCase{"HostWithItsPort", "GET / X\r\nHost: [::1]:51234\r\n\r\n", Status::Complete, "GET", "/",
                  "[::1]:51234", ""},
        ParseCase{"HeaderNotUtf8", "GET / X\r\nHost: \xff\xfe\r\n\r\n", Status::Malformed, {}, {}, {}, {}},
        ParseCase{
            "NoBlankLineYet", "GET / HTTP/1.1\r\nHost: localhost\r\n", Status::NeedMore, {}, {}, {}, {}},
        ParseCase{"BodyOverLimit",
                  "POST / X\r\nContent-Length: 4194305\r\n\r\n",
                  Status::BodyTooLarge,
                  {},
                  {},
                  {},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit has to hold while the blank line is still missing; otherwise a header block that never
// ends would be collected for as long as bytes arrive.
TEST(HTTPRequestParser, HeaderBlockWithoutEndStopsAtTheLimit) {
    // The header block may take 64 bytes. The 1024 plays no part, as no body is reached.
    HTTPRequestParser parser(HTTPRequestParser::Limits{64, 1024});
    // 26 bytes, under the limit: 14 for the request line, 2 for its line end and 10 for the start
    // of the header.
    EXPECT_EQ(parser.feed("GET / HTTP/1.1\r\nX-Filler: "), Status::NeedMore);
    // 26 and 64 make 90 bytes without a blank line among them, which is over 64.
    EXPECT_EQ(parser.feed(std::string(64, 'a')), Status::HeaderTooLarge);
    // Further bytes change nothing.
    EXPECT_EQ(parser.feed("\r\n\r\n"), Status::HeaderTooLarge);
}

// The whole header name must match, whatever its case: origin counts, X-Origin does not, although
// it ends in the same word.
TEST(HTTPRequestParser, OriginHeaderIsNoticedInAnyCase) {
    HTTPRequestParser withOrigin;
    withOrigin.feed("GET / X\r\norigin: http://example.test\r\n\r\n");
    EXPECT_TRUE(withOrigin.hasOrigin());
    HTTPRequestParser without;
    without.feed("GET / X\r\nX-Origin: a\r\n\r\n");
    EXPECT_FALSE(without.hasOrigin());
}

// The name is judged and what follows it is ignored, so localhost:evil passes, while
// localhost.evil fails because there the name itself is longer.
TEST(HTTPRequestParser, LoopbackHostNames) {
    struct Case {
        const char* value;
        bool loopback;
    };
    for (auto c : {Case{"127.0.0.1:51234", true}, Case{"localhost", true}, Case{"LOCALHOST:51234", true},
                   Case{"[::1]:51234", true}, Case{" [::1] ", true}, Case{"[::1]evil", true},
                   Case{"localhost:evil", true}, Case{"::1", false}, Case{"example.test:51234", false},
                   Case{"127.0.0.2", false}, Case{"localhost.evil", false}, Case{"[::1", false}}) {
        // Called on the class, as the answer depends on the value alone and not on a parsed
        // request. The streamed value tells which row failed.
        EXPECT_EQ(HTTPRequestParser::isLoopbackHost(c.value), c.loopback) << c.value;
    }
}

}  // namespace
}  // namespace velmora
