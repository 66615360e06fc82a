// The recorder's parts below its command line: colours, positions and time tokens of the label,
// SegmentedOutput's cuts (frame times across files checked with ffprobe) and file names, and
// the cameras of a config file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tshost/frame_bitmap.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "camera_config.h"
#include "child_process.h"
#include "frame_times.h"
#include "label_style.h"
#include "segmented_output.h"

using namespace tstest;

TEST(LabelStyle, ColoursAsPeopleWriteThem) {
    struct Case {
        const char* text;
        bool ok;
        DWORD argb;
    };
    for (const Case& c :
         {Case{"white", true, 0xFFFFFFFF}, Case{"transparent", true, 0x00000000},
          Case{"#FF8000", true, 0xFFFF8000}, Case{"#FF800080", true, 0x80FF8000},  // alpha last
          Case{"0x00ff00", true, 0xFF00FF00}, Case{"0x0000FF40", true, 0x400000FF},
          Case{"black@0.5", true, 0x80000000}, Case{"#FF0000@0", true, 0x00FF0000},
          Case{"black@1.5", false, 0}, Case{"#FF80", false, 0}, Case{"#GG0000", false, 0},
          Case{"FF0000", false, 0}, Case{"purplish", false, 0}, Case{"", false, 0}}) {
        DWORD argb = 0x12345678;
        EXPECT_EQ(ParseColor(c.text, &argb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(argb, c.argb) << c.text;
        }
    }
}

TEST(LabelStyle, PositionsAreTwoBoundedIntegers) {
    LONG x = 0, y = 0;
    EXPECT_TRUE(ParsePosition("25,-3", &x, &y));
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, -3);
    for (const char* bad : {"25", "25,", ",3", "1,2,3", "a,b", "1.5,2", "20000,1", " 1,2"})
        EXPECT_FALSE(ParsePosition(bad, &x, &y)) << bad;
    EXPECT_EQ(x, 25);
}

TEST(LabelStyle, TimeTokensFormatInLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatTime("Door %Y-%m-%d %H:%M:%S", 86399), "Door 1970-01-01 23:59:59");
    EXPECT_EQ(FormatTime("100%% %H", 3600), "100% 01");
    EXPECT_EQ(FormatTime("Door", 0), "Door");
    EXPECT_EQ(FormatTime("", 0), "");
    EXPECT_EQ(FormatTime("%p", 0), "AM");
    // A long text with a token is formatted whole.
    const std::string longText(5000, 'x');
    EXPECT_EQ(FormatTime(longText + "%S", 7), longText + "07");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(FormatTime("%H", 0), "01");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_TRUE(HasTimeTokens("a %H"));
    EXPECT_FALSE(HasTimeTokens("100%% sure"));
    EXPECT_FALSE(HasTimeTokens("trailing %"));
}

namespace {

// Writes count frames 40 ms apart from time 0 (25 per second).
void WriteFrames(SegmentedOutput* output, int count) {
    TsHost::FrameBitmap bitmap;
    std::vector<BYTE> frame(TsHost::FrameBitmap::kRgb24Bytes);
    for (int i = 0; i < count; ++i) {
        std::fill(frame.begin(), frame.end(), BYTE(i * 2));
        ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
        ASSERT_TRUE(output->Write(bitmap.Bitmap(), REFERENCE_TIME(i) * 400000, 1000 + i / 25))
            << output->Error();
    }
}

}  // namespace

TEST(SegmentedOutput, CutsEveryFiveSecondsWithoutLosingOrDoublingAFrame) {
    for (const char* ext : {".mp4", ".mkv"}) {
        TempDir dir;
        SegmentedOutput output(dir.File("cam-%s") + ext, 5, false);
        ASSERT_TRUE(output.Open(1000)) << output.Error();
        WriteFrames(&output, 300);  // 12 s
        ASSERT_TRUE(output.Finish()) << output.Error();
        ASSERT_EQ(output.Files().size(), 3u) << ext;
        // Named for their start: 1000, 1005 and 1010 s after the epoch.
        EXPECT_EQ(output.Files()[1].path, dir.File("cam-1005") + ext);
        std::vector<double> all;
        for (const SegmentedOutput::File& file : output.Files()) {
            EXPECT_EQ(file.result, S_OK);
            const std::vector<double> times = FrameTimes(file.path);
            EXPECT_EQ(times.size(), file.frames) << file.path;
            all.insert(all.end(), times.begin(), times.end());
        }
        EXPECT_EQ(output.Files()[0].frames, 125u);
        EXPECT_EQ(output.Files()[1].frames, 125u);
        EXPECT_EQ(output.Files()[2].frames, 50u);
        // Joined, the files hold every frame once, each 40 ms after the one before.
        ASSERT_EQ(all.size(), 300u) << ext;
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_NEAR(all[i], double(i) * 0.04, 0.0015) << ext << " frame " << i;
    }
}

