// Media types and plain attribute stores: MFCreateMediaType, MFCreateAttributes.
#include <new>

#include "attribute_store.h"
#include "tsmf/guids.h"
#include "tsmf/platform.h"

namespace tsmf {
namespace {

// Both factories below hand out objects built on AttributesImpl; a media type adds only a named
// read of one key to that shared store.
class MediaType final
    : public AttributesImpl<tscom::Implements<IMFMediaType, IID_IMFMediaType, IID_IMFAttributes>> {
  public:
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override {
        // The major type has no field of its own: it is whatever the store holds under this key.
        return store_.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }
};

class Attributes final
    : public AttributesImpl<tscom::Implements<IMFAttributes, IID_IMFAttributes>> {};

}  // namespace
}  // namespace tsmf

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
    if (!ppMFType) return E_POINTER;
    *ppMFType = new (std::nothrow) tsmf::MediaType();
    // When the nothrow new fails, the caller's pointer has already been overwritten with null.
    return *ppMFType ? S_OK : E_OUTOFMEMORY;
}

// The initial size is ignored, so any value, zero included, gives the same empty store.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
    if (!ppMFAttributes) return E_POINTER;
    *ppMFAttributes = new (std::nothrow) tsmf::Attributes();
    return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
