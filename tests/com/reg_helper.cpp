// Test helper process: reads and writes the registry from a process of its own.
//   reg_helper get KEY NAME          prints the string value
//   reg_helper set KEY NAME VALUE    writes a string value
//   reg_helper bulk TAG N            registers N classes under CLSID, tagged TAG
#include <tscom/com.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Runs one registry operation per process and reports the outcome through the exit code, so that a
// test can look at the store from outside its own process. The first argument picks the branch,
// and a branch is taken only when enough arguments follow it; anything else falls through to the
// usage text and exit code 2. Exit code 3 means that a key could not be opened or created, 4 that
// a value could not be read or written, and 0 that the work is done.
int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "get") == 0) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, TsUtf8ToUtf16(argv[2]).c_str(), 0, KEY_READ, &key))
            return 3;
        WCHAR buf[1024];
        DWORD cb = sizeof buf;
        LONG r = RegQueryValueExW(key, TsUtf8ToUtf16(argv[3]).c_str(), nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(buf), &cb);
        RegCloseKey(key);
        if (r) return 4;
        std::printf("%s\n", TsUtf16ToUtf8(buf).c_str());
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "set") == 0) {
        HKEY key = nullptr;
        if (RegCreateKeyW(HKEY_CLASSES_ROOT, TsUtf8ToUtf16(argv[2]).c_str(), &key)) return 3;
        std::u16string v = TsUtf8ToUtf16(argv[4]);
        // The size is in bytes and counts the terminating null: "fromchild" has 9 characters, so
        // (9 + 1) * 2 = 20.
        LONG r =
            RegSetValueExW(key, TsUtf8ToUtf16(argv[3]).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
        RegCloseKey(key);
        return r ? 4 : 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "bulk") == 0) {
        int n = std::atoi(argv[3]);
        unsigned tag = unsigned(std::strtoul(argv[2], nullptr, 16));
        for (int i = 0; i < n; ++i) {
            // The tag, parsed as hex, is the first field of the GUID, so runs with different tags
            // create disjoint keys. The index goes into a 16-bit field, which tells at most 65536
            // classes apart.
            GUID g{tag, WORD(i), 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
            std::u16string path = u"CLSID\\" + TsGuidToWString(g) + u"\\InprocServer32";
            HKEY key = nullptr;
            LONG r = RegCreateKeyW(HKEY_CLASSES_ROOT, path.c_str(), &key);
            if (r) {
                std::fprintf(stderr, "create %d: %d %s\n", i, int(r),
                             TsRegistryLastProblem().c_str());
                return 3;
            }
            std::u16string model = u"Both";
            r = RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(model.c_str()),
                               DWORD((model.size() + 1) * 2));
            RegCloseKey(key);
            if (r) {
                std::fprintf(stderr, "set %d: %d %s\n", i, int(r), TsRegistryLastProblem().c_str());
                return 4;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: reg_helper get|set|bulk ...\n");
    return 2;
}
