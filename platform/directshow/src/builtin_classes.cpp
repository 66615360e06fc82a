// Puts the runtime's classes into CoCreateInstance's built-in table when the library loads.
#include <tscom/runtime.h>
#include <tsdshow/classes.h>

#include <mutex>

#include "capture_graph_builder.h"
#include "device_enumerator.h"
#include "filter_graph.h"
#include "filter_mapper.h"
#include "null_renderer.h"
#include "sample_grabber.h"
#include "smart_tee.h"
#include "system_clock.h"

void TsRegisterDirectShowClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        TsRegisterBuiltinClass(CLSID_SystemClock, &tsds::SystemClock::Create);
        TsRegisterBuiltinClass(CLSID_FilterGraph, &tsds::FilterGraph::Create);
        TsRegisterBuiltinClass(CLSID_FilterMapper2, &tsds::FilterMapper::Create);
        TsRegisterBuiltinClass(CLSID_SystemDeviceEnum, &tsds::DeviceEnumerator::Create);
        TsRegisterBuiltinClass(CLSID_SampleGrabber, &tsds::SampleGrabber::Create);
        TsRegisterBuiltinClass(CLSID_NullRenderer, &tsds::NullRenderer::Create);
        TsRegisterBuiltinClass(CLSID_SmartTee, &tsds::SmartTee::Create);
        TsRegisterBuiltinClass(CLSID_CaptureGraphBuilder2, &tsds::CaptureGraphBuilder::Create);
    });
}

namespace {

// Registration at load time, so that a host linking the library needs no call of its own.
const struct Registrar {
    Registrar() { TsRegisterDirectShowClasses(); }
} g_registrar;

}  // namespace
