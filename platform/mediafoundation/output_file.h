// The container file a sink writer writes: libavformat muxer over a plain file.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tscom/hresult.h"

namespace tsmf {

// One video stream in a file. Not thread-safe: the owning writer serialises calls.
// Destroying an OutputFile without Finish closes the file as it stands (no trailer).
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Picks the container from the extension of path (UTF-8) and creates the file. path is a
    // plain file name whatever it starts with. A link at path is never followed, and an existing
    // file is replaced only when it is a regular file of the user's own (E_ACCESSDENIED else).
    // MF_E_UNSUPPORTED_BYTESTREAM_TYPE when no muxer that writes one file and can hold H.264
    // matches the extension.
    HRESULT Create(const std::string& path);
    // Whether the container keeps codec headers out of band (the encoder must then put them in
    // its extradata).
    bool WantsGlobalHeader() const;
    // Whether the container stores decode times apart from presentation times (AVI places
    // frames by their index and cannot).
    bool TakesReorderedFrames() const;
    // Whether the container's sample durations are steps between decode times (MP4, MOV), so
    // that only the last one is free.
    bool DurationsAreDecodeSteps() const;
    // Adds the stream described by an opened encoder and writes the file header.
    HRESULT Begin(const AVCodecContext* encoder);
    // The stream's time base, valid after Begin (the muxer may have changed the one asked for).
    AVRational TimeBase() const;
    // Writes one packet (times in TimeBase()) and pushes what the muxer produced to the file.
    HRESULT Write(AVPacket* packet);
    // Writes the trailer and closes the file.
    HRESULT Finish();

  private:
    AVFormatContext* context_ = nullptr;
    AVStream* stream_ = nullptr;
    bool headerWritten_ = false;
    int fd_ = -1;  // the file, written through context_->pb
};

}  // namespace tsmf
