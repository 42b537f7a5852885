#include "ui/ReportConfirmation.hpp"

namespace velmora {

ReportConfirmation::ReportConfirmation(MainExecutor& main, std::function<void(bool)> changed)
    : main_(main), changed_(std::move(changed)) {}

ReportConfirmation::~ReportConfirmation() {
    for (auto& [id, wait] : waits_)
        if (wait) wait->cancel();
}

void ReportConfirmation::set(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    if (changed_) changed_(shown_);
}

void ReportConfirmation::confirm() {
    set(true);
    const auto id = nextWait_++;
    // The wait is cancelled when this object goes, so the task never outlives it.
    waits_[id] = main_.schedule(kShownFor, false, [this, id] {
        waits_.erase(id);
        set(false);
    });
}

}  // namespace velmora
