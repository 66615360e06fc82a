// H.264 encoding of RGB32 pictures with libx264, after conversion to 4:2:0.
#include "h264_encoder.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

#include "av_result.h"
#include "rgb32_to_i420.h"

namespace tsmf {
namespace {

// The look-ahead pictures and the B-frames among them set how many pictures the encoder holds:
// the most of them plus one (x264 learns a picture's duration from the next one's time), six at
// most, a quarter of a second at 25 a second. With half-second fragments a crash loses about a
// second then; at low rates fewer are held (H264Encoder::ChooseDelay). Frame threads would add
// pictures; slice threads (for large pictures at high rates) add none.
constexpr int kLookahead = H264Encoder::kMaxDelay - 1;
constexpr int kBFrames = 3;  // with the B-pyramid: two places of reordering
static_assert(kBFrames + 1 <= H264Encoder::kMaxReorderDelay);
static_assert(kBFrames <= kLookahead);
// No picture is held longer than this, where the rate allows (one picture always is).
constexpr double kMaxHeldSeconds = 1.0;

// What every effort level shares, so that the stream headers are the same at each: CABAC, the
// 8x8 transform, three reference pictures (x264's medium), the B-frames in a pyramid, weighted
// prediction, deblocking, and the look-ahead on the calling thread. The look-ahead and the
// number of B-frames follow the delay; from two B-frames up the headers do not depend on it.
const char* const kCommonParams =
    "cabac=1:8x8dct=1:ref=3:b-pyramid=normal:weightb=1:deblock=0,0:sync-lookahead=0";

struct EffortPreset {
    const char* preset;
    const char* params;
};
// From the cheapest to the most thorough. Below subme 6 x264 does no psychovisual
// rate-distortion, which otherwise lowers the chroma quantiser offset by 2 in the picture
// parameters: the cheaper levels set that offset themselves.
constexpr EffortPreset kEffortPresets[H264Encoder::kEfforts] = {
    {"ultrafast", "weightp=1:chroma-qp-offset=-2"},
    {"superfast", "weightp=1:chroma-qp-offset=-2"},
    {"veryfast", "weightp=1:chroma-qp-offset=-2"},
    {"faster", "weightp=1:chroma-qp-offset=-2"},
    {"fast", "weightp=1"},
    {"medium", "weightp=2:aq-mode=0"},
};

}  // namespace

H264Encoder::~H264Encoder() {
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&codec_);
}

const char* H264Encoder::EffortName(int effort) {
    return kEffortPresets[std::clamp(effort, 0, kEfforts - 1)].preset;
}

// Measured with ts_effort_bench (bench/RESULTS.md) on a still, a moving picture, a textured
// pan and a noisy still at 320x240, 1280x720 and 1920x1080, 1 to 25 pictures a second, against
// ffmpeg's default with the same key-frame rule: with 4 bits a pixel or more every level stays
// visually lossless, the cheapest too; from 1.5 the cheapest fails on the pan and the next one
// holds. Below that, small pictures need medium (on the pan and on ts_encoder_bench's moving
// texture anything cheaper loses 0.5 dB or more), while large ones at high rates, which medium
// could not encode in real time on two cores, hold with faster (1080p at 12.5 a second: superfast
// fails on the pan) and at 1080p25 with veryfast. Two slice threads (no added delay) above
// 1280x720 at 12.5 pictures a second, where one thread would need much of the time between
// pictures.
namespace {
constexpr double kCheapestBitsPerPixel = 4;
constexpr double kCheapBitsPerPixel = 1.5;
constexpr double kSmallPixelRate = 640.0 * 480 * 25;        // pixels a second
constexpr double kThreadedPixelRate = 1280.0 * 720 * 12.5;  // pixels a second
constexpr double kFasterPixelRate = 1920.0 * 1080 * 12.5;   // pixels a second
enum Effort { kUltrafast, kSuperfast, kVeryfast, kFaster, kFast, kMedium };
static_assert(kMedium == H264Encoder::kEfforts - 1);
}  // namespace

int H264Encoder::ChooseEffort(int width, int height, int64_t bitRate, double picturesPerSecond) {
    const double pixels = double(width) * height;
    if (!(picturesPerSecond > 0) || pixels <= 0) return kMedium;
    const double bitsPerPixel = double(bitRate) / (picturesPerSecond * pixels);
    const double pixelRate = pixels * picturesPerSecond;
    if (bitsPerPixel >= kCheapestBitsPerPixel) return kUltrafast;
    if (bitsPerPixel >= kCheapBitsPerPixel) return kSuperfast;
    if (pixelRate <= kSmallPixelRate) return kMedium;
    return pixelRate <= kFasterPixelRate ? kFaster : kVeryfast;
}

int H264Encoder::ChooseDelay(double picturesPerSecond) {
    if (!(picturesPerSecond > 0)) return kMaxDelay;
    const double held = std::floor(picturesPerSecond * kMaxHeldSeconds);
    return static_cast<int>(std::clamp(held, 1.0, double(kMaxDelay)));
}

int H264Encoder::ChooseThreads(int width, int height, int, double picturesPerSecond) {
    return double(width) * height * picturesPerSecond > kThreadedPixelRate ? 2 : 1;
}

