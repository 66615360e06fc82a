// The camera filter in a graph of the runtime, feeding a sample grabber: camera frames from a
// loopback camera as time-stamped sync points, each once, at the camera's rate; the status
// picture at the frame interval while the camera cannot be reached, with the camera's state on
// IMjpgCameraStatus and as graph events; new settings reaching the worker; many state changes.
#include <gtest/gtest.h>
#include <tscamera/frame_decoder.h>
#include <tscamera/mjpg_reader.h>
#include <tscamera/status_frame.h>
#include <tswinhttp/winhttp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "camera_filter_support.h"
#include "hostile_camera.h"
#include "jpeg_files.h"
#include "test_certificates.h"
#include "tls_camera.h"
#include "wait_until.h"

using namespace Gdiplus;
using tstest::CameraGraph;
using tstest::CameraModule;
using tstest::Frame;
using tstest::LoopbackCamera;
using tstest::WaitUntil;

namespace {

std::string UnreachableUrl() {
    return "http://127.0.0.1:" + std::to_string(tstest::UnusedPort()) + "/";
}

// True when the bottom-up frame shows the reference picture upright.
bool IsReference(const Frame& frame) {
    if (frame.size() != CAMERA_FRAME_BYTES) return false;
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

class CameraGraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.Loaded());
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        ASSERT_EQ(GdipCreateBitmapFromScan0(320, 240, 0, PixelFormat24bppRGB, nullptr, &canvas_),
                  Ok);
        chain = std::make_unique<CameraGraph>(module);
    }
    void TearDown() override {
        chain.reset();
        GdipDisposeImage(canvas_);
        GdiplusShutdown(token_);
    }

    // The status picture the pin should deliver, rendered here.
    Frame Status(LONG state, LPCWSTR error) {
        Frame frame(CAMERA_FRAME_BYTES);
        GpBitmap* picture = RenderStatusFrame(canvas_, StatusStateText(state), error);
        EXPECT_NE(picture, nullptr);
        if (!picture) return frame;
        BitmapData data{};
        GdipBitmapLockBits(picture, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data);
        for (int y = 0; y < 240; ++y)
            std::memcpy(&frame[y * 960], static_cast<BYTE*>(data.Scan0) + y * data.Stride, 960);
        GdipBitmapUnlockBits(picture, &data);
        GdipDisposeImage(picture);
        return frame;
    }

    // Checks that the samples tile the time line from 0 and are whole sync-point frames.
    static void ExpectTiledFrames(const std::vector<tstest::Grabbed>& samples) {
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.front().start, 0);
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            ASSERT_EQ(s.timeResult, S_OK) << i;
            ASSERT_TRUE(s.syncPoint) << i;
            ASSERT_EQ(s.length, LONG(CAMERA_FRAME_BYTES)) << i;
            ASSERT_GE(s.end, s.start) << i;
            if (i > 0) {
                ASSERT_EQ(s.start, samples[i - 1].end) << i;
            }
        }
        EXPECT_GT(samples.back().end, samples.front().end) << "time moves on";
    }

    // Checks that live samples (the graph's clock) are whole sync-point frames whose starts
    // move on from one to the next.
    static void ExpectLiveFrames(const std::vector<tstest::Grabbed>& samples) {
        ASSERT_FALSE(samples.empty());
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            ASSERT_EQ(s.timeResult, S_OK) << i;
            ASSERT_TRUE(s.syncPoint) << i;
            ASSERT_EQ(s.length, LONG(CAMERA_FRAME_BYTES)) << i;
            ASSERT_GE(s.start, 0) << i;
            ASSERT_GT(s.end, s.start) << i;
            if (i > 0) {
                ASSERT_GT(s.start, samples[i - 1].start) << i;
            }
        }
    }

    CameraModule module;
    std::unique_ptr<CameraGraph> chain;
    ULONG_PTR token_ = 0;
    GpBitmap* canvas_ = nullptr;
};

// In a graph without a clock the pin stamps on its own clock, tiling the time line from 0.
TEST_F(CameraGraphTest, DeliversCameraFramesAsTiledSyncPoints) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    LoopbackCamera camera(jpeg);
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->WithoutClock(), S_OK);
    ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(chain->CapturePin()->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(mt.lSampleSize, CAMERA_FRAME_BYTES);
    ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(HEADER(mt.pbFormat)->biWidth, 320);
    EXPECT_EQ(HEADER(mt.pbFormat)->biHeight, 240);
    FreeMediaType(mt);

    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return IsReference(chain->recorder.Last()); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    ExpectTiledFrames(chain->recorder.Snapshot());

    // The worker asked for the stream path with the pin's credentials (user:secret).
    auto requests = camera.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("GET /MJPEG.CGI ", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos);
}

