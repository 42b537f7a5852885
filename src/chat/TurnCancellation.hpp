#pragma once

#include <atomic>
#include <memory>

namespace velmora {

// The cancel mark of one running turn, shared by the turn and whoever may stop it. Copies share
// one mark; a default-made one is never cancelled unless cancelled itself.
class TurnCancellation {
  public:
    void cancel() const { flag_->store(true); }
    bool isCancelled() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmora
