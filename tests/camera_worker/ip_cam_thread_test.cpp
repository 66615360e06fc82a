// The camera worker against loopback cameras: commands and replies, the status pictures of each
// failure (compared byte for byte with freshly rendered ones), reconnection, camera frames, new
// settings while streaming, and a consumer that is never held up by the network.
#include <gtest/gtest.h>
#include <tscamera/frame_decoder.h>
#include <tscamera/ip_cam_thread.h>
#include <tscamera/status_frame.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hostile_camera.h"
#include "jpeg_files.h"
#include "loopback_server.h"
#include "tscom/strings.h"
#include "wait_until.h"

using namespace Gdiplus;
using tstest::HostileCamera;
using tstest::Hostility;
using tstest::LoopbackServer;
using tstest::ServerConnection;
using tstest::WaitUntil;

namespace {

using Frame = std::vector<BYTE>;

const std::string kBoundary = "myboundary";

std::string StreamHead() {
    return tstest::MultipartStreamHead(kBoundary);
}

// Sends parts of jpeg every 40 ms until the peer or the server goes.
void StreamParts(ServerConnection& c, const std::vector<BYTE>& jpeg) {
    tstest::StreamJpegParts(c, kBoundary, std::string(jpeg.begin(), jpeg.end()), 40);
}

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        ASSERT_EQ(GdipCreateBitmapFromScan0(320, 240, 0, PixelFormat24bppRGB, nullptr, &canvas_),
                  Ok);
    }
    void TearDown() override {
        EndWorker();
        GdipDisposeImage(canvas_);
        GdiplusShutdown(token_);
    }

    // Ends the worker without waiting for its camera.
    void EndWorker() {
        if (!worker_) return;
        worker_->AbortConnection();
        EXPECT_EQ(worker_->CallWorker(CMD_EXIT), 0u);
        worker_->Close();
        worker_.reset();
    }

    // A worker (a plain one unless given) with its thread started and CMD_INIT answered,
    // pointed at url.
    void StartWorker(const std::string& url, const std::u16string& path = u"MJPEG.CGI",
                     std::unique_ptr<ipCamThread> worker = nullptr) {
        worker_ = worker ? std::move(worker) : std::make_unique<ipCamThread>();
        ASSERT_EQ(worker_->SetCameraSettings(TsUtf8ToUtf16(url).c_str(), u"user", u"secret",
                                             path.c_str()),
                  S_OK);
        ASSERT_TRUE(worker_->Create());
        ASSERT_EQ(worker_->CallWorker(CMD_INIT), 0u);
    }

    Frame Copy() {
        Frame frame(CAMERA_FRAME_BYTES, 0x5A);
        worker_->CopyFrame(frame.data(), DWORD(frame.size()));
        return frame;
    }

    // The status picture the worker should show, rendered here.
    Frame Status(LONG state, LPCWSTR error) {
        Frame frame(CAMERA_FRAME_BYTES);
        GpBitmap* picture = RenderStatusFrame(canvas_, StatusStateText(state), error);
        EXPECT_NE(picture, nullptr);
        BitmapData data{};
        GdipBitmapLockBits(picture, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data);
        for (int y = 0; y < 240; ++y)
            std::memcpy(&frame[y * 960], static_cast<BYTE*>(data.Scan0) + y * data.Stride, 960);
        GdipBitmapUnlockBits(picture, &data);
        GdipDisposeImage(picture);
        return frame;
    }

    bool Shows(const Frame& want, int ms) {
        return WaitUntil([&] { return Copy() == want; }, ms);
    }

    // True when the frame is the reference picture (upright when shown bottom-up).
    static bool IsReference(const Frame& frame) {
        for (int y : {60, 180})
            for (int x : {80, 240}) {
                BYTE want[3];
                tstest::ReferenceColour(320, 240, x, y, want);
                const BYTE* p = &frame[(size_t(239 - y) * 320 + x) * 3];
                for (int i = 0; i < 3; ++i)
                    if (std::abs(int(p[i]) - int(want[i])) > 24) return false;
            }
        return true;
    }

    ULONG_PTR token_ = 0;
    GpBitmap* canvas_ = nullptr;
    std::unique_ptr<ipCamThread> worker_;
};

// A worker whose decoding waits until the test lets it go on (at most 5 s).
class HeldDecodeWorker : public ipCamThread {
  public:
    std::atomic<bool> decoding{false};
    std::atomic<bool> release{false};

