// tsrecord end to end against tscam and loopback cameras: the file ffprobe reads, the frame count
// for --every, the label and orientation in a decoded frame, registry and registry-free
// creation, exit statuses by cause, the back-off after a refused login, URLs as pasted,
// --wait-camera, the output rules, a failed write, --json and the progress lines, on a terminal
// and off it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host_fixture.h"
#include "loopback_server.h"
#include "wait_until.h"

using namespace tstest;

namespace {

std::vector<std::string> Record(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BinPath("tsrecord")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    return dir ? dir : "";
}

}  // namespace

TEST(Tsrecord, RecordsLabelledUprightFramesAtTheInterval) {
    const std::vector<std::string> env{"CAM_PW=s3cret!"};
    TestCamera camera({"--fps", "25", "--user", "admin", "--password-env", "CAM_PW"}, env);
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string file = dir.File("out.mp4");
    const int status =
        RunProgram(Record({"--registry-free", "--modules", ModuleDir(), "--url", camera.StreamUrl(),
                           "--user", "admin", "--password-env", "CAM_PW", "--label", "LABEL",
                           "--every", "5", "--seconds", "3", file}),
                   30000, nullptr, env);
    ASSERT_EQ(status, 0);
    const std::string summary = VideoSummary(file);
    EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
    // 25 samples a second, one in five kept, for three seconds: about 15.
    EXPECT_GE(SummaryFrames(summary), 10) << summary;
    EXPECT_LE(SummaryFrames(summary), 20) << summary;

    const std::string frame = FirstFrame(file);
    ASSERT_EQ(frame.size(), 320u * 240 * 3);
    // The label's black box starts at (10, 10), left of its first glyph; around it the camera's
    // red top band, and the green band at the bottom: the picture is upright and the camera
    // accepted the credentials (an error would show the blue status picture).
    const Rgb box = At(frame, 10, 12), above = At(frame, 30, 2), top = At(frame, 200, 30),
              bottom = At(frame, 160, 220);
    EXPECT_LT(box.r + box.g + box.b, 120) << box.r << " " << box.g << " " << box.b;
    for (const Rgb& red : {above, top}) {
        EXPECT_GT(red.r, 150);
        EXPECT_LT(red.g, 80);
        EXPECT_LT(red.b, 80);
    }
    EXPECT_GT(bottom.g, 150);
    EXPECT_LT(bottom.r, 80);
    EXPECT_LT(bottom.b, 80);
    EXPECT_EQ(camera.Output().find("s3cret"), std::string::npos);
}

TEST(Tsrecord, CreatesTheFiltersThroughTheRegistry) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::vector<std::string> env{"TS_REGISTRY=" + dir.File("registry.db")};
    const std::string file = dir.File("out.mkv");
    const auto args = Record({"--url", camera.StreamUrl(), "--every", "1", "--frames", "5", file});
    std::string out;
    // Not registered yet, or a registry in a folder that does not exist: refused with a message
    // that says so.
    for (const std::string& registry : {dir.File("registry.db"), dir.File("missing/registry.db")}) {
        ChildProcess child(args, {"TS_REGISTRY=" + registry}, "", dir.File("err"));
        EXPECT_EQ(child.Wait(20000), 1);
        const std::string err = ReadFile(dir.File("err"));
        if (registry == dir.File("registry.db"))
            EXPECT_NE(err.find("TsMjpgClient.so is not registered"), std::string::npos) << err;
        else
            EXPECT_NE(err.find("folder " + dir.File("missing") + " does not exist"),
                      std::string::npos)
                << err;
    }
    for (const char* module : {"TsMjpgClient.so", "TsTextWriter.so", "TsDropper.so"})
        ASSERT_EQ(RunProgram({BinPath("tsregsvr"), ModuleDir() + "/" + module}, 20000, &out, env),
                  0)
            << out;
    ASSERT_EQ(RunProgram(args, 20000, nullptr, env), 0);
    EXPECT_EQ(VideoSummary(file), "h264 320 240 5");
}

TEST(Tsrecord, UnreachableCameraRecordsTheStatusPictureAndSaysNoCameraPictureCame) {
    TempDir dir;
    const std::string file = dir.File("out.mp4");
    ChildProcess recorder(Record({"--registry-free", "--modules", ModuleDir(), "--url",
                                  "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/",
                                  "--every", "2", "--camera-timeout", "0", "--progress", file}),
                          {}, "", dir.File("stderr"));
    ASSERT_TRUE(recorder.Started());
    // Let it record a little (until its progress line counts frames), then interrupt it.
    for (int i = 0; i < 100 && ReadFile(dir.File("stderr")).find("frames 5 ") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string progress = ReadFile(dir.File("stderr"));
    EXPECT_NE(progress.find("\rfailed: Connection failed, reconnecting  in 0.0 fps  frames "),
              std::string::npos)
        << progress;
    kill(recorder.Pid(), SIGINT);
    EXPECT_EQ(recorder.Wait(10000), 5) << ReadFile(dir.File("stderr"));
    EXPECT_NE(ReadFile(dir.File("stderr")).find("no camera picture arrived"), std::string::npos);
    const std::string summary = VideoSummary(file);
    EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
    EXPECT_GE(SummaryFrames(summary), 5) << summary;
    const std::string frame = FirstFrame(file);
    ASSERT_EQ(frame.size(), 320u * 240 * 3);
    const Rgb status = At(frame, 160, 200);
    EXPECT_GT(status.b, 150);
    EXPECT_LT(status.r, 60);
    EXPECT_LT(status.g, 60);
}

TEST(Tsrecord, RefusesBadArguments) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{},
          {"--every", "0", "x.mp4"},
          {"--seconds", "1", "--frames", "2", "x.mp4"},
          {"--modules", "/tmp", "x.mp4"},
          {"--user", "admin", "x.mp4"},
          {"--user", "admin", "--password-env", "UNSET_VARIABLE_X", "x.mp4"},
          {"-y", "-n", "x.mp4"},
          {"a.mp4", "b.mp4"}})
        EXPECT_EQ(RunProgram(Record(args), 5000), 2) << args.size();
}

