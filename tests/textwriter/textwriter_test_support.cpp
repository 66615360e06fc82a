// Fixtures of the text overlay suites.
#include "textwriter_test_support.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace tstest {

// ---- module ----

TextWriterModule::TextWriterModule() : FilterModule(TEXTWRITER_MODULE) {}

// The reference goes straight into the caller's pointer, which owns it on success.
HRESULT TextWriterModule::CreateOverlay(ComPtr<IBaseFilter>* filter) const {
    return Create(CLSID_TsTextWriter, IID_IBaseFilter, filter->AsVoidOut());
}

// ---- types and source ----

CMediaType FrameType(const GUID& subtype, LONG width, LONG height, bool withMasks) {
    // Subtypes other than RGB24 and RGB32 count as 16 bits, which covers RGB555 and RGB565.
    WORD bits = subtype == MEDIASUBTYPE_RGB24 ? 24 : subtype == MEDIASUBTYPE_RGB32 ? 32 : 16;
    // RGB565 is marked BI_BITFIELDS even without masks. Picture relies on this mark to tell it
    // from RGB555, which has the same bit count.
    const bool bitfields = subtype == MEDIASUBTYPE_RGB565;
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    // The three masks follow the header directly, adding 12 bytes to the format block; biSize
    // still gives the plain header's size.
    const ULONG cb = sizeof(VIDEOINFOHEADER) + (withMasks ? 3 * sizeof(DWORD) : 0);
    BYTE* block = mt.AllocFormatBuffer(cb);
    std::memset(block, 0, cb);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
    // In units of 100 ns this is 40 ms, or 25 frames a second, the same step that FillBuffer uses
    // for its time stamps.
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = bitfields ? BI_BITFIELDS : BI_RGB;
    // This needs width, height and bit count set first. 160 x 120 at 24 bits gives rows of 480
    // bytes and 57600 bytes in all.
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    if (withMasks) {
        const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(block + sizeof(VIDEOINFOHEADER), masks, sizeof masks);
    }
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

PatternStream::PatternStream(HRESULT* phr, PatternSource* filter)
    : CSourceStream(NAME("pattern stream"), phr, filter, u"Out") {}

// The offered type must be set before the pins are connected; OverlayChain's constructor does so.
HRESULT PatternStream::GetMediaType(CMediaType* pmt) {
    return pmt->Set(offered);
}

// A positive cbBuffer replaces the frame size, so a test can offer buffers too short for a frame
// or with spare bytes behind it. An allocator that grants less than was asked for fails the
// connection.
HRESULT PatternStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    const LONG size = cbBuffer > 0 ? cbBuffer : LONG(offered.GetSampleSize());
    request->cBuffers = 2;
    request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT PatternStream::FillBuffer(IMediaSample* sample) {
    // S_FALSE tells the base class that the stream is over; it then sends the end-of-stream that
    // OverlayChain::Run waits for.
    if (next == endAt) return S_FALSE;
    BYTE* p = nullptr;
    HRESULT hr = sample->GetPointer(&p);
    if (FAILED(hr)) return hr;
    // The whole buffer is filled, not just the picture, so that tests can see a write behind the
    // frame.
    std::memset(p, fill, size_t(sample->GetSize()));
    sample->SetActualDataLength(sample->GetSize());
    // Frames follow each other without gaps: frame 2 runs from 800000 to 1200000.
    REFERENCE_TIME start = REFERENCE_TIME(next) * 400000, end = start + 400000;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    ++next;
    return S_OK;
}

PatternSource::PatternSource(HRESULT* phr)
    : CSource(NAME("pattern source"), nullptr, CLSID_NULL, phr) {
    // The pin adds itself to the source in its base constructor, and CSource deletes its pins when
    // it is destroyed, so stream needs no delete here.
    stream = new PatternStream(phr, this);
}

// ---- grabber callback ----

HRESULT FrameGrabber::SampleCB(double, IMediaSample* sample) {
    // Runs on the streaming thread. The copy takes the buffer's full size rather than the data
    // length, which keeps bytes behind the frame visible. check is called without the lock and
    // before the count goes up, so once WaitFor(n) succeeds, n checks have finished.
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return S_OK;
    std::vector<BYTE> frame;
    if (keep || check) frame.assign(p, p + sample->GetSize());
    if (check) check(frame);
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep) frames_.push_back(std::move(frame));
    ++count_;
    cv_.notify_all();
    return S_OK;
}

