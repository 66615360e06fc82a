// The cameras of a config file: defaults, keys, mistakes with their line, and the shipped example.
#include "camera_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

using namespace tstest;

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
