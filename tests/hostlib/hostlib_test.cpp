// The host library: FrameBitmap's conversion, FilterLoader's two ways of creating filters, and
// CaptureGraph with FrameSink grabbing tscam's pictures through the camera and dropper filters.
#include <gtest/gtest.h>
#include <tessaro/tessaro.h>
#include <tshost/capture_graph.h>
#include <tshost/capture_size.h>
#include <tshost/filter_loader.h>
#include <tshost/frame_bitmap.h>
#include <tshost/frame_sink.h>

#include <cstdlib>
#include <filesystem>

#include "host_fixture.h"
#include "temp_registry.h"
#include "wait_until.h"

using namespace tstest;
using TsHost::FrameBitmap;

namespace {

// Tests the host library from single conversions up to whole capture graphs. The bitmap tests feed
// hand-made RGB24 buffers to FrameBitmap and read the BGRA bytes back. The ComRuntime tests load
// filters from the folder in TS_MODULE_DIR, and two of them connect a camera filter through to a
// FrameSink and pop frames that a TestCamera serves. In those two the order counts: settings go to
// the filters before Run, and a new size needs Stop, SetCaptureSize, Reconnect and a new sink
// frame size before the next Run.
std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    // An unset variable becomes an empty string, as building a std::string from a null pointer is
    // undefined.
    return dir ? dir : "";
}

// The BGRA pixel at (x, y) of the converted picture, top row first.
const BYTE* Pixel(const FrameBitmap& bitmap, int x, int y) {
    // Rows are kWidth pixels of four bytes with no gap, so (5, 1) lies at (320 + 5) * 4 = 1300.
    // This holds only for bitmaps of that width; the tests with 322 and 1920 columns work out
    // their own offsets.
    return bitmap.Pixels() + (size_t(y) * FrameBitmap::kWidth + size_t(x)) * 4;
}

