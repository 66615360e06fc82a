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
// presentation order (no B-frames) about ten calls later (look-ahead and frame threads), and
// Flush drains the rest. Not thread-safe: the owning writer serialises calls.
class H264Encoder {
  public:
    struct Settings {
        int width = 0;
        int height = 0;
        AVRational frameRate{25, 1};
        AVRational pixelAspect{1, 1};
        int64_t bitRate = 0;        // average, bits per second
        bool globalHeader = false;  // codec headers in extradata rather than in the stream
    };
    // Receives each packet the encoder produces; the packet is unreferenced after the call.
    using PacketSink = std::function<HRESULT(AVPacket*)>;

    H264Encoder() = default;
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;
    ~H264Encoder();

    HRESULT Open(const Settings& settings);
    const AVCodecContext* Context() const { return codec_; }
    // Encodes one picture whose top row starts at topRow, rows stride bytes apart (negative
    // for pictures stored bottom-up). keyFrame forces an IDR picture.
    HRESULT Encode(const BYTE* topRow, ptrdiff_t stride, int64_t time, bool keyFrame,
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