// Returns a copy made under the lock, so the caller can read it while more frames arrive.
std::vector<std::vector<BYTE>> FrameGrabber::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

// Counts samples even when keep is off; false when fewer than n have come within 10 seconds.
bool FrameGrabber::WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
}

// ---- chain ----

OverlayChain::OverlayChain(const TextWriterModule& module, const CMediaType& type) {
    NewGraph(&graph, &control, &events);
    HRESULT hr = S_OK;
    source = new PatternSource(&hr);
    // A new base-class object starts with a count of 0. This reference keeps source alive when the
    // graph lets go of it, so the raw pointer stays valid until the destructor.
    source->NonDelegatingAddRef();
    source->stream->offered = type;
    // On failure overlay and text stay empty, and Build() reports that as E_FAIL.
    if (SUCCEEDED(module.CreateOverlay(&overlay))) overlay.As(IID_ITextAdditor, &text);
    NewGrabber(&frames, &grabberFilter, &grabber);
}

OverlayChain::~OverlayChain() {
    // The graph is stopped and emptied before any reference goes, so no streaming thread still
    // uses the filters. The source's own reference is released last.
    StopAndEmpty(graph.Get(), control.Get(), grabber.Get(),
                 {grabberFilter.Get(), overlay.Get(), source});
    events.Reset();
    control.Reset();
    graph.Reset();
    grabber.Reset();
    grabberFilter.Reset();
    text.Reset();
    overlay.Reset();
    source->NonDelegatingRelease();
}

