// tsprobe against loopback cameras and ffmpeg's server: its lines, files and exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "child_process.h"
#include "ffmpeg_camera.h"
#include "loopback_server.h"

using namespace tstest;

namespace {

struct ProbeRun {
    int status;
    std::string out;
};

ProbeRun Probe(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{TSPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    ProbeRun run;
    run.status = RunProgram(argv, 60000, &run.out, env);
    return run;
}

std::unique_ptr<LoopbackServer> Serve(std::string response) {
    return std::make_unique<LoopbackServer>([response = std::move(response)](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(response);
        c.Close();
    });
}

const std::string kHead =
    ResponseHead("HTTP/1.1 200 OK", {"Content-Type: multipart/x-mixed-replace;boundary=frame"});

TEST(Tsprobe, ReadsFramesAndSavesThem) {
    auto camera = Serve(kHead + MultipartPart("frame", "\xFF\xD8one\xFF\xD9", {"Content-Length: 7"}) +
                        MultipartPart("frame", "\xFF\xD8two!\xFF\xD9", {"Content-Length: 8"}));
    TempDir dir;
    const ProbeRun run = Probe({"--frames", "2", "--save", dir.Path(), camera->Url()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "connected status=200 boundary=frame\nframe 1 bytes=7 size=undecodable\n"
              "frame 2 bytes=8 size=undecodable\n");
    EXPECT_EQ(ReadFile(dir.File("frame_0001.jpg")), "\xFF\xD8one\xFF\xD9");
    EXPECT_EQ(ReadFile(dir.File("frame_0002.jpg")), "\xFF\xD8two!\xFF\xD9");
}

TEST(Tsprobe, FewerFramesThanAskedIsFailure) {
    auto camera = Serve(kHead + MultipartPart("frame", "abc", {"Content-Length: 3"}));
    const ProbeRun run = Probe({camera->Url()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "connected status=200 boundary=frame\nframe 1 bytes=3 size=undecodable\n"
                       "error code=0 text=\"\"\n");
}

TEST(Tsprobe, ErrorLines) {
    auto unauthorized = Serve(ResponseHead("HTTP/1.1 401 Unauthorized", {"Content-Length: 0"}));
    auto single = Serve(ResponseHead("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}) + "\xFF\xD8");
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
    struct Case {
        std::string url;
        std::string line;
    };
    for (const Case& c : {Case{refused, "error code=12029 text=\"Connection failed\"\n"},
                          Case{unauthorized->Url(), "error code=90008 text=\"HTTP Request not found\"\n"},
                          Case{single->Url(), "error code=0 text=\"\"\n"}}) {
        const ProbeRun run = Probe({c.url});
        EXPECT_EQ(run.status, 1) << c.url;
        EXPECT_EQ(run.out, c.line) << c.url;
    }
}

TEST(Tsprobe, PasswordComesFromTheEnvironmentAndIsNeverPrinted) {
    auto camera = Serve(kHead + MultipartPart("frame", "abc", {"Content-Length: 3"}));
    TempDir dir;
    std::vector<std::string> argv{TSPROBE, "--user", "admin", "--password-env", "CAM_PW",
                                  "--stream-path", "video/live.cgi", "--frames", "1", camera->Url()};
    ChildProcess child(argv, {"CAM_PW=Hidden-Pw-42", "TS_DEBUG_OUTPUT=1"}, dir.File("out"),
                       dir.File("err"));
    ASSERT_EQ(child.Wait(30000), 0);
    const std::string request = camera->Requests().at(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /video/live.cgi HTTP/1.1");
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46SGlkZGVuLVB3LTQy\r\n"), std::string::npos);
    const std::string printed = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
    EXPECT_NE(printed.find("Starting Connect..."), std::string::npos) << "traces were on";
    EXPECT_EQ(printed.find("Hidden-Pw-42"), std::string::npos);
    EXPECT_EQ(printed.find("YWRtaW46SGlkZGVuLVB3LTQy"), std::string::npos);

    const ProbeRun missing = Probe({"--password-env", "TS_NO_SUCH_VARIABLE", camera->Url()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
}

TEST(Tsprobe, BadArgumentsAreRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--frames", "0", "http://127.0.0.1:1/"},
          {"--password", "x", "http://127.0.0.1:1/"}, {"a", "b"}}) {
        EXPECT_EQ(Probe(args).status, 1);
    }
}

TEST(Tsprobe, ReadsTheFfmpegServer) {
    readertest::FfmpegCamera camera;
    ASSERT_TRUE(camera.Listening()) << camera.Log();
    const ProbeRun run = Probe({"--frames", "5", camera.BaseUrl()});
    EXPECT_EQ(run.status, 0) << run.out << camera.Log();
    EXPECT_EQ(run.out.substr(0, 37), "connected status=200 boundary=ffmpeg\n");
    for (int n = 1; n <= 5; ++n)
        EXPECT_NE(run.out.find("frame " + std::to_string(n) + " bytes="), std::string::npos);
}

}  // namespace
