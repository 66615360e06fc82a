// The plan of a tsrecord process: which cameras are left out before anything starts and with
// which status, and what each camera's choice hands the filter.
#include "recording_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_dir.h"

namespace {

using tstest::TempDir;

RecordOptions OneCamera(const std::string& output) {
    RecordOptions o;
    o.camera.output = output;
    return o;
}

TEST(RecordingPlan, TheOneCameraGetsItsUrlAndCredentials) {
    TempDir dir;
    RecordOptions o = OneCamera(dir.File("a.mp4"));
    o.camera.hasUrl = true;
    o.camera.url = "http://admin:se%40cret@127.0.0.1:8081/";
    RecordingPlan plan;
    ASSERT_EQ(PlanRecording(o, &plan), -1);
    ASSERT_EQ(plan.cameras.size(), 1u);
    EXPECT_FALSE(plan.named);
    EXPECT_EQ(plan.cameras[0].name, "camera");
    EXPECT_EQ(plan.refused, std::vector<int>{0});
    const CameraChoice& c = *plan.choices[0];
    EXPECT_TRUE(c.setUrl);
    EXPECT_EQ(c.baseUrl, "http://127.0.0.1:8081/");
    EXPECT_EQ(c.streamPath, "/");  // as pasted
    EXPECT_EQ(c.shown.find("admin"), std::string::npos) << c.shown;
    EXPECT_TRUE(c.setCredentials);
    EXPECT_EQ(c.user, "admin");
    EXPECT_EQ(c.password.Value(), "se@cret");

    // --password-env wins over the URL's; the built-in camera keeps its own settings.
    setenv("TS_PLAN_TEST_PW", "from-env", 1);
    RecordOptions e = OneCamera(dir.File("b.mp4"));
    e.camera.user = "viewer";
    e.camera.passwordEnv = "TS_PLAN_TEST_PW";
    RecordingPlan fromEnv;
    ASSERT_EQ(PlanRecording(e, &fromEnv), -1);
    EXPECT_FALSE(fromEnv.choices[0]->setUrl);
    EXPECT_TRUE(fromEnv.choices[0]->setCredentials);
    EXPECT_EQ(fromEnv.choices[0]->user, "viewer");
    EXPECT_EQ(fromEnv.choices[0]->password.Value(), "from-env");
    unsetenv("TS_PLAN_TEST_PW");
}

TEST(RecordingPlan, WhatKeepsTheOneCameraFromStartingEndsTheProgram) {
    TempDir dir;
    std::ofstream(dir.File("exists.mp4")) << "x";
    struct Case {
        const char* what;
        std::string url;  // empty: the built-in camera
        std::string passwordEnv;
        std::string output;
        Overwrite overwrite;
        double segment;
        int status;
    };
    for (const Case& c : {
             Case{"bad URL", "ftp://127.0.0.1/", "", dir.File("a.mp4"), Overwrite::kAsk, 0, 3},
             Case{"password variable not set", "", "TS_PLAN_TEST_UNSET", dir.File("a.mp4"),
                  Overwrite::kAsk, 0, 2},
             Case{"output exists", "", "", dir.File("exists.mp4"), Overwrite::kNever, 0, 4},
             Case{"missing folder", "", "", dir.File("none/a.mp4"), Overwrite::kAlways, 0, 4},
             Case{"segmented AVI", "", "", dir.File("a.avi"), Overwrite::kAsk, 10, 2},
         }) {
        RecordOptions o = OneCamera(c.output);
        o.overwrite = c.overwrite;
        o.camera.segment = c.segment;
        o.camera.hasUrl = !c.url.empty();
        o.camera.url = c.url;
        if (!c.passwordEnv.empty()) {
            o.camera.user = "u";
            o.camera.passwordEnv = c.passwordEnv;
        }
        RecordingPlan plan;
        EXPECT_EQ(PlanRecording(o, &plan), c.status) << c.what;
        // With --json the camera is kept for its "not started" summary, except for what no
        // camera may have.
        o.json = true;
        RecordingPlan withJson;
        const int status = PlanRecording(o, &withJson);
        if (c.segment > 0) {
            EXPECT_EQ(status, c.status) << c.what;
        } else {
            EXPECT_EQ(status, -1) << c.what;
            EXPECT_EQ(withJson.refused, std::vector<int>{c.status}) << c.what;
        }
    }
}

TEST(RecordingPlan, AConfigFileLeavesOutOnlyTheCameraThatCannotStart) {
    TempDir dir;
    std::ofstream(dir.File("door.mp4")) << "x";
    const std::string config = dir.File("cams.toml");
    std::ofstream(config) << "[[camera]]\nname = \"door\"\noutput = \"" << dir.File("door.mp4")
                          << "\"\n\n[[camera]]\nname = \"yard\"\nurl = "
                          << "\"http://127.0.0.1:8082/video.cgi\"\noutput = \""
                          << dir.File("yard.mkv")
                          << "\"\n"
                          // A folder URL is asked for as it stands; stream-path goes after it.
                          << "\n[[camera]]\nname = \"gate\"\nurl = \"http://127.0.0.1:8083/\"\n"
                          << "stream-path = \"mjpg/video.mjpg\"\noutput = \""
                          << dir.File("gate.mkv")
                          << "\"\n\n[[camera]]\nname = \"porch\"\nurl = \"http://127.0.0.1:8084\"\n"
                          << "output = \"" << dir.File("porch.mkv") << "\"\n";
    RecordOptions o;
    o.config = config;
    o.overwrite = Overwrite::kNever;
    RecordingPlan plan;
    ASSERT_EQ(PlanRecording(o, &plan), -1);
    EXPECT_TRUE(plan.named);
    ASSERT_EQ(plan.cameras.size(), 4u);
    EXPECT_EQ(plan.refused, (std::vector<int>{4, 0, 0, 0}));
    EXPECT_EQ(plan.choices[1]->streamPath, "/video.cgi");
    EXPECT_EQ(plan.choices[2]->streamPath, "/mjpg/video.mjpg");
    EXPECT_EQ(plan.choices[3]->streamPath, "/");

    std::ofstream(config) << "[[camera]]\noutput = 5\n";
    RecordingPlan bad;
    EXPECT_EQ(PlanRecording(o, &bad), 2);
}

TEST(RecordingPlan, ALabelFontMustBeInstalled) {
    TempDir dir;
    RecordOptions o = OneCamera(dir.File("a.mp4"));
    o.camera.label.text = "Door";
    o.camera.label.font = "No Such Family 12345";
    RecordingPlan plan;
    EXPECT_EQ(PlanRecording(o, &plan), 2);
    // No label, no font needed.
    o.camera.label.text.clear();
    RecordingPlan none;
    EXPECT_EQ(PlanRecording(o, &none), -1);
}

}  // namespace
