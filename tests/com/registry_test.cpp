// Registry calls over the SQLite store: values, enumeration, deletion, other processes,
// concurrent writers, damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tscom/com.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_registry.h"

using tstest::TempRegistry;

namespace {

std::u16string ReadString(HKEY key, const char16_t* name, LONG* result = nullptr) {
    WCHAR buf[512];
    DWORD cb = sizeof buf;
    DWORD type = 0;
    LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    if (result) *result = r;
    if (r != ERROR_SUCCESS || type != REG_SZ) return u"<none>";
    return std::u16string(buf);
}

// Includes the terminating null in the byte count, which ReadString relies on when it builds a
// string from the buffer. A null name sets the default value of the key.
LONG WriteString(HKEY key, const char16_t* name, const std::u16string& v) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          DWORD((v.size() + 1) * sizeof(char16_t)));
}

// Returns what the command printed on standard output and stores the wait status from pclose, or
// -1 if the pipe could not be opened. The status is not the plain exit code, so callers compare it
// with 0 only, which stands for a normal exit with code 0.
std::string RunCommand(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    *status = p ? pclose(p) : -1;
    return out;
}

// Reads in binary, so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Overwrites database page number page (from 1, 4096 bytes) of the file with a fill byte.
void DamagePage(const std::string& path, int page) {
    // Opening for input as well as output keeps the rest of the file; output alone would truncate
    // it to nothing.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    // Page numbers start at 1, so page 2 begins at (2 - 1) * 4096 = 4096.
    f.seekp(std::streamoff(page - 1) * 4096);
    const std::string fill(4096, '\xa5');
    f.write(fill.data(), std::streamsize(fill.size()));
}

// Writes through one handle and reads through another, opened with different letter case, so the
// checks cover what the store holds and how it matches names.
TEST(Registry, StringAndDwordValuesAndDefaultValue) {
    TempRegistry reg;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    EXPECT_EQ(WriteString(key, nullptr, u"/opt/x.so"), ERROR_SUCCESS);
    EXPECT_EQ(WriteString(key, u"ThreadingModel", u"Both"), ERROR_SUCCESS);
    DWORD merit = 0x200000;
    EXPECT_EQ(RegSetValueExW(key, u"Merit", 0, REG_DWORD, reinterpret_cast<BYTE*>(&merit), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Names are case-insensitive; an empty name is the default value.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid\\{x}\\inprocserver32", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(ReadString(key, u""), u"/opt/x.so");
    EXPECT_EQ(ReadString(key, u"threadingmodel"), u"Both");
    // cb goes in as the size of the buffer, here the four bytes of a DWORD.
    DWORD got = 0, cb = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&got), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(got, merit);

    // Size query, then a buffer one byte short.
    cb = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, nullptr, &cb),
              ERROR_SUCCESS);
    // "Both" with its null is 5 characters of 2 bytes each, so 10 bytes.
    EXPECT_EQ(cb, DWORD(10));
    BYTE small[9];
    cb = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key, u"ThreadingModel", nullptr, nullptr, small, &cb),
              ERROR_MORE_DATA);
    // cb went in as 9 and comes back as the size needed, so a caller can allocate that much and
    // ask again.
    EXPECT_EQ(cb, DWORD(10));
    LONG r = 0;
    ReadString(key, u"Missing", &r);
    EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, u"Merit"), ERROR_SUCCESS);
    // The second deletion finds nothing, which shows that the first one really removed the value.
    EXPECT_EQ(RegDeleteValueW(key, u"Merit"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{Y}", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // key still held the value of the closed handle before the call, so a null here shows that a
    // failed open clears its output.
    EXPECT_EQ(key, nullptr);
}

TEST(Registry, EnumeratesSubkeysAndDeletesTrees) {
    TempRegistry reg;
    // The parent keys come into being along with their children. "A\\C" and "A\\c" must end up as
    // one key that keeps the spelling used first. "AB" and "A_" would be caught by a careless
    // prefix match, and the underscore is also a wildcard in SQL LIKE.
    for (const char16_t* k : {u"A\\b", u"A\\C\\d", u"A\\c\\e", u"A\\a", u"AB\\z", u"A_\\q"}) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, k, &h), ERROR_SUCCESS);
        WriteString(h, u"v", u"1");
        RegCloseKey(h);
    }
    HKEY a = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A", 0, KEY_READ, &a), ERROR_SUCCESS);
    // b is created before a, and an upper-case C would come first in plain character order, so the
    // expected a, b, C also fixes the order as sorted without regard to case.
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        // cch counts characters, not bytes. It goes in as the capacity and comes back as the
        // length without the null, so it has to be set again for each name.
        DWORD cch = 64;
        LONG r = RegEnumKeyExW(a, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(cch, DWORD(lstrlenW(name)));
        names.push_back(name);
    }
    // Direct children only, without "AB" or "A_" that merely share the prefix.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"C"}));

    // A key with subkeys cannot be deleted alone; the tree can.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"A\\C"), ERROR_ACCESS_DENIED);
    // The path is relative to the open key a. The subtree holds both d and e, which were created
    // under two spellings of the same parent.
    EXPECT_EQ(RegDeleteTreeW(a, u"C"), ERROR_SUCCESS);
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A\\c\\e", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // The handle a stays open while its own key is deleted through the root, and is closed at the
    // end of the test.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"A"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    // Deleting a tree that is already gone is an error, not a silent success.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"A"), ERROR_FILE_NOT_FOUND);
    // Neighbours sharing the name prefix survive.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AB\\z", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(h, u"v"), u"1");
    RegCloseKey(h);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A_\\q", 0, KEY_READ, &h), ERROR_SUCCESS);
    RegCloseKey(h);
    RegCloseKey(a);
}

