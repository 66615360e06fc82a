// MjpgReader: one camera's Motion-JPEG stream over HTTP, its error codes and their status texts.
#pragma once

#include <tscamera/camera_endpoint.h>
#include <tscamera/certificate_trust.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "tscom/strings.h"
#include "tscom/thread_safety.h"
#include "tscom/types.h"
#include "tswinhttp/winhttp.h"

// The reader's own error codes; every other code is a Win32 or WinHTTP error number.
#define READER_ERR_IMAGE_GROW 90000u          // the image buffer could not grow
#define READER_ERR_HEADER_VALUE 90001u        // a response header line without ':'
#define READER_ERR_NO_STATUS_CODE 90002u      // the status line has no status code
#define READER_ERR_NO_REASON 90003u           // no longer raised: an empty reason phrase is fine
#define READER_ERR_NO_HTTP 90004u             // the response does not begin with "HTTP"
#define READER_ERR_IMAGE_ALLOC 90005u         // image buffer not allocated, bad Content-Length
#define READER_ERR_MARKER_BOUNDS 90006u       // a boundary of more than 254 bytes
#define READER_ERR_HEADER_QUERY 90007u        // the header size query did not ask for a buffer
#define READER_ERR_STATUS_NOT_OK 90008u       // the status code is not 200
#define READER_ERR_PART_LINE_TOO_LONG 90009u  // a part header or delimiter line above 8 KiB
#define READER_ERR_MARKER_NOT_FOUND 90010u    // a marker scan read 4 MiB without the marker
#define READER_ERR_LENGTH_RANGE 90011u        // a part's Content-Length does not fit 32 bits
#define READER_ERR_NO_BOUNDARY 90012u         // the Content-Type names no (usable) boundary
#define READER_ERR_ENCODED_BODY 90013u        // the body has a Content-Encoding (gzip, ...)
#define READER_ERR_STREAM_ENDED 90014u        // the camera ended the response (closed)
// Certificate trust of https cameras (WinHTTP's own numbers name expiry, host and issuer).
#define READER_ERR_CERT_SELF_SIGNED 90020u  // a self-signed certificate, neither pinned nor trusted
#define READER_ERR_CERT_NOT_PINNED 90021u   // the certificate is not the pinned one
#define READER_ERR_CA_FILE 90022u           // the CA file cannot be read or holds no certificate

// The status picture's text for an error code: "" for 0, "Unknown Error" for unlisted codes.
LPCWSTR MjpgReaderErrorText(DWORD code);

// Reads the JPEG images of a multipart HTTP response (a camera's Motion-JPEG stream).
// Thread: one thread at a time uses a reader (the camera worker); only Abort may come from
// another thread. Calls block in the HTTP layer for at most one time-out each (resolve 1 s;
// connect, send 5 s; the response headers 5 s from the request in all), one part for at most
// kPartTimeoutMs from its first byte, and the wait between pictures by PictureGapLimitMs.
// Failures return false (or null) and leave their code in GetErrorCode(); nothing throws.
class MjpgReader {
  public:
    MjpgReader();
    ~MjpgReader();  // closes the connection as Close does
    MjpgReader(const MjpgReader&) = delete;
    MjpgReader& operator=(const MjpgReader&) = delete;

    // Settings, set before the first Connect. The camera: its parts go to the HTTP calls as
    // they are (an https camera is fetched over TLS with certificate verification); an
    // endpoint whose URL did not parse fails each Connect with its parse error. SetBaseUrl
    // parses a camera URL into the endpoint (only its host, port and scheme are used), keeping
    // the request target; SetStreamPath replaces the request target.
    void SetCamera(CameraEndpoint camera) { m_camera = std::move(camera); }
    void SetBaseUrl(LPCWSTR url);
    void SetStreamPath(LPCWSTR path);
    // Trust of an https camera beyond the system's CAs (also after an http -> https redirect).
    // A pin ("sha256:" and 64 hex digits; "" none) makes exactly that certificate acceptable,
    // whatever its issuer, names and dates, and nothing else; false, and no pin, when it is
    // malformed. A CA file (PEM) makes the certificates its CAs issued directly acceptable, in
    // place of the system's CAs, their dates and host names still checked. A pin wins over a
    // CA file.
    bool SetPinnedCertificate(const std::string& pin) { return m_trust.SetPin(pin); }
    void SetCaFile(LPCWSTR path) { m_trust.SetCaFile(path ? path : WSTR("")); }
    // Stores both and makes every request carry them: Basic with the first request, and a
    // Digest answer on the same connection attempt when the camera challenges with Digest (from
    // then on no Basic goes to it; each connection's first request goes without credentials).
    void SetCredentials(LPCWSTR userName, LPCWSTR password);