TEST_F(CameraGraphTest, UnreachableCameraGivesTheStatusPicture) {
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->WithoutClock(), S_OK);
    ASSERT_EQ(chain->PointAt(UnreachableUrl()), S_OK);
    const Frame failed = Status(1, u"Connection failed");
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return chain->recorder.Last() == failed; }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    ExpectTiledFrames(chain->recorder.Snapshot());
}

// A connection type whose header leaves biSizeImage 0 (allowed for RGB) still gets buffers
// that hold a whole frame, so the pictures arrive instead of untouched buffers.
TEST_F(CameraGraphTest, TypeWithoutImageSizeStillGetsWholeFrames) {
    ASSERT_EQ(chain->Build(false), S_OK);
    ASSERT_EQ(chain->PointAt(UnreachableUrl()), S_OK);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(chain->CapturePin()->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
    HEADER(offered->pbFormat)->biSizeImage = 0;
    ASSERT_EQ(chain->graph->ConnectDirect(chain->CapturePin(), chain->GrabberPin(), offered), S_OK);
    DeleteMediaType(offered);
    const Frame failed = Status(1, u"Connection failed");
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return chain->recorder.Last() == failed; }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
}

// Many stop -> pause -> run -> stop cycles without a graph clock: every cycle streams, each new
// streaming run starts its times at 0, and none hangs.
TEST_F(CameraGraphTest, StateCyclesRestartTheTimeLine) {
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->WithoutClock(), S_OK);
    ASSERT_EQ(chain->PointAt(UnreachableUrl()), S_OK);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        chain->recorder.Clear();
        ASSERT_EQ(chain->control->Pause(), S_OK);
        ASSERT_EQ(chain->control->Run(), S_OK);
        ASSERT_TRUE(chain->recorder.WaitFor(3));
        if (i % 2) {
            ASSERT_EQ(chain->control->Pause(), S_OK);
        }
        ASSERT_EQ(chain->control->Stop(), S_OK);
        auto samples = chain->recorder.Snapshot();
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.front().start, 0);
        for (size_t k = 1; k < samples.size(); ++k) {
            ASSERT_EQ(samples[k].start, samples[k - 1].end);
        }
    }
}

