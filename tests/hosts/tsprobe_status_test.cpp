// tsprobe's picture sizes and --status PNG, with ffmpeg as the outside referee: the camera
// picture upright at 320 x 240, and the status pictures of failures exactly as the worker
// draws them.
#include <gtest/gtest.h>
#include <tscamera/status_frame.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "ffmpeg_camera.h"
#include "jpeg_files.h"
#include "loopback_server.h"

using namespace tstest;
using namespace Gdiplus;

namespace {

struct ProbeRun {
    int status;
    std::string out;
};

ProbeRun Probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TSPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    ProbeRun run;
    run.status = RunProgram(argv, 60000, &run.out);
    return run;
}

// A picture file decoded by ffmpeg into packed upright RGB rows; empty when it is not
// width x height.
std::string DecodeRgb(const std::string& path, int width, int height) {
    std::string rgb;
    if (RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "rawvideo",
                    "-pix_fmt", "rgb24", "-"},
                   30000, &rgb) != 0)
        return "";
    std::string probe;
    RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path},
        30000, &probe);
    if (probe != std::to_string(width) + "," + std::to_string(height) + "\n") return "";
    return rgb;
}

// The status picture the worker shows for state and error, as upright RGB rows.
std::string StatusRgb(LONG state, LPCWSTR error) {
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    GdiplusStartup(&token, &input, nullptr);
    GpBitmap* canvas = nullptr;
    GdipCreateBitmapFromScan0(320, 240, 0, PixelFormat24bppRGB, nullptr, &canvas);
    GpBitmap* picture = RenderStatusFrame(canvas, StatusStateText(state), error);
    std::string rgb(320 * 240 * 3, '\0');
    BitmapData data{};
    GdipBitmapLockBits(picture, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data);
    for (int y = 0; y < 240; ++y) {
        // The picture is bottom-up: shown row y is scan line 239 - y.
        const BYTE* src = static_cast<const BYTE*>(data.Scan0) + (239 - y) * data.Stride;
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c) rgb[(y * 320 + x) * 3 + c] = char(src[x * 3 + 2 - c]);
    }
    GdipBitmapUnlockBits(picture, &data);
    GdipDisposeImage(picture);
    GdipDisposeImage(canvas);
    GdiplusShutdown(token);
    return rgb;
}

double MeanDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(BYTE(a[i])) - int(BYTE(b[i])));
    return sum / double(a.size());
}

}  // namespace

