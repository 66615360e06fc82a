// Resource ids of the camera module's property pages.
#pragma once

#define IDD_STREAM_PAGE 102
#define IDS_PAGE_TITLE 103
#define IDD_CAMERA_PAGE 104
#define IDC_CAMERA_URL 1003
#define IDC_STREAM_PATH 1004
