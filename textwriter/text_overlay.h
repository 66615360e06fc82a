// CTextOverlay: an in-place transform filter that draws a text label on a filled box into
// every uncompressed RGB video frame.
#pragma once

#include <tessaro/text_additor.h>
#include <tsbase/streams.h>

#include <memory>

// Every frame is drawn in its own sample buffer with one consistent label state; no imaging
// object outlives the frame it was made for. A sample whose buffer is smaller than the frame
// the input format describes passes on untouched.
//
// Locks: m_lock guards the label state. It is the innermost lock: Transform takes it inside
// the base class's receive lock, and nothing else is locked while it is held.
class CTextOverlay : public CTransInPlaceFilter, public ITextAdditor {
  public:
    // Creation function of the module's factory template.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    // ITextAdditor, then the base class's interfaces.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ~CTextOverlay() override;

    // The uncompressed RGB video rule, under the lock: S_OK or E_FAIL.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    // Input: keeps the format block (and the colour masks behind it); the header must have 15,
    // 16, 24 or 32 bits per pixel (E_FAIL otherwise). Connecting thread, without the lock.
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    // Draws the label into the sample. Streaming thread, under the lock for the whole frame.
    HRESULT Transform(IMediaSample* pSample) override;

    // ITextAdditor: values are stored unchecked; a null string gives E_POINTER and changes
    // nothing. Any thread; each call waits for a frame being drawn.
    HRESULT STDMETHODCALLTYPE SetText(const WCHAR* pszText, LONG x, LONG y, DWORD color) override;
    HRESULT STDMETHODCALLTYPE ClearText() override;
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(DWORD color) override;
    HRESULT STDMETHODCALLTYPE SetFont(const WCHAR* pszFontName, LONG size, LONG style) override;

  private:
    CTextOverlay(LPUNKNOWN pUnk, HRESULT* phr);

    // True when a buffer of cbBuffer bytes holds the whole frame of the kept header.
    bool FrameFits(LONG cbBuffer) const;
    // The GDI+ pixel format of the connected frames, or 0 for a layout GDI+ cannot draw on
    // (16 bits: BI_RGB is 555, BI_BITFIELDS 555 or 565; 32 bits: BI_RGB or 8-8-8 masks).
    INT FramePixelFormat() const;

    ULONG_PTR m_gdiplusToken = 0;
    // Format of the input connection and the colour masks for BI_BITFIELDS headers; written
    // only while the pins connect, when no frame flows.
    VIDEOINFOHEADER m_inputFormat{};
    DWORD m_bitfieldMasks[3] = {};
    std::unique_ptr<WCHAR[]> m_pszText;      // null: frames pass untouched; with m_lock
    DWORD m_textColor = 0;                   // with m_lock
    float m_fontSize = 0;                    // points; with m_lock
    LONG m_fontStyle = 0;                    // with m_lock
    LONG m_x = 0;                            // with m_lock
    LONG m_y = 0;                            // with m_lock
    std::unique_ptr<WCHAR[]> m_pszFontName;  // null: nothing is drawn; with m_lock
    CCritSec m_lock;
    DWORD m_backgroundColor = 0;  // with m_lock
};
