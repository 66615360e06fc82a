// The dialog model: resources, controls, notifications, window data and window handles.
#include <gtest/gtest.h>
#include <tsdshow/dshow.h>

#include <vector>

#include "test_dialog_resources.h"

using namespace dialogtest;

namespace {

// What a dialog procedure was told.
struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
// RecordingProc appends every message here. A test clears it just before the step it checks, so
// index 0 is then the first message that step caused.
std::vector<Message> g_messages;

// Records the message before acting on it, and returns TRUE only for WM_COMMAND, so every other
// message is reported as not handled.
INT_PTR RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    g_messages.push_back({msg, wParam, lParam});
    // WM_INITDIALOG carries the creation parameter in lParam. Keeping it in DWLP_USER lets a test
    // read it back from the window: 0x1234 for the fixture's dialog.
    if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    return msg == WM_COMMAND ? TRUE : FALSE;
}

// Picks the notifications of one control out of g_messages, in arrival order. WM_COMMAND packs the
// control id in the low word of wParam and the notification code in the high word. Order between
// two different controls is lost.
std::vector<WORD> CommandCodes(int id) {
    std::vector<WORD> codes;
    for (const Message& m : g_messages) {
        if (m.msg == WM_COMMAND && LOWORD(m.wParam) == id) codes.push_back(HIWORD(m.wParam));
    }
    return codes;
}

// Gives each test a fresh dialog, made from template 102, under a plain host window.
class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the dialog is created, because creation itself sends WM_INITDIALOG and
        // the first test expects it at index 0.
        g_messages.clear();
        parent = CreateWindowExW(0, u"Host", u"host", WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                                 nullptr, nullptr);
        dialog = CreateDialogParamW(kResources.Module(), MAKEINTRESOURCEW(102), parent,
                                    &RecordingProc, 0x1234);
        ASSERT_TRUE(dialog);
    }
    void TearDown() override {
        // Some tests destroy the dialog themselves, so the handle may be dead by now.
        if (IsWindow(dialog)) DestroyWindow(dialog);
        DestroyWindow(parent);
    }
    HWND parent = nullptr;
    HWND dialog = nullptr;
};

TEST_F(DialogTest, CreationBuildsTheControlsAndInitialisesTheProcedure) {
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(g_messages[0].msg, UINT(WM_INITDIALOG));
    EXPECT_EQ(g_messages[0].lParam, 0x1234);
    // The wParam of WM_INITDIALOG is the control due to get the focus, here the URL edit.
    EXPECT_EQ(reinterpret_cast<HWND>(g_messages[0].wParam), GetDlgItem(dialog, kUrlEdit));
    EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 0x1234);
    EXPECT_EQ(GetParent(dialog), parent);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), dialog);

    HWND edit = GetDlgItem(dialog, kPathEdit);
    ASSERT_TRUE(edit);
    EXPECT_EQ(GetDlgCtrlID(edit), kPathEdit);
    WCHAR name[16];
    GetClassNameW(edit, name, 16);
    EXPECT_EQ(std::u16string(name), u"Edit");
    WCHAR text[32];
    // The count leaves out the terminator: "initial" has 7 characters.
    EXPECT_EQ(GetDlgItemTextW(dialog, kPathEdit, text, 32), 7u);
    EXPECT_EQ(std::u16string(text), u"initial");
    EXPECT_EQ(GetDlgItem(dialog, 9999), nullptr);

    // 259 x 123 dialog units at 6 x 13 base units.
    RECT rc;
    ASSERT_TRUE(GetWindowRect(dialog, &rc));
    // Four horizontal units make one base width and eight vertical units one base height. Integer
    // division rounds down, so the size is 1554 / 4 = 388 by 1599 / 8 = 199 pixels.
    EXPECT_EQ(rc.right - rc.left, 259 * 6 / 4);
    EXPECT_EQ(rc.bottom - rc.top, 123 * 13 / 8);
    // A 4 x 8 rectangle is exactly one base cell, so it maps to 6 x 13 with no rounding.
    RECT units{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    EXPECT_EQ(units.right, 6);
    EXPECT_EQ(units.bottom, 13);
}