    // Opens the request for the stream path and reads the raw response headers.
    bool Connect();
    // Checks the status line (status 200 required) and takes the Content-Type header.
    bool ParseHeaders();
    // Takes the boundary parameter of the content type as the marker. False with the error
    // code unchanged when there is none; READER_ERR_MARKER_BOUNDS when it is longer than 254
    // bytes.
    bool FindBoundary();
    // Closes request, connection and session handles, in that order.
    bool Close();
    // Any thread: closes the open request, so that a call blocked in it ends at once
    // (ERROR_WINHTTP_OPERATION_CANCELLED), and makes every later Connect fail the same way.
    // Used to stop a worker whatever the camera does.
    void Abort();

    // The next image of the body, owned by the caller; null on failure. A returned buffer may
    // hold 0 bytes (a marker right after the part headers).
    std::unique_ptr<BYTE[]> ReadNextFrame(DWORD* pLength);

    // The after-marker flag: set when an image ended on a complete marker. The worker clears it
    // after each FindBoundary, so the first frame of a connection scans for the marker.
    void ClearAfterMarker() { m_bAfterMarker = false; }

    DWORD GetErrorCode() const { return m_dwErrorCode; }
    LONG GetStatusCode() const { return m_nStatusCode; }
    // The reason phrase of the last response's status line ("" before one).
    const TsWString& GetReason() const { return m_strReason; }
    // The scheme the last request authenticated with (WINHTTP_AUTH_SCHEME_BASIC or _DIGEST; 0
    // for none) and, for Digest, the algorithm the camera named ("" when not known).
    DWORD GetAuthScheme() const { return m_dwAuthScheme; }
    const TsWString& GetAuthAlgorithm() const { return m_strAuthAlgorithm; }
    // The login scheme the camera asked this reader for: WINHTTP_AUTH_SCHEME_DIGEST once it
    // challenged with Digest, else 0. A new reader for the same camera is given it with
    // SetCameraScheme (before its first Connect), so that a camera that asked for Digest never
    // gets Basic from it either.
    DWORD GetCameraScheme() const { return m_dwCameraScheme; }
    void SetCameraScheme(DWORD scheme) { m_dwCameraScheme = scheme; }
    // The server certificate of the last TLS connection: its SHA-256 fingerprint (64 lowercase
    // hex digits, "" for none), the verification result (TS_CAMERA_TLS_* of
    // tessaro/mjpg_filter.h; 0 for plain http) and the WinHTTP error that refused it (0 for
    // none).
    struct TlsFacts {
        TsWString strSha256;
        LONG nVerification = 0;
        DWORD dwVerifyError = 0;
    };
    const TlsFacts& GetTlsFacts() const { return m_tls; }
    const TsWString& GetContentType() const { return m_strContentType; }
    const char* GetMarker() const { return m_szMarker; }

    // Bounds on outside input. kMaxContentLength bounds every image, announced or not.
    static constexpr DWORD kMaxContentLength = 16u * 1024 * 1024;
    // Receive time-out of every wait for the camera.
    static constexpr int kReceiveTimeoutMs = 5000;
    // One part (marker scan, part headers, image) ends within twice the receive time-out of
    // its first byte, else it fails with ERROR_WINHTTP_TIMEOUT: a camera that trickles its
    // bytes cannot hold a frame (and the worker) without end.
    static constexpr int kPartTimeoutMs = 2 * kReceiveTimeoutMs;
    // The wait between two pictures (for the first byte of the next part) is not the receive
    // time-out, so a camera that sends a picture every 8 or 30 s stays on one connection. It is
    // kMaxPictureGapMs until the camera has shown its rate, then three times the longest gap
    // it has shown (at least the receive time-out, at most kMaxPictureGapMs): a camera of
    // 25 pictures a second that goes silent is still noticed after 5 s, one of a picture
    // every 8 s after 24 s. The gaps are kept across the reader's connections.
    static constexpr int kMaxPictureGapMs = 65000;
    int PictureGapLimitMs() const;
    static constexpr size_t kMaxLineLength = 8 * 1024;
    static constexpr DWORD kMaxMarkerScan = 4u * 1024 * 1024;
    static constexpr DWORD kMaxMarkerLength = 254;

    // The TLS failure causes the platform named for the last refused certificate, less those the
    // pin or CA file accept (WINHTTP_CALLBACK_STATUS_FLAG_*; 0 when it named none).
    DWORD GetCertificateFailureFlags() const { return m_dwSecureFlags; }

  private:
    friend class MjpgReaderProbe;  // feeds header text and body bytes in tests and fuzzers

    // Header tokenizer over m_strRawHeaders at m_nHeaderCursor.
    void SkipWhitespace();
    void SkipLineSpace();
    void SkipRestOfLine();
    bool LineHasColon() const;
    TsWString ReadWord();
    TsWString ReadAlnum();
    TsWString ReadPrintable();
    bool ParseHeader();
    void StoreHeader(const TsWString& name, const TsWString& value);

