// HttpService against real clients: libcurl for the pages, promtool and a Prometheus server for
// the metrics, tsprobe for the live stream, headless Chromium for the page.
#include "http_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"
#include "wait_until.h"

using namespace tstest;

namespace {

// Two cameras, one with a name that needs escaping in a page, a label and a URL.
class FakeModel final : public ServiceModel {
  public:
    FakeModel() {
        cameras_.resize(2);
        cameras_[0].name = "door";
        cameras_[0].state = "streaming";
        cameras_[0].detail = "streaming";
        cameras_[0].framesWritten = 1234;
        cameras_[0].cameraPictures = 1300;
        cameras_[0].lastPictureAge = 0.04;
        cameras_[0].segment = "/rec/door-20270102-013000.mp4";
        cameras_[1].name = "back \"yard\" <1>";
        cameras_[1].state = "connecting";
        cameras_[1].detail = "connecting";
    }
    std::vector<CameraStatus> Cameras() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return cameras_;
    }
    bool Ready() const override { return ready_; }
    FrameStore* Frames(const std::string& camera) override {
        if (camera == cameras_[0].name) return &stores_[0];
        if (camera == cameras_[1].name) return &stores_[1];
        return nullptr;
    }
    void Set(size_t i, bool healthy, const std::string& problem) {
        std::lock_guard<std::mutex> lock(mutex_);
        cameras_[i].healthy = healthy;
        cameras_[i].problem = problem;
    }
    std::atomic<bool> ready_{false};

  private:
    mutable std::mutex mutex_;
    std::vector<CameraStatus> cameras_;
    FrameStore stores_[2];
};

