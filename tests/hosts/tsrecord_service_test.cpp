// tsrecord --config as a service, end to end against tscam: a reload that touches only what
// changed (the untouched camera's frames run on without a gap, read off tscam's pattern),
// SIGUSR1's new files, /healthz following a camera that goes down and comes back, the metrics
// passing promtool, sd_notify seen on a NOTIFY_SOCKET of the test's own, and a full disk.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "frame_times.h"
#include "host_fixture.h"
#include "loopback_server.h"
#include "wait_until.h"

using namespace tstest;
namespace fs = std::filesystem;

namespace {

// An HTTP GET on loopback: the status and the body.
struct Page {
    int status = 0;
    std::string body;
};
Page Get(uint16_t port, const std::string& path) {
    const std::string answer =
        Exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 1 << 20, 2000);
    Page page;
    if (answer.rfind("HTTP/1.", 0) == 0) page.status = std::atoi(answer.c_str() + 9);
    const size_t body = answer.find("\r\n\r\n");
    if (body != std::string::npos) page.body = answer.substr(body + 4);
    return page;
}

nlohmann::json Status(uint16_t port) {
    return nlohmann::json::parse(Get(port, "/status.json").body, nullptr, false);
}

// Whether status.json lists the camera in the state.
bool CameraIs(uint16_t port, const std::string& name, const std::string& state) {
    const nlohmann::json cameras = Status(port);
    if (!cameras.is_array()) return false;
    for (const auto& c : cameras)
        if (c["name"] == name) return c["state"] == state;
    return false;
}

// tscam on a port of the test's choice, so that it can come back where it was.
class FixedCamera {
  public:
    explicit FixedCamera(uint16_t port) : port_(port) { Start(); }
    void Start() {
        child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            BinPath("tscam"), "--port", std::to_string(port_), "--fps", "25"});
        WaitUntil([this] { return Up(); }, 5000);
    }
    void Stop() { child_.reset(); }
    bool Up() const { return Get(port_, "/MJPEG.CGI-none").status != 0; }
    // The stream tscam serves by default.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/MJPEG.CGI"; }

  private:
    uint16_t port_;
    std::unique_ptr<ChildProcess> child_;
};

std::vector<std::string> Recorder(const std::string& config) {
    const char* modules = std::getenv("TS_MODULE_DIR");
    return {BinPath("tsrecord"), "--registry-free", "--modules", modules ? modules : "",
            "--no-progress",     "--json",          "--config",  config};
}

std::string CameraTable(const std::string& name, const std::string& url, const std::string& output,
                        const std::string& extra = "") {
    return "[[camera]]\nname = \"" + name + "\"\nurl = \"" + url + "\"\noutput = \"" + output +
           "\"\n" + extra + "\n";
}

// The camera frame numbers (mod 80) of a camera's files, one after another.
std::vector<int> FrameNumbers(const std::vector<std::string>& files) {
    std::vector<int> numbers;
    for (const std::string& file : files) {
        const std::string frames = Frames(file);
        for (size_t i = 0; i < frames.size() / kFrameBytes; ++i)
            numbers.push_back(BarFrame(frames, i));
    }
    return numbers;
}

// A datagram socket where systemd's would be, read all the time as systemd reads it (a full
// queue would hold up the sender).
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 100) != 1) continue;
                char buffer[4096];
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                std::lock_guard<std::mutex> lock(mutex_);
                if (n > 0) received_ += std::string(buffer, size_t(n)) + "\n--\n";
            }
        });
    }
    ~NotifySocket() {
        stop_ = true;
        reader_.join();
        close(fd_);
    }
    // Everything received, once it holds what (or after ms).
    std::string Until(const std::string& what, int ms) {
        std::string seen;
        WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                seen = received_;
                return seen.find(what) != std::string::npos;
            },
            ms);
        return seen;
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards received_
    std::string received_;
    std::thread reader_;
};

}  // namespace

