// HRESULTs: their Windows values, the success and failure tests, and their one-line meanings.
#include <gtest/gtest.h>
#include <tscom/com.h>

namespace {

TEST(HResult, HasWindowsValuesAndMeanings) {
    EXPECT_EQ(unsigned(E_POINTER), 0x80004003u);
    EXPECT_EQ(unsigned(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(unsigned(REGDB_E_CLASSNOTREG), 0x80040154u);
    EXPECT_EQ(unsigned(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)), 0x8007007Eu);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_STREQ(TsHResultText(REGDB_E_CLASSNOTREG), "Class not registered");
    EXPECT_STREQ(TsHResultText(TS_HR(0x8BADF00D)), "Unknown error");
}

}  // namespace
