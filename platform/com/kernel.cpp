// Win32 kernel shims over pthreads and the C++ thread library.
#include "tscom/kernel.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handle_table.h"
#include "tscom/strings.h"

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_destroy(&cs->mutex);
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_lock(&cs->mutex);
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return pthread_mutex_trylock(&cs->mutex) == 0;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_unlock(&cs->mutex);
}

// ---- kernel objects ----
//
// Each waitable object has its own mutex and condition variable, so setting one event wakes
// only the threads that wait on it (a frame gate passed several times a frame disturbs nothing
// else). A wait on several objects registers a waiter record with each of them; a signal wakes
// the waiters registered with its object.
//
// Lock order: the mutexes of the objects of one wait in address order, then a waiter's mutex.
// A signal is given with its object's mutex held, but the threads it wakes are woken after the
// mutex is released: woken earlier, each would only block again on a mutex the signalling
// thread still holds (two more thread switches a signal). Waiter records are shared, so one
// that has left its wait meanwhile is still there to be woken.

namespace {

struct Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;  // guarded by mutex
};
using WaiterRef = std::shared_ptr<Waiter>;

enum class Kind { kEvent, kThread };

struct KernelObject {
    const Kind kind;
    std::mutex mutex;                 // guards the fields below
    std::condition_variable changed;  // waiters on this object alone
    bool signalled = false;
    bool manualReset = true;
    std::vector<WaiterRef> waiters;  // waits on several objects that include this one
    // Threads only.
    DWORD exitCode = STILL_ACTIVE;
    DWORD threadId = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    explicit KernelObject(Kind k) : kind(k) {}
};

using ObjectRef = std::shared_ptr<KernelObject>;

// The open handles. Not a static object: handles may still be closed from static destructors.
tscom::HandleTable<KernelObject>& Handles() {
    static auto* table = new tscom::HandleTable<KernelObject>(0x1000);
    return *table;
}

// The object of an open handle, kept alive for the call; null for a closed or unknown handle.
ObjectRef ToObject(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    return Handles().Find(h);
}

// Takes the signal of o when it is signalled (resetting an auto-reset event). Needs o->mutex.
bool TryTake(KernelObject* o) {
    if (!o->signalled) return false;
    if (o->kind == Kind::kEvent && !o->manualReset) o->signalled = false;
    return true;
}

// One signal: Give signals the object with its mutex held and takes note of whom to wake; the
// destructor, run after the mutex is released, wakes them: one single-object waiter for an
// auto-reset event (one can take it), all of them otherwise, and every multi-object waiter.
// The caller keeps the object alive until then.
class Signal {
  public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    // Needs o->mutex.
    void Give(KernelObject* o) {
        o->signalled = true;
        object_ = o;
        waiters_ = o->waiters;
    }
    // Without the object's mutex.
    ~Signal() {
        if (!object_) return;
        if (object_->kind == Kind::kEvent && !object_->manualReset)
            object_->changed.notify_one();
        else
            object_->changed.notify_all();
        for (const WaiterRef& w : waiters_) {
            {
                std::lock_guard<std::mutex> lock(w->mutex);
                w->woken = true;
            }
            w->wake.notify_one();
        }
    }

  private:
    KernelObject* object_ = nullptr;
    std::vector<WaiterRef> waiters_;
};

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;
thread_local DWORD t_lastError = 0;
thread_local std::string t_traceTag;

DWORD WaitForOne(KernelObject* o, DWORD ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(o->mutex);
    while (!TryTake(o)) {
        if (ms == INFINITE) {
            o->changed.wait(lock);
        } else if (ms == 0 || o->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: the signal may have come with the time-out.
            return TryTake(o) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        }
    }
    return WAIT_OBJECT_0;
}

// Locks the distinct objects of one wait in address order (the lock order above).
class ObjectsLock {
  public:
    explicit ObjectsLock(const std::vector<KernelObject*>& sorted) : sorted_(sorted) {
        for (auto* o : sorted_) o->mutex.lock();
    }
    ~ObjectsLock() {
        for (auto it = sorted_.rbegin(); it != sorted_.rend(); ++it) (*it)->mutex.unlock();
    }
    ObjectsLock(const ObjectsLock&) = delete;
    ObjectsLock& operator=(const ObjectsLock&) = delete;

  private:
    const std::vector<KernelObject*>& sorted_;
};

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR) {
    auto o = std::make_shared<KernelObject>(Kind::kEvent);
    o->manualReset = bManualReset != FALSE;
    o->signalled = bInitialState != FALSE;
    return Handles().Add(std::move(o));
}
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES a, BOOL m, BOOL i, LPCSTR) {
    return CreateEventW(a, m, i, nullptr);
}

