// The null renderer.
#include "null_renderer.h"

#include <tscom/entry_point.h>
#include <tsdshow/classes.h>

#include <new>

namespace tsds {

// Creates the filter for COM callers, refusing aggregation and turning any exception into an
// HRESULT, and gives the base class its CLSID and pin name.
HRESULT NullRenderer::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) NullRenderer, riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

NullRenderer::NullRenderer() : RenderFilter(CLSID_NullRenderer, u"In") {}

}  // namespace tsds