// Settings read and written from another thread while the graph starts and stops: the
// streaming thread copies them without the filter state lock the host holds while stopping,
// so nothing hangs, and the last values written are the ones read back.
TEST_F(CameraGraphTest, SettingsChangeWhileTheGraphStartsAndStops) {
    ASSERT_EQ(chain->Build(), S_OK);
    const std::u16string a = TsUtf8ToUtf16(UnreachableUrl());
    const std::u16string b = TsUtf8ToUtf16(UnreachableUrl());
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread setter([&] {
        WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
            password[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
        while (!done) {
            const std::u16string& next = rounds % 2 ? a : b;
            EXPECT_EQ(chain->settings->SetSettings(next.c_str(), u"user", u"secret", u"MJPEG.CGI"),
                      S_OK);
            EXPECT_EQ(chain->settings->GetSettings(url, user, password, path), S_OK);
            if (rounds % 5 == 0) chain->settings->UseAlternateUrl();
            ++rounds;
        }
    });
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(chain->control->Run(), S_OK);
        ASSERT_TRUE(chain->recorder.WaitFor(size_t(i + 1) * 2));
        ASSERT_EQ(chain->control->Stop(), S_OK);
    }
    done = true;
    setter.join();
    EXPECT_GT(rounds.load(), 6);
    ASSERT_EQ(chain->settings->SetSettings(a.c_str(), u"u2", u"p2", u"x.cgi"), S_OK);
    WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
        password[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
    ASSERT_EQ(chain->settings->GetSettings(url, user, password, path), S_OK);
    EXPECT_EQ(std::u16string(url), a);
    EXPECT_EQ(std::u16string(path), u"x.cgi");
}

// Nothing the filter writes to the debug output names the password.
struct Trace {
    std::mutex mutex;
    std::string text;
    static void Hook(const char* s, void* context) {
        auto* t = static_cast<Trace*>(context);
        std::lock_guard<std::mutex> lock(t->mutex);
        t->text += s;
    }
};

TEST_F(CameraGraphTest, TracesNeverShowThePassword) {
    Trace trace;
    TsSetDebugOutputHook(&Trace::Hook, &trace);
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    LoopbackCamera camera(jpeg);
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->settings->SetSettings(TsUtf8ToUtf16(camera.Url()).c_str(), u"user",
                                           u"Pa55-word-xyz", u"MJPEG.CGI"),
              S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return IsReference(chain->recorder.Last()); }, 5000));
    WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
        password[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
    chain->settings->GetSettings(url, user, password, path);
    ASSERT_EQ(chain->control->Stop(), S_OK);
    chain.reset();
    TsSetDebugOutputHook(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(trace.mutex);
    EXPECT_NE(trace.text.find("OnThreadCreate called.\n"), std::string::npos) << "traces seen";
    EXPECT_EQ(trace.text.find("Pa55-word-xyz"), std::string::npos);
    EXPECT_EQ(trace.text.find("dXNlcjpQYTU1LXdvcmQteHl6"), std::string::npos) << "nor its Base64";
}

// The camera's counters as the pin reports them.
struct PinCounters {
    LONG state = -1;
    DWORD lastError = 0;
    LONGLONG fromCamera = 0;
    LONGLONG statusDelivered = 0;
    LONG dropped = -1;
    LONG notDropped = -1;
};

PinCounters ReadCounters(IPin* pin) {
    PinCounters c;
    ComPtr<IMjpgCameraStatus> status;
    ComPtr<IAMDroppedFrames> drops;
    EXPECT_EQ(pin->QueryInterface(IID_IMjpgCameraStatus, status.AsVoidOut()), S_OK);
    EXPECT_EQ(pin->QueryInterface(IID_IAMDroppedFrames, drops.AsVoidOut()), S_OK);
    if (!status || !drops) return c;
    EXPECT_EQ(status->GetStatus(&c.state, &c.lastError, &c.fromCamera, &c.statusDelivered), S_OK);
    EXPECT_EQ(drops->GetNumDropped(&c.dropped), S_OK);
    EXPECT_EQ(drops->GetNumNotDropped(&c.notDropped), S_OK);
    return c;
}

// The pin delivers what its camera delivers: every sample is either a camera picture it had
// not delivered before or a status picture, so over a second of a 25-per-second camera the
// grabber sees about 25 samples, not as many as it can take.
TEST_F(CameraGraphTest, EachCameraPictureIsDeliveredOnce) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    LoopbackCamera camera(jpeg);
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return IsReference(chain->recorder.Last()); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(chain->control->Stop(), S_OK);

    const auto samples = chain->recorder.Snapshot();
    ExpectLiveFrames(samples);
    const PinCounters c = ReadCounters(chain->CapturePin());
    EXPECT_EQ(c.state, TS_CAMERA_STATE_READING);
    EXPECT_EQ(c.lastError, 0u);
    // Every sample is accounted for, and no camera picture went out twice.
    EXPECT_EQ(LONGLONG(samples.size()), c.notDropped + c.statusDelivered);
    EXPECT_LE(c.notDropped + c.dropped, c.fromCamera);
    EXPECT_GE(c.notDropped, 10) << "a second of a 25-per-second camera";
    EXPECT_LE(c.fromCamera, 60);
    EXPECT_LE(c.statusDelivered, 5) << "only while connecting";
}

// What IMjpgCameraStatus2 shows of a connection.
struct LinkFacts {
    LONG httpStatus = -1;
    std::u16string reason;
    DWORD scheme = 99;
    LONGLONG reconnections = -1;
    LONG width = -1, height = -1;
    double rate = -1;
    std::u16string sha256;
    LONG verification = -1;
};

LinkFacts ReadLinkFacts(IPin* pin) {
    LinkFacts f;
    ComPtr<IMjpgCameraStatus2> status;
    EXPECT_EQ(pin->QueryInterface(IID_IMjpgCameraStatus2, status.AsVoidOut()), S_OK);
    if (!status) return f;
    WCHAR reason[64], algorithm[16], sha[TS_CAMERA_FINGERPRINT_CAPACITY];
    DWORD verifyError = 99;
    EXPECT_EQ(status->GetHttpStatus(&f.httpStatus, reason, 64), S_OK);
    EXPECT_EQ(status->GetAuthScheme(&f.scheme, algorithm, 16), S_OK);
    EXPECT_EQ(status->GetReconnectCount(&f.reconnections), S_OK);
    EXPECT_EQ(status->GetCameraPicture(&f.width, &f.height, &f.rate), S_OK);
    EXPECT_EQ(status->GetServerCertificate(sha, TS_CAMERA_FINGERPRINT_CAPACITY, &f.verification,
                                           &verifyError),
              S_OK);
    f.reason = reason;
    f.sha256 = sha;
    EXPECT_EQ(verifyError, 0u);
    return f;
}

