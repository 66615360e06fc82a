// CipCameraFilter: the network camera source filter ("Tessaro IP Camera") with one capture pin.
#pragma once

#include <tessaro/mjpg_filter.h>
#include <tsbase/streams.h>

class CMjpgClientStream;

// The filter URL is stored for IMJpgFilter only; the camera connection follows the pin's
// settings. Locks: the filter URL is guarded by the filter state lock (CSource).
class CipCameraFilter : public CSource,
                        public ISpecifyPropertyPages,
                        public IMJpgFilter,
                        public IAMFilterMiscFlags {
  public:
    // Creation function of the module's factory template.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    // IMJpgFilter, ISpecifyPropertyPages, IAMFilterMiscFlags, then the CSource interfaces.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ~CipCameraFilter() override;

    // ISpecifyPropertyPages: the "IP Camera" page.
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

    // IMJpgFilter. GetUrl copies the filter URL (empty until set); SetUrl refuses a string that
    // does not fit the capacity with E_INVALIDARG and keeps the old one.
    HRESULT STDMETHODCALLTYPE GetUrl(WCHAR* pszUrl) override;
    HRESULT STDMETHODCALLTYPE SetUrl(const WCHAR* pszUrl) override;

    // Running -> paused also holds the capture pin's deliveries (a live source sends nothing
    // while its graph is paused).
    HRESULT STDMETHODCALLTYPE Pause() override;

    // IAMFilterMiscFlags: a source.
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  private:
    CipCameraFilter(LPUNKNOWN pUnk, HRESULT* phr);

    WCHAR m_szUrl[TS_CAMERA_URL_CAPACITY] TS_GUARDED_BY(m_cStateLock) = {};
};
