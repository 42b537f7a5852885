/*
 * Drives keyboard events through a simulated desktop and checks when an event tap gets to see
 * them. A key posted on a worker thread is held until the test's thread drains the main queue; a
 * key posted on the test's own thread reaches the tap at once. Meanwhile a timeout runs on the
 * world's clock, and whichever comes first, the drain or the timeout, decides whether the tap's
 * answer counts or the event passes. Taps can also be disabled directly, after which keys go
 * straight through.
 */
#include <thread>

#include <gtest/gtest.h>

#include "sim/SimWorld.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;

InputEvent key(std::uint16_t code) {
    InputEvent e;
    e.type = EventType::KeyDown;
    e.keyCode = code;
    return e;
}

// A tap that records on which thread it ran and what it saw, and swallows every key.
struct RecordingTap {
    // Grows in step with seen: entry i of both vectors describes the same callback.
    std::vector<std::thread::id> threads;
    std::vector<EventType> seen;
    std::unique_ptr<KeyboardTap> tap;

    // The callback keeps this, so the object must stay where it was built. Being declared last,
    // tap is destroyed first, before the vectors its callback writes to.
    explicit RecordingTap(SimDesktop& desktop) {
        tap = desktop.createKeyboardTap([this](const InputEvent& e) {
            threads.push_back(std::this_thread::get_id());
            seen.push_back(e.type);
            return false;
        });
        tap->setEnabled(true);
    }
};

TEST(SimEventTap, AKeyFromAnotherThreadWaitsForTheTapOnTheMainThread) {
    SimWorld world;
    RecordingTap tap(world.desktop);
    std::thread worker([&] { world.desktop.userKeyEvent(key(0)); });
    worker.join();
    EXPECT_TRUE(tap.seen.empty()) << "the tap has not run on the posting thread";
    EXPECT_TRUE(world.desktop.events().empty()) << "the event is held, not yet delivered";

    EXPECT_EQ(world.main.drain(), 1u);
    ASSERT_EQ(tap.threads.size(), 1u);
    EXPECT_EQ(tap.threads[0], std::this_thread::get_id());
    ASSERT_EQ(world.desktop.events().size(), 1u);
    EXPECT_EQ(world.desktop.events()[0].disposition, EventDisposition::SwallowedByTap);

    EXPECT_EQ(world.clock.pendingReactions(), 0u) << "its timeout was cancelled";
    world.clock.advance(5s);
    EXPECT_TRUE(tap.tap->isEnabled()) << "a tap that answered in time stays enabled";

    // On the main thread the tap runs at once.
    world.desktop.userKeyEvent(key(1));
    EXPECT_EQ(world.desktop.events().back().disposition, EventDisposition::SwallowedByTap);
}

TEST(SimEventTap, ATapThatKeepsAnEventWaitingTooLongIsDisabledAndTheEventPasses) {
    SimWorld world;
    world.desktop.setTapTimeout(500ms);
    RecordingTap tap(world.desktop);
    std::thread worker([&] {
        world.desktop.userKeyEvent(key(0));
        // 499 ms is one short of the limit, so the key is still held; one more makes exactly 500
        // and triggers the timeout.
        world.clock.advance(499ms);
        EXPECT_TRUE(world.desktop.events().empty());
        world.clock.advance(1ms);
    });
    worker.join();
    ASSERT_EQ(world.desktop.events().size(), 1u);
    EXPECT_EQ(world.desktop.events()[0].disposition, EventDisposition::Delivered);
    EXPECT_EQ(world.logic.receivedEvents().size(), 1u);
    EXPECT_FALSE(tap.tap->isEnabled());

    // The tap hears of it on the main thread; the held event is not offered to it any more.
    world.main.drain();
    EXPECT_EQ(tap.seen, std::vector<EventType>{EventType::TapDisabledByTimeout});
    EXPECT_EQ(tap.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(world.desktop.events().size(), 1u);
}

TEST(SimEventTap, TheSystemCanDisableTapsForSecureInput) {
    SimWorld world;
    RecordingTap tap(world.desktop);
    // Called on the test's thread, so the tap has its notice without a drain.
    world.desktop.disableTaps(EventType::TapDisabledByUserInput);
    EXPECT_FALSE(tap.tap->isEnabled());
    EXPECT_EQ(tap.seen, std::vector<EventType>{EventType::TapDisabledByUserInput});
    world.desktop.userKeyEvent(key(0));
    EXPECT_EQ(world.desktop.events().back().disposition, EventDisposition::Delivered);
}

}  // namespace
}  // namespace velmora::sim
