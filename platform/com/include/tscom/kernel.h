// Win32 kernel shims: critical sections, events, threads, waits, Sleep, last error,
// interlocked counters, debugger output.
#pragma once

#ifdef _WIN32
#include "tscom/types.h"
#else  // _WIN32

#include <pthread.h>

#include "tscom/hresult.h"
#include "tscom/types.h"

// Critical sections are recursive, as on Windows.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Kernel objects (events, threads) are HANDLEs closed with CloseHandle.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attrs, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attrs, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
#define CreateEvent CreateEventW
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
BOOL CloseHandle(HANDLE hObject);

// Waits for an event to be set (an auto-reset event is reset by the wait that takes it) or a
// thread to end. Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// WAIT_OBJECT_0 + index of the first signalled object (bWaitAll FALSE), or WAIT_OBJECT_0 when
// all are signalled (bWaitAll TRUE), WAIT_TIMEOUT, WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
// Starts a thread; the handle is signalled when the thread ends. dwCreationFlags must be 0.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attrs, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
#define STILL_ACTIVE 259
DWORD GetCurrentThreadId();
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
BOOL SetThreadPriority(HANDLE hThread, int nPriority);  // recorded only
int GetThreadPriority(HANDLE hThread);

// Zeroes memory in a way the compiler cannot drop (for secrets).
PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt);

void Sleep(DWORD dwMilliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// The last error is per thread.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

LONG InterlockedIncrement(LONG volatile* addend);
LONG InterlockedDecrement(LONG volatile* addend);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* dest, LONG exchange, LONG comparand);

// Debugger output goes to a process-wide sink: discarded by default, written to stderr when
// TS_DEBUG_OUTPUT=1, and passed to a hook when one is installed (tests capture traces so).
void OutputDebugStringA(LPCSTR lpOutputString);
void OutputDebugStringW(LPCWSTR lpOutputString);
#define OutputDebugString OutputDebugStringW
// The hook receives each string as UTF-8 on the calling thread; nullptr removes it.
typedef void (*TsDebugOutputHook)(const char* text, void* context);
void TsSetDebugOutputHook(TsDebugOutputHook hook, void* context);
// A tag of the calling thread for its debugger output, which a hook reads on that thread (a
// host names the camera a thread works for); a thread made by CreateThread starts with the tag
// of the thread that made it. nullptr clears it. TsThreadTraceTag is "" without a tag and stays
// valid until the thread sets another.
void TsSetThreadTraceTag(const char* tag);
const char* TsThreadTraceTag();

#endif  // _WIN32
