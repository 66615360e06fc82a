// The input-only filter shared by the sample grabber and the null renderer.
#include "render_filter.h"

#include <tsdshow/errors.h>

namespace tsds {

// The filter's one input pin; reference counting and lifetime are the filter's.
class RenderFilter::InputPin final : public RuntimeInputPin {
  public:
    InputPin(RenderFilter* filter, const char16_t* name)
        : RuntimeInputPin(filter, name), filter_(filter) {}

    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override {
        if (!pmt) return E_POINTER;
        return filter_->AcceptsType(*pmt) ? S_OK : S_FALSE;
    }
    // While paused, the end is only remembered and Run posts it later. completeSent_ is set under
    // the lock, so EndOfStream and Run cannot both post for the same end, and the event itself is
    // sent after the lock is released.
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(filter_->filterLock_);
            if (filter_->state_ == State_Stopped) return VFW_E_WRONG_STATE;
            if (filter_->flushing_) return S_FALSE;
            filter_->endOfStream_ = true;
            if (filter_->state_ == State_Running && !filter_->completeSent_) {
                filter_->completeSent_ = true;
                post = true;
            }
        }
        if (post) filter_->PostComplete();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override {
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        filter_->flushing_ = true;
        // Forgetting the end lets samples in again after the flush. EndFlush then clears
        // completeSent_, so a stream that ends again after a seek posts a second EC_COMPLETE.
        filter_->endOfStream_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndFlush() override {
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        filter_->flushing_ = false;
        filter_->completeSent_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return filter_->ReceiveCanBlock(); }

  private:
    bool Accepts(const AM_MEDIA_TYPE& mt) override { return filter_->AcceptsType(mt); }
    // Once the end is recorded, samples are refused until a flush or a start from stopped clears
    // it.
    HRESULT AdmitLocked() override {
        return filter_->endOfStream_ ? VFW_E_SAMPLE_REJECTED_EOS : S_OK;
    }
    HRESULT Deliver(IMediaSample* sample) override { return filter_->OnSample(sample); }

    RenderFilter* filter_;
};

RenderFilter::RenderFilter(const CLSID& clsid, const char16_t* pinName)
    : ComExtend(clsid), pin_(std::make_unique<InputPin>(this, pinName)) {
    AddPin(pin_.get(), pinName);
}

// Defined here because the unique_ptr needs the complete InputPin type to delete it, and the
// header only declares that class.
RenderFilter::~RenderFilter() = default;

HRESULT RenderFilter::Stop() {
    ComPtr<IMemAllocator> allocator;
    {
        std::lock_guard<std::mutex> lock(filterLock_);
        // A repeated Stop returns at once, without decommitting or waiting for a sample.
        if (state_ == State_Stopped) return S_OK;
        state_ = State_Stopped;
        // The reference is taken under the lock and used after it is released, so the allocator
        // stays alive through Decommit even if the pin lets go of it meanwhile.
        allocator = pin_->Allocator();
    }
    // Let an upstream thread blocked in GetBuffer go, then wait for a sample in progress.
    if (allocator) allocator->Decommit();
    std::lock_guard<std::mutex> receive(receiveLock_);
    return S_OK;
}

HRESULT RenderFilter::Pause() {
    std::lock_guard<std::mutex> lock(filterLock_);
    // Only a start from stopped resets the stream state. Pausing a running filter keeps
    // completeSent_, so going from run to pause and back to run does not post EC_COMPLETE twice.
    if (state_ == State_Stopped) {
        endOfStream_ = false;
        completeSent_ = false;
        flushing_ = false;
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT RenderFilter::Run(REFERENCE_TIME) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(filterLock_);
        // Coming straight from stopped, endOfStream_ is cleared here, so the check below can only
        // succeed after a pause.
        if (state_ == State_Stopped) {
            endOfStream_ = false;
            completeSent_ = false;
            flushing_ = false;
        }
        state_ = State_Running;
        // A stream that ended while paused completes when the run begins.
        if (endOfStream_ && !completeSent_) {
            completeSent_ = true;
            post = true;
        }
    }
    if (post) PostComplete();
    return S_OK;
}

ULONG RenderFilter::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

void RenderFilter::PostComplete() {
    // The cast picks the IBaseFilter base first, because with several interface bases the address
    // of this may differ from the pointer that receivers expect.
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

HRESULT RenderFilter::ConnectionType(AM_MEDIA_TYPE* mt) {
    return pin_->ConnectionMediaType(mt);
}

}  // namespace tsds
