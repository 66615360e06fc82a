// The reader against a stream it did not write: ffmpeg's multipart JPEG server (chunked
// transfer encoding, lower-case part headers, no CR LF before the first delimiter).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ffmpeg_camera.h"
#include "reader_fixture.h"

using namespace readertest;
using tstest::FfmpegCamera;

TEST(ReaderFfmpeg, FiftyConsecutiveJpegImages) {
    FfmpegCamera camera;
    ASSERT_TRUE(camera.Listening()) << camera.Log();
    auto reader = ReaderFor(camera.BaseUrl());
    // ffmpeg may listen a moment before it accepts; retry the connection for a few seconds.
    bool connected = false;
    for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
        connected = reader->Connect();
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(connected) << reader->GetErrorCode() << "\n" << camera.Log();
    ASSERT_TRUE(reader->ParseHeaders()) << reader->GetErrorCode();
    ASSERT_TRUE(reader->FindBoundary());
    reader->ClearAfterMarker();
    EXPECT_STREQ(reader->GetMarker(), "ffmpeg");
    for (int n = 0; n < 50; ++n) {
        const Frame frame = Next(*reader);
        ASSERT_TRUE(frame.ok) << "frame " << n << " error " << reader->GetErrorCode();
        ASSERT_GE(frame.bytes.size(), 4u) << "frame " << n;
        EXPECT_EQ(frame.bytes.substr(0, 2), "\xFF\xD8") << "frame " << n;
        EXPECT_EQ(frame.bytes.substr(frame.bytes.size() - 2), "\xFF\xD9") << "frame " << n;
    }
}
