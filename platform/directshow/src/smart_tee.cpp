// The smart tee: a capture output with every sample as it came and a preview output without
// time stamps, both over the upstream's buffers.
#include "smart_tee.h"

#include <tscom/entry_point.h>
#include <tscom/runtime.h>
#include <tscom/strings.h>
#include <tsdshow/classes.h>
#include <tsdshow/errors.h>

#include <cstring>
#include <new>

#include "enumerators.h"

namespace tsds {

// A sample over the buffer of an upstream sample, which it keeps until its last release. It
// carries no time stamps; everything else reads through to the upstream sample.
class SmartTee::PreviewSample final
    : public tscom::ComObject<tscom::Implements<IMediaSample, IID_IMediaSample>> {
  public:
    explicit PreviewSample(IMediaSample* inner) : inner_(inner) {
        // Kept apart from the upstream sample, so that SetActualDataLength on the preview side
        // does not change the length the capture side sees.
        length_ = inner->GetActualDataLength();
    }

    // This is the upstream's memory, not a copy: a write through it would show in the capture
    // stream as well.
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override {
        return inner_->GetPointer(ppBuffer);
    }
    LONG STDMETHODCALLTYPE GetSize() override { return inner_->GetSize(); }
    // Fails even when the upstream sample has times. A renderer then has no time to wait for and
    // shows the sample on arrival.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return inner_->IsSyncPoint(); }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG lLen) override {
        // The upper limit is inclusive: with a 4096-byte buffer, 4096 is taken and 4097 refused.
        if (lLen < 0 || lLen > inner_->GetSize()) return VFW_E_BUFFER_OVERFLOW;
        length_ = lLen;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
        return inner_->GetMediaType(ppMediaType);
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  private:
    ~PreviewSample() override = default;

    ComPtr<IMediaSample> inner_;
    LONG length_ = 0;  // only the downstream's thread touches it
};

// The input pin; reference counting and lifetime are the filter's.
class SmartTee::InputPin final : public RuntimeInputPin {
  public:
    explicit InputPin(SmartTee* filter) : RuntimeInputPin(filter, u"Input"), filter_(filter) {}

    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override {
        return pmt ? S_OK : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                         double dRate) override;
    // The tee asks for no particular count of buffers.
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

  private:
    HRESULT Deliver(IMediaSample* sample) override { return filter_->PassOn(sample); }

    SmartTee* filter_;
};

// An output pin; reference counting and lifetime are the filter's.
class SmartTee::OutputPin final : public RuntimePin<> {
  public:
    OutputPin(SmartTee* filter, const char16_t* name, bool preview)
        : RuntimePin(filter, name, PINDIR_OUTPUT), filter_(filter), preview_(preview) {}