HRESULT OverlayChain::Build() {
    if (!graph || !control || !events || !overlay || !text || !grabber) return E_FAIL;
    HRESULT hr = graph->AddFilter(source, u"Pattern Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(overlay.Get(), u"Overlay");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(grabberFilter.Get(), u"Grabber");
    if (SUCCEEDED(hr)) {
        // The source side is connected with the exact type under test. The overlay's output passes
        // no type and leaves it to the two pins to agree.
        hr = graph->ConnectDirect(source->stream, OnlyPin(overlay.Get(), PINDIR_INPUT),
                                  &source->stream->offered);
    }
    if (SUCCEEDED(hr)) {
        hr = graph->ConnectDirect(OnlyPin(overlay.Get(), PINDIR_OUTPUT),
                                  OnlyPin(grabberFilter.Get(), PINDIR_INPUT), nullptr);
    }
    return hr;
}

// The stream's counters are reset before the graph starts, since its thread reads them. The
// grabber's frames are not cleared, so results add up: Run(2) followed by Run(1) returns 3 frames.
// After a timeout, the frames received so far are returned.
std::vector<std::vector<BYTE>> OverlayChain::Run(LONG n) {
    source->stream->next = 0;
    source->stream->endAt = n;
    if (FAILED(control->Run())) return {};
    LONG code = 0;
    events->WaitForCompletion(10000, &code);
    control->Stop();
    return frames.Frames();
}

// ---- pictures ----

Picture::Picture(const BITMAPINFOHEADER& header, const std::vector<BYTE>& bytes)
    : bytes_(bytes),
      width_(header.biWidth),
      height_(header.biHeight < 0 ? -header.biHeight : header.biHeight),
      stride_(LONG(((header.biWidth * header.biBitCount + 31) & ~31) / 8)),
      bytesPerPixel_(header.biBitCount / 8),
      bottomUp_(header.biHeight > 0),
      is565_(header.biCompression == BI_BITFIELDS) {}

// y counts from the top of the picture. In a bottom-up frame 120 rows high, y 0 is stored row 119.
// Rows are padded to 4 bytes: 93 pixels of 24 bits take 279 bytes, and the stride is 280.
const BYTE* Picture::Pixel(LONG x, LONG y) const {
    const LONG row = bottomUp_ ? height_ - 1 - y : y;
    return bytes_.data() + size_t(row) * stride_ + size_t(x) * bytesPerPixel_;
}

// Copying just the pixel's bytes into a zeroed value avoids unaligned reads and leaves the unused
// high bytes 0, so results compare directly with a fill value built the same way.
uint32_t Picture::Raw(LONG x, LONG y) const {
    uint32_t v = 0;
    std::memcpy(&v, Pixel(x, y), bytesPerPixel_);
    return v;
}

// Gives 0xRRGGBB for each layout; the fourth byte of RGB32 is dropped. 16-bit channels are
// stretched to 0..255 with integer division, so 31 becomes 255 and 16 becomes 131.
DWORD Picture::At(LONG x, LONG y) const {
    const uint32_t v = Raw(x, y);
    if (bytesPerPixel_ >= 3) return v & 0xFFFFFF;
    DWORD r, g, b;
    if (is565_) {
        r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        r = r * 255 / 31, g = g * 255 / 63, b = b * 255 / 31;
    } else {
        r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        r = r * 255 / 31, g = g * 255 / 31, b = b * 255 / 31;
    }
    return (r << 16) | (g << 8) | b;
}

// Measures with GDI+ itself, through a small bitmap that only supplies a graphics context. The
// zero-sized layout sets the origin and no limit on width, so long texts stay on one line. The box
// is all zero when GDI+ does not start.
Gdiplus::RectF MeasureLabel(const WCHAR* text, const WCHAR* font, float size, INT style, float x,
                            float y) {
    using namespace Gdiplus;
    RectF box(0, 0, 0, 0);
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    if (GdiplusStartup(&token, &input, nullptr) != Ok) return box;
    GpBitmap* bitmap = nullptr;
    GpGraphics* graphics = nullptr;
    GpFontFamily* family = nullptr;
    GpFont* gpFont = nullptr;
    GdipCreateBitmapFromScan0(8, 8, 0, PixelFormat24bppRGB, nullptr, &bitmap);
    GdipGetImageGraphicsContext(bitmap, &graphics);
    GdipCreateFontFamilyFromName(font, nullptr, &family);
    GdipCreateFont(family, size, style, UnitPoint, &gpFont);
    const RectF layout(x, y, 0, 0);
    GdipMeasureString(graphics, text, lstrlenW(text), gpFont, &layout, nullptr, &box, nullptr,
                      nullptr);
    // GDI+ objects must be deleted before GdiplusShutdown.
    if (gpFont) GdipDeleteFont(gpFont);
    if (family) GdipDeleteFontFamily(family);
    if (graphics) GdipDeleteGraphics(graphics);
    if (bitmap) GdipDisposeImage(bitmap);
    GdiplusShutdown(token);
    return box;
}

// Right and bottom are exclusive. A left edge of 25.6 gives 26, because the centre of pixel 25
// lies before it; a right edge of 60.2 gives 60, so pixel 59 is the last one covered.
PixelBox CoveredPixels(const Gdiplus::RectF& box) {
    // Pixel i is covered when i + 0.5 lies in [left, right).
    auto first = [](float edge) { return LONG(std::ceil(edge - 0.5f)); };
    return {first(box.X), first(box.Y), first(box.X + box.Width), first(box.Y + box.Height)};
}

// ---- debug output ----

DebugCapture::DebugCapture() {
    TsSetDebugOutputHook(&DebugCapture::Hook, this);
}

DebugCapture::~DebugCapture() {
    // The hook is cleared, not set back to an earlier one, so two captures must not overlap.
    TsSetDebugOutputHook(nullptr, nullptr);
}

// A plain function pointer carries no object, so the capture comes back through context. The lock
// is needed because filters can write from the streaming thread while the test calls Lines().
void DebugCapture::Hook(const char* text, void* context) {
    auto* self = static_cast<DebugCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(text);
}

std::vector<std::string> DebugCapture::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

}  // namespace tstest
