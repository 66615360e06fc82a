// The smart tee: one input, a "Capture" output that passes every sample on as it came, and a
// "Preview" output that passes the same pictures without time stamps.
#pragma once

#include <tsdshow/filter_interfaces.h>
#include <tsdshow/graph_interfaces.h>
#include <tsdshow/sample_interfaces.h>

#include <memory>

#include "runtime_filter.h"

namespace tsds {

// The outputs deliver the upstream's own samples: the capture output the very sample, the
// preview output a sample of its own over the same buffer, which keeps the upstream's sample
// (and so one of its buffers) until the preview's downstream lets it go. A source must
// therefore grant the tee more than one buffer. The preview's result never stops the capture
// stream, and a preview output whose downstream refused a sample gets the next one again.
//
// Both outputs connect only once the input is connected, with the input's type, and hand
// their downstream the upstream's allocator (read-only on the preview output).
//
// The locks are RuntimeFilter's: the connections are guarded by its filterLock_, and Stop returns
// only once no sample is being passed on.
class SmartTee final : public RuntimeFilter {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // IMediaFilter. The pins are "Input", "Capture" and "Preview", in that order.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

  private:
    class InputPin;
    class OutputPin;
    class PreviewSample;
    friend class InputPin;
    friend class OutputPin;

    SmartTee();
    ~SmartTee() override;

    // Upstream streaming thread, receiveLock_ held.
    HRESULT PassOn(IMediaSample* sample);

    std::unique_ptr<InputPin> input_;
    std::unique_ptr<OutputPin> capture_;
    std::unique_ptr<OutputPin> preview_;
};

}  // namespace tsds