// Four cameras: one untouched, one removed, one changed, one added by the reload; then SIGUSR1.
TEST(TsrecordService, ReloadTouchesOnlyWhatChangedAndTheUntouchedFilesHaveNoGap) {
    TestCamera a({"--fps", "25"}), b({"--fps", "25"}), c({"--fps", "25"}), d({"--fps", "25"});
    ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready() && d.Ready());
    TempDir dir;
    const uint16_t http = UnusedPort();
    const std::string head = "[service]\nhttp = \"127.0.0.1:" + std::to_string(http) +
                             "\"\n\n[defaults]\nlabel = \"\"\n\n";
    const std::string config = dir.File("cameras.toml");
    ASSERT_TRUE(WriteFile(config, head + CameraTable("a", a.StreamUrl(), dir.File("a.mkv")) +
                                      CameraTable("b", b.StreamUrl(), dir.File("b.mkv")) +
                                      CameraTable("c", c.StreamUrl(), dir.File("c.mkv"))));
    ChildProcess recorder(Recorder(config), {}, dir.File("stdout"), dir.File("stderr"));
    const auto log = [&] { return ReadFile(dir.File("stderr")); };
    ASSERT_TRUE(WaitUntil(
        [&] { return CameraIs(http, "a", "streaming") && CameraIs(http, "c", "streaming"); },
        20000))
        << log();
    EXPECT_EQ(Get(http, "/healthz").status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // A bad file first: refused whole, nothing changes.
    ASSERT_TRUE(WriteFile(config, head + "[[camera]]\nname = \"a\"\n"));
    kill(recorder.Pid(), SIGHUP);
    ASSERT_TRUE(WaitUntil([&] { return log().find("reload refused") != std::string::npos; }, 10000))
        << log();
    EXPECT_TRUE(CameraIs(http, "b", "streaming"));

    ASSERT_TRUE(WriteFile(
        config, head + CameraTable("a", a.StreamUrl(), dir.File("a.mkv")) +
                    CameraTable("c", c.StreamUrl(), dir.File("c.mkv"), "label = \"changed\"") +
                    CameraTable("d", d.StreamUrl(), dir.File("d.mkv"))));
    kill(recorder.Pid(), SIGHUP);
    ASSERT_TRUE(WaitUntil(
        [&] { return CameraIs(http, "d", "streaming") && CameraIs(http, "c", "streaming"); },
        20000))
        << log();
    EXPECT_NE(log().find("reloaded: 1 added, 1 removed, 1 changed, 1 untouched"), std::string::npos)
        << log();
    EXPECT_EQ(Get(http, "/cameras/b/snapshot.jpg").status, 404);  // gone from the service
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(recorder.Pid(), SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir.File("a-2.mkv")); }, 10000)) << log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(recorder.Pid(), SIGTERM);
    ASSERT_EQ(recorder.Wait(30000), 0) << log();

    const nlohmann::json summary = nlohmann::json::parse(ReadFile(dir.File("stdout")));
    ASSERT_EQ(summary["cameras"].size(), 3u) << summary.dump();  // a, c and d now
    const auto& first = summary["cameras"][0];
    EXPECT_EQ(first["name"], "a");
    // The untouched camera: one recorder all along, its file cut by SIGUSR1 only, every camera
    // picture in order across the reload and the cut.
    ASSERT_EQ(first["files"].size(), 2u) << first.dump();
    const std::vector<int> numbers = FrameNumbers({dir.File("a.mkv"), dir.File("a-2.mkv")});
    ASSERT_GE(numbers.size(), 75u);
    EXPECT_EQ(numbers.size(), first["frames"].get<size_t>());
    if (first["dropped"].get<int>() == 0) {
        int gaps = 0;
        for (size_t i = 1; i < numbers.size(); ++i)
            if ((numbers[i] - numbers[i - 1] + 80) % 80 != 1) ++gaps;
        // The first frame may be a status picture.
        EXPECT_LE(gaps, 1) << "frames of the untouched camera missing or repeated";
    }
    // The removed camera's file was finished; the changed one went on in a file of a new name.
    EXPECT_GT(SummaryFrames(VideoSummary(dir.File("b.mkv"))), 10);
    EXPECT_GT(SummaryFrames(VideoSummary(dir.File("c.mkv"))), 10);
    EXPECT_GT(SummaryFrames(VideoSummary(dir.File("c-2.mkv"))), 10);
    EXPECT_GT(SummaryFrames(VideoSummary(dir.File("d.mkv"))), 10);
}

