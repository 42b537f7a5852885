#include "base/BundleInfo.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <plist/plist.h>

#include "base/AtomicFile.hpp"
#include "base/Text.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// Converts one node; false when the tree is deeper than the limit.
bool toJson(plist_t node, json::Json& out, int depth) {
    if (depth > BundleInfo::kMaxDepth) return false;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            out = json::Json::object();
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) return true;
            bool ok = true;
            while (ok) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!value) {
                    free(key);
                    break;
                }
                json::Json child;
                const json::DismantleOnExit childGoes(child);
                ok = toJson(value, child, depth + 1);
                if (ok && key && !child.is_null()) out[text::sanitizeUtf8(key)] = std::move(child);
                free(key);
            }
            free(it);
            return ok;
        }
        case PLIST_ARRAY: {
            out = json::Json::array();
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                json::Json child;
                const json::DismantleOnExit childGoes(child);
                if (!toJson(plist_array_get_item(node, i), child, depth + 1)) return false;
                if (!child.is_null()) out.push_back(std::move(child));
            }
            return true;
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            out =
                s ? text::sanitizeUtf8(std::string_view(s, static_cast<std::size_t>(length))) : std::string();
            return true;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = b != 0;
            return true;
        }
        case PLIST_UINT: {
            // The library keeps a negative integer as its two's complement in the same field; both
            // forms of the list write integers as signed 64-bit values.
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            out = static_cast<std::int64_t>(v);
            return true;
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            if (std::isfinite(v)) out = v;
            return true;
        }
        default:
            out = nullptr;  // data, dates, keys and unknown nodes are of no use here
            return true;
    }
}

BundleInfo::Read damaged(std::string note) {
    BundleInfo::Read r;
    r.status = BundleInfo::Status::damaged;
    r.note = std::move(note);
    return r;
}

constexpr std::string_view kBinaryMagic = "bplist00";
const std::string kUnparseable = "information list cannot be parsed";
const std::string kTooDeep = "information list nested too deeply";
const std::string kTooLarge = "information list expands too far";

std::uint64_t readBigEndian(std::string_view bytes, std::size_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Walks a binary list's object graph from its top object with an explicit stack, counting every
// reference once per place it is used, as the expanded tree would hold it. Nothing when the list
// stays within the caps; otherwise why not.
std::optional<std::string> checkBinary(std::string_view bytes) {
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < kBinaryMagic.size() + kTrailer + 1) return kUnparseable;
    const std::size_t trailer = bytes.size() - kTrailer;
    const unsigned offsetWidth = static_cast<unsigned char>(bytes[trailer + 6]);
    const unsigned refWidth = static_cast<unsigned char>(bytes[trailer + 7]);
    const std::uint64_t count = readBigEndian(bytes, trailer + 8, 8);
    const std::uint64_t top = readBigEndian(bytes, trailer + 16, 8);
    const std::uint64_t table = readBigEndian(bytes, trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8 || count == 0 || top >= count ||
        table < kBinaryMagic.size() || table > trailer || count > (trailer - table) / offsetWidth)
        return kUnparseable;
    const std::size_t objectsEnd = static_cast<std::size_t>(table);

    struct Pending {
        std::uint64_t index;
        int depth;
    };
    std::vector<Pending> pending{{top, 0}};
    std::size_t objects = 1;
    std::size_t payload = 0;
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        if (at.depth > BundleInfo::kMaxDepth) return kTooDeep;
        const std::uint64_t offset =
            readBigEndian(bytes, static_cast<std::size_t>(table + at.index * offsetWidth), offsetWidth);
        if (offset < kBinaryMagic.size() || offset >= objectsEnd) return kUnparseable;
        std::size_t pos = static_cast<std::size_t>(offset);
        const unsigned marker = static_cast<unsigned char>(bytes[pos++]);
        const unsigned kind = marker >> 4;
        // A count is the marker's low four bits, or an integer object right after it when those are all set.
        auto countOf = [&]() -> std::optional<std::uint64_t> {
            if ((marker & 0xF) != 0xF) return marker & 0xF;
            if (pos >= objectsEnd) return std::nullopt;
            const unsigned intMarker = static_cast<unsigned char>(bytes[pos]);
            const unsigned width = 1u << (intMarker & 0xF);
            if ((intMarker >> 4) != 0x1 || width > 8 || width > objectsEnd - pos - 1) return std::nullopt;
            const std::uint64_t value = readBigEndian(bytes, pos + 1, width);
            pos += 1 + width;
            return value;
        };
        switch (kind) {
            case 0x4:    // data
            case 0x5:    // ASCII text
            case 0x6:    // UTF-16 text
            case 0x7: {  // UTF-8 text
                const auto n = countOf();
                const std::uint64_t unit = kind == 0x6 ? 2 : 1;
                if (!n || *n > (objectsEnd - pos) / unit) return kUnparseable;
                payload += static_cast<std::size_t>(*n * unit);
                if (payload > BundleInfo::kMaxExpandedBytes) return kTooLarge;
                // libplist keeps a UTF-16 text's length past a NUL, and its key reader asserts on that.
                if (kind == 0x6)
                    for (std::uint64_t i = 0; i < *n; ++i)
                        if (readBigEndian(bytes, pos + static_cast<std::size_t>(2 * i), 2) == 0)
                            return kUnparseable;
                break;
            }
            case 0xA:    // array
            case 0xC:    // set
            case 0xD: {  // dictionary: the keys' references, then the values'
                const auto n = countOf();
                const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
                if (!n || *n > (objectsEnd - pos) / (perEntry * refWidth)) return kUnparseable;
                const std::uint64_t refs = *n * perEntry;
                if (refs > BundleInfo::kMaxObjects - objects) return kTooLarge;
                objects += static_cast<std::size_t>(refs);
                for (std::uint64_t i = 0; i < refs; ++i) {
                    const std::uint64_t ref =
                        readBigEndian(bytes, pos + static_cast<std::size_t>(i * refWidth), refWidth);
                    if (ref >= count) return kUnparseable;
                    pending.push_back({ref, at.depth + 1});
                }
                break;
            }
            default:  // numbers, Booleans, dates, identifiers: nothing below them
                break;
        }
    }
    return std::nullopt;
}

