// The container file a sink writer writes: libavformat muxer over a plain file.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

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
// The longest MP4 fragment and Matroska cluster: what a killed writer loses beyond the
// encoder's delay.
constexpr int64_t kFragmentMicroseconds = 500000;

// A Matroska cluster with no block, its timestamp 0: written after the header, so that a file
// killed before its first real cluster opens (as a file of no frames). Readers take the header
// as ended only at the first cluster, and the muxer keeps a cluster in memory until it ends.
constexpr uint8_t kEmptyCluster[] = {0x1F, 0x43, 0xB6, 0x75,   // Cluster, 3 bytes
                                     0x83, 0xE7, 0x81, 0x00};  // Timestamp, 1 byte: 0

// The muxers of the MP4 and MOV family, which write fragments here.
bool IsMovFamily(const AVOutputFormat* format) {
    for (const char* name : {"mp4", "mov", "3gp", "3g2", "ipod", "ismv", "psp", "f4v"}) {
        if (std::strcmp(format->name, name) == 0) return true;
    }
    return false;
}

// The MP4 fragment length that keeps fragments within half a second: the muxer ends one before
// the packet that reaches it, so half a second less one picture (one picture a fragment where
// they come half a second apart or more).
int64_t FragmentMicroseconds(int64_t pictureMicroseconds) {
    return std::max<int64_t>(kFragmentMicroseconds - std::max<int64_t>(pictureMicroseconds, 0), 1);
}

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
    path_ = path;
    HRESULT hr = NewMuxer(format);
    if (FAILED(hr)) return hr;

    // The muxer writes through a descriptor opened here, never through a protocol: the path is
    // a file name even when it looks like "pipe:..." or "http:...".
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

HRESULT OutputFile::NewMuxer(const AVOutputFormat* format) {
    if (avformat_alloc_output_context2(&context_, format, nullptr, nullptr) < 0 || !context_) {
        return E_OUTOFMEMORY;
    }
    context_->url = av_strdup(path_.c_str());
    context_->io_open = RefuseFurtherFiles;
    return context_->url ? S_OK : E_OUTOFMEMORY;
}

bool OutputFile::WantsGlobalHeader() const {
    return context_ && (context_->oformat->flags & AVFMT_GLOBALHEADER);
}

bool OutputFile::TakesReorderedFrames() const {
    return context_ && std::strcmp(context_->oformat->name, "avi") != 0;
}

bool OutputFile::DurationsAreDecodeSteps() const {
    return context_ && IsMovFamily(context_->oformat);
}

HRESULT OutputFile::Begin(const AVCodecContext* encoder, int64_t pictureMicroseconds) {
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
    // frame and at least every half second, so the fragments on disk trail the input by about
    // half a second beyond the encoder's delay. Other muxers leave these options unused.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "frag_duration",
                std::to_string(FragmentMicroseconds(pictureMicroseconds)).c_str(), 0);
    // frag_discont with no edit list makes the first fragment's decode time the first sample's
    // own time, so times reach the file unshifted.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+frag_discont", 0);
    av_dict_set(&options, "use_editlist", "0", 0);
    // Matroska: clusters reach the file when they end, and Write ends them every half second
    // (the muxer's own default ends one at a key frame only once the cluster passed 4 kB, else
    // after five seconds; its one-second limit stays as a bound). Its header needs nothing from
    // the end (the segment's size is "unknown" and the space for the seek head a Void until
    // the trailer).
    av_dict_set(&options, "cluster_time_limit", "1000", 0);  // milliseconds
    // Times are never negative (the writer refuses them); no shift towards zero either.
    context_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    rc = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (rc < 0) return HResultFromAvError(rc);
    headerWritten_ = true;
    pictureMicroseconds_ = pictureMicroseconds;
    endsClusters_ = std::strcmp(context_->oformat->name, "matroska") == 0;
    clusterOpen_ = false;
    clusterLimit_ = av_rescale_q(kFragmentMicroseconds, AVRational{1, 1000000}, stream_->time_base);
    if (endsClusters_) avio_write(context_->pb, kEmptyCluster, sizeof kEmptyCluster);
    avio_flush(context_->pb);
    return HResultFromAvError(context_->pb->error);
}

bool OutputFile::HeaderFits(const AVCodecContext* encoder) const {
    if (!stream_) return false;
    const AVCodecParameters* header = stream_->codecpar;
    return header->extradata_size == encoder->extradata_size &&
           (header->extradata_size == 0 || std::memcmp(header->extradata, encoder->extradata,
                                                       size_t(header->extradata_size)) == 0);
}

HRESULT OutputFile::Restart(const AVCodecContext* encoder) {
    if (!context_ || !context_->pb || !headerWritten_ || anyPacket_) return E_UNEXPECTED;
    // The muxer is dropped without a trailer and a new one made over the same I/O.
    const AVOutputFormat* format = context_->oformat;
    AVIOContext* pb = context_->pb;
    context_->pb = nullptr;
    avformat_free_context(context_);
    context_ = nullptr;
    stream_ = nullptr;
    headerWritten_ = false;
    HRESULT hr = NewMuxer(format);
    if (FAILED(hr)) {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return hr;
    }
    context_->pb = pb;
    const int64_t at = avio_seek(pb, 0, SEEK_SET);
    if (at < 0) return HResultFromAvError(int(at));
    if (ftruncate(fd_, 0) != 0) return HResultFromAvError(AVERROR(errno));
    return Begin(encoder, pictureMicroseconds_);
}

void OutputFile::SetPictureInterval(int64_t pictureMicroseconds) {
    pictureMicroseconds_ = pictureMicroseconds;
    if (context_ && headerWritten_ && IsMovFamily(context_->oformat))
        av_opt_set_int(context_->priv_data, "frag_duration",
                       FragmentMicroseconds(pictureMicroseconds), 0);
}

AVRational OutputFile::TimeBase() const {
    return stream_ ? stream_->time_base : AVRational{1, 10000000};
}

HRESULT OutputFile::Write(AVPacket* packet) {
    if (!headerWritten_ || !context_->pb) return E_UNEXPECTED;
    packet->stream_index = stream_->index;
    anyPacket_ = true;
    if (!clusterOpen_) {
        clusterOpen_ = true;
        clusterStart_ = packet->dts;
    }
    // Where one more packet of this one's duration would end.
    const int64_t next = packet->dts + 2 * std::max<int64_t>(packet->duration, 0);
    int rc = av_write_frame(context_, packet);
    if (rc < 0) return HResultFromAvError(rc);
    if (endsClusters_ && next - clusterStart_ > clusterLimit_) {
        // A null packet ends the cluster. (An MP4 fragment ended so would need the duration of
        // its last sample in decode order, not known yet: the muxer ends those itself, before
        // the packet that takes them to their length.)
        clusterOpen_ = false;
        rc = av_write_frame(context_, nullptr);
        if (rc < 0) return HResultFromAvError(rc);
    }
    // A completed fragment or cluster reaches the file now rather than when the I/O buffer
    // fills.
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
