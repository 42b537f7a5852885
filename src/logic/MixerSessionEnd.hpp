#pragma once

#include "logic/LogicInspector.hpp"

namespace velmora {

// Ends a Mixer session on every way out of the work it guards, when that work began one. A session
// handed over to a caller, which ends it itself, is left open.
class MixerSessionEnd {
  public:
    MixerSessionEnd(LogicInspector& inspector, bool sessionBegan) : logic_(inspector), began_(sessionBegan) {}
    MixerSessionEnd(const MixerSessionEnd&) = delete;
    MixerSessionEnd& operator=(const MixerSessionEnd&) = delete;
    ~MixerSessionEnd() { end(); }

    bool began() const { return began_; }
    // Ends the session now, before the last steps of the work.
    void end() noexcept {
        if (!began_) return;
        began_ = false;
        logic_.endMixerSession();
    }
    // The caller takes the session over.
    void handOver() noexcept { began_ = false; }

  private:
    LogicInspector& logic_;
    bool began_;
};

}  // namespace velmora