// Goes both ways: a value written by a child is read here, then a value written here is read by a
// second child.
TEST(Registry, ValuesPersistAcrossProcesses) {
    TempRegistry reg;
    int status = 0;
    // The single quotes keep the shell from taking the backslash as an escape character.
    RunCommand(std::string(REG_HELPER) + " set 'Tessaro\\Test' Name fromchild", &status);
    ASSERT_EQ(status, 0);
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Tessaro\\Test", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(h, u"Name"), u"fromchild");
    EXPECT_EQ(WriteString(h, u"Other", u"fromparent"), ERROR_SUCCESS);
    RegCloseKey(h);
    std::string out = RunCommand(std::string(REG_HELPER) + " get 'Tessaro\\Test' Other", &status);
    EXPECT_EQ(status, 0);
    // The line break comes from the helper's own printf, not from the stored value.
    EXPECT_EQ(out, "fromparent\n");
}

TEST(Registry, TwoProcessesRegisteringAtOnceBothLand) {
    TempRegistry reg;
    pid_t pids[2];
    // The helper parses these as hex and puts them into the first field of its GUIDs, so the two
    // sets cannot overlap and 2 * 500 = 1000 keys must be there at the end.
    const char* tags[2] = {"11111111", "22222222"};
    for (int i = 0; i < 2; ++i) {
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            execl(REG_HELPER, REG_HELPER, "bulk", tags[i], "500", static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child at once, so it does not go on
            // running tests or flush output buffers copied from the parent.
            _exit(127);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The helper stops with 3 or 4 at its first failed call, so a writer turned away because
        // the other one held the database shows up here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    HKEY clsid = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
    int count = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD cch = 64;
        LONG r = RegEnumKeyExW(clsid, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // Any error ends the loop, not just the end of the list; an enumeration that breaks off
        // early then shows as a count below 1000.
        if (r != ERROR_SUCCESS) break;
        HKEY inproc = nullptr;
        ASSERT_EQ(RegOpenKeyExW(clsid, (std::u16string(name) + u"\\InprocServer32").c_str(), 0,
                                KEY_READ, &inproc),
                  ERROR_SUCCESS);
        EXPECT_EQ(ReadString(inproc, u"ThreadingModel"), u"Both");
        RegCloseKey(inproc);
        ++count;
    }
    RegCloseKey(clsid);
    EXPECT_EQ(count, 1000);
}

TEST(Registry, DamagedFileIsReportedAndLeftAlone) {
    TempRegistry reg;
    const std::string junk(4096, 'J');
    {
        // The enclosing block closes the stream, so the bytes are in the file before the first
        // registry call opens it.
        std::ofstream f(reg.Path(), std::ios::binary);
        f << junk;
    }
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{Z}", &h), ERROR_BADDB);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &h), ERROR_BADDB);
    // The text must name the file, so that a user can tell which registry is damaged.
    EXPECT_NE(TsRegistryLastProblem().find(reg.Path()), std::string::npos)
        << TsRegistryLastProblem();
    EXPECT_EQ(FileBytes(reg.Path()), junk) << "the damaged file must never be rewritten";
    // Creating objects from such a registry is a clean failure.
    void* p = nullptr;
    // No class is registered under GUID_NULL, yet the answer must not be REGDB_E_CLASSNOTREG: an
    // unreadable registry has to be told apart from a missing class.
    EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_READREGDB);
}

// Page 1 stays whole here, so the file still looks like a database when it is opened, and only a
// check of the other pages can find the damage.
TEST(Registry, DamagedPagesAreFoundBeforeAnyWrite) {
    TempRegistry reg;
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32", &h), ERROR_SUCCESS);
    ASSERT_EQ(WriteString(h, nullptr, u"/opt/a.so"), ERROR_SUCCESS);
    RegCloseKey(h);
    // Page 1 holds the schema, 2 the keys, 3 the values. Each damaged copy is another file
    // name, so the registry opens a fresh connection with no pages cached.
    for (int page : {2, 3}) {
        SCOPED_TRACE("page " + std::to_string(page));
        const std::string copy = reg.Dir() + "/damaged" + std::to_string(page) + ".db";
        ASSERT_EQ(std::system(("cp " + reg.Path() + " " + copy).c_str()), 0);
        DamagePage(copy, page);
        // Taken after the damage and before the first registry call on the copy, so the comparison
        // below catches a change made by opening, creating or deleting.
        const std::string before = FileBytes(copy);
        setenv("TS_REGISTRY", copy.c_str(), 1);
        // Clears the old handle value, so the null check below shows that the failed call gave out
        // no handle.
        h = nullptr;
        EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{B}\\InprocServer32", &h), ERROR_BADDB);
        EXPECT_EQ(h, nullptr);
        const std::string problem = TsRegistryLastProblem();
        EXPECT_NE(problem.find("registry " + copy + ": damaged database pages ("),
                  std::string::npos)
            << problem;
        // Deletion is a write too and must be refused in the same way, although the first call has
        // already reported the damage.
        EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_BADDB);
        EXPECT_TRUE(FileBytes(copy) == before) << "a damaged file must never be written";
    }
}

