// H.264 encoding of RGB32 pictures with libx264, after conversion to 4:2:0 with libswscale.
#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "tscom/hresult.h"

namespace tsmf {

// Times are in 100-ns units, the encoder's time base. Pictures are converted and handed to
// x264 within Encode (the caller's pixels are not used afterwards); their packets come out in
// decode order (with B-frames not presentation order) about five calls later (the look-ahead),
// and Flush drains the rest. Packet pts are the picture times; dts are x264's and may lie
// before the first picture's time. Not thread-safe: the owning writer serialises calls.
class H264Encoder {
  public:
    struct Settings {
        int width = 0;
        int height = 0;
        AVRational frameRate{25, 1};
        AVRational pixelAspect{1, 1};
        int64_t bitRate = 0;        // average, bits per second
        bool globalHeader = false;  // codec headers in extradata rather than in the stream
        bool bFrames = true;        // up to three B-frames between references
    };
    // Receives each packet the encoder produces; the packet is unreferenced after the call.
    using PacketSink = std::function<HRESULT(AVPacket*)>;

    H264Encoder() = default;
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;
    ~H264Encoder();

    HRESULT Open(const Settings& settings);
    const AVCodecContext* Context() const { return codec_; }
    // How many places later than in presentation order a picture can come in decode order
    // (B-frames), at most.
    static constexpr int kMaxReorderDelay = 4;
    enum class Picture { Any, Key, NotReordered };
    // Encodes one picture whose top row starts at topRow, rows stride bytes apart (negative
    // for pictures stored bottom-up). Key forces an IDR picture; NotReordered a picture that
    // keeps its place in decode order (no B-frame).
    HRESULT Encode(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type,
                   const PacketSink& sink);
    // Drains the encoder at the end of the stream.
    HRESULT Flush(const PacketSink& sink);

  private:
    HRESULT Drain(const PacketSink& sink);

    AVCodecContext* codec_ = nullptr;
    SwsContext* converter_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace tsmf
