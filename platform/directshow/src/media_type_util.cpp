// Copying and freeing media type records inside the runtime.
#include "media_type_util.h"

#include <tscom/runtime.h>

#include <cstring>

namespace tsds {

// Copies and frees AM_MEDIA_TYPE records together with the format block and the pUnk reference
// they own. CopyMediaType and FreeMediaType handle the contents, CreateMediaType and
// DeleteMediaType add a task-memory record around them, and MediaType keeps one such copy as a
// member.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src) {
    *dst = src;
    if (src.cbFormat != 0 && src.pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
        if (!dst->pbFormat) {
            // The plain assignment left src's pointers in dst; freeing dst later would release
            // what src owns.
            std::memset(dst, 0, sizeof(*dst));
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src.pbFormat, src.cbFormat);
    } else {
        // A size without a block, or a block of size 0, becomes an empty format.
        dst->pbFormat = nullptr;
        dst->cbFormat = 0;
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& src) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    if (FAILED(CopyMediaType(mt, src))) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

MediaType::MediaType() {
    std::memset(&mt_, 0, sizeof(mt_));
}

MediaType::~MediaType() {
    Clear();
}

HRESULT MediaType::Set(const AM_MEDIA_TYPE& src) {
    // Copied first, so a failure keeps the old value and src may be this object's own record.
    AM_MEDIA_TYPE copy;
    HRESULT hr = CopyMediaType(&copy, src);
    if (FAILED(hr)) return hr;
    Clear();
    mt_ = copy;
    set_ = true;
    return S_OK;
}

void MediaType::Clear() {
    if (set_) FreeMediaType(mt_);
    std::memset(&mt_, 0, sizeof(mt_));
    set_ = false;
}

}  // namespace tsds