BOOL SetEvent(HANDLE h) {
    ObjectRef o = ToObject(h);
    if (!o || o->kind != Kind::kEvent) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Signal signal;  // wakes after the lock is released
    std::lock_guard<std::mutex> lock(o->mutex);
    signal.Give(o.get());
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    ObjectRef o = ToObject(h);
    if (!o || o->kind != Kind::kEvent) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    o->signalled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE h) {
    // A wait still in progress on another thread keeps the object until it returns.
    if (!h || h == INVALID_HANDLE_VALUE || !Handles().Remove(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* handles, BOOL bWaitAll, DWORD ms) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<ObjectRef> held(nCount);  // keeps the objects for the wait
    std::vector<KernelObject*> objs(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        held[i] = ToObject(handles[i]);
        if (!held[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objs[i] = held[i].get();
    }
    if (nCount == 1) return WaitForOne(objs[0], ms);

    // Takes the signal(s) when the wait is satisfied; needs every object's mutex.
    auto satisfied = [&](DWORD* result) {
        if (bWaitAll) {
            for (auto* o : objs) {
                if (!o->signalled) return false;
            }
            for (auto* o : objs) TryTake(o);
            *result = WAIT_OBJECT_0;
            return true;
        }
        for (DWORD i = 0; i < nCount; ++i) {
            if (TryTake(objs[i])) {
                *result = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return false;
    };
    std::vector<KernelObject*> sorted = objs;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    DWORD result = WAIT_TIMEOUT;
    WaiterRef waiter;
    {
        ObjectsLock lock(sorted);
        if (satisfied(&result)) return result;
        if (ms == 0) return WAIT_TIMEOUT;
        waiter = std::make_shared<Waiter>();
        for (auto* o : sorted) o->waiters.push_back(waiter);
    }
    for (;;) {
        bool timedOut = false;
        {
            std::unique_lock<std::mutex> lock(waiter->mutex);
            if (ms == INFINITE)
                waiter->wake.wait(lock, [&] { return waiter->woken; });
            else
                timedOut = !waiter->wake.wait_until(lock, deadline, [&] { return waiter->woken; });
            waiter->woken = false;
        }
        ObjectsLock lock(sorted);
        // One last look after a time-out: the signal may have come with it.
        const bool done = satisfied(&result);
        if (done || timedOut) {
            for (auto* o : sorted) std::erase(o->waiters, waiter);
            return done ? result : WAIT_TIMEOUT;
        }
    }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    ObjectRef o = ToObject(h);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitForOne(o.get(), ms);
}

namespace {
struct ThreadStart {
    LPTHREAD_START_ROUTINE fn;
    LPVOID param;
    ObjectRef obj;
    std::string traceTag;  // the creator's, for the new thread
};
}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE fn, LPVOID param,
                    DWORD flags, LPDWORD lpThreadId) {
    if (!fn || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto o = std::make_shared<KernelObject>(Kind::kThread);
    o->threadId = g_nextThreadId.fetch_add(1);
    auto* start = new ThreadStart{fn, param, o, t_traceTag};  // holds the thread's own reference
    try {
        // Detached: the thread may end after main has returned. It touches only its own
        // object, which its reference keeps alive until the signal is given.
        std::thread([start] {
            ObjectRef obj = std::move(start->obj);
            t_threadId = obj->threadId;
            t_traceTag = start->traceTag;
            DWORD code = start->fn(start->param);
            delete start;
            Signal signal;  // wakes after the lock is released; obj outlives it
            std::lock_guard<std::mutex> lock(obj->mutex);
            obj->exitCode = code;
            signal.Give(obj.get());
        }).detach();
    } catch (...) {
        delete start;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId) *lpThreadId = o->threadId;
    return Handles().Add(std::move(o));
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
    ObjectRef o = ToObject(h);
    if (!o || o->kind != Kind::kThread || !code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(o->mutex);
    *code = o->exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

BOOL SetThreadPriority(HANDLE h, int nPriority) {
    ObjectRef o = ToObject(h);
    if (!o || o->kind != Kind::kThread) return FALSE;
    std::lock_guard<std::mutex> lock(o->mutex);
    o->priority = nPriority;
    return TRUE;
}

int GetThreadPriority(HANDLE h) {
    ObjectRef o = ToObject(h);
    if (!o || o->kind != Kind::kThread) return THREAD_PRIORITY_NORMAL;
    std::lock_guard<std::mutex> lock(o->mutex);
    return o->priority;
}

// ---- time ----

void Sleep(DWORD ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ULONGLONG GetTickCount64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ULONGLONG(ts.tv_sec) * 1000 + ULONGLONG(ts.tv_nsec) / 1000000;
}
DWORD GetTickCount() {
    return DWORD(GetTickCount64());
}
DWORD timeGetTime() {
    return DWORD(GetTickCount64());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* c) {
    if (!c) return FALSE;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    c->QuadPart = LONGLONG(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* f) {
    if (!f) return FALSE;
    f->QuadPart = 1000000000LL;
    return TRUE;
}

// ---- last error, interlocked ----

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD e) {
    t_lastError = e;
}

LONG InterlockedIncrement(LONG volatile* a) {
    return __atomic_add_fetch(a, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(LONG volatile* a) {
    return __atomic_sub_fetch(a, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(LONG volatile* t, LONG v) {
    return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* d, LONG x, LONG c) {
    __atomic_compare_exchange_n(d, &c, x, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return c;
}

// ---- debugger output ----

namespace {
std::mutex g_debugMutex;
TsDebugOutputHook g_debugHook = nullptr;  // guarded by g_debugMutex
void* g_debugContext = nullptr;           // guarded by g_debugMutex

bool DebugToStderr() {
    static const bool on = [] {
        const char* v = std::getenv("TS_DEBUG_OUTPUT");
        return v && v[0] == '1';
    }();
    return on;
}
}  // namespace

void TsSetDebugOutputHook(TsDebugOutputHook hook, void* context) {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    g_debugHook = hook;
    g_debugContext = context;
}

void TsSetThreadTraceTag(const char* tag) {
    t_traceTag = tag ? tag : "";
}

const char* TsThreadTraceTag() {
    return t_traceTag.c_str();
}

void OutputDebugStringA(LPCSTR s) {
    if (!s) return;
    std::lock_guard<std::mutex> lock(g_debugMutex);
    if (g_debugHook) g_debugHook(s, g_debugContext);
    if (DebugToStderr()) std::fputs(s, stderr);
}

void OutputDebugStringW(LPCWSTR s) {
    if (!s) return;
    std::string utf8 = TsUtf16ToUtf8(s);
    OutputDebugStringA(utf8.c_str());
}

PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
    if (ptr && cnt) explicit_bzero(ptr, cnt);
    return ptr;
}