  protected:
    OwnedBitmap DecodeFrame(const BYTE* pImage, DWORD cbImage) TS_REQUIRES(m_worker) override {
        decoding = true;
        WaitUntil([&] { return release.load(); }, 5000);
        return ipCamThread::DecodeFrame(pImage, cbImage);
    }
};

}  // namespace

TEST_F(WorkerTest, CopyFrameBeforeRunLeavesTheBufferAlone) {
    StartWorker("http://127.0.0.1:" + std::to_string(tstest::UnusedPort()) + "/");
    Frame frame(CAMERA_FRAME_BYTES, 0x5A);
    EXPECT_FALSE(worker_->CopyFrame(frame.data(), DWORD(frame.size())));
    EXPECT_EQ(frame, Frame(CAMERA_FRAME_BYTES, 0x5A));
    EXPECT_FALSE(worker_->CopyFrame(nullptr, CAMERA_FRAME_BYTES));
    // An unknown command is answered with 1 and changes nothing.
    EXPECT_EQ(worker_->CallWorker(7), 1u);
    EXPECT_EQ(worker_->CallWorker(CMD_INIT), 0u);
    EXPECT_FALSE(worker_->CopyFrame(frame.data(), DWORD(frame.size())));
    EXPECT_EQ(worker_->GetConnectionState(), 0);
}

// Right after CMD_RUN the state-0 picture is current; the camera here accepts and never
// answers, so nothing replaces it for the receive time-out.
TEST_F(WorkerTest, StateZeroPictureRightAfterRun) {
    LoopbackServer camera([](ServerConnection& c) { c.Stall(); });
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    EXPECT_EQ(Copy(), Status(0, nullptr));
    // An unknown command while streaming: answered with 1, streaming goes on.
    EXPECT_EQ(worker_->CallWorker(42), 1u);
}

TEST_F(WorkerTest, RefusedPortShowsConnectionFailed) {
    StartWorker("http://127.0.0.1:" + std::to_string(tstest::UnusedPort()) + "/");
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    EXPECT_TRUE(Shows(Status(1, u"Connection failed"), 3000));
    EXPECT_EQ(worker_->GetConnectionState(), 1);
}

// A wrong password (401) fails the header check; each failed attempt is followed by a new one
// about 530 ms later.
TEST_F(WorkerTest, UnauthorisedShowsLoginFailedAndRetries) {
    LoopbackServer camera([](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(tstest::ResponseHead("HTTP/1.1 401 Unauthorized", {"Content-Length: 0"}));
        c.Close();
    });
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    EXPECT_TRUE(Shows(Status(2, u"Login failed"), 3000));
    EXPECT_TRUE(WaitUntil([&] { return camera.Connections() >= 3; }, 5000));
    // Paced by the pause: not a burst of attempts.
    EXPECT_LE(camera.Connections(), 8);
}