    // IPin. Connects with the input's type; a type given must agree with it where it is
    // specified (major type, subtype).
    HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override {
        if (!pReceivePin) return E_POINTER;
        MediaType type;
        ComPtr<IMemAllocator> allocator;
        BOOL readOnly = TRUE;
        {
            // What is needed from the input is copied under the lock in one go. The peer is then
            // called without it, since it may query this pin in turn, for example through
            // ConnectionMediaType, which takes the same lock.
            std::lock_guard<std::mutex> lock(filter_->filterLock_);
            if (connected_) return VFW_E_ALREADY_CONNECTED;
            if (filter_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
            // The input must be connected first, as an output has no type or allocator of its own.
            if (!filter_->input_->Connected()) return VFW_E_NOT_CONNECTED;
            HRESULT hr = type.Set(filter_->input_->Type());
            if (FAILED(hr)) return hr;
            allocator = filter_->input_->Allocator();
            // Both outputs hand on the same memory, so the preview peer is told it is read-only
            // whatever the upstream said.
            readOnly = preview_ ? TRUE : filter_->input_->ReadOnly();
        }
        if (pmt && !Agrees(*pmt, type.Get())) return VFW_E_TYPE_NOT_ACCEPTED;
        PIN_DIRECTION dir;
        if (FAILED(pReceivePin->QueryDirection(&dir)) || dir != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        ComPtr<IMemInputPin> mem;
        // Fetched before ReceiveConnection, so that a peer without it is refused with nothing to
        // undo.
        if (FAILED(pReceivePin->QueryInterface(IID_IMemInputPin, mem.AsVoidOut())) || !mem)
            return E_NOINTERFACE;
        // The peer is offered the input's full type, not pmt, which may leave parts open.
        HRESULT hr = pReceivePin->ReceiveConnection(this, &type.Get());
        if (FAILED(hr)) return hr;
        if (allocator) {
            hr = mem->NotifyAllocator(allocator.Get(), readOnly);
            if (FAILED(hr)) {
                // The peer has already accepted the connection, so its half must be undone; this
                // pin has recorded nothing yet.
                pReceivePin->Disconnect();
                return hr;
            }
        }
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        connected_ = ComPtr<IPin>(pReceivePin);
        mem_ = std::move(mem);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
        return VFW_E_INVALID_DIRECTION;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        // Both are declared ahead of the guard, so the peer's references are released once
        // filterLock_ is free.
        ComPtr<IPin> peer;
        ComPtr<IMemInputPin> mem;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        if (filter_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (!connected_) return S_FALSE;
        peer = std::move(connected_);
        mem = std::move(mem_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override {
        if (!pPin) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        *pPin = connected_.Get();
        if (!*pPin) return VFW_E_NOT_CONNECTED;
        (*pPin)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
        if (!pmt) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        if (!connected_) {
            std::memset(pmt, 0, sizeof(*pmt));
            return VFW_E_NOT_CONNECTED;
        }
        return CopyMediaType(pmt, filter_->input_->Type());
    }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override {
        if (!pmt) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        if (!filter_->input_->Connected()) return S_FALSE;
        return Agrees(*pmt, filter_->input_->Type()) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        const bool have = filter_->input_->Connected();
        *ppEnum = new (std::nothrow)
            MediaTypeEnumerator(have ? &filter_->input_->Type() : nullptr, have ? 1 : 0);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }
    // These calls travel downstream and belong on input pins, so an output refuses them.
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
        return E_UNEXPECTED;
    }

    // The connected peer and its sample interface (null when unconnected). Any thread.
    ComPtr<IPin> Peer() {
        // The counted copy lets the caller use the peer unlocked and keeps it alive if Disconnect
        // runs meanwhile.
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        return connected_;
    }
    ComPtr<IMemInputPin> PeerInput() {
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        return mem_;
    }

  private:
    // A type agrees with the input's when the major type and subtype it names are the input's.
    static bool Agrees(const AM_MEDIA_TYPE& asked, const AM_MEDIA_TYPE& have) {
        // A null GUID leaves that part open: a type with a null major type and a set subtype is
        // judged by the subtype alone. The format block is not compared.
        if (asked.majortype != GUID_NULL && asked.majortype != have.majortype) return false;
        if (asked.subtype != GUID_NULL && asked.subtype != have.subtype) return false;
        return true;
    }

    SmartTee* filter_;
    const bool preview_;
    // Guarded by the filter's filterLock_:
    ComPtr<IPin> connected_;
    ComPtr<IMemInputPin> mem_;
};

HRESULT SmartTee::InputPin::EndOfStream() {
    // Capture is told before preview. The peers' results are ignored, so an error from one branch
    // does not keep the other from hearing of the end.
    for (OutputPin* out : {filter_->capture_.get(), filter_->preview_.get()}) {
        if (auto peer = out->Peer()) peer->EndOfStream();
    }
    return S_OK;
}

HRESULT SmartTee::InputPin::BeginFlush() {
    {
        // The flag goes up before the peers are told, so Receive turns new samples away while they
        // discard theirs. receiveLock_ must not be taken here: a Receive blocked downstream may
        // hold it, and the peers' BeginFlush is what frees it.
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        filter_->flushing_ = true;
    }
    for (OutputPin* out : {filter_->capture_.get(), filter_->preview_.get()}) {
        if (auto peer = out->Peer()) peer->BeginFlush();
    }
    return S_OK;
}

HRESULT SmartTee::InputPin::EndFlush() {
    // The reverse order of BeginFlush: the peers leave their flush first, since a sample admitted
    // earlier could reach one that is still flushing.
    for (OutputPin* out : {filter_->capture_.get(), filter_->preview_.get()}) {
        if (auto peer = out->Peer()) peer->EndFlush();
    }
    std::lock_guard<std::mutex> lock(filter_->filterLock_);
    filter_->flushing_ = false;
    return S_OK;
}

HRESULT SmartTee::InputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    for (OutputPin* out : {filter_->capture_.get(), filter_->preview_.get()}) {
        if (auto peer = out->Peer()) peer->NewSegment(tStart, tStop, dRate);
    }
    return S_OK;
}

SmartTee::SmartTee()
    : RuntimeFilter(CLSID_SmartTee),
      input_(std::make_unique<InputPin>(this)),
      capture_(std::make_unique<OutputPin>(this, u"Capture", false)),
      preview_(std::make_unique<OutputPin>(this, u"Preview", true)) {
    // EnumPins lists the pins in this order. The names must equal those given to the pins
    // themselves: QueryId reports the pin's, while FindPin searches these.
    AddPin(input_.get(), u"Input");
    AddPin(capture_.get(), u"Capture");
    AddPin(preview_.get(), u"Preview");
}

// Defined here because the pin classes are complete only in this file, and destroying the owning
// pointers needs their full types.
SmartTee::~SmartTee() = default;

// The constructor allocates the pins and may throw. No exception may cross a COM call, so the
// handler turns it into an HRESULT.
HRESULT SmartTee::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) SmartTee(), riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT SmartTee::PassOn(IMediaSample* sample) {
    // The capture stream first, as it came; its result is the upstream's.
    HRESULT hr = S_OK;
    if (auto mem = capture_->PeerInput()) hr = mem->Receive(sample);
    // Preview is served even if capture failed, and its own result is dropped, so a preview error
    // does not reach the upstream.
    if (auto mem = preview_->PeerInput()) {
        // Attach takes over the reference the new object starts with. Once copy goes out of scope,
        // only references the peer took keep the sample, and with it the upstream buffer, in use.
        ComPtr<IMediaSample> copy =
            ComPtr<IMediaSample>::Attach(new (std::nothrow) PreviewSample(sample));
        // Running out of memory costs one preview sample, not the capture stream.
        if (copy) mem->Receive(copy.Get());
    }
    return hr;
}

HRESULT SmartTee::Stop() {
    {
        // The state is set first so that new Receive calls are refused, and filterLock_ is freed
        // before receiveLock_ is taken. Receive takes receiveLock_ first, so holding filterLock_
        // while waiting for it here could deadlock.
        std::lock_guard<std::mutex> lock(filterLock_);
        if (state_ == State_Stopped) return S_OK;
        state_ = State_Stopped;
    }
    // Wait for a sample being passed on; the downstream filters are already stopped, so it
    // returns promptly.
    std::lock_guard<std::mutex> receive(receiveLock_);
    return S_OK;
}

HRESULT SmartTee::Pause() {
    std::lock_guard<std::mutex> lock(filterLock_);
    // Starting from stopped clears a flush that never ended; from running, a flush in progress is
    // kept.
    if (state_ == State_Stopped) flushing_ = false;
    state_ = State_Paused;
    return S_OK;
}

// May be entered straight from stopped, hence the same reset as in Pause. The start time goes
// unused, as the tee schedules nothing.
HRESULT SmartTee::Run(REFERENCE_TIME) {
    std::lock_guard<std::mutex> lock(filterLock_);
    if (state_ == State_Stopped) flushing_ = false;
    state_ = State_Running;
    return S_OK;
}

}  // namespace tsds
