// Fixtures of the text overlay suites: the module loaded by path, a source of uniform frames,
// a grabber callback that keeps a copy of each frame, a graph source -> overlay -> grabber,
// pixel access in picture coordinates, and the label box measured with the imaging layer.
#pragma once

#include <tessaro/text_additor.h>
#include <tsbase/streams.h>
#include <tsgdiplus/gdiplus.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "category_entries.h"
#include "child_process.h"
#include "filter_module.h"
#include "grabber_callback.h"
#include "graph_helpers.h"
#include "registry_helpers.h"
#include "temp_registry.h"

namespace tstest {

// The text overlay module, loaded for the test's lifetime.
class TextWriterModule : public FilterModule {
  public:
    TextWriterModule();
    // A new overlay filter through the module's class factory.
    HRESULT CreateOverlay(ComPtr<IBaseFilter>* filter) const;
};

// A video type of the given subtype and size with its bit count; 16-bit RGB565 types carry
// BI_BITFIELDS (with the 5-6-5 masks behind the header when withMasks is true).
CMediaType FrameType(const GUID& subtype, LONG width, LONG height, bool withMasks = false);

// A source whose every frame is filled with one byte value; its buffers are cbBuffer bytes
// (the type's sample size when 0), all of them filled.
class PatternSource;
class PatternStream : public CSourceStream {
  public:
    PatternStream(HRESULT* phr, PatternSource* filter);
    HRESULT GetMediaType(CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

    CMediaType offered;
    BYTE fill = 0x80;
    LONG cbBuffer = 0;
    LONG endAt = -1;  // frames before the stream ends; -1 for no end
    LONG next = 0;    // streaming thread only

  protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
};

class PatternSource : public CSource {
  public:
    explicit PatternSource(HRESULT* phr);
    PatternStream* stream = nullptr;  // owned by CSource
};

// Keeps a copy of every frame's whole buffer; check, when set, runs on the streaming thread
// for each frame before it is kept.
class FrameGrabber final : public GrabberCallback {
  public:
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;

    std::vector<std::vector<BYTE>> Frames();
    bool WaitFor(size_t n);  // up to 10 s
    bool keep = true;        // false: frames are only checked (or only counted), not kept

    std::function<void(const std::vector<BYTE>&)> check;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<BYTE>> frames_;
    size_t count_ = 0;
};

// A graph of the runtime: pattern source (in this process) -> overlay (from the module) ->
// sample grabber.
class OverlayChain {
  public:
    explicit OverlayChain(const TextWriterModule& module, const CMediaType& type);
    ~OverlayChain();
    // Adds and connects the filters with the source's type.
    HRESULT Build();
    // Runs until the source has sent n frames, then stops; the frames the grabber kept.
    std::vector<std::vector<BYTE>> Run(LONG n);

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    PatternSource* source = nullptr;  // one reference held here
    ComPtr<IBaseFilter> overlay;
    ComPtr<ITextAdditor> text;
    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    FrameGrabber frames;
};

// One frame of a kept input header, addressed from the picture's top-left corner.
class Picture {
  public:
    Picture(const BITMAPINFOHEADER& header, const std::vector<BYTE>& bytes);
    LONG Width() const { return width_; }
    LONG Height() const { return height_; }
    // The pixel as 0x00RRGGBB (16-bit pixels widened to 8 bits a channel).
    DWORD At(LONG x, LONG y) const;
    // The raw bytes of the pixel, for comparisons across formats.
    uint32_t Raw(LONG x, LONG y) const;

  private:
    const BYTE* Pixel(LONG x, LONG y) const;
    const std::vector<BYTE>& bytes_;
    LONG width_, height_, stride_, bytesPerPixel_;
    bool bottomUp_, is565_;
};

// The box the imaging layer measures for text in the font (points), from (x, y), with no
// string format.
Gdiplus::RectF MeasureLabel(const WCHAR* text, const WCHAR* font, float size, INT style, float x,
                            float y);

// Pixels whose centres lie inside the box.
struct PixelBox {
    LONG left, top, right, bottom;  // right and bottom exclusive
};
PixelBox CoveredPixels(const Gdiplus::RectF& box);

// Collects debug output while alive.
class DebugCapture {
  public:
    DebugCapture();
    ~DebugCapture();
    std::vector<std::string> Lines();

  private:
    static void Hook(const char* text, void* context);
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tstest
