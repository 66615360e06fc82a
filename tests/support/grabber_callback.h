// A base for the sample grabber callbacks of the suites: IUnknown for an object the test owns.
#pragma once

#include <tsdshow/dshow.h>

#include <atomic>

namespace tstest {

// The test owns the object (usually a member of its fixture); the grabber's references are
// counted but never delete it, so it must outlive the grabber or be cleared from it first.
// Subclasses implement SampleCB; BufferCB is not used.
class GrabberCallback : public ISampleGrabberCB {
  public:
    virtual ~GrabberCallback() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace tstest
