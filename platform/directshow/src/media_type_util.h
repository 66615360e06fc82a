// Copying and freeing media type records inside the runtime (the base classes have their own
// public helpers; these stay internal so the two never clash).
#pragma once

#include <tsdshow/media_types.h>

namespace tsds {

// Deep copy: the format block is new task memory, pUnk gets a reference. E_OUTOFMEMORY leaves
// *dst zeroed.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src);
// Frees the format block and releases pUnk; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// A task-memory record holding a deep copy (for IEnumMediaTypes::Next), or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE& src);
// Frees a record from CreateMediaType and what it holds.
void DeleteMediaType(AM_MEDIA_TYPE* mt);

// Owns one media type record.
class MediaType {
  public:
    MediaType();
    ~MediaType();
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;

    HRESULT Set(const AM_MEDIA_TYPE& src);
    void Clear();
    const AM_MEDIA_TYPE& Get() const { return mt_; }
    bool IsSet() const { return set_; }

  private:
    AM_MEDIA_TYPE mt_;
    bool set_ = false;
};

}  // namespace tsds
