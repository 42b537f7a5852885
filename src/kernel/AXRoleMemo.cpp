/*
 * Caches element roles, stamping each entry with the round of its latest lookup; endRound drops
 * entries with an older stamp, so a walk belongs between startRound and endRound.
 */
#include "kernel/AXRoleMemo.hpp"

namespace velmora {

std::string AXRoleMemo::role(AXBackend& ax, const AXElement& element) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = roles_.find(element); it != roles_.end()) {
            it->second.round = round_;
            return it->second.role;
        }
    }
    // The read happens outside the lock: it is a round trip to another process.
    auto r = ax.copyAttributeValue(element, "AXRole");
    if (!r.ok()) return {};
    const std::string* text = r.value.text();
    std::string role = text ? *text : std::string();
    if (!text || !element) return role;
    // Another thread may have stored the same element meanwhile; the later store wins, stamped
    // with the round current now.
    std::lock_guard lock(mutex_);
    roles_[element] = Entry{role, round_};
    return role;
}

void AXRoleMemo::startRound() {
    std::lock_guard lock(mutex_);
    ++round_;
}

void AXRoleMemo::endRound() {
    std::lock_guard lock(mutex_);
    std::erase_if(roles_, [&](const auto& entry) { return entry.second.round != round_; });
}

std::size_t AXRoleMemo::size() const {
    std::lock_guard lock(mutex_);
    return roles_.size();
}

}  // namespace velmora