TEST_F(WorkerTest, NoBoundaryShowsStateThreeAndSaysSo) {
    LoopbackServer camera([](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(tstest::ResponseHead("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}));
        c.Stall();
    });
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    EXPECT_TRUE(Shows(Status(3, u"No multipart boundary in Content-Type"), 3000));
    EXPECT_TRUE(WaitUntil([&] { return camera.Connections() >= 2; }, 3000));
}

// Camera frames of every size become upright 320 x 240 frames; a destination too small for a
// frame is left alone.
TEST_F(WorkerTest, StreamsCameraFramesOfEverySize) {
    for (auto [width, height] : {std::pair{320, 240}, {640, 480}, {1280, 720}}) {
        const auto jpeg = tstest::FfmpegJpeg(width, height);
        ASSERT_FALSE(jpeg.empty());
        LoopbackServer camera([&jpeg](ServerConnection& c) {
            if (c.ReadRequest().empty()) return;
            if (c.Send(StreamHead())) StreamParts(c, jpeg);
        });
        StartWorker(camera.Url());
        ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
        EXPECT_TRUE(WaitUntil([&] { return IsReference(Copy()); }, 3000)) << width << "x" << height;
        EXPECT_EQ(worker_->GetConnectionState(), 4);
        std::vector<BYTE> small(CAMERA_FRAME_BYTES - 1, 0x33);
        EXPECT_FALSE(worker_->CopyFrame(small.data(), DWORD(small.size())));
        EXPECT_EQ(small, std::vector<BYTE>(CAMERA_FRAME_BYTES - 1, 0x33));
        if (width == 1280) {
            // Letterboxed: 30 black rows at the top and the bottom.
            const Frame frame = Copy();
            EXPECT_EQ(frame[(size_t(239 - 10) * 320 + 160) * 3 + 0], 0);
            EXPECT_EQ(frame[(size_t(239 - 230) * 320 + 160) * 3 + 0], 0);
        }
        EXPECT_EQ(worker_->CallWorker(CMD_STOP), 0u);
        EXPECT_EQ(worker_->CallWorker(CMD_EXIT), 0u);
        worker_->Close();
        worker_.reset();
    }
}

// A camera that showed its rate and stops sending: after the receive time-out the time-out
// picture, then a new connection.
TEST_F(WorkerTest, StallPastReceiveTimeoutShowsTimedOutThenReconnects) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    const std::string data(jpeg.begin(), jpeg.end());
    std::atomic<int> connection{0};
    LoopbackServer camera([&](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (++connection > 1) {
            c.Stall();
            return;
        }
        c.Send(StreamHead());
        for (int n = 0; n < 3; ++n) {
            c.Send(tstest::MultipartPart(kBoundary, data,
                                         {"Content-Length: " + std::to_string(data.size())}));
            c.Pause(40);
        }
        c.Stall();
    });
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    EXPECT_TRUE(WaitUntil([&] { return IsReference(Copy()); }, 3000));
    EXPECT_TRUE(Shows(Status(4, u"HTTP connection timed out"), 8000));
    EXPECT_TRUE(WaitUntil([&] { return connection >= 2; }, 3000));
}

// An image that does not decode: the status picture, a new connection. While the worker then
// waits on the network, CopyFrame still returns at once with the picture from before.
TEST_F(WorkerTest, UndecodableImageShowsStatusAndReconnects) {
    std::atomic<int> connection{0};
    LoopbackServer camera([&](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (++connection > 1) {
            c.Stall();  // the worker waits up to its receive time-out
            return;
        }
        c.Send(StreamHead() +
               tstest::MultipartPart(kBoundary, "this is no JPEG", {"Content-Length: 15"}));
        c.Stall();
    });
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    const Frame undecodable = Status(4, nullptr);
    EXPECT_TRUE(Shows(undecodable, 3000));
    ASSERT_TRUE(WaitUntil([&] { return connection >= 2; }, 3000));
    // The worker is now in its connection step, blocked on the silent camera.
    EXPECT_EQ(Copy(), undecodable);
    EXPECT_EQ(worker_->GetConnectionState(), 1);
}

// CMD_STOP while the worker waits on a silent camera is answered once that step ends; the
// current frame stays available and no further connection is made.
TEST_F(WorkerTest, StopWhileConnecting) {
    LoopbackServer camera([](ServerConnection& c) { c.Stall(); });
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    ASSERT_TRUE(WaitUntil([&] { return camera.Connections() >= 1; }, 3000));
    EXPECT_EQ(worker_->CallWorker(CMD_STOP), 0u);
    EXPECT_TRUE(worker_->CopyFrame(Frame(CAMERA_FRAME_BYTES).data(), CAMERA_FRAME_BYTES));
    const Frame after = Copy();
    const int connections = camera.Connections();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(camera.Connections(), connections);
    EXPECT_EQ(Copy(), after);
    // A later CMD_RUN starts over with a new reader.
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    EXPECT_TRUE(WaitUntil([&] { return camera.Connections() > connections; }, 3000));
}

// Decoding holds neither the frame gate nor the worker lock: while a decode is in progress the
// consumer copies the picture from before at once; the decoded frame replaces it afterwards.
TEST_F(WorkerTest, DecodingNeverHoldsUpTheConsumer) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    LoopbackServer camera([&jpeg](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (c.Send(StreamHead())) StreamParts(c, jpeg);
    });
    auto held = std::make_unique<HeldDecodeWorker>();
    HeldDecodeWorker* worker = held.get();
    StartWorker(camera.Url(), u"MJPEG.CGI", std::move(held));
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    ASSERT_TRUE(WaitUntil([&] { return worker->decoding.load(); }, 3000));

    std::atomic<bool> copied{false};
    Frame during;
    std::thread consumer([&] {
        during = Copy();
        copied = true;
    });
    // Within a fraction of the 5 s the decode is held for.
    EXPECT_TRUE(WaitUntil([&] { return copied.load(); }, 2000));
    worker->release = true;
    consumer.join();
    EXPECT_EQ(during, Status(0, nullptr)) << "the picture from before the decode";
    EXPECT_TRUE(WaitUntil([&] { return IsReference(Copy()); }, 3000));
}

