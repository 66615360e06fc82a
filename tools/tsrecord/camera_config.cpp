// CameraConfig: the cameras of one recorder process, read from a TOML file.
#include "camera_config.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <tscamera/certificate_trust.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>

#include "camera_url.h"
#include "process_hardening.h"

namespace {

// Gives the line alone, for messages that put the path in front themselves; Apply and ApplyService
// build their own file:line: key prefix.
std::string Where(const toml::node& node) {
    const toml::source_region& s = node.source();
    return "line " + std::to_string(s.begin.line);
}

// Applies the keys of table to *camera; false with *error naming the first bad key.
bool Apply(const toml::table& table, const std::string& file, CameraSettings* camera,
           bool* urlHasPassword, std::string* error) {
    // toml++ keeps a table as an ordered map, so the keys come in alphabetical order and not in
    // the order of the file. That puts stream-path before url, and the url branch can rely on the
    // stream path of its own table. Keys met before a bad one have already changed *camera when
    // false is returned, so callers pass a copy they can drop.
    for (const auto& entry : table) {
        // Not a structured binding: the lambdas below capture it, which clang 14 refuses.
        const toml::node& node = entry.second;
        const std::string k(entry.first.str());
        // Returns false so that a branch can report and leave in one statement. The lambda returns
        // plain bool, which lets text, number and integer pass its result on.
        auto bad = [&](const std::string& what) {
            *error = file + ":" + std::to_string(node.source().begin.line) + ": " + k + ": " + what;
            return false;
        };
        // Leaves *out alone when the value is not a string. An empty string passes, so a camera
        // can blank a text that [defaults] set; branches that need more check it after it is
        // stored.
        auto text = [&](std::string* out) {
            if (!node.is_string()) return bad("a string is needed");
            *out = *node.value<std::string>();
            return true;
        };
        auto number = [&](double min, double max, double* out) {
            // value<double>() also takes a TOML integer, so fps = 5 and fps = 5.0 both work. The
            // test of the node's kind keeps it to those two kinds, whatever else the conversion
            // would accept.
            const std::optional<double> v = node.value<double>();
            if (!v || !(node.is_integer() || node.is_floating_point()))
                return bad("a number is needed");
            if (*v < min || *v > max)
                return bad("out of range (" + std::to_string(min) + " to " + std::to_string(max) +
                           ")");
            *out = *v;
            return true;
        };
        // Takes TOML integers only: 5.0 is refused here although number accepts it. Both ends of
        // the range are allowed, and the value is compared as int64_t before it is narrowed to
        // long.
        auto integer = [&](long min, long max, long* out) {
            if (!node.is_integer()) return bad("an integer is needed");
            const int64_t v = *node.value<int64_t>();
            if (v < min || v > max)
                return bad("out of range (" + std::to_string(min) + " to " + std::to_string(max) +
                           ")");
            *out = long(v);
            return true;
        };
        std::string s;
        double d = 0;
        long n = 0;
        if (k == "name") {
            if (!text(&camera->name)) return false;
        } else if (k == "url") {
            if (!text(&camera->url)) return false;
            // Kept apart from the text, because an empty url string alone could not tell a URL
            // that was given from none.
            camera->hasUrl = true;
            tstool::CameraUrl parsed;
            std::string why;
            const bool ok = tstool::ParseCameraUrl(camera->url, camera->streamPath, &parsed, &why);
            // user:password@host: a password kept in the file.
            if (ok && parsed.hasUserinfo && !parsed.password.empty()) *urlHasPassword = true;
            // The parse only checks the URL and looks for a password; the settings keep the text
            // as given. The wipe stands before the error return so that the parsed copy of the
            // password goes on both ways out.
            tstool::Wipe(parsed.password);
            if (!ok) return bad(why);
        } else if (k == "user") {
            if (!text(&camera->user)) return false;
        } else if (k == "password-env") {
            if (!text(&camera->passwordEnv)) return false;
        } else if (k == "password") {
            return bad(
                "passwords do not go into the file: put it in an environment variable and "
                "name that with password-env");
        } else if (k == "stream-path") {
            if (!text(&camera->streamPath)) return false;
        } else if (k == "pin") {
            if (!text(&camera->pin)) return false;
            // Receives the normalised digits only to prove the pin readable; the settings keep the
            // pin as written. An empty pin skips the check, so a camera can drop a pin set in
            // [defaults].
            std::string hex;
            if (!camera->pin.empty() && !ParseCertificatePin(camera->pin, &hex))
                return bad("not a pin: sha256: and 64 hex digits (pairs may be separated by ':')");
        } else if (k == "cacert") {
            if (!text(&camera->caFile)) return false;
        } else if (k == "output") {
            if (!text(&camera->output)) return false;
        } else if (k == "label") {
            if (!text(&camera->label.text)) return false;
        } else if (k == "label-at") {
            if (!text(&s)) return false;
            if (!ParsePosition(s, &camera->label.x, &camera->label.y))
                return bad("\"X,Y\" is needed, e.g. \"10,10\"");
            camera->label.positionGiven = true;
        } else if (k == "label-color" || k == "label-bg") {
            if (!text(&s)) return false;
            if (!ParseColor(s,
                            k == "label-color" ? &camera->label.color : &camera->label.background))
                return bad("not a colour (a name, #RRGGBB or #RRGGBBAA, optionally @opacity)");
        } else if (k == "font") {
            if (!text(&camera->label.font)) return false;
            if (camera->label.font.empty()) return bad("a font family name is needed");
        } else if (k == "font-size") {
            // Goes through n because integer writes a long and fontSize is a LONG; the limit of
            // 500 fits both.
            if (!integer(1, 500, &n)) return false;
            camera->label.fontSize = LONG(n);
        } else if (k == "every") {
            if (!integer(1, 100000, &camera->every)) return false;
        } else if (k == "fps") {
            if (!number(0, 120, &camera->fps)) return false;
        } else if (k == "segment") {
            if (!number(0, 1e7, &d)) return false;
            // 0 means one file without cuts, so the range has to start at 0 and the gap above it
            // is closed here: 0 and 1 pass, 0.5 does not. Reading into d keeps a refused value out
            // of the settings.
            if (d > 0 && d < 1) return bad("a segment lasts at least 1 second");
            camera->segment = d;
        } else if (k == "wait-camera") {
            if (!node.is_boolean()) return bad("true or false is needed");
            camera->waitCamera = *node.value<bool>();
        } else if (k == "camera-timeout") {
            if (!number(0, 1e7, &camera->cameraTimeout)) return false;
        } else if (k == "keep-days") {
            if (!number(0, 1e6, &camera->keep.keepDays)) return false;
        } else if (k == "keep-size") {
            if (node.is_integer()) {
                // Tested before the cast: as uint64_t, -1 would become 18446744073709551615 bytes,
                // a limit no disk reaches.
                if (*node.value<int64_t>() < 0) return bad("a size is needed, such as \"50G\"");
                camera->keep.keepBytes = uint64_t(*node.value<int64_t>());
            } else if (!text(&s)) {
                return false;
            } else if (!ParseByteSize(s, &camera->keep.keepBytes)) {
                return bad("a size is needed, such as \"50G\", \"500M\" or a number of bytes");
            }
        } else if (k == "make-dirs") {
            if (!node.is_boolean()) return bad("true or false is needed");
            camera->makeDirs = *node.value<bool>();
        } else if (k == "size") {
            if (!text(&s)) return false;
            if (!ParseFrameSize(s, camera))
                return bad("\"camera\" or an even size \"WxH\" is needed, e.g. \"1280x720\"");
        } else if (k == "bitrate") {
            // A TOML integer is bits a second and has the same limits as ParseBitRate, 10000 to
            // 100000000, so 800000 and "800k" give the same setting. Change both places together.
            if (node.is_integer()) {
                if (!integer(10000, 100000000, &camera->bitRate)) return false;
            } else {
                if (!text(&s)) return false;
                if (!ParseBitRate(s, &camera->bitRate))
                    return bad("bits a second are needed, e.g. 800000 or \"800k\" (10k to 100M)");
            }
        } else {
            return bad("unknown key");
        }
    }
    return true;
}

}  // namespace

