// Registry helpers of the filter mapper and the device monikers.
#include "registry_keys.h"

#include <tscom/guid.h>

namespace tsds {

// A key that is already open is closed first, so one RegKey can be used for several paths in turn.
// The result is the raw Win32 code; HResultFromRegistry turns it into an HRESULT.
LONG RegKey::Open(const std::u16string& path, REGSAM access) {
    Close();
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, access, &key_);
}

// Opens the key when it exists and otherwise creates it along with any missing parents. The
// disposition is not requested, so a caller cannot tell the two cases apart.
LONG RegKey::Create(const std::u16string& path) {
    Close();
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key_, nullptr);
}

// Clearing the handle lets the destructor run after an explicit Close without closing twice.
void RegKey::Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
}

LONG RegKey::ReadString(LPCWSTR name, std::u16string* value) const {
    DWORD type = 0, size = 0;
    // The first call has no buffer and yields only the type and the size in bytes. If the value
    // grows before the second call, that call fails and *value stays untouched.
    LONG rc = RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // The extra unit leaves room when the stored byte count is odd.
    std::u16string text(size / sizeof(WCHAR) + 1, u'\0');
    rc = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    if (rc != ERROR_SUCCESS) return rc;
    // Stored strings may or may not carry a terminator, so trailing nulls are stripped: "AB"
    // stored in 6 bytes gives 3 units, then 2.
    text.resize(size / sizeof(WCHAR));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    *value = std::move(text);
    return ERROR_SUCCESS;
}

LONG RegKey::ReadBinary(LPCWSTR name, std::vector<BYTE>* value) const {
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_BINARY) return ERROR_INVALID_DATA;
    value->resize(size);
    rc = RegQueryValueExW(key_, name, nullptr, &type, value->data(), &size);
    // The value may have shrunk between the calls, so the vector follows the size last reported.
    value->resize(size);
    return rc;
}

LONG RegKey::ReadDword(LPCWSTR name, DWORD* value) const {
    DWORD type = 0, size = sizeof(DWORD);
    LONG rc = RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (rc != ERROR_SUCCESS) return rc;
    // A longer value already failed above for lack of room; this catches shorter ones and other
    // types.
    return type == REG_DWORD && size == sizeof(DWORD) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG RegKey::WriteString(LPCWSTR name, const std::u16string& value) const {
    // The size is in bytes and counts the terminator: "AB" is written as 6.
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(WCHAR)));
}

LONG RegKey::WriteBinary(LPCWSTR name, const std::vector<BYTE>& value) const {
    return RegSetValueExW(key_, name, 0, REG_BINARY, value.data(), DWORD(value.size()));
}

LONG RegKey::WriteDword(LPCWSTR name, DWORD value) const {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

LONG RegKey::Subkeys(std::vector<std::u16string>* names) const {
    names->clear();
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Reset on each pass, because the call overwrites it with the length of the name.
        DWORD cch = 256;
        LONG rc = RegEnumKeyExW(key_, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc != ERROR_SUCCESS) return rc;
        names->emplace_back(name, cch);
    }
}

std::u16string CategoryKeyPath(REFCLSID category) {
    return u"CLSID\\" + TsGuidToWString(category) + u"\\Instance";
}

std::u16string InstanceKeyPath(REFCLSID category, const std::u16string& instance) {
    return CategoryKeyPath(category) + u"\\" + instance;
}

bool IsValidInstanceName(const std::u16string& instance) {
    // Registry key names hold at most 255 characters, which also fits the buffer in Subkeys.
    return !instance.empty() && instance.size() < 256 &&
           instance.find(u'\\') == std::u16string::npos;
}

HRESULT HResultFromRegistry(LONG error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(error));
}

}  // namespace tsds
