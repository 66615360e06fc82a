// Movable global memory and the IStream over it.
#include <gtest/gtest.h>
#include <tscom/com.h>

#include <cstring>
#include <vector>

namespace {

TEST(GlobalMemory, LockCountsAndSize) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 16u);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));
    EXPECT_EQ(GlobalFree(h), nullptr);
}

// A block's handle names it only until GlobalFree: then every call on it fails with
// ERROR_INVALID_HANDLE, a second free included, and it never comes to name a newer block (even
// one the allocator placed where the old one was).
TEST(GlobalMemory, FreedHandleIsInvalidAndNeverAliasesANewerBlock) {
    HGLOBAL old = GlobalAlloc(GMEM_MOVEABLE, 32);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(GlobalFree(old), nullptr);

    const auto failsInvalid = [](auto result, auto failed) {
        return result == failed && GetLastError() == DWORD(ERROR_INVALID_HANDLE);
    };
    SetLastError(0);
    EXPECT_TRUE(failsInvalid(GlobalFree(old), old));  // freed twice: refused, nothing freed
    SetLastError(0);
    EXPECT_TRUE(failsInvalid(GlobalLock(old), LPVOID(nullptr)));
    SetLastError(0);
    EXPECT_TRUE(failsInvalid(GlobalUnlock(old), BOOL(FALSE)));
    SetLastError(0);
    EXPECT_TRUE(failsInvalid(GlobalSize(old), SIZE_T(0)));
    SetLastError(0);
    EXPECT_TRUE(failsInvalid(GlobalReAlloc(old, 64, GMEM_MOVEABLE), HGLOBAL(nullptr)));

    std::vector<HGLOBAL> newer;
    for (int i = 0; i < 64; ++i) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 32);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h, old);
        newer.push_back(h);
    }
    EXPECT_EQ(GlobalSize(old), 0u);  // finds none of the newer blocks
    for (HGLOBAL h : newer) {
        EXPECT_EQ(GlobalSize(h), 32u);
        EXPECT_EQ(GlobalFree(h), nullptr);
    }
}

TEST(HGlobalStream, ReadWriteSeekAndStat) {
    const char jpeg[] = "\xFF\xD8 pretend jpeg \xFF\xD9";
    const ULONG n = sizeof jpeg - 1;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
    std::memcpy(GlobalLock(h), jpeg, n);
    GlobalUnlock(h);

    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(h, TRUE, &s), S_OK);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, n);

    char buf[64] = {};
    ULONG got = 0;
    EXPECT_EQ(s->Read(buf, 4, &got), S_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::memcmp(buf, jpeg, 4), 0);
    // A read past the end returns what there is.
    EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, n - 4);
    EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, 0u);

    LARGE_INTEGER move;
    ULARGE_INTEGER pos;
    move.QuadPart = -2;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, n - 2);
    EXPECT_EQ(s->Read(buf, 2, &got), S_OK);
    EXPECT_EQ(std::memcmp(buf, "\xFF\xD9", 2), 0);
    // Before the start is refused and the position stays.
    move.QuadPart = -1;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
    move.QuadPart = 0;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, n);
    EXPECT_EQ(s->Seek(move, 7, &pos), STG_E_INVALIDFUNCTION);

    // Writing past the end grows the block, leaving the old bytes.
    move.QuadPart = n + 4;
    EXPECT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG written = 0;
    EXPECT_EQ(s->Write("tail", 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, n + 8);
    HGLOBAL back = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &back), S_OK);
    EXPECT_EQ(back, h);
    auto* p = static_cast<const char*>(GlobalLock(h));
    EXPECT_EQ(std::memcmp(p, jpeg, n), 0);
    EXPECT_EQ(std::memcmp(p + n, "\0\0\0\0", 4), 0) << "the gap is zero-filled";
    EXPECT_EQ(std::memcmp(p + n + 4, "tail", 4), 0);
    GlobalUnlock(h);

    // A clone has its own position over the same bytes.
    IStream* c = nullptr;
    ASSERT_EQ(s->Clone(&c), S_OK);
    move.QuadPart = 0;
    c->Seek(move, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(c->Read(buf, 2, &got), S_OK);
    EXPECT_EQ(std::memcmp(buf, "\xFF\xD8", 2), 0);
    s->Release();
    c->Release();  // the last reference frees the block
}

TEST(HGlobalStream, NewBlockWhenNoneGiven) {
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    ULONG w = 0;
    EXPECT_EQ(s->Write("abc", 3, &w), S_OK);
    ULARGE_INTEGER size;
    size.QuadPart = 1;
    EXPECT_EQ(s->SetSize(size), S_OK);
    STATSTG st;
    s->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(st.cbSize.QuadPart, 1u);
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    s->Release();
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

}  // namespace
