#include "capture/ActivityMapStore.hpp"

#include <gtest/gtest.h>

#include "sim/VirtualClock.hpp"

namespace velmora {
namespace {

using Range = ActivityMapStore::BarRange;

BarAnalysisEntry bar(int number, double peak, double rms = -20) {
    BarAnalysisEntry e;
    e.bar = number;
    e.peakDbfs = peak;
    e.rmsDbfs = rms;
    return e;
}

std::vector<BarAnalysisEntry> bars(std::initializer_list<int> numbers, double peak = -6) {
    std::vector<BarAnalysisEntry> out;
    for (int n : numbers) out.push_back(bar(n, peak));
    return out;
}

class ActivityMapStoreTest : public ::testing::Test {
  protected:
    sim::VirtualClock clock;
    ActivityMapStore store{clock};
};

TEST_F(ActivityMapStoreTest, RangesMergeConsecutiveBarsByLevel) {
    store.ingest(" Bass\t", "i1", bars({3, 4, 5, 9, 10, 7}));
    store.ingest("Bass", "i1", {bar(12, -60), bar(13, -70), bar(20, -80)});
    EXPECT_EQ(store.audibleRanges("bass"), (std::vector<Range>{{3, 5}, {7, 7}, {9, 10}}));
    EXPECT_EQ(store.heardSilentRanges("BASS"), (std::vector<Range>{{12, 13}, {20, 20}}));
    EXPECT_FALSE(store.hasNoData("Bass"));
    EXPECT_TRUE(store.hasNoData("Keys"));
    store.resetAll();
    EXPECT_TRUE(store.audibleRangesForInstance("i1").empty());
}

TEST_F(ActivityMapStoreTest, AnUnchangedBarKeepsItsTimeAndAnyChangedMeasurementRefreshesIt) {
    store.ingest("Bass", "i1", bars({1, 2}));
    store.reconcileArrangementForInstance("i1", {{1, 2}});  // first fingerprint
    clock.advanceSeconds(10);
    auto again = bars({1, 2});
    again[1].crestDb = 3;        // bar 2 changed in its crest only
    again[0].stereoWidth = 0.5;  // not one of the five compared measurements
    store.ingest("Bass", "i1", again);
    // A new arrangement keeps only the bars heard within the last 5 s.
    store.reconcileArrangementForInstance("i1", {{1, 2}, {4, 5}});
    EXPECT_EQ(store.audibleRangesForInstance("i1"), (std::vector<Range>{{2, 2}}));
}

TEST_F(ActivityMapStoreTest, ANameOfSeveralRecentInstancesIsAmbiguousUntilOneGoesQuiet) {
    store.ingest("Bass", "old", bars({1}));
    clock.advanceSeconds(60);
    store.ingest("bass", "new", bars({5}));
    EXPECT_TRUE(store.isAmbiguous("Bass"));
    EXPECT_TRUE(store.audibleRanges("Bass").empty());
    EXPECT_TRUE(store.hasNoData("Bass"));
    EXPECT_FALSE(store.bestListenBar("Bass", std::nullopt));
    clock.advanceSeconds(120);  // "old" last heard 3 minutes ago; "new" 2 minutes ago: neither recent
    EXPECT_TRUE(store.isAmbiguous("Bass"));
    store.ingest("Bass", "new", bars({6}));
    EXPECT_FALSE(store.isAmbiguous("Bass"));
    EXPECT_EQ(store.audibleRanges("Bass"), (std::vector<Range>{{5, 6}}));
}

TEST_F(ActivityMapStoreTest, ReconciliationFollowsTheArrangement) {
    store.ingest("Bass", "i1", bars({1, 2, 10, 11, 12}));
    store.ingest("Bass", "i1", {bar(30, -70)});
    store.reconcileArrangement("Bass", {{1, 8}});
    EXPECT_EQ(store.audibleRanges("Bass"), (std::vector<Range>{{1, 2}, {10, 10}}));
    EXPECT_EQ(store.heardSilentRanges("Bass"), (std::vector<Range>{{30, 30}}));

    // An end moved by 2 is the same arrangement: only the span test runs.
    clock.advanceSeconds(10);
    store.reconcileArrangement("Bass", {{1, 10}});
    store.reconcileArrangement("Bass", {{1, 8}});
    EXPECT_EQ(store.audibleRanges("Bass"), (std::vector<Range>{{1, 2}, {10, 10}}));

    // A start moved by 3 is a new one: old bars go, bars heard in the last 5 s stay.
    store.ingest("Bass", "i1", bars({5}));
    store.reconcileArrangement("Bass", {{4, 8}});
    EXPECT_EQ(store.audibleRanges("Bass"), (std::vector<Range>{{5, 5}}));
    EXPECT_TRUE(store.heardSilentRanges("Bass").empty());

    // An empty span list is a new arrangement but drops nothing by the span test; a span of
    // another shape holds no bar.
    store.ingest("Bass", "i1", bars({40}));
    store.reconcileArrangement("Bass", {});
    EXPECT_EQ(store.audibleRanges("Bass"), (std::vector<Range>{{5, 5}, {40, 40}}));
    store.reconcileArrangement("Bass", {{4, 8, 9}});
    EXPECT_TRUE(store.audibleRanges("Bass").empty());

    store.ingest("Bass", "i1", {bar(50, -70)});
    store.forgetAudibleBars("Bass");
    EXPECT_TRUE(store.audibleRanges("Bass").empty());
    EXPECT_EQ(store.heardSilentRanges("Bass"), (std::vector<Range>{{50, 50}}));
}

TEST_F(ActivityMapStoreTest, BestListenBarStartsTheLoudestRunOutsideTheAvoidedBars) {
    std::vector<BarAnalysisEntry> rows;
    for (int n = 3; n <= 12; ++n) rows.push_back(bar(n, -6, n == 9 ? -8 : (n == 2 ? -1 : -20)));
    rows.push_back(bar(2, -70, 0));  // silent bars are never candidates, however loud their RMS reads
    store.ingest("Keys", "k", rows);
    EXPECT_EQ(store.bestListenBar("Keys", std::nullopt), 3);
    EXPECT_EQ(store.bestListenBar("Keys", std::pair{1, 4}), 9);
    EXPECT_EQ(store.bestListenBar("Keys", std::pair{1, 20}), 9);  // nothing outside: all stay candidates
    rows[6].rmsDbfs = -30;                                        // bar 9 quieter now: all equal at -20
    store.ingest("Keys", "k", rows);
    EXPECT_EQ(store.bestListenBar("Keys", std::pair{10, 20}), 3);
    EXPECT_FALSE(store.bestListenBar("Nothing", std::nullopt));
}

TEST_F(ActivityMapStoreTest, SparseBeatsAreTheSoundingOnesOfBarsAtMostHalfFull) {
    struct Case {
        std::vector<double> beats;
        std::optional<std::vector<int>> expected;
    };
    const std::vector<Case> cases{{{-20, -70, -70, -70}, std::vector<int>{1}},
                                  {{-20, -20, -70, -70}, std::vector<int>{1, 2}},
                                  {{-20, -20, -20, -70}, std::nullopt},
                                  {{-20}, std::nullopt},
                                  {{-70, -70}, std::nullopt}};
    std::vector<BarAnalysisEntry> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto row = bar(static_cast<int>(i + 1), -6);
        row.beatRmsDbfs = cases[i].beats;
        rows.push_back(row);
    }
    auto silent = bar(10, -70);
    silent.beatRmsDbfs = std::vector<double>{-20, -70};
    rows.push_back(silent);
    store.ingest("Hat", "h", rows);
    auto detail = store.sparseBeatDetail("Hat");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        if (cases[i].expected)
            EXPECT_EQ(detail[n], *cases[i].expected) << n;
        else
            EXPECT_FALSE(detail.contains(n)) << n;
    }
    EXPECT_FALSE(detail.contains(10));
}

TEST_F(ActivityMapStoreTest, RecordsAndBarsAreCapped) {
    for (std::size_t i = 0; i < ActivityMapStore::kMaxRecords + 10; ++i) {
        store.ingest("T", "i" + std::to_string(i), bars({1}));
        clock.advanceSeconds(0.01);
    }
    EXPECT_EQ(store.recordCount(), ActivityMapStore::kMaxRecords);
    EXPECT_TRUE(store.audibleRangesForInstance("i0").empty());  // the stalest went first
    EXPECT_FALSE(store.audibleRangesForInstance("i265").empty());

    store.resetAll();
    std::vector<BarAnalysisEntry> many;
    for (int n = 1; n <= static_cast<int>(ActivityMapStore::kMaxBarsPerRecord) + 100; ++n)
        many.push_back(bar(n, -6));
    store.ingest("T", "flood", many);
    EXPECT_EQ(store.barCount(), ActivityMapStore::kMaxBarsPerRecord);
}

}  // namespace
}  // namespace velmora
