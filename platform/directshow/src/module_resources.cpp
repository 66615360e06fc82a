// The table of resources that modules registered (TsModuleResources), and the lookups over it.
// Linux: one table in the graph runtime serves every module of the process. Windows: the base
// classes compile this file into each filter module, which then finds only its own tables.
#include <tscom/runtime.h>
#include <tsdshow/dialog.h>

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

const WCHAR* TsFindStringResource(HINSTANCE hInstance, UINT id) {
    std::lock_guard<std::mutex> lock(TableMutex());
    for (const Registration& r : Table()) {
        if (hInstance && r.module != hInstance) continue;
        for (UINT i = 0; i < r.stringCount; ++i) {
            if (r.strings[i].id == id && r.strings[i].text) return r.strings[i].text;
        }
    }
    return nullptr;
}
