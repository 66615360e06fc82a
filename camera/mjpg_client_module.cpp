// The TsMjpgClient module: its class table, the filter's setup data and its registration
// exports (the filter also as a video capture source, "Tessaro IP Camera").
#include <tessaro/mjpg_filter.h>
#include <tsbase/streams.h>
#include <tscom/unknown.h>

#include "ip_cam_properties.h"
#include "ip_cam_stream_properties.h"
#include "ip_camera_filter.h"

namespace {

// Describes the module's COM classes to the DirectShow base classes and registers or unregisters
// them. The class table drives both object creation and the general registration; the two exports
// then add or remove a second entry under the video capture category. This name is also the
// instance name of that entry, so both exports must use the same one.
constexpr const WCHAR* kFilterName = WSTR("Tessaro IP Camera");

// A null subtype registers the pin for video of any subtype; the actual formats are settled by
// CheckMediaType at connection.
const AMOVIESETUP_MEDIATYPE sudPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};

const AMOVIESETUP_PIN sudPins[] = {
    {WSTR("Capture"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudPinTypes},
};

// This merit keeps automatic graph building from picking the filter; an application has to choose
// it.
const AMOVIESETUP_FILTER sudIpCamera = {&CLSID_TsMjpgClient, kFilterName, MERIT_DO_NOT_USE, 1,
                                        sudPins};

// The calling thread must already have COM initialised.
HRESULT CreateMapper(ComPtr<IFilterMapper2>* mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            mapper->AsVoidOut());
}

}  // namespace

// The base classes find this table and g_cTemplates by name. The property pages carry no setup
// data, so they are registered as COM classes but not as filters.
CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_TsMjpgClient, CipCameraFilter::CreateInstance, nullptr, &sudIpCamera},
    {WSTR("IP Camera"), &CLSID_TsIpCamProperties, CipCamProperties::CreateInstance, nullptr,
     nullptr},
    {WSTR("Stream"), &CLSID_TsIpCamStreamProperties, CipCamStreamProperties::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    ComPtr<IFilterMapper2> mapper;
    hr = CreateMapper(&mapper);
    if (FAILED(hr)) return hr;
    REGFILTER2 rf2{};
    // Version 1 selects the REGFILTERPINS member of the structure's union, the one filled below.
    rf2.dwVersion = 1;
    rf2.dwMerit = MERIT_DO_NOT_USE;
    rf2.cPins = 1;
    // The setup pin record has REGFILTERPINS's layout (with a const name).
    rf2.rgPins = reinterpret_cast<const REGFILTERPINS*>(sudPins);
    hr = mapper->RegisterFilter(CLSID_TsMjpgClient, kFilterName, nullptr,
                                &CLSID_VideoInputDeviceCategory, kFilterName, &rf2);
    return hr;
}

STDAPI DllUnregisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    if (FAILED(hr)) return hr;
    ComPtr<IFilterMapper2> mapper;
    hr = CreateMapper(&mapper);
    if (FAILED(hr)) return hr;
    hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, kFilterName, CLSID_TsMjpgClient);
    return hr;
}
