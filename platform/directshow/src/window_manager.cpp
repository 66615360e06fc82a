// Windows without a screen: dialogs created from resource tables, their controls, and the
// Win32 calls that read and write them and deliver messages.
#include <tscom/kernel.h>
#include <tscom/strings.h>
#include <tsdshow/dialog.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Keeps a table of in-memory windows and answers Win32 calls from it. CreateDialogParamW and
// CreateWindowExW fill the table, and DestroyWindow takes a whole subtree out again. Text and
// control calls mostly turn into SendMessageW, which gives a dialog's procedure the first say and
// otherwise ends in ControlMessage. Everything shares g_mutex, which is not recursive: code copies
// handles and procedures under the lock, releases it, and only then calls out. Because a procedure
// may destroy windows, pointers are looked up again from the handle after such a call.
enum class Kind { Plain, Dialog, Edit, Static, Button };

// Allocated by NewWindow and deleted by FreeTree. The parent and children pointers are plain links
// within the table, valid only while g_mutex is held.
struct Window {
    HWND handle = nullptr;  // its value in g_windows, never reused
    Kind kind = Kind::Plain;
    std::u16string className;  // of a plain window
    Window* parent = nullptr;
    std::vector<Window*> children;  // creation (tab) order
    int id = 0;
    DWORD style = 0;
    std::u16string text;
    RECT rect{};  // pixels, relative to the parent
    DLGPROC dialogProc = nullptr;
    LONG_PTR msgResult = 0;   // DWLP_MSGRESULT
    LONG_PTR dialogUser = 0;  // DWLP_USER
    LONG_PTR userData = 0;    // GWLP_USERDATA
    size_t limit = TS_EDIT_DEFAULT_LIMIT;
    DWORD selStart = 0;
    DWORD selEnd = 0;
    UINT check = BST_UNCHECKED;
    bool enabled = true;
    bool visible = false;
};

// The window table and every window's fields. Never held while a dialog procedure runs.
// Handle values count up and are never given out twice, so a handle kept after its window was
// destroyed never names a newer window (even one allocated at the same address): it gives
// ERROR_INVALID_WINDOW_HANDLE.
std::mutex g_mutex;
std::unordered_map<HWND, Window*> g_windows;  // guarded by g_mutex
// Raised by 4 before each use, so the first handle given out is 0x10004.
uintptr_t g_lastHandle = 0x10000;             // guarded by g_mutex
// FreeTree clears this when the focused window goes, so it does not dangle.
Window* g_focus = nullptr;                    // guarded by g_mutex

// Pixel size of the base unit: 4 horizontal dialog units make 6 pixels, 8 vertical ones make 13.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

HWND Handle(Window* w) {
    return w ? w->handle : nullptr;
}

// The live window of h, or null. Called with g_mutex held.
Window* Lookup(HWND h) {
    auto it = g_windows.find(h);
    return it == g_windows.end() ? nullptr : it->second;
}

