// The null renderer: takes any media type and discards every sample.
#pragma once

#include "render_filter.h"

namespace tsds {

// Its pin is "In". Samples are dropped as they arrive; nothing waits for their presentation
// time.
class NullRenderer final : public RenderFilter {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

  private:
    NullRenderer();
    ~NullRenderer() override = default;
    bool AcceptsType(const AM_MEDIA_TYPE&) override { return true; }
    HRESULT OnSample(IMediaSample*) override { return S_OK; }
};

}  // namespace tsds
