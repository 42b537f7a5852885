// Feeds arbitrary bytes, binary and XML lists alike, to the information-list reader: it must neither
// crash nor run out of bounds, and what it accepts is a dictionary that can be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/BundleInfo.hpp"
#include "base/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::BundleInfo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto read = BundleInfo::parse(bytes);
    switch (read.status) {
        case BundleInfo::Status::ok:
            if (!read.info.is_object()) std::abort();
            velmora::json::dumpPretty(read.info);
            break;
        case BundleInfo::Status::damaged:
            if (read.note.empty()) std::abort();
            break;
        case BundleInfo::Status::missing:
            std::abort();  // only a file can be missing
    }
    return 0;
}