// As Lookup, setting the last error for a handle that names no window. Called with g_mutex held.
Window* Find(HWND h) {
    Window* w = Lookup(h);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Called with g_mutex held. Looks at direct children only, and with duplicate ids the earliest
// created one wins.
Window* FindChild(Window* dialog, int id) {
    for (Window* c : dialog->children) {
        if (c->id == id) return c;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

// The comparison ignores case. A class given as an integer atom is not resolved and counts as
// plain.
Kind KindOfClass(LPCWSTR className) {
    if (!className || IS_INTRESOURCE(className)) return Kind::Plain;
    if (lstrcmpiW(className, WC_EDITW) == 0) return Kind::Edit;
    if (lstrcmpiW(className, WC_STATICW) == 0) return Kind::Static;
    if (lstrcmpiW(className, WC_BUTTONW) == 0) return Kind::Button;
    return Kind::Plain;
}

// Scales the edges rather than the size, so controls that touch in dialog units also touch in
// pixels. With x = 7 and cx = 50, left is 42 / 4 = 10 and right is 342 / 4 = 85, a width of 75.
RECT DialogUnitsToPixels(int x, int y, int cx, int cy) {
    return RECT{x * kBaseUnitX / 4, y * kBaseUnitY / 8, (x + cx) * kBaseUnitX / 4,
                (y + cy) * kBaseUnitY / 8};
}

// Called with g_mutex held. The window is linked to its parent and entered in the table here, but
// the remaining fields keep their defaults until the caller sets them under the same lock.
Window* NewWindow(Kind kind, Window* parent) {
    auto* w = new Window;
    w->kind = kind;
    w->parent = parent;
    if (parent) parent->children.push_back(w);
    g_lastHandle += 4;
    w->handle = reinterpret_cast<HWND>(g_lastHandle);
    g_windows.emplace(w->handle, w);
    return w;
}

// Sends a message to a dialog's procedure; the lock must not be held.
INT_PTR CallDialog(HWND dialog, DLGPROC proc, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(dialog, msg, wParam, lParam) : FALSE;
}

// WM_COMMAND from a control to its dialog. Takes and releases the lock.
void NotifyParent(HWND control, WORD code) {
    HWND parent = nullptr;
    DLGPROC proc = nullptr;
    int id = 0;
    {
        // Copies what the call needs, since neither window may be touched once the lock is gone.
        // Controls whose parent is not a dialog notify nobody.
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(control);
        if (!w || !w->parent || w->parent->kind != Kind::Dialog) return;
        parent = Handle(w->parent);
        proc = w->parent->dialogProc;
        id = w->id;
    }
    CallDialog(parent, proc, WM_COMMAND, MAKEWPARAM(WORD(id), code),
               reinterpret_cast<LPARAM>(control));
}

// A notification code, or none (BN_CLICKED is 0).
constexpr int kNoNotify = -1;

// Text and control messages, with g_mutex held. *notify receives a notification the control
// sends once the lock is released.
LRESULT ControlMessage(Window* w, UINT msg, WPARAM wParam, LPARAM lParam, int* notify,
                       bool* handled) {
    *handled = true;
    // These messages work for every kind of window, which DefWindowProcW relies on; the edit and
    // button messages further down depend on the kind.
    switch (msg) {
        case WM_SETTEXT: {
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            // A null pointer clears the text. The edit limit is not consulted here, and the old
            // selection is dropped because it may lie beyond the new text.
            w->text = text ? text : u"";
            w->selStart = w->selEnd = 0;
            if (w->kind == Kind::Edit) *notify = EN_CHANGE;
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            if (!buffer || wParam == 0) return 0;
            // wParam counts the terminator: "hello" with wParam 4 copies "hel", ends it with a
            // zero and returns 3.
            const size_t n = std::min<size_t>(w->text.size(), wParam - 1);
            std::copy_n(w->text.data(), n, buffer);
            buffer[n] = 0;
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH:
            return LRESULT(w->text.size());
        case WM_ENABLE:
            w->enabled = wParam != 0;
            return 0;
    }
    if (w->kind == Kind::Edit) {
        switch (msg) {
            case EM_LIMITTEXT:
                // Zero asks for the largest limit, not for an edit that takes no text.
                w->limit = wParam ? size_t(wParam) : size_t(0x7FFFFFFE);
                return 0;
            case EM_GETLIMITTEXT:
                return LRESULT(w->limit);
            case EM_SETREADONLY:
                w->style = wParam ? (w->style | ES_READONLY) : (w->style & ~DWORD(ES_READONLY));
                return TRUE;
            case EM_SETSEL: {
                const size_t len = w->text.size();
                // Negative or too large positions become the text length, so 0 and -1 on a
                // five-character text select 0 to 5.
                auto clamp = [len](LONG_PTR v) {
                    return DWORD(v < 0 || size_t(v) > len ? len : size_t(v));
                };
                w->selStart = clamp(LONG_PTR(wParam));
                w->selEnd = clamp(lParam);
                if (w->selStart > w->selEnd) std::swap(w->selStart, w->selEnd);
                return 0;
            }
            case EM_GETSEL:
                // Either pointer may be null. The packed result has only 16 bits for each
                // position, so the pointers are the way to get larger ones.
                if (wParam) *reinterpret_cast<DWORD*>(wParam) = w->selStart;
                if (lParam) *reinterpret_cast<DWORD*>(lParam) = w->selEnd;
                return MAKELRESULT(w->selStart, w->selEnd);
        }
    }
    if (w->kind == Kind::Button) {
        switch (msg) {
            case BM_GETCHECK:
                return w->check;
            case BM_SETCHECK:
                w->check = UINT(wParam);
                return 0;
            case BM_CLICK: {
                // The low four style bits hold the button type. The check state changes before
                // BN_CLICKED is sent, so the dialog procedure already reads the new state.
                const DWORD type = w->style & 0xF;
                if (type == BS_AUTOCHECKBOX)
                    w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
                if (type == BS_AUTORADIOBUTTON) w->check = BST_CHECKED;
                *notify = BN_CLICKED;
                return 0;
            }
        }
    }
    *handled = false;
    return 0;
}

// Frees nothing: it lists the dialogs of the subtree, children before parents, so that
// DestroyWindow can send WM_NCDESTROY after releasing the lock.
void DestroyTree(Window* w, std::vector<std::pair<HWND, DLGPROC>>* ncdestroy) {
    for (Window* c : w->children) DestroyTree(c, ncdestroy);
    if (w->kind == Kind::Dialog) ncdestroy->push_back({Handle(w), w->dialogProc});
}

// Called with g_mutex held. It does not remove w from its parent's child list; the caller must do
// that first for the top of the subtree, while for the windows below it the list dies with the
// parent.
void FreeTree(Window* w) {
    for (Window* c : w->children) FreeTree(c);
    if (g_focus == w) g_focus = nullptr;
    g_windows.erase(w->handle);
    delete w;
}

}  // namespace

// ---- Resources -----------------------------------------------------------------------------

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer) return 0;
    const WCHAR* text = TsFindStringResource(hInstance, uID);
    // With size 0 the buffer is taken as room for a pointer, which receives the address of the
    // resource text itself instead of a copy. For an unknown id that pointer is null and the
    // result 0.
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return text ? lstrlenW(text) : 0;
    }
    if (!text) {
        lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Cuts the text to cchBufferMax - 1 characters plus the terminator; the result is the length
    // actually stored.
    lstrcpynW(lpBuffer, text, cchBufferMax);
    return lstrlenW(lpBuffer);
}

// ---- Creation and destruction --------------------------------------------------------------

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    const TsDialogResource* res = TsFindDialogResource(hInstance, lpTemplateName);
    if (!res) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    HWND dialog;
    HWND firstTab = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* parent = nullptr;
        // A bad parent handle fails the call even for a dialog without WS_CHILD, which is not
        // linked to the parent afterwards.
        if (hWndParent) {
            parent = Find(hWndParent);
            if (!parent) return nullptr;
        }
        // Without WS_CHILD the dialog becomes a top-level window: GetParent returns null for it,
        // and destroying hWndParent does not take it along.
        Window* d = NewWindow(Kind::Dialog, (res->style & WS_CHILD) ? parent : nullptr);
        d->style = res->style;
        d->text = res->caption ? res->caption : u"";
        d->rect = DialogUnitsToPixels(res->x, res->y, res->cx, res->cy);
        d->visible = (res->style & WS_VISIBLE) != 0;
        d->dialogProc = lpDialogFunc;
        for (UINT i = 0; i < res->controlCount; ++i) {
            const TsDialogControl& c = res->controls[i];
            Window* w = NewWindow(KindOfClass(c.className), d);
            w->id = c.id;
            w->style = c.style;
            w->text = c.text ? c.text : u"";
            w->rect = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
            w->visible = (c.style & WS_VISIBLE) != 0;
            w->enabled = (c.style & WS_DISABLED) == 0;
            // The first control with WS_TABSTOP, in template order, is handed to the procedure as
            // wParam of WM_INITDIALOG; it is null if there is none.
            if (!firstTab && (c.style & WS_TABSTOP)) firstTab = Handle(w);
        }
        // Only the handle leaves the locked block, as d may be deleted once other code can take
        // the lock.
        dialog = Handle(d);
    }
    CallDialog(dialog, lpDialogFunc, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab),
               dwInitParam);
    // The procedure may have destroyed the dialog while initialising it.
    std::lock_guard<std::mutex> lock(g_mutex);
    return Lookup(dialog) ? dialog : nullptr;
}

