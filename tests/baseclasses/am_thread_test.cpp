// CAMThread: command round trips, looking for commands between steps, exit on a command.
#include <gtest/gtest.h>
#include <tsbase/am_thread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kExit = 100;
constexpr DWORD kStream = 101;  // start doing steps, looking for commands between them
constexpr DWORD kSteps = 102;   // reply with the number of steps done so far

// Echoes every command + 1; kStream makes it work in steps with CheckRequest between them;
// kExit makes ThreadProc return.
class EchoThread : public CAMThread {
  public:
    ~EchoThread() override {
        if (ThreadExists()) {
            CallWorker(kExit);
            Close();
        }
    }
    std::atomic<int> steps{0};
    std::atomic<int> checksSeen{0};

  protected:
    DWORD ThreadProc() override {
        bool streaming = false;
        for (;;) {
            DWORD cmd;
            if (streaming) {
                ++steps;
                Sleep(1);
                if (!CheckRequest(&cmd)) continue;
                // The command stays pending until answered.
                DWORD again = 0;
                if (CheckRequest(&again) && again == cmd && GetRequest() == cmd) ++checksSeen;
            } else {
                cmd = GetRequest();
            }
            switch (cmd) {
                case kExit:
                    Reply(0);
                    return 7;
                case kStream:
                    streaming = true;
                    Reply(0);
                    break;
                case kSteps:
                    Reply(DWORD(steps.load()));
                    break;
                default:
                    Reply(cmd + 1);
            }
        }
    }
};

TEST(AMThread, CommandsAreAnsweredInOrder) {
    EchoThread t;
    ASSERT_TRUE(t.Create());
    EXPECT_TRUE(t.ThreadExists());
    EXPECT_FALSE(t.Create()) << "a second thread must not start";
    for (DWORD i = 1000; i < 1200; ++i) EXPECT_EQ(t.CallWorker(i), i + 1);
}

TEST(AMThread, WithoutThreadCallWorkerFails) {
    EchoThread t;
    EXPECT_FALSE(t.ThreadExists());
    EXPECT_EQ(t.CallWorker(1), DWORD(E_FAIL));
}

TEST(AMThread, CheckRequestSeesCommandsBetweenSteps) {
    EchoThread t;
    ASSERT_TRUE(t.Create());
    ASSERT_EQ(t.CallWorker(kStream), 0u);
    // Steps run without any command waiting.
    while (t.steps.load() < 5) Sleep(1);
    DWORD before = t.CallWorker(kSteps);
    EXPECT_GE(before, 5u);
    while (DWORD(t.steps.load()) < before + 3) Sleep(1);
    EXPECT_GT(t.CallWorker(kSteps), before);
    EXPECT_EQ(t.CallWorker(41), 42u);
    EXPECT_EQ(t.checksSeen.load(), 3);
}

TEST(AMThread, ConcurrentCallersEachGetTheirOwnReply) {
    EchoThread t;
    ASSERT_TRUE(t.Create());
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            for (DWORD i = 0; i < 100; ++i) {
                DWORD v = 1000 + DWORD(c) * 1000 + i;
                if (t.CallWorker(v) != v + 1) ++wrong;
            }
        });
    }
    for (auto& th : callers) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(AMThread, ThreadExitsOnCommandAndCanBeCreatedAgain) {
    EchoThread t;
    ASSERT_TRUE(t.Create());
    EXPECT_EQ(t.CallWorker(kExit), 0u);
    // Ended, but not closed: it still counts as existing, and a command finds nobody to answer.
    EXPECT_TRUE(t.ThreadExists());
    EXPECT_EQ(t.CallWorker(5), DWORD(E_FAIL));
    t.Close();
    EXPECT_FALSE(t.ThreadExists());
    ASSERT_TRUE(t.Create());
    EXPECT_EQ(t.CallWorker(5), 6u) << "the stale command must not reach the new thread";
    EXPECT_EQ(t.CallWorker(kExit), 0u);
    t.Close();
}

}  // namespace