// Against ffmpeg's own MJPEG server: every frame line gives the size, and the PNG is the last
// frame upright, as ffmpeg itself decodes the saved JPEG.
TEST(TsprobeStatus, FfmpegServerPictureIsUpright) {
    tstest::FfmpegCamera camera;
    ASSERT_TRUE(camera.Listening()) << camera.Log();
    TempDir dir;
    const std::string png = dir.File("status.png");
    const ProbeRun run =
        Probe({"--frames", "5", "--save", dir.Path(), "--status", png, camera.StreamUrl()});
    ASSERT_EQ(run.status, 0) << run.out << camera.Log();
    for (int n = 1; n <= 5; ++n)
        EXPECT_NE(run.out.find("frame " + std::to_string(n) + " bytes="), std::string::npos);
    size_t lines = 0;
    for (size_t at = 0; (at = run.out.find(" size=320x240\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 5u) << run.out;

    const std::string shown = DecodeRgb(png, 320, 240);
    const std::string reference = DecodeRgb(dir.File("frame_0005.jpg"), 320, 240);
    ASSERT_FALSE(shown.empty());
    ASSERT_FALSE(reference.empty());
    EXPECT_LT(MeanDifference(shown, reference), 4.0);
    // Upside down it would be far off.
    std::string flipped(reference.size(), '\0');
    for (int y = 0; y < 240; ++y) std::memcpy(&flipped[y * 960], &reference[(239 - y) * 960], 960);
    EXPECT_GT(MeanDifference(shown, flipped), 20.0);
}

// Pictures of another size: reported at their size, delivered fitted into 320 x 240.
TEST(TsprobeStatus, LargerPictureIsReportedAndFitted) {
    const auto jpeg = tstest::FfmpegJpeg(640, 480);
    ASSERT_FALSE(jpeg.empty());
    const std::string data(jpeg.begin(), jpeg.end());
    LoopbackServer camera([&data](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(ResponseHead("HTTP/1.1 200 OK",
                            {"Content-Type: multipart/x-mixed-replace;boundary=b"}) +
               MultipartPart("b", data, {"Content-Length: " + std::to_string(data.size())}));
        c.Close();
    });
    TempDir dir;
    const ProbeRun run = Probe({"--frames", "1", "--status", dir.File("p.png"), camera.Url()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("frame 1 bytes=" + std::to_string(data.size()) + " size=640x480\n"),
              std::string::npos)
        << run.out;
    const std::string rgb = DecodeRgb(dir.File("p.png"), 320, 240);
    ASSERT_FALSE(rgb.empty());
    for (int y : {60, 180})
        for (int x : {80, 240}) {
            BYTE bgr[3];
            tstest::ReferenceColour(320, 240, x, y, bgr);
            const char* p = &rgb[(y * 320 + x) * 3];
            EXPECT_NEAR(BYTE(p[0]), bgr[2], 24) << x << "," << y;
            EXPECT_NEAR(BYTE(p[1]), bgr[1], 24) << x << "," << y;
            EXPECT_NEAR(BYTE(p[2]), bgr[0], 24) << x << "," << y;
        }
}

// Failures: the PNG is the worker's status picture for the state reached and the error text.
TEST(TsprobeStatus, FailuresGiveTheStatusPicture) {
    LoopbackServer unauthorised([](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(ResponseHead("HTTP/1.1 401 Unauthorized", {"Content-Length: 0"}));
        c.Close();
    });
    LoopbackServer noBoundary([](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(ResponseHead("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}));
        c.Close();
    });
    LoopbackServer garbage([](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(ResponseHead("HTTP/1.1 200 OK",
                            {"Content-Type: multipart/x-mixed-replace;boundary=b"}) +
               MultipartPart("b", "not a picture", {"Content-Length: 13"}));
        c.Close();
    });
    struct Case {
        std::string url;
        LONG state;
        LPCWSTR error;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/", 1, u"Connection failed"},
        {unauthorised.Url(), 2, u"Login failed"},
        {noBoundary.Url(), 3, u"No multipart boundary in Content-Type"},
        {garbage.Url(), 4, nullptr},  // the undecodable frame's picture, then the end of the body
    };
    for (const Case& c : cases) {
        TempDir dir;
        const ProbeRun run = Probe({"--frames", "1", "--status", dir.File("s.png"), c.url});
        const std::string rgb = DecodeRgb(dir.File("s.png"), 320, 240);
        ASSERT_FALSE(rgb.empty()) << c.url << "\n" << run.out;
        EXPECT_TRUE(rgb == StatusRgb(c.state, c.error)) << "state " << c.state << "\n" << run.out;
    }
    // A PNG that cannot be written fails the run with the write status.
    const ProbeRun run = Probe({"--status", "/nonexistent-dir/x.png", cases[0].url});
    EXPECT_EQ(run.status, 23);

    // Links someone placed at the names tsprobe writes are not written through.
    TempDir dir;
    const std::string victim = dir.File("victim");
    ASSERT_TRUE(tstest::WriteFile(victim, "keep"));
    const std::string saves = dir.File("saves");
    std::filesystem::create_directory(saves);
    std::filesystem::create_symlink(victim, saves + "/frame_0001.jpg");
    std::filesystem::create_symlink(victim, dir.File("s.png"));
    EXPECT_EQ(Probe({"--frames", "1", "--status", dir.File("s.png"), cases[0].url}).status, 23);
    EXPECT_EQ(Probe({"--frames", "1", "--save", saves, garbage.Url()}).status, 23);
    EXPECT_EQ(tstest::ReadFile(victim), "keep");
}
