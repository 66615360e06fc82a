// Hand-made filters, pins and samples that drive the graph runtime without the base classes:
// they log every state change, connect with one fixed media type and hand in samples.
#pragma once

#include <tsdshow/dshow.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_dshow {

// A thread-safe list of "filter:call" lines.
class CallLog {
  public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Hands over the lines and empties the list under one lock, so a line added from another
    // thread lands either in this result or in the next one, never in both.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A video type with a VIDEOINFOHEADER of the given subtype and size; the format block is
// owned by the object.
class VideoType {
  public:
    VideoType(const GUID& subtype, LONG width, LONG height, WORD bits) {
        // Zeroing first leaves the fields not set below, such as pUnk and the source and target
        // rectangles, in a defined empty state.
        std::memset(&mt_, 0, sizeof(mt_));
        std::memset(&vih_, 0, sizeof(vih_));
        vih_.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih_.bmiHeader.biWidth = width;
        vih_.bmiHeader.biHeight = height;
        vih_.bmiHeader.biPlanes = 1;
        vih_.bmiHeader.biBitCount = bits;
        // DIBSIZE reads the width, height and bit count, so those must be set before this line.
        // For 8 x 8 at 24 bits a row is 24 bytes, already a multiple of four, and the image is 8 *
        // 24 = 192 bytes.
        vih_.bmiHeader.biSizeImage = DIBSIZE(vih_.bmiHeader);
        mt_.majortype = MEDIATYPE_Video;
        mt_.subtype = subtype;
        mt_.bFixedSizeSamples = TRUE;
        mt_.lSampleSize = vih_.bmiHeader.biSizeImage;
        mt_.formattype = FORMAT_VideoInfo;
        mt_.cbFormat = sizeof(vih_);
        // Points into this same object, not at memory from the COM allocator. The format block
        // must not be freed by a user of the type, and the object has to outlive every pointer to
        // it.
        mt_.pbFormat = reinterpret_cast<BYTE*>(&vih_);
    }
    // A copied object would still have its pbFormat aimed at the header inside the original, so
    // copying is ruled out.
    VideoType(const VideoType&) = delete;
    const AM_MEDIA_TYPE* Get() const { return &mt_; }
    AM_MEDIA_TYPE* Get() { return &mt_; }

  private:
    AM_MEDIA_TYPE mt_;
    VIDEOINFOHEADER vih_;
};

// A media sample over its own buffer.
class TestSample final : public IMediaSample {
  public:
    explicit TestSample(size_t size) : buffer_(size) {}
    static ComPtr<TestSample> Make(size_t size) {
        // A new sample starts with one reference. Attach takes that one over without adding
        // another, so the sample dies when its last holder lets go.
        return ComPtr<TestSample>::Attach(new TestSample(size));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** pp) override {
        *pp = buffer_.data();
        return S_OK;
    }
    // The capacity of the buffer. The number of valid bytes is kept apart in length_ and stays 0
    // until SetActualDataLength is called.
    LONG STDMETHODCALLTYPE GetSize() override { return LONG(buffer_.size()); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        if (!timed_) return VFW_E_SAMPLE_TIME_NOT_SET;
        *s = start_;
        *e = end_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        // A null start marks the sample as untimed, and GetTime then fails even though the old
        // values are still stored. A start without an end sets the start and keeps the previous
        // end.
        timed_ = s != nullptr;
        if (s) start_ = *s;
        if (e) end_ = *e;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG l) override {
        // The length may be anything from 0 up to the capacity. For a 100-byte buffer, 100 is
        // accepted while 101 and -1 are refused, and a refusal leaves the earlier length in place.
        if (l < 0 || size_t(l) > buffer_.size()) return VFW_E_BUFFER_OVERFLOW;
        length_ = l;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** pp) override {
        *pp = nullptr;
        // S_FALSE with a null pointer is the usual answer for "same type as before", so a receiver
        // keeps using the type from the connection.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

    // Direct access for filling or checking the bytes. Writing here does not change the actual
    // data length, and resizing the vector can invalidate a pointer handed out by GetPointer.
    std::vector<BYTE>& Buffer() { return buffer_; }
    ULONG Refs() const { return refs_; }

  private:
    // Private, so a sample cannot live on the stack or be deleted from outside. Release is the way
    // it ends.
    ~TestSample() = default;
    std::atomic<ULONG> refs_{1};
    std::vector<BYTE> buffer_;
    LONG length_ = 0;
    bool timed_ = false;
    REFERENCE_TIME start_ = 0, end_ = 0;
};

// The pin needs the filter's members and the filter creates pins, so the pin methods that look
// inside the filter are defined below both classes.
class TestFilter;

// A pin of a TestFilter. An output pin offers the filter's media type; an input pin takes any
// type of the same major type. Counts references with its filter.
class TestPin final : public IPin {
  public:
    TestPin(TestFilter* filter, PIN_DIRECTION dir, std::u16string name)
        : filter_(filter), dir_(dir), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector,
                                                const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override {
        *pPin = peer_.Get();
        // The output is already null at this point, so a caller that ignores the error still finds
        // no stale pointer. When connected, the caller receives a reference of its own.
        if (!*pPin) return VFW_E_NOT_CONNECTED;
        (*pPin)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* d) override {
        *d = dir_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
        return S_OK;
    }

