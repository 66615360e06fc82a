// The TsTextWriter module: its class table, the filter's setup data and its registration exports.
#include <tessaro/text_additor.h>
#include <tsbase/streams.h>

#include "text_overlay.h"

namespace {

// Makes the text filter creatable and registrable: g_Templates ties its class id to
// CTextOverlay::CreateInstance and the setup data, and both exports hand over to
// AMovieDllRegisterServer2.
constexpr const WCHAR* kFilterName = WSTR("Tessaro Text Writer Filter");

// The null subtype registers video of any kind; CheckInputType narrows it when pins connect.
const AMOVIESETUP_MEDIATYPE sudPinTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};

const AMOVIESETUP_PIN sudPins[] = {
    {WSTR("Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudPinTypes},
    {WSTR("Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudPinTypes},
};

// The 2 must match the number of entries in sudPins.
const AMOVIESETUP_FILTER sudTextWriter = {&CLSID_TsTextWriter, kFilterName, MERIT_NORMAL, 2,
                                          sudPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_TsTextWriter, CTextOverlay::CreateInstance, nullptr, &sudTextWriter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
