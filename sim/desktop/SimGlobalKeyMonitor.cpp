#include "sim/desktop/SimGlobalKeyMonitor.hpp"

namespace velmora::sim {

Subscription SimGlobalKeyMonitor::addKeyDownMonitor(Handler handler) {
    auto tap = tap_.createKeyboardTap([handler = std::move(handler)](const InputEvent& event) {
        if (event.type == EventType::KeyDown) handler(KeyDown{event.keyCode, event.flags});
        return true;
    });
    if (!tap) return {};
    tap->setEnabled(true);
    std::shared_ptr<KeyboardTap> kept(std::move(tap));
    return Subscription([kept] { kept->setEnabled(false); });
}

}  // namespace velmora::sim