namespace {

struct RecordRun {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

RecordRun RecordFrom(const std::string& url, std::vector<std::string> args,
                     const std::vector<std::string>& env = {}) {
    TempDir dir;
    std::vector<std::string> argv =
        Record({"--registry-free", "--modules", ModuleDir(), "--url", url});
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child(argv, env, dir.File("out"), dir.File("err"));
    RecordRun run;
    run.status = child.Wait(60000);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.out = ReadFile(dir.File("out"));
    run.err = ReadFile(dir.File("err"));
    return run;
}

// A 320x240 red JPEG made by ffmpeg.
std::string RedJpeg(const TempDir& dir) {
    const std::string path = dir.File("red.jpg");
    RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=320x240", "-frames:v",
                "1", "-y", path},
               20000);
    return ReadFile(path);
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

}  // namespace

// A bad label or segment value, or a font family that is not installed, is named with its
// option before anything starts.
TEST(Tsrecord, NamesTheBadLabelOrSegmentValue) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--label-at", "10"}, "tsrecord: --label-at: '10' is not X,Y"},
        {{"--label-color", "nocolour"}, "tsrecord: --label-color: 'nocolour' is not a colour"},
        {{"--label-bg", "#12345"}, "tsrecord: --label-bg: '#12345' is not a colour"},
        {{"--label-color", "white@2"}, "tsrecord: --label-color: 'white@2' is not a colour"},
        {{"--segment", "0.5"}, "tsrecord: --segment: a segment is at least 1 second"},
        {{"--font", ""}, "tsrecord: --font: a font family is needed"},
        // The overlay would draw no label at all.
        {{"--font", "No Such Family"}, "tsrecord: --font: no font family 'No Such Family'"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(dir.File("never.mp4"));
        // The camera is never asked: the port is not listened on.
        const RecordRun run =
            RecordFrom("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/", args);
        EXPECT_EQ(run.status, 2) << c.args[0] << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File("never.mp4")));
    }
    // Segments into AVI, which places frames by their index from the file's start.
    const RecordRun avi = RecordFrom("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/",
                                     {"--segment", "2", dir.File("never.avi")});
    EXPECT_EQ(avi.status, 2) << avi.err;
    EXPECT_NE(avi.err.find("tsrecord: --segment: an AVI file cannot start late"), std::string::npos)
        << avi.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("never.avi")));
}

