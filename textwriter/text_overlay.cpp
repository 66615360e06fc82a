// CTextOverlay: an in-place transform filter that draws a text label on a filled box into
// every uncompressed RGB video frame.
#include "text_overlay.h"

#include <tsgdiplus/gdiplus.h>
#include <tsvideotypes/video_type_rule.h>

#include <cstdint>
#include <cstring>
#include <new>

using namespace Gdiplus;

namespace {

// The debug message is formatted into a buffer of this many units; a longer text is cut.
constexpr size_t kMessageChars = 512;

// A heap copy of a NUL-terminated string, or null when it cannot be allocated.
std::unique_ptr<WCHAR[]> CopyString(const WCHAR* psz) {
    size_t cch = 0;
    while (psz[cch]) ++cch;
    // The count leaves out the terminator, so one unit more is allocated: "CAM" takes four. The
    // nothrow form turns exhausted memory into a null result, which SetText and SetFont report as
    // E_OUTOFMEMORY. psz must not be null; both callers test it first.
    std::unique_ptr<WCHAR[]> copy(new (std::nothrow) WCHAR[cch + 1]);
    if (copy) {
        std::memcpy(copy.get(), psz, cch * sizeof(WCHAR));
        copy[cch] = 0;
    }
    return copy;
}

}  // namespace

CTextOverlay::CTextOverlay(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransInPlaceFilter(NAME("Tessaro Text Writer Filter"), pUnk, CLSID_TsTextWriter, phr, true) {
    GdiplusStartupInput input;
    // GDI+ has to be started before Transform makes its first object; the token is kept for the
    // matching shutdown in the destructor.
    GdiplusStartup(&m_gdiplusToken, &input, nullptr);
    SetBackgroundColor(0xFF000000);
    HRESULT hr = SetFont(WSTR("Arial"), 12, FontStyleBold);
    if (SUCCEEDED(hr)) hr = SetText(WSTR("CAM"), 25, 25, 0x00FF0000);
    // An error already in *phr, set while the base class was constructed, is kept and not replaced
    // by a later one.
    if (FAILED(hr) && phr && SUCCEEDED(*phr)) *phr = hr;
}

CTextOverlay::~CTextOverlay() {
    // GDI+ objects must be gone before shutdown. Transform deletes its own within the frame, so
    // none is held here.
    GdiplusShutdown(m_gdiplusToken);
}

CUnknown* CTextOverlay::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // A failure inside the constructor comes back through *phr with the object still returned;
    // null means that the allocation itself failed.
    CTextOverlay* filter = new (std::nothrow) CTextOverlay(pUnk, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

HRESULT CTextOverlay::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITextAdditor) return GetInterface(static_cast<ITextAdditor*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTextOverlay::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    CAutoLock lock(&m_lock);
    return IsAcceptedVideoType(*mtIn) ? S_OK : E_FAIL;
}

HRESULT CTextOverlay::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
    // The frame is changed in place, so the input format describes the output too and nothing more
    // is stored.
    if (direction == PINDIR_OUTPUT) return S_OK;
    if (!pmt) return E_POINTER;
    // The copy below reads a full VIDEOINFOHEADER, so a missing or shorter format block is refused
    // first.
    if (pmt->FormatLength() < sizeof(VIDEOINFOHEADER) || !pmt->Format()) return E_FAIL;
    std::memcpy(&m_inputFormat, pmt->Format(), sizeof(VIDEOINFOHEADER));
    // BI_BITFIELDS masks follow the VIDEOINFOHEADER when the block holds them; else the usual
    // 5-6-5 masks of 16-bit frames (8-8-8 for 32 bits).
    if (pmt->FormatLength() >= sizeof(VIDEOINFOHEADER) + sizeof(m_bitfieldMasks)) {
        std::memcpy(m_bitfieldMasks, pmt->Format() + sizeof(VIDEOINFOHEADER),
                    sizeof(m_bitfieldMasks));
    } else if (m_inputFormat.bmiHeader.biBitCount == 32) {
        m_bitfieldMasks[0] = 0x00FF0000, m_bitfieldMasks[1] = 0x0000FF00, m_bitfieldMasks[2] = 0xFF;
    } else {
        m_bitfieldMasks[0] = 0xF800, m_bitfieldMasks[1] = 0x07E0, m_bitfieldMasks[2] = 0x001F;
    }
    // The bit count is judged last: the header and masks are already stored when this gives
    // E_FAIL.
    return HasAcceptedBitCount(*pmt) ? S_OK : E_FAIL;
}

