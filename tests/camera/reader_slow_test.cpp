// Slow cameras: pictures further apart than the receive time-out stay on one connection (with
// and without part lengths), while a camera that has shown a fast rate and goes silent is still
// noticed within the receive time-out, and a part that stalls inside is bounded as before.
#include <gtest/gtest.h>

#include <chrono>

#include "reader_fixture.h"

using namespace readertest;
using tstest::MultipartPart;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kHead = Head("multipart/x-mixed-replace;boundary=myboundary");
const std::string kJpeg = std::string("\xFF\xD8", 2) + std::string(300, 'p') + "\xFF\xD9";

// Parts every pauseMs; withLength false leaves out Content-Length, so each image ends only at
// the next marker (the camera sends the marker with the next picture).
std::unique_ptr<tstest::LoopbackServer> SlowCamera(int pauseMs, bool withLength) {
    return std::make_unique<tstest::LoopbackServer>([=](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (!c.Send(kHead)) return;
        for (int n = 0;; ++n) {
            const std::string part =
                withLength ? MultipartPart("myboundary", kJpeg,
                                           {"Content-Length: " + std::to_string(kJpeg.size())})
                           : "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + kJpeg + "\r\n";
            if (!c.Send(part) || !c.Pause(pauseMs)) return;
        }
    });
}

class SlowCameraTest : public ::testing::TestWithParam<bool> {};

TEST_P(SlowCameraTest, PicturesSixSecondsApartStayOnOneConnection) {
    auto camera = SlowCamera(6000, GetParam());
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    const auto start = Clock::now();
    for (int n = 0; n < 3; ++n) {
        const Frame frame = Next(*reader);
        ASSERT_TRUE(frame.ok) << "picture " << n << ": " << reader->GetErrorCode();
        // Without a length the image runs to the marker (the delimiter's CR LF and dashes
        // stay with it, as always).
        EXPECT_EQ(frame.bytes.substr(0, kJpeg.size()), kJpeg);
    }
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(6000 + 5000));
    EXPECT_EQ(camera->Connections(), 1);
    // The longest gap (6 s) now bounds the wait: three times it.
    EXPECT_GE(reader->PictureGapLimitMs(), 17000);
}

INSTANTIATE_TEST_SUITE_P(Reader, SlowCameraTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithLength" : "WithoutLength";
                         });

// A camera that showed 25 pictures a second and goes silent between pictures times out after
// the receive time-out, as before.
TEST(ReaderSlow, FastCameraGoingSilentTimesOutAfterTheReceiveTimeout) {
    auto camera = std::make_unique<tstest::LoopbackServer>([](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(kHead);
        for (int n = 0; n < 4; ++n) {
            c.Send(MultipartPart("myboundary", kJpeg,
                                 {"Content-Length: " + std::to_string(kJpeg.size())}));
            c.Pause(40);
        }
        c.Stall();
    });
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(reader->PictureGapLimitMs(), MjpgReader::kMaxPictureGapMs)
        << "no rate shown yet: the longest wait";
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(Next(*reader).ok);
    EXPECT_EQ(reader->PictureGapLimitMs(), MjpgReader::kReceiveTimeoutMs);
    const auto start = Clock::now();
    EXPECT_FALSE(Next(*reader).ok);
    EXPECT_EQ(reader->GetErrorCode(), DWORD(ERROR_WINHTTP_TIMEOUT));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::milliseconds(9000));
}

}  // namespace