HWND CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HANDLE hMenu, HINSTANCE, LPVOID) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* parent = nullptr;
    if (hWndParent) {
        parent = Find(hWndParent);
        if (!parent) return nullptr;
    }
    // Edit, static and button controls are refused without a parent; a plain window may stand
    // alone.
    const Kind kind = KindOfClass(lpClassName);
    if (kind != Kind::Plain && !parent) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a control needs its dialog
        return nullptr;
    }
    Window* w = NewWindow(kind, parent);
    if (kind == Kind::Plain && lpClassName && !IS_INTRESOURCE(lpClassName))
        w->className = lpClassName;
    w->style = dwStyle;
    w->text = lpWindowName ? lpWindowName : u"";
    w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
    w->visible = (dwStyle & WS_VISIBLE) != 0;
    w->enabled = (dwStyle & WS_DISABLED) == 0;
    // For a child, the menu argument carries the control id, which GetDlgItem searches for. A
    // top-level window keeps id 0.
    if (parent) w->id = int(reinterpret_cast<INT_PTR>(hMenu));
    return Handle(w);
}

// Works in three steps, with the lock released while procedures run: WM_DESTROY to the window
// itself, WM_NCDESTROY to each dialog of the subtree, then the freeing. The window is looked up
// again before the second and third steps, because a procedure may have called DestroyWindow on
// it; that counts as success.
BOOL DestroyWindow(HWND hWnd) {
    DLGPROC proc;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(hWnd);
        if (!w) return FALSE;
        proc = w->kind == Kind::Dialog ? w->dialogProc : nullptr;
    }
    // WM_DESTROY reaches the window while its children still exist; WM_NCDESTROY comes last.
    CallDialog(hWnd, proc, WM_DESTROY, 0, 0);
    std::vector<std::pair<HWND, DLGPROC>> ncdestroy;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(hWnd);
        if (!w) return TRUE;  // destroyed by its own procedure
        DestroyTree(w, &ncdestroy);
    }
    // The handles still name live windows here, so a procedure can read its DWLP_USER data while
    // handling its last message.
    for (auto& [h, p] : ncdestroy) CallDialog(h, p, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return TRUE;
    // Unlinks the window while it still exists; otherwise the parent would keep a pointer to freed
    // memory.
    if (w->parent) {
        auto& siblings = w->parent->children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), w));
    }
    FreeTree(w);
    return TRUE;
}

