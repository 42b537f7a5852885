#include "adapters/QtMainExecutor.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>

#include "base/ScopeExit.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

class QtScheduledTask final : public ScheduledTask {
  public:
    explicit QtScheduledTask(QObject* context) : context_(context) {}

    void cancel() override {
        cancelled_ = true;
        QPointer<QObject> context = context_;
        if (!context) return;
        // The timer belongs to the GUI thread: stop it there. A stop that cannot be queued (memory
        // ran out) is left to the timer itself, which stops at its next tick once cancelled.
        runContained("main", "stopping a main-thread timer failed", [&] {
            QMetaObject::invokeMethod(
                context,
                [this, keep = keepAlive_.lock()] {
                    if (!timer_) return;
                    timer_->stop();
                    runContained("main", "removing a main-thread timer failed",
                                 [&] { timer_->deleteLater(); });
                },
                Qt::QueuedConnection);
        });
    }

    std::atomic<bool> cancelled_{false};
    QPointer<QObject> context_;
    QPointer<QTimer> timer_;
    std::weak_ptr<QtScheduledTask> keepAlive_;
};

}  // namespace

QtMainExecutor::QtMainExecutor() : context_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() = default;

bool QtMainExecutor::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

void QtMainExecutor::post(Task task) {
    // A task that throws (memory ran out, say) ends itself only: nothing leaves it into the event loop,
    // which would end the application.
    QMetaObject::invokeMethod(
        context_.get(), [task = std::move(task)] { runContained("main", "a main-thread task failed", task); },
        Qt::QueuedConnection);
}

void QtMainExecutor::runSync(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // If the executor goes away first the promise is broken and the wait ends all the same.
    QMetaObject::invokeMethod(
        context_.get(),
        [task = std::move(task), done = std::make_shared<std::promise<void>>(std::move(done))] {
            // What the task throws is thrown to the waiting caller, never into the event loop.
            try {
                task();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    try {
        finished.get();
    } catch (const std::future_error&) {
    }
}

std::shared_ptr<ScheduledTask> QtMainExecutor::schedule(Clock::Duration delay, bool repeating, Task task) {
    auto scheduled = std::make_shared<QtScheduledTask>(context_.get());
    scheduled->keepAlive_ = scheduled;
    auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
    QObject* context = context_.get();
    auto setUp = [context, scheduled, interval, repeating](Task task) {
        auto* timer = new QTimer(context);
        // A timer half set up goes again, also from the event dispatcher: a start that throws may
        // have registered it there before it failed, and a registration left behind would fire on
        // the deleted timer.
        ScopeExit unmade([timer] {
            if (auto* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->unregisterTimers(timer);
            delete timer;
        });
        timer->setSingleShot(!repeating);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, scheduled, repeating, task] {
            // Nothing leaves into the event loop; a one-shot timer that cannot be removed stays
            // stopped until the executor goes, and its task still runs.
            if (scheduled->cancelled_) {
                timer->stop();
                runContained("main", "removing a main-thread timer failed", [&] { timer->deleteLater(); });
                return;
            }
            if (!repeating)
                runContained("main", "removing a main-thread timer failed", [&] { timer->deleteLater(); });
            runContained("main", "a main-thread timer task failed", task);
        });
        // Held before it starts: a timer the caller was told is not set up never runs.
        scheduled->timer_ = timer;
        timer->start(interval);
        unmade.release();
    };
    // On the main thread the timer is set up at once, so that a step whose timer cannot be had
    // (memory ran out) learns it from the throw and ends what it began.
    if (isMainThread()) {
        setUp(std::move(task));
        return scheduled;
    }
    QMetaObject::invokeMethod(
        context,
        [scheduled, setUp, task = std::move(task)] {
            if (scheduled->cancelled_) return;
            // From another thread nobody waits here: a timer that cannot be set up is lost, logged,
            // and nothing leaves into the event loop.
            runContained("main", "setting up a main-thread timer failed", [&] { setUp(task); });
        },
        Qt::QueuedConnection);
    return scheduled;
}

}  // namespace velmora