// A stop that closes the connection first ends within the worker's current step whatever the
// camera does: blocked in the headers, trickled header lines, a trickled image. The frame from
// before the stop stays, nothing connects until the next CMD_RUN, which starts over.
TEST_F(WorkerTest, AbortedStopEndsAtOnceWhateverTheCameraDoes) {
    for (Hostility hostility :
         {Hostility::kSilent, Hostility::kDripHeaders, Hostility::kDripBody}) {
        SCOPED_TRACE(tstest::HostilityName(hostility));
        LoopbackServer camera(HostileCamera(hostility));
        StartWorker(camera.Url());
        ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
        const LONG blockedIn = hostility == Hostility::kDripBody ? 4 : 1;
        ASSERT_TRUE(WaitUntil([&] { return worker_->GetConnectionState() == blockedIn; }, 3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the blocking call
        const Frame before = Copy();

        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            worker_->AbortConnection();
            EXPECT_EQ(worker_->CallWorker(CMD_STOP), 0u);
            stopped = true;
        });
        // Well within one receive time-out (5 s), which a stop without the abort waits for.
        EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, 2000));
        stopper.join();
        EXPECT_EQ(Copy(), before);
        const int connections = camera.Connections();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(camera.Connections(), connections);

        ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
        EXPECT_TRUE(WaitUntil([&] { return camera.Connections() > connections; }, 3000));
        EndWorker();
    }
}

// Between a stop's abort and the stop itself the worker takes no step: new settings arriving
// then neither start a reader nor replace the current frame, and nothing connects.
TEST_F(WorkerTest, AfterAnAbortNothingHappensUntilTheStop) {
    LoopbackServer first(HostileCamera(Hostility::kDripBody));
    LoopbackServer second([](ServerConnection& c) { c.Stall(); });
    StartWorker(first.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    ASSERT_TRUE(WaitUntil([&] { return worker_->GetConnectionState() == 4; }, 3000));
    worker_->AbortConnection();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the read ends
    const FrameStamp before = worker_->GetFrameStamp();
    ASSERT_EQ(worker_->SetCameraSettings(TsUtf8ToUtf16(second.Url()).c_str(), u"user", u"secret",
                                         u"MJPEG.CGI"),
              S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(worker_->GetFrameStamp().llSerial, before.llSerial) << "no status step";
    EXPECT_EQ(second.Connections(), 0);
    EXPECT_EQ(first.Connections(), 1);
    EXPECT_EQ(worker_->CallWorker(CMD_STOP), 0u);
    // The next run takes the new settings.
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    EXPECT_TRUE(WaitUntil([&] { return second.Connections() >= 1; }, 3000));
}

// A worker destroyed while it streams from a camera that trickles its image ends at once too.
TEST_F(WorkerTest, DestroyingAStreamingWorkerEndsAtOnce) {
    LoopbackServer camera(HostileCamera(Hostility::kDripBody));
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    ASSERT_TRUE(WaitUntil([&] { return worker_->GetConnectionState() == 4; }, 3000));
    std::atomic<bool> gone{false};
    std::thread destroyer([&] {
        worker_.reset();
        gone = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return gone.load(); }, 2000));
    destroyer.join();
}

// Response headers must be complete one receive time-out after the request, and a part within
// twice that; a camera trickling either is timed out and connected to anew.
TEST_F(WorkerTest, TricklingCameraTimesOutAndReconnects) {
    struct Case {
        Hostility hostility;
        LONG state;
        int withinMs;
    };
    for (const Case& c : {Case{Hostility::kDripHeaders, 1, 5000 + 2000},
                          Case{Hostility::kDripBody, 4, MjpgReader::kPartTimeoutMs + 2000}}) {
        SCOPED_TRACE(tstest::HostilityName(c.hostility));
        LoopbackServer camera(HostileCamera(c.hostility));
        StartWorker(camera.Url());
        ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
        EXPECT_TRUE(Shows(Status(c.state, u"HTTP connection timed out"), c.withinMs));
        EXPECT_TRUE(WaitUntil([&] { return camera.Connections() >= 2; }, 2000));
        EndWorker();
    }
}

// New settings while streaming: a new reader, and the next connection goes to the new camera
// with the new path and credentials. Values too long for their field are refused.
TEST_F(WorkerTest, NewSettingsWhileStreamingReconnectWithThem) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    auto serve = [&jpeg](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (c.Send(StreamHead())) StreamParts(c, jpeg);
    };
    LoopbackServer first(serve), second(serve);
    StartWorker(first.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    ASSERT_TRUE(WaitUntil([&] { return IsReference(Copy()); }, 3000));

    const std::u16string longUrl(1024, u'x'), longPath(256, u'p');
    EXPECT_EQ(worker_->SetCameraSettings(longUrl.c_str(), u"a", u"b", u"c"), E_INVALIDARG);
    EXPECT_EQ(worker_->SetCameraSettings(TsUtf8ToUtf16(second.Url()).c_str(), u"a", u"b",
                                         longPath.c_str()),
              E_INVALIDARG);
    EXPECT_EQ(worker_->SetCameraSettings(nullptr, u"a", u"b", u"c"), E_POINTER);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(second.Connections(), 0);
    EXPECT_EQ(first.Connections(), 1);

    ASSERT_EQ(worker_->SetCameraSettings(TsUtf8ToUtf16(second.Url()).c_str(), u"admin", u"pw2",
                                         u"video.cgi"),
              S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !second.Requests().empty(); }, 3000));
    const std::string request = second.Requests()[0];
    EXPECT_NE(request.find("GET /video.cgi"), std::string::npos) << request;
    // Basic admin:pw2
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46cHcy"), std::string::npos) << request;
    EXPECT_TRUE(WaitUntil([&] { return IsReference(Copy()); }, 3000));
    EXPECT_EQ(first.Connections(), 1);
}