BOOL IsWindow(HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Uses Lookup rather than Find, so that asking about a dead handle leaves the last error
    // alone.
    return Lookup(hWnd) ? TRUE : FALSE;
}

// ---- Relations -----------------------------------------------------------------------------

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* d = Find(hDlg);
    if (!d) return nullptr;
    Window* c = FindChild(d, nIDDlgItem);
    return c ? Handle(c) : nullptr;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    if (!lpClassName || nMaxCount <= 0) return 0;
    std::u16string name;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(hWnd);
        if (!w) return 0;
        switch (w->kind) {
            case Kind::Edit:
                name = WC_EDITW;
                break;
            case Kind::Static:
                name = WC_STATICW;
                break;
            case Kind::Button:
                name = WC_BUTTONW;
                break;
            case Kind::Dialog:
                // The class name Win32 itself gives to dialogs.
                name = u"#32770";
                break;
            case Kind::Plain:
                name = w->className;
                break;
        }
    }
    lstrcpynW(lpClassName, name.c_str(), nMaxCount);
    return lstrlenW(lpClassName);
}

int GetDlgCtrlID(HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    return w ? w->id : 0;
}

HWND GetParent(HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    return w && w->parent ? Handle(w->parent) : nullptr;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return nullptr;
    if (uCmd == GW_CHILD) return w->children.empty() ? nullptr : Handle(w->children.front());
    // Siblings follow creation order, which is also the tab order. A top-level window has no
    // sibling list here and gets null, as does a step past either end.
    if ((uCmd == GW_HWNDNEXT || uCmd == GW_HWNDPREV) && w->parent) {
        auto& s = w->parent->children;
        auto it = std::find(s.begin(), s.end(), w);
        if (uCmd == GW_HWNDNEXT) return it + 1 != s.end() ? Handle(*(it + 1)) : nullptr;
        return it != s.begin() ? Handle(*(it - 1)) : nullptr;
    }
    return nullptr;
}