// Each way a recording can fail ends with its own exit status and a line that says why, and
// ends within its limit. The file is finished in every case where one was started.
TEST(Tsrecord, ExitStatusByCause) {
    const std::vector<std::string> env{"CAM_PW=right"};
    TestCamera camera({"--user", "admin", "--password-env", "CAM_PW"}, env);
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TestCamera slow({"--fps", "1"});
    ASSERT_TRUE(slow.Ready()) << slow.Output();
    LoopbackServer silent([](ServerConnection& c) {
        if (!c.ReadRequest().empty()) c.Stall();
    });
    TempDir dir;
    struct Case {
        std::string name, url;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
    const Case cases[] = {
        {"wrong password",
         "http://admin:wrong@127.0.0.1:" + std::to_string(camera.Port()) + "/MJPEG.CGI",
         {"--seconds", "2"},
         5,
         "the camera refused the login"},
        {"refused port",
         refused,
         {"--camera-timeout", "1"},
         5,
         "no camera picture within the camera time-out (camera failed: Connection failed"},
        {"silent camera",
         silent.Url(),
         {"--camera-timeout", "1"},
         5,
         "no camera picture within the camera time-out"},
        {"not a url", "not a url", {}, 3, "tsrecord: not a url: not a URL"},
        {"ftp", "ftp://127.0.0.1:1/", {}, 3, "only http:// and https:// camera URLs"},
        {"path too long for the filter",
         "http://127.0.0.1:" + std::to_string(camera.Port()) +
             "/v.cgi?token=" + std::string(300, 'a'),
         {},
         3,
         "its path and query are 313 characters long; the camera filter takes at most 255"},
        // Three pictures and a status picture, none of them the tenth: the camera is there.
        {"slow camera, one in ten kept",
         slow.StreamUrl(),
         {"--seconds", "2.5", "--every", "10"},
         0,
         " pictures, keeping one in 10 kept none of them"},
        {"right password",
         "http://admin:right@127.0.0.1:" + std::to_string(camera.Port()) + "/MJPEG.CGI",
         {"--frames", "3", "--every", "1"},
         0,
         "done: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(dir.File("out" + std::to_string(n++) + ".mkv"));
        const RecordRun run = RecordFrom(c.url, args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
        EXPECT_LT(run.seconds, 20) << c.name;
        EXPECT_EQ(run.err.find("wrong@"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("right@"), std::string::npos) << run.err;
        if (c.status == 5 && c.name != "wrong password") {  // status pictures until the limit
            const std::string summary = VideoSummary(args.back());
            EXPECT_EQ(summary.rfind("h264 320 240", 0), 0u) << c.name << ": " << summary;
        }
    }
}

// After a refused login the recorder waits 1 s, then 2 s, ... before it asks again, instead of
// the camera filter's own 500 ms reconnect; -v shows the URL tried and what the camera answered.
TEST(Tsrecord, BacksOffAfterARefusedLogin) {
    LoopbackServer camera([](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(ResponseHead("HTTP/1.1 401 Unauthorized",
                            {"WWW-Authenticate: Basic realm=\"cam\"", "Content-Length: 0"}));
        c.Close();
    });
    TempDir dir;
    const RecordRun run = RecordFrom(camera.Url(), {"-v", "--seconds", "4", dir.File("out.mp4")});
    EXPECT_EQ(run.status, 5) << run.err;
    // -v: the URL tried and what the camera answered.
    EXPECT_NE(run.err.find("tsrecord: camera " + camera.Url() + "\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Camera answered HTTP/1.1 401 Unauthorized\n"), std::string::npos)
        << run.err;
    // Tries at about 0, 1 and 3 seconds; without the back-off there would be eight.
    EXPECT_GE(camera.Connections(), 2);
    EXPECT_LE(camera.Connections(), 4);
    // No credentials were given, and the line says so.
    EXPECT_NE(run.err.find("; no user name and password were given; next try in 1 s"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("next try in 2 s"), std::string::npos) << run.err;
}

// A camera that fails the same way again at once (here a redirect loop, and a connection closed
// before any answer) gets the same back-off as a refused login, instead of a new attempt every
// 500 ms for as long as the recording lasts (16 in 8 s).
TEST(Tsrecord, BacksOffFromAFailureThatRepeatsAtOnce) {
    struct Case {
        const char* name;
        Handler handler;
        int requestsPerAttempt;
        const char* error;
    } cases[] = {
        {"redirect loop",
         [](ServerConnection& c) {
             if (c.ReadRequest().empty()) return;
             c.Send(ResponseHead("HTTP/1.1 302 Found", {"Location: /MJPEG.CGI", "Content-Length: 0",
                                                        "Connection: close"}));
             c.Close();
         },
         11, "Redirect failed"},
        {"closed at once",
         [](ServerConnection& c) {
             if (c.ReadRequest().empty()) return;
             c.Close();
         },
         1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer camera(c.handler);
        TempDir dir;
        const RecordRun run = RecordFrom(camera.Url(), {"--seconds", "8", dir.File("out.mp4")});
        EXPECT_EQ(run.status, 5) << run.err;
        // Four quick attempts, then tries at about 2.5 and 4.5 s.
        const int attempts = camera.Connections() / c.requestsPerAttempt;
        EXPECT_GE(attempts, 4) << run.err;
        EXPECT_LE(attempts, 8) << run.err;
        EXPECT_NE(
            run.err.find(std::string("the camera fails the same way again at once (") + c.error),
            std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("; next try in 1 s"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; next try in 2 s"), std::string::npos) << run.err;
    }
}

// A graph that cannot run again after the back-off ends the recording as the toolkit's failure
// (exit 1, "failed"), not as "done", also when camera pictures came before; the file keeps them.
// The camera streams a second of pictures, then refuses the login, which stops the graph for the
// back-off; the frame dropper's stand-in fails its second start.
TEST(Tsrecord, AGraphThatCannotRunAgainIsAFailure) {
    TempDir dir;
    const std::string jpeg = RedJpeg(dir);
    ASSERT_FALSE(jpeg.empty());
    std::atomic<int> connections{0};
    LoopbackServer camera([&](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (connections++ == 0) {
            c.Send(MultipartStreamHead("frame"));
            for (int i = 0; i < 25; ++i) {
                c.Send(MultipartPart("frame", jpeg,
                                     {"Content-Type: image/jpeg",
                                      "Content-Length: " + std::to_string(jpeg.size())}));
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        } else {
            c.Send(ResponseHead("HTTP/1.1 401 Unauthorized",
                                {"WWW-Authenticate: Basic realm=\"cam\"", "Content-Length: 0"}));
        }
        c.Close();
    });
    const std::string modules = dir.File("modules");
    std::filesystem::create_directory(modules);
    std::filesystem::create_symlink(ModuleDir() + "/TsMjpgClient.so", modules + "/TsMjpgClient.so");
    std::filesystem::create_symlink(ModuleDir() + "/TsTextWriter.so", modules + "/TsTextWriter.so");
    std::filesystem::create_symlink(STARTS_ONCE_DROPPER, modules + "/TsDropper.so");
    const std::string file = dir.File("out.mkv");
    ChildProcess child(Record({"--registry-free", "--modules", modules, "--url", camera.Url(),
                               "--every", "1", "--seconds", "30", "--json", file}),
                       {}, dir.File("out"), dir.File("err"));
    EXPECT_EQ(child.Wait(60000), 1) << ReadFile(dir.File("err"));
    const std::string err = ReadFile(dir.File("err"));
    EXPECT_NE(err.find("cannot run the graph again"), std::string::npos) << err;
    EXPECT_EQ(err.find("done: "), std::string::npos) << err;
    const nlohmann::json j = nlohmann::json::parse(ReadFile(dir.File("out")), nullptr, false);
    ASSERT_TRUE(j.is_object()) << ReadFile(dir.File("out"));
    EXPECT_EQ(j["result"], "failed");
    EXPECT_EQ(j["exit_status"], 1);
    EXPECT_GT(j["camera_frames"].get<int>(), 0) << j.dump();
    EXPECT_GT(SummaryFrames(VideoSummary(file)), 0) << VideoSummary(file);
}

// The URL as pasted: path and query are the request, user:password@ the credentials (never
// printed, --json included), --user with --password-env wins over them; without credentials
// the camera gets none, in particular not the camera module's built-in ones.
TEST(Tsrecord, UrlAsPastedAndNoBuiltInCredentials) {
    TempDir dir;
    const std::string jpeg = RedJpeg(dir);
    ASSERT_FALSE(jpeg.empty());
    LoopbackServer camera([&jpeg](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(MultipartStreamHead("frame"));
        StreamJpegParts(c, "frame", jpeg, 40);
    });
    const std::string host = "127.0.0.1:" + std::to_string(camera.Port());
    RecordRun run =
        RecordFrom("http://us%65r:p%40ss@" + host + "/video.cgi?res=vga",
                   {"-v", "--json", "--frames", "2", "--every", "1", dir.File("a.mp4")});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GE(camera.Requests().size(), 1u);
    std::string request = camera.Requests()[0];
    EXPECT_EQ(RequestLine(request), "GET /video.cgi?res=vga HTTP/1.1");
    EXPECT_NE(request.find("\r\nAuthorization: Basic dXNlcjpwQHNz\r\n"), std::string::npos)
        << request;  // user:p@ss
    EXPECT_NE(run.err.find("camera http://" + host + "/video.cgi?res=vga\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["camera_url"],
              "http://" + host + "/video.cgi?res=vga");
    for (const char* secret : {"p%40ss", "p@ss", "us%65r"})
        EXPECT_EQ((run.err + run.out).find(secret), std::string::npos) << run.err << run.out;

    size_t before = camera.Requests().size();
    run = RecordFrom("http://a:b@" + host + "/v.cgi",
                     {"--user", "admin", "--password-env", "PW", "--frames", "2", "--every", "1",
                      dir.File("c.mp4")},
                     {"PW=zz"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GT(camera.Requests().size(), before);
    EXPECT_NE(camera.Requests()[before].find("\r\nAuthorization: Basic YWRtaW46eno=\r\n"),
              std::string::npos)
        << camera.Requests()[before];  // admin:zz

    // A folder URL is asked for as it stands, "/" included; --stream-path goes after it.
    struct Folder {
        std::vector<std::string> args;
        const char* requestLine;
    };
    for (const Folder& f : {Folder{{}, "GET / HTTP/1.1"},
                            Folder{{"--stream-path", "MJPEG.CGI"}, "GET /MJPEG.CGI HTTP/1.1"}}) {
        before = camera.Requests().size();
        std::vector<std::string> args = f.args;
        args.insert(args.end(), {"--frames", "2", "--every", "1", "-y", dir.File("b.mp4")});
        run = RecordFrom("http://" + host + "/", args);
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_GT(camera.Requests().size(), before);
        request = camera.Requests()[before];
        EXPECT_EQ(RequestLine(request), f.requestLine);
        EXPECT_EQ(request.find("YWRtaW46cW9ydnU="), std::string::npos)
            << request;  // admin:<built-in>
    }
}

// --wait-camera: the file starts with the first camera picture, not with the status pictures
// shown while the camera takes its time.
TEST(Tsrecord, WaitCameraStartsAtTheFirstCameraPicture) {
    TempDir dir;
    const std::string jpeg = RedJpeg(dir);
    ASSERT_FALSE(jpeg.empty());
    LoopbackServer camera([&jpeg](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(MultipartStreamHead("frame"));
        if (!c.Pause(1500)) return;
        StreamJpegParts(c, "frame", jpeg, 40);
    });
    for (const bool wait : {false, true}) {
        const std::string file = dir.File(wait ? "wait.mp4" : "nowait.mp4");
        std::vector<std::string> args{"--frames", "20", "--every", "1", file};
        if (wait) args.insert(args.begin(), "--wait-camera");
        const RecordRun run = RecordFrom(camera.Url(), args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string frame = FirstFrame(file);
        ASSERT_EQ(frame.size(), 320u * 240 * 3);
        const Rgb first = At(frame, 160, 200);
        if (wait) {
            EXPECT_GT(first.r, 150) << "a camera picture first";
            EXPECT_LT(first.b, 80);
        } else {
            EXPECT_GT(first.b, 150) << "the status picture first";
        }
    }
    // --seconds counts from the first camera picture, whose time is the file's 0.
    const std::string timed = dir.File("timed.mkv");
    const RecordRun run2 =
        RecordFrom(camera.Url(), {"--wait-camera", "--every", "1", "--seconds", "2", timed});
    EXPECT_EQ(run2.status, 0) << run2.err;
    std::string times;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=start_time:format=duration", "-of", "default=nw=1:nk=1", "file:" + timed},
               20000, &times);
    double start = -1, duration = -1;
    std::sscanf(times.c_str(), "%lf %lf", &start, &duration);
    EXPECT_LT(start, 0.2) << times;
    EXPECT_GT(duration, 1.5) << times;  // two seconds of camera pictures, not 0.5

    // A camera that never sends a picture: no frames at all, and the exit status says so.
    LoopbackServer silent([](ServerConnection& c) {
        if (!c.ReadRequest().empty()) c.Stall();
    });
    const RecordRun run = RecordFrom(
        silent.Url(), {"--wait-camera", "--camera-timeout", "1", "--json", dir.File("none.mp4")});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_NE(run.out.find("\"frames\":0"), std::string::npos) << run.out;
}

// An existing file is kept without -y (and always with -n); a file that cannot be written is
// refused before the camera is asked, with the reason.
TEST(Tsrecord, OutputRules) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string existing = dir.File("old.mp4");
    const std::string deep = dir.File(std::string(120, 'd') + "/" + std::string(120, 'e'));
    std::filesystem::create_directories(deep);
    // Links someone else could have placed at the output path: to a file of ours, and to one
    // that does not exist yet. Neither is written through, -y or not.
    const std::string linked = dir.File("linked.mp4"), dangling = dir.File("dangling.mkv");
    std::filesystem::create_symlink(existing, linked);
    std::filesystem::create_symlink(dir.File("made-through-a-link.mkv"), dangling);
    const std::string theirs = dir.File("theirs.mp4");
    WriteFile(theirs, "theirs");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{existing}, 4, "old.mp4: already exists (use -y to overwrite)"},
        {{"-n", existing}, 4, "already exists (not overwritten: -n)"},
        {{dir.File("missing/x.mp4")}, 4, "the folder " + dir.File("missing") + " does not exist"},
        {{dir.File("x.xyz")}, 4, "unsupported file extension '.xyz'"},
        {{dir.File("x.mpg")}, 4, "unsupported file extension '.mpg'"},
        // Short names, but more than the encoder's 255 characters in all.
        {{deep + "/x.mp4"}, 4, "the encoder takes at most 255 (use a shorter or a relative path)"},
        {{dir.Path()}, 4, "unsupported file extension"},
        {{"-y", linked}, 4, "linked.mp4: is a symbolic link; not written through"},
        {{"-n", dangling}, 4, "dangling.mkv: is a symbolic link; not written through"},
        {{"-y", "--segment", "1", dangling}, 4, "is a symbolic link; not written through"},
        {{"-y", theirs}, 4, "theirs.mp4: belongs to user 65534; not replaced"},
        {{"-y", "--frames", "2", "--every", "1", existing}, 0, "done: "},
    };
    for (const Case& c : cases) {
        if (c.args.back() == theirs && !root) continue;  // needs chown
        WriteFile(existing, "keep me");
        const RecordRun run = RecordFrom(camera.StreamUrl(), c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.status == 4) {
            EXPECT_EQ(ReadFile(existing), "keep me");
        }
    }
    EXPECT_EQ(VideoSummary(existing), "h264 320 240 2");
    EXPECT_FALSE(std::filesystem::exists(dir.File("made-through-a-link.mkv")));
    EXPECT_EQ(ReadFile(theirs), "theirs");
}

// Every camera picture kept, into each container the help names: a frame whose time the
// container cannot tell from the one before (AVI counts whole frames at 25 a second) is left
// out, never a failed write; from a 30 fps camera AVI still gets one in each of its frames.
TEST(Tsrecord, EveryContainerTakesEveryCameraPicture) {
    TestCamera camera({"--fps", "30"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    for (const char* name : {"all.mp4", "all.mkv", "all.mov", "all.avi", "all.ts"}) {
        const std::string file = dir.File(name);
        const RecordRun run =
            RecordFrom(camera.StreamUrl(), {"--every", "1", "--seconds", "2", "--json", file});
        EXPECT_EQ(run.status, 0) << name << "\n" << run.err;
        const nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << name << "\n" << run.out << run.err;
        EXPECT_EQ(j["result"], "done") << name;
        EXPECT_GE(j["camera_frames"].get<int>(), 40) << name << " " << j.dump();
        EXPECT_EQ(SummaryFrames(VideoSummary(file)), j["frames"].get<int>()) << name;
    }
}

// A write that fails while recording (here a file size limit) stops the recording at once with
// the cause and exit status 6; what was written stays readable.
namespace {

// A 200 kB tmpfs mounted on a fresh folder for the life of the object; Mounted() is false where
// mounting is not allowed (not root, no CAP_SYS_ADMIN).
class SmallFileSystem {
  public:
    SmallFileSystem() {
        mounted_ = RunProgram({"mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", dir_.Path()},
                              10000) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) RunProgram({"umount", dir_.Path()}, 10000);
    }
    bool Mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return dir_.File(name); }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace

// A write that fails while recording (a file size limit, a full file system) stops the recording
// at once with the cause and exit status 6; what was written stays readable.
TEST(Tsrecord, StopsAtTheFirstWriteFailure) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    SmallFileSystem small;
    struct Case {
        std::vector<std::string> wrapper;  // the command in front of tsrecord
        std::string file;
        std::string cause;
        bool possible;
    };
    const Case cases[] = {
        {{"prlimit", "--fsize=60000", "--"},
         dir.File("limited.mkv"),
         "file too large",
         RunProgram({"prlimit", "--version"}, 5000) == 0},
        {{}, small.File("full.mp4"), "no space left on device", small.Mounted()},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (!c.possible) {
            std::printf("skipped: %s (cannot be set up here)\n", c.cause.c_str());
            continue;
        }
        ++ran;
        std::vector<std::string> argv = c.wrapper;
        const std::vector<std::string> record =
            Record({"--registry-free", "--modules", ModuleDir(), "--url", camera.StreamUrl(),
                    "--every", "1", "--seconds", "20", "--json", c.file});
        argv.insert(argv.end(), record.begin(), record.end());
        ChildProcess child(argv, {}, dir.File("out"), dir.File("err"));
        EXPECT_EQ(child.Wait(30000), 6) << ReadFile(dir.File("err"));
        const std::string err = ReadFile(dir.File("err"));
        EXPECT_NE(err.find("writing " + c.file + " failed: " + c.cause), std::string::npos) << err;
        const std::string out = ReadFile(dir.File("out"));
        EXPECT_NE(out.find("\"result\":\"write failed\""), std::string::npos) << out;
        EXPECT_GE(SummaryFrames(VideoSummary(c.file)), 5) << VideoSummary(c.file);
    }
    // Full before the first frame: the first file cannot be started, and the summary says why.
    if (small.Mounted()) {
        WriteFile(small.File("fill"), std::string(300000, 'x'));  // cut short at the full disk
        const std::string file = small.File("none.mp4");
        ChildProcess child(Record({"--registry-free", "--modules", ModuleDir(), "--url",
                                   camera.StreamUrl(), "--seconds", "2", "--json", file}),
                           {}, dir.File("out"), dir.File("err"));
        EXPECT_EQ(child.Wait(30000), 4) << ReadFile(dir.File("err"));
        const nlohmann::json j = nlohmann::json::parse(ReadFile(dir.File("out")), nullptr, false);
        ASSERT_TRUE(j.is_object()) << ReadFile(dir.File("out"));
        EXPECT_EQ(j["result"], "output failed");
        EXPECT_EQ(j["write_error"], "no space left on device") << j.dump();
    }
    if (ran == 0) GTEST_SKIP() << "neither prlimit nor a tmpfs mount is available here";
}

// The next segment's folder went away while recording: the recording stops there, naming the
// missing folder, and the files before it stay whole.
TEST(Tsrecord, NextSegmentWithoutItsFolder) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string folder = dir.File("day");
    std::filesystem::create_directory(folder);
    ChildProcess child(
        Record({"--registry-free", "--modules", ModuleDir(), "--url", camera.StreamUrl(), "--every",
                "1", "--segment", "1", "--seconds", "20", "--json", folder + "/x.mkv"}),
        {}, dir.File("out"), dir.File("err"));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder + "/x.mkv"); }, 10000));
    std::filesystem::remove_all(folder);
    EXPECT_EQ(child.Wait(30000), 6) << ReadFile(dir.File("err"));
    const std::string err = ReadFile(dir.File("err"));
    EXPECT_NE(err.find("writing " + folder + "/x-2.mkv failed: the folder " + folder +
                       " does not exist; stopped after "),
              std::string::npos)
        << err;
    const nlohmann::json j = nlohmann::json::parse(ReadFile(dir.File("out")), nullptr, false);
    ASSERT_TRUE(j.is_object()) << ReadFile(dir.File("out"));
    EXPECT_EQ(j["write_error"], "the folder " + folder + " does not exist");
    EXPECT_EQ(j["files"][0]["whole"], true);
}

// --json gives one summary object on stdout; without a terminal there is no progress line,
// only plain lines at changes.
TEST(Tsrecord, JsonSummaryAndPlainLines) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string file = dir.File("j.mp4");
    const RecordRun run =
        RecordFrom(camera.StreamUrl(), {"--frames", "4", "--every", "2", "--json", file});
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);  // the only output
    EXPECT_EQ(j["output"], file);
    EXPECT_EQ(j["result"], "done");
    EXPECT_EQ(j["exit_status"], 0);
    EXPECT_EQ(j["frames"], 4);
    EXPECT_GE(j["camera_frames"], 3);  // the first may be the "Initializing" picture
    EXPECT_EQ(j["camera_state"], "streaming");
    EXPECT_EQ(j["camera_url"], camera.StreamUrl());
    EXPECT_EQ(j["write_error"], "");
    EXPECT_GT(j["bytes"], 1000);
    EXPECT_GT(j["seconds"], 0);
    EXPECT_TRUE(j["dropped"].is_number_unsigned());
    EXPECT_TRUE(j["last_error"].is_number_unsigned());
    EXPECT_EQ(j["size"], "320x240");
    EXPECT_EQ(j["camera_size"], "320x240");
    ASSERT_EQ(j["files"].size(), 1u);
    EXPECT_EQ(j["files"][0], (nlohmann::json{{"path", file}, {"frames", 4}, {"whole", true}}));
    // Exactly the fields --help and the README name.
    std::set<std::string> keys;
    for (const auto& item : j.items()) keys.insert(item.key());
    EXPECT_EQ(keys, (std::set<std::string>{
                        "output",        "files",         "camera_url",  "result",  "exit_status",
                        "frames",        "camera_frames", "dropped",     "seconds", "bytes",
                        "camera_state",  "last_error",    "write_error", "size",    "camera_size",
                        "reconnections", "last_failure",  "http_status", "login",   "camera_fps"}));
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tsrecord: camera streaming\n"), std::string::npos) << run.err;
    const RecordRun quiet = RecordFrom(camera.StreamUrl(), {"-q", "-y", "--frames", "2", file});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // A recording that cannot start still gives its summary, and leaves the file alone.
    const std::string before = ReadFile(file);
    const RecordRun refused = RecordFrom(camera.StreamUrl(), {"-n", "--json", file});
    EXPECT_EQ(refused.status, 4) << refused.err;
    const nlohmann::json r = nlohmann::json::parse(refused.out, nullptr, false);
    ASSERT_TRUE(r.is_object()) << refused.out << refused.err;
    EXPECT_EQ(r["result"], "not started");
    EXPECT_EQ(r["exit_status"], 4);
    EXPECT_EQ(r["output"], file);
    EXPECT_EQ(r["frames"], 0);
    EXPECT_EQ(ReadFile(file), before);
}

// Without --url the module's built-in camera is recorded, and named like any other: -v prints
// the URL asked and --json gives it.
TEST(Tsrecord, BuiltInCameraIsNamed) {
    TempDir dir;
    // Whether a camera answers there or not, the URL is the module's own.
    ChildProcess child(Record({"--registry-free", "--modules", ModuleDir(), "-v", "--json",
                               "--camera-timeout", "1", "--seconds", "2", dir.File("b.mkv")}),
                       {}, dir.File("out"), dir.File("err"));
    child.Wait(30000);
    const std::string out = ReadFile(dir.File("out")), err = ReadFile(dir.File("err"));
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out << err;
    EXPECT_EQ(j["camera_url"], "http://127.0.0.1:8080/MJPEG.CGI");
    EXPECT_NE(err.find("tsrecord: camera http://127.0.0.1:8080/MJPEG.CGI\n"), std::string::npos)
        << err;
}

// -v with the progress line: each trace line of the toolkit starts a line of its own, the
// progress line taken off first, instead of running on behind it.
TEST(Tsrecord, TraceLinesNeverRunIntoTheProgressLine) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const RecordRun run = RecordFrom(camera.StreamUrl(), {"-v", "--progress", "--seconds", "1.5",
                                                          "--every", "1", dir.File("v.mkv")});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.err.find("\033[K"), std::string::npos) << "no progress line: " << run.err;
    for (const std::string trace : {"OnThreadCreate called.", "OnThreadDestroy Called"}) {
        const size_t at = run.err.find(trace);
        ASSERT_NE(at, std::string::npos) << trace << "\n" << run.err;
        const bool lineStart = at == 0 || run.err[at - 1] == '\n' ||
                               (at >= 4 && run.err.compare(at - 4, 4, "\r\033[K") == 0);
        EXPECT_TRUE(lineStart) << trace << " follows: "
                               << run.err.substr(at > 40 ? at - 40 : 0, std::min<size_t>(at, 40));
    }
}

// --fps caps the pictures taken from a faster camera by skipping the early ones; without it
// every camera picture is taken.
TEST(Tsrecord, FpsIsARateCap) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    for (const bool capped : {true, false}) {
        const std::string file = dir.File(capped ? "capped.mkv" : "all.mkv");
        std::vector<std::string> args{"--every", "1", "--seconds", "3", file};
        if (capped) args.insert(args.begin(), {"--fps", "5"});
        const RecordRun run = RecordFrom(camera.StreamUrl(), args);
        EXPECT_EQ(run.status, 0) << run.err;
        const int frames = SummaryFrames(VideoSummary(file));
        if (capped) {
            EXPECT_GE(frames, 10) << "about 5 a second";
            EXPECT_LE(frames, 18);
        } else {
            EXPECT_GE(frames, 55) << "about 25 a second";
        }
    }
}