    // TLS: the status callback of every request, and what it does with the server certificate.
    static void CALLBACK StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwStatus,
                                        LPVOID lpvInfo, DWORD dwInfoLength);
    void CheckServerCertificate(HINTERNET hRequest);
    void NoteRefusedCertificate(HINTERNET hRequest, DWORD dwFlags);
    // The error code of a failed send or receive: the trust refusal, or the platform's
    // certificate failure named by its cause.
    DWORD TlsErrorCode(DWORD dwError);
    // Connection steps: sends the request (again) and reads the response's raw headers; the
    // response's status code (0 when unknown); whether its Digest challenge says stale=true;
    // the strongest Digest algorithm its challenges name.
    bool SendAndReadHeaders();
    LONG ResponseStatus() const;
    bool ChallengeIsStale() const;
    TsWString StrongestDigestAlgorithm() const;

    // Body steps.
    bool NextByte(BYTE* pByte);
    bool ReadData();
    // Sets the request's receive time-out when it differs from the one set.
    void SetReceiveTimeout(int ms);
    // Between pictures: starts the wait for the next part, and ends it once part bytes are
    // buffered from position from on (the gap is measured and the part's deadline starts).
    void BeginAwaitingPart();
    void EndAwaitingPartIfBytes(DWORD from);
    bool ReadMagicMarkerFromStream();
    bool ReadLine(std::string* pLine);
    bool ReadPartHeaders();
    void ParsePartHeader(const std::string& line);
    std::unique_ptr<BYTE[]> ReadImageDataFromStream();
    bool AddByteToImageBuffer(BYTE b);
    // The image so far ends with a JPEG's end marker, then at most CR LF.
    bool ImageEnded() const;
    bool AddBytesToImageBuffer(const BYTE* pBytes, DWORD count);
    bool GrowImageBuffer(DWORD needed);
    DWORD NextMatchIndex(DWORD index, BYTE b) const;
    bool RuleOut(DWORD index, DWORD nextIndex, BYTE b);

    // Connection half.
    TsWString m_strStatusCode;
    TsWString m_strReason;
    TsWString m_strContentType;
    TsWString m_strContentEncoding;  // value of the last Content-Encoding header
    HINTERNET m_hSession = nullptr;
    HINTERNET m_hConnect = nullptr;
    // Written by the worker only with m_AbortLock held, read by Abort with it.
    HINTERNET m_hRequest = nullptr;
    TsMutex m_AbortLock;
    bool m_bAborted TS_GUARDED_BY(m_AbortLock) = false;
    LONG m_nStatusCode = 0;
    bool m_bUseCredentials = false;
    DWORD m_dwAuthScheme = 0;
    // The scheme the camera asked this reader for (Digest once it challenged with it), for every
    // later connection.
    DWORD m_dwCameraScheme = 0;
    TsWString m_strAuthAlgorithm;
    TlsFacts m_tls;
    CertificateTrust m_trust;
    DWORD m_dwSecureFlags = 0;   // of the last refused certificate
    DWORD m_dwTrustRefusal = 0;  // the reader's own refusal of the current connection attempt
    bool m_bSelfSigned = false;  // the last server certificate seen is self-signed
    char m_szMarker[256] = {};
    DWORD m_dwErrorCode = 0;
    CameraEndpoint m_camera = CameraEndpoint::Parse(WSTR(""), WSTR(""));
    TsWString m_strUserName;
    TsWString m_strPassword;  // wiped on destruction, never traced
    size_t m_nHeaderCursor = 0;
    TsWString m_strRawHeaders;

    // Body half.
    // The last chunk, zero-filled behind it; kept from chunk to chunk and grown when a chunk
    // needs more than its capacity.
    std::unique_ptr<BYTE[]> m_pszOutBuffer;
    size_t m_cbBufferCapacity = 0;  // bytes allocated for m_pszOutBuffer
    DWORD m_dwBufferBytes = 0;
    DWORD m_dwBufferPos = 0;
    bool m_bAfterMarker = false;
    std::unique_ptr<BYTE[]> m_pImage;
    DWORD m_dwImageCapacity = 0;
    LONG m_nPartContentLength = 0;
    bool m_bPartLengthOverflow = false;  // the Content-Length did not fit 32 bits
    DWORD m_dwImageLength = 0;
    DWORD m_dwImageFree = 0;
    std::chrono::steady_clock::time_point m_tPartDeadline =
        std::chrono::steady_clock::time_point::max();
    int m_nRequestReceiveMs = kReceiveTimeoutMs;  // receive time-out set on the request
    // Between pictures: waiting for the next part's first byte (other than CR or LF) since
    // m_tAwaitStart, with the picture gap limit instead of the part's deadline.
    bool m_bAwaitingPart = false;
    std::chrono::steady_clock::time_point m_tAwaitStart;
    int m_nLongestGapMs = -1;  // the longest gap seen; -1 before the first
    bool m_bPartSeen = false;  // a part began on this connection (the wait before it is no gap)

    // Marker fallback table: where a match continues after a mismatch (derived in FindBoundary).
    DWORD m_dwMarkerLength = 0;
    DWORD m_aFallback[256] = {};
};