// COM runs for the length of one test. The ComPtrs are locals of the test body, so they let go of
// their filters before TearDown ends COM, even when an ASSERT leaves the body early.
class ComRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        TsRegisterDirectShowClasses();
    }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST(FrameBitmap, TurnsTheBottomUpFrameUprightAndRefusesAShortOne) {
    // Memory row 0 is the picture's bottom row: blue, with one green pixel at its left end; the
    // rest is red.
    std::vector<BYTE> frame(FrameBitmap::kRgb24Bytes);
    for (size_t i = 0; i < frame.size(); i += 3) {
        // i counts bytes, so the first 320 * 3 = 960 of them are memory row 0, which has to come
        // out as the last display row.
        const bool bottom = i < size_t(FrameBitmap::kWidth) * 3;
        frame[i] = bottom ? 255 : 0;
        frame[i + 1] = 0;
        frame[i + 2] = bottom ? 0 : 255;
    }
    // The bytes of a pixel are blue, green, red, so this turns only the first one from blue to
    // green. It sits at one end of the row to show a picture that was mirrored as well as flipped.
    frame[0] = 0;
    frame[1] = 255;
    FrameBitmap bitmap;
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    const BYTE* top = Pixel(bitmap, 5, 0);
    const BYTE* bottom = Pixel(bitmap, 5, FrameBitmap::kHeight - 1);
    const BYTE* corner = Pixel(bitmap, 0, FrameBitmap::kHeight - 1);
    // Red comes last of the three colours. The 255 after it has no source in the RGB24 frame, so
    // the conversion has to write it.
    EXPECT_EQ((std::vector<int>{top[0], top[1], top[2], top[3]}),
              (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ((std::vector<int>{bottom[0], bottom[1], bottom[2]}), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(bitmap.Bitmap().GetWidth(), 320u);
    // This format ignores the fourth byte, so GDI+ treats the picture as having no alpha whatever
    // that byte holds.
    EXPECT_EQ(bitmap.Bitmap().GetPixelFormat(), Gdiplus::PixelFormat32bppRGB);

    // A short frame or none changes nothing.
    std::vector<BYTE> other(FrameBitmap::kRgb24Bytes - 1, 0x40);
    EXPECT_FALSE(bitmap.Load(other.data(), other.size()));
    EXPECT_FALSE(bitmap.Load(nullptr, FrameBitmap::kRgb24Bytes));
    // The red of the first load. Had the short frame been copied in part, 0x40 could stand here
    // instead.
    EXPECT_EQ(Pixel(bitmap, 5, 0)[2], 255);
}

TEST(FrameBitmap, EveryPixelKeepsItsColourAndGetsAnOpaqueFourthByte) {
    // Each pixel of the frame its own colour, so a byte taken from a neighbour shows.
    std::vector<BYTE> frame(FrameBitmap::kRgb24Bytes);
    // Steps of 3 per column, 7 per row and 101 per channel, cut to a byte: column 2 of row 1 has
    // 13, 114 and 215. Neighbours and channels therefore differ, though values repeat further off.
    auto colour = [](int x, int row, int c) { return BYTE(x * 3 + row * 7 + c * 101); };
    for (int row = 0; row < FrameBitmap::kHeight; ++row)
        for (int x = 0; x < FrameBitmap::kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                frame[(size_t(row) * FrameBitmap::kWidth + x) * 3 + c] = colour(x, row, c);
    FrameBitmap bitmap;
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    // Mismatches are counted and checked once at the end, so a broken conversion gives one failure
    // and not one for each byte.
    int wrong = 0;
    for (int y = 0; y < FrameBitmap::kHeight; ++y)
        for (int x = 0; x < FrameBitmap::kWidth; ++x) {
            const BYTE* p = Pixel(bitmap, x, y);
            const int row = FrameBitmap::kHeight - 1 - y;  // memory row of display row y
            for (int c = 0; c < 3; ++c) wrong += p[c] != colour(x, row, c);
            wrong += p[3] != 0xFF;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ComRuntime, FilterLoaderCreatesFromTheFolderOrTheRegistry) {
    {
        TsHost::FilterLoader loader(ModuleDir());
        ComPtr<IBaseFilter> camera, overlay, dropper;
        EXPECT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
        EXPECT_EQ(loader.Create(CLSID_TsTextWriter, "TsTextWriter.so", &overlay), S_OK);
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &dropper), S_OK);
        EXPECT_TRUE(loader.LastError().empty());
        ComPtr<ITextAdditor> label;
        EXPECT_EQ(overlay.As(IID_ITextAdditor, &label), S_OK);
        // The wrong class for the module.
        ComPtr<IBaseFilter> wrong;
        EXPECT_TRUE(FAILED(loader.Create(CLSID_TsDropper, "TsTextWriter.so", &wrong)));
        EXPECT_NE(loader.LastError().find("TsTextWriter.so"), std::string::npos);
    }
    {
        // Here the module cannot be loaded at all, which gives E_FAIL; the registry case below
        // fails earlier, with REGDB_E_CLASSNOTREG.
        TsHost::FilterLoader loader(ModuleDir() + "/missing");
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &filter), E_FAIL);
        EXPECT_NE(loader.LastError().find("cannot load"), std::string::npos);
        EXPECT_FALSE(filter);
    }
    {
        TempRegistry registry;  // empty: nothing registered
        TsHost::FilterLoader loader;
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &filter), REGDB_E_CLASSNOTREG);
        EXPECT_NE(loader.LastError().find("TsDropper.so is not registered"), std::string::npos);
    }
    // In the build tree the library finds the modules folder beside its own.
    EXPECT_EQ(std::filesystem::canonical(TsHost::FilterLoader::DefaultModuleDir()),
              std::filesystem::canonical(ModuleDir()));
}

