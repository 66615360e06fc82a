// Kernel shims: events, waits, threads, critical sections, last error, debugger output.
#include <gtest/gtest.h>
#include <tscom/com.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Events, AutoAndManualResetAndInitialState) {
    HANDLE autoEv = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(autoEv && manual);
    // Initially set; one wait takes the signal.
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), DWORD(WAIT_TIMEOUT));
    // A manual-reset event stays set for every waiter until reset.
    EXPECT_EQ(WaitForSingleObject(manual, 10), DWORD(WAIT_TIMEOUT));
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));

    HANDLE both[2] = {autoEv, manual};
    SetEvent(manual);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(autoEv);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), DWORD(WAIT_TIMEOUT));  // taken by the wait-all

    EXPECT_TRUE(CloseHandle(autoEv));
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(Events, AutoResetReleasesExactlyOneWaiterPerSignal) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(ev, 2000) == WAIT_OBJECT_0) ++woken;
        });
    }
    for (int i = 0; i < 4; ++i) {
        SetEvent(ev);
        // Wait until the signal has been taken before the next, so none is lost by merging.
        while (woken.load() < i + 1) Sleep(1);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
    CloseHandle(ev);
}

// Blocking waits on several objects, woken from another thread: any of them, all of them, and
// a time-out that no signal ends.
TEST(Events, WaitOnSeveralIsWokenBySignalsFromAnotherThread) {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {a, b};
    std::thread setter([&] {
        Sleep(20);
        SetEvent(b);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();

    ResetEvent(b);
    std::thread pair([&] {
        SetEvent(a);
        Sleep(20);
        SetEvent(b);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
    pair.join();
    EXPECT_EQ(WaitForSingleObject(a, 0), DWORD(WAIT_TIMEOUT));  // taken by the wait-all
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);        // manual reset: still set

    ResetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30), DWORD(WAIT_TIMEOUT));
    // A wait that timed out left nothing registered: a later signal still works.
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

// One event signalled once wakes one of a single waiter and a multi-object waiter, never both.
TEST(Events, AutoResetSignalGoesToOneOfMixedWaiters) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::thread single([&] {
        if (WaitForSingleObject(ev, 300) == WAIT_OBJECT_0) ++woken;
    });
    std::thread multi([&] {
        HANDLE two[2] = {other, ev};
        if (WaitForMultipleObjects(2, two, FALSE, 300) == WAIT_OBJECT_0 + 1) ++woken;
    });
    Sleep(30);
    SetEvent(ev);
    single.join();
    multi.join();
    EXPECT_EQ(woken.load(), 1);
    CloseHandle(ev);
    CloseHandle(other);
}

DWORD ThreadBody(LPVOID param) {
    auto* ev = static_cast<HANDLE*>(param);
    WaitForSingleObject(*ev, INFINITE);
    SetLastError(1234);  // per thread: never seen by the creator
    return 77;
}

TEST(Threads, HandleSignalsOnExitWithExitCode) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetLastError(5);
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, ThreadBody, &go, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(t, 20), DWORD(WAIT_TIMEOUT));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(GetLastError(), 5u);
    CloseHandle(t);
    CloseHandle(go);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);  // the owner may enter again
    bool other = true;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

void Capture(const char* text, void* ctx) {
    *static_cast<std::string*>(ctx) += text;
}

TEST(DebugOutput, GoesToTheInstalledHook) {
    std::string seen;
    TsSetDebugOutputHook(Capture, &seen);
    OutputDebugStringA("CMD_RUN\n");
    OutputDebugStringW(u"Starting Connect...");
    OutputDebugStringA(nullptr);
    TsSetDebugOutputHook(nullptr, nullptr);
    OutputDebugStringA("not captured");
    EXPECT_EQ(seen, "CMD_RUN\nStarting Connect...");
}

// A handle value names its object only while it is open: after CloseHandle every call on it
// fails with ERROR_INVALID_HANDLE, a second close included, and it never comes to name a newer
// object (even one the allocator placed where the old one was).
TEST(Handles, ClosedHandleIsInvalidAndNeverAliasesANewerObject) {
    HANDLE old = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(old);
    ASSERT_TRUE(CloseHandle(old));

    SetLastError(0);
    EXPECT_FALSE(CloseHandle(old));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(SetEvent(old));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(old));
    EXPECT_EQ(WaitForSingleObject(old, 0), WAIT_FAILED);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(old, &code));

    std::vector<HANDLE> newer;
    for (int i = 0; i < 64; ++i) {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(h);
        EXPECT_NE(h, old);
        newer.push_back(h);
    }
    EXPECT_FALSE(SetEvent(old));  // signals none of the newer events
    for (HANDLE h : newer) {
        EXPECT_EQ(WaitForSingleObject(h, 0), DWORD(WAIT_TIMEOUT));
        EXPECT_TRUE(CloseHandle(h));
    }
}

// A wait in progress keeps its object when another thread closes the handle: it ends at its
// time-out (or at a signal given before the close), never on freed memory.
TEST(Handles, CloseDuringAWaitLeavesTheWaitWhole) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(ev && other);
    std::atomic<DWORD> single{0}, several{0};
    std::thread a([&] { single = WaitForSingleObject(ev, 300); });
    std::thread b([&] {
        HANDLE both[2] = {ev, other};
        several = WaitForMultipleObjects(2, both, FALSE, 300);
    });
    Sleep(50);
    EXPECT_TRUE(CloseHandle(ev));
    a.join();
    b.join();
    EXPECT_EQ(single.load(), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(several.load(), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(CloseHandle(other));
}

// A thread's handle may be closed while the thread runs; the thread ends normally.
TEST(Handles, ThreadHandleClosedBeforeTheThreadEnds) {
    static HANDLE go;
    go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static HANDLE doneEvent;
    doneEvent = done;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            WaitForSingleObject(go, INFINITE);
            SetEvent(doneEvent);
            return 7;
        },
        nullptr, 0, nullptr);
    ASSERT_TRUE(t);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_FALSE(CloseHandle(t));
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    CloseHandle(go);
    CloseHandle(done);
}

// A thread made by CreateThread traces under its maker's tag; a tag set there stays its own.
DWORD TaggedBody(LPVOID arg) {
    auto* seen = static_cast<std::string*>(arg);
    OutputDebugStringA("worker\n");
    TsSetThreadTraceTag("other");
    OutputDebugStringA("retagged\n");
    *seen += std::string("[end ") + TsThreadTraceTag() + "]";
    return 0;
}

void CaptureTagged(const char* text, void* seen) {
    *static_cast<std::string*>(seen) += std::string(TsThreadTraceTag()) + ": " + text;
}

TEST(DebugOutput, ThreadsInheritTheirMakersTraceTag) {
    std::string seen;
    TsSetDebugOutputHook(CaptureTagged, &seen);
    TsSetThreadTraceTag("door");
    HANDLE t = CreateThread(nullptr, 0, TaggedBody, &seen, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    CloseHandle(t);
    OutputDebugStringA("maker\n");
    TsSetThreadTraceTag(nullptr);
    OutputDebugStringA("untagged\n");
    TsSetDebugOutputHook(nullptr, nullptr);
    EXPECT_EQ(seen, "door: worker\nother: retagged\n[end other]door: maker\n: untagged\n");
}

}  // namespace