// A file named through TS_REGISTRY must have its folder in place, while the default location gets
// its folders made. The test covers both so that a change to one does not leak into the other.
TEST(Registry, NamedFileInAMissingFolderIsAnError) {
    TempRegistry reg;
    const std::string missing = reg.Dir() + "/no-such-folder";
    const std::string path = missing + "/registry.db";
    setenv("TS_REGISTRY", path.c_str(), 1);
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{A}", &h), ERROR_PATH_NOT_FOUND);
    // The whole text is compared, so its wording is fixed: the file, the missing folder and the
    // variable that named the path.
    EXPECT_EQ(TsRegistryLastProblem(),
              "registry " + path + ": folder " + missing + " does not exist (TS_REGISTRY)");
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &h), ERROR_PATH_NOT_FOUND);
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_READREGDB);
    struct stat st;
    // stat must fail, since a mistyped path should not leave new folders behind.
    EXPECT_NE(stat(missing.c_str(), &st), 0) << "the folder must not be made";

    // The default location is still made on first use.
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (reg.Dir() + "/xdg").c_str(), 1);
    // With TS_REGISTRY gone, the path is built from XDG_DATA_HOME, here the folder xdg plus
    // tessaro/registry.db.
    unsetenv("TS_REGISTRY");
    EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{A}", &h), ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(stat((reg.Dir() + "/xdg/tessaro/registry.db").c_str(), &st), 0);
    // old is used only as a flag here; a variable that was not set before has to be removed again,
    // not given a value.
    if (old) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

