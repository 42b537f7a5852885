#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace velmora {

// The one way the program starts a thread or an asynchronous task of its own. The system may have no
// thread to give (a process or memory limit): the start then throws std::system_error, as std::thread
// does, and each caller fails that work as its own failure and goes on. Tests make every start fail so
// through `ThreadStartRefusal`.
void checkThreadStart();

template <class Work>
std::thread startThread(Work&& work) {
    checkThreadStart();
    return std::thread(std::forward<Work>(work));
}

template <class Work>
auto startTask(Work&& work) {
    checkThreadStart();
    return std::async(std::launch::async, std::forward<Work>(work));
}

// Starts `work` into `thread`; when the system gives no thread, "<failed>: <the reason>" (and
// `thread` is left as it was).
template <class Work>
std::optional<std::string> startThreadOrSay(std::thread& thread, std::string_view failed, Work&& work) {
    try {
        thread = startThread(std::forward<Work>(work));
        return std::nullopt;
    } catch (const std::system_error& e) {
        return std::string(failed) + ": " + e.what();
    }
}

// Starts `work` as startTask does; when the system gives no thread, the work is deferred instead and
// runs on the thread that asks for its result, and `refused` is told why (for a log line). For work
// whose result is waited for anyway, so that a refused start loses nothing.
template <class Work, class Refused>
auto startTaskOrDefer(Work work, Refused&& refused) {
    try {
        return startTask(work);
    } catch (const std::system_error& e) {
        refused(e);
    }
    return std::async(std::launch::deferred, std::move(work));
}

// While one lives, every start throws std::system_error with EAGAIN, as pthread_create fails at a
// resource limit.
class ThreadStartRefusal {
  public:
    ThreadStartRefusal();
    ~ThreadStartRefusal();
    ThreadStartRefusal(const ThreadStartRefusal&) = delete;
    ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;
};

}  // namespace velmora
