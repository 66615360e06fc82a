// MFCopyImage: rows copied between strides, either way up.
#include <gtest/gtest.h>
#include <tsmf/mf.h>

#include <vector>

namespace {

TEST(MfCopyImage, CopiesRowsBetweenStridesBothWays) {
    // Source: 3 rows of 4 bytes in a 6-byte stride; the gap bytes must not travel.
    std::vector<BYTE> src = {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99, 9, 10, 11, 12, 99, 99};
    std::vector<BYTE> packed(12, 0);
    ASSERT_EQ(MFCopyImage(packed.data(), 4, src.data(), 6, 4, 3), S_OK);
    EXPECT_EQ(packed, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    // A negative destination stride writes the rows upwards: a vertical flip.
    std::vector<BYTE> flipped(12, 0);
    ASSERT_EQ(MFCopyImage(flipped.data() + 8, -4, packed.data(), 4, 4, 3), S_OK);
    EXPECT_EQ(flipped, (std::vector<BYTE>{9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));

    EXPECT_EQ(MFCopyImage(nullptr, 4, packed.data(), 4, 4, 3), E_POINTER);
    EXPECT_EQ(MFCopyImage(nullptr, 4, nullptr, 4, 4, 0), S_OK);
}

}  // namespace