TEST(SegmentedOutput, NeverReusesANameNorOverwritesWithoutLeave) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("cam.mkv"), "keep me"));
    {
        // No time token: each file gets the next free number; the existing one stays.
        SegmentedOutput output(dir.File("cam.mkv"), 1, false);
        ASSERT_TRUE(output.Open(0));
        WriteFrames(&output, 60);  // 2.4 s: three files
        ASSERT_TRUE(output.Finish());
        ASSERT_EQ(output.Files().size(), 3u);
        EXPECT_EQ(output.Files()[0].path, dir.File("cam-2.mkv"));
        EXPECT_EQ(output.Files()[2].path, dir.File("cam-4.mkv"));
        EXPECT_EQ(ReadFile(dir.File("cam.mkv")), "keep me");
    }
    {
        SegmentedOutput output(dir.File("cam.mkv"), 0, true);
        ASSERT_TRUE(output.Open(0));
        WriteFrames(&output, 30);  // one file whatever the length
        ASSERT_TRUE(output.Finish());
        ASSERT_EQ(output.Files().size(), 1u);
        EXPECT_EQ(output.Files()[0].path, dir.File("cam.mkv"));
        EXPECT_EQ(FrameTimes(dir.File("cam.mkv")).size(), 30u);
    }
    {
        SegmentedOutput output(dir.File("missing/cam.mkv"), 0, false);
        EXPECT_FALSE(output.Open(0));
        EXPECT_NE(output.Error().find("cannot write"), std::string::npos);
        EXPECT_FALSE(output.Finish());
    }
}

namespace {

struct ConfigResult {
    bool ok = false;
    std::vector<CameraSettings> cameras;
    std::string error;
};

ConfigResult Load(const std::string& text, mode_t mode = 0600) {
    TempDir dir;
    const std::string path = dir.File("cameras.toml");
    EXPECT_TRUE(WriteFile(path, text));
    chmod(path.c_str(), mode);
    ConfigResult r;
    CameraSettings defaults;
    defaults.every = 3;  // as if from the command line
    r.ok = LoadCameraConfig(path, defaults, &r.cameras, &r.error);
    return r;
}

}  // namespace

TEST(CameraConfig, CamerasStartFromTheDefaultsAndTakeTheirOwnKeys) {
    const ConfigResult r = Load(R"(
[defaults]
segment = 60
label-color = "yellow"
wait-camera = true

[[camera]]
name = "door"
url = "http://127.0.0.1:8081/"
user = "admin"
password-env = "DOOR_PW"
output = "door-%Y%m%d-%H%M%S.mp4"
label = "Door %H:%M:%S"
label-at = "5,200"
label-bg = "black@0.5"
font = "DejaVu Sans"
font-size = 9

[[camera]]
url = "http://127.0.0.1:8082/video.cgi"
output = "yard.mkv"
every = 1
segment = 0
)");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.cameras.size(), 2u);
    const CameraSettings& door = r.cameras[0];
    EXPECT_EQ(door.name, "door");
    EXPECT_TRUE(door.hasUrl);
    EXPECT_EQ(door.passwordEnv, "DOOR_PW");
    EXPECT_EQ(door.segment, 60);
    EXPECT_EQ(door.every, 3);
    EXPECT_TRUE(door.waitCamera);
    EXPECT_EQ(door.label.x, 5);
    EXPECT_EQ(door.label.y, 200);
    EXPECT_EQ(door.label.color, 0xFFFFFF00u);
    EXPECT_EQ(door.label.background, 0x80000000u);
    EXPECT_EQ(door.label.font, "DejaVu Sans");
    EXPECT_EQ(door.label.fontSize, 9);
    const CameraSettings& yard = r.cameras[1];
    EXPECT_EQ(yard.name, "camera 2");
    EXPECT_EQ(yard.every, 1);
    EXPECT_EQ(yard.segment, 0);
    EXPECT_EQ(yard.label.text, "Tessaro");
    EXPECT_EQ(yard.label.color, 0xFFFFFF00u);
}

