// MFStartup and MFShutdown: the version check and the counted start-ups the sink writer needs.
#include <gtest/gtest.h>
#include <tsmf/mf.h>

namespace {

TEST(MfStartup, VersionIsCheckedAndStartupsAreCounted) {
    EXPECT_EQ(MFStartup(0x00010070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
    IMFSinkWriter* writer = nullptr;
    // Without a start-up no writer is made (no file either: the name has no extension).
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_PLATFORM_NOT_INITIALIZED);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);
    // One start-up is still outstanding: the failure is now about the path.
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);  // unmatched: harmless
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_PLATFORM_NOT_INITIALIZED);
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);  // the count did not go below zero
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    EXPECT_EQ(writer, nullptr);
    MFShutdown();
}

}  // namespace