namespace {

// The [service] table's keys into *service.
bool ApplyService(const toml::table& table, const std::string& file, ServiceSettings* service,
                  std::string* error) {
    for (const auto& [key, node] : table) {
        const std::string k(key.str());
        const std::string place = file + ":" + std::to_string(node.source().begin.line) + ": " + k;
        // Maps the key to the field it writes; null marks an unknown key. Every key of this table
        // is a string, so one type check below serves them all.
        std::string* out = k == "http"                ? &service->http
                           : k == "http-user"         ? &service->httpUser
                           : k == "http-password-env" ? &service->httpPasswordEnv
                                                      : nullptr;
        if (!out) {
            *error = place + ": unknown key" +
                     (k == "http-password" ? " (name an environment variable with "
                                             "http-password-env)"
                                           : "");
            return false;
        }
        if (!node.is_string()) {
            *error = place + ": a string is needed";
            return false;
        }
        *out = *node.value<std::string>();
    }
    // Checked after the loop, on the result and not on the keys: a user name already in *service
    // counts as the partner of an http-password-env read from the file. By then *service has been
    // changed, also when this fails.
    if (service->httpUser.empty() != service->httpPasswordEnv.empty()) {
        *error = file + ": [service]: http-user and http-password-env go together";
        return false;
    }
    return true;
}

}  // namespace
// Changes *camera only when the whole text is valid, and sets cameraSize and the two sides
// together: with cameraSize true both sides are 0, otherwise both are real sizes.
bool ParseFrameSize(const std::string& text, CameraSettings* camera) {
    if (text == "camera") {
        camera->cameraSize = true;
        camera->width = camera->height = 0;
        return true;
    }
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    // from_chars skips no blanks and stops at the first character that is no digit, so end must
    // reach the end of the text. "1280x720" gives 1280 and 720; "640x480x2" fails because its
    // second side is "480x2", "640x" because a side is empty, and "641x480" because 641 is odd.
    auto side = [](std::string_view digits, LONG* out) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
        return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
               *out >= 2 && *out <= 8192 && *out % 2 == 0;
    };
    LONG w = 0, h = 0;
    const std::string_view all(text);
    if (!side(all.substr(0, x), &w) || !side(all.substr(x + 1), &h)) return false;
    camera->cameraSize = false;
    camera->width = w;
    camera->height = h;
    return true;
}

