#pragma once

#include "logic/LogicInspector.hpp"

namespace velmora {

// Ends a Mixer session on every way out of a tool call, when the call began one.
struct MixerSessionEnd {
    LogicInspector& logic;
    bool began;

    MixerSessionEnd(LogicInspector& inspector, bool sessionBegan) : logic(inspector), began(sessionBegan) {}
    MixerSessionEnd(const MixerSessionEnd&) = delete;
    MixerSessionEnd& operator=(const MixerSessionEnd&) = delete;
    ~MixerSessionEnd() {
        if (began) logic.endMixerSession();
    }
};

}  // namespace velmora