TEST(CameraConfig, MistakesAreNamedWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {
             Case{"[[camera]]\noutput = \"a.mp4\"\nevrey = 2\n", ":3: evrey: unknown key"},
             Case{"[[camera]]\noutput = \"a.mp4\"\nevery = \"2\"\n", "every: an integer is needed"},
             Case{"[[camera]]\noutput = \"a.mp4\"\nevery = 0\n", "every: out of range"},
             Case{"[[camera]]\noutput = \"a.mp4\"\nsegment = 0.5\n", "at least 1 second"},
             Case{"[[camera]]\noutput = \"a.mp4\"\nlabel-at = \"10\"\n", "label-at"},
             Case{"[[camera]]\noutput = \"a.mp4\"\nlabel-color = \"bluish\"\n", "not a colour"},
             Case{"[[camera]]\nurl = \"http://127.0.0.1/\"\n", "camera 1 has no output"},
             Case{"[[camera]]\noutput = \"a.mp4\"\n[[camera]]\noutput = \"a.mp4\"\n",
                  "writes the output of another camera"},
             // The same file spelt another way.
             Case{"[[camera]]\noutput = \"d/a.mp4\"\n[[camera]]\noutput = \"./d//x/../a.mp4\"\n",
                  "writes the output of another camera"},
             Case{"[[camera]]\noutput = \"a.mp4\"\nuser = \"admin\"\n",
                  "user and password-env go together"},
             Case{"[[camera]]\noutput = \"a.mp4\"\npassword = \"secret\"\n",
                  "passwords do not go into the file"},
             Case{"[defaults]\nevery = 2\n", "no [[camera]] table"},
             Case{"seconds = 5\n[[camera]]\noutput = \"a.mp4\"\n", "unknown key seconds"},
             Case{"[[camera]\noutput = \"a.mp4\"\n", "cameras.toml:1:"},
         }) {
        const ConfigResult r = Load(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " gave: " << r.error;
    }
    std::vector<CameraSettings> cameras;
    std::string error;
    EXPECT_FALSE(LoadCameraConfig("/nonexistent/cameras.toml", CameraSettings{}, &cameras, &error));
    EXPECT_EQ(error.rfind("/nonexistent/cameras.toml: ", 0), 0u) << error;
}

TEST(CameraConfig, APasswordInAUrlNeedsAPrivateFile) {
    const std::string text =
        "[[camera]]\nurl = \"http://admin:s3cret@127.0.0.1:8081/\"\n"
        "output = \"a.mp4\"\n";
    const ConfigResult shared = Load(text, 0644);
    EXPECT_FALSE(shared.ok);
    EXPECT_NE(shared.error.find("chmod 600"), std::string::npos) << shared.error;
    EXPECT_EQ(shared.error.find("s3cret"), std::string::npos);
    EXPECT_TRUE(Load(text, 0600).ok);
    // A user name alone in the URL is no password.
    EXPECT_TRUE(
        Load("[[camera]]\nurl = \"http://admin@127.0.0.1/a:b\"\noutput = \"a.mp4\"\n", 0644).ok);
}

TEST(CameraConfig, TheShippedExampleIsValid) {
    std::vector<CameraSettings> cameras;
    std::string error;
    ASSERT_TRUE(LoadCameraConfig(TS_SOURCE_DIR "/packaging/cameras.toml", CameraSettings{},
                                 &cameras, &error))
        << error;
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].passwordEnv, "DOOR_PASSWORD");
    EXPECT_EQ(cameras[1].segment, 300);
    EXPECT_TRUE(cameras[1].waitCamera);
    // The shipped unit's state directory holds every camera's output, whose folder
    // make-dirs makes inside it.
    const std::string unit = ReadFile(TS_SOURCE_DIR "/packaging/tsrecord.service.in");
    EXPECT_NE(unit.find("\nStateDirectory=tessaro\n"), std::string::npos);
    EXPECT_NE(unit.find(" --make-dirs "), std::string::npos);
    for (const CameraSettings& camera : cameras) {
        EXPECT_TRUE(camera.makeDirs) << camera.name;
        EXPECT_EQ(camera.output.rfind("/var/lib/tessaro/", 0), 0u) << camera.output;
        EXPECT_TRUE(camera.keep.Any()) << camera.name;
    }
}