bool ParseBitRate(const std::string& text, long* bitRate) {
    double value = 0;
    // Whatever follows the number is the unit: "2.5M" gives 2.5 and "M", so 2500000. Either case
    // of k and M is taken, and "800kb" fails because the unit must match in full.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    const std::string_view unit(end, size_t(text.data() + text.size() - end));
    if (unit == "k" || unit == "K")
        value *= 1e3;
    else if (unit == "M" || unit == "m")
        value *= 1e6;
    else if (!unit.empty())
        return false;
    // Written as a negated range so that NaN, which from_chars can read, is refused too. It
    // applies after the unit, so "9k" is too low, and it keeps the value within what lround can
    // return in a long.
    if (!(value >= 1e4 && value <= 1e8)) return false;
    *bitRate = long(std::lround(value));
    return true;
}

// Reads the root tables in one pass and the cameras in a second, so [defaults] reaches every
// camera wherever it stands in the file. On failure *cameras may still hold the cameras read
// before the bad one; callers go by the return value.
bool LoadCameraConfig(const std::string& path, const CameraSettings& defaults,
                      std::vector<CameraSettings>* cameras, std::string* error,
                      ServiceSettings* service) {
    cameras->clear();
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        const auto line = e.source().begin.line;  // 0: the file itself could not be read
        *error = path + (line ? ":" + std::to_string(line) : std::string()) + ": " +
                 std::string(e.description());
        return false;
    }
    CameraSettings base = defaults;
    bool passwordInFile = false;
    for (const auto& [key, node] : root) {
        const std::string k(key.str());
        if (k == "defaults") {
            if (!node.is_table()) {
                *error = path + ": " + Where(node) + ": defaults must be a table";
                return false;
            }
            if (!Apply(*node.as_table(), path, &base, &passwordInFile, error)) return false;
        } else if (k == "service") {
            // Takes the values when the caller wants none, so a [service] table is checked in the
            // same way either way.
            ServiceSettings ignored;
            if (!node.is_table()) {
                *error = path + ": " + Where(node) + ": service must be a table";
                return false;
            }
            if (!ApplyService(*node.as_table(), path, service ? service : &ignored, error))
                return false;
        } else if (k != "camera") {
            *error = path + ": " + Where(node) + ": unknown key " + k +
                     " (a [defaults] table, a [service] table and [[camera]] tables are expected)";
            return false;
        }
    }
    // Null when there is no camera key or when it is a single [camera] table instead of
    // [[camera]]. The test for an array of tables is what allows the as_table() result to be
    // dereferenced in the loop below.
    const toml::array* list = root["camera"].as_array();
    if (!list || list->empty() || !list->is_array_of_tables()) {
        *error = path + ": no [[camera]] table";
        return false;
    }
    std::set<std::string> outputs, names;
    for (const toml::node& node : *list) {
        CameraSettings camera = base;
        if (!Apply(*node.as_table(), path, &camera, &passwordInFile, error)) return false;
        const std::string place = path + ": " + Where(node);
        // The number is the camera's place in the file, because each accepted camera has been
        // added by now: an unnamed third one is "camera 3". A name taken from [defaults] is
        // shared, so the second camera using it fails the duplicate check below.
        if (camera.name.empty()) camera.name = "camera " + std::to_string(cameras->size() + 1);
        if (camera.output.empty()) {
            *error = place + ": " + camera.name + " has no output";
            return false;
        }
        // True when exactly one of the two is set. It looks at the merged settings, so user may
        // come from [defaults] and password-env from the camera's own table.
        if (!camera.user.empty() != !camera.passwordEnv.empty()) {
            *error = place + ": " + camera.name + ": user and password-env go together";
            return false;
        }
        // The same file however it is spelt (relative, "./", "..", a linked folder).
        std::error_code ec;
        std::filesystem::path file = std::filesystem::absolute(camera.output, ec);
        // Resolves links in the part of the path that exists and accepts a rest that does not,
        // since the output is usually still to be made. "rec/../a.avi" and "./a.avi" become the
        // same entry. Time tokens are compared as written, not expanded.
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, ec);
        file = (ec ? file : resolved).lexically_normal();
        if (!outputs.insert(file.string()).second) {
            *error = place + ": " + camera.name + " writes the output of another camera (" +
                     camera.output + ")";
            return false;
        }
        if (camera.keep.Any()) {
            // Parsed only to find out now whether the pattern can be used; a camera without keep
            // limits may have an output that Parse would refuse.
            OutputPattern pattern;
            std::string why;
            if (!OutputPattern::Parse(camera.output, &pattern, &why)) {
                *error = place + ": " + camera.name + ": keep-days and keep-size need to know " +
                         "the camera's files: " + why;
                return false;
            }
        }
        if (!names.insert(camera.name).second) {
            *error = place + ": a second camera named " + camera.name;
            return false;
        }
        cameras->push_back(std::move(camera));
    }
    struct stat st {};
    // Waits until all tables are read, because any of them can set the flag. A password in the
    // [defaults] URL counts even when each camera replaces that URL, since the file still holds
    // it. The mask covers every group and other bit: 0640 is refused, 0600 passes.
    if (passwordInFile && stat(path.c_str(), &st) == 0 && (st.st_mode & 077)) {
        *error = path +
                 " holds a password in a camera URL and others may read it: make it "
                 "private (chmod 600 " +
                 path + ") or use password-env";
        cameras->clear();
        return false;
    }
    return true;
}
