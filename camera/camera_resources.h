// Resource ids of the camera module's property pages.
#pragma once

#define IDD_STREAM_PAGE 102
// "IP Camera Properties", the title both pages once shared (kept in the table).
#define IDS_PAGE_TITLE 103
#define IDS_CAMERA_PAGE_TITLE 105  // "IP Camera", the filter's page
#define IDS_STREAM_PAGE_TITLE 106  // "Stream", the capture pin's page
#define IDD_CAMERA_PAGE 104
#define IDC_CAMERA_URL 1003
#define IDC_STREAM_PATH 1004