// The same caps for the XML form, which has no shared references: the nesting of arrays and
// dictionaries and the number of elements, found by a scan of the tags (comments, CDATA sections,
// declarations and processing instructions skipped).
std::optional<std::string> checkXml(std::string_view bytes) {
    int open = 0;
    std::size_t elements = 0;
    std::size_t pos = 0;
    auto skipPast = [&](std::string_view end) {
        const auto found = bytes.find(end, pos);
        pos = found == std::string_view::npos ? bytes.size() : found + end.size();
    };
    // A character reference to NUL would give libplist a text whose length runs past its end.
    for (std::size_t ref = bytes.find("&#"); ref != std::string_view::npos; ref = bytes.find("&#", ref + 2)) {
        std::size_t digit = ref + 2;
        const bool hex = digit < bytes.size() && (bytes[digit] == 'x' || bytes[digit] == 'X');
        if (hex) ++digit;
        const std::size_t end = bytes.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789", digit);
        const std::string_view number =
            bytes.substr(digit, end == std::string_view::npos ? end : end - digit);
        if (!number.empty() && number.find_first_not_of('0') == std::string_view::npos) return kUnparseable;
    }
    while ((pos = bytes.find('<', pos)) != std::string_view::npos) {
        const std::string_view rest = bytes.substr(pos);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            skipPast("?>");
            continue;
        }
        // A tag ends at its first ">". A quoted value holding "<" or ">" (or left open) would end it
        // elsewhere for a reader that skips quotes, and the scan would no longer see what libplist
        // sees: such a list is refused, as is a document type with its own declarations in brackets.
        std::size_t close = pos + 1;
        char quote = 0;
        for (; close < bytes.size(); ++close) {
            const char c = bytes[close];
            if (quote != 0) {
                if (c == quote) quote = 0;
                if (c == '<' || c == '>') return kUnparseable;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                return kUnparseable;
            } else if (c == '>') {
                break;
            }
        }
        if (close >= bytes.size()) return kUnparseable;
        std::string_view tag = bytes.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag.starts_with('!')) {
            if (tag.find('[') != std::string_view::npos) return kUnparseable;
            continue;  // a declaration such as the document type
        }
        const bool closing = tag.starts_with('/');
        if (closing) tag.remove_prefix(1);
        const bool empty = !closing && tag.ends_with('/');
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        const bool container = name == "array" || name == "dict";
        if (closing) {
            if (container && open > 0) --open;
            continue;
        }
        if (++elements > BundleInfo::kMaxObjects) return kTooLarge;
        if (container && !empty) {
            // The new container sits at the depth of the containers already open around it.
            if (open > BundleInfo::kMaxDepth) return kTooDeep;
            ++open;
        }
    }
    return std::nullopt;
}

}  // namespace

BundleInfo::Read BundleInfo::parse(const std::string& bytes) {
    if (bytes.size() > kMaxBytes) return damaged("information list larger than 1 MiB");
    if (bytes.empty()) return damaged("empty information list");
    const bool binary = std::string_view(bytes).starts_with(kBinaryMagic);
    if (auto refused = binary ? checkBinary(bytes) : checkXml(bytes)) return damaged(*refused);
    plist_t raw = nullptr;
    if (binary)
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    else
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistHandle root(raw);
    if (!root) return damaged("information list cannot be parsed");
    if (plist_get_node_type(root.get()) != PLIST_DICT) return damaged("information list is not a dictionary");
    Read r;
    if (!toJson(root.get(), r.info, 0)) return damaged(kTooDeep);
    r.status = Status::ok;
    return r;
}

BundleInfo::Read BundleInfo::readFile(const std::string& path) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::is_regular_file(p, ec)) return Read{};
    const auto size = fs::file_size(p, ec);
    if (!ec && size > kMaxBytes) return damaged("information list larger than 1 MiB");
    // Read the same way as the stores: whatever replaces the file meanwhile is read within the cap,
    // and only if it is still a regular file.
    const auto bytes = readWholeFile(p, kMaxBytes);
    if (!bytes) return damaged("information list cannot be read");
    return parse(*bytes);
}

BundleInfo::Read BundleInfo::readBundle(const std::string& bundlePath) {
    return readFile((fs::path(bundlePath) / "Contents" / "Info.plist").string());
}

}  // namespace velmora