namespace {

// What a program wrote to the pseudo-terminal that was its standard input, output and error
// (200 columns), and its exit status (-1 when it did not end within 60 s).
struct TerminalRun {
    int status = -1;
    std::string screen;
};

// Runs argv on a new pseudo-terminal; once prompt shows there, answer is typed as a line.
TerminalRun OnTerminal(const std::vector<std::string>& argv, const std::string& prompt = "",
                       const std::string& answer = "") {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 200;
    int terminal = -1;
    TerminalRun run;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) return run;
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool typed = prompt.empty(), ended = false;
    int status = 0;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        ssize_t n = 0;
        if (poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            n = read(terminal, buffer, sizeof buffer);
            if (n > 0) run.screen.append(buffer, size_t(n));
        }
        // Once the program ended, what it left on the terminal is read to the end.
        if (ended && n <= 0) break;
        if (!typed && run.screen.find(prompt) != std::string::npos) {
            const std::string line = answer + "\n";
            typed = write(terminal, line.data(), line.size()) == ssize_t(line.size());
        }
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(terminal);
            return run;
        }
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(terminal);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

namespace {

// The frames written as the latest progress line in text says ("... frames 12 ..."), -1 before
// the first line.
long LatestProgressFrames(const std::string& text) {
    const size_t at = text.rfind(" frames ");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 8, nullptr, 10);
}

}  // namespace

