// Control interface of the text overlay filter, and the filter's class identifier.
#pragma once

#ifdef _WIN32
// The interface and identifiers as widl makes them from tessaro/tessaro.idl.
#include <tessaro/tessaro_interfaces.h>
#else
#include <tscom/unknown.h>

DEFINE_GUID(IID_ITextAdditor, 0x815E13F8, 0xDCEC, 0x40CC, 0xB1, 0xA7, 0x25, 0xE3, 0x6C, 0xB8, 0x63,
            0xCE);
// "Tessaro Text Writer Filter".
DEFINE_GUID(CLSID_TsTextWriter, 0xBEBA05E3, 0x47B1, 0x49D7, 0x95, 0x11, 0x1D, 0xE7, 0x00, 0x42,
            0x75, 0x2C);

// Every call takes effect from the next frame. Colours are ARGB with alpha in the top byte.
// The filter keeps its own copies of the strings.
struct ITextAdditor : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetText(const WCHAR* pszText, LONG x, LONG y,
                                              DWORD color) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearText() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBackgroundColor(DWORD color) = 0;
    // size in points; style: font style bits (regular 0, bold 1, italic 2, underline 4,
    // strikeout 8).
    virtual HRESULT STDMETHODCALLTYPE SetFont(const WCHAR* pszFontName, LONG size, LONG style) = 0;

  protected:
    ~ITextAdditor() = default;
};
#endif  // _WIN32