TEST_F(ComRuntime, CaptureGraphGrabsTheCameraPicturesInOrder) {
    TestCamera tscam({"--fps", "25"});
    ASSERT_TRUE(tscam.Ready()) << tscam.Output();
    TsHost::FilterLoader loader(ModuleDir());
    ComPtr<IBaseFilter> camera, dropper;
    ASSERT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
    ASSERT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &dropper), S_OK);
    ComPtr<IMjpgClientStream> settings;
    ASSERT_EQ(TsHost::FindPin(camera.Get(), PINDIR_OUTPUT).As(IID_IMjpgClientStream, &settings),
              S_OK);
    // FindPin gives an empty pointer for a direction the filter has no pin in. The wrong graph
    // below fails for this very reason.
    EXPECT_FALSE(TsHost::FindPin(camera.Get(), PINDIR_INPUT));
    WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
        pass[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
    // The current settings are read first so that only the URL changes; the other three go back as
    // they were.
    ASSERT_EQ(settings->GetSettings(url, user, pass, path), S_OK);
    ASSERT_EQ(settings->SetSettings(TsUtf8ToUtf16(tscam.BaseUrl()).c_str(), user, pass, path),
              S_OK);
    ComPtr<IFrameDropper> interval;
    ASSERT_EQ(dropper.As(IID_IFrameDropper, &interval), S_OK);
    // The interval means one frame in so many, as the 3 in the full size test shows, so 1 thins
    // nothing out.
    interval->SetFrameInterval(1);

    TsHost::FrameSink sink;
    {
        // Wrong way round: the camera has no input pin, and the error names both.
        TsHost::CaptureGraph wrong;
        // The list is in the order of the data flow, so the dropper would have to feed the camera.
        // The scope ends this graph before the same filters and sink go into the right one.
        EXPECT_TRUE(
            FAILED(wrong.Build({{dropper.Get(), "dropper"}, {camera.Get(), "camera"}}, &sink)));
        EXPECT_EQ(wrong.LastError(), "cannot connect the dropper to the camera");
    }
    TsHost::CaptureGraph graph;
    ASSERT_EQ(graph.Build({{camera.Get(), "camera"}, {dropper.Get(), "dropper"}}, &sink), S_OK)
        << graph.LastError();
    ASSERT_EQ(graph.Run(), S_OK);
    // Frames come in time order; within a few seconds one is a camera picture (tscam's red top
    // band, not the blue status picture of the connecting camera).
    TsHost::GrabbedFrame frame;
    TsHost::FrameBitmap bitmap;
    // Starting at -1 lets a first frame with start time 0 pass. Equal start times are accepted
    // too; only a step back fails.
    REFERENCE_TIME last = -1;
    bool cameraPicture = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cameraPicture && std::chrono::steady_clock::now() < deadline) {
        // Each wait is short so that the deadline is looked at again even when no frame arrives.
        if (!sink.Pop(&frame, std::chrono::milliseconds(100))) continue;
        ASSERT_EQ(frame.bytes.size(), size_t(TsHost::FrameSink::kFrameBytes));
        EXPECT_GE(frame.start, last);
        EXPECT_GE(frame.end, frame.start);
        last = frame.start;
        ASSERT_TRUE(bitmap.Load(frame.bytes.data(), frame.bytes.size()));
        const BYTE* p = Pixel(bitmap, 200, 30);
        // Limits instead of exact values leave room for the losses of JPEG coding. A blue picture
        // fails on both the red and the blue limit, so the loop goes on to the next frame.
        cameraPicture = p[2] > 150 && p[1] < 80 && p[0] < 80;
    }
    EXPECT_TRUE(cameraPicture);
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(sink.Refused(), 0u);
}

