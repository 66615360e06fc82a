// The container file a sink writer writes: libavformat muxer over a plain file.
#include "output_file.h"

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

}  // namespace

OutputFile::~OutputFile() {
    if (context_) {
        if (context_->pb) avio_closep(&context_->pb);
        avformat_free_context(context_);
    }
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

    // The "file:" prefix and the protocol whitelist make the path a file name even when it
    // looks like "pipe:..." or "http:...".
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc =
        avio_open2(&context_->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    return HResultFromAvError(rc);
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
    int rc = avio_closep(&context_->pb);
    if (SUCCEEDED(hr)) hr = HResultFromAvError(rc);
    return hr;
}

}  // namespace tsmf
