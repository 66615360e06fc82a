// The sink writer: one H.264 stream encoded from RGB32 samples into a file.
// MFCreateSinkWriterFromURL.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "h264_encoder.h"
#include "output_file.h"
#include "startup.h"
#include "tscom/com_object.h"
#include "tscom/entry_point.h"
#include "tscom/strings.h"
#include "tsmf/errors.h"
#include "tsmf/guids.h"
#include "tsmf/platform.h"

namespace tsmf {
namespace {

constexpr AVRational kHns{1, 10000000};           // 100-ns units
constexpr LONGLONG kKeyFrameInterval = 10000000;  // one second
constexpr UINT32 kMaxDimension = 8192;

struct OutputFormat {
    UINT32 width = 0;
    UINT32 height = 0;
    AVRational frameRate{0, 1};
    AVRational pixelAspect{1, 1};
    UINT32 bitRate = 0;
};

void Unpack(UINT64 packed, UINT32* high, UINT32* low) {
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed);
}

bool IsVideoOf(IMFMediaType* type, REFGUID subtype) {
    GUID major{}, sub{};
    return SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && major == MFMediaType_Video &&
           SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &sub)) && sub == subtype;
}

bool IsProgressiveOrUnset(IMFMediaType* type) {
    UINT32 mode = 0;
    HRESULT hr = type->GetUINT32(MF_MT_INTERLACE_MODE, &mode);
    return hr == MF_E_ATTRIBUTENOTFOUND || (SUCCEEDED(hr) && mode == MFVideoInterlace_Progressive);
}

HRESULT ReadOutputFormat(IMFMediaType* type, OutputFormat* out) {
    if (!IsVideoOf(type, MFVideoFormat_H264) || !IsProgressiveOrUnset(type)) {
        return MF_E_INVALIDMEDIATYPE;
    }
    UINT64 packed = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) return MF_E_INVALIDMEDIATYPE;
    Unpack(packed, &out->width, &out->height);
    if (out->width == 0 || out->height == 0 || out->width > kMaxDimension ||
        out->height > kMaxDimension || out->width % 2 || out->height % 2) {
        return MF_E_INVALIDMEDIATYPE;
    }
    UINT32 num = 0, den = 0;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_RATE, &packed))) return MF_E_INVALIDMEDIATYPE;
    Unpack(packed, &num, &den);
    if (num == 0 || den == 0 || num > INT32_MAX || den > INT32_MAX) return MF_E_INVALIDMEDIATYPE;
    out->frameRate = AVRational{static_cast<int>(num), static_cast<int>(den)};
    if (SUCCEEDED(type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &packed))) {
        Unpack(packed, &num, &den);
        if (num == 0 || den == 0 || num > INT32_MAX || den > INT32_MAX)
            return MF_E_INVALIDMEDIATYPE;
        out->pixelAspect = AVRational{static_cast<int>(num), static_cast<int>(den)};
    }
    if (FAILED(type->GetUINT32(MF_MT_AVG_BITRATE, &out->bitRate)) || out->bitRate == 0) {
        return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

// The pixels of one sample, locked for the duration of a write: the single buffer itself, or a
// copy of several buffers laid end to end.
class SamplePixels {
  public:
    ~SamplePixels() {
        if (locked_) locked_->Unlock();
    }
    HRESULT Take(IMFSample* sample, std::vector<BYTE>* scratch) {
        DWORD count = 0;
        HRESULT hr = sample->GetBufferCount(&count);
        if (FAILED(hr)) return hr;
        if (count == 1) {
            ComPtr<IMFMediaBuffer> buffer;
            hr = sample->GetBufferByIndex(0, buffer.ReleaseAndGetAddressOf());
            if (SUCCEEDED(hr)) hr = buffer->Lock(&data_, nullptr, &length_);
            if (FAILED(hr)) return hr;
            locked_ = std::move(buffer);
            return S_OK;
        }
        scratch->clear();
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IMFMediaBuffer> buffer;
            hr = sample->GetBufferByIndex(i, buffer.ReleaseAndGetAddressOf());
            BYTE* data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
            if (FAILED(hr)) return hr;
            scratch->insert(scratch->end(), data, data + length);
            buffer->Unlock();
        }
        data_ = scratch->data();
        length_ = static_cast<DWORD>(scratch->size());
        return S_OK;
    }
    const BYTE* data() const { return data_; }
    DWORD length() const { return length_; }

  private:
    ComPtr<IMFMediaBuffer> locked_;
    BYTE* data_ = nullptr;
    DWORD length_ = 0;
};