// Settings stored with SetSettings reach a streaming worker only when they are read back: a
// documented behaviour hosts and the Stream page rely on to apply settings to a running camera.
TEST_F(CameraGraphTest, NewSettingsReachTheCameraAtGetSettings) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    LoopbackCamera first(jpeg), second(jpeg);
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(first.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return IsReference(chain->recorder.Last()); }, 5000));

    ASSERT_EQ(chain->PointAt(second.Url()), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(second.Connections(), 0) << "SetSettings does not tell the worker";

    WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
        password[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
    ASSERT_EQ(chain->settings->GetSettings(url, user, password, path), S_OK);
    EXPECT_EQ(std::u16string(url), TsUtf8ToUtf16(second.Url())) << "the stored settings";
    EXPECT_TRUE(WaitUntil([&] { return second.Connections() >= 1; }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
}

// The second status interface tells a host what the connection showed: the response, the
// login scheme, the camera's own picture size (not the pin's 320 x 240) and rate, and how
// often the worker connected anew; the first interface is the same object's base.
TEST_F(CameraGraphTest, SecondStatusInterfaceTellsTheConnectionsFacts) {
    const auto jpeg = tstest::FfmpegJpeg(640, 360);
    ASSERT_FALSE(jpeg.empty());
    LoopbackCamera camera(jpeg);
    ASSERT_EQ(chain->Build(), S_OK);
    ComPtr<IMjpgCameraStatus> first;
    ComPtr<IMjpgCameraStatus2> second;
    ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IMjpgCameraStatus, first.AsVoidOut()), S_OK);
    ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IMjpgCameraStatus2, second.AsVoidOut()),
              S_OK);
    EXPECT_EQ(static_cast<IMjpgCameraStatus*>(second.Get()), first.Get());
    WCHAR tiny[4];
    EXPECT_EQ(second->GetHttpStatus(nullptr, tiny, 0), E_INVALIDARG);
    EXPECT_EQ(second->GetAuthScheme(nullptr, tiny, 0), E_INVALIDARG);
    EXPECT_EQ(second->GetServerCertificate(tiny, 0, nullptr, nullptr), E_INVALIDARG);
    const LinkFacts before = ReadLinkFacts(chain->CapturePin());
    EXPECT_EQ(before.httpStatus, 0);
    EXPECT_EQ(before.width, 0);

    ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return ReadLinkFacts(chain->CapturePin()).rate > 0; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const LinkFacts f = ReadLinkFacts(chain->CapturePin());
    ASSERT_EQ(chain->control->Stop(), S_OK);
    EXPECT_EQ(f.httpStatus, 200);
    EXPECT_EQ(f.reason, u"OK");
    EXPECT_EQ(f.scheme, DWORD(TS_CAMERA_AUTH_BASIC)) << "the fixture's user and password";
    EXPECT_EQ(f.reconnections, 0);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 360);
    EXPECT_GT(f.rate, 15.0) << "a picture every 40 ms";
    EXPECT_LT(f.rate, 30.0);
    EXPECT_EQ(f.sha256, u"");
    EXPECT_EQ(f.verification, TS_CAMERA_TLS_NOT_HTTPS);
    // The values stay readable once the graph stopped.
    EXPECT_EQ(ReadLinkFacts(chain->CapturePin()).width, 640);
}

