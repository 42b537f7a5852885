#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace velmora::testing {

// Threads and open descriptors of this process (the count itself holds one descriptor open).
struct ProcessResources {
    static std::size_t entriesIn(const char* folder) {
        std::size_t n = 0;
        if (DIR* dir = ::opendir(folder)) {
            while (auto* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') ++n;
            ::closedir(dir);
        }
        return n;
    }

    // Runtimes that start a helper thread with the first thread of the process (ThreadSanitizer's
    // background thread) have it before the first count, so it never reads as a leak.
    static std::size_t threadsIn(const char* folder) {
        static const bool started = [] {
            std::thread([] {}).join();
            return true;
        }();
        (void)started;
        return entriesIn(folder);
    }

    std::size_t threads = threadsIn("/proc/self/task");
    std::size_t files = entriesIn("/proc/self/fd");

    // Threads end a moment after they are joined or released; waits up to 30 s for the counts to
    // settle back to `expected` (a loaded machine is slow to run what ends them).
    static bool settlesTo(const ProcessResources& expected) {
        for (int i = 0; i < 3000; ++i) {
            ProcessResources now;
            if (now.threads == expected.threads && now.files == expected.files) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace velmora::testing
