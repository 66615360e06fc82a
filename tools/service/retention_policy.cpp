// RetentionPolicy: the files an output pattern made, and the deletion of the oldest of them.
#include "retention_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// strtod reads the number and leaves the unit behind it. The first character must be a digit or a
// dot, which keeps out the leading spaces, signs, "inf" and "nan" that strtod would accept. *bytes
// is written only on success, so a caller's default survives a false.
bool ParseByteSize(const std::string& text, uint64_t* bytes) {
    if (!bytes || text.empty() || !(std::isdigit(uint8_t(text[0])) || text[0] == '.')) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno || end == text.c_str() || !(value > 0)) return false;
    std::string unit(end);
    double scale = 1;
    if (!unit.empty()) {
        const char letters[] = "KMGT";
        const char* at = std::strchr(letters, std::toupper(uint8_t(unit[0])));
        if (!at || !*at) return false;
        // The letter's place in the list gives the power of 1024. "1.5T" finds T at index 3, so
        // the scale is 1024^4 and the total 1649267441664 bytes.
        scale = std::pow(1024.0, double(at - letters + 1));
        unit.erase(0, 1);
        // What follows the letter is compared exactly: "50GB" and "50GiB" pass, "50Gb" fails. A
        // bare "50B" has failed already, as B is not among the letters.
        if (unit != "" && unit != "B" && unit != "iB") return false;
    }
    const double total = value * scale;
    // The upper bound lies just under 2^64 (about 1.845e19), because converting a larger double to
    // uint64_t is undefined. The lower one refuses less than a byte, such as "0.5", while "1.5" is
    // cut to 1.
    if (total < 1 || total > 1.8e19) return false;
    *bytes = uint64_t(total);
    return true;
}

namespace {

// Puts a backslash before characters that mean something in an expression, so that the dot of
// ".mp4" matches only a dot.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr(R"(\^$.|?*+()[]{})", c)) out += '\\';
        out += c;
    }
    return out;
}

// The text a strftime token can produce, as a regular expression; "" for a token whose output
// is not told apart from the text around it.
std::string TokenExpression(char token) {
    // Digits are held to their ranges because tokens often stand side by side: for %H%M the text
    // 2561 fails, as 25 is no hour. F, T and R are built from the single tokens, so a change to
    // 'H' reaches T and R too.
    switch (token) {
        case 'Y':
        case 'G':
            return "[0-9]{4,}";
        case 'C':
        case 'y':
        case 'g':
            return "[0-9]{2}";
        case 'm':
            return "(0[1-9]|1[0-2])";
        case 'd':
            return "(0[1-9]|[12][0-9]|3[01])";
        case 'e':
            return "( [1-9]|[12][0-9]|3[01])";
        case 'H':
            return "([01][0-9]|2[0-3])";
        case 'k':
            return "( [0-9]|1[0-9]|2[0-3])";
        case 'I':
            return "(0[1-9]|1[0-2])";
        case 'l':
            return "( [1-9]|1[0-2])";
        case 'M':
            return "[0-5][0-9]";
        case 'S':
            return "([0-5][0-9]|60)";
        case 'j':
            return "[0-3][0-9]{2}";
        case 'u':
            return "[1-7]";
        case 'w':
            return "[0-6]";
        case 'U':
        case 'W':
        case 'V':
            return "[0-5][0-9]";
        case 's':
            return "-?[0-9]+";
        case 'z':
            return "[+-][0-9]{4}";
        case 'Z':
            return "[A-Za-z0-9+-]+";
        case 'a':
        case 'A':
        case 'b':
        case 'h':
        case 'B':
        case 'p':
        case 'P':
            return "[A-Za-z]+";
        case 'F':
            return TokenExpression('Y') + "-" + TokenExpression('m') + "-" + TokenExpression('d');
        case 'T':
            return TokenExpression('H') + ":" + TokenExpression('M') + ":" + TokenExpression('S');
        case 'R':
            return TokenExpression('H') + ":" + TokenExpression('M');
        case '%':
            return "%";
        default:
            return "";
    }
}

// The expression of a piece of a file name; false when it holds a token without one.
bool Expression(const std::string& text, std::string* out, std::string* error) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += Escape(std::string(1, text[i]));
            continue;
        }
        // A % at the very end yields the token '\0', which has no expression and is refused. So is
        // a flag as in %-d, because the one character after % is taken as the token.
        const char token = i + 1 < text.size() ? text[++i] : '\0';
        const std::string e = TokenExpression(token);
        if (e.empty()) {
            *error = "the file names of %" + std::string(1, token) +
                     " cannot be told from others (use tokens such as %Y%m%d-%H%M%S or %F_%T)";
            return false;
        }
        *out += e;
    }
    return true;
}

}  // namespace

