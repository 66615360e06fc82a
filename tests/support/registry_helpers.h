// Reading what registration wrote under HKEY_CLASSES_ROOT, and running tsregsvr.
#pragma once

#include <tscom/com.h>

#include <string>
#include <vector>

namespace tstest {

// A REG_SZ value of a key under HKEY_CLASSES_ROOT (name null for the default value); empty when
// the key or value is missing or not a string (*found tells these apart when given).
std::u16string RegString(const std::u16string& key, const WCHAR* name, bool* found = nullptr);
bool RegKeyExists(const std::u16string& key);

// The absolute path of the module (as registration writes it to InprocServer32); the path as
// given when it cannot be resolved.
std::u16string ModulePath(const char* path);

// The class key of clsid, "CLSID\{...}".
std::u16string ClassKey(REFCLSID clsid);

// Runs the built tsregsvr with args (at most 30 s); its exit status, its output into *out.
int RunRegsvr(const std::vector<std::string>& args, std::string* out = nullptr);

}  // namespace tstest
