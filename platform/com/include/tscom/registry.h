// Registry calls on the predefined roots, stored in one SQLite database ($TS_REGISTRY, else
// $XDG_DATA_HOME/tessaro/registry.db, else ~/.local/share/tessaro/registry.db).
//
// Every call is one transaction (or part of a longer one, see TsRegistryBeginTransaction), so
// concurrent writers in several processes all land. Key and
// value names are compared without regard to ASCII case. A file that is not a registry database
// is never truncated or recreated: calls fail with ERROR_BADDB (or ERROR_ACCESS_DENIED when it
// cannot be written) and TsRegistryLastProblem() names the file and the cause. The pages of the
// file are checked (PRAGMA quick_check) before the first write of each connection, so a file
// with a damaged page is not written either (ERROR_BADDB). The folders of the default location
// are made on first use; a $TS_REGISTRY whose folder does not exist gives ERROR_PATH_NOT_FOUND.
#pragma once

#ifdef _WIN32
#include "tscom/types.h"
#else  // _WIN32

#include <string>

#include "tscom/hresult.h"
#include "tscom/types.h"

struct TsRegKey;
typedef TsRegKey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// Results are Win32 error numbers (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA, ...).
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, void* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult);
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
// A null or empty lpValueName is the key's default value. REG_SZ data is UTF-16 with its
// terminator counted in cbData.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);
// With lpData null, *lpcbData receives the size. A buffer too small gives ERROR_MORE_DATA and
// the size needed.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Subkeys in name order; *lpcchName counts units without the terminator. ERROR_NO_MORE_ITEMS
// past the last one.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime);
// Values in name order (the default value has the empty name).
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Deletes a key without subkeys.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the subkey (or, with lpSubKey null, the contents of hKey) and everything below it.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// The last problem with the database file, naming it ("registry /path: file is not a
// database"); empty when there was none. Per thread. Tools print it; the library never does.
std::string TsRegistryLastProblem();
// The database file the next call will use.
std::string TsRegistryPath();

// Makes this thread's registry writes until TsRegistryEndTransaction one transaction: other
// processes, and other threads of this one (whose registry calls wait meanwhile), see all of
// them or none, never a half-written entry. A host registering a module wraps each
// DllRegisterServer or DllUnregisterServer in one. Nests: only the outermost end commits.
LONG TsRegistryBeginTransaction();
// Commits (commit TRUE) or rolls back what was written since the outermost begin.
LONG TsRegistryEndTransaction(BOOL commit);

#endif  // _WIN32