bool CTextOverlay::FrameFits(LONG cbBuffer) const {
    const BITMAPINFOHEADER& h = m_inputFormat.bmiHeader;
    // Rows are padded to whole 32-bit units. A 24-bit row 101 pixels wide has 2424 bits, rounded
    // up to 2432, which is 304 bytes. The 64-bit arithmetic keeps products beyond the 32-bit range
    // from wrapping.
    const int64_t stride = ((int64_t(h.biWidth) * h.biBitCount + 31) & ~int64_t(31)) / 8;
    const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    const int64_t need = stride * height;
    // A zero width, height or bit count gives a need of 0 and is refused along with frames larger
    // than the buffer.
    return need > 0 && need <= cbBuffer;
}

INT CTextOverlay::FramePixelFormat() const {
    const BITMAPINFOHEADER& h = m_inputFormat.bmiHeader;
    const bool fields = h.biCompression == BI_BITFIELDS;
    auto masksAre = [this](DWORD r, DWORD g, DWORD b) {
        return m_bitfieldMasks[0] == r && m_bitfieldMasks[1] == g && m_bitfieldMasks[2] == b;
    };
    switch (h.biBitCount) {
        case 16:
            if (!fields || masksAre(0x7C00, 0x03E0, 0x001F)) return PixelFormat16bppRGB555;
            return masksAre(0xF800, 0x07E0, 0x001F) ? PixelFormat16bppRGB565 : 0;
        case 24:
            return PixelFormat24bppRGB;
        case 32:
            return !fields || masksAre(0x00FF0000, 0x0000FF00, 0x000000FF) ? PixelFormat32bppRGB
                                                                           : 0;
        default:
            return 0;
    }
}