TEST(Registry, ReadOnlyFileCanBeReadButNotWritten) {
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    TempRegistry reg;
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"K", &h), ERROR_SUCCESS);
    WriteString(h, u"v", u"kept");
    RegCloseKey(h);
    // 0444 takes the write permission from the owner as well, and cp -p carries the mode over to
    // the copy.
    ASSERT_EQ(chmod(reg.Path().c_str(), 0444), 0);
    // Another file name, so the connection is reopened read-only.
    std::string copy = reg.Dir() + "/ro.db";
    ASSERT_EQ(std::system(("cp -p " + reg.Path() + " " + copy).c_str()), 0);
    setenv("TS_REGISTRY", copy.c_str(), 1);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"K", 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(h, u"v"), u"kept");
    // The refusal comes from the file, not from opening with KEY_READ:
    // ValuesPersistAcrossProcesses writes through such a handle and succeeds.
    EXPECT_EQ(WriteString(h, u"v", u"changed"), ERROR_ACCESS_DENIED);
    EXPECT_NE(TsRegistryLastProblem().find(copy), std::string::npos);
    RegCloseKey(h);
}

// An open key's handle names it only until RegCloseKey: a second close, and every call on the
// closed handle, give ERROR_INVALID_HANDLE, and the value never comes to name a key opened later.
TEST(Registry, ClosedKeyHandleIsInvalidAndNeverReused) {
    TempRegistry reg;
    HKEY old = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Tessaro\\Old", &old), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(old), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(old), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WriteString(old, u"Name", u"x"), ERROR_INVALID_HANDLE);
    LONG r = 0;
    ReadString(old, u"Name", &r);
    EXPECT_EQ(r, ERROR_INVALID_HANDLE);
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyExW(old, u"", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyW(old, u"Sub", &sub), ERROR_INVALID_HANDLE);
    // With no subkey given, the call is aimed at the key of the handle itself, so the stale handle
    // must be turned away before anything is deleted.
    EXPECT_EQ(RegDeleteTreeW(old, nullptr), ERROR_INVALID_HANDLE);
    WCHAR name[64];
    DWORD cch = 64;
    EXPECT_EQ(RegEnumKeyExW(old, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);

    // The 64 handles are held open together. A table that gave freed slots out again would be
    // likely to bring the old value back among them.
    std::vector<HKEY> newer;
    for (int i = 0; i < 64; ++i) {
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Tessaro", 0, KEY_READ, &h), ERROR_SUCCESS);
        EXPECT_NE(h, old);
        newer.push_back(h);
    }
    // Repeated now that newer keys are open: the old value must still be refused and not reach one
    // of them.
    EXPECT_EQ(WriteString(old, u"Name", u"x"), ERROR_INVALID_HANDLE);
    for (HKEY h : newer) {
        ReadString(h, u"Name", &r);
        EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);  // the write through the stale handle went nowhere
        EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    }
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);  // roots are never closed
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