// A recorder killed outright (kill -9: no trailer, no final seek head) leaves files that players
// read up to about a second before: the encoder holds about a second of pictures at most (at
// one picture in ten of 25 a second, two), MP4 fragments and Matroska clusters end every half
// second, and a Matroska file opens from its start (an empty cluster follows its header). The
// kill comes once the progress line counted so many frames handed to the encoder; more may have
// gone since.
TEST(Tsrecord, AKilledRecorderLeavesReadableFiles) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    struct Case {
        const char* name;
        const char* every;
        long frames;   // written when killed, at least
        long missing;  // decodable: all but these, at most
    } cases[] = {{"slow.mkv", "10", 15, 3},
                 {"slow.mp4", "10", 15, 3},
                 {"fast.mkv", "1", 75, 25},
                 {"fast.mp4", "1", 75, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File(c.name), err = dir.File(std::string(c.name) + ".err");
        ChildProcess recorder(
            Record({"--registry-free", "--modules", ModuleDir(), "--url", camera.StreamUrl(),
                    "--every", c.every, "--wait-camera", "--progress", file}),
            {}, dir.File("out"), err);
        ASSERT_TRUE(recorder.Started());
        long written = -1;
        ASSERT_TRUE(WaitUntil(
            [&] { return (written = LatestProgressFrames(ReadFile(err))) >= c.frames; }, 60000))
            << ReadFile(err);
        kill(recorder.Pid(), SIGKILL);
        EXPECT_EQ(recorder.Wait(10000), 128 + SIGKILL);
        const std::string summary = VideoSummary(file);
        EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
        EXPECT_GE(SummaryFrames(summary), written - c.missing) << summary << "; " << written;
        std::string errors;
        RunProgram({"sh", "-c", "ffmpeg -v error -i 'file:" + file + "' -f null - 2>&1"}, 20000,
                   &errors);
        EXPECT_EQ(errors, "");
    }
}

