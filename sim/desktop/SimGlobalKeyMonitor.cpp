#include "sim/desktop/SimGlobalKeyMonitor.hpp"

#include <atomic>

namespace velmora::sim {

Subscription SimGlobalKeyMonitor::addKeyDownMonitor(Handler handler) {
    // The system's key monitor is no filter: a tap timeout or secure input that disables the
    // session's taps does not end it. Its tap is enabled again at once, until the subscription ends.
    struct Kept {
        std::weak_ptr<KeyboardTap> tap;
        std::atomic<bool> active{true};
    };
    auto kept = std::make_shared<Kept>();
    auto tap = tap_.createKeyboardTap([handler = std::move(handler), kept](const InputEvent& event) {
        if (event.type == EventType::TapDisabledByTimeout ||
            event.type == EventType::TapDisabledByUserInput) {
            if (auto tap = kept->tap.lock()) {
                tap->setEnabled(kept->active.load());
                // An end of the subscription meanwhile wins: it may have disabled the tap just before.
                if (!kept->active.load()) tap->setEnabled(false);
            }
        } else if (event.type == EventType::KeyDown) {
            handler(KeyDown{event.keyCode, event.flags});
        }
        return true;
    });
    if (!tap) return {};
    std::shared_ptr<KeyboardTap> owned(std::move(tap));
    kept->tap = owned;
    owned->setEnabled(true);
    return Subscription([kept, owned] {
        kept->active = false;
        owned->setEnabled(false);
    });
}

}  // namespace velmora::sim
