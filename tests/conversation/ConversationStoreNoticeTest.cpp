// What the window reads of the conversation store on its main thread answers at once, even while
// another thread's store operation is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "conversation/ConversationStore.hpp"
#include "conversation/StoreTesting.hpp"
#include "sim/VirtualClock.hpp"
#include "testing/Gate.hpp"
#include "testing/Watchdog.hpp"

namespace velmora {
namespace {

// A clock whose wall time, once armed, waits at a gate: an operation that stamps an entry or a
// thread stops there, in the middle of its work.
class GatedClock final : public Clock {
  public:
    TimePoint now() const override { return inner.now(); }
    WallTime wallNow() const override {
        if (armed.load()) gate.arriveAndWait();
        return inner.wallNow();
    }
    void sleep(Duration d) override { inner.sleep(d); }

    sim::VirtualClock inner;
    std::atomic<bool> armed{false};
    mutable testing::Gate gate;
};

TEST(ConversationStoreNotice, TheSaveFailureIsReadWhileAnOperationHoldsTheStore) {
    testing::ScopedSupportDir dir;
    GatedClock clock;
    ConversationStore store(clock);
    // The file's place is taken by a folder, so writes fail and the store says why.
    std::filesystem::create_directories(store.fileURL() / "inside");
    store.createThread(std::nullopt);
    ASSERT_TRUE(store.saveFailure());

    clock.armed = true;
    std::thread operation([&] { store.createThread(std::nullopt); });
    clock.gate.waitForArrivals(1);
    std::optional<std::string> read;
    EXPECT_TRUE(testing::endsWithoutRelease([&] { read = store.saveFailure(); }, [&] { clock.gate.open(); }))
        << "reading the failure waited for the operation";
    clock.gate.open();
    operation.join();
    ASSERT_TRUE(read);
    EXPECT_NE(read->find("Is a directory"), std::string::npos) << *read;
}

}  // namespace
}  // namespace velmora