// On a terminal the camera's line is redrawn in place unless --no-progress asks for plain
// lines, and an existing output file is replaced only when the user answers y to the question;
// the cameras of a config file get a line each.
TEST(Tsrecord, ProgressAndTheOverwriteQuestionOnATerminal) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string file = dir.File("t.mkv");
    auto record = [&](const std::vector<std::string>& more) {
        std::vector<std::string> argv =
            Record({"--registry-free", "--modules", ModuleDir(), "--url", camera.StreamUrl(),
                    "--every", "1", "--seconds", "2"});
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back(file);
        return argv;
    };
    const std::string erase = "\033[K";  // the end of a line drawn in place
    TerminalRun run = OnTerminal(record({}));
    EXPECT_EQ(run.status, 0) << run.screen;
    // The camera's state, its pictures a second, frames written, skipped (by the frame
    // dropper) and lost, file size, bit rate and time.
    EXPECT_THAT(run.screen, testing::ContainsRegex("\rstreaming  in [0-9]+\\.[0-9] fps  frames "
                                                   "[1-9][0-9]*  skipped [0-9]+  lost [0-9]+  "
                                                   "[0-9.]+ [kM]B  "
                                                   "[0-9]+\\.[0-9]+ Mbit/s  time [0-9]+\\.[0-9] s"))
        << run.screen;
    EXPECT_NE(run.screen.find(erase), std::string::npos) << run.screen;

    run = OnTerminal(record({"-y", "--no-progress"}));
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(run.screen.find(erase), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("tsrecord: camera streaming\r\n"), std::string::npos) << run.screen;

    const std::string question = "File '" + file + "' already exists. Overwrite? [y/N] ";
    for (const char* answer : {"n", "y"}) {
        ASSERT_TRUE(WriteFile(file, "keep me"));
        run = OnTerminal(record({}), question, answer);
        EXPECT_NE(run.screen.find(question), std::string::npos) << run.screen;
        if (answer[0] == 'n') {
            EXPECT_EQ(run.status, 4) << run.screen;
            EXPECT_EQ(ReadFile(file), "keep me");
        } else {
            EXPECT_EQ(run.status, 0) << run.screen;
            const std::string summary = VideoSummary(file);
            EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
        }
    }

    // Several cameras: each its own named line, the block of them redrawn in place.
    const std::string config = dir.File("cameras.toml");
    ASSERT_TRUE(WriteFile(config, "[[camera]]\nname = \"yard\"\nurl = \"" + camera.StreamUrl() +
                                      "\"\noutput = \"" + dir.File("yard.mkv") +
                                      "\"\n[[camera]]\nname = \"door\"\nurl = "
                                      "\"http://127.0.0.1:" +
                                      std::to_string(UnusedPort()) + "/\"\noutput = \"" +
                                      dir.File("door.mkv") + "\"\n"));
    run = OnTerminal(Record({"--registry-free", "--modules", ModuleDir(), "--config", config,
                             "--seconds", "2", "--camera-timeout", "0"}));
    EXPECT_EQ(run.status, 5) << run.screen;  // the door camera sent no picture
    EXPECT_THAT(run.screen,
                testing::ContainsRegex("(\n|\033\\[J)yard: streaming  in [^\r]*frames [1-9]"
                                       "[^\r]*\033\\[K\r\n"))
        << run.screen;
    EXPECT_THAT(run.screen,
                testing::ContainsRegex("\ndoor: failed: Connection failed, reconnecting  in "
                                       "[^\r]*\033\\[K\r\n"))
        << run.screen;
    EXPECT_NE(run.screen.find("\033[2F\033[J"), std::string::npos) << run.screen;
}