// A width whose RGB24 rows need padding: the padding is skipped, every pixel lands upright.
TEST(FrameBitmap, OtherSizesReadPaddedRowsAndRefuseBadSizes) {
    FrameBitmap bitmap(322, 3);
    ASSERT_EQ(bitmap.Width(), 322);
    ASSERT_EQ(bitmap.Height(), 3);
    // 322 * 3 = 966 bytes, rounded up to a multiple of 4, gives 968: two bytes of padding end each
    // row.
    const size_t stride = FrameBitmap::Rgb24Stride(322);
    ASSERT_EQ(stride, 968u);
    ASSERT_EQ(bitmap.Rgb24Bytes(), 968u * 3);
    std::vector<BYTE> frame(bitmap.Rgb24Bytes(), 0xEE);  // padding stays 0xEE
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 322; ++x) {
            // Each pixel records where it came from: blue and green hold the low and high byte of
            // the column, so 321 is 65 and 1, and red holds the memory row times 50.
            BYTE* p = &frame[size_t(row) * stride + size_t(x) * 3];
            p[0] = BYTE(x);
            p[1] = BYTE(x >> 8);
            p[2] = BYTE(row * 50);
        }
    EXPECT_FALSE(bitmap.Load(frame.data(), frame.size() - 1));
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    for (int y = 0; y < 3; ++y)
        for (int x : {0, 1, 3, 4, 319, 320, 321}) {
            // The helper Pixel steps by 320 columns and would miss here, so the offset uses 322.
            // Reading the source with 966 instead of 968 bytes per row would shift every row after
            // the first, which the columns at both ends show.
            const BYTE* p = bitmap.Pixels() + (size_t(y) * 322 + size_t(x)) * 4;
            // The rows are turned over: display row 0 is memory row 2, so its red is 100.
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                      (std::vector<int>{x & 0xFF, x >> 8, (2 - y) * 50, 255}))
                << x << "," << y;
        }
    EXPECT_FALSE(bitmap.Resize(0, 10));
    EXPECT_FALSE(bitmap.Resize(8193, 10));
    EXPECT_EQ(bitmap.Width(), 322) << "kept";
    ASSERT_TRUE(bitmap.Resize(1920, 1080));
    EXPECT_EQ(bitmap.Bitmap().GetLastStatus(), Gdiplus::Ok);
    // 1920 * 3 = 5760 is already a multiple of 4, so no padding enters this size.
    EXPECT_EQ(bitmap.Rgb24Bytes(), size_t(1920) * 1080 * 3);
    // A constructor cannot return false as Resize does, so a bad size gives the default one. Both
    // sides are replaced, though only the width is negative.
    FrameBitmap fallback(-1, 5);
    EXPECT_EQ(fallback.Width(), 320);
    EXPECT_EQ(fallback.Height(), 240);
}

