// IStream over a movable global memory block (CreateStreamOnHGlobal).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "tscom/com_object.h"
#include "tscom/global_memory.h"
#include "tscom/kernel.h"
#include "tscom/runtime.h"

namespace {

// Presents a movable global memory block as a byte stream that grows when written past its end.
// Each stream has its own position, while the block and the mutex sit in a Shared record that
// clones point to, so data written through one is seen by the others. CreateStreamOnHGlobal builds
// the record and the first stream; the last stream to be destroyed deletes the record, and frees
// the block only if creation asked for that.
class HGlobalStream final
    : public tscom::ComObject<tscom::Implements<IStream, IID_IStream, IID_ISequentialStream>> {
  public:
    // The block is shared with clones; the last stream releasing it frees it when asked to.
    struct Shared {
        HGLOBAL block = nullptr;
        bool deleteOnRelease = false;
        // Counts streams, not interface references. It starts at 1 for the first stream, so the
        // constructor does not add to it and Clone must.
        std::atomic<int> refs{1};
        std::mutex mutex;  // serialises size changes and copies of the block
    };

    explicit HGlobalStream(Shared* shared) : shared_(shared) {}

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (!pv) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        SIZE_T size = GlobalSize(shared_->block);
        ULONG n = 0;
        // The comparison comes first because size - pos_ is unsigned and would wrap for a position
        // past the end. With 10 bytes, position 8 and cb 5, n is 2; a short read still returns
        // S_OK.
        if (pos_ < size) n = ULONG(std::min<ULONGLONG>(cb, size - pos_));
        if (n) {
            auto* data = static_cast<BYTE*>(GlobalLock(shared_->block));
            std::memcpy(pv, data + pos_, n);
            GlobalUnlock(shared_->block);
            pos_ += n;
        }
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (!pv) return STG_E_INVALIDPOINTER;
        if (pcbWritten) *pcbWritten = 0;
        // Leaves before the growth step, so writing nothing after a seek past the end does not
        // enlarge the block.
        if (cb == 0) return S_OK;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ULONGLONG end = pos_ + cb;
        // Growing zero-fills, so a write after a seek past the end leaves zeros in the gap
        // rather than stale heap bytes.
        if (end > GlobalSize(shared_->block)) {
            if (!GlobalReAlloc(shared_->block, SIZE_T(end), GMEM_MOVEABLE | GMEM_ZEROINIT))
                return STG_E_MEDIUMFULL;
        }
        // Locked only after the block has grown, because reallocation may move the storage and
        // leave an earlier pointer dangling.
        auto* data = static_cast<BYTE*>(GlobalLock(shared_->block));
        std::memcpy(data + pos_, pv, cb);
        GlobalUnlock(shared_->block);
        pos_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* newPos) override {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        LONGLONG base;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = LONGLONG(pos_);
                break;
            case STREAM_SEEK_END:
                base = LONGLONG(GlobalSize(shared_->block));
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        // For example, a move of -10 from the end of a 100-byte block gives 90.
        LONGLONG target = base + move.QuadPart;
        // A position before the start is refused; one past the end is allowed (reads give 0
        // bytes there, writes grow the block).
        if (target < 0) return STG_E_INVALIDFUNCTION;
        pos_ = ULONGLONG(target);
        if (newPos) newPos->QuadPart = pos_;
        return S_OK;
    }

    // Positions stay put, here and in clones. After a cut below a stream's position its reads give
    // 0 bytes, and its next write of data grows the block again.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!GlobalReAlloc(shared_->block, SIZE_T(size.QuadPart), GMEM_MOVEABLE | GMEM_ZEROINIT))
            return STG_E_MEDIUMFULL;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override {
        if (!dst) return STG_E_INVALIDPOINTER;
        ULONGLONG total = 0, written = 0;
        BYTE buf[16384];
        // No lock is held across the loop: Read takes the mutex and lets it go before dst->Write
        // runs. dst may be a clone using the same mutex, which is not recursive, so holding it
        // here would deadlock. A request for 40000 bytes goes as 16384, 16384 and 7232.
        while (total < cb.QuadPart) {
            ULONG want = ULONG(std::min<ULONGLONG>(sizeof buf, cb.QuadPart - total));
            ULONG got = 0;
            HRESULT hr = Read(buf, want, &got);
            if (FAILED(hr)) return hr;
            // Reaching the end of this stream before cb bytes is a normal finish, not a failure.
            if (got == 0) break;
            total += got;
            ULONG w = 0;
            hr = dst->Write(buf, got, &w);
            written += w;
            if (FAILED(hr)) return hr;
        }
        if (pcbRead) pcbRead->QuadPart = total;
        if (pcbWritten) pcbWritten->QuadPart = written;
        return S_OK;
    }

    // Writes go straight into the block, so there is nothing buffered to commit.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        // The zeroing also leaves the name pointer null whatever the flags ask for, so the caller
        // has no string to free.
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        std::lock_guard<std::mutex> lock(shared_->mutex);
        st->cbSize.QuadPart = GlobalSize(shared_->block);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        // Counted before the clone exists, since its destructor will drop one count. If the
        // allocation fails the count is taken back, and this stream's own count keeps it above
        // zero.
        ++shared_->refs;
        auto* c = new (std::nothrow) HGlobalStream(shared_);
        if (!c) {
            --shared_->refs;
            return E_OUTOFMEMORY;
        }
        std::lock_guard<std::mutex> lock(shared_->mutex);
        c->pos_ = pos_;
        *out = c;
        return S_OK;
    }

    HGLOBAL Block() const { return shared_->block; }

  private:
    // The last stream of a block lets it go.
    ~HGlobalStream() override {
        // The decrement is atomic, so when two clones go at once on different threads just one of
        // them sees 0 and cleans up.
        if (--shared_->refs == 0) {
            if (shared_->deleteOnRelease) GlobalFree(shared_->block);
            delete shared_;
        }
    }

    Shared* shared_;
    ULONGLONG pos_ = 0;  // guarded by shared_->mutex
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    // Records that the block was allocated here, so that the failure paths below free it but leave
    // a caller's block alone.
    bool own = false;
    // A size of 0 is also what a valid empty block reports. Clearing the last error before
    // GlobalSize is what lets the check refuse only an invalid handle.
    if (!hGlobal) {
        hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!hGlobal) return E_OUTOFMEMORY;
        own = true;
    } else if (SetLastError(NO_ERROR),
               GlobalSize(hGlobal) == 0 && GetLastError() == ERROR_INVALID_HANDLE) {
        return E_INVALIDARG;
    }
    auto* shared = new (std::nothrow) HGlobalStream::Shared;
    if (shared) {
        shared->block = hGlobal;
        shared->deleteOnRelease = fDeleteOnRelease != FALSE;
    }
    if (!shared) {
        if (own) GlobalFree(hGlobal);
        return E_OUTOFMEMORY;
    }
    auto* s = new (std::nothrow) HGlobalStream(shared);
    if (!s) {
        // Deleting the record does not free the block, which is why the next line does so
        // separately.
        delete shared;
        if (own) GlobalFree(hGlobal);
        return E_OUTOFMEMORY;
    }
    *ppstm = s;
    return S_OK;
}

// Ownership does not pass to the caller: a stream created with fDeleteOnRelease still frees the
// block when its last clone goes, and the handle is dead from then on.
HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!pstm || !phglobal) return E_INVALIDARG;
    // Only streams made by CreateStreamOnHGlobal have a block.
    auto* s = dynamic_cast<HGlobalStream*>(pstm);
    if (!s) return E_INVALIDARG;
    *phglobal = s->Block();
    return S_OK;
}