// The camera's login and reconnections in the --json summary: a Digest camera is recorded
// (its answer checked by the camera), and a camera that closes after every picture is counted
// in reconnections with the failure that caused them, even though it streams in between.
TEST(Tsrecord, JsonTellsLoginAndReconnections) {
    const std::vector<std::string> env{"CAM_SECRET=s3cret"};
    TestCamera digest(
        {"--user", "admin", "--password-env", "CAM_SECRET", "--auth", "digest-sha256"}, env);
    ASSERT_TRUE(digest.Ready()) << digest.Output();
    TestCamera closing({"--fps", "25", "--fault", "close-after=1"});
    ASSERT_TRUE(closing.Ready()) << closing.Output();
    TempDir dir;

    RecordRun run =
        RecordFrom("http://admin:s3cret@127.0.0.1:" + std::to_string(digest.Port()) + "/MJPEG.CGI",
                   {"--frames", "5", "--json", dir.File("digest.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << run.out;
    EXPECT_EQ(j["login"], "digest SHA-256");
    EXPECT_EQ(j["http_status"], 200);
    EXPECT_EQ(j["reconnections"], 0);
    EXPECT_GT(j["camera_fps"].get<double>(), 10.0) << "a 25-per-second camera";

    run = RecordFrom(closing.StreamUrl(), {"--seconds", "3", "--json", dir.File("closing.mkv")});
    j = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << run.out << run.err;
    EXPECT_GE(j["reconnections"].get<int>(), 2) << run.out;
    EXPECT_EQ(j["last_failure"], 90014) << "the camera closed the stream\n" << run.out;
    EXPECT_EQ(j["login"], "");
}
