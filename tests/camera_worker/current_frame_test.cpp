// CurrentFrame: the stamps of published pictures, the camera numbering, the new-picture event,
// and a reader that waits for a picture being made.
#include <gtest/gtest.h>
#include <tscamera/current_frame.h>
#include <tscom/kernel.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Gdiplus;

namespace {

class CurrentFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    void TearDown() override { GdiplusShutdown(token_); }
    static OwnedBitmap Picture(INT width) {
        GpBitmap* b = nullptr;
        EXPECT_EQ(GdipCreateBitmapFromScan0(width, 2, 0, PixelFormat24bppRGB, nullptr, &b), Ok);
        return OwnedBitmap(b);
    }
    static UINT WidthOfCurrent(CurrentFrame& frame) {
        return frame.ReadCurrent([](GpBitmap* p, const FrameStamp&) {
            UINT w = 0;
            if (p) GdipGetImageWidth(p, &w);
            return w;
        });
    }

    ULONG_PTR token_ = 0;
};

TEST_F(CurrentFrameTest, StampsCountReplacementsAndCameraPictures) {
    CurrentFrame frame;
    ASSERT_TRUE(frame.Ok());
    EXPECT_EQ(frame.Stamp().llSerial, 0);
    EXPECT_EQ(WidthOfCurrent(frame), 0u);
    EXPECT_EQ(WaitForSingleObject(frame.NewPictureEvent(), 0), WAIT_TIMEOUT);

    frame.Publish(Picture(4), false);
    frame.Publish(Picture(5), false);
    EXPECT_EQ(WaitForSingleObject(frame.NewPictureEvent(), 0), WAIT_OBJECT_0);
    FrameStamp s = frame.Stamp();
    EXPECT_EQ(s.llSerial, 2);
    EXPECT_FALSE(s.bStatus);
    EXPECT_EQ(s.llCameraFrame, 2);
    EXPECT_EQ(frame.CameraPictures(), 2);
    EXPECT_EQ(WidthOfCurrent(frame), 5u);

    // A status picture keeps the number of the last camera picture; none at all still counts.
    frame.Publish(nullptr, true);
    s = frame.Stamp();
    EXPECT_EQ(s.llSerial, 3);
    EXPECT_TRUE(s.bStatus);
    EXPECT_EQ(s.llCameraFrame, 2);
    EXPECT_EQ(WidthOfCurrent(frame), 0u);

    frame.RestartCameraCount();
    EXPECT_EQ(frame.CameraPictures(), 0);
    frame.Publish(Picture(6), false);
    s = frame.Stamp();
    EXPECT_EQ(s.llSerial, 4);
    EXPECT_EQ(s.llCameraFrame, 1);
}

TEST_F(CurrentFrameTest, AReaderWaitsForAPictureBeingMade) {
    CurrentFrame frame;
    frame.Publish(Picture(4), false);
    std::atomic<bool> making{false};
    std::thread worker([&] {
        frame.PublishMade(
            [&] {
                making = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return Picture(7);
            },
            true);
    });
    while (!making) std::this_thread::yield();
    // The old picture is not copied while the new one is made.
    EXPECT_EQ(WidthOfCurrent(frame), 7u);
    worker.join();
    EXPECT_TRUE(frame.Stamp().bStatus);
}

}  // namespace