TEST_F(DialogTest, MissingResourcesAndHandlesFail) {
    EXPECT_EQ(
        CreateDialogParamW(kResources.Module(), MAKEINTRESOURCEW(999), parent, &RecordingProc, 0),
        nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // Another module's handle does not see these resources.
    int local = 0;
    // The address of a runtime function yields the runtime's own module, which the next check
    // requires to differ from the one holding the test resources.
    HMODULE other = TsModuleFromAddress(reinterpret_cast<const void*>(&SetDlgItemTextW));
    ASSERT_NE(other, kResources.Module());
    (void)local;
    EXPECT_EQ(CreateDialogParamW(other, MAKEINTRESOURCEW(102), parent, &RecordingProc, 0), nullptr);
    // A null module searches all.
    HWND any = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(104), parent, &RecordingProc, 0);
    EXPECT_TRUE(any);
    DestroyWindow(any);
    // The variable still holds the old value, but the window is gone: text can't be set through
    // it, and the last error names the handle as the cause.
    EXPECT_FALSE(IsWindow(any));
    EXPECT_FALSE(SetDlgItemTextW(any, kUrlEdit, u"x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(DialogTest, SettingEditTextNotifiesTheDialogWithItsId) {
    g_messages.clear();
    const std::u16string url = u"http://127.0.0.1:8080/a%20b?x=%41";
    ASSERT_TRUE(SetDlgItemTextW(dialog, kUrlEdit, url.c_str()));
    // One call gives one EN_CHANGE, and the size check below shows that no other message went with
    // it.
    EXPECT_EQ(CommandCodes(kUrlEdit), (std::vector<WORD>{EN_CHANGE}));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HWND>(g_messages[0].lParam), GetDlgItem(dialog, kUrlEdit));
    // Text comes back exactly, percent signs and all; a short buffer truncates and terminates.
    WCHAR buffer[64];
    EXPECT_EQ(GetDlgItemTextW(dialog, kUrlEdit, buffer, 64), UINT(url.size()));
    EXPECT_EQ(std::u16string(buffer), url);
    // Room for 5 means 4 characters and the terminator, and the result counts the characters
    // copied, not the full length.
    EXPECT_EQ(GetDlgItemTextW(dialog, kUrlEdit, buffer, 5), 4u);
    EXPECT_EQ(std::u16string(buffer), u"http");
    // Statics do not notify; a missing control reads as empty.
    g_messages.clear();
    // A nonzero first character shows that the failed read writes the terminator itself.
    buffer[0] = u'x';
    EXPECT_EQ(GetDlgItemTextW(dialog, 4242, buffer, 64), 0u);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(DialogTest, TextLimitAppliesToTypingOnly) {
    EXPECT_EQ(SendDlgItemMessageW(dialog, kPathEdit, EM_GETLIMITTEXT, 0, 0), TS_EDIT_DEFAULT_LIMIT);
    SendDlgItemMessageW(dialog, kPathEdit, EM_LIMITTEXT, 5, 0);
    EXPECT_EQ(SendDlgItemMessageW(dialog, kPathEdit, EM_GETLIMITTEXT, 0, 0), 5);
    SetDlgItemTextW(dialog, kPathEdit, u"longer than five");
    // All 16 characters are stored although the limit is 5, since the limit doesn't bind text set
    // by the program.
    EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dialog, kPathEdit)), 16);
    // Zero does not mean "no text": it asks for the largest limit, which reads back as 0x7FFFFFFE.
    SendDlgItemMessageW(dialog, kPathEdit, EM_LIMITTEXT, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(dialog, kPathEdit, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
}

TEST_F(DialogTest, FocusMovesNotifyBothEdits) {
    g_messages.clear();
    SetFocus(GetDlgItem(dialog, kUrlEdit));
    SetFocus(GetDlgItem(dialog, kPathEdit));
    // The URL edit gains the focus and then loses it to the path edit, so it has two codes and the
    // path edit has one.
    EXPECT_EQ(CommandCodes(kUrlEdit), (std::vector<WORD>{EN_SETFOCUS, EN_KILLFOCUS}));
    EXPECT_EQ(CommandCodes(kPathEdit), (std::vector<WORD>{EN_SETFOCUS}));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, kPathEdit));
    DestroyWindow(dialog);
    // The focused edit goes away with its dialog, so no window is left holding the focus.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(DialogTest, NumbersAndCheckBoxes) {
    // The value travels as UINT, and the last argument says to treat it as signed, so the bits of
    // -42 come back as -42.
    ASSERT_TRUE(SetDlgItemInt(dialog, kPathEdit, UINT(-42), TRUE));
    BOOL ok = FALSE;
    EXPECT_EQ(int(GetDlgItemInt(dialog, kPathEdit, &ok, TRUE)), -42);
    EXPECT_TRUE(ok);
    // The same text read as unsigned fails, because a minus sign is not accepted there. Only the
    // ok flag tells this apart from a real zero.
    GetDlgItemInt(dialog, kPathEdit, &ok, FALSE);
    EXPECT_FALSE(ok);
    // One trailing letter fails the whole conversion; the leading 12 is not accepted as a partial
    // result.
    SetDlgItemTextW(dialog, kPathEdit, u"12x");
    GetDlgItemInt(dialog, kPathEdit, &ok, TRUE);
    EXPECT_FALSE(ok);

    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), UINT(BST_UNCHECKED));
    g_messages.clear();
    // A simulated click both toggles the box and sends BN_CLICKED.
    SendDlgItemMessageW(dialog, kCheck, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), UINT(BST_CHECKED));
    EXPECT_EQ(CommandCodes(kCheck), (std::vector<WORD>{BN_CLICKED}));
    CheckDlgButton(dialog, kCheck, BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), UINT(BST_UNCHECKED));
}

