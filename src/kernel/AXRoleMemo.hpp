#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/AXBackend.hpp"

namespace velmora {

// The roles of elements already read, so that a walk repeated over the same tree reads each
// element's role once. An element's role is fixed for the life of the UI object behind it (the
// platform derives it from the object's class), and a handle names one object for as long as that
// object exists; a new object is a new handle and is read afresh. Entries not looked up since the
// last `startRound` are dropped by `endRound`, so the memo holds no more than one round's elements.
// Safe to use from several threads.
class AXRoleMemo {
  public:
    // "AXRole" of the element, or "" if unreadable or not a string. Only successful reads are
    // cached, so a transient failure is retried on the next lookup.
    std::string role(AXBackend& ax, const AXElement& element);

    void startRound();
    void endRound();

    std::size_t size() const;

  private:
    struct Entry {
        std::string role;
        std::uint64_t round = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<AXElement, Entry, AXElementHash> roles_;
    std::uint64_t round_ = 0;
};

}  // namespace velmora