AVCodecContext* H264Encoder::OpenCodec(int effort, int threads, int delay, HRESULT* hr) const {
    const Settings& s = settings_;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *hr = E_FAIL;
        return nullptr;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    effort = std::clamp(effort, 0, kEfforts - 1);
    threads = std::clamp(threads, 1, 16);
    const int lookahead = std::clamp(delay, 1, kMaxDelay) - 1;

    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 10000000};
    c->framerate = s.frameRate;
    c->sample_aspect_ratio = s.pixelAspect;
    c->bit_rate = s.bitRate;
    // Key frames are forced once a second of sample time by the writer; the encoder's own
    // interval (ten seconds of the nominal rate) only bounds scene-cut spacing.
    c->gop_size = std::max(1, static_cast<int>(std::lround(10 * av_q2d(s.frameRate))));
    // B-frames are most of x264's efficiency on moving pictures; their reordering is left to
    // the writer's decode times. No more of them than look-ahead pictures, which would add to
    // the delay.
    c->max_b_frames = s.bFrames ? std::min(kBFrames, lookahead) : 0;
    c->field_order = AV_FIELD_PROGRESSIVE;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->thread_count = threads;
    c->thread_type = FF_THREAD_SLICE;
    if (s.globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kEffortPresets[effort].preset, 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    std::string params = std::string(kCommonParams) + ":" + kEffortPresets[effort].params +
                         ":rc-lookahead=" + std::to_string(lookahead) +
                         ":bframes=" + std::to_string(c->max_b_frames) +
                         ":threads=" + std::to_string(threads) +
                         (threads > 1 ? ":sliced-threads=1" : "");
    av_dict_set(&options, "x264-params", params.c_str(), 0);
    int rc = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (rc < 0) {
        avcodec_free_context(&c);
        *hr = HResultFromAvError(rc);
        return nullptr;
    }
    *hr = S_OK;
    return c;
}

HRESULT H264Encoder::Open(const Settings& s) {
    settings_ = s;
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!picture_ || !packet_) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    codec_ = OpenCodec(s.effort, s.threads, s.delay, &hr);
    if (!codec_) return hr;
    settings_.effort = std::clamp(s.effort, 0, kEfforts - 1);
    settings_.threads = std::clamp(s.threads, 1, 16);
    settings_.delay = std::clamp(s.delay, 1, kMaxDelay);

    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = s.width;
    picture_->height = s.height;
    int rc = av_frame_get_buffer(picture_, 0);
    return rc < 0 ? HResultFromAvError(rc) : S_OK;
}

HRESULT H264Encoder::Reopen(int effort, int threads, int delay) {
    if (!codec_ || anySent_) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    AVCodecContext* other = OpenCodec(effort, threads, delay, &hr);
    if (!other) return hr;
    avcodec_free_context(&codec_);
    codec_ = other;
    settings_.effort = std::clamp(effort, 0, kEfforts - 1);
    settings_.threads = std::clamp(threads, 1, 16);
    settings_.delay = std::clamp(delay, 1, kMaxDelay);
    return S_OK;
}

HRESULT H264Encoder::Convert(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type) {
    if (!picture_ || !picture_->data[0]) return E_UNEXPECTED;
    int rc = av_frame_make_writable(picture_);
    if (rc < 0) return HResultFromAvError(rc);
    // BT.601 limited range, as the codec context declares.
    Rgb32ToI420(topRow, stride, settings_.width, settings_.height, picture_->data[0],
                picture_->linesize[0], picture_->data[1], picture_->linesize[1], picture_->data[2],
                picture_->linesize[2]);
    picture_->pts = time;
    picture_->pict_type = type == Picture::Key            ? AV_PICTURE_TYPE_I
                          : type == Picture::NotReordered ? AV_PICTURE_TYPE_P
                                                          : AV_PICTURE_TYPE_NONE;
    return S_OK;
}

HRESULT H264Encoder::SendHeld() {
    if (!held_) return S_OK;
    held_ = false;
    anySent_ = true;
    int rc = avcodec_send_frame(codec_, picture_);
    return rc < 0 ? HResultFromAvError(rc) : S_OK;
}

HRESULT H264Encoder::Hold(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type) {
    if (held_) return E_UNEXPECTED;
    HRESULT hr = Convert(topRow, stride, time, type);
    if (SUCCEEDED(hr)) held_ = true;
    return hr;
}

HRESULT H264Encoder::Encode(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type,
                            const PacketSink& sink) {
    // x264 copies each picture it is sent, so picture_ is free again afterwards.
    HRESULT hr = SendHeld();
    if (FAILED(hr)) return hr;
    hr = Convert(topRow, stride, time, type);
    if (FAILED(hr)) return hr;
    anySent_ = true;
    int rc = avcodec_send_frame(codec_, picture_);
    if (rc < 0) return HResultFromAvError(rc);
    return Drain(sink);
}

HRESULT H264Encoder::Flush(const PacketSink& sink) {
    if (!codec_ || !avcodec_is_open(codec_)) return E_UNEXPECTED;
    HRESULT hr = SendHeld();
    if (FAILED(hr)) return hr;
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