// What the capture pin paces itself by: the new-frame event is set for every replaced frame, the
// stamp's serial grows and tells status pictures from camera pictures (numbered from 1 at each
// CMD_RUN), and the state sink hears each change of state once, in order.
// A consumer now and then late by more than a camera interval (as under load) still gets every
// camera picture: the worker, ahead of the camera, holds the next picture until the current one
// was copied.
TEST_F(WorkerTest, ConsumerLateByAMomentMissesNoPicture) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    LoopbackServer camera([&jpeg](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (c.Send(StreamHead())) StreamParts(c, jpeg);
    });
    StartWorker(camera.Url());
    ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
    Frame frame(CAMERA_FRAME_BYTES);
    std::vector<LONGLONG> copied;
    int late = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        if (WaitForSingleObject(worker_->GetFrameEvent(), 1000) != WAIT_OBJECT_0) continue;
        const FrameStamp now = worker_->GetFrameStamp();
        if (now.bStatus || now.llCameraFrame == 0) continue;
        // Every third picture is copied 55 ms after it came: the next one is due after 40.
        if (now.llCameraFrame % 3 == 0) {
            ++late;
            std::this_thread::sleep_for(std::chrono::milliseconds(55));
        }
        FrameStamp stamp;
        ASSERT_TRUE(worker_->CopyFrame(frame.data(), DWORD(frame.size()), &stamp));
        if (copied.empty() || stamp.llCameraFrame != copied.back())
            copied.push_back(stamp.llCameraFrame);
    }
    ASSERT_GE(copied.size(), 30u);
    ASSERT_GE(late, 10);
    int missed = 0;
    for (size_t i = 1; i < copied.size(); ++i) missed += int(copied[i] - copied[i - 1] - 1);
    EXPECT_LE(missed, 2) << "of " << copied.size() << " pictures, " << late << " copied late";
}

