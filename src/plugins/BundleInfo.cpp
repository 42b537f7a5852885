/*
 * Turns a bundle's property list into a JSON value that needs nothing from libplist afterwards.
 * readBundle builds the path, readFile loads the bytes, and parse decodes them and has toJson copy
 * the tree recursively. Content that is refused comes back as a damaged Read with a note, while a
 * path that is no regular file gives a default Read.
 */
#include "plugins/BundleInfo.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <plist/plist.h>

#include "base/Text.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr own the parsed tree, so every return from parse frees it.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// Converts one node; false when the tree is deeper than the limit.
bool toJson(plist_t node, json::Json& out, int depth) {
    // The root is depth 0 and each container adds 1, so a node at exactly kMaxDepth is still
    // converted. This bounds the recursion on nested input.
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
                // The key is a copy that must be freed here; the value still belongs to the tree
                // and must not be.
                plist_dict_next_item(node, it, &key, &value);
                if (!value) {
                    free(key);
                    break;
                }
                json::Json child;
                ok = toJson(value, child, depth + 1);
                // A null child leaves its key out, so a date entry looks the same as an absent
                // one.
                if (ok && key && !child.is_null()) out[text::sanitizeUtf8(key)] = std::move(child);
                free(key);
            }
            // The loop ends through `ok` instead of returning, so that a failed child still
            // reaches this free.
            free(it);
            return ok;
        }
        case PLIST_ARRAY: {
            out = json::Json::array();
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                json::Json child;
                if (!toJson(plist_array_get_item(node, i), child, depth + 1)) return false;
                // Skipped elements close the gap: "a", a date, "b" becomes "a", "b", so indexes
                // can differ from the list's.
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
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            out = v;
            return true;
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            // JSON has no NaN or infinity; `out` then stays as the caller passed it.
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

}  // namespace

BundleInfo::Read BundleInfo::parse(const std::string& bytes) {
    if (bytes.size() > kMaxBytes) return damaged("information list larger than 1 MiB");
    if (bytes.empty()) return damaged("empty information list");
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    PlistHandle root(raw);
    if (!root) return damaged("information list cannot be parsed");
    if (plist_get_node_type(root.get()) != PLIST_DICT) return damaged("information list is not a dictionary");
    Read r;
    // A partly filled `r.info` is dropped here, since damaged() builds a fresh Read.
    if (!toJson(root.get(), r.info, 0)) return damaged("information list nested too deeply");
    r.status = Status::ok;
    return r;
}

BundleInfo::Read BundleInfo::readFile(const std::string& path) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::is_regular_file(p, ec)) return Read{};
    const auto size = fs::file_size(p, ec);
    if (ec) return damaged("information list cannot be read");
    // Checked before the buffer is allocated; parse checks again for callers that bring their own
    // bytes.
    if (size > kMaxBytes) return damaged("information list larger than 1 MiB");
    std::ifstream in(p, std::ios::binary);
    if (!in) return damaged("information list cannot be read");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after its size was taken yields fewer bytes, such as 480 of 500, and is
    // refused instead of parsed with trailing zeros.
    if (static_cast<std::size_t>(in.gcount()) != bytes.size())
        return damaged("information list cannot be read");
    return parse(bytes);
}

BundleInfo::Read BundleInfo::readBundle(const std::string& bundlePath) {
    return readFile((fs::path(bundlePath) / "Contents" / "Info.plist").string());
}

}  // namespace velmora
