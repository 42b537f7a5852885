#include "app/HTTPRequestParser.hpp"

#include <array>
#include <optional>

#include "base/Text.hpp"

namespace velmora {

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool nameIs(std::string_view name, std::string_view expected) {
    if (name.size() != expected.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char a = name[i];
        char b = expected[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// A carriage return, line feed or NUL that does not end a line: readers differ on whether it ends
// one, so a header could hide behind it.
bool holdsStrayControl(std::string_view line) {
    return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

HTTPRequestParser::HTTPRequestParser() : HTTPRequestParser(Limits{}) {}
HTTPRequestParser::HTTPRequestParser(Limits limits) : limits_(limits) {}

HTTPRequestParser::Status HTTPRequestParser::feed(std::string_view bytes) {
    if (status_ != Status::NeedMore) return status_;
    if (headParsed_) {
        std::size_t take = std::min(bytes.size(), bodyNeeded_ - request_.body.size());
        request_.body.append(bytes.substr(0, take));
        return status_ = takeBody();
    }

    buffer_.append(bytes);
    // The blank line may straddle the previous read: resume three bytes back.
    std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    std::size_t end = buffer_.find(kBlankLine, from);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        if (buffer_.size() >= limits_.maxHeaderBytes) status_ = Status::HeaderTooLarge;
        return status_;
    }
    if (end + kBlankLine.size() > limits_.maxHeaderBytes) return status_ = Status::HeaderTooLarge;

    status_ = parseHead(std::string_view(buffer_).substr(0, end));
    if (status_ != Status::NeedMore) return status_;
    headParsed_ = true;
    std::string_view rest = std::string_view(buffer_).substr(end + kBlankLine.size());
    request_.body.assign(rest.substr(0, std::min(rest.size(), bodyNeeded_)));
    buffer_.clear();
    buffer_.shrink_to_fit();
    return status_ = takeBody();
}

HTTPRequestParser::Status HTTPRequestParser::takeBody() {
    return request_.body.size() >= bodyNeeded_ ? Status::Complete : Status::NeedMore;
}

HTTPRequestParser::Status HTTPRequestParser::parseHead(std::string_view head) {
    if (!text::isValidUtf8(head)) return Status::Malformed;

    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    if (holdsStrayControl(requestLine)) return Status::Malformed;
    // Split at every single space: doubled spaces make empty pieces, which count.
    std::size_t firstSpace = requestLine.find(' ');
    if (firstSpace == std::string_view::npos) return Status::Malformed;
    request_.method.assign(requestLine.substr(0, firstSpace));
    std::string_view afterMethod = requestLine.substr(firstSpace + 1);
    request_.path.assign(afterMethod.substr(0, afterMethod.find(' ')));

    std::optional<long long> contentLength;
    bool lengthReadable = true;
    bool lengthsDiffer = false;
    bool transferEncoded = false;
    while (lineEnd != std::string_view::npos) {
        std::size_t next = head.find("\r\n", lineEnd + 2);
        std::string_view line = head.substr(
            lineEnd + 2, next == std::string_view::npos ? std::string_view::npos : next - lineEnd - 2);
        lineEnd = next;
        if (holdsStrayControl(line)) return Status::Malformed;
        // A line that continues the one before it (an old folded header) could hide a header from
        // this reader while another reader sees it: the framing would be in doubt.
        if (!line.empty() && isBlank(line.front())) return Status::Malformed;
        std::size_t nameStart = line.find_first_not_of(':');
        if (nameStart == std::string_view::npos) continue;
        const std::size_t colon = line.find(':', nameStart);
        std::string_view name = line.substr(nameStart, colon - nameStart);
        // An Origin line counts even without a value: the plug-in never sends one.
        if (nameIs(name, "Origin")) hasOrigin_ = true;
        if (colon == std::string_view::npos) continue;
        // White space between a name and its colon: another reader may take it for the header it
        // almost names, so the request cannot be read with certainty.
        if (!name.empty() && isBlank(name.back())) return Status::Malformed;
        const std::string_view value = line.substr(colon + 1);
        if (nameIs(name, "Content-Length")) {
            // Digits only: a sign or an empty value leaves the body's end in doubt, and so do two
            // lengths that disagree (a reader that takes the first would frame another body).
            const std::string trimmed = text::trim(value);
            const bool digits =
                !trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string::npos;
            const auto parsed = digits ? text::parseInteger(trimmed) : std::nullopt;
            if (!parsed) lengthReadable = false;
            if (parsed && contentLength && *contentLength != *parsed) lengthsDiffer = true;
            if (parsed) contentLength = *parsed;
        } else if (nameIs(name, "Transfer-Encoding")) {
            // Without a value it names no coding at all, which is no request either.
            if (text::trim(value).empty()) return Status::Malformed;
            transferEncoded = true;
        } else if (nameIs(name, "Host")) {
            // The last Host line is the one checked and kept; only the name before any port is
            // compared, so whatever follows it does not matter.
            if (!value.empty()) request_.host = text::trim(value);
        }
    }

    // Either way the body could not be read as sent, and answering as if it had been would hide that.
    if (transferEncoded) return Status::Unsupported;
    if (!lengthReadable || lengthsDiffer) return Status::Malformed;
    const long long length = contentLength.value_or(0);
    if (length > 0 && static_cast<unsigned long long>(length) > limits_.maxBodyBytes)
        return Status::BodyTooLarge;
    bodyNeeded_ = length > 0 ? static_cast<std::size_t>(length) : 0;
    return Status::NeedMore;
}

std::string HTTPRequestParser::hostname(std::string_view hostValue) {
    std::string trimmed = text::trim(hostValue);
    std::string_view v = trimmed;
    if (!v.empty() && v.front() == '[') {
        std::size_t close = v.find(']');
        if (close != std::string_view::npos) return std::string(v.substr(1, close - 1));
    }
    return std::string(v.substr(0, v.find(':')));
}

bool HTTPRequestParser::isLoopbackHost(std::string_view hostValue) {
    static const std::array<std::string_view, 3> allowed{"127.0.0.1", "localhost", "::1"};
    std::string name = text::lowercase(hostname(hostValue));
    for (auto a : allowed)
        if (name == a) return true;
    return false;
}

}  // namespace velmora
