// CurrentFrame: the picture the camera worker shows the capture pin, with its stamp: the worker
// replaces it, the pin copies it.
#pragma once

#include <tscamera/owned_bitmap.h>
#include <tscom/thread_safety.h>
#include <tsgdiplus/gdiplus.h>

#include <atomic>
#include <chrono>

// Which picture is current. llSerial grows by one each time the current picture is replaced
// (0: none yet); llCameraFrame numbers camera pictures from 1 since RestartCameraCount (the
// number of the current one, or of the last one before a status picture). tPublished is when
// the current picture was made current (its capture time as the pin sees it).
struct FrameStamp {
    LONGLONG llSerial = 0;
    bool bStatus = false;
    LONGLONG llCameraFrame = 0;
    std::chrono::steady_clock::time_point tPublished{};
};

// The picture is this object's from Publish on: the worker hands each picture over and never
// touches it again; a reader sees it only inside Read, with the lock held, and never keeps it.
// One lock guards the picture and the stamp; it is taken alone (no other lock is taken while
// it is held) and never held across a network read or a decode. Thread-safe.
class CurrentFrame {
  public:
    CurrentFrame();
    // Waits for a Read in progress, then disposes the picture.
    ~CurrentFrame();
    CurrentFrame(const CurrentFrame&) = delete;
    CurrentFrame& operator=(const CurrentFrame&) = delete;

    // False when the new-picture event could not be made.
    bool Ok() const { return m_hNewPicture != nullptr; }

    // Worker: pPicture (handed over; null: none, while the stamp still counts a replacement)
    // becomes the current picture; the one before is disposed. bStatus: a status picture, else
    // a camera picture, which gets the next camera number. Sets the new-picture event.
    void Publish(OwnedBitmap pPicture, bool bStatus) TS_EXCLUDES(m_Lock);
    // Worker: publishes the OwnedBitmap make returns (as Publish), making it with the lock
    // held, so a reader waits for the new picture instead of copying the old one meanwhile.
    template <class Make>
    void PublishMade(Make make, bool bStatus) TS_EXCLUDES(m_Lock) {
        OwnedBitmap pOld;
        {
            TsLockGuard<TsMutex> lock(m_Lock);
            pOld = Replace(make(), bStatus);
        }
        Announce(std::move(pOld));
    }
    // Any thread: calls read(pPicture, stamp) with the lock held; pPicture (null: none) is
    // borrowed for the call only. Returns what read returns.
    template <class Read>
    auto ReadCurrent(Read read) TS_EXCLUDES(m_Lock) {
        TsLockGuard<TsMutex> lock(m_Lock);
        return read(m_pPicture.get(), static_cast<const FrameStamp&>(m_stamp));
    }
    // Any thread.
    FrameStamp Stamp() TS_EXCLUDES(m_Lock);
    // Any thread: waits until no Read is in progress.
    void WaitForReaders() TS_EXCLUDES(m_Lock);
    // Worker, at a new run: camera pictures count from 1 again.
    void RestartCameraCount() TS_EXCLUDES(m_Lock);
    // Camera pictures published since RestartCameraCount. Any thread.
    LONGLONG CameraPictures() const { return m_llCameraPictures.load(); }
    // Auto-reset, set whenever the current picture is replaced. One consumer waits on it; it
    // looks at Stamp after every wake.
    HANDLE NewPictureEvent() const { return m_hNewPicture; }

  private:
    // Makes pPicture current and returns the picture it replaced (to dispose; null if none).
    OwnedBitmap Replace(OwnedBitmap pPicture, bool bStatus) TS_REQUIRES(m_Lock);
    // After the lock is released: disposes the replaced picture and sets the new-picture event.
    // Setting it with the lock held would wake the consumer only to block on the lock.
    void Announce(OwnedBitmap pOld) TS_EXCLUDES(m_Lock);

    TsMutex m_Lock;
    OwnedBitmap m_pPicture TS_GUARDED_BY(m_Lock);
    FrameStamp m_stamp TS_GUARDED_BY(m_Lock);
    std::atomic<LONGLONG> m_llCameraPictures{0};  // written with m_Lock held
    const HANDLE m_hNewPicture;
};
