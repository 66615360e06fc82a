// The dialog model property pages run on: dialog resources as static tables, windows for
// dialogs and their controls, and the Win32 calls pages make on them.
//
// There is no screen. A dialog is created from its resource table, each control becomes a
// child window, and the calls below read and write the controls' state and deliver messages to
// the dialog procedure synchronously, as SendMessage does. Focus is never moved implicitly: a
// frame (TsPropertyFrame) moves it when it plays the user. Coordinates use fixed dialog base
// units of 6 x 13 pixels (x = dlu * 6 / 4, y = dlu * 13 / 8).
//
// Threads: a dialog and its controls belong to the thread that drives them (the host's UI
// thread); the window table itself is thread-safe. Calls with a handle that is not (or no
// longer) a window fail and set ERROR_INVALID_WINDOW_HANDLE.
#pragma once

#ifdef _WIN32
#include <tscom/com.h>
// After the Windows types, which it uses without including them.
#include <commctrl.h>

#include "tsdshow/property_pages.h"

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#else  // _WIN32

#include <tscom/types.h>

#include "tsdshow/automation.h"
#include "tsdshow/property_pages.h"

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_CONTROL_ID_NOT_FOUND 1421L

#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))

#define IDC_STATIC (-1)
#define IDOK 1
#define IDCANCEL 2

// Window and dialog styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_CONTROLPARENT 0x00010000L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_FIXEDSYS 0x0008L
#define DS_CONTROL 0x0400L
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_NUMBER 0x2000L
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_AUTORADIOBUTTON 0x00000009L

// Window classes of controls (compared without regard to case).
#define WC_EDITW u"Edit"
#define WC_STATICW u"Static"
#define WC_BUTTONW u"Button"

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_SHOWWINDOW 0x0018
#define WM_NOTIFY 0x004E
#define WM_NCDESTROY 0x0082
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_USER 0x0400
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5

// Notification codes in the high word of WM_COMMAND's wParam.
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501
#define BN_CLICKED 0
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8

// GetWindow relations.
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// Window data slots. DWLP_* are those of a dialog.
#define GWL_STYLE (-16)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

// The default text limit of an edit control; EM_LIMITTEXT with 0 sets 0x7FFFFFFE.
#define TS_EDIT_DEFAULT_LIMIT 32767

// Dialog procedures return TRUE when they handled a message. The value in DWLP_MSGRESULT is
// what SendMessage returns for a dialog whose procedure handled the message.
typedef INT_PTR (*DLGPROC)(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
typedef LRESULT (*WNDPROC)(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Creates the dialog and its controls, child of hWndParent when given (and the dialog has
// WS_CHILD), then sends WM_INITDIALOG with dwInitParam as lParam. Null on failure, with the last
// error ERROR_RESOURCE_NAME_NOT_FOUND for a missing resource.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                        DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define CreateDialogParam CreateDialogParamW
// Makes a plain window (a frame's host window, or a control when lpClassName names one).
// hMenu is the control id for a child window.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HANDLE hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
#define CreateWindowEx CreateWindowExW
// Destroys the window's children first, then sends WM_DESTROY and WM_NCDESTROY to it.
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);

HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
// "Edit", "Static" or "Button" for controls, "#32770" for dialogs, the given class otherwise.
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
int GetDlgCtrlID(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetWindow(HWND hWnd, UINT uCmd);

// Setting the text of an edit control notifies its dialog with WM_COMMAND(EN_CHANGE), as on
// Windows; EM_LIMITTEXT limits typing only, not these calls.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
// Copies at most cchMax - 1 characters and terminates; returns the characters copied. A
// missing control gives 0 and an empty string.
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define SetDlgItemText SetDlgItemTextW
#define GetDlgItemText GetDlgItemTextW

// Controls answer WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH, EM_LIMITTEXT, EM_GETLIMITTEXT,
// EM_SETREADONLY, BM_GETCHECK, BM_SETCHECK and BM_CLICK; other messages to a control give 0.
// Messages to a dialog go to its procedure; unhandled text messages get the default handling.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
#define SendMessage SendMessageW
#define SendDlgItemMessage SendDlgItemMessageW
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#define DefWindowProc DefWindowProcW

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
#define SetWindowLongPtr SetWindowLongPtrW
#define GetWindowLongPtr GetWindowLongPtrW

BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
// Moves focus; the edit losing it and the edit gaining it notify their dialogs with
// EN_KILLFOCUS and EN_SETFOCUS. Returns the previous focus window.
HWND SetFocus(HWND hWnd);
HWND GetFocus();
// Positions are in pixels, relative to the parent.
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
// Dialog units to pixels with the fixed base units above.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);

// Loads string uID of the module (language-neutral lookup). With cchBufferMax 0, *lpBuffer
// receives a read-only pointer to the resource text. Returns the characters copied, 0 when the
// string does not exist.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
#define LoadString LoadStringW

#endif  // _WIN32

// One control of a dialog resource. Text is the initial window text (null for none).
struct TsDialogControl {
    int id;
    const WCHAR* className;
    const WCHAR* text;
    SHORT x;
    SHORT y;
    SHORT cx;
    SHORT cy;
    DWORD style;
};

// A DIALOGEX resource: position and size in dialog units, style, font, optional caption and the
// controls in tab order.
struct TsDialogResource {
    WORD id;
    SHORT x;
    SHORT y;
    SHORT cx;
    SHORT cy;
    DWORD style;
    const WCHAR* caption;
    const WCHAR* fontName;
    WORD pointSize;
    WORD weight;
    UINT controlCount;
    const TsDialogControl* controls;
};

// One entry of a string table; language 0 matches any request.
struct TsStringResource {
    UINT id;
    LANGID language;
    const WCHAR* text;
};

// Makes a module's resource tables findable under the module's handle (the HMODULE of the
// module that holds the tables, as TsModuleFromAddress gives it) for as long as the object
// lives. A module declares one at namespace scope next to its tables; its destructor runs when
// the module unloads. The tables are borrowed and must outlive the object.
class TsModuleResources {
  public:
    TsModuleResources(const TsDialogResource* dialogs, UINT dialogCount,
                      const TsStringResource* strings, UINT stringCount);
    ~TsModuleResources();
    TsModuleResources(const TsModuleResources&) = delete;
    TsModuleResources& operator=(const TsModuleResources&) = delete;

    HMODULE Module() const { return module_; }

  private:
    HMODULE module_;
    const TsDialogResource* dialogs_;
    const TsStringResource* strings_;
};

// Finds a registered dialog resource by MAKEINTRESOURCE id. hInstance null searches every
// module. Null when there is none.
const TsDialogResource* TsFindDialogResource(HINSTANCE hInstance, LPCWSTR lpTemplateName);

// The text of a registered string resource of the module (hInstance null: any module), or null.
const WCHAR* TsFindStringResource(HINSTANCE hInstance, UINT id);

#ifdef _WIN32
// Dialog template (DLGTEMPLATEEX) of a dialog resource in memory, for CreateDialogIndirectParamW;
// the copy is the caller's, freed with delete[]. Null when out of memory.
BYTE* TsBuildDialogTemplate(const TsDialogResource& dialog, size_t* pcbSize = nullptr);
#endif
