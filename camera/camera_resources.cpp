// The camera module's resources: the dialogs of the "Stream" and "IP Camera" pages and their
// title string, registered under the module's handle while it is loaded.
#include "camera_resources.h"

#include <tsdshow/dshow.h>

namespace {

constexpr DWORD kPageStyle = WS_CHILD | DS_SETFONT | DS_FIXEDSYS;
constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

const TsDialogControl kStreamControls[] = {
    {IDC_STATIC, WC_STATICW, WSTR("Cam base URL:"), 11, 16, 50, 8, kLabelStyle},
    {IDC_CAMERA_URL, WC_EDITW, WSTR(""), 65, 13, 178, 14, kEditStyle},
    {IDC_STATIC, WC_STATICW, WSTR("Stream:"), 35, 31, 26, 8, kLabelStyle},
    {IDC_STREAM_PATH, WC_EDITW, WSTR(""), 65, 31, 178, 14, kEditStyle},
};

// The filter URL, laid out like the camera URL on the "Stream" page.
const TsDialogControl kCameraControls[] = {
    {IDC_STATIC, WC_STATICW, WSTR("Cam base URL:"), 11, 16, 50, 8, kLabelStyle},
    {IDC_CAMERA_URL, WC_EDITW, WSTR(""), 65, 13, 178, 14, kEditStyle},
};

const TsDialogResource kDialogs[] = {
    {IDD_STREAM_PAGE, 0, 0, 259, 123, kPageStyle, nullptr, WSTR("MS Shell Dlg"), 8, 400, 4,
     kStreamControls},
    {IDD_CAMERA_PAGE, 0, 0, 301, 127, kPageStyle, nullptr, WSTR("MS Shell Dlg"), 8, 400, 2,
     kCameraControls},
};

// Each page carries its own title, so a property frame with both tells them apart.
const TsStringResource kStrings[] = {
    {IDS_PAGE_TITLE, 1033, WSTR("IP Camera Properties")},
    {IDS_CAMERA_PAGE_TITLE, 1033, WSTR("IP Camera")},
    {IDS_STREAM_PAGE_TITLE, 1033, WSTR("Stream")},
};

const TsModuleResources kResources(kDialogs, 2, kStrings, 3);

}  // namespace
