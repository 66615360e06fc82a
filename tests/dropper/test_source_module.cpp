// A filter module serving the test counter source, so that a graph can be built from
// registered modules only.
#include <tsbase/streams.h>

#include <new>

#include "test_filters.h"
#include "test_source_ids.h"

namespace {

// The class factory calls this through g_Templates. The constructor reports its own errors through
// phr, but after a failed allocation no constructor has run, so the error is set here.
CUnknown* CreateCounterSource(LPUNKNOWN outer, HRESULT* phr) {
    auto* source = new (std::nothrow) tstest::CounterSource(phr, outer, CLSID_TsTestCounterSource);
    if (!source && phr) *phr = E_OUTOFMEMORY;
    return source;
}

const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN sudPins[] = {
    {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudTypes}};
// MERIT_DO_NOT_USE keeps the filter out of automatic graph building; a graph gets it only by
// asking for its CLSID.
const AMOVIESETUP_FILTER sudSource = {&CLSID_TsTestCounterSource, u"Tessaro Test Counter Source",
                                      MERIT_DO_NOT_USE, 1, sudPins};

}  // namespace

// Read by both the class factory and AMovieDllRegisterServer2; g_cTemplates must match its number
// of entries.
CFactoryTemplate g_Templates[] = {{u"Tessaro Test Counter Source", &CLSID_TsTestCounterSource,
                                   CreateCounterSource, nullptr, &sudSource}};
int g_cTemplates = 1;

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