// An https camera with a self-signed certificate: a host pins it through IMjpgCameraTls and
// reads on IMjpgCameraStatus2 what was accepted; another pin refuses it without a picture.
TEST_F(CameraGraphTest, PinnedHttpsCameraThroughTheTlsInterface) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    LoopbackCamera camera(jpeg);
    const std::string plain = camera.Url();
    const size_t colon = plain.rfind(':');
    const uint16_t port = uint16_t(std::stoi(plain.substr(colon + 1)));
    tstest::TempDir dir;
    tstest::TestCertificate cert;
    ASSERT_TRUE(tstest::MakeCertificate(dir, {.name = "camera"}, &cert));
    tstest::TlsCamera front({.cert = cert.cert, .key = cert.key, .backend = port});
    ASSERT_TRUE(front.Started());
    const std::string fingerprint = tstest::CertificateFingerprint(cert.cert);

    ASSERT_EQ(chain->Build(), S_OK);
    ComPtr<IMjpgCameraTls> tls;
    ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IMjpgCameraTls, tls.AsVoidOut()), S_OK);
    WCHAR text[TS_CAMERA_PIN_CAPACITY];
    EXPECT_EQ(tls->SetPinnedCertificate(u"sha256:1234"), E_INVALIDARG);
    EXPECT_EQ(tls->SetPinnedCertificate(nullptr), E_POINTER);
    EXPECT_EQ(tls->GetPinnedCertificate(text, TS_CAMERA_PIN_CAPACITY - 1), E_INVALIDARG);
    ASSERT_EQ(tls->GetPinnedCertificate(text, TS_CAMERA_PIN_CAPACITY), S_OK);
    EXPECT_EQ(std::u16string(text), u"");
    std::string upper = fingerprint;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(tls->SetPinnedCertificate(TsUtf8ToUtf16(upper).c_str()), S_OK);
    ASSERT_EQ(tls->GetPinnedCertificate(text, TS_CAMERA_PIN_CAPACITY), S_OK);
    EXPECT_EQ(TsUtf16ToUtf8(text), fingerprint) << "kept in lower case";
    const std::u16string longPath(TS_CAMERA_URL_CAPACITY, u'p');
    EXPECT_EQ(tls->SetCaFile(longPath.c_str()), E_INVALIDARG);
    ASSERT_EQ(tls->SetCaFile(u"/ca.pem"), S_OK);
    WCHAR path[16];
    ASSERT_EQ(tls->GetCaFile(path, 16), S_OK);
    EXPECT_EQ(std::u16string(path), u"/ca.pem");
    ASSERT_EQ(tls->SetCaFile(u""), S_OK);

    ASSERT_EQ(chain->PointAt(front.Url("/")), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return ReadLinkFacts(chain->CapturePin()).rate > 0; }, 8000));
    LinkFacts f = ReadLinkFacts(chain->CapturePin());
    EXPECT_EQ(f.verification, TS_CAMERA_TLS_PINNED);
    EXPECT_EQ("sha256:" + TsUtf16ToUtf8(f.sha256), fingerprint);

    // Another pin while it streams: the camera reconnects and is refused.
    ASSERT_EQ(tls->SetPinnedCertificate((u"sha256:" + std::u16string(64, u'0')).c_str()), S_OK);
    ComPtr<IMjpgCameraStatus2> status;
    ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IMjpgCameraStatus2, status.AsVoidOut()),
              S_OK);
    LONG verification = 0;
    DWORD verifyError = 0;
    WCHAR sha[TS_CAMERA_FINGERPRINT_CAPACITY];
    EXPECT_TRUE(WaitUntil(
        [&] {
            status->GetServerCertificate(sha, TS_CAMERA_FINGERPRINT_CAPACITY, &verification,
                                         &verifyError);
            return verification == TS_CAMERA_TLS_REFUSED;
        },
        8000));
    EXPECT_EQ(verifyError, DWORD(READER_ERR_CERT_NOT_PINNED));
    DWORD lastError = 0;
    status->GetStatus(nullptr, &lastError, nullptr, nullptr);
    EXPECT_EQ(lastError, DWORD(READER_ERR_CERT_NOT_PINNED));
    ASSERT_EQ(chain->control->Stop(), S_OK);
}

