// Where the filter mapper keeps registrations, and small registry helpers for it and for the
// device monikers.
//
// A registration lives under HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance} with the
// values FriendlyName (REG_SZ), CLSID (REG_SZ, registry form) and FilterData (REG_BINARY, the
// encoded REGFILTER2). Categories made with CreateCategory are listed the same way under the
// category {DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}, with a Merit (REG_DWORD) value.
#pragma once

#include <tscom/guid.h>
#include <tscom/registry.h>

#include <string>
#include <vector>

namespace tsds {

// Owns an open key.
class RegKey {
  public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    LONG Open(const std::u16string& path, REGSAM access = KEY_READ);
    LONG Create(const std::u16string& path);
    void Close();
    HKEY Get() const { return key_; }

    LONG ReadString(LPCWSTR name, std::u16string* value) const;
    LONG ReadBinary(LPCWSTR name, std::vector<BYTE>* value) const;
    LONG ReadDword(LPCWSTR name, DWORD* value) const;
    LONG WriteString(LPCWSTR name, const std::u16string& value) const;
    LONG WriteBinary(LPCWSTR name, const std::vector<BYTE>& value) const;
    LONG WriteDword(LPCWSTR name, DWORD value) const;
    // Names of the subkeys, in name order.
    LONG Subkeys(std::vector<std::u16string>* names) const;

  private:
    HKEY key_ = nullptr;
};

// CLSID\{category}\Instance
std::u16string CategoryKeyPath(REFCLSID category);
// CLSID\{category}\Instance\{instance}
std::u16string InstanceKeyPath(REFCLSID category, const std::u16string& instance);
// An instance name must name one key: not empty, no backslash.
bool IsValidInstanceName(const std::u16string& instance);

HRESULT HResultFromRegistry(LONG error);

}  // namespace tsds