// Writes inside TsRegistryBeginTransaction reach another process all at once at the commit,
// and not at all after a roll-back.
TEST(Registry, TransactionIsSeenWholeByOtherProcesses) {
    TempRegistry reg;
    // Starts a new process for each question, so the answer comes from what is committed to the
    // file and not from this process's own connection. For a key that is not there the helper
    // exits with 3, which turns into "<absent>".
    auto seen = [](const char* key) {
        int status = 0;
        std::string out =
            RunCommand(std::string(REG_HELPER) + " get '" + key + "' Name 2>/dev/null", &status);
        return status == 0 ? out : std::string("<absent>");
    };
    ASSERT_EQ(TsRegistryBeginTransaction(), ERROR_SUCCESS);
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Tessaro\\One", &h), ERROR_SUCCESS);
    EXPECT_EQ(WriteString(h, u"Name", u"one"), ERROR_SUCCESS);
    RegCloseKey(h);
    // The write has succeeded and its key is closed, but closing a key does not publish it; only
    // the commit does.
    EXPECT_EQ(seen("Tessaro\\One"), "<absent>");
    ASSERT_EQ(TsRegistryBeginTransaction(), ERROR_SUCCESS);  // nested: the outer one commits
    ASSERT_EQ(TsRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    // The inner commit just leaves one level, so other processes still see nothing.
    EXPECT_EQ(seen("Tessaro\\One"), "<absent>");
    ASSERT_EQ(TsRegistryEndTransaction(TRUE), ERROR_SUCCESS);
    EXPECT_EQ(seen("Tessaro\\One"), "one\n");

    ASSERT_EQ(TsRegistryBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Tessaro\\Two", &h), ERROR_SUCCESS);
    EXPECT_EQ(WriteString(h, u"Name", u"two"), ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_EQ(TsRegistryEndTransaction(FALSE), ERROR_SUCCESS);
    EXPECT_EQ(seen("Tessaro\\Two"), "<absent>");
    // The roll-back has to hold in the writing process as well, not only for others.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Tessaro\\Two", 0, KEY_READ, &h),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(TsRegistryEndTransaction(TRUE), ERROR_INVALID_FUNCTION);  // none open
}

// The registry names the modules that get loaded, so a registry file that someone else could
// have written is not used at all: every call fails with ERROR_ACCESS_DENIED and the problem
// names the file and the reason.
TEST(Registry, FileOthersCouldWriteIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // 0: the caller
        const char* reason;
    } cases[] = {
        {"mode-0666", 0666, 0, "writable by others than its owner (mode 0666)"},
        {"mode-0660", 0660, 0, "writable by others than its owner (mode 0660)"},
        {"another-user", 0644, 65534, "owned by user 65534, not by you or root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner && geteuid() != 0) continue;  // needs chown
        // A new registry for each case, so that a changed mode or owner does not carry over to the
        // next one.
        TempRegistry reg;
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Tessaro", &h), ERROR_SUCCESS);
        RegCloseKey(h);
        // The file is created normally and spoiled afterwards, so the refusal can only come from
        // its mode or owner.
        ASSERT_EQ(chmod(reg.Path().c_str(), c.mode), 0);
        if (c.owner) {
            ASSERT_EQ(chown(reg.Path().c_str(), c.owner, 0), 0);
        }
        // The path with the added "x" names no file, hence the not-found result below. Going there
        // and back makes the runtime open the original file again and check it as it now is.
        setenv("TS_REGISTRY", (reg.Path() + "x").c_str(), 1);  // drop the open connection
        EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Tessaro", 0, KEY_READ, &h),
                  ERROR_FILE_NOT_FOUND);
        setenv("TS_REGISTRY", reg.Path().c_str(), 1);
        EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Tessaro", 0, KEY_READ, &h),
                  ERROR_ACCESS_DENIED);
        const std::string problem = TsRegistryLastProblem();
        EXPECT_NE(problem.find("registry " + reg.Path() + ": "), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"Other", &h), ERROR_ACCESS_DENIED);
        void* p = nullptr;
        // Creation reports a registry that cannot be read, since the lookup is refused before the
        // class could be found or missed.
        EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
                  REGDB_E_READREGDB);
    }
}

}  // namespace
