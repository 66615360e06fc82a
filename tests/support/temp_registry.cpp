// A registry database of the test's own in a temporary folder.
#include "temp_registry.h"

#include <stdlib.h>

namespace tstest {

TempRegistry::TempRegistry() : path_(dir_.File("registry.db")) {
    setenv("TS_REGISTRY", path_.c_str(), 1);
}

TempRegistry::~TempRegistry() {
    unsetenv("TS_REGISTRY");
}

}  // namespace tstest
