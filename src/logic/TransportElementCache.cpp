/*
 * Holds the mutex and both caches as function-local statics, each built on first use and shared by
 * every caller.
 */
#include "logic/TransportElementCache.hpp"

namespace velmora {

std::mutex& transportElementCacheLock() {
    static std::mutex lock;
    return lock;
}

TransportElementCache& transportElementCache() {
    static TransportElementCache cache;
    return cache;
}

std::optional<ViewToggleCache>& viewToggleCache() {
    static std::optional<ViewToggleCache> cache;
    return cache;
}

}  // namespace velmora
