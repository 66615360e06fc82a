// A stand-in for the frame dropper module whose filter starts once: its second start from
// stopped fails, as in a graph that cannot run again after the recorder stopped it.
#include <tessaro/frame_dropper.h>
#include <tsbase/streams.h>

#include <new>

namespace {

// Forwards every sample; IFrameDropper takes any interval and ignores it.
class CStartsOnce : public CTransInPlaceFilter, public IFrameDropper {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
        auto* filter = new (std::nothrow) CStartsOnce(pUnk, phr);
        if (!filter && phr) *phr = E_OUTOFMEMORY;
        return filter;
    }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFrameDropper) return GetInterface(static_cast<IFrameDropper*>(this), ppv);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckInputType(const CMediaType* mtIn) override {
        return mtIn && mtIn->majortype == MEDIATYPE_Video ? S_OK : E_FAIL;
    }
    HRESULT Transform(IMediaSample*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFrameInterval(LONG) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Pause() override {
        {
            CAutoLock lock(&m_csFilter);
            if (m_State == State_Stopped && ++m_starts > 1) return E_FAIL;
        }
        return CTransInPlaceFilter::Pause();
    }

  private:
    CStartsOnce(LPUNKNOWN pUnk, HRESULT* phr)
        : CTransInPlaceFilter(NAME("Starts Once"), pUnk, CLSID_TsDropper, phr, true) {}

    int m_starts = 0;  // with m_csFilter
};

const AMOVIESETUP_MEDIATYPE sudPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_PIN sudPins[] = {
    {WSTR("Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudPinTypes},
    {WSTR("Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudPinTypes},
};
const AMOVIESETUP_FILTER sudFilter = {&CLSID_TsDropper, WSTR("Starts Once"), MERIT_DO_NOT_USE, 2,
                                      sudPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {WSTR("Starts Once"), &CLSID_TsDropper, CStartsOnce::CreateInstance, nullptr, &sudFilter},
};
int g_cTemplates = 1;

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