// A camera that closes after each picture is counted in reconnections; one that refuses the
// login shows its status and reason.
TEST_F(CameraGraphTest, ReconnectionsAndRefusalsAreCounted) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    tstest::LoopbackServer oneShot([&](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (!c.Send(tstest::MultipartStreamHead("b"))) return;
        c.Send(tstest::MultipartPart("b", std::string(jpeg.begin(), jpeg.end()),
                                     {"Content-Type: image/jpeg"}));
        c.Close();
    });
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(oneShot.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(
        WaitUntil([&] { return ReadLinkFacts(chain->CapturePin()).reconnections >= 2; }, 8000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    EXPECT_GE(LONGLONG(oneShot.Connections()), ReadLinkFacts(chain->CapturePin()).reconnections);

    tstest::LoopbackServer refusing([&](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(tstest::ResponseHead("HTTP/1.1 403 Forbidden", {"Content-Length: 0"}));
    });
    ASSERT_EQ(chain->PointAt(refusing.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(
        WaitUntil([&] { return ReadLinkFacts(chain->CapturePin()).httpStatus == 403; }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    const LinkFacts f = ReadLinkFacts(chain->CapturePin());
    EXPECT_EQ(f.reason, u"Forbidden");
    EXPECT_EQ(f.reconnections, 0) << "counters restart with each run";
}

// While the camera cannot be reached, the status picture comes at the type's frame interval
// (10 per second), the pin says why, and the graph hears of each state change.
TEST_F(CameraGraphTest, StatusPicturesAtTheFrameIntervalWithStateAndEvents) {
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(UnreachableUrl()), S_OK);
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(chain->graph->QueryInterface(IID_IMediaEvent, events.AsVoidOut()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(chain->control->Stop(), S_OK);

    const auto samples = chain->recorder.Snapshot();
    ExpectLiveFrames(samples);
    EXPECT_GE(samples.size(), 4u);
    EXPECT_LE(samples.size(), 20u);
    const PinCounters c = ReadCounters(chain->CapturePin());
    EXPECT_EQ(c.state, TS_CAMERA_STATE_CONNECTING);
    EXPECT_EQ(c.lastError, DWORD(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_EQ(c.fromCamera, 0);
    EXPECT_EQ(c.notDropped, 0);
    EXPECT_EQ(c.statusDelivered, LONGLONG(samples.size()));

    ComPtr<IMjpgCameraStatus> status;
    ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IMjpgCameraStatus, status.AsVoidOut()), S_OK);
    WCHAR state[32], error[64], tiny[4];
    ASSERT_EQ(status->GetStatusText(state, 32, error, 64), S_OK);
    EXPECT_EQ(std::u16string(state), u"Connecting...");
    EXPECT_EQ(std::u16string(error), u"Connection failed");
    ASSERT_EQ(status->GetStatusText(tiny, 4, nullptr, 0), S_OK);
    EXPECT_EQ(std::u16string(tiny), u"Con") << "truncated to the buffer";
    EXPECT_EQ(status->GetStatusText(tiny, 0, nullptr, 0), E_INVALIDARG);

    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    std::vector<LONG_PTR> states;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_TS_CAMERA_STATE) states.push_back(p1);
        events->FreeEventParams(code, p1, p2);
    }
    ASSERT_EQ(states.size(), 1u) << "one change: 0 to 1, then 1 again and again";
    EXPECT_EQ(states[0], TS_CAMERA_STATE_CONNECTING);
}

// A stop while the pin waits for the next camera picture ends the wait at once: the streaming
// thread ends long before the camera's next picture (3 s away).
TEST_F(CameraGraphTest, StopEndsTheWaitForTheNextPicture) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    tstest::LoopbackServer slow([&](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (!c.Send(tstest::MultipartStreamHead("b"))) return;
        tstest::StreamJpegParts(c, "b", std::string(jpeg.begin(), jpeg.end()), 3000);
    });
    Trace trace;
    TsSetDebugOutputHook(&Trace::Hook, &trace);
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(slow.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return IsReference(chain->recorder.Last()); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t before = chain->recorder.Count();
    std::thread stopper([&] { EXPECT_EQ(chain->control->Stop(), S_OK); });
    const bool ended = WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(trace.mutex);
            return trace.text.find("OnThreadDestroy Called\n") != std::string::npos;
        },
        1500);
    stopper.join();
    TsSetDebugOutputHook(nullptr, nullptr);
    EXPECT_TRUE(ended) << "the streaming thread ended within the wait for a picture";
    EXPECT_EQ(chain->recorder.Count(), before) << "no repeat of the last picture";
}

// A graph stop while the worker is blocked on its camera (no answer, trickled header lines, a
// trickled image) ends at once: the pin closes the worker's request before it waits for the
// worker, instead of waiting out a receive time-out (5 s) or a part's bound (10 s).
TEST_F(CameraGraphTest, StopEndsAtOnceWhateverTheCameraDoes) {
    for (tstest::Hostility hostility : {tstest::Hostility::kSilent, tstest::Hostility::kDripHeaders,
                                        tstest::Hostility::kDripBody}) {
        SCOPED_TRACE(tstest::HostilityName(hostility));
        tstest::LoopbackServer camera(tstest::HostileCamera(hostility));
        chain = std::make_unique<CameraGraph>(module);
        ASSERT_EQ(chain->Build(), S_OK);
        ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);
        ComPtr<IMjpgCameraStatus> status;
        ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IMjpgCameraStatus, status.AsVoidOut()),
                  S_OK);
        const LONG blockedIn = hostility == tstest::Hostility::kDripBody
                                   ? TS_CAMERA_STATE_READING
                                   : TS_CAMERA_STATE_CONNECTING;
        ASSERT_EQ(chain->control->Run(), S_OK);
        ASSERT_TRUE(WaitUntil(
            [&] {
                LONG state = -1;
                status->GetStatus(&state, nullptr, nullptr, nullptr);
                return state == blockedIn;
            },
            3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the blocking call
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            EXPECT_EQ(chain->control->Stop(), S_OK);
            stopped = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, 2000));
        stopper.join();
        chain.reset();
    }
}

