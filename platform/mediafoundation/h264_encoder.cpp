// H.264 encoding of RGB32 pictures with libx264, after conversion to 4:2:0 with libswscale.
#include "h264_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

#include "av_result.h"

namespace tsmf {
namespace {

// Frame threads and look-ahead frames set how many pictures the encoder holds (five here):
// few enough that, with half-second fragments, a crash loses less than a second. B-frames add
// nothing to that while there are no more of them than look-ahead frames.
// One thread: a recorder feeds each encoder a few small pictures a second, often many
// encoders per core, where frame threads only add switching and held pictures. Measured with
// ts_encoder_bench: 14 % less CPU per picture than four frame threads, the same PSNR.
constexpr int kFrameThreads = 1;
constexpr int kLookahead = 5;
constexpr int kBFrames = 3;  // with the B-pyramid: two places of reordering
static_assert(kBFrames + 1 <= H264Encoder::kMaxReorderDelay);

}  // namespace

H264Encoder::~H264Encoder() {
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    sws_freeContext(converter_);
    avcodec_free_context(&codec_);
}

HRESULT H264Encoder::Open(const Settings& s) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return E_FAIL;
    codec_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !picture_ || !packet_) return E_OUTOFMEMORY;

    codec_->width = s.width;
    codec_->height = s.height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = AVRational{1, 10000000};
    codec_->framerate = s.frameRate;
    codec_->sample_aspect_ratio = s.pixelAspect;
    codec_->bit_rate = s.bitRate;
    // Key frames are forced once a second of sample time by the writer; the encoder's own
    // interval (ten seconds of the nominal rate) only bounds scene-cut spacing.
    codec_->gop_size = std::max(1, static_cast<int>(std::lround(10 * av_q2d(s.frameRate))));
    // B-frames are most of x264's efficiency on moving pictures; their reordering is left to
    // the writer's decode times.
    codec_->max_b_frames = s.bFrames ? kBFrames : 0;
    codec_->field_order = AV_FIELD_PROGRESSIVE;
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_SMPTE170M;
    codec_->thread_count = kFrameThreads;
    if (s.globalHeader) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "medium", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    // A short look-ahead, run on the calling thread, feeds rate control and the macroblock
    // tree; it sets the encoder's delay.
    av_dict_set(&options, "x264-params",
                ("rc-lookahead=" + std::to_string(kLookahead) + ":sync-lookahead=0").c_str(), 0);
    int rc = avcodec_open2(codec_, codec, &options);
    av_dict_free(&options);
    if (rc < 0) return HResultFromAvError(rc);

    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = s.width;
    picture_->height = s.height;
    rc = av_frame_get_buffer(picture_, 0);
    if (rc < 0) return HResultFromAvError(rc);

    // The fourth byte of RGB32 carries no colour. Bicubic filtering of the chroma planes, and
    // BT.601 limited range, as the codec context declares.
    converter_ = sws_getContext(s.width, s.height, AV_PIX_FMT_BGR0, s.width, s.height,
                                AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    return converter_ ? S_OK : E_FAIL;
}

HRESULT H264Encoder::Encode(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type,
                            const PacketSink& sink) {
    if (!converter_) return E_UNEXPECTED;
    int rc = av_frame_make_writable(picture_);
    if (rc < 0) return HResultFromAvError(rc);
    const uint8_t* planes[4] = {topRow, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    sws_scale(converter_, planes, strides, 0, codec_->height, picture_->data, picture_->linesize);
    picture_->pts = time;
    picture_->pict_type = type == Picture::Key            ? AV_PICTURE_TYPE_I
                          : type == Picture::NotReordered ? AV_PICTURE_TYPE_P
                                                          : AV_PICTURE_TYPE_NONE;
    rc = avcodec_send_frame(codec_, picture_);
    if (rc < 0) return HResultFromAvError(rc);
    return Drain(sink);
}

HRESULT H264Encoder::Flush(const PacketSink& sink) {
    if (!codec_ || !avcodec_is_open(codec_)) return E_UNEXPECTED;
    int rc = avcodec_send_frame(codec_, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) return HResultFromAvError(rc);
    return Drain(sink);
}

HRESULT H264Encoder::Drain(const PacketSink& sink) {
    HRESULT first = S_OK;
    for (;;) {
        int rc = avcodec_receive_packet(codec_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) return HResultFromAvError(rc);
        HRESULT hr = sink(packet_);
        av_packet_unref(packet_);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

}  // namespace tsmf
