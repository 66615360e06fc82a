// A loadable module that is not a COM server: it has none of the module exports.
#include <tscom/types.h>

extern "C" TS_EXPORT int TsNotAServer() {
    return 42;
}