// A host records a 1920 x 1080 camera at its own size: the camera's size from its status
// interface, the nearest offered size, the chain connected anew, and frames of that size with
// the camera's picture, the label at its place and one frame in three.
TEST_F(ComRuntime, CaptureGraphAtTheCamerasOwnSize) {
    TestCamera tscam({"--fps", "25", "--size", "1920x1080"});
    ASSERT_TRUE(tscam.Ready()) << tscam.Output();
    TsHost::FilterLoader loader(ModuleDir());
    ComPtr<IBaseFilter> camera, overlay, dropper;
    ASSERT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
    ASSERT_EQ(loader.Create(CLSID_TsTextWriter, "TsTextWriter.so", &overlay), S_OK);
    ASSERT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &dropper), S_OK);
    // Settings, status and stream format are all interfaces of the output pin, not of the filter,
    // so one pin serves the three queries below and the counters at the end.
    const ComPtr<IPin> capture = TsHost::FindPin(camera.Get(), PINDIR_OUTPUT);
    ComPtr<IMjpgClientStream> settings;
    ComPtr<IMjpgCameraStatus2> status;
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(capture.As(IID_IMjpgClientStream, &settings), S_OK);
    ASSERT_EQ(capture.As(IID_IMjpgCameraStatus2, &status), S_OK);
    ASSERT_EQ(capture.As(IID_IAMStreamConfig, &config), S_OK);
    ASSERT_EQ(settings->SetSettings(TsUtf8ToUtf16(tscam.BaseUrl()).c_str(), u"", u"", u"MJPEG.CGI"),
              S_OK);
    ComPtr<ITextAdditor> label;
    ASSERT_EQ(overlay.As(IID_ITextAdditor, &label), S_OK);
    // The position is in pixels of the picture. It lies outside the 320 wide picture of the first
    // run and comes into view only at 1920 x 1080.
    ASSERT_EQ(label->SetText(u"HD", 1500, 900, 0xFFFFFFFF), S_OK);
    ComPtr<IFrameDropper> interval;
    ASSERT_EQ(dropper.As(IID_IFrameDropper, &interval), S_OK);
    ASSERT_EQ(interval->SetFrameInterval(3), S_OK);

    TsHost::FrameSink sink;
    TsHost::CaptureGraph graph;
    ASSERT_EQ(
        graph.Build(
            {{camera.Get(), "camera"}, {overlay.Get(), "overlay"}, {dropper.Get(), "dropper"}},
            &sink),
        S_OK)
        << graph.LastError();
    LONG width = 0, height = 0;
    WORD bits = 0;
    LONG bytes = 0;
    // With no size set yet, the chain connects at the default, which gives the later check
    // something to differ from.
    ASSERT_EQ(graph.GrabbedFrame(&width, &height, &bits, &bytes), S_OK);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(bytes, LONG(FrameBitmap::kRgb24Bytes));

    // The camera's own size, learnt from its first picture.
    ASSERT_EQ(graph.Run(), S_OK);
    LONG cameraWidth = 0, cameraHeight = 0;
    // The width stays 0 until a camera picture has been decoded, so this polls for up to ten
    // seconds while the graph runs.
    ASSERT_TRUE(WaitUntil(
        [&] {
            status->GetCameraPicture(&cameraWidth, &cameraHeight, nullptr);
            return cameraWidth > 0;
        },
        10000));
    // The graph is stopped before the format changes, because DirectShow filters in general refuse
    // new connections while they run.
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(cameraWidth, 1920);
    EXPECT_EQ(cameraHeight, 1080);

    LONG chosenWidth = 0, chosenHeight = 0;
    ASSERT_EQ(TsHost::NearestCaptureSize(config.Get(), cameraWidth, cameraHeight, 24, &chosenWidth,
                                         &chosenHeight),
              S_OK);
    EXPECT_EQ(chosenWidth, 1920);
    EXPECT_EQ(chosenHeight, 1080);
    // This only sets the format on the camera's pin. Reconnect then carries it through overlay and
    // dropper to the sink, and GrabbedFrame reads back what was agreed.
    ASSERT_EQ(TsHost::SetCaptureSize(config.Get(), chosenWidth, chosenHeight), S_OK);
    ASSERT_EQ(graph.Reconnect(), S_OK) << graph.LastError();
    ASSERT_EQ(graph.GrabbedFrame(&width, &height, &bits, &bytes), S_OK);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(bits, 24);
    ASSERT_EQ(bytes, 1920 * 1080 * 3);
    // The sink still expects frames of the old size, so it has to learn the new one before Run.
    // Clear drops what is left of the first run, as a small frame would fail the size check in the
    // loop.
    sink.SetFrameBytes(bytes);
    sink.Clear();

    ASSERT_EQ(graph.Run(), S_OK);
    TsHost::GrabbedFrame frame;
    FrameBitmap bitmap(1920, 1080);
    bool cameraPicture = false;
    uint64_t grabbed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both conditions have to be met: a camera picture to look at, and at least 8 frames, about 24
    // samples before the dropper, for the count at the end.
    while ((!cameraPicture || grabbed < 8) && std::chrono::steady_clock::now() < deadline) {
        if (!sink.Pop(&frame, std::chrono::milliseconds(100))) continue;
        ++grabbed;
        ASSERT_EQ(frame.bytes.size(), size_t(bytes));
        // Once one picture has passed, later frames are only counted and checked for size, which
        // keeps the loop quick enough to follow the stream.
        if (cameraPicture) continue;
        ASSERT_TRUE(bitmap.Load(frame.bytes.data(), frame.bytes.size()));
        auto at = [&](int x, int y) { return bitmap.Pixels() + (size_t(y) * 1920 + x) * 4; };
        const BYTE* top = at(960, 100);      // tscam's red top band
        const BYTE* bottom = at(960, 1000);  // its green bottom band
        // One point near the top and one near the bottom must both match, so a frame that is
        // upside down is not taken for the camera picture.
        cameraPicture = top[2] > 150 && top[1] < 80 && bottom[1] > 150 && bottom[2] < 80;
        if (!cameraPicture) continue;
        // The label's black box starts at (1500, 900) of the upright picture.
        const BYTE* corner = at(1501, 901);
        EXPECT_LT(corner[0] + corner[1] + corner[2], 30) << "the label's box";
        // This point and the next lie 5 pixels outside the box and (1501, 901) lies just inside,
        // so the three checks hold its left edge between 1496 and 1501 and its top edge between
        // 896 and 901.
        const BYTE* before = at(1495, 905);
        EXPECT_GT(before[1], 150) << "left of the box: the green band";
        const BYTE* above = at(1505, 895);
        EXPECT_GT(above[1], 150) << "above the box: the green band";
    }
    EXPECT_TRUE(cameraPicture);
    // Stop comes first so that no new frames arrive while the loop below empties the queue without
    // waiting; those frames belong in the count too.
    ASSERT_EQ(graph.Stop(), S_OK);
    while (sink.Pop(&frame, std::chrono::milliseconds(0))) ++grabbed;
    EXPECT_EQ(sink.Refused(), 0u);
    // One sample in three of what the pin delivered passed the dropper (give or take the one
    // its count carried over from the first run).
    ComPtr<IMjpgCameraStatus> counts;
    ComPtr<IAMDroppedFrames> delivered;
    ASSERT_EQ(capture.As(IID_IMjpgCameraStatus, &counts), S_OK);
    ASSERT_EQ(capture.As(IID_IAMDroppedFrames, &delivered), S_OK);
    LONGLONG statusFrames = 0;
    LONG cameraFrames = 0;
    ASSERT_EQ(counts->GetStatus(nullptr, nullptr, nullptr, &statusFrames), S_OK);
    ASSERT_EQ(delivered->GetNumNotDropped(&cameraFrames), S_OK);
    // Status pictures pass through the dropper like camera pictures, so both are added: 27 samples
    // should give 9 frames. Frames the sink lost had passed the dropper as well and are added to
    // those popped.
    const double third = double(cameraFrames + statusFrames) / 3;
    EXPECT_NEAR(double(grabbed + sink.Lost()), third, 1.0);
}

