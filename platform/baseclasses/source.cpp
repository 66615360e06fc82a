// CSource: a filter whose pins are CSourceStream output pins.
#include "tsbase/source.h"

#include <tscom/strings.h>

#include <new>

#include "tsbase/source_stream.h"

// Keeps the table of output pins for a source filter. Pins register themselves: a CSourceStream
// calls AddPin in its constructor and RemovePin in its destructor. The lookup and update methods
// hold m_cStateLock, so a caller never sees a table that is half changed. The filter owns the pins
// still in the table and deletes them when it goes.
CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr), m_iPins(0), m_paStreams(nullptr) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CSource(pName, lpunk, clsid, nullptr) {}

CSource::~CSource() {
    // Each pin's destructor removes it from the table.
    while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
    delete[] m_paStreams;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= m_iPins) return nullptr;
    return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    auto** streams = new (std::nothrow) CSourceStream*[m_iPins + 1];
    if (!streams) return E_OUTOFMEMORY;
    for (int i = 0; i < m_iPins; ++i) streams[i] = m_paStreams[i];
    streams[m_iPins] = pStream;
    // The old table is dropped only after the new one is filled, so a failed allocation leaves the
    // pins as they were.
    delete[] m_paStreams;
    m_paStreams = streams;
    ++m_iPins;
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i) {
        if (m_paStreams[i] != pStream) continue;
        // Closes the gap and keeps the order; removing index 1 of four pins moves 2 and 3 down to
        // 1 and 2, so pin numbers can change.
        for (int j = i; j + 1 < m_iPins; ++j) m_paStreams[j] = m_paStreams[j + 1];
        --m_iPins;
        if (m_iPins == 0) {
            delete[] m_paStreams;
            m_paStreams = nullptr;
        }
        IncrementPinVersion();
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
    return CBaseFilter::FindPin(Id, ppPin);
}

int CSource::FindPinNumber(IPin* iPin) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i) {
        // The cast matters: the IPin base need not sit at the start of a CSourceStream, which has
        // several bases.
        if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i;
    }
    return -1;
}
