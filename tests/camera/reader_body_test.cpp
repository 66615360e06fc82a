// The reader's body half: images out of multipart bodies served by a loopback camera.
#include <gtest/gtest.h>

#include "reader_fixture.h"

using namespace readertest;
using tstest::MultipartPart;

namespace {

struct BodyCase {
    const char* name;
    std::string boundary;  // as the Content-Type names it
    std::string body;
    std::vector<std::string> frames;  // the images read, in order
    DWORD finalError;                 // the error code of the failed read after them
};

std::string Part(const std::string& data, const std::vector<std::string>& headers) {
    return MultipartPart("myboundary", data, headers);
}

const std::string kCl4 = "Content-Length: 4";
// The camera ended the response: the last read after the images.
constexpr DWORD kEnded = READER_ERR_STREAM_ENDED;

class BodyTable : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyTable, YieldsImages) {
    const BodyCase& c = GetParam();
    auto camera = Camera(Head("multipart/x-mixed-replace;boundary=" + c.boundary) + c.body);
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader)) << reader->GetErrorCode();
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const Frame frame = Next(*reader);
        ASSERT_TRUE(frame.ok) << "frame " << i << " error " << reader->GetErrorCode();
        EXPECT_EQ(frame.bytes, c.frames[i]) << "frame " << i;
    }
    EXPECT_FALSE(Next(*reader).ok);
    EXPECT_EQ(reader->GetErrorCode(), c.finalError);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Reader, BodyTable,
    ::testing::Values(
        BodyCase{"ContentLength", "myboundary",
                 Part("AAAA", {"Content-Type: image/jpeg", kCl4}) + Part("BBBBB", {"Content-Length: 5"}) +
                     "--myboundary--\r\n",
                 {"AAAA", "BBBBB"}, kEnded},
        BodyCase{"Preamble", "myboundary", "This is a preamble.\r\n" + Part("AAAA", {kCl4}), {"AAAA"}, kEnded},
        // Without a length the image runs to the marker, with the CR LF and dashes before it.
        BodyCase{"NoPartHeaders", "myboundary", "--myboundary\r\n\r\nJPEG\r\n--myboundary\r\n\r\nNEXT\r\n",
                 {"JPEG\r\n--"}, kEnded},
        BodyCase{"SpacesAfterColon", "myboundary", Part("AAAA", {"Content-Length:   4"}), {"AAAA"}, kEnded},
        BodyCase{"UpperCaseLengthName", "myboundary", Part("AAAA", {"CONTENT-LENGTH: 4"}), {"AAAA"}, kEnded},
        BodyCase{"NonNumericLength", "myboundary", Part("AAAA", {"Content-Length: abc"}) + "--myboundary",
                 {"AAAA\r\n--"}, kEnded},
        BodyCase{"SpaceBeforeColonIsNoLength", "myboundary",
                 Part("AAAA", {"Content-Length : 4"}) + "--myboundary", {"AAAA\r\n--"}, kEnded},
        BodyCase{"NegativeLength", "myboundary", Part("AAAA", {"Content-Length: -5"}), {}, READER_ERR_IMAGE_ALLOC},
        BodyCase{"LengthAbove16MiB", "myboundary", Part("AAAA", {"Content-Length: 16777217"}), {},
                 READER_ERR_IMAGE_ALLOC},
        BodyCase{"LengthBeyond32Bits", "myboundary", Part("AAAA", {"Content-Length: 4294967300"}), {},
                 READER_ERR_LENGTH_RANGE},
        BodyCase{"LongerLengthEndsAtMarker", "myboundary",
                 Part("AAAA", {"Content-Length: 100"}) + "--myboundary", {"AAAA\r\n--"}, kEnded},
        BodyCase{"ShorterLengthCutsImage", "myboundary",
                 Part("AAAA", {"Content-Length: 2"}) + Part("BBBB", {kCl4}), {"AA", "BBBB"}, kEnded},
        // A lone LF does not end a line: the length header becomes part of another header.
        BodyCase{"LoneLineFeed", "myboundary",
                 Part("AAAA", {"X-A: 1\nContent-Length: 4"}) + "--myboundary", {"AAAA\r\n--"}, kEnded},
        BodyCase{"CrWithoutLf", "myboundary", "--myboundary\r\nContent-Length: 4\rX\r\n\r\nAAAA", {}, 0},
        // A marker right after the part headers gives an empty image.
        BodyCase{"EmptyImage", "--myboundary",
                 "--myboundary\r\n\r\n--myboundary\r\nContent-Length: 3\r\n\r\nabc\r\n", {"", "abc"}, kEnded},
        // An image without length runs to the marker however long it is (up to 16 MiB).
        BodyCase{"LongImageWithoutLengthRunsToMarker", "myboundary",
                 Part(std::string(230000, 'J'), {}) + Part("AAAA", {kCl4}),
                 {std::string(230000, 'J') + "\r\n--", "AAAA"}, kEnded},
        // A marker overlapping a broken partial match is found ('aab' in 'aaab').
        BodyCase{"OverlappingMarker", "aab", "--aab\r\n\r\n12aaab\r\n\r\nXYZ--aab\r\n\r\n",
                 {"12a", "XYZ--"}, kEnded},
        // Bytes held back by a partial match go to the image, in order, once ruled out.
        BodyCase{"HeldBackBytesInOrder", "aab", "--aab\r\n\r\n1aaXa2aab\r\n", {"1aaXa2"}, kEnded},
        BodyCase{"EndOfResponse", "myboundary", "--myboundary\r\n", {}, kEnded}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The same stream cut into two network chunks at every position of its first part and the
// second delimiter, each cut read by a fresh connection.
TEST(ReaderBody, MarkerSplitAcrossChunksAtEveryPosition) {
    const std::string head = Head("multipart/x-mixed-replace;boundary=myboundary");
    const std::string body = Part("AAAA", {kCl4}) + Part("BBBBBBBB", {});
    for (size_t cut = 1; cut < body.size(); ++cut) {
        auto camera = Camera(head + body, {head.size() + cut});
        auto reader = ReaderFor(camera->Url());
        ASSERT_TRUE(Open(*reader));
        const Frame first = Next(*reader);
        ASSERT_TRUE(first.ok) << "cut " << cut;
        EXPECT_EQ(first.bytes, "AAAA") << "cut " << cut;
        const Frame second = Next(*reader);
        EXPECT_FALSE(second.ok) << "runs to the end of the response without another marker";
        EXPECT_EQ(reader->GetErrorCode(), READER_ERR_STREAM_ENDED) << "cut " << cut;
    }
}

TEST(ReaderBody, ImagesWithoutLengthAcrossChunks) {
    // Marker bytes at chunk edges must neither be lost nor doubled.
    const std::string head = Head("multipart/x-mixed-replace;boundary=myboundary");
    const std::string body =
        "--myboundary\r\n\r\nmymyboundar-" + std::string("\r\n--myboundary\r\n\r\nZ");
    for (size_t cut = 14; cut < 40 && cut < body.size(); ++cut) {
        auto camera = Camera(head + body, {head.size() + cut});
        auto reader = ReaderFor(camera->Url());
        ASSERT_TRUE(Open(*reader));
        const Frame frame = Next(*reader);
        ASSERT_TRUE(frame.ok) << "cut " << cut;
        EXPECT_EQ(frame.bytes, "mymyboundar-\r\n--") << "cut " << cut;
    }
}

TEST(ReaderBody, AfterMarkerFlagMakesNextFrameSkipTheScan) {
    // Parts without length end on the marker; the next frame starts at the delimiter line's
    // rest. A part with a length after it leaves the flag set, so the delimiter line behind
    // that image is read as a (colon-less, ignored) part header line.
    const std::string body =
        "--myboundary\r\n\r\nONE\r\n--myboundary\r\nContent-Length: 3\r\n\r\nTWO"
        "\r\n--myboundary\r\nContent-Length: 5\r\n\r\nTHREE\r\n";
    auto camera = Camera(Head("multipart/x-mixed-replace;boundary=myboundary") + body);
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(Next(*reader).bytes, "ONE\r\n--");
    EXPECT_EQ(Next(*reader).bytes, "TWO");
    // The flag is still set: the empty line behind TWO is taken as the rest of a delimiter
    // line, then "--myboundary" and the length header as part headers, then the image.
    EXPECT_EQ(Next(*reader).bytes, "THREE");
}

// Without a length an image may take up to 16 MiB; one byte more without a marker fails the
// frame with 90005, as an announced length above the limit does.
TEST(ReaderBody, ImageWithoutLengthIsBoundedBy16MiB) {
    const std::string head = Head("multipart/x-mixed-replace;boundary=myboundary");
    const DWORD limit = MjpgReader::kMaxContentLength;
    for (const DWORD size : {limit - 4, limit + 1}) {
        const std::string body =
            "--myboundary\r\n\r\n" + std::string(size, 'J') + "\r\n--myboundary";
        auto camera = Camera(head + body);
        auto reader = ReaderFor(camera->Url());
        ASSERT_TRUE(Open(*reader));
        const Frame frame = Next(*reader);
        if (size <= limit - 4) {
            ASSERT_TRUE(frame.ok) << reader->GetErrorCode();
            EXPECT_EQ(frame.bytes.size(), size_t(limit));  // the image, its CR LF and dashes
        } else {
            EXPECT_FALSE(frame.ok);
            EXPECT_EQ(reader->GetErrorCode(), READER_ERR_IMAGE_ALLOC);
        }
    }
}

}  // namespace
