// The dialog resources the dialog and property frame suites share: a camera-like page with two
// edits and a check box, an empty page, and one string.
#pragma once

#include <tsdshow/dshow.h>

namespace dialogtest {

constexpr int kUrlEdit = 1003;
constexpr int kPathEdit = 1004;
constexpr int kCheck = 1005;

inline const TsDialogControl kControls[] = {
    {IDC_STATIC, WC_STATICW, u"Cam base URL:", 11, 16, 50, 8, WS_VISIBLE | WS_GROUP | SS_LEFT},
    {kUrlEdit, WC_EDITW, nullptr, 65, 13, 178, 14,
     WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {IDC_STATIC, WC_STATICW, u"Stream:", 35, 31, 26, 8, WS_VISIBLE | WS_GROUP | SS_LEFT},
    {kPathEdit, WC_EDITW, u"initial", 65, 31, 178, 14,
     WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {kCheck, WC_BUTTONW, u"Alternate", 65, 50, 60, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
};
inline const TsDialogResource kDialogs[] = {
    {102, 0, 0, 259, 123, WS_CHILD | DS_SETFONT | DS_FIXEDSYS, nullptr, u"MS Shell Dlg", 8, 400, 5,
     kControls},
    {104, 0, 0, 301, 127, WS_CHILD | DS_SETFONT | DS_FIXEDSYS, nullptr, u"MS Shell Dlg", 8, 400, 0,
     nullptr},
};
inline const TsStringResource kStrings[] = {{103, 1033, u"IP Camera Properties"}};
inline const TsModuleResources kResources(kDialogs, 2, kStrings, 1);

}  // namespace dialogtest
