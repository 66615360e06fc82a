// The reader's connection half: response headers and boundaries from a loopback camera, the
// header tokenizer on text the HTTP layer would never pass, and the error texts.
#include <gtest/gtest.h>

#include "case_name.h"
#include "mjpg_reader_probe.h"
#include "reader_fixture.h"

using namespace readertest;

namespace {

struct HeaderCase {
    const char* name;
    std::string head;    // status line and header lines as the camera sends them
    DWORD connectError;  // 0: Connect succeeds
    bool parsed;         // ParseHeaders' result
    DWORD error;         // error code after ParseHeaders (or Connect)
    const char* contentType;
    bool boundary;  // FindBoundary's result
    const char* marker;
};

std::string H(std::initializer_list<const char*> lines) {
    std::string head;
    for (const char* l : lines) head += std::string(l) + "\r\n";
    return head + "\r\n";
}

const char* kMx = "multipart/x-mixed-replace;boundary=myboundary";

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, ParsesStatusHeadersAndBoundary) {
    const HeaderCase& c = GetParam();
    auto camera = Camera(c.head + "--myboundary\r\n");
    auto reader = ReaderFor(camera->Url());
    if (c.connectError) {
        EXPECT_FALSE(reader->Connect());
        EXPECT_EQ(reader->GetErrorCode(), c.connectError);
        return;
    }
    ASSERT_TRUE(reader->Connect()) << reader->GetErrorCode();
    EXPECT_EQ(reader->ParseHeaders(), c.parsed);
    EXPECT_EQ(reader->GetErrorCode(), c.error);
    if (!c.parsed) return;
    EXPECT_EQ(TsUtf16ToUtf8(reader->GetContentType()), c.contentType);
    EXPECT_EQ(reader->FindBoundary(), c.boundary);
    EXPECT_EQ(std::string(reader->GetMarker()), c.marker);
    // A missing or empty boundary says so in its own code.
    EXPECT_EQ(reader->GetErrorCode(), c.boundary ? 0u : READER_ERR_NO_BOUNDARY);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Reader, HeaderTable,
    ::testing::Values(
        HeaderCase{"Http10", H({"HTTP/1.0 200 OK", "Content-Type: multipart/x-mixed-replace;boundary=myboundary"}), 0, true, 0, kMx, true, "myboundary"},
        // A refused login is named as such (401 and 403); other statuses are "not found".
        HeaderCase{"Unauthorized", H({"HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\""}), 0, false, ERROR_WINHTTP_LOGIN_FAILURE, "", false, ""},
        HeaderCase{"Forbidden", H({"HTTP/1.1 403 Forbidden", "Content-Length: 0"}), 0, false, ERROR_WINHTTP_LOGIN_FAILURE, "", false, ""},
        HeaderCase{"NotFound", H({"HTTP/1.1 404 Not Found", "Content-Length: 0"}), 0, false, READER_ERR_STATUS_NOT_OK, "", false, ""},
        // The HTTP layer itself refuses a response that is not HTTP.
        HeaderCase{"Icy", H({"ICY 200 OK", "Content-Type: x"}), ERROR_WINHTTP_INVALID_SERVER_RESPONSE, false, 0, "", false, ""},
        HeaderCase{"StatusWithSuffix", H({"HTTP/1.1 200abc OK", "Content-Type: x;boundary=b"}), 0, true, 0, "x;boundary=b", true, "b"},
        // Without a reason phrase the first header stays a header.
        HeaderCase{"NoReasonPhrase", H({"HTTP/1.1 200", "Content-Type: x;boundary=b"}), 0, true, 0, "x;boundary=b", true, "b"},
        HeaderCase{"LowerCaseName", H({"HTTP/1.1 200 OK", "content-type: x;boundary=b"}), 0, true, 0, "x;boundary=b", true, "b"},
        HeaderCase{"UpperCaseName", H({"HTTP/1.1 200 OK", "CONTENT-TYPE: x;boundary=b"}), 0, true, 0, "x;boundary=b", true, "b"},
        HeaderCase{"LastDuplicateWins", H({"HTTP/1.1 200 OK", "Content-Type: x;boundary=first", "Content-Type: x;boundary=second"}), 0, true, 0, "x;boundary=second", true, "second"},
        // An empty value is stored empty and never takes the next line.
        HeaderCase{"EmptyValueBeforeContentType", H({"HTTP/1.1 200 OK", "X-Empty:", "Content-Type: x;boundary=b"}), 0, true, 0, "x;boundary=b", true, "b"},
        HeaderCase{"EmptyValueLast", H({"HTTP/1.1 200 OK", "Content-Type: x;boundary=b", "X-Empty:"}), 0, true, 0, "x;boundary=b", true, "b"},
        HeaderCase{"EmptyContentType", H({"HTTP/1.1 200 OK", "Content-Type:", "Server: cam"}), 0, true, 0, "", false, ""},
        HeaderCase{"SpaceBeforeColon", H({"HTTP/1.1 200 OK", "Content-Type : x;boundary=b"}), 0, true, 0, ": x;boundary=b", true, "b"},
        // The HTTP layer refuses a header line without ':' (the tokenizer table has 90001).
        HeaderCase{"LineWithoutColon", H({"HTTP/1.1 200 OK", "Content-Type: x;boundary=b", "Garbage line"}), ERROR_WINHTTP_INVALID_SERVER_RESPONSE, false, 0, "", false, ""},
        HeaderCase{"BoundaryWithDashes", H({"HTTP/1.1 200 OK", "Content-Type: multipart/x-mixed-replace;boundary=--myboundary"}), 0, true, 0, "multipart/x-mixed-replace;boundary=--myboundary", true, "--myboundary"},
        HeaderCase{"BoundaryAfterSpace", H({"HTTP/1.1 200 OK", "Content-Type: multipart/x-mixed-replace; boundary=myboundary"}), 0, true, 0, "multipart/x-mixed-replace; boundary=myboundary", true, "myboundary"},
        // One pair of quotes goes; a value ends at ';' or whitespace; the name has no case.
        HeaderCase{"QuotedBoundary", H({"HTTP/1.1 200 OK", "Content-Type: x; boundary=\"my frame\"; charset=x"}), 0, true, 0, "x; boundary=\"my frame\"; charset=x", true, "my frame"},
        HeaderCase{"BoundaryThenParameter", H({"HTTP/1.1 200 OK", "Content-Type: x; boundary=frame; charset=x"}), 0, true, 0, "x; boundary=frame; charset=x", true, "frame"},
        // A boundary with inner spaces is taken whole (RFC 2046 allows them); trailing blanks are not part of it.
        HeaderCase{"BoundaryWithInnerSpace", H({"HTTP/1.1 200 OK", "Content-Type: x; boundary=frame other "}), 0, true, 0, "x; boundary=frame other ", true, "frame other"},
        HeaderCase{"BlanksAroundEquals", H({"HTTP/1.1 200 OK", "Content-Type: multipart/x-mixed-replace; boundary = --myboundary"}), 0, true, 0, "multipart/x-mixed-replace; boundary = --myboundary", true, "--myboundary"},
        HeaderCase{"BlankBeforeEqualsQuoted", H({"HTTP/1.1 200 OK", "Content-Type: x;boundary =\"a b\";charset=x"}), 0, true, 0, "x;boundary =\"a b\";charset=x", true, "a b"},
        // Only a parameter named boundary counts, not one that ends in it.
        HeaderCase{"OtherParameterEndingInBoundary", H({"HTTP/1.1 200 OK", "Content-Type: x; xboundary=no; boundary=yes"}), 0, true, 0, "x; xboundary=no; boundary=yes", true, "yes"},
        HeaderCase{"CapitalBoundaryName", H({"HTTP/1.1 200 OK", "Content-Type: x; Boundary=frame"}), 0, true, 0, "x; Boundary=frame", true, "frame"},
        HeaderCase{"NoBoundary", H({"HTTP/1.1 200 OK", "Content-Type: image/jpeg"}), 0, true, 0, "image/jpeg", false, ""},
        HeaderCase{"EmptyBoundary", H({"HTTP/1.1 200 OK", "Content-Type: x; boundary=\"\""}), 0, true, 0, "x; boundary=\"\"", false, ""},
        // A compressed body is no stream of JPEG parts.
        HeaderCase{"GzipBody", H({"HTTP/1.1 200 OK", "Content-Type: x;boundary=b", "Content-Encoding: gzip"}), 0, false, READER_ERR_ENCODED_BODY, "", false, ""},
        HeaderCase{"IdentityEncoding", H({"HTTP/1.1 200 OK", "Content-Type: x;boundary=b", "content-encoding: Identity"}), 0, true, 0, "x;boundary=b", true, "b"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ReaderHeaders, BoundaryLongerThan254BytesIsRefused) {
    for (size_t length : {254u, 255u, 400u}) {
        const std::string boundary(length, 'b');
        auto camera = Camera(Head("x;boundary=" + boundary));
        auto reader = ReaderFor(camera->Url());
        ASSERT_TRUE(reader->Connect() && reader->ParseHeaders());
        if (length <= 254) {
            EXPECT_TRUE(reader->FindBoundary());
            EXPECT_EQ(std::string(reader->GetMarker()), boundary);
        } else {
            EXPECT_FALSE(reader->FindBoundary()) << length;
            EXPECT_EQ(reader->GetErrorCode(), READER_ERR_MARKER_BOUNDS);
            EXPECT_STREQ(reader->GetMarker(), "");
        }
    }
}

// Status lines the HTTP layer never lets through, straight into the tokenizer.
struct TokenCase {
    const char16_t* raw;
    bool parsed;
    DWORD error;
    const char* reason;
};

class TokenizerTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, ParsesStatusLine) {
    const TokenCase& c = GetParam();
    MjpgReader reader;
    MjpgReaderProbe::SetRawHeaders(reader, c.raw);
    EXPECT_EQ(reader.ParseHeaders(), c.parsed);
    EXPECT_EQ(reader.GetErrorCode(), c.error);
    if (c.parsed) {
        EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderProbe::Reason(reader)), c.reason);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Reader, TokenizerTable,
    ::testing::Values(
        TokenCase{u"ICY 200 OK\r\n\r\n", false, READER_ERR_NO_HTTP, ""},
        TokenCase{u"HTTPS/1.1 200 OK\r\n\r\n", false, READER_ERR_NO_HTTP, ""},
        TokenCase{u"HTTP/1.1 OK\r\n\r\n", false, 0, ""},  // no number: fails without a code
        TokenCase{u"HTTP/1.1\r\n\r\n", false, READER_ERR_NO_STATUS_CODE, ""},
        TokenCase{u"HTTP/1.1 99999999999 OK\r\n\r\n", false, 0, ""},
        TokenCase{u"HTTP/1.1 200 Very OK\r\nA: b\r\n\r\n", true, 0, "Very OK"},
        TokenCase{u"HTTP/1.1 200\r\n\r\n", true, 0, ""},
        TokenCase{u"HTTP/1.1 200 OK\r\nContent-Type: x\r\nGarbage line\r\n\r\n", false, READER_ERR_HEADER_VALUE, ""},
        TokenCase{u"HTTP/1.1 200 OK\r\nName\r\nContent-Type: x\r\n\r\n", false, READER_ERR_HEADER_VALUE, ""},
        TokenCase{u"HTTP/1.1 200 OK\r\nX-Bin: a\tb\u00e9c\r\nContent-Type: t\r\n\r\n", true, 0, "OK"}),
    [](const auto& info) { return tstest::CaseName(info.param.raw); });
// clang-format on

TEST(ReaderHeaders, BinaryRestOfHeaderLineIsDropped) {
    MjpgReader reader;
    MjpgReaderProbe::SetRawHeaders(reader,
                                   u"HTTP/1.1 200 OK\r\nContent-Type: x;boundary=b\tjunk\r\n\r\n");
    ASSERT_TRUE(reader.ParseHeaders());
    EXPECT_EQ(TsUtf16ToUtf8(reader.GetContentType()), "x;boundary=b");
}

TEST(ReaderErrorText, TableTexts) {
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(0)), "");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(12029)), "Connection failed");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(12152)), "Invalid HTTP resonpse");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(12175)), "Secure connection failed");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90008)), "HTTP Request not found");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90009)), "HTTP part header too long");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90010)), "Magic Marker not found");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90011)), "Image Content-Length out of range");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90012)), "No multipart boundary in Content-Type");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90013)), "Compressed stream not supported");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90014)), "Camera closed the stream");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(12156)), "Redirect failed");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(12183)), "HTTP header too large");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(12006)), "Unknown Error");
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(90015)), "Unknown Error");
}

}  // namespace