// A camera recorded at its own size (640 x 480 here) is served at that size: the snapshot is the
// frame as written, the camera's picture upright, not a 320 x 240 window into its pixels.
TEST(TsrecordService, SnapshotOfACameraRecordedAtItsOwnSizeIsTheWholeFrame) {
    TestCamera camera({"--fps", "25", "--size", "640x480"});
    ASSERT_TRUE(camera.Ready());
    TempDir dir;
    const uint16_t http = UnusedPort();
    const std::string config = dir.File("cameras.toml");
    ASSERT_TRUE(WriteFile(config, "[service]\nhttp = \"127.0.0.1:" + std::to_string(http) +
                                      "\"\n\n[defaults]\nlabel = \"\"\n\n" +
                                      CameraTable("door", camera.StreamUrl(), dir.File("d.mkv"))));
    ChildProcess recorder(Recorder(config), {}, dir.File("stdout"), dir.File("stderr"));
    const auto log = [&] { return ReadFile(dir.File("stderr")); };
    const std::string snapshot = dir.File("snapshot.jpg");
    std::string summary;
    bool pattern = false;
    // The recording starts at 320 x 240 and begins again at the camera's size once its first
    // picture tells it, and a frame may be a status picture, so ask until a snapshot has the
    // camera's size and shows its picture (scaled to 320 x 240 for the pattern check).
    const auto cameraSnapshot = [&] {
        const Page page = Get(http, "/cameras/door/snapshot.jpg");
        if (page.status != 200 || !WriteFile(snapshot, page.body)) return false;
        summary = VideoSummary(snapshot);
        std::string frame;
        pattern = RunProgram({"ffmpeg", "-v", "error", "-i", "file:" + snapshot, "-vf",
                              "scale=320:240", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                             20000, &frame) == 0 &&
                  IsTestPattern(frame);
        return summary == "mjpeg 640 480 1" && pattern;
    };
    EXPECT_TRUE(WaitUntil(cameraSnapshot, 20000))
        << "last snapshot: " << summary
        << (pattern ? ", the camera's picture" : ", not the camera's picture") << "\n"
        << log();
    kill(recorder.Pid(), SIGTERM);
    EXPECT_EQ(recorder.Wait(30000), 0) << log();
}

// Health follows a camera that goes away past its time-out and comes back; systemd hears of the
// start, the status and the watchdog; the metrics pass promtool.
TEST(TsrecordService, HealthNotifyAndMetrics) {
    const uint16_t cameraPort = UnusedPort();
    FixedCamera camera(cameraPort);
    TempDir dir;
    const uint16_t http = UnusedPort();
    const std::string config = dir.File("cameras.toml");
    ASSERT_TRUE(WriteFile(
        config, "[service]\nhttp = \"" + std::to_string(http) + "\"\n\n" +
                    CameraTable("gate", camera.Url(), dir.File("gate.mkv"), "camera-timeout = 2")));
    NotifySocket systemd(dir.File("notify"));
    ChildProcess recorder(Recorder(config),
                          {"NOTIFY_SOCKET=" + dir.File("notify"), "WATCHDOG_USEC=1000000"},
                          dir.File("stdout"), dir.File("stderr"));
    const auto log = [&] { return ReadFile(dir.File("stderr")); };
    EXPECT_NE(systemd.Until("READY=1", 20000).find("READY=1\nSTATUS="), std::string::npos);
    EXPECT_NE(systemd.Until("WATCHDOG=1", 5000).find("WATCHDOG=1"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] { return CameraIs(http, "gate", "streaming"); }, 20000)) << log();
    EXPECT_EQ(Get(http, "/healthz").status, 200);
    EXPECT_EQ(Get(http, "/readyz").status, 200);

    const Page metrics = Get(http, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("tsrecord_camera_state{camera=\"gate\",state=\"streaming\"} 1"),
              std::string::npos);
    ASSERT_TRUE(WriteFile(dir.File("metrics.txt"), metrics.body));
    std::string out;
    EXPECT_EQ(
        RunProgram({"sh", "-c", "promtool check metrics < " + dir.File("metrics.txt") + " 2>&1"},
                   60000, &out),
        0)
        << out;

    camera.Stop();
    Page health;
    ASSERT_TRUE(WaitUntil(
        [&] {
            health = Get(http, "/healthz");
            return health.status == 503;
        },
        20000))
        << log();
    EXPECT_NE(health.body.find("gate: no camera picture for "), std::string::npos) << health.body;
    camera.Start();
    EXPECT_TRUE(WaitUntil([&] { return Get(http, "/healthz").status == 200; }, 30000)) << log();

    kill(recorder.Pid(), SIGTERM);
    EXPECT_EQ(recorder.Wait(30000), 0) << log();
    EXPECT_NE(systemd.Until("STOPPING=1", 2000).find("STOPPING=1"), std::string::npos);
}

