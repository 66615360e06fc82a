// CurrentFrame: the camera worker's current picture and its stamp.
#include <tscamera/current_frame.h>
#include <tscom/kernel.h>

#include <utility>

using namespace Gdiplus;

// Auto-reset and initially unset; if creation fails the handle stays null, which Ok reports and
// the other methods check before using it.
CurrentFrame::CurrentFrame() : m_hNewPicture(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CurrentFrame::~CurrentFrame() {
    WaitForReaders();
    if (m_hNewPicture) CloseHandle(m_hNewPicture);
}

void CurrentFrame::Publish(OwnedBitmap pPicture, bool bStatus) {
    // Declared outside the locked block so that the old picture outlives the lock and is disposed
    // without holding up readers.
    OwnedBitmap pOld;
    {
        TsLockGuard<TsMutex> lock(m_Lock);
        pOld = Replace(std::move(pPicture), bStatus);
    }
    Announce(std::move(pOld));
}

OwnedBitmap CurrentFrame::Replace(OwnedBitmap pPicture, bool bStatus) {
    OwnedBitmap pOld = std::exchange(m_pPicture, std::move(pPicture));
    ++m_stamp.llSerial;
    m_stamp.bStatus = bStatus;
    m_stamp.tPublished = std::chrono::steady_clock::now();
    // A status picture keeps the last camera number: camera, status, camera gives serials 1, 2, 3
    // and camera numbers 1, 1, 2.
    if (!bStatus) m_stamp.llCameraFrame = ++m_llCameraPictures;
    return pOld;
}

void CurrentFrame::Announce(OwnedBitmap pOld) {
    // No reader can hold pOld: readers see the picture only with the lock held.
    pOld.reset();
    if (m_hNewPicture) SetEvent(m_hNewPicture);
}

FrameStamp CurrentFrame::Stamp() {
    TsLockGuard<TsMutex> lock(m_Lock);
    return m_stamp;
}

void CurrentFrame::WaitForReaders() {
    TsLockGuard<TsMutex> lock(m_Lock);
}

void CurrentFrame::RestartCameraCount() {
    TsLockGuard<TsMutex> lock(m_Lock);
    // llSerial is left alone, so it keeps growing across runs.
    m_llCameraPictures = 0;
    m_stamp.llCameraFrame = 0;
}
