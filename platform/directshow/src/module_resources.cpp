// The table of resources that modules registered, and the lookups over it.
#include "module_resources.h"

#include <tscom/kernel.h>
#include <tscom/runtime.h>
#include <tscom/strings.h>

#include <mutex>
#include <vector>

namespace {

struct Registration {
    const TsModuleResources* owner;
    HMODULE module;
    const TsDialogResource* dialogs;
    UINT dialogCount;
    const TsStringResource* strings;
    UINT stringCount;
};

// Defined inside functions so modules' static objects can register whatever the load order.
std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}
std::vector<Registration>& Table() {
    static std::vector<Registration> table;  // guarded by TableMutex()
    return table;
}

}  // namespace

TsModuleResources::TsModuleResources(const TsDialogResource* dialogs, UINT dialogCount,
                                     const TsStringResource* strings, UINT stringCount)
    // The object is a static of the module that declares it, so its address names the module.
    : module_(TsModuleFromAddress(this)), dialogs_(dialogs), strings_(strings) {
    std::lock_guard<std::mutex> lock(TableMutex());
    Table().push_back(Registration{this, module_, dialogs, dialogs ? dialogCount : 0, strings,
                                   strings ? stringCount : 0});
}

TsModuleResources::~TsModuleResources() {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto& table = Table();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->owner == this) {
            table.erase(it);
            break;
        }
    }
}

const TsDialogResource* TsFindDialogResource(HINSTANCE hInstance, LPCWSTR lpTemplateName) {
    if (!IS_INTRESOURCE(lpTemplateName)) return nullptr;
    const WORD id = WORD(reinterpret_cast<ULONG_PTR>(lpTemplateName));
    std::lock_guard<std::mutex> lock(TableMutex());
    for (const Registration& r : Table()) {
        if (hInstance && r.module != hInstance) continue;
        for (UINT i = 0; i < r.dialogCount; ++i) {
            if (r.dialogs[i].id == id) return &r.dialogs[i];
        }
    }
    return nullptr;
}

namespace tsds {

const WCHAR* FindStringResource(HINSTANCE hInstance, UINT id) {
    std::lock_guard<std::mutex> lock(TableMutex());
    for (const Registration& r : Table()) {
        if (hInstance && r.module != hInstance) continue;
        for (UINT i = 0; i < r.stringCount; ++i) {
            if (r.strings[i].id == id && r.strings[i].text) return r.strings[i].text;
        }
    }
    return nullptr;
}

}  // namespace tsds

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer) return 0;
    const WCHAR* text = tsds::FindStringResource(hInstance, uID);
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = text;
        return text ? lstrlenW(text) : 0;
    }
    if (!text) {
        lpBuffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    lstrcpynW(lpBuffer, text, cchBufferMax);
    return lstrlenW(lpBuffer);
}