// A top-down connection gets its rows top row first: the status picture arrives with its rows
// in the opposite order to the bottom-up one.
TEST_F(CameraGraphTest, TopDownConnectionGetsTopDownRows) {
    ASSERT_EQ(chain->Build(false), S_OK);
    ASSERT_EQ(chain->PointAt(UnreachableUrl()), S_OK);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(chain->CapturePin()->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
    HEADER(offered->pbFormat)->biHeight = -240;
    ASSERT_EQ(chain->graph->ConnectDirect(chain->CapturePin(), chain->GrabberPin(), offered), S_OK);
    DeleteMediaType(offered);
    const Frame bottomUp = Status(1, u"Connection failed");
    Frame topDown(bottomUp.size());
    for (int y = 0; y < 240; ++y)
        std::memcpy(&topDown[size_t(y) * 960], &bottomUp[size_t(239 - y) * 960], 960);
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return chain->recorder.Last() == topDown; }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
}

// SetFormat on a connected pin: a size the pin does not deliver is refused and leaves the
// connection; a shorter frame interval reconnects with it and quickens the status pictures.
TEST_F(CameraGraphTest, SetFormatKeepsTheConnectionHonest) {
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(UnreachableUrl()), S_OK);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IAMStreamConfig, config.AsVoidOut()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    HEADER(mt->pbFormat)->biWidth = 641;  // odd: no capability describes it
    HEADER(mt->pbFormat)->biHeight = 480;
    EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
    DeleteMediaType(mt);
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_EQ(HEADER(mt->pbFormat)->biWidth, 320) << "GetFormat unchanged";
    reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = 400000;
    ASSERT_EQ(config->SetFormat(mt), S_OK);
    DeleteMediaType(mt);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(chain->CapturePin()->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(HEADER(connected.pbFormat)->biWidth, 320);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->AvgTimePerFrame, 400000);
    FreeMediaType(connected);

    ASSERT_EQ(chain->control->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    EXPECT_GE(chain->recorder.Count(), 15u) << "25 status pictures a second, not 10";
    EXPECT_LE(chain->recorder.Count(), 40u);
}

// A downstream slower than the camera: pictures replaced before the pin could deliver them
// are counted as dropped, by number, and none is delivered twice.
struct SlowGrabber final : tstest::GrabberCallback {
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override {
        ++count;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return S_OK;
    }
    std::atomic<LONG> count{0};
};

TEST_F(CameraGraphTest, PicturesMissedBySlowDownstreamAreCountedAsDropped) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    LoopbackCamera camera(jpeg);
    SlowGrabber slow;
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->grabber->SetCallback(&slow, 0), S_OK);
    ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ComPtr<IAMDroppedFrames> drops;
    ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IAMDroppedFrames, drops.AsVoidOut()), S_OK);
    EXPECT_TRUE(WaitUntil(
        [&] {
            LONG dropped = 0;
            drops->GetNumDropped(&dropped);
            return dropped >= 5;
        },
        5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    chain->grabber->SetCallback(nullptr, 0);

    const PinCounters c = ReadCounters(chain->CapturePin());
    EXPECT_GE(c.dropped, 5);
    EXPECT_EQ(slow.count.load(), c.notDropped + c.statusDelivered);
    EXPECT_LE(c.notDropped + c.dropped, c.fromCamera);
    LONG numbers[4] = {};
    LONG copied = 0;
    ASSERT_EQ(drops->GetDroppedInfo(4, numbers, &copied), S_OK);
    ASSERT_EQ(copied, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(numbers[i], 0);
        EXPECT_LE(numbers[i], c.fromCamera);
        if (i > 0) {
            EXPECT_GT(numbers[i], numbers[i - 1]);
        }
    }
    EXPECT_EQ(drops->GetDroppedInfo(0, numbers, &copied), E_INVALIDARG);
    EXPECT_EQ(drops->GetDroppedInfo(4, nullptr, &copied), E_POINTER);
    LONG average = 0;
    ASSERT_EQ(drops->GetAverageFrameSize(&average), S_OK);
    EXPECT_EQ(average, 230400);
}

}  // namespace