TEST_F(DialogTest, DestroyingSendsDestroyThenInvalidatesEveryHandle) {
    // Taken while the dialog still exists, to show afterwards that the child's handle died too.
    HWND edit = GetDlgItem(dialog, kUrlEdit);
    g_messages.clear();
    ASSERT_TRUE(DestroyWindow(dialog));
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].msg, UINT(WM_DESTROY));
    EXPECT_EQ(g_messages[1].msg, UINT(WM_NCDESTROY));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
}

// A destroyed window's handle never names a window made later, even one the allocator placed
// at the old window's address: every call on it fails, destroying it again included.
TEST_F(DialogTest, StaleHandleNeverNamesANewerWindow) {
    HWND old = CreateWindowExW(0, WC_EDITW, u"old", WS_VISIBLE, 0, 0, 10, 10, dialog, nullptr,
                               nullptr, nullptr);
    ASSERT_TRUE(old);
    ASSERT_TRUE(DestroyWindow(old));
    // Cleared so that the error read below can only come from the second DestroyWindow.
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(old));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    std::vector<HWND> newer;
    // All 64 windows stay open together, so they take up different places and one of them may well
    // land where the old window was.
    for (int i = 0; i < 64; ++i) {
        HWND h = CreateWindowExW(0, WC_EDITW, u"new", WS_VISIBLE, 0, 0, 10, 10, dialog, nullptr,
                                 nullptr, nullptr);
        ASSERT_TRUE(h);
        EXPECT_NE(h, old);
        newer.push_back(h);
    }
    EXPECT_FALSE(IsWindow(old));
    EXPECT_FALSE(SetWindowTextW(old, u"through the stale handle"));
    // Zero is the failure result here; the loop below shows that no newer window received the 7.
    EXPECT_EQ(SetWindowLongPtrW(old, GWLP_USERDATA, 7), 0);
    EXPECT_EQ(SetFocus(old), nullptr);
    WCHAR text[32];
    for (HWND h : newer) {
        // Text and user data must be as created, which proves that no call through the old handle
        // reached another window.
        GetWindowTextW(h, text, 32);
        EXPECT_EQ(std::u16string(text), u"new");
        EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0);
        EXPECT_TRUE(DestroyWindow(h));
    }
}

TEST(StringResources, LoadStringCopiesOrPoints) {
    WCHAR buffer[64];
    EXPECT_EQ(LoadStringW(kResources.Module(), 103, buffer, 64), 20);
    EXPECT_EQ(std::u16string(buffer), u"IP Camera Properties");
    // Room for 3 gives 2 characters and a terminator, so "IP" is returned with length 2.
    EXPECT_EQ(LoadStringW(kResources.Module(), 103, buffer, 3), 2);
    EXPECT_EQ(std::u16string(buffer), u"IP");
    const WCHAR* direct = nullptr;
    // With a size of 0 the buffer argument is taken as the address of a pointer, which is set to
    // the string in the resource. Nothing is copied, and the result is the full length, 20.
    EXPECT_EQ(LoadStringW(kResources.Module(), 103, reinterpret_cast<LPWSTR>(&direct), 0), 20);
    EXPECT_EQ(std::u16string(direct), u"IP Camera Properties");
    // A missing string returns 0 and also empties the buffer, which still held "IP".
    EXPECT_EQ(LoadStringW(kResources.Module(), 999, buffer, 64), 0);
    EXPECT_EQ(buffer[0], u'\0');
}

}  // namespace
