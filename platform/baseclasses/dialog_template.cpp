// Windows: dialog templates made from a module's dialog tables, so that property pages come up
// with CreateDialogIndirectParamW. (On Linux the dialog model of the graph runtime reads the
// tables themselves.)
#include <tsdshow/dshow.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

namespace {

// Appends the parts of a DLGTEMPLATEEX / DLGITEMTEMPLATEEX in their packed little-endian form.
class TemplateWriter {
  public:
    void Word(WORD w) { Bytes(&w, sizeof w); }
    void Dword(DWORD d) { Bytes(&d, sizeof d); }
    void Short(SHORT s) { Bytes(&s, sizeof s); }
    // A NUL-terminated UTF-16 string (null writes an empty one).
    void String(const WCHAR* s) {
        if (s)
            Bytes(s, (std::wcslen(s) + 1) * sizeof(WCHAR));
        else
            Word(0);
    }
    void AlignDword() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    std::vector<BYTE>& Bytes() { return bytes_; }

  private:
    void Bytes(const void* p, size_t n) {
        const BYTE* b = static_cast<const BYTE*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<BYTE> bytes_;
};

}  // namespace

BYTE* TsBuildDialogTemplate(const TsDialogResource& dialog, size_t* pcbSize) {
    TemplateWriter w;
    try {
        w.Word(1);       // dlgVer
        w.Word(0xFFFF);  // signature: an extended template
        w.Dword(0);      // helpID
        w.Dword(0);      // exStyle
        w.Dword(dialog.style);
        w.Word(WORD(dialog.controlCount));
        w.Short(dialog.x);
        w.Short(dialog.y);
        w.Short(dialog.cx);
        w.Short(dialog.cy);
        w.Word(0);  // no menu
        w.Word(0);  // the dialog class
        w.String(dialog.caption);
        if (dialog.style & DS_SETFONT) {
            w.Word(dialog.pointSize);
            w.Word(dialog.weight);
            w.Word(0);  // italic, charset
            w.String(dialog.fontName ? dialog.fontName : WSTR("MS Shell Dlg"));
        }
        for (UINT i = 0; i < dialog.controlCount; ++i) {
            const TsDialogControl& c = dialog.controls[i];
            w.AlignDword();
            w.Dword(0);  // helpID
            w.Dword(0);  // exStyle
            w.Dword(c.style);
            w.Short(c.x);
            w.Short(c.y);
            w.Short(c.cx);
            w.Short(c.cy);
            w.Dword(DWORD(c.id));
            w.String(c.className);
            w.String(c.text);
            w.Word(0);  // no creation data
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::vector<BYTE>& bytes = w.Bytes();
    BYTE* copy = new (std::nothrow) BYTE[bytes.size()];
    if (!copy) return nullptr;
    std::memcpy(copy, bytes.data(), bytes.size());
    if (pcbSize) *pcbSize = bytes.size();
    return copy;
}