// A camera whose parts carry no Content-Length and pictures above 100,000 bytes (the reference
// picture padded with comment segments to 224 KB): each image runs to the next marker, and the
// pin delivers the picture.
TEST_F(CameraGraphTest, LargePicturesWithoutLengthAreDeliveredWhole) {
    const auto small = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(small.empty());
    std::string jpeg(small.begin(), small.begin() + 2);
    for (size_t padded = small.size(); padded < 224 * 1024; padded += 60004) {
        const size_t n = 60000;  // comment payload
        jpeg += "\xFF\xFE";
        jpeg += char((n + 2) >> 8);
        jpeg += char((n + 2) & 0xFF);
        jpeg += std::string(n, 'c');
    }
    jpeg.append(small.begin() + 2, small.end());
    ASSERT_GT(jpeg.size(), 224u * 1024);
    tstest::LoopbackServer camera([&jpeg](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (!c.Send(tstest::MultipartStreamHead("myboundary"))) return;
        const std::string part = "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n";
        while (c.Send(part) && c.Pause(40)) {
        }
    });
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return IsReference(chain->recorder.Last()); }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    EXPECT_EQ(camera.Connections(), 1) << "no frame failed";
}

namespace {

// The value of a request's Authorization header, "" when it has none.
std::string Authorization(const std::string& request) {
    const std::string name = "\r\nAuthorization: ";
    const size_t at = request.find(name);
    if (at == std::string::npos) return "";
    const size_t from = at + name.size();
    return request.substr(from, request.find("\r\n", from) - from);
}

}  // namespace

// The module's built-in user and password go to the built-in cameras only. A host that points
// the pin at another camera and passes the other settings back as GetSettings gave them (as a
// recorder does without --user) sends no credentials there; credentials of its own go anywhere.
TEST(CameraCredentials, BuiltInPasswordGoesOnlyToBuiltInCameras) {
    auto answer = [](tstest::ServerConnection& c) {
        if (!c.ReadRequest().empty()) c.Close();
    };
    tstest::LoopbackServer builtIn(answer), alternate(answer), other(answer);
    const std::string settings = "camera_url=" + builtIn.Url() +
                                 "\nalternate_url=" + alternate.Url() +
                                 "\nuser=admin\npassword=Built1n-Pw\n";
    tstest::TempDir dir;
    CameraModule module(dir, settings.c_str());
    ASSERT_TRUE(module.Loaded());
    const std::string builtInAuth = "Basic YWRtaW46QnVpbHQxbi1Qdw==";  // admin:Built1n-Pw
    // The settings as the host read them, with the camera URL replaced.
    auto pointAt = [](const std::string& url, const char16_t* user, const char16_t* password) {
        return [=](IMjpgClientStream* s) {
            WCHAR u[TS_CAMERA_URL_CAPACITY], n[TS_CAMERA_FIELD_CAPACITY],
                p[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
            s->GetSettings(u, n, p, path);
            return s->SetSettings(TsUtf8ToUtf16(url).c_str(), user ? user : n,
                                  password ? password : p, path);
        };
    };
    struct Case {
        const char* what;
        std::function<HRESULT(IMjpgClientStream*)> set;
        tstest::LoopbackServer* camera;
        std::string authorization;
    };
    const std::string builtInNoSlash = builtIn.Url().substr(0, builtIn.Url().size() - 1);
    const Case cases[] = {
        {"built-in camera", [](IMjpgClientStream*) { return S_OK; }, &builtIn, builtInAuth},
        {"alternate camera", [](IMjpgClientStream* s) { return s->UseAlternateUrl(); }, &alternate,
         builtInAuth},
        {"built-in camera written without the slash", pointAt(builtInNoSlash, nullptr, nullptr),
         &builtIn, builtInAuth},
        {"another camera, settings passed back", pointAt(other.Url(), nullptr, nullptr), &other,
         ""},
        {"another camera, the host's own credentials", pointAt(other.Url(), u"admin", u"mine"),
         &other, "Basic YWRtaW46bWluZQ=="},
        {"another camera, no user name and no password", pointAt(other.Url(), u"", u""), &other,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tstest::CameraGraph chain(module);
        ASSERT_EQ(chain.Build(), S_OK);
        ASSERT_EQ(c.set(chain.settings.Get()), S_OK);
        const size_t before = c.camera->Requests().size();
        ASSERT_EQ(chain.control->Run(), S_OK);
        EXPECT_TRUE(WaitUntil([&] { return c.camera->Requests().size() > before; }, 5000));
        ASSERT_EQ(chain.control->Stop(), S_OK);
        const auto requests = c.camera->Requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(Authorization(requests[before]), c.authorization) << requests[before];
    }
}
