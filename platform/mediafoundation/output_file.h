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
    // Adds the stream described by an opened encoder and writes the file header (for Matroska
    // with an empty cluster after it, so that the file opens before its first frame).
    // pictureMicroseconds: the time between pictures as far as known (MP4 fragments end before
    // the picture that would take them past half a second).
    HRESULT Begin(const AVCodecContext* encoder, int64_t pictureMicroseconds);
    // Whether the header Begin wrote holds the codec headers of encoder.
    bool HeaderFits(const AVCodecContext* encoder) const;
    // Before the first packet: empties the file and begins it again from encoder.
    HRESULT Restart(const AVCodecContext* encoder);
    // After Begin: the time between pictures, as measured.
    void SetPictureInterval(int64_t pictureMicroseconds);
    // The stream's time base, valid after Begin (the muxer may have changed the one asked for).
    AVRational TimeBase() const;
    // Writes one packet (times in TimeBase()) and pushes what the muxer produced to the file.
    // Matroska clusters, which reach the file as they end, are ended here once one more packet
    // of the same duration would take them past half a second.
    HRESULT Write(AVPacket* packet);
    // Writes the trailer and closes the file.
    HRESULT Finish();

  private:
    // A muxer context of format for path_, without its I/O.
    HRESULT NewMuxer(const AVOutputFormat* format);

    std::string path_;
    AVFormatContext* context_ = nullptr;
    AVStream* stream_ = nullptr;
    bool headerWritten_ = false;
    bool anyPacket_ = false;
    int64_t pictureMicroseconds_ = 0;
    bool endsClusters_ = false;  // Matroska: Write ends the clusters
    bool clusterOpen_ = false;   // the muxer holds packets not yet on disk
    int64_t clusterStart_ = 0;   // the first of them's decode time, in TimeBase()
    int64_t clusterLimit_ = 0;   // half a second in TimeBase()
    int fd_ = -1;                // the file, written through context_->pb
};

}  // namespace tsmf