// Offers frames of one colour (B, G, R) to a store until destroyed, 20 a second.
class Feeder {
  public:
    Feeder(FrameStore& store, uint8_t b, uint8_t g, uint8_t r)
        : thread_([&store, this, b, g, r] {
              std::vector<uint8_t> pixels(320 * 240 * 4);
              for (size_t i = 0; i < pixels.size(); i += 4) {
                  pixels[i] = b;
                  pixels[i + 1] = g;
                  pixels[i + 2] = r;
              }
              while (!stop_) {
                  store.Offer(pixels.data(), 320, 240, 320 * 4);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Reply {
    long status = 0;
    std::string headers, body;
};

size_t Append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

Reply Get(const std::string& url, const std::string& login = "") {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (!login.empty()) curl_easy_setopt(curl, CURLOPT_USERPWD, login.c_str());
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

HttpAddress Loopback() {
    HttpAddress address;
    std::string error;
    EXPECT_TRUE(ParseHttpAddress("127.0.0.1:0", &address, &error)) << error;
    return address;
}

// A free loopback port for a server of the test's own.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

std::string Bin(const std::string& tool) {
    const char* dir = std::getenv("TS_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + tool;
}

// The colour of the middle pixel of a JPEG, as R, G, B.
bool MiddlePixel(const std::string& jpeg, int* r, int* g, int* b) {
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, space = 0;
    bool ok = tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                  jpeg.size(), &w, &hgt, &sub, &space) == 0;
    std::vector<unsigned char> rgb(size_t(w) * hgt * 3);
    ok = ok && tjDecompress2(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                             rgb.data(), w, 0, hgt, TJPF_RGB, 0) == 0;
    tjDestroy(h);
    if (!ok) return false;
    const unsigned char* p = &rgb[(size_t(hgt / 2) * w + w / 2) * 3];
    *r = p[0];
    *g = p[1];
    *b = p[2];
    return w == 320 && hgt == 240;
}

class Service : public ::testing::Test {
  protected:
    void Start(HttpAccess access = {}) {
        std::string error;
        ASSERT_TRUE(service_.Start(Loopback(), std::move(access), &error)) << error;
        ASSERT_NE(service_.Port(), 0);
        base_ = "http://127.0.0.1:" + std::to_string(service_.Port());
    }
    FakeModel model_;
    HttpService service_{model_};
    std::string base_;
};

}  // namespace

TEST(HttpAddress, PortsAndNumericAddresses) {
    struct Case {
        const char* text;
        bool ok, loopback;
    };
    for (const Case& c :
         {Case{"8080", true, true}, Case{"127.0.0.1:8080", true, true},
          Case{"127.1.2.3:0", true, true}, Case{"[::1]:8080", true, true},
          Case{"0.0.0.0:8080", true, false}, Case{"[::]:8080", true, false},
          Case{"192.0.2.7:80", true, false}, Case{"localhost:8080", false, false},
          Case{"8080x", false, false}, Case{"70000", false, false}, Case{":8080", false, false},
          Case{"[::1]8080", false, false}, Case{"", false, false}}) {
        HttpAddress a;
        std::string error;
        EXPECT_EQ(ParseHttpAddress(c.text, &a, &error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(a.loopback, c.loopback) << c.text;
        else
            EXPECT_FALSE(error.empty()) << c.text;
    }
}

TEST_F(Service, MetricsPassPromtoolAndNameEveryCamera) {
    Start();
    const Reply r = Get(base_ + "/metrics");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("text/plain; version=0.0.4"), std::string::npos);
    EXPECT_NE(r.body.find("tsrecord_frames_written_total{camera=\"door\"} 1234\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("tsrecord_camera_state{camera=\"door\",state=\"streaming\"} 1\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("tsrecord_camera_state{camera=\"back \\\"yard\\\" <1>\",state="
                          "\"connecting\"} 1\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("tsrecord_segment_info{camera=\"door\",file=\"/rec/door-20270102-"
                          "013000.mp4\"} 1\n"),
              std::string::npos);
    EXPECT_NE(r.body.find("\nprocess_resident_memory_bytes "), std::string::npos);
    EXPECT_NE(r.body.find("\nprocess_cpu_seconds_total "), std::string::npos);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("metrics.txt"), r.body));
    std::string out;
    EXPECT_EQ(
        RunProgram({"sh", "-c", "promtool check metrics < " + dir.File("metrics.txt") + " 2>&1"},
                   60000, &out),
        0)
        << out;
}

TEST_F(Service, HealthFollowsTheCamerasAndReadinessTheStart) {
    Start();
    EXPECT_EQ(Get(base_ + "/healthz").status, 200);
    EXPECT_EQ(Get(base_ + "/readyz").status, 503);
    model_.ready_ = true;
    EXPECT_EQ(Get(base_ + "/readyz").status, 200);
    model_.Set(1, false, "no camera picture for 12 s (camera-timeout 10 s)");
    const Reply down = Get(base_ + "/healthz");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body, "back \"yard\" <1>: no camera picture for 12 s (camera-timeout 10 s)\n");
    model_.Set(1, true, "");
    EXPECT_EQ(Get(base_ + "/healthz").status, 200);
    EXPECT_EQ(Get(base_ + "/nothing").status, 404);
    EXPECT_EQ(Get(base_ + "/cameras/nobody/snapshot.jpg").status, 404);
}

TEST_F(Service, SnapshotIsTheNewestFrameAndWaitsForOne) {
    Start();
    // No frame before the first request (nobody watched): the request waits for one.
    Feeder feeder(*model_.Frames("door"), 0, 0, 255);
    const Reply r = Get(base_ + "/cameras/door/snapshot.jpg");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("image/jpeg"), std::string::npos);
    int red = 0, green = 0, blue = 0;
    ASSERT_TRUE(MiddlePixel(r.body, &red, &green, &blue));
    EXPECT_GT(red, 240);
    EXPECT_LT(green, 16);
    EXPECT_LT(blue, 16);
    // A camera that gives no frame: 503 after the wait, not a hang.
    const Reply none = Get(base_ + "/cameras/back%20%22yard%22%20%3C1%3E/snapshot.jpg");
    EXPECT_EQ(none.status, 503);
}

TEST_F(Service, TsprobeReadsTheLiveStreamAndStopEndsIt) {
    Start();
    Feeder feeder(*model_.Frames("door"), 0, 255, 0);
    TempDir dir;
    std::string out;
    EXPECT_EQ(RunProgram({Bin("tsprobe"), "--frames", "5", "--save", dir.Path(), "--json",
                          base_ + "/cameras/door/stream"},
                         60000, &out),
              0)
        << out;
    int red = 0, green = 0, blue = 0;
    ASSERT_TRUE(MiddlePixel(ReadFile(dir.File("frame_0005.jpg")), &red, &green, &blue)) << out;
    EXPECT_GT(green, 240);
    EXPECT_LT(red, 16);
    // A stream being watched ends when the service stops.
    std::thread watcher([this] { Get(base_ + "/cameras/door/stream"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service_.Stop();
    watcher.join();
    EXPECT_EQ(service_.Port(), 0);
}

TEST_F(Service, LoginGuardsEveryPageAndAppearsInNone) {
    HttpAddress anywhere;
    std::string error;
    ASSERT_TRUE(ParseHttpAddress("0.0.0.0:0", &anywhere, &error));
    EXPECT_FALSE(service_.Start(anywhere, {}, &error));  // refused before binding anything
    EXPECT_NE(error.find("--http-user"), std::string::npos) << error;

    Start({"viewer", "s3cret-Pw"});
    for (const char* page :
         {"/", "/metrics", "/healthz", "/status.json", "/cameras/door/snapshot.jpg"}) {
        const Reply anonymous = Get(base_ + page);
        EXPECT_EQ(anonymous.status, 401) << page;
        EXPECT_NE(anonymous.headers.find("WWW-Authenticate: Basic realm=\"tsrecord\""),
                  std::string::npos)
            << page;
        EXPECT_EQ(Get(base_ + page, "viewer:wrong").status, 401) << page;
        EXPECT_EQ(Get(base_ + page, "viewer:s3cret-Pw-").status, 401) << page;
    }
    for (const char* page : {"/", "/metrics", "/healthz", "/status.json", "/live.js"}) {
        const Reply r = Get(base_ + page, "viewer:s3cret-Pw");
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_EQ(r.body.find("s3cret"), std::string::npos) << page;
        EXPECT_EQ(r.body.find("viewer"), std::string::npos) << page;
    }
}

TEST_F(Service, PageEscapesNamesAndLinksEachCamerasStream) {
    Start();
    const Reply r = Get(base_ + "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<h2>back &quot;yard&quot; &lt;1&gt;</h2>"), std::string::npos);
    EXPECT_NE(r.body.find("src=\"cameras/back%20%22yard%22%20%3C1%3E/stream\""), std::string::npos);
    EXPECT_EQ(r.body.find("<1>"), std::string::npos);
    const Reply status = Get(base_ + "/status.json");
    EXPECT_NE(status.body.find("\"frames_written\":1234"), std::string::npos);
}

// A real Prometheus server scrapes the metrics once.
TEST_F(Service, PrometheusScrapesTheMetrics) {
    Start();
    TempDir dir;
    const int port = FreePort();
    ASSERT_TRUE(WriteFile(dir.File("prometheus.yml"),
                          "global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
                          "scrape_configs:\n- job_name: tsrecord\n  static_configs:\n"
                          "  - targets: ['127.0.0.1:" +
                              std::to_string(service_.Port()) + "']\n"));
    ChildProcess prometheus({"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                             "--storage.tsdb.path=" + dir.File("data"),
                             "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                            {}, "", dir.File("prometheus.log"));
    ASSERT_TRUE(prometheus.Started());
    const std::string query = "http://127.0.0.1:" + std::to_string(port) +
                              "/api/v1/query?query=tsrecord_frames_written_total";
    std::string body;
    EXPECT_TRUE(WaitUntil(
        [&] {
            body = Get(query).body;
            return body.find("\"camera\":\"door\"") != std::string::npos &&
                   body.find("\"1234\"") != std::string::npos;
        },
        60000))
        << body << ReadFile(dir.File("prometheus.log"));
    const std::string up =
        Get("http://127.0.0.1:" + std::to_string(port) + "/api/v1/query?query=up").body;
    EXPECT_NE(up.find("\"1\"]"), std::string::npos) << up;
}

// Headless Chromium loads the page, shows the live pictures, and a screenshot has them.
TEST_F(Service, ChromiumShowsTheLivePictures) {
    Start();
    Feeder door(*model_.Frames("door"), 0, 0, 255);               // red
    Feeder yard(*model_.Frames("back \"yard\" <1>"), 255, 0, 0);  // blue
    TempDir dir;
    std::vector<std::string> argv = {
        "chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + dir.File("profile"), "--window-size=800,480", "--hide-scrollbars",
        // The screenshot is taken once the page has loaded, each picture with its first
        // frame; at the latest after this many ms (a browser's first start on a cold machine
        // takes seconds).
        "--timeout=30000", "--screenshot=" + dir.File("page.png"), base_ + "/"};
    if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    std::string out;
    RunProgram(argv, 120000, &out);
    ASSERT_TRUE(std::filesystem::exists(dir.File("page.png"))) << out;
    // The picture of each camera: 320 x 240 from the page's margin, side by side.
    ASSERT_EQ(RunProgram({"convert", dir.File("page.png"), dir.File("page.ppm")}, 60000), 0);
    const std::string ppm = ReadFile(dir.File("page.ppm"));
    // P6\nW H\n255\n then RGB rows.
    int width = 0, height = 0, max = 0, offset = 0;
    ASSERT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &offset), 3);
    const size_t data = size_t(offset) + 1;
    auto pixel = [&](int x, int y) {
        const size_t at = data + (size_t(y) * width + x) * 3;
        return std::array<int, 3>{uint8_t(ppm[at]), uint8_t(ppm[at + 1]), uint8_t(ppm[at + 2])};
    };
    int redPixels = 0, bluePixels = 0;
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4) {
            const auto p = pixel(x, y);
            if (p[0] > 220 && p[1] < 40 && p[2] < 40) ++redPixels;
            if (p[2] > 220 && p[0] < 40 && p[1] < 40) ++bluePixels;
        }
    // Each picture is 320 x 240: 4800 samples of 4 x 4; most of it must be there.
    EXPECT_GT(redPixels, 4000) << dir.File("page.png");
    EXPECT_GT(bluePixels, 4000);
    if (const char* keep = std::getenv("TS_KEEP_SCREENSHOT"))
        std::filesystem::copy_file(dir.File("page.png"), keep,
                                   std::filesystem::copy_options::overwrite_existing);
}
