// Work prepared on threads and finished in the order it was handed in: the
// order, the memory bound, and what an exception does.
#include "common/ordered_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Later pieces prepare faster than earlier ones, so they are done first.
void pause_for(int piece) {
    std::this_thread::sleep_for(std::chrono::microseconds(((40 - piece % 40) * 37) % 400));
}

TEST(OrderedWork, FinishesInTheOrderHandedInForAnyNumberOfWorkers) {
    for (unsigned workers : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        ordered_work work(workers, 1000);
        std::vector<int> prepared(200, -1), finished;
        for (int i = 0; i < 200; ++i)
            work.submit(
                10, [&prepared, i] { pause_for(i); prepared[i] = i * i; },
                [&prepared, &finished, i] {
                    EXPECT_EQ(prepared[i], i * i);  // prepared before it is finished
                    finished.push_back(i);
                });
        work.drain();
        ASSERT_EQ(finished.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(finished[i], i);
    }
}

// Costs count from the start of a piece's preparation to the end of its
// finish: what they hold at once stays within the budget, or is one piece.
TEST(OrderedWork, PiecesInFlightStayWithinTheBudget) {
    const struct {
        uint64_t budget;
        std::vector<uint64_t> costs;
        uint64_t most_held;
    } cases[] = {
        {100, std::vector<uint64_t>(50, 30), 90},    // three at a time
        {100, std::vector<uint64_t>(20, 150), 150},  // each above it: one at a time
        {100, {10, 10, 200, 10, 10, 95, 10, 10}, 200},
    };
    for (const auto& c : cases) {
        ordered_work work(8, c.budget);
        std::atomic<uint64_t> held{0}, most{0};
        for (size_t i = 0; i < c.costs.size(); ++i) {
            const uint64_t cost = c.costs[i];
            work.submit(
                cost,
                [&, cost, i] {
                    const uint64_t now = held += cost;
                    for (uint64_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                    }
                    pause_for(int(i));
                },
                [&, cost] { held -= cost; });
        }
        work.drain();
        EXPECT_LE(most.load(), c.most_held);
        EXPECT_EQ(held.load(), 0u);
    }
}

// A sized piece reserves its most while it is prepared and then holds what
// it says: room comes back early, so more pieces are in flight than the
// reservations alone allow (two of 60 in 130), but never more bytes than the
// budget, nor more pieces than the workers may run ahead.
TEST(OrderedWork, SizedPiecesGiveBackWhatTheyDoNotHold) {
    for (unsigned workers : {2u, 3u}) {
        SCOPED_TRACE(workers);
        ordered_work work(workers, 130, 2);
        std::atomic<uint64_t> held{0}, most_held{0};
        int finished = 0, most_in_flight = 0;
        for (int i = 0; i < 40; ++i) {
            // Every fifth says it holds more than it reserved: it is held to
            // its reservation.
            const uint64_t says = i % 5 == 4 ? 1000 : 5, holds = i % 5 == 4 ? 60 : 5;
            work.submit_sized(
                60,
                [&, i, says, holds] {
                    const uint64_t now = held += 60;
                    for (uint64_t seen = most_held;
                         now > seen && !most_held.compare_exchange_weak(seen, now);) {
                    }
                    pause_for(i);
                    held -= 60 - holds;
                    return says;
                },
                [&, holds] {
                    held -= holds;
                    ++finished;
                });
            most_in_flight = std::max(most_in_flight, i + 1 - finished);
        }
        work.drain();
        EXPECT_LE(most_held.load(), 130u);
        EXPECT_GE(most_in_flight, 3) << "a prepared piece that holds little leaves room";
        EXPECT_LE(most_in_flight, int(2 * workers));
        EXPECT_EQ(held.load(), 0u);
    }
}

TEST(OrderedWork, FailedPreparationIsThrownAtItsTurnAndDropsWhatFollows) {
    for (unsigned workers : {0u, 4u}) {
        SCOPED_TRACE(workers);
        ordered_work work(workers, 1000);
        std::vector<int> finished;
        bool thrown = false;
        try {
            for (int i = 0; i < 40; ++i)
                work.submit(
                    1,
                    [i] {
                        pause_for(i);
                        if (i == 17) throw std::runtime_error("piece 17");
                    },
                    [&finished, i] { finished.push_back(i); });
            work.drain();
        } catch (const std::runtime_error& e) {
            thrown = true;
            EXPECT_EQ(std::string(e.what()), "piece 17");
        }
        EXPECT_TRUE(thrown);
        ASSERT_EQ(finished.size(), 17u);
        for (int i = 0; i < 17; ++i) EXPECT_EQ(finished[i], i);
        // Nothing left over runs later.
        work.drain();
        EXPECT_EQ(finished.size(), 17u);
    }
}

TEST(OrderedWork, FailedFinishLeavesThroughDrainAndDiscardWaitsForPreparations) {
    ordered_work work(4, 1000);
    std::atomic<int> preparing{0};
    std::vector<int> finished;
    try {
        for (int i = 0; i < 30; ++i)
            work.submit(
                1,
                [&preparing, i] {
                    ++preparing;
                    pause_for(i);
                    --preparing;
                },
                [&finished, i] {
                    if (i == 5) throw std::runtime_error("finish 5");
                    finished.push_back(i);
                });
        work.drain();
        ADD_FAILURE() << "the finish of piece 5 threw";
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(preparing.load(), 0) << "no preparation runs once the failure has left";
}

}  // namespace