// ---- Messages ------------------------------------------------------------------------------

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    int notify = kNoNotify;
    bool handled;
    LRESULT result;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(hWnd);
        if (!w) return 0;
        // Only the text messages have a default; a dialog has no control behaviour.
        if (Msg != WM_SETTEXT && Msg != WM_GETTEXT && Msg != WM_GETTEXTLENGTH && Msg != WM_ENABLE)
            return 0;
        // The four messages let through above are handled for every kind, so handled needs no test
        // here.
        result = ControlMessage(w, Msg, wParam, lParam, &notify, &handled);
    }
    if (notify != kNoNotify) NotifyParent(hWnd, WORD(notify));
    return result;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = nullptr;
    bool isDialog;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(hWnd);
        if (!w) return 0;
        isDialog = w->kind == Kind::Dialog;
        proc = w->dialogProc;
    }
    // A nonzero return from the procedure means it handled the message, and the real result is
    // what it stored under DWLP_MSGRESULT. That slot is not reset between messages, so a procedure
    // that handles one must set it whenever the sender reads the result. On zero the message goes
    // on to DefWindowProcW.
    if (isDialog) {
        if (proc && CallDialog(hWnd, proc, Msg, wParam, lParam)) {
            std::lock_guard<std::mutex> lock(g_mutex);
            Window* w = Find(hWnd);
            // The procedure may have destroyed its own dialog, in which case the result is 0.
            return w ? w->msgResult : 0;
        }
        return DefWindowProcW(hWnd, Msg, wParam, lParam);
    }
    int notify = kNoNotify;
    bool handled;
    LRESULT result;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(hWnd);
        if (!w) return 0;
        result = ControlMessage(w, Msg, wParam, lParam, &notify, &handled);
    }
    // Must stay outside the locked block: NotifyParent takes g_mutex itself, and the dialog
    // procedure may call back into these functions.
    if (notify != kNoNotify) NotifyParent(hWnd, WORD(notify));
    return handled ? result : 0;
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control ? SendMessageW(control, Msg, wParam, lParam) : 0;
}

