// Registry keys and values stored in one SQLite database.
#include "tscom/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_trust.h"
#include "handle_table.h"
#include "tscom/kernel.h"
#include "tscom/strings.h"

// An open key is a handle value naming its full path ("HKCR\CLSID\{...}") in a table of open
// keys; the predefined roots are fixed handle values. A key exists when it has a row in `keys`;
// values live in `vals`.
struct TsRegKey {
    // Fixed when the handle is made and never refreshed. The handle holds no database resource, so
    // it outlives a reopened connection, and it may name a key that has been deleted since.
    std::string path;
};

namespace {

// Runs on every open, so each statement must do nothing when its table is already there. NOCASE
// folds ASCII letters only. No foreign key ties vals to keys: RegSetValueExW checks for the key
// row first and DeleteKeys clears both tables, and that alone keeps them in step.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(path TEXT PRIMARY KEY COLLATE NOCASE) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB,"
    " PRIMARY KEY(key, name)) WITHOUT ROWID;";

// Text of this thread's latest database problem. Calls clear it only after their argument checks,
// so a rejected argument leaves the earlier text in place, while an ordinary "not found" result
// leaves it empty.
thread_local std::string t_problem;

// One connection per process, reopened when $TS_REGISTRY names another file.
std::mutex g_dbMutex;
sqlite3* g_db = nullptr;   // guarded by g_dbMutex
std::string g_dbPath;      // guarded by g_dbMutex
bool g_dbChecked = false;  // guarded by g_dbMutex: g_db's pages passed the check before writing
// The transaction of TsRegistryBeginTransaction: its thread, and how deep it is nested. Other
// threads' calls wait on g_txnEnded until it ends, as they would share its connection.
int g_txnDepth = 0;                  // guarded by g_dbMutex
std::thread::id g_txnThread;         // guarded by g_dbMutex
std::condition_variable g_txnEnded;  // with g_dbMutex

// The file named by $TS_REGISTRY, empty when it is not set.
std::string NamedPath() {
    const char* p = std::getenv("TS_REGISTRY");
    return p && *p ? p : "";
}

// Evaluated anew on every registry call, so a change of the environment takes effect at the next
// call. A variable that is set but empty counts as unset.
std::string DefaultPath() {
    if (std::string named = NamedPath(); !named.empty()) return named;
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::string(h) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return base + "/tessaro/registry.db";
}

// Starts at index 1 to skip the root slash: "/a/b/f.db" makes "/a" and then "/a/b". Results of
// mkdir are ignored because existing folders fail too; a folder that really could not be made
// shows up when SQLite opens the file.
void MakeParentDirs(const std::string& file) {
    for (size_t i = 1; i < file.size(); ++i) {
        if (file[i] == '/') {
            std::string dir = file.substr(0, i);
            mkdir(dir.c_str(), 0700);
        }
    }
}

void SetProblem(const std::string& path, const std::string& what) {
    t_problem = "registry " + path + ": " + what;
}

// Maps an SQLite failure to the Win32 error a registry caller sees, noting the cause.
LONG Fail(sqlite3* db, const std::string& path, int rc) {
    SetProblem(path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    switch (rc & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return ERROR_BADDB;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_FULL:
        case SQLITE_IOERR:
            return ERROR_REGISTRY_IO_FAILED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_CANTWRITE;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_BADDB;
    }
}

// A prepared statement that finalises itself.
class Stmt {
  public:
    // A failed prepare leaves s_ null, which sqlite3_finalize accepts; callers test ok() before
    // they bind or step.
    Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Stmt() { sqlite3_finalize(s_); }
    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    // Parameter numbers start at 1, matching ?1 in the SQL. SQLITE_TRANSIENT makes SQLite copy the
    // text at once, so callers may pass temporaries.
    Stmt& Bind(int i, const std::string& t) {
        sqlite3_bind_text(s_, i, t.data(), int(t.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& BindBlob(int i, const void* p, int n) {
        // A null pointer would bind SQL NULL; the "" stands in so that empty data is stored as a
        // zero-length blob.
        sqlite3_bind_blob(s_, i, p ? p : "", n, SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return rc_ = sqlite3_step(s_); }
    sqlite3_stmt* get() const { return s_; }

  private:
    sqlite3_stmt* s_ = nullptr;
    int rc_;
};

// Holds the database lock for one registry call and gives its connection.
class Db {
  public:
    Db() : lock_(g_dbMutex) {
        g_txnEnded.wait(
            lock_, [] { return g_txnDepth == 0 || g_txnThread == std::this_thread::get_id(); });
        // A transaction stays on its connection to the end.
        if (g_txnDepth > 0) return;
        std::string path = DefaultPath();
        if (g_db && path == g_dbPath) return;
        if (g_db) {
            sqlite3_close(g_db);
            g_db = nullptr;
        }
        g_dbPath = path;
        g_dbChecked = false;
        // The default location is made on first use; a folder named by $TS_REGISTRY must exist,
        // so a mistyped setting fails instead of starting an empty registry somewhere else.
        if (path == NamedPath()) {
            const size_t slash = path.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
            struct stat st;
            if (!dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
                SetProblem(path, "folder " + dir + " does not exist (TS_REGISTRY)");
                error_ = ERROR_PATH_NOT_FOUND;
                return;
            }
        } else {
            MakeParentDirs(path);
        }
        // The registry names the modules that get loaded: one that someone else could write
        // would run their code as us.
        if (std::string why; !tscom::FileIsTrusted(path, false, &why)) {
            SetProblem(path, why + "; not used");
            error_ = ERROR_ACCESS_DENIED;
            return;
        }
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            error_ = Fail(db, path, rc);
            sqlite3_close(db);
            return;
        }
        // Concurrent registrations wait for each other instead of failing.
        sqlite3_busy_timeout(db, 30000);
        // Creating the tables is the first read of the file: a file that is not a database
        // fails here and is left as it is. A read-only file that already has the tables works
        // for reading.
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            int code = rc & 0xff;
            bool readOnlyButValid =
                code == SQLITE_READONLY && sqlite3_exec(db, "SELECT 1 FROM keys LIMIT 1", nullptr,
                                                        nullptr, nullptr) == SQLITE_OK;
            if (!readOnlyButValid) {
                error_ = Fail(db, path, rc);
                sqlite3_close(db);
                return;
            }
        }
        g_db = db;
    }
    sqlite3* get() const { return error_ == ERROR_SUCCESS ? g_db : nullptr; }
    LONG error() const { return error_; }
    const std::string& path() const { return g_dbPath; }

    // Checks the file's pages once per connection before its first write: SQLite finds a
    // damaged page only when a statement touches it, by which time a registration may have
    // written half of its keys into the damaged file. quick_check reads every page once
    // (linear in the file's size, without the index cross-checks of integrity_check).
    LONG CheckBeforeWrite() {
        // The flag is cleared when the connection is reopened, so another file gets its own check.
        if (g_dbChecked) return ERROR_SUCCESS;
        // The argument limits how many problems are reported. An undamaged file yields the single
        // row "ok".
        Stmt s(g_db, "PRAGMA quick_check(2)");
        if (!s.ok()) return Fail(g_db, g_dbPath, s.rc());
        std::string finding;
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            std::string line(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
            if (line.rfind("*** ", 0) == 0) continue;  // "*** in database main ***"
            if (finding.empty()) finding = line;
        }
        // The check itself stops with SQLITE_CORRUPT on a page it cannot read at all.
        const bool corrupt = (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
        // A failure such as a busy database says nothing about the pages. It is reported as itself
        // and g_dbChecked stays false, so the next write repeats the check.
        if (rc != SQLITE_DONE && !corrupt) return Fail(g_db, g_dbPath, rc);
        if (corrupt && finding.empty()) finding = sqlite3_errmsg(g_db);
        if (corrupt || finding != "ok") {
            SetProblem(g_dbPath, "damaged database pages (" + finding + "), left unchanged");
            return ERROR_BADDB;
        }
        g_dbChecked = true;
        return ERROR_SUCCESS;
    }

  private:
    std::unique_lock<std::mutex> lock_;
    LONG error_ = ERROR_SUCCESS;
};

// BEGIN IMMEDIATE ... COMMIT around a write; rolls back unless committed. Inside a longer
// transaction (TsRegistryBeginTransaction) a savepoint, so a failed call still undoes only
// its own part. Needs the Db lock.
class WriteTxn {
  public:
    explicit WriteTxn(sqlite3* db) : db_(db), nested_(g_txnDepth > 0) {
        rc_ = sqlite3_exec(db_, nested_ ? "SAVEPOINT call" : "BEGIN IMMEDIATE", nullptr, nullptr,
                           nullptr);
    }
    ~WriteTxn() {
        if (rc_ == SQLITE_OK && !done_)
            sqlite3_exec(db_, nested_ ? "ROLLBACK TO call; RELEASE call" : "ROLLBACK", nullptr,
                         nullptr, nullptr);
    }
    int begun() const { return rc_; }
    int Commit() {
        done_ = true;
        return sqlite3_exec(db_, nested_ ? "RELEASE call" : "COMMIT", nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* db_;
    bool nested_;
    int rc_;
    bool done_ = false;
};

// The roots are fixed values and not pointers to a TsRegKey. Every use of h->path must therefore
// be preceded by this test, or it would dereference a made-up address.
const char* RootName(HKEY h) {
    if (h == HKEY_CLASSES_ROOT) return "HKCR";
    if (h == HKEY_CURRENT_USER) return "HKCU";
    if (h == HKEY_LOCAL_MACHINE) return "HKLM";
    return nullptr;
}

bool IsRoot(HKEY h) {
    return RootName(h) != nullptr;
}

// Open keys. Their values start above 32 bits, clear of the roots' values. Not a static
// object: keys may still be closed from static destructors.
tscom::HandleTable<TsRegKey>& OpenKeys() {
    static auto* table = new tscom::HandleTable<TsRegKey>(uintptr_t(1) << 32);
    return *table;
}

HKEY NewKey(const std::string& path) {
    return static_cast<HKEY>(OpenKeys().Add(std::make_shared<TsRegKey>(TsRegKey{path})));
}

// The full path of a root or an open key; false for a closed or unknown handle.
bool KeyPath(HKEY h, std::string* path) {
    if (!h) return false;
    if (const char* root = RootName(h)) {
        *path = root;
        return true;
    }
    std::shared_ptr<TsRegKey> key = OpenKeys().Find(h);
    if (!key) return false;
    *path = key->path;
    return true;
}

// Full path of hKey\sub; false for a bad handle. Separators are single backslashes; leading,
// trailing and doubled separators are dropped.
bool JoinPath(HKEY h, LPCWSTR sub, std::string* out) {
    std::string base;
    if (!KeyPath(h, &base)) return false;
    std::string rest = sub ? TsUtf16ToUtf8(sub) : std::string();
    std::string path = base;
    std::string part;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\') {
            if (!part.empty()) path += "\\" + part;
            part.clear();
        } else {
            part += rest[i];
        }
    }
    *out = path;
    return true;
}

bool IsRootPath(const std::string& p) {
    return p.find('\\') == std::string::npos;
}

// Whether the key exists (roots always do).
int KeyExists(sqlite3* db, const std::string& path, bool* exists) {
    if (IsRootPath(path)) {
        *exists = true;
        return SQLITE_OK;
    }
    Stmt s(db, "SELECT 1 FROM keys WHERE path = ?1");
    if (!s.ok()) return s.rc();
    int rc = s.Bind(1, path).Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
    *exists = rc == SQLITE_ROW;
    return SQLITE_OK;
}

// The steps before a write that needs its key: the database open and checked, a write
// transaction begun (in txn), and whether the key at path exists. ERROR_SUCCESS or the error the
// call returns.
LONG BeginKeyWrite(Db& db, std::optional<WriteTxn>& txn, const std::string& path, bool* exists) {
    if (!db.get()) return db.error();
    if (LONG e = db.CheckBeforeWrite()) return e;
    txn.emplace(db.get());
    if (txn->begun() != SQLITE_OK) return Fail(db.get(), db.path(), txn->begun());
    const int rc = KeyExists(db.get(), path, exists);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(db.get(), db.path(), rc);
}

// LIKE pattern for everything below path (with '\\' as the key separator).
std::string EscapeLike(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Without the escape, "_" would match any character: a tree delete of "HKCU\my_app" would
        // also take "HKCU\my-app". The pattern becomes "HKCU\my^_app", and "^" is doubled because
        // it is the escape character itself.
        if (c == '%' || c == '_' || c == '^') out += '^';
        out += c;
    }
    return out;
}

std::string ValueName(LPCWSTR name) {
    return name ? TsUtf16ToUtf8(name) : std::string();
}

}  // namespace

std::string TsRegistryLastProblem() {
    return t_problem;
}
std::string TsRegistryPath() {
    return DefaultPath();
}

LONG TsRegistryBeginTransaction() {
    t_problem.clear();
    Db db;
    if (g_txnDepth > 0) {
        ++g_txnDepth;
        return ERROR_SUCCESS;
    }
    if (!db.get()) return db.error();
    if (LONG e = db.CheckBeforeWrite()) return e;
    // Takes the write lock now, so the transaction's first write never finds the file locked.
    int rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(db.get(), db.path(), rc);
    g_txnDepth = 1;
    g_txnThread = std::this_thread::get_id();
    return ERROR_SUCCESS;
}

LONG TsRegistryEndTransaction(BOOL commit) {
    Db db;  // keeps t_problem: it names what made the caller roll back
    if (g_txnDepth == 0 || g_txnThread != std::this_thread::get_id()) return ERROR_INVALID_FUNCTION;
    if (--g_txnDepth > 0) return ERROR_SUCCESS;
    LONG result = ERROR_SUCCESS;
    if (commit) {
        int rc = sqlite3_exec(g_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) result = Fail(g_db, g_dbPath, rc);
    }
    if (!sqlite3_get_autocommit(g_db)) sqlite3_exec(g_db, "ROLLBACK", nullptr, nullptr, nullptr);
    g_txnThread = std::thread::id();
    g_txnEnded.notify_all();
    return result;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, void*,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string path;
    if (!JoinPath(hKey, lpSubKey, &path)) return ERROR_INVALID_HANDLE;
    t_problem.clear();
    Db db;
    std::optional<WriteTxn> txn;
    bool existed = false;
    if (LONG e = BeginKeyWrite(db, txn, path, &existed)) return e;
    int rc = SQLITE_OK;
    if (!existed) {
        // Create every missing ancestor as well.
        for (size_t i = path.find('\\'); i != std::string::npos; i = path.find('\\', i + 1)) {
            size_t end = path.find('\\', i + 1);
            std::string prefix = end == std::string::npos ? path : path.substr(0, end);
            Stmt s(db.get(), "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
            if (!s.ok()) return Fail(db.get(), db.path(), s.rc());
            rc = s.Bind(1, prefix).Step();
            if (rc != SQLITE_DONE) return Fail(db.get(), db.path(), rc);
        }
    }
    rc = txn->Commit();
    if (rc != SQLITE_OK) return Fail(db.get(), db.path(), rc);
    *phkResult = NewKey(path);
    if (lpdwDisposition) *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

LONG RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, phkResult,
                           nullptr);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string path;
    if (!JoinPath(hKey, lpSubKey, &path)) return ERROR_INVALID_HANDLE;
    t_problem.clear();
    Db db;
    if (!db.get()) return db.error();
    bool exists = false;
    int rc = KeyExists(db.get(), path, &exists);
    if (rc != SQLITE_OK) return Fail(db.get(), db.path(), rc);
    if (!exists) return ERROR_FILE_NOT_FOUND;
    *phkResult = NewKey(path);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    if (!hKey) return ERROR_INVALID_HANDLE;
    if (IsRoot(hKey)) return ERROR_SUCCESS;
    return OpenKeys().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
    t_problem.clear();
    Db db;
    std::optional<WriteTxn> txn;
    bool exists = false;
    if (LONG e = BeginKeyWrite(db, txn, path, &exists)) return e;
    if (!exists) return ERROR_KEY_DELETED;
    Stmt s(db.get(), "INSERT OR REPLACE INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)");
    if (!s.ok()) return Fail(db.get(), db.path(), s.rc());
    int rc = s.Bind(1, path)
                 .Bind(2, ValueName(lpValueName))
                 .Bind(3, int64_t(dwType))
                 .BindBlob(4, lpData, int(cbData))
                 .Step();
    if (rc != SQLITE_DONE) return Fail(db.get(), db.path(), rc);
    rc = txn->Commit();
    if (rc != SQLITE_OK) return Fail(db.get(), db.path(), rc);
    return ERROR_SUCCESS;
}

namespace {
// Copies a stored value out as RegQueryValueEx and RegEnumValue do.
LONG CopyValue(sqlite3_stmt* s, int typeCol, int dataCol, LPDWORD lpType, LPBYTE lpData,
               LPDWORD lpcbData) {
    DWORD type = DWORD(sqlite3_column_int64(s, typeCol));
    // The blob is fetched before its size, the order SQLite advises, so that the byte count
    // belongs to this form of the value.
    const void* data = sqlite3_column_blob(s, dataCol);
    DWORD size = DWORD(sqlite3_column_bytes(s, dataCol));
    if (lpType) *lpType = type;
    // The type has been delivered by now, so a caller may ask for it alone by passing null for
    // both data and size.
    if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (!lpData) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // Nothing is copied when the buffer is too small: a 10-byte value with *lpcbData = 4 sets it
    // to 10 and returns ERROR_MORE_DATA. The caller can then retry with that size.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // SQLite returns a null pointer for a zero-length blob, so the copy is skipped for empty data.
    if (size) std::memcpy(lpData, data, size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}
}  // namespace

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    t_problem.clear();
    Db db;
    if (!db.get()) return db.error();
    Stmt s(db.get(), "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
    if (!s.ok()) return Fail(db.get(), db.path(), s.rc());
    int rc = s.Bind(1, path).Bind(2, ValueName(lpValueName)).Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return Fail(db.get(), db.path(), rc);
    return CopyValue(s.get(), 0, 1, lpType, lpData, lpcbData);
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    t_problem.clear();
    Db db;
    if (!db.get()) return db.error();
    if (LONG e = db.CheckBeforeWrite()) return e;
    Stmt s(db.get(), "DELETE FROM vals WHERE key = ?1 AND name = ?2");
    if (!s.ok()) return Fail(db.get(), db.path(), s.rc());
    int rc = s.Bind(1, path).Bind(2, ValueName(lpValueName)).Step();
    if (rc != SQLITE_DONE) return Fail(db.get(), db.path(), rc);
    return sqlite3_changes(db.get()) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

namespace {
// Names of the direct subkeys of path, in name order (case-insensitive).
int ListSubkeys(sqlite3* db, const std::string& path, std::vector<std::string>* names) {
    std::string prefix = path + "\\";
    Stmt s(db, "SELECT path FROM keys WHERE path LIKE ?1 ESCAPE '^' ORDER BY path");
    if (!s.ok()) return s.rc();
    s.Bind(1, EscapeLike(prefix) + "%");
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        std::string child(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
        // LIKE ignores ASCII case, so the stored prefix may be spelled differently, but its byte
        // length is the same and the cut is right. Below "HKCR\CLSID", "{a}" is kept and
        // "{a}\InprocServer32" is dropped for its backslash.
        std::string rest = child.substr(prefix.size());
        if (rest.find('\\') == std::string::npos) names->push_back(rest);
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}
}  // namespace

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR,
                   LPDWORD, void*) {
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    t_problem.clear();
    Db db;
    if (!db.get()) return db.error();
    std::vector<std::string> names;
    int rc = ListSubkeys(db.get(), path, &names);
    if (rc != SQLITE_OK) return Fail(db.get(), db.path(), rc);
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    std::u16string name = TsUtf8ToUtf16(names[dwIndex]);
    if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), lpName);
    lpName[name.size()] = 0;
    *lpcchName = DWORD(name.size());
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    std::string path;
    if (!KeyPath(hKey, &path)) return ERROR_INVALID_HANDLE;
    if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
    t_problem.clear();
    Db db;
    if (!db.get()) return db.error();
    Stmt s(db.get(),
           "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
    if (!s.ok()) return Fail(db.get(), db.path(), s.rc());
    int rc = s.Bind(1, path).Bind(2, int64_t(dwIndex)).Step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return Fail(db.get(), db.path(), rc);
    std::u16string name =
        TsUtf8ToUtf16(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
    if (name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), lpValueName);
    lpValueName[name.size()] = 0;
    *lpcchValueName = DWORD(name.size());
    return CopyValue(s.get(), 1, 2, lpType, lpData, lpcbData);
}

namespace {
// Deletes path (unless it is a root) and/or everything below it, in one transaction.
LONG DeleteKeys(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
    std::string path;
    if (!JoinPath(hKey, lpSubKey, &path)) return ERROR_INVALID_HANDLE;
    // RegDeleteTree with no subkey empties hKey but keeps it.
    bool keepSelf = tree && (!lpSubKey || !*lpSubKey);
    if (IsRootPath(path) && !keepSelf) return ERROR_ACCESS_DENIED;
    t_problem.clear();
    Db db;
    std::optional<WriteTxn> txn;
    bool exists = false;
    if (LONG e = BeginKeyWrite(db, txn, path, &exists)) return e;
    if (!exists) return ERROR_FILE_NOT_FOUND;
    std::string below = EscapeLike(path + "\\") + "%";
    int rc = SQLITE_OK;
    if (!tree) {
        std::vector<std::string> children;
        rc = ListSubkeys(db.get(), path, &children);
        if (rc != SQLITE_OK) return Fail(db.get(), db.path(), rc);
        if (!children.empty()) return ERROR_ACCESS_DENIED;
    }
    const char* sqls[] = {
        "DELETE FROM vals WHERE key LIKE ?1 ESCAPE '^'",
        "DELETE FROM keys WHERE path LIKE ?1 ESCAPE '^'",
    };
    for (const char* sql : sqls) {
        Stmt s(db.get(), sql);
        if (!s.ok()) return Fail(db.get(), db.path(), s.rc());
        rc = s.Bind(1, below).Step();
        if (rc != SQLITE_DONE) return Fail(db.get(), db.path(), rc);
    }
    const char* selfSqls[] = {"DELETE FROM vals WHERE key = ?1",
                              "DELETE FROM keys WHERE path = ?1"};
    for (int i = 0; i < 2; ++i) {
        if (keepSelf && i == 1) break;  // an emptied key keeps existing, without its values
        Stmt s(db.get(), selfSqls[i]);
        if (!s.ok()) return Fail(db.get(), db.path(), s.rc());
        rc = s.Bind(1, path).Step();
        if (rc != SQLITE_DONE) return Fail(db.get(), db.path(), rc);
    }
    rc = txn->Commit();
    if (rc != SQLITE_OK) return Fail(db.get(), db.path(), rc);
    return ERROR_SUCCESS;
}
}  // namespace

// Null is refused, but an empty name is accepted and deletes the key that hKey stands for. The
// handle must still be closed afterwards.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return DeleteKeys(hKey, lpSubKey, false);
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return DeleteKeys(hKey, lpSubKey, true);
}