// The nearest size the camera filter offers at or below a camera's own, and setting it.
TEST_F(ComRuntime, NearestCaptureSizeFromTheCapabilities) {
    TsHost::FilterLoader loader(ModuleDir());
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(TsHost::FindPin(camera.Get(), PINDIR_OUTPUT).As(IID_IAMStreamConfig, &config), S_OK);
    // The asked size and bit depth, then the size wanted back. Each side is rounded down by
    // itself, 1365 to 1364 and 767 to 766; a size under the smallest goes up instead.
    struct Case {
        LONG width, height;
        WORD bits;
        LONG wantWidth, wantHeight;
    } cases[] = {
        {1920, 1080, 24, 1920, 1080}, {1366, 768, 24, 1366, 768},    // a range's even size
        {1365, 767, 24, 1364, 766},   {5000, 3000, 24, 3840, 2160},  // at most the largest
        {100, 80, 24, 160, 120},                                     // below all: the smallest
        {1280, 720, 32, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        LONG w = 0, h = 0;
        ASSERT_EQ(TsHost::NearestCaptureSize(config.Get(), c.width, c.height, c.bits, &w, &h),
                  S_OK);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(h, c.wantHeight);
        // Setting the result straight away shows that a size the search returns is one the pin
        // accepts, at the same bit depth.
        ASSERT_EQ(TsHost::SetCaptureSize(config.Get(), w, h, c.bits), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(config->GetFormat(&mt), S_OK);
        // This refers into the format block and copies nothing, so it must not be used after the
        // block is freed below.
        const auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
        EXPECT_EQ(bmi.biWidth, w);
        EXPECT_EQ(bmi.biHeight, h);
        EXPECT_EQ(bmi.biBitCount, c.bits);
        // GetFormat hands both allocations to the caller. The format block goes first, since its
        // pointer is stored in the structure freed next.
        CoTaskMemFree(mt->pbFormat);
        CoTaskMemFree(mt);
    }
    LONG w = 0, h = 0;
    // No 16 bit format is offered, so the search fails and does not fall back to another depth.
    EXPECT_EQ(TsHost::NearestCaptureSize(config.Get(), 640, 480, 16, &w, &h),
              VFW_E_INVALIDMEDIATYPE);
    // An odd width is refused and not rounded, so a camera's own size has to go through
    // NearestCaptureSize first.
    EXPECT_EQ(TsHost::SetCaptureSize(config.Get(), 641, 480), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(TsHost::NearestCaptureSize(nullptr, 640, 480, 24, &w, &h), E_POINTER);
}
