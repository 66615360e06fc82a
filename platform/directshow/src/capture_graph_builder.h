// The capture graph builder: finds a source's pins by category and media type and connects
// them to a host's filters, through a smart tee for a source that has no preview pin.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/capture_interfaces.h>

#include <mutex>

namespace tsds {

// RenderStream with PIN_CATEGORY_CAPTURE or PIN_CATEGORY_PREVIEW on a filter whose capture pin
// has no preview pin beside it puts a smart tee behind the capture pin (once; a later call
// finds it) and renders from the tee's "Capture" or "Preview" output; a preview rendered that
// way answers VFW_S_NOPREVIEWPIN. A compressor (any filter with an input and an output) is
// connected between the pin and the renderer; with no renderer the pin is left to the graph's
// Render. The filters must be in the builder's graph. Files (SetOutputFileName, AllocCapFile,
// CopyCaptureFile) and ControlStream are not offered: E_NOTIMPL.
//
// Thread-safe: mutex_ guards the graph; the graph does its own locking.
class CaptureGraphBuilder final
    : public tscom::ComObject<tscom::Implements<ICaptureGraphBuilder2, IID_ICaptureGraphBuilder2>> {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // Once: a second graph gives E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) override;
    // The graph set, or a new one of the runtime that the builder keeps from then on.
    HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) override;
    HRESULT STDMETHODCALLTYPE SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile,
                                                IBaseFilter** ppf,
                                                IFileSinkFilter** ppSink) override;
    // With a category: the matching output pins of pf first, then pf; without: pf, then each of
    // its pins. Then the filters downstream of pf's output pins, nearest first.
    HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType,
                                            IBaseFilter* pf, REFIID riid, void** ppint) override;
    HRESULT STDMETHODCALLTYPE RenderStream(const GUID* pCategory, const GUID* pType,
                                           IUnknown* pSource, IBaseFilter* pfCompressor,
                                           IBaseFilter* pfRenderer) override;
    HRESULT STDMETHODCALLTYPE ControlStream(const GUID* pCategory, const GUID* pType,
                                            IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                                            REFERENCE_TIME* pstop, WORD wStartCookie,
                                            WORD wStopCookie) override;
    HRESULT STDMETHODCALLTYPE AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) override;
    HRESULT STDMETHODCALLTYPE CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew,
                                              int fAllowEscAbort,
                                              IAMCopyCaptureFileProgress* pCallback) override;
    // The num-th pin (from 0) of pSource (a filter, or a pin that is then the only candidate)
    // with direction pindir, category and major type where given, unconnected when asked.
    // E_FAIL when there is none.
    HRESULT STDMETHODCALLTYPE FindPin(IUnknown* pSource, PIN_DIRECTION pindir,
                                      const GUID* pCategory, const GUID* pType, BOOL fUnconnected,
                                      int num, IPin** ppPin) override;

  private:
    CaptureGraphBuilder() = default;
    ~CaptureGraphBuilder() override = default;

    // The pin to render from for the category (possibly a tee's output); *viaTee tells.
    HRESULT SourcePin(IGraphBuilder* graph, const GUID* pCategory, const GUID* pType,
                      IUnknown* pSource, ComPtr<IPin>* out, bool* viaTee);
    // The capture pin's tee: the one it already feeds, or a new one added and connected.
    HRESULT TeeBehind(IGraphBuilder* graph, IPin* capturePin, ComPtr<IBaseFilter>* tee);

    std::mutex mutex_;
    ComPtr<IGraphBuilder> graph_;  // guarded by mutex_
};

}  // namespace tsds
