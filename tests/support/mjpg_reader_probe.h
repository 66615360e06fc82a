// Feeds response header text and body bytes straight into an MjpgReader, without a connection,
// for parser tests and fuzz targets.
#pragma once

#include <tscamera/mjpg_reader.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

class MjpgReaderProbe {
  public:
    // The text Connect would have stored: status line and header lines, CR LF separated.
    static void SetRawHeaders(MjpgReader& reader, std::u16string text) {
        reader.m_strRawHeaders = std::move(text);
    }
    static void SetContentType(MjpgReader& reader, std::u16string type) {
        reader.m_strContentType = std::move(type);
    }
    static const std::u16string& Reason(const MjpgReader& reader) { return reader.m_strReason; }
    // Body bytes as if they had just been read as one chunk. The reader has no request, so the
    // refill after them fails (ERROR_INVALID_HANDLE) as a lost connection would.
    static void SetBody(MjpgReader& reader, std::string_view bytes) {
        reader.m_pszOutBuffer.reset(new unsigned char[bytes.size() + 1]());
        if (!bytes.empty()) std::memcpy(reader.m_pszOutBuffer.get(), bytes.data(), bytes.size());
        reader.m_dwBufferBytes = DWORD(bytes.size());
        reader.m_cbBufferCapacity = bytes.size() + 1;
        reader.m_dwBufferPos = 0;
    }
};
