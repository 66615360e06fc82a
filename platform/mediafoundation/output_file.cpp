// The container file a sink writer writes: libavformat muxer over a plain file.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "av_result.h"
#include "tsmf/errors.h"

namespace tsmf {
namespace {

// Muxers that would open further files themselves (playlists, segments) are not offered; this
// keeps any that slipped through from doing so.
int RefuseFurtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

constexpr int kIoBufferSize = 64 * 1024;

// The muxer's I/O over a descriptor of our own.
int WriteFd(void* opaque, uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        done += int(n);
    }
    return done;
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// Opens path for writing without following a link in its last component, so a link someone
// placed at the output path (or at a predictable name ahead of time) is never written through:
// a new file is made with O_EXCL; an existing one is replaced only when it is a regular file
// of the user's own. -1 with *hr set otherwise.
int OpenOutput(const std::string& path, HRESULT* hr) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EEXIST) {
        // O_NONBLOCK: a FIFO put there must not hold the open; it is refused below.
        fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            fcntl(fd, F_SETFL, 0) == 0 && ftruncate(fd, 0) == 0)
            return fd;
        const int error = fd < 0 ? errno : EACCES;
        if (fd >= 0) close(fd);
        // A link (ELOOP), a FIFO without a reader (ENXIO), another user's file or anything but
        // a regular file: refused.
        *hr = HResultFromAvError(AVERROR(error == ELOOP || error == ENXIO ? EACCES : error));
        return -1;
    }
    *hr = HResultFromAvError(AVERROR(errno));
    return -1;
}

}  // namespace

OutputFile::~OutputFile() {
    if (context_) {
        if (context_->pb) {
            av_freep(&context_->pb->buffer);
            avio_context_free(&context_->pb);
        }
        avformat_free_context(context_);
    }
    if (fd_ >= 0) close(fd_);
}

HRESULT OutputFile::Create(const std::string& path) {
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!format || (format->flags & AVFMT_NOFILE) ||
        avformat_query_codec(format, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) == 0) {
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    if (avformat_alloc_output_context2(&context_, format, nullptr, nullptr) < 0 || !context_) {
        return E_OUTOFMEMORY;
    }
    context_->url = av_strdup(path.c_str());
    context_->io_open = RefuseFurtherFiles;

    // The muxer writes through a descriptor opened here, never through a protocol: the path is
    // a file name even when it looks like "pipe:..." or "http:...".
    HRESULT hr = S_OK;
    fd_ = OpenOutput(path, &hr);
    if (fd_ < 0) return hr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return E_OUTOFMEMORY;
    context_->pb = avio_alloc_context(buffer, kIoBufferSize, 1, &fd_, nullptr, WriteFd, SeekFd);
    if (!context_->pb) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    context_->pb->seekable = AVIO_SEEKABLE_NORMAL;
    return S_OK;
}

bool OutputFile::WantsGlobalHeader() const {
    return context_ && (context_->oformat->flags & AVFMT_GLOBALHEADER);
}

bool OutputFile::TakesReorderedFrames() const {
    return context_ && std::strcmp(context_->oformat->name, "avi") != 0;
}

bool OutputFile::DurationsAreDecodeSteps() const {
    if (!context_) return false;
    for (const char* name : {"mp4", "mov", "3gp", "3g2", "ipod", "ismv", "psp", "f4v"}) {
        if (std::strcmp(context_->oformat->name, name) == 0) return true;
    }
    return false;
}

HRESULT OutputFile::Begin(const AVCodecContext* encoder) {
    if (!context_ || !context_->pb || headerWritten_) return E_UNEXPECTED;
    stream_ = avformat_new_stream(context_, nullptr);
    if (!stream_) return E_OUTOFMEMORY;
    int rc = avcodec_parameters_from_context(stream_->codecpar, encoder);
    if (rc < 0) return HResultFromAvError(rc);
    stream_->time_base = encoder->time_base;
    // AVI places frames by their index, so its time base is one frame: finer times would be
    // filled with empty frames.
    if (std::strcmp(context_->oformat->name, "avi") == 0) {
        stream_->time_base = av_inv_q(encoder->framerate);
    }
    stream_->avg_frame_rate = encoder->framerate;
    stream_->r_frame_rate = encoder->framerate;
    stream_->sample_aspect_ratio = encoder->sample_aspect_ratio;

    // MP4 and MOV: the moov first without samples, then a fragment (moof + mdat) at every key
    // frame and at least every half second, so the fragments on disk trail the input by less
    // than a second also with the encoder's delay. Other muxers leave these options unused.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "frag_duration", "500000", 0);  // microseconds
    // frag_discont with no edit list makes the first fragment's decode time the first sample's
    // own time, so times reach the file unshifted.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+frag_discont", 0);
    av_dict_set(&options, "use_editlist", "0", 0);
    // Matroska: a new cluster at least every second of frame time (its default closes one at a
    // key frame only once the cluster passed 4 kB, else after five seconds), so a file whose
    // writer was killed ends less than a second before; its header needs nothing from the end
    // (the segment's size is "unknown" and the space for the seek head a Void until the trailer).
    av_dict_set(&options, "cluster_time_limit", "1000", 0);  // milliseconds
    // Times are never negative (the writer refuses them); no shift towards zero either.
    context_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    rc = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (rc < 0) return HResultFromAvError(rc);
    headerWritten_ = true;
    avio_flush(context_->pb);
    return HResultFromAvError(context_->pb->error);
}

AVRational OutputFile::TimeBase() const {
    return stream_ ? stream_->time_base : AVRational{1, 10000000};
}

HRESULT OutputFile::Write(AVPacket* packet) {
    if (!headerWritten_ || !context_->pb) return E_UNEXPECTED;
    packet->stream_index = stream_->index;
    int rc = av_write_frame(context_, packet);
    if (rc < 0) return HResultFromAvError(rc);
    // A completed fragment reaches the file now rather than when the I/O buffer fills.
    avio_flush(context_->pb);
    return HResultFromAvError(context_->pb->error);
}

HRESULT OutputFile::Finish() {
    if (!context_ || !context_->pb) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (headerWritten_) hr = HResultFromAvError(av_write_trailer(context_));
    avio_flush(context_->pb);
    if (SUCCEEDED(hr)) hr = HResultFromAvError(context_->pb->error);
    av_freep(&context_->pb->buffer);
    avio_context_free(&context_->pb);
    const int rc = close(fd_);
    fd_ = -1;
    if (SUCCEEDED(hr) && rc != 0) hr = HResultFromAvError(AVERROR(errno));
    return hr;
}

}  // namespace tsmf