class SinkWriter final
    : public tscom::ComObject<tscom::Implements<IMFSinkWriter, IID_IMFSinkWriter>> {
  public:
    HRESULT Create(const std::string& path) { return file_.Create(path); }

    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* pTargetMediaType,
                                        DWORD* pdwStreamIndex) override {
        if (!pTargetMediaType || !pdwStreamIndex) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Configuring || hasStream_) return MF_E_INVALIDREQUEST;
        OutputFormat format;
        HRESULT hr = ReadOutputFormat(pTargetMediaType, &format);
        if (FAILED(hr)) return hr;
        output_ = format;
        hasStream_ = true;
        *pdwStreamIndex = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD dwStreamIndex, IMFMediaType* pInputMediaType,
                                                IMFAttributes* pEncodingParameters) override {
        if (!pInputMediaType) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Configuring) return MF_E_INVALIDREQUEST;
        if (!hasStream_ || dwStreamIndex != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (!IsVideoOf(pInputMediaType, MFVideoFormat_RGB32) ||
            !IsProgressiveOrUnset(pInputMediaType)) {
            return MF_E_INVALIDMEDIATYPE;
        }
        UINT64 packed = 0;
        UINT32 width = 0, height = 0;
        if (FAILED(pInputMediaType->GetUINT64(MF_MT_FRAME_SIZE, &packed))) {
            return MF_E_INVALIDMEDIATYPE;
        }
        Unpack(packed, &width, &height);
        if (width != output_.width || height != output_.height) return MF_E_INVALIDMEDIATYPE;
        // Without a stride attribute RGB rows are bottom-up and packed.
        LONG stride = -static_cast<LONG>(width * 4);
        UINT32 stored = 0;
        if (SUCCEEDED(pInputMediaType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored))) {
            stride = static_cast<LONG>(stored);
            if (stride == INT32_MIN || (stride < 0 ? -stride : stride) < LONG(width * 4)) {
                return MF_E_INVALIDMEDIATYPE;
            }
        }
        inputStride_ = stride;
        hasInput_ = true;
        UINT32 value = 0;
        pinnedEffort_ = -1;
        pinnedThreads_ = 0;
        if (pEncodingParameters &&
            SUCCEEDED(pEncodingParameters->GetUINT32(CODECAPI_AVEncCommonQualityVsSpeed, &value))) {
            pinnedEffort_ = static_cast<int>(
                (std::min<UINT32>(value, 100) * (H264Encoder::kEfforts - 1) + 50) / 100);
        }
        if (pEncodingParameters &&
            SUCCEEDED(pEncodingParameters->GetUINT32(CODECAPI_AVEncNumWorkerThreads, &value)) &&
            value > 0) {
            pinnedThreads_ = static_cast<int>(std::min<UINT32>(value, 16));
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BeginWriting() override try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Configuring || !hasInput_) return MF_E_INVALIDREQUEST;
        H264Encoder::Settings settings;
        settings.width = static_cast<int>(output_.width);
        settings.height = static_cast<int>(output_.height);
        settings.frameRate = output_.frameRate;
        settings.pixelAspect = output_.pixelAspect;
        settings.bitRate = output_.bitRate;
        settings.globalHeader = file_.WantsGlobalHeader();
        settings.bFrames = file_.TakesReorderedFrames();
        // Until the first two samples tell the real rate, the nominal one decides. The header
        // written now shows at once a file that cannot be written.
        const double rate = av_q2d(output_.frameRate);
        ChooseEncoding(rate, &settings.effort, &settings.threads, &settings.delay);
        HRESULT hr = encoder_.Open(settings);
        if (SUCCEEDED(hr)) hr = file_.Begin(encoder_.Context(), int64_t(1e6 / rate));
        state_ = SUCCEEDED(hr) ? State::Writing : State::Failed;
        return hr;
    } catch (...) {
        return TsEntryPointFailure();
    }

    HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwStreamIndex, IMFSample* pSample) override try {
        if (!pSample) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
        if (dwStreamIndex != 0) return MF_E_INVALIDSTREAMNUMBER;

        LONGLONG time = 0;
        HRESULT hr = pSample->GetSampleTime(&time);
        if (FAILED(hr)) return hr;
        LONGLONG duration = 0;
        if (FAILED(pSample->GetSampleDuration(&duration)) || duration < 0) duration = 0;
        // Refused before encoding, so the stream and the file stay as they were. The test is
        // made in the container's time base, where two close times may fall together.
        if (time < 0) return MF_E_INVALID_TIMESTAMP;
        int64_t fileTime = av_rescale_q(time, kHns, file_.TimeBase());
        if (anyWritten_ && fileTime <= lastFileTime_) return MF_E_INVALID_TIMESTAMP;

        SamplePixels pixels;
        hr = pixels.Take(pSample, &scratch_);
        if (FAILED(hr)) return hr;
        DWORD pitch = static_cast<DWORD>(inputStride_ < 0 ? -inputStride_ : inputStride_);
        if (pixels.length() < pitch * (output_.height - 1) + output_.width * 4) {
            return MF_E_BUFFERTOOSMALL;
        }
        const BYTE* top = pixels.data();
        if (inputStride_ < 0) top += size_t(pitch) * (output_.height - 1);
        // The one allocation, made before any state changes, so a sample refused for want of
        // memory leaves the stream as it was.
        durations_[time] = duration;

        // Decided here rather than from the encoder's output, which may lag the input.
        bool key = !keySeen_ || time - lastKeyTime_ >= kKeyFrameInterval;
        if (key) {
            keySeen_ = true;
            lastKeyTime_ = time;
        }
        // Decode times are made to rise by at least one unit of the file per packet from the
        // first picture's time on (see WritePacket), so a picture may come later in decode order
        // only when its time leaves room for the packets before it.
        if (!anyWritten_) firstFileTime_ = fileTime;
        H264Encoder::Picture type = H264Encoder::Picture::Any;
        if (key) {
            type = H264Encoder::Picture::Key;
        } else if (fileTime - firstFileTime_ <
                   int64_t(samplesWritten_) + H264Encoder::kMaxReorderDelay) {
            type = H264Encoder::Picture::NotReordered;
        }
        anyWritten_ = true;
        ++samplesWritten_;
        lastFileTime_ = fileTime;
        streamEnd_ = duration > 0 ? time + duration : 0;
        if (samplesWritten_ == 1) {
            // Held until the next sample's time gives the rate the encoder is chosen for.
            firstTime_ = time;
            return encoder_.Hold(top, inputStride_, time, type);
        }
        if (samplesWritten_ == 2) {
            hr = Settle(time - firstTime_);
            if (FAILED(hr)) return hr;
        }
        return encoder_.Encode(top, inputStride_, time, type,
                               [this](AVPacket* p) { return WritePacket(p); });
    } catch (...) {
        return TsEntryPointFailure();
    }

    HRESULT STDMETHODCALLTYPE Finalize() override try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
        state_ = State::Finalized;
        // The last packet in decode order is only known once the encoder is drained.
        std::vector<AVPacket*> rest;
        HRESULT hr = encoder_.Flush([&rest](AVPacket* p) {
            AVPacket* copy = av_packet_clone(p);
            if (!copy) return E_OUTOFMEMORY;
            try {
                rest.push_back(copy);
            } catch (const std::bad_alloc&) {  // the packets kept so far are still written
                av_packet_free(&copy);
                return E_OUTOFMEMORY;
            }
            return S_OK;
        });
        for (size_t i = 0; i < rest.size(); ++i) {
            HRESULT written = WritePacket(rest[i], i + 1 == rest.size());
            if (SUCCEEDED(hr)) hr = written;
            av_packet_free(&rest[i]);
        }
        HRESULT closed = file_.Finish();
        return FAILED(hr) ? hr : closed;
    } catch (...) {
        return TsEntryPointFailure();
    }

  private:
    enum class State { Configuring, Writing, Failed, Finalized };

    // The encoder's effort, threads and delay for pictures arriving picturesPerSecond apart;
    // the encoding parameters may set effort and threads.
    void ChooseEncoding(double picturesPerSecond, int* effort, int* threads, int* delay) const {
        const int w = static_cast<int>(output_.width), h = static_cast<int>(output_.height);
        *effort = pinnedEffort_ >= 0
                      ? pinnedEffort_
                      : H264Encoder::ChooseEffort(w, h, output_.bitRate, picturesPerSecond);
        *threads = pinnedThreads_ > 0
                       ? pinnedThreads_
                       : H264Encoder::ChooseThreads(w, h, *effort, picturesPerSecond);
        *delay = H264Encoder::ChooseDelay(picturesPerSecond);
    }

    // At the second sample, before the held first picture goes to the encoder: the encoder is
    // opened again for the rate the two samples' times tell (interval apart, in 100-ns units).
    // Where that changed its codec headers (fewer B-frames at a low rate), the file starts
    // again with them: nothing but its header was written. Called with mutex_ held.
    HRESULT Settle(LONGLONG interval) {
        int effort = 0, threads = 0, delay = 0;
        ChooseEncoding(1e7 / double(interval), &effort, &threads, &delay);
        const H264Encoder::Settings& current = encoder_.Current();
        HRESULT hr = S_OK;
        if (effort != current.effort || threads != current.threads || delay != current.delay)
            hr = encoder_.Reopen(effort, threads, delay);
        if (SUCCEEDED(hr) && !file_.HeaderFits(encoder_.Context()))
            hr = file_.Restart(encoder_.Context());
        if (SUCCEEDED(hr)) file_.SetPictureInterval(interval / 10);
        return hr;
    }

    // Called with mutex_ held, from within Encode or Finalize, in decode order; last marks the
    // stream's final packet. Packet times are in 100-ns units; pts are the sample times.
    HRESULT WritePacket(AVPacket* packet, bool last = false) {
        auto found = durations_.find(packet->pts);
        if (found != durations_.end()) {
            packet->duration = found->second;
            durations_.erase(found);
        }
        av_packet_rescale_ts(packet, kHns, file_.TimeBase());
        // x264 puts the first decode times before the first picture's time when it reorders.
        // Files take no negative times, so those are moved up to it in steps of one unit; the
        // later ones are x264's own, earlier picture times. Each stays at or before its own
        // picture's time, as WriteSample keeps pictures without room in their place.
        int64_t dts = packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts;
        dts = std::max(dts, anyPacket_ ? lastFileDts_ + 1 : int64_t{0});
        if (dts > packet->pts) return MF_E_INVALID_TIMESTAMP;
        packet->dts = dts;
        anyPacket_ = true;
        lastFileDts_ = dts;
        // Where sample durations are decode-time steps, the last one closes the stream at the end
        // of the last picture in presentation order.
        if (last && streamEnd_ > 0 && file_.DurationsAreDecodeSteps()) {
            packet->duration = av_rescale_q(streamEnd_, kHns, file_.TimeBase()) - dts;
        }
        return file_.Write(packet);
    }

    std::mutex mutex_;
    // All below with mutex_.
    State state_ = State::Configuring;
    OutputFile file_;
    H264Encoder encoder_;
    OutputFormat output_;
    bool hasStream_ = false;
    bool hasInput_ = false;
    LONG inputStride_ = 0;
    int pinnedEffort_ = -1;   // set by the encoding parameters, or -1
    int pinnedThreads_ = 0;   // set by the encoding parameters, or 0
    LONGLONG firstTime_ = 0;  // the first sample's time (its picture held until the second)
    bool anyWritten_ = false;
    int64_t lastFileTime_ = 0;   // in the container's time base
    int64_t firstFileTime_ = 0;  // in the container's time base
    uint64_t samplesWritten_ = 0;
    bool keySeen_ = false;
    LONGLONG lastKeyTime_ = 0;
    LONGLONG streamEnd_ = 0;  // end of the latest sample, 0 if its duration is unknown
    bool anyPacket_ = false;
    int64_t lastFileDts_ = 0;                 // in the container's time base
    std::map<LONGLONG, LONGLONG> durations_;  // time -> duration of samples not yet written
    std::vector<BYTE> scratch_;
};

}  // namespace
}  // namespace tsmf

HRESULT MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream,
                                  IMFAttributes* /*pAttributes*/,
                                  IMFSinkWriter** ppSinkWriter) try {
    if (!ppSinkWriter) return E_POINTER;
    *ppSinkWriter = nullptr;
    if (pByteStream) return E_NOTIMPL;
    if (!pwszOutputURL || !*pwszOutputURL) return E_INVALIDARG;
    if (!tsmf::PlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    auto writer = ComPtr<tsmf::SinkWriter>::Attach(new (std::nothrow) tsmf::SinkWriter());
    if (!writer) return E_OUTOFMEMORY;
    HRESULT hr = writer->Create(TsUtf16ToUtf8(pwszOutputURL));
    if (FAILED(hr)) return hr;
    *ppSinkWriter = writer.Detach();
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}
