// FilterLoader: the toolkit's filters from the modules folder or through the registry.
#include <gtest/gtest.h>
#include <tessaro/tessaro.h>
#include <tshost/filter_loader.h>

#include <filesystem>
#include <string>

#include "host_library_fixture.h"
#include "temp_registry.h"

using namespace tstest;
using hostlibtest::ComRuntime;
using hostlibtest::ModuleDir;

// Checks where a FilterLoader finds a filter: in a modules folder handed to the constructor, in a
// folder that does not exist, and with no folder given, where the registry decides. Each block has
// a loader of its own, so the error text of one case cannot pass for that of the next. A good
// folder leaves the error text empty, and the two failing lookups end in different codes.
TEST_F(ComRuntime, FilterLoaderCreatesFromTheFolderOrTheRegistry) {
    {
        TsHost::FilterLoader loader(ModuleDir());
        ComPtr<IBaseFilter> camera, overlay, dropper;
        EXPECT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
        EXPECT_EQ(loader.Create(CLSID_TsTextWriter, "TsTextWriter.so", &overlay), S_OK);
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &dropper), S_OK);
        EXPECT_TRUE(loader.LastError().empty());
        ComPtr<ITextAdditor> label;
        EXPECT_EQ(overlay.As(IID_ITextAdditor, &label), S_OK);
        // The wrong class for the module.
        ComPtr<IBaseFilter> wrong;
        // The module itself works, as the overlay above came from it, so what fails here is the
        // class lookup. The exact code is left open, but the text has to name the module.
        EXPECT_TRUE(FAILED(loader.Create(CLSID_TsDropper, "TsTextWriter.so", &wrong)));
        EXPECT_NE(loader.LastError().find("TsTextWriter.so"), std::string::npos);
    }
    {
        TsHost::FilterLoader loader(ModuleDir() + "/missing");
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &filter), E_FAIL);
        EXPECT_NE(loader.LastError().find("cannot load"), std::string::npos);
        EXPECT_FALSE(filter);
    }
    {
        TempRegistry registry;  // empty: nothing registered
        TsHost::FilterLoader loader;
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &filter), REGDB_E_CLASSNOTREG);
        EXPECT_NE(loader.LastError().find("TsDropper.so is not registered"), std::string::npos);
    }
    // In the build tree the library finds the modules folder beside its own.
    EXPECT_EQ(std::filesystem::canonical(TsHost::FilterLoader::DefaultModuleDir()),
              std::filesystem::canonical(ModuleDir()));
}
