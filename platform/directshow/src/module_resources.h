// Lookup of the dialog and string resources that modules registered.
#pragma once

#include <tsdshow/dialog.h>

namespace tsds {

// The string resource id of a module (hInstance null: any module), or null.
const WCHAR* FindStringResource(HINSTANCE hInstance, UINT id);

}  // namespace tsds