namespace {

// A tmpfs of the test's own (root only), unmounted by the destructor.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& path, const std::string& size) : path_(path) {
        fs::create_directories(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // Fills the disk with a foreign file up to about leave bytes free.
    void Fill(const std::string& name, size_t leave) {
        const fs::space_info space = fs::space(path_);
        const size_t fill = space.available > leave ? space.available - leave : 0;
        WriteFile(path_ + "/" + name, std::string(fill, 'f'));
    }

  private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace

// A disk filled to the brim: with keep-size the camera's oldest files make room and the
// recording goes on; without it, writing stops, the camera stays connected, and writing
// starts again once there is room. Foreign files are never touched.
TEST(TsrecordService, FullDiskRecovers) {
    TempDir dir;
    SmallDisk disk(dir.File("disk"), "3m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready());
    const std::string rec = dir.File("disk");
    // Old files of the camera (as a day before), which retention may delete.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(WriteFile(rec + "/cam-2027010" + std::to_string(i + 1) + "-000000.mkv",
                              std::string(100000, 'o')));
    disk.Fill("foreign.bin", 250000);
    const std::string config = dir.File("cameras.toml");
    ASSERT_TRUE(
        WriteFile(config, CameraTable("cam", camera.StreamUrl(), rec + "/cam-%Y%m%d-%H%M%S.mkv",
                                      "keep-size = \"1G\"\nsegment = 2")));
    ChildProcess kept(Recorder(config), {}, dir.File("stdout"), dir.File("stderr"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadFile(dir.File("stderr")).find("old files deleted, writing on in") !=
                   std::string::npos;
        },
        20000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(kept.Pid(), SIGTERM);
    ASSERT_EQ(kept.Wait(30000), 0) << ReadFile(dir.File("stderr"));
    const std::string log = ReadFile(dir.File("stderr"));
    EXPECT_NE(log.find("disk full: deleted the old file " + rec + "/cam-20270101-000000.mkv"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("old files deleted, writing on in"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(rec + "/foreign.bin"));
    const nlohmann::json summary = nlohmann::json::parse(ReadFile(dir.File("stdout")));
    for (const auto& f : summary["cameras"][0]["files"]) {
        if (fs::exists(f["path"].get<std::string>()) && f["whole"].get<bool>()) {
            EXPECT_EQ(SummaryFrames(VideoSummary(f["path"])), f["frames"].get<int>()) << f.dump();
        }
    }

    // No retention: writing stops, then goes on once the test makes room.
    for (const auto& entry : fs::directory_iterator(rec))
        if (entry.path().filename() != "foreign.bin") fs::remove(entry.path());
    disk.Fill("foreign2.bin", 150000);
    ASSERT_TRUE(WriteFile(config, CameraTable("cam", camera.StreamUrl(),
                                              rec + "/cam-%Y%m%d-%H%M%S.mkv", "segment = 2")));
    ChildProcess stopped(Recorder(config), {}, dir.File("stdout"), dir.File("stderr"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFile(dir.File("stderr"))
                       .find(
                           "writing stopped, the camera stays "
                           "connected") != std::string::npos;
        },
        20000))
        << ReadFile(dir.File("stderr"));
    fs::remove(rec + "/foreign2.bin");
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFile(dir.File("stderr")).find("writing again: ") != std::string::npos; },
        20000))
        << ReadFile(dir.File("stderr"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(stopped.Pid(), SIGTERM);
    stopped.Wait(30000);
    EXPECT_TRUE(fs::exists(rec + "/foreign.bin"));
}
