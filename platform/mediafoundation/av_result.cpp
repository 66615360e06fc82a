// HRESULTs for the error codes of the FFmpeg libraries.
#include "av_result.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace tsmf {
namespace {

// Win32 error numbers beyond those the COM layer names.
constexpr unsigned long kErrorWriteProtect = 19;
constexpr unsigned long kErrorDiskFull = 112;
constexpr unsigned long kErrorFilenameExcedRange = 206;
constexpr unsigned long kErrorFileTooLarge = 223;

}  // namespace

HRESULT HResultFromAvError(int averror) {
    if (averror >= 0) return S_OK;
    switch (AVUNERROR(averror)) {
        case ENOENT:
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EISDIR:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        case EROFS:
            return HRESULT_FROM_WIN32(kErrorWriteProtect);
        case ENOSPC:
        case EDQUOT:
            return HRESULT_FROM_WIN32(kErrorDiskFull);
        case EFBIG:  // a file size limit (RLIMIT_FSIZE) or the file system's largest file
            return HRESULT_FROM_WIN32(kErrorFileTooLarge);
        case ENAMETOOLONG:
            return HRESULT_FROM_WIN32(kErrorFilenameExcedRange);
        case EIO:
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EINVAL:
            return E_INVALIDARG;
        default:
            return E_FAIL;
    }
}

}  // namespace tsmf