// ---- Text ----------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!IsWindow(hWnd)) return FALSE;
    // Going through the message makes an edit control send EN_CHANGE, so a dialog procedure that
    // sets the text of an edit while handling its EN_CHANGE calls itself again.
    SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString));
    return TRUE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    // Leaves an empty string for the caller if the handle turns out to be invalid.
    lpString[0] = 0;
    return int(
        SendMessageW(hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthW(HWND hWnd) {
    return int(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control ? SetWindowTextW(control, lpString) : FALSE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    if (!lpString || cchMax <= 0) return 0;
    lpString[0] = 0;
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control ? UINT(GetWindowTextW(control, lpString, cchMax)) : 0;
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    // 0xFFFFFFFF is written as "-1" when signed and as "4294967295" when not.
    const std::string text =
        bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
    return SetDlgItemTextW(hDlg, nIDDlgItem, TsUtf8ToUtf16(text).c_str());
}

// Returns 0 both for a real zero and for a failure; only *lpTranslated tells them apart. It is
// cleared first and set just before the successful return.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    if (lpTranslated) *lpTranslated = FALSE;
    WCHAR buffer[64];
    GetDlgItemTextW(hDlg, nIDDlgItem, buffer, 64);
    std::string text = TsUtf16ToUtf8(buffer);
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    text = text.substr(first);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The sign is refused before parsing when unsigned, since "-0" would otherwise pass as 0.
    if (text.empty() || (!bSigned && text[0] == '-')) return 0;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number: "12a" stops at the "a" and fails, and errno catches values
    // beyond long long.
    if (*end != 0 || errno != 0) return 0;
    // Parsing in 64 bits lets one range test serve both signed and unsigned. A signed "-5" passes
    // and is returned as 4294967291, which the caller casts back to int.
    if (bSigned ? (value < INT32_MIN || value > INT32_MAX) : (value < 0 || value > UINT32_MAX))
        return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    return UINT(value);
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND control = GetDlgItem(hDlg, nIDButton);
    if (!control) return FALSE;
    // The result is TRUE once the control exists; a control that is not a button ignores the
    // message.
    SendMessageW(control, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND control = GetDlgItem(hDlg, nIDButton);
    return control ? UINT(SendMessageW(control, BM_GETCHECK, 0, 0)) : 0;
}

// ---- Window data ---------------------------------------------------------------------------

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return 0;
    // The two user slots and the message result share the exchange at the end; id, style and
    // procedure need a conversion and return early.
    LONG_PTR* slot = nullptr;
    if (nIndex == GWLP_USERDATA) slot = &w->userData;
    if (nIndex == GWLP_ID) {
        const LONG_PTR old = w->id;
        w->id = int(dwNewLong);
        return old;
    }
    // Only the style word changes. The visible and enabled flags were taken from it at creation
    // and afterwards follow ShowWindow, EnableWindow and WM_ENABLE.
    if (nIndex == GWL_STYLE) {
        const LONG_PTR old = w->style;
        w->style = DWORD(dwNewLong);
        return old;
    }
    // The DWLP indices have a meaning for dialogs only; on other windows they end in
    // ERROR_INVALID_PARAMETER.
    if (w->kind == Kind::Dialog) {
        if (nIndex == DWLP_USER) slot = &w->dialogUser;
        if (nIndex == DWLP_MSGRESULT) slot = &w->msgResult;
        // Takes effect with the next message, as senders copy the procedure under the lock before
        // calling it.
        if (nIndex == DWLP_DLGPROC) {
            const LONG_PTR old = reinterpret_cast<LONG_PTR>(w->dialogProc);
            w->dialogProc = reinterpret_cast<DLGPROC>(dwNewLong);
            return old;
        }
    }
    if (!slot) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LONG_PTR old = *slot;
    *slot = dwNewLong;
    return old;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return 0;
    if (nIndex == GWLP_USERDATA) return w->userData;
    if (nIndex == GWLP_ID) return w->id;
    if (nIndex == GWL_STYLE) return w->style;
    if (w->kind == Kind::Dialog) {
        if (nIndex == DWLP_USER) return w->dialogUser;
        if (nIndex == DWLP_MSGRESULT) return w->msgResult;
        if (nIndex == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dialogProc);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// ---- Visibility, focus, geometry ------------------------------------------------------------

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return FALSE;
    // The return value is the earlier visibility, not success, so FALSE may also mean a window
    // that was hidden.
    const BOOL wasVisible = w->visible;
    w->visible = nCmdShow != SW_HIDE;
    return wasVisible;
}

BOOL IsWindowVisible(HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A window counts as visible only if its ancestors are too; a shown control in a hidden dialog
    // gives FALSE.
    for (Window* w = Find(hWnd); w; w = w->parent) {
        if (!w->visible) return FALSE;
    }
    // The loop also ends at once for an invalid handle, so the second lookup keeps that case from
    // returning TRUE.
    return Find(hWnd) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return FALSE;
    // As in Win32, the result says whether the window was disabled before, not whether the call
    // succeeded.
    const BOOL wasDisabled = !w->enabled;
    w->enabled = bEnable != FALSE;
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hWnd) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    return w && w->enabled ? TRUE : FALSE;
}

HWND SetFocus(HWND hWnd) {
    HWND old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = nullptr;
        // A null hWnd is valid and takes the focus away from every window; an unknown handle
        // leaves the focus where it was.
        if (hWnd && !(w = Find(hWnd))) return nullptr;
        old = Handle(g_focus);
        // Setting the focus where it already is sends no notifications.
        if (old == hWnd) return hWnd;
        g_focus = w;
    }
    bool oldIsEdit = false, newIsEdit = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The old window may be null or destroyed since the lock was released; Lookup accepts both
        // without setting an error.
        Window* o = Lookup(old);
        oldIsEdit = o && o->kind == Kind::Edit;
        Window* w = hWnd ? Find(hWnd) : nullptr;
        newIsEdit = w && w->kind == Kind::Edit;
    }
    // The new focus is already stored, so GetFocus called from the EN_KILLFOCUS handler returns
    // the window gaining it.
    if (oldIsEdit) NotifyParent(old, EN_KILLFOCUS);
    if (newIsEdit) NotifyParent(hWnd, EN_SETFOCUS);
    return old;
}

HWND GetFocus() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Handle(g_focus);
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return FALSE;
    w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
    return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect) return FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    // Rectangles are relative to the parent, so each ancestor's origin is added: a control at (10,
    // 20) in a top-level dialog at (100, 50) comes out at (110, 70), its size unchanged.
    for (Window* p = w->parent; p; p = p->parent) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
    }
    *lpRect = r;
    return TRUE;
}

// Windows have no border or caption here, so the client area is the full size moved to the origin.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect) return FALSE;
    std::lock_guard<std::mutex> lock(g_mutex);
    Window* w = Find(hWnd);
    if (!w) return FALSE;
    *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

// Converts in place with the same scaling as the template: {4, 8, 40, 14} becomes {6, 13, 60, 22},
// fractions dropped. A handle that is not a dialog fails and leaves the rectangle as it was.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (!lpRect) return FALSE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Window* w = Find(hDlg);
        if (!w || w->kind != Kind::Dialog) return FALSE;
    }
    *lpRect = RECT{lpRect->left * kBaseUnitX / 4, lpRect->top * kBaseUnitY / 8,
                   lpRect->right * kBaseUnitX / 4, lpRect->bottom * kBaseUnitY / 8};
    return TRUE;
}
