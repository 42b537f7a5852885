/*
 * Makes random identifiers from libsodium's generator and checks names before they serve as path
 * components. The characters allowed include all that an identifier made here contains.
 */
#include "base/RandomId.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <sodium.h>

namespace velmora::RandomId {

std::string uuid() {
    // sodium_init is idempotent and thread-safe; the generator is then safe from any thread.
    [[maybe_unused]] static const int ready = sodium_init();
    std::array<std::uint8_t, 16> b{};
    randombytes_buf(b.data(), b.size());
    // The high four bits become the version, 4: 0xAB turns into 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // The high two bits become 10, the standard variant, so this byte's first digit is 8, 9, A or
    // B.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return fmt::format(
        "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:"
        "02X}",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

bool isSafePathComponent(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace velmora::RandomId