TEST_F(WorkerTest, FrameStampsEventAndStateChanges) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    LoopbackServer camera([&jpeg](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (c.Send(StreamHead())) StreamParts(c, jpeg);
    });
    struct States {
        std::mutex mutex;
        std::vector<LONG> seen;
        static void Sink(void* context, LONG state, DWORD) {
            auto* self = static_cast<States*>(context);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->seen.push_back(state);
        }
    } states;
    auto worker = std::make_unique<ipCamThread>();
    worker->SetStateSink(&States::Sink, &states);
    StartWorker(camera.Url(), u"MJPEG.CGI", std::move(worker));
    EXPECT_EQ(worker_->GetFrameStamp().llSerial, 0) << "no frame before CMD_RUN";

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const LONGLONG before = worker_->GetFrameStamp().llSerial;
        ASSERT_EQ(worker_->CallWorker(CMD_RUN), 0u);
        FrameStamp stamp = worker_->GetFrameStamp();
        EXPECT_GT(stamp.llSerial, before);
        EXPECT_TRUE(stamp.bStatus) << "the state picture of CMD_RUN";
        EXPECT_EQ(stamp.llCameraFrame, 0);
        // Waiting on the event alone reaches camera picture 3 (a wake may find a stamp already
        // seen, from a frame replaced before the last look); serials never go back.
        LONGLONG serial = stamp.llSerial;
        while (stamp.llCameraFrame < 3) {
            ASSERT_EQ(WaitForSingleObject(worker_->GetFrameEvent(), 5000), WAIT_OBJECT_0);
            stamp = worker_->GetFrameStamp();
            EXPECT_GE(stamp.llSerial, serial);
            serial = stamp.llSerial;
        }
        EXPECT_FALSE(stamp.bStatus);
        FrameStamp copied;
        Frame frame(CAMERA_FRAME_BYTES);
        ASSERT_TRUE(worker_->CopyFrame(frame.data(), DWORD(frame.size()), &copied));
        EXPECT_GE(copied.llSerial, serial) << "the stamp of the picture copied";
        EXPECT_GE(worker_->GetCameraFrameCount(), 3);
        EXPECT_EQ(worker_->GetLastErrorCode(), 0u);
        EXPECT_EQ(worker_->CallWorker(CMD_STOP), 0u);
    }
    std::lock_guard<std::mutex> lock(states.mutex);
    EXPECT_EQ(states.seen, (std::vector<LONG>{1, 2, 3, 4, 1, 2, 3, 4}));
}

// A worker made before GDI+ is started has no canvas, so its status steps have no picture to
// show. They still stamp the frame as a status one and set the new-frame event: a consumer that
// paces itself by the stamps (the capture pin) then keeps its status cadence when the camera
// goes, instead of waiting for a camera picture that is no longer current.
TEST(WorkerWithoutCanvas, StatusStepsStillStampTheFrame) {
    auto worker = std::make_unique<ipCamThread>();
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);  // for decoding from here on
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    const std::string data(jpeg.begin(), jpeg.end());
    std::atomic<int> connection{0};
    // Three pictures on the first connection, then every connection ends at once.
    LoopbackServer camera([&](ServerConnection& c) {
        if (c.ReadRequest().empty() || ++connection > 1) return;
        std::string stream = StreamHead();
        for (int i = 0; i < 3; ++i)
            stream += tstest::MultipartPart(kBoundary, data,
                                            {"Content-Length: " + std::to_string(data.size())});
        c.Send(stream);
    });
    ASSERT_EQ(
        worker->SetCameraSettings(TsUtf8ToUtf16(camera.Url()).c_str(), u"", u"", u"MJPEG.CGI"),
        S_OK);
    ASSERT_TRUE(worker->Create());
    ASSERT_EQ(worker->CallWorker(CMD_INIT), 0u);
    ASSERT_EQ(worker->CallWorker(CMD_RUN), 0u);
    EXPECT_TRUE(worker->GetFrameStamp().bStatus) << "the state step of CMD_RUN";

    // Camera pictures, then the stream ends: the stamp goes back to a status one (still naming
    // the last camera picture), and the event tells of it.
    ASSERT_TRUE(WaitUntil([&] { return worker->GetCameraFrameCount() >= 1; }, 5000));
    FrameStamp stamp;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (WaitForSingleObject(worker->GetFrameEvent(), 50) != WAIT_OBJECT_0) return false;
            stamp = worker->GetFrameStamp();
            return stamp.bStatus && stamp.llCameraFrame >= 1;
        },
        5000))
        << "serial " << stamp.llSerial << ", camera picture " << stamp.llCameraFrame;
    // With no picture to show, a copy leaves the buffer alone.
    Frame frame(CAMERA_FRAME_BYTES, 0x5A);
    EXPECT_FALSE(worker->CopyFrame(frame.data(), DWORD(frame.size())));
    EXPECT_EQ(frame, Frame(CAMERA_FRAME_BYTES, 0x5A));

    worker->AbortConnection();
    EXPECT_EQ(worker->CallWorker(CMD_EXIT), 0u);
    worker->Close();
    worker.reset();
    GdiplusShutdown(token);
}
