#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/AtomicFile.hpp"
#include "sim/VirtualClock.hpp"
#include "support/AppPaths.hpp"
#include "testing/TempDir.hpp"

namespace velmora::testing {

// A fresh support folder and a virtual clock for one store test.
struct StoreFixture {
    ScopedSupportDir dir;
    sim::VirtualClock clock;

    std::filesystem::path file(const std::string& name) const {
        return AppPaths::appSupportDirectory() / name;
    }
    std::string contents(const std::string& name) const {
        return readWholeFile(file(name)).value_or("<missing>");
    }
    void put(const std::string& name, const std::string& text) const {
        writeFileAtomically(file(name), text);
    }
    static std::string golden(const std::string& name) {
        return readWholeFile(std::filesystem::path(VELMORA_TEST_DATA_DIR) / "conversation" / name)
            .value_or("");
    }
    // The archive copies beside a store file.
    std::vector<std::string> archives(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(AppPaths::appSupportDirectory())) {
            auto n = e.path().filename().string();
            if (n.rfind(name + ".corrupt-", 0) == 0) found.push_back(n);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

// An archiver whose copy always fails, as on a full disk.
inline AppPaths::ArchiveResult failingArchiver(const std::filesystem::path&, int, std::uint64_t,
                                               const std::string&, Clock::WallTime) {
    return {AppPaths::ArchiveResult::Outcome::Failed, {}};
}

}  // namespace velmora::testing
