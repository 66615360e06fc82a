// The system reference clock: monotonic shared time, one-shot and periodic advise requests.
#include <gtest/gtest.h>
#include <tsdshow/dshow.h>

#include "fake_filters.h"

using testing_dshow::Create;

namespace {

ComPtr<IReferenceClock> NewClock() {
    return Create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
}

TEST(SystemClock, TimeIsMonotonicAndSharedByInstances) {
    auto a = NewClock();
    auto b = NewClock();
    ASSERT_TRUE(a && b);
    // The reads go a, b, a. Comparing t1 with t2 across instances works only if both clocks count
    // from the same origin; equality is allowed because two quick reads may fall on one tick.
    REFERENCE_TIME t1, t2, t3;
    ASSERT_EQ(a->GetTime(&t1), S_OK);
    ASSERT_EQ(b->GetTime(&t2), S_OK);
    Sleep(20);
    ASSERT_EQ(a->GetTime(&t3), S_OK);
    EXPECT_LE(t1, t2);
    // 100-ns units: 20 ms is at least 200000.
    EXPECT_GE(t3 - t2, 200000);
    EXPECT_EQ(a->GetTime(nullptr), E_POINTER);
}

TEST(SystemClock, AdviseTimeSetsTheEventOnceDue) {
    auto clock = NewClock();
    // An auto-reset event that starts unsignalled, so a successful wait proves a signal arrived
    // and consumes it.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    REFERENCE_TIME now;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    // The due time is the sum of the first two arguments, now + 100000, which is 10 ms ahead.
    ASSERT_EQ(clock->AdviseTime(now, 100000, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    REFERENCE_TIME after;
    clock->GetTime(&after);
    EXPECT_GE(after, now + 100000);
    // A fired one-shot request is gone.
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    CloseHandle(event);
}

TEST(SystemClock, UnadviseCancelsAPendingRequest) {
    auto clock = NewClock();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    REFERENCE_TIME now;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    // 600000000 units are 60 seconds, so the request is still pending when it is cancelled. The
    // second Unadvise finds nothing and returns S_FALSE.
    ASSERT_EQ(clock->AdviseTime(now, 600000000, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
    EXPECT_EQ(WaitForSingleObject(event, 50), DWORD(WAIT_TIMEOUT));
    CloseHandle(event);
}

TEST(SystemClock, AdvisePeriodicSignalsEveryPeriod) {
    auto clock = NewClock();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    REFERENCE_TIME now;
    clock->GetTime(&now);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdvisePeriodic(now, 50000, reinterpret_cast<HSEMAPHORE>(event), &cookie),
              S_OK);
    // The period of 50000 units is 5 ms. Each wait resets the event, so three successes need three
    // separate signals.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(clock->Unadvise(cookie), S_OK);
    CloseHandle(event);
}

TEST(SystemClock, RejectsBadAdviseArguments) {
    auto clock = NewClock();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD_PTR cookie;
    // A due time of 0 + 0 is refused because it is not positive. The calls after it break one rule
    // each: no event, no place for the cookie, and a period of 0.
    EXPECT_EQ(clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(event), &cookie), E_INVALIDARG);
    EXPECT_EQ(clock->AdviseTime(1000, 0, 0, &cookie), E_INVALIDARG);
    EXPECT_EQ(clock->AdviseTime(1000, 0, reinterpret_cast<HEVENT>(event), nullptr), E_POINTER);
    EXPECT_EQ(clock->AdvisePeriodic(1000, 0, reinterpret_cast<HSEMAPHORE>(event), &cookie),
              E_INVALIDARG);
    CloseHandle(event);
}

}  // namespace
