// Media Foundation platform functions: start-up and shut-down, object creation, image copy.
#pragma once

#ifdef _WIN32
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <tscom/com.h>
#else  // _WIN32

#include "tsmf/attributes.h"
#include "tsmf/media_buffer.h"
#include "tsmf/media_type.h"
#include "tsmf/sample.h"
#include "tsmf/sink_writer.h"

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION ((MF_SDK_VERSION << 16) | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0

// Start-ups are counted; each MFStartup is ended by one MFShutdown, and a shut-down without an
// outstanding start-up is harmless. Version other than MF_VERSION: MF_E_BAD_STARTUP_VERSION.
// Diagnostics of the codec libraries go to the debug sink from the first start-up on.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
// A buffer of exactly cbMaxLength bytes of memory, current length 0.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
HRESULT MFCreateSample(IMFSample** ppIMFSample);

// Copies dwLines rows of dwWidthInBytes bytes between images of the given strides (negative
// strides walk upwards in memory).
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride,
                    DWORD dwWidthInBytes, DWORD dwLines);

struct IMFByteStream;  // not provided: writers go to files named by path

// Creates a writer for a new file at the path pwszOutputURL (UTF-16). The path is always a plain
// file name: no prefix such as "pipe:" or "http:" is read as a protocol. The container follows
// the file name's extension (.mp4, .mov, .mkv, .avi, .ts, .h264 among others); MP4 and MOV are
// written fragmented (moov first, a fragment at every key frame and at least every half
// second), each fragment reaching the file as it completes, so a process that dies
// mid-recording leaves a file readable up to its last complete fragment, less than a second
// behind the samples written.
// The file is created (or truncated) here.
// Errors: E_POINTER (null out pointer), E_INVALIDARG (empty path), E_NOTIMPL (a byte stream),
// MF_E_PLATFORM_NOT_INITIALIZED (no start-up outstanding), MF_E_UNSUPPORTED_BYTESTREAM_TYPE
// (unknown extension, or a container that cannot hold H.264), HRESULT_FROM_WIN32 of the
// file-system error when the file cannot be created. On failure *ppSinkWriter is null.
// pAttributes is accepted and not used.
HRESULT MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream,
                                  IMFAttributes* pAttributes, IMFSinkWriter** ppSinkWriter);

#endif  // _WIN32