// Builds one expression for the whole file name: the converted stem, an optional "-N", then the
// extension taken literally. "/rec/cam-%Y.mp4" gives the folder "/rec" and the expression
// cam-[0-9]{4,}(-[1-9][0-9]*)?\.mp4. *out is touched only once the checks have passed.
bool OutputPattern::Parse(const std::string& pattern, OutputPattern* out, std::string* error) {
    const fs::path path(pattern);
    const std::string folder = path.parent_path().string();
    const std::string name = path.filename().string();
    if (folder.find('%') != std::string::npos) {
        *error =
            "the folder holds strftime tokens: only the file name may, so that the "
            "camera's files are found in one folder";
        return false;
    }
    if (name.empty()) {
        *error = "no file name";
        return false;
    }
    // The recorder adds "-N" between the stem and the extension of the name it formatted.
    const fs::path namePath(name);
    // Only the last dot starts the extension: "cam.%H.mp4" splits into "cam.%H" and ".mp4",
    // whereas "cam.%H" has the extension ".%H" and is refused.
    std::string stem = namePath.stem().string(), ext = namePath.extension().string();
    if (ext.find('%') != std::string::npos) {
        *error = "the extension holds strftime tokens";
        return false;
    }
    std::string expression;
    if (!Expression(stem, &expression, error)) return false;
    expression += "(-[1-9][0-9]*)?" + Escape(ext);
    out->folder_ = folder.empty() ? "." : folder;
    out->name_ = std::regex(expression, std::regex::extended);
    return true;
}

// regex_match must cover the whole name, so "old-cam-2024.mp4" is not taken for a file of
// "cam-%Y.mp4".
bool OutputPattern::Matches(const std::string& fileName) const {
    return std::regex_match(fileName, name_);
}

RetentionPolicy::RetentionPolicy(OutputPattern own, std::vector<OutputPattern> others,
                                 RetentionLimits limits)
    : own_(std::move(own)), limits_(limits) {
    std::error_code ec;
    // Reads own_, since the parameter own has been moved from. Canonical paths make spellings such
    // as /rec/a and /rec/./a equal; compared as text, the other camera's pattern would be dropped
    // and its files could be deleted here.
    const fs::path folder = fs::weakly_canonical(own_.Folder(), ec);
    for (OutputPattern& other : others) {
        std::error_code ec2;
        if (fs::weakly_canonical(other.Folder(), ec2) == folder)
            others_.push_back(std::move(other));
    }
}

// A name that both this pattern and another camera's could have made counts as not ours: it is
// neither added to the total nor deleted.
bool RetentionPolicy::Ours(const std::string& name) const {
    if (!own_.Matches(name)) return false;
    for (const OutputPattern& other : others_)
        if (other.Matches(name)) return false;
    return true;
}

std::vector<RetentionPolicy::File> RetentionPolicy::List(const std::string& current,
                                                         uint64_t* currentBytes) const {
    std::vector<File> files;
    std::error_code ec;
    const fs::path currentPath = current.empty() ? fs::path() : fs::weakly_canonical(current, ec);
    // The error_code forms do not throw: a folder that cannot be read ends the loop, and the files
    // found up to then are returned.
    for (fs::directory_iterator it(own_.Folder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!Ours(name)) continue;
        struct stat st {};
        // lstat: a link is never followed, so nothing outside the folder is ever counted.
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::error_code ec2;
        if (!current.empty() && fs::weakly_canonical(it->path(), ec2) == currentPath) {
            // Adds to the caller's value instead of setting it, so the caller has to start it at
            // zero.
            if (currentBytes) *currentBytes += uint64_t(st.st_size);
            continue;
        }
        files.push_back(File{it->path().string(), uint64_t(st.st_size), st.st_mtime});
    }
    // Apply and FreeOldest rely on this order. The path breaks ties between equal times, which
    // have a resolution of one second here.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    return files;
}

std::vector<RetentionPolicy::File> RetentionPolicy::Apply(
    const std::string& current, std::time_t now, std::vector<std::string>* failures) const {
    std::vector<File> removed;
    if (!limits_.Any()) return removed;
    uint64_t total = 0;
    // The total starts with the size of the file being written. With keepBytes 100, that file at
    // 30 and finished files of 40, 40 and 20, it is 130; deleting the oldest brings it to 90 and
    // the loop stops. If the current file alone exceeds the limit, the finished ones all go.
    const std::vector<File> files = List(current, &total);
    for (const File& f : files) total += f.bytes;
    // keepDays may be a fraction: 0.5 puts the boundary 43200 seconds before now.
    const std::time_t oldest =
        limits_.keepDays > 0 ? now - std::time_t(limits_.keepDays * 86400) : 0;
    for (const File& f : files) {
        const bool tooOld = limits_.keepDays > 0 && f.modified < oldest;
        const bool tooBig = limits_.keepBytes > 0 && total > limits_.keepBytes;
        if (!tooOld && !tooBig) break;  // oldest first: the rest are younger and fit
        if (unlink(f.path.c_str()) != 0) {
            // A file that has already vanished frees its bytes but is not reported as removed.
            // After another failure its bytes stay in the total, so younger files may be deleted
            // in its place.
            if (errno == ENOENT)
                total -= f.bytes;
            else if (failures)
                failures->push_back(f.path);
            continue;
        }
        total -= f.bytes;
        removed.push_back(f);
    }
    return removed;
}

// Deletes at most one file per call, moving on to the next oldest when an unlink fails. *removed
// is left alone when the result is false.
bool RetentionPolicy::FreeOldest(const std::string& current, File* removed) const {
    for (const File& f : List(current))
        if (unlink(f.path.c_str()) == 0) {
            if (removed) *removed = f;
            return true;
        }
    return false;
}
