// Fixtures of the dropper suites.
#include "dropper_test_support.h"

#include <stdlib.h>

#include <chrono>
#include <cstring>

namespace tstest {

// ---- module ----

DropperModule::DropperModule() {
    TsRegisterDirectShowClasses();
    module_ = LoadLibraryA(DROPPER_MODULE);
    if (!module_) return;
    getClassObject_ =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module_, "DllCanUnloadNow"));
}

DropperModule::~DropperModule() {
    if (module_) FreeLibrary(module_);
}

HRESULT DropperModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
    return getClassObject_ ? getClassObject_(clsid, riid, ppv) : E_UNEXPECTED;
}

HRESULT DropperModule::CanUnloadNow() const {
    return canUnloadNow_ ? canUnloadNow_() : E_UNEXPECTED;
}

HRESULT DropperModule::CreateDropper(ComPtr<IBaseFilter>* filter) const {
    ComPtr<IClassFactory> factory;
    HRESULT hr = GetClassObject(CLSID_TsDropper, IID_IClassFactory, factory.AsVoidOut());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, filter->AsVoidOut());
}

// ---- grabber callback ----

HRESULT GrabberRecorder::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT GrabberRecorder::SampleCB(double, IMediaSample* sample) {
    Grabbed g{};
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    g.length = sample->GetActualDataLength();
    if (p && g.length >= 4) std::memcpy(&g.number, p, sizeof g.number);
    g.sample = sample;
    g.timeResult = sample->GetTime(&g.start, &g.end);
    g.syncPoint = sample->IsSyncPoint() == S_OK;
    g.bytesIntact = true;
    for (LONG i = 4; i < g.length; ++i) {
        if (p[i] != BYTE(g.number & 0xFF)) g.bytesIntact = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    grabbed_.push_back(g);
    cv_.notify_all();
    return S_OK;
}

std::vector<Grabbed> GrabberRecorder::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grabbed_;
}

std::vector<LONG> GrabberRecorder::Numbers() {
    std::vector<LONG> n;
    for (const Grabbed& g : Snapshot()) n.push_back(g.number);
    return n;
}

size_t GrabberRecorder::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grabbed_.size();
}

bool GrabberRecorder::WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return grabbed_.size() >= n; });
}

// ---- chain ----

DropperChain::DropperChain(const DropperModule& module) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph.AsVoidOut());
    if (graph) {
        graph.As(IID_IMediaControl, &control);
        graph.As(IID_IMediaEventEx, &events);
    }
    HRESULT hr = S_OK;
    source = new CounterSource(&hr);
    source->NonDelegatingAddRef();
    if (SUCCEEDED(module.CreateDropper(&dropper))) dropper.As(IID_IFrameDropper, &interval);
    CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     grabberFilter.AsVoidOut());
    if (grabberFilter) {
        grabberFilter.As(IID_ISampleGrabber, &grabber);
        grabber->SetCallback(&recorder, 0);
    }
}

DropperChain::~DropperChain() {
    if (control) control->Stop();
    if (grabber) grabber->SetCallback(nullptr, 0);
    if (graph) {
        graph->RemoveFilter(grabberFilter.Get());
        graph->RemoveFilter(dropper.Get());
        graph->RemoveFilter(source);
    }
    events.Reset();
    control.Reset();
    graph.Reset();
    grabber.Reset();
    grabberFilter.Reset();
    interval.Reset();
    dropper.Reset();
    source->NonDelegatingRelease();
}

HRESULT DropperChain::Build(bool connect) {
    if (!graph || !control || !events || !dropper || !interval || !grabber) return E_FAIL;
    HRESULT hr = graph->AddFilter(source, u"Counter Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(dropper.Get(), u"Dropper");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(grabberFilter.Get(), u"Grabber");
    if (FAILED(hr) || !connect) return hr;
    hr = ConnectSource(&source->stream->offered);
    if (FAILED(hr)) return hr;
    return ConnectGrabber();
}

HRESULT DropperChain::ConnectSource(const AM_MEDIA_TYPE* pmt) {
    return graph->ConnectDirect(SourcePin(), DropperPin(PINDIR_INPUT), pmt);
}

HRESULT DropperChain::ConnectGrabber() {
    return graph->ConnectDirect(DropperPin(PINDIR_OUTPUT), GrabberPin(), nullptr);
}

HRESULT DropperChain::RunUntil(LONG endAt) {
    source->stream->endAt = endAt;
    HRESULT hr = control->Run();
    if (FAILED(hr)) return hr;
    LONG code = 0;
    hr = events->WaitForCompletion(10000, &code);
    HRESULT stop = control->Stop();
    if (FAILED(hr)) return hr;
    if (code != EC_COMPLETE) return E_FAIL;
    return stop;
}

void DropperChain::Drain() {
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        seen.push_back({code, p1, p2});
        events->FreeEventParams(code, p1, p2);
    }
}

std::vector<LONG> DropperChain::Events() {
    Drain();
    std::vector<LONG> codes;
    for (const Event& e : seen) codes.push_back(e.code);
    return codes;
}

int DropperChain::EventCount(LONG code) {
    int n = 0;
    for (LONG c : Events()) n += c == code;
    return n;
}

IPin* DropperChain::SourcePin() const {
    return source->stream;
}

namespace {
IPin* FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf()))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        // The filter keeps its pins alive; the tests borrow them.
        pin->Release();
        if (d == dir) return pin;
    }
    return nullptr;
}
}  // namespace

IPin* DropperChain::DropperPin(PIN_DIRECTION dir) const {
    return FindPinByDirection(dropper.Get(), dir);
}

IPin* DropperChain::GrabberPin() const {
    return FindPinByDirection(grabberFilter.Get(), PINDIR_INPUT);
}

// ---- registry ----

TempRegistry::TempRegistry() : path_(dir_.File("registry.db")) {
    setenv("TS_REGISTRY", path_.c_str(), 1);
}

TempRegistry::~TempRegistry() {
    unsetenv("TS_REGISTRY");
}

std::u16string RegString(const std::u16string& key, const WCHAR* name, bool* found) {
    if (found) *found = false;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
    WCHAR buf[2048];
    DWORD cb = sizeof buf;
    DWORD type = 0;
    LONG r = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    if (found) *found = true;
    return std::u16string(buf);
}

bool RegKeyExists(const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(h);
    return true;
}

std::vector<CategoryEntry> CategoryEntries(REFCLSID category) {
    std::vector<CategoryEntry> entries;
    ComPtr<ICreateDevEnum> devEnum;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devEnum.AsVoidOut()))) {
        return entries;
    }
    ComPtr<IEnumMoniker> monikers;
    if (devEnum->CreateClassEnumerator(category, monikers.ReleaseAndGetAddressOf(), 0) != S_OK) {
        return entries;
    }
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Attach(m);
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsVoidOut()))) {
            continue;
        }
        CategoryEntry e{};
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) {
            e.name = v.bstrVal;
        }
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(u"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
            TsGuidFromString(v.bstrVal, &e.clsid);
        }
        VariantClear(&v);
        entries.push_back(e);
    }
    return entries;
}

int RunRegsvr(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {TSREGSVR};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, 30000, out);
}

std::u16string DropperClassKey() {
    return u"CLSID\\" + TsGuidToWString(CLSID_TsDropper);
}

}  // namespace tstest