    // The last type this pin connected with (output pins), and how many connections it made.
    GUID lastSubtype = GUID_NULL;
    // Counts successful connections on either side and is not reset by Disconnect, so a
    // reconnection shows up as 2.
    int connects = 0;

  private:
    // A plain pointer, since the filter owns its pins and outlives them. A counted one would make
    // the filter keep itself alive.
    TestFilter* filter_;
    PIN_DIRECTION dir_;
    std::u16string name_;
    // A reference to the other pin counts on that pin's filter. Two connected filters therefore
    // keep each other alive until the pins are disconnected.
    ComPtr<IPin> peer_;
};

// Logs "name:Stop", "name:Pause", "name:Run" and keeps what the graph gave it.
class TestFilter final : public IBaseFilter {
  public:
    TestFilter(CallLog* log, std::string name, int inputs, int outputs)
        : log_(log), name_(std::move(name)) {
        // Inputs are added first, so pin indexes run through the inputs and then the outputs. With
        // 1 input and 2 outputs, Pin(0) is In0, Pin(1) is Out0 and Pin(2) is Out1. The number is a
        // single character, which suits indexes 0 to 9.
        for (int i = 0; i < inputs; ++i)
            pins_.push_back(
                std::make_unique<TestPin>(this, PINDIR_INPUT, u"In" + std::u16string(1, u'0' + i)));
        for (int i = 0; i < outputs; ++i)
            pins_.push_back(std::make_unique<TestPin>(this, PINDIR_OUTPUT,
                                                      u"Out" + std::u16string(1, u'0' + i)));
    }
    static ComPtr<TestFilter> Make(CallLog* log, std::string name, int inputs, int outputs) {
        return ComPtr<TestFilter>::Attach(new TestFilter(log, std::move(name), inputs, outputs));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // These interfaces form one inheritance chain ending in IBaseFilter, so the same pointer
        // serves them all.
        if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter ||
            riid == IID_IPersist) {
            *ppv = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        // This also destroys the pins. It is sound because references to a pin are counted here,
        // so none can be left when the count reaches zero.
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* c) override {
        *c = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return Log("Stop", State_Stopped); }
    HRESULT STDMETHODCALLTYPE Pause() override { return Log("Pause", State_Paused); }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
        runStart = start;
        return Log("Run", State_Running);
    }
    // Answers at once and ignores the timeout, because state changes here are complete when the
    // call returns.
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* s) override {
        *s = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* c) override {
        clock = ComPtr<IReferenceClock>(c);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** c) override {
        *c = clock.Get();
        if (*c) (*c)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        StringCchCopyW(info->achName, MAX_FILTER_NAME, graphName.c_str());
        info->pGraph = graph;
        // The caller owns this reference and must release it. A filter outside a graph reports
        // null and adds none.
        if (graph) graph->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* g, LPCWSTR name) override {
        // Stored without a reference, as DirectShow asks of filters: the graph holds its filters,
        // so a counted pointer back would form a cycle that is never released. A null name becomes
        // an empty one.
        graph = g;
        graphName = name ? name : u"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // Borrowed pointer without an added reference, valid while the filter lives. The index is not
    // checked and must be below the total number of pins.
    TestPin* Pin(size_t i) { return pins_[i].get(); }

    // Pause answers this (for example VFW_S_CANT_CUE or a failure).
    HRESULT pauseResult = S_OK;
    FILTER_STATE state = State_Stopped;
    ComPtr<IReferenceClock> clock;
    IFilterGraph* graph = nullptr;
    std::u16string graphName;
    // Stays at -1 until Run is called, so a test can tell "never run" from a start time of 0.
    REFERENCE_TIME runStart = -1;
    AM_MEDIA_TYPE* offered = nullptr;  // what output pins offer; null: a plain video type
    HRESULT acceptResult = S_OK;       // what input pins answer to a connection

  private:
    ~TestFilter() = default;
    HRESULT Log(const char* call, FILTER_STATE s) {
        // Logged before the result is decided, so a Pause that fails still appears in the log. A
        // null log turns logging off.
        if (log_) log_->Add(name_ + ":" + call);
        // A failing pause leaves the old state in place. A success code such as VFW_S_CANT_CUE
        // goes on to change the state to paused and is still returned to the caller.
        if (s == State_Paused && FAILED(pauseResult)) return pauseResult;
        state = s;
        return s == State_Paused ? pauseResult : S_OK;
    }

    std::atomic<ULONG> refs_{1};
    CallLog* log_;
    std::string name_;
    std::vector<std::unique_ptr<TestPin>> pins_;
};

inline HRESULT TestPin::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
inline ULONG TestPin::AddRef() {
    // A pin has no count of its own: holding a pin means holding its filter, so the pair lives and
    // dies together.
    return filter_->AddRef();
}
inline ULONG TestPin::Release() {
    return filter_->Release();
}

inline HRESULT TestPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (dir_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    // Static, so the type stays valid for the rest of the program and a receiver may look at it
    // after this call has returned.
    static const VideoType plain(MEDIASUBTYPE_RGB24, 8, 8, 24);
    // The type passed in wins, then the one the filter offers, then the plain 8 x 8 RGB24 type.
    const AM_MEDIA_TYPE* mt = pmt ? pmt : (filter_->offered ? filter_->offered : plain.Get());
    // The other side is asked before anything is stored here, so a refusal leaves this pin
    // unconnected and its counter unchanged. On success the input pin has already recorded its own
    // end of the connection.
    HRESULT hr = pReceivePin->ReceiveConnection(this, mt);
    if (FAILED(hr)) return hr;
    peer_ = ComPtr<IPin>(pReceivePin);
    lastSubtype = mt->subtype;
    ++connects;
    return S_OK;
}

inline HRESULT TestPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE*) {
    if (dir_ != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    // Lets a test make the input refuse a connection. Checked before the peer is stored, so after
    // a refusal the pin is free for another attempt.
    if (FAILED(filter_->acceptResult)) return filter_->acceptResult;
    peer_ = ComPtr<IPin>(pConnector);
    ++connects;
    return S_OK;
}

inline HRESULT TestPin::Disconnect() {
    if (!peer_) return S_FALSE;
    // Clears this end alone. The other pin keeps its reference until Disconnect is called on it as
    // well.
    peer_.Reset();
    return S_OK;
}

inline HRESULT TestPin::QueryPinInfo(PIN_INFO* pInfo) {
    pInfo->pFilter = filter_;
    // The filter pointer goes out with a reference that the caller has to release.
    filter_->AddRef();
    pInfo->dir = dir_;
    StringCchCopyW(pInfo->achName, MAX_PIN_NAME, name_.c_str());
    return S_OK;
}

// Enumerates the filter's pins (a snapshot, as the runtime's own enumerators do).
class TestPinEnum final : public IEnumPins {
  public:
    explicit TestPinEnum(std::vector<IPin*> pins) : pins_(std::move(pins)) {
        // Loops over the member, since the parameter has been moved from by now. Each reference
        // also holds the filter, so the pins stay valid even if the caller drops the filter during
        // enumeration.
        for (IPin* p : pins_) p->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG n, IPin** out, ULONG* fetched) override {
        ULONG got = 0;
        while (got < n && pos_ < pins_.size()) {
            out[got] = pins_[pos_++];
            // The caller owns one reference for each pin it receives, separate from those the
            // enumerator holds.
            out[got++]->AddRef();
        }
        if (fetched) *fetched = got;
        // S_FALSE signals a short batch. With 3 pins and n = 2, the first call returns 2 pins and
        // S_OK, and the second returns 1 pin and S_FALSE.
        return got == n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }

  private:
    ~TestPinEnum() {
        // Gives back the references taken in the constructor. Pins handed out by Next carry their
        // own and are not affected.
        for (IPin* p : pins_) p->Release();
    }
    std::atomic<ULONG> refs_{1};
    std::vector<IPin*> pins_;
    size_t pos_ = 0;
};

inline HRESULT TestFilter::EnumPins(IEnumPins** ppEnum) {
    std::vector<IPin*> pins;
    // Plain pointers are enough here, because the enumerator adds its references while the filter
    // is still alive. The new enumerator starts with one reference, which passes to the caller.
    for (auto& p : pins_) pins.push_back(p.get());
    *ppEnum = new TestPinEnum(std::move(pins));
    return S_OK;
}

// Creates a built-in class through CoCreateInstance, as a host does.
template <typename I>
ComPtr<I> Create(REFCLSID clsid, REFIID iid) {
    // Has to come before the creation call, so that the class id can be resolved to a built-in
    // class.
    TsRegisterDirectShowClasses();
    ComPtr<I> p;
    // The result code is not returned. If creation fails, the pointer stays null, so a test should
    // check it before use.
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.AsVoidOut());
    return p;
}

}  // namespace testing_dshow