HRESULT CTextOverlay::Transform(IMediaSample* pSample) {
    // Held until the frame is finished, so that SetText, ClearText or SetFont on another thread
    // cannot free a string that is being drawn.
    CAutoLock lock(&m_lock);
    if (!m_pszText) return S_OK;
    BYTE* pData = nullptr;
    HRESULT hr = pSample->GetPointer(&pData);
    if (FAILED(hr)) return hr;
    // This must come before any pixel address is computed: GDI+ writes straight into the sample
    // and knows nothing of its buffer size. It also ensures a height of at least one row for the
    // arithmetic below.
    if (!FrameFits(pSample->GetSize())) return S_OK;

    const INT format = FramePixelFormat();
    if (format == 0) return S_OK;

    // A bitmap over the sample's own memory (GDI+ documents that a Scan0 bitmap draws into the
    // caller's pixels), addressed from its top row: bottom-up frames get a negative stride.
    const BITMAPINFOHEADER& h = m_inputFormat.bmiHeader;
    const INT stride = INT(((int64_t(h.biWidth) * h.biBitCount + 31) & ~int64_t(31)) / 8);
    const INT height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // A bottom-up frame stores its top row last. With 3 rows of 304 bytes, top is pData + 608, and
    // the stride of -304 leads to offsets 304 and 0.
    BYTE* top = h.biHeight < 0 ? pData : pData + ptrdiff_t(height - 1) * stride;
    // GDI+ handles start as null, so the cleanup can skip those that a failed call did not create.
    GpBitmap* bitmap = nullptr;
    GdipCreateBitmapFromScan0(h.biWidth, height, h.biHeight < 0 ? stride : -stride, format, top,
                              &bitmap);
    const REAL x = REAL(m_x);
    const REAL y = REAL(m_y);
    GpGraphics* graphics = nullptr;
    GdipGetImageGraphicsContext(bitmap, &graphics);
    RectF box(0, 0, 0, 0);
    if (m_pszFontName) {
        GpFontFamily* family = nullptr;
        GdipCreateFontFamilyFromName(m_pszFontName.get(), nullptr, &family);
#ifdef _WIN32
        // Text is never left out silently: the Linux imaging layer names a missing family in
        // its own trace, GDI+ does not.
        if (!family) {
            WCHAR message[kMessageChars];
            StringCchCopyW(message, kMessageChars, WSTR("Font family not found: "));
            StringCchCatW(message, kMessageChars, m_pszFontName.get());
            StringCchCatW(message, kMessageChars, WSTR("\n"));
            OutputDebugStringW(message);
        }
#endif
        GpFont* font = nullptr;
        // The size is in points, so the pixel height follows the bitmap's resolution: 12 points
        // are 16 pixels at 96 dpi.
        GdipCreateFont(family, m_fontSize, m_fontStyle, UnitPoint, &font);
        GpSolidFill* textBrush = nullptr;
        GdipCreateSolidFill(m_textColor, &textBrush);
        GpSolidFill* backgroundBrush = nullptr;
        GdipCreateSolidFill(m_backgroundColor, &backgroundBrush);

        // A layout of zero width and height gives only the origin: the text is neither wrapped nor
        // clipped to a rectangle.
        const RectF layout(x, y, 0, 0);
        size_t cch = 0;
        while (m_pszText[cch]) ++cch;
        GdipMeasureString(graphics, m_pszText.get(), INT(cch), font, &layout, nullptr, &box,
                          nullptr, nullptr);
        // The box must be filled before the text is drawn, or it would cover the label. Its size
        // comes from measuring with the same font and layout.
        GdipFillRectangle(graphics, backgroundBrush, box.X, box.Y, box.Width, box.Height);
        GpStringFormat* format = nullptr;
        GdipStringFormatGetGenericDefault(&format);
        if (GdipDrawString(graphics, m_pszText.get(), -1, font, &layout, format, textBrush) != Ok) {
            WCHAR message[kMessageChars];
            static constexpr WCHAR kPrefix[] = WSTR("Failed to draw text : ");
            constexpr size_t kPrefixChars = sizeof(kPrefix) / sizeof(WCHAR) - 1;
            StringCchCopyW(message, kMessageChars, kPrefix);
            // The text is copied over the prefix's terminator. The prefix has 22 units, so 490 of
            // the 512 remain, the last one for the new terminator.
            StringCchCopyW(message + kPrefixChars, kMessageChars - kPrefixChars, m_pszText.get());
            OutputDebugStringW(message);
        }

        if (backgroundBrush) GdipDeleteBrush(backgroundBrush);
        if (textBrush) GdipDeleteBrush(textBrush);
        if (font) GdipDeleteFont(font);
        if (family) GdipDeleteFontFamily(family);
    }
    // The graphics object goes before the bitmap it draws on, and both go before the sample, whose
    // memory they use, leaves this method.
    if (graphics) GdipDeleteGraphics(graphics);
    if (bitmap) GdipDisposeImage(bitmap);
    return S_OK;
}

HRESULT CTextOverlay::SetText(const WCHAR* pszText, LONG x, LONG y, DWORD color) {
    if (!pszText) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The old text is released first. If the copy then fails, the label is off and the former
    // colour and position stay.
    m_pszText.reset();
    m_pszText = CopyString(pszText);
    if (!m_pszText) return E_OUTOFMEMORY;
    m_textColor = color;
    m_x = x;
    m_y = y;
    return S_OK;
}

HRESULT CTextOverlay::ClearText() {
    CAutoLock lock(&m_lock);
    m_pszText.reset();
    return S_OK;
}

HRESULT CTextOverlay::SetBackgroundColor(DWORD color) {
    CAutoLock lock(&m_lock);
    m_backgroundColor = color;
    return S_OK;
}

HRESULT CTextOverlay::SetFont(const WCHAR* pszFontName, LONG size, LONG style) {
    if (!pszFontName) return E_POINTER;
    CAutoLock lock(&m_lock);
    // As in SetText, a failed copy leaves null here: Transform then draws neither box nor text,
    // and the former size and style stay.
    m_pszFontName.reset();
    m_pszFontName = CopyString(pszFontName);
    if (!m_pszFontName) return E_OUTOFMEMORY;
    m_fontSize = float(size);
    m_fontStyle = style;
    return S_OK;
}
