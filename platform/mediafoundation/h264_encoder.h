// H.264 encoding of RGB32 pictures with libx264, after conversion to 4:2:0.
#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tscom/hresult.h"

namespace tsmf {

// Times are in 100-ns units, the encoder's time base. Pictures are converted and handed to
// x264 within Encode (the caller's pixels are not used afterwards); their packets come out in
// decode order (with B-frames not presentation order) Settings::delay calls later (the
// look-ahead), and Flush drains the rest. Packet pts are the picture times; dts are x264's and
// may lie before the first picture's time. Not thread-safe: the owning writer serialises calls.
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
        int effort = kEfforts - 1;  // x264's analysis, 0 (cheapest) to kEfforts - 1
        int threads = 1;            // slice threads
        // Pictures the encoder holds before the first packet comes out, 1 to kMaxDelay: its
        // look-ahead and B-frames are as many as fit (see ChooseDelay).
        int delay = kMaxDelay;
    };
    // The most pictures held: five of look-ahead (up to three B-frames among them) and the one
    // whose duration x264 learns only from the next picture's time.
    static constexpr int kMaxDelay = 6;
    // The pictures that may be held when they arrive picturesPerSecond apart, so that none is
    // held longer than about a second: kMaxDelay from 6 a second up, one below 2.
    static int ChooseDelay(double picturesPerSecond);
    // Effort levels: x264's presets ultrafast to medium, each with the same stream headers
    // (see kEffortPresets), so an encoder can be opened again at another level before its
    // first picture without changing what a file's header says.
    static constexpr int kEfforts = 6;
    // The x264 preset an effort level starts from.
    static const char* EffortName(int effort);
    // The effort and threads for pictures of this size arriving picturesPerSecond apart at
    // bitRate: the cheapest level that stays visually lossless there, as measured by
    // bench/encoder, and two slice threads where one would not keep up.
    static int ChooseEffort(int width, int height, int64_t bitRate, double picturesPerSecond);
    static int ChooseThreads(int width, int height, int effort, double picturesPerSecond);
    // Receives each packet the encoder produces; the packet is unreferenced after the call.
    using PacketSink = std::function<HRESULT(AVPacket*)>;

    H264Encoder() = default;
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;
    ~H264Encoder();

    HRESULT Open(const Settings& settings);
    // Before the first picture went to x264 (a held one may wait): opens x264 again with
    // another effort, thread count and delay. The effort levels share their codec headers; a
    // delay of two pictures or less (one B-frame or none) changes them, and a file whose header
    // holds the former ones must begin again.
    HRESULT Reopen(int effort, int threads, int delay);
    const AVCodecContext* Context() const { return codec_; }
    const Settings& Current() const { return settings_; }
    // How many places later than in presentation order a picture can come in decode order
    // (B-frames), at most.
    static constexpr int kMaxReorderDelay = 4;
    enum class Picture { Any, Key, NotReordered };
    // Encodes one picture whose top row starts at topRow, rows stride bytes apart (negative
    // for pictures stored bottom-up). Key forces an IDR picture; NotReordered a picture that
    // keeps its place in decode order (no B-frame).
    HRESULT Encode(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type,
                   const PacketSink& sink);
    // Converts the picture and keeps it, to go to x264 first at the next Encode or Flush.
    HRESULT Hold(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type);
    // Drains the encoder at the end of the stream.
    HRESULT Flush(const PacketSink& sink);

  private:
    HRESULT Drain(const PacketSink& sink);
    // A codec context for settings_ at effort, threads and delay, opened; null with *hr on
    // failure.
    AVCodecContext* OpenCodec(int effort, int threads, int delay, HRESULT* hr) const;
    HRESULT Convert(const BYTE* topRow, ptrdiff_t stride, int64_t time, Picture type);
    HRESULT SendHeld();

    Settings settings_;
    bool held_ = false;  // picture_ holds a converted picture not yet sent
    bool anySent_ = false;
    AVCodecContext* codec_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace tsmf
