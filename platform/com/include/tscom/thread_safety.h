// Lock contracts the compiler checks: clang's thread-safety attributes, and mutex and lock
// types that carry them.
//
// A field says which lock guards it (TS_GUARDED_BY), a function which lock it needs held
// (TS_REQUIRES) or must not hold (TS_EXCLUDES). Clang with -Wthread-safety (the TS_THREAD_SAFETY
// build) checks every access against them; other compilers see nothing.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define TS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TS_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks (capabilities) named kind in the diagnostics.
#define TS_CAPABILITY(kind) TS_THREAD_ANNOTATION(capability(kind))
// On a class: its objects hold a lock from construction to destruction.
#define TS_SCOPED_CAPABILITY TS_THREAD_ANNOTATION(scoped_lockable)
// On a field: read and written only with lock held.
#define TS_GUARDED_BY(lock) TS_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer field: what it points to is read and written only with lock held.
#define TS_PT_GUARDED_BY(lock) TS_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a function: called with the locks held (and returns with them held).
#define TS_REQUIRES(...) TS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: takes the locks (none given: the object itself) and returns holding them.
#define TS_ACQUIRE(...) TS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: lets go of the locks (none given: the object itself).
#define TS_RELEASE(...) TS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: takes the locks when it returns result.
#define TS_TRY_ACQUIRE(...) TS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: called without the locks held (it takes them itself).
#define TS_EXCLUDES(...) TS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: from its call on, the analysis takes the locks as held (a thread role's claim).
#define TS_ASSERT_CAPABILITY(...) TS_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
// On a function: returns (a reference to) lock.
#define TS_RETURN_CAPABILITY(lock) TS_THREAD_ANNOTATION(lock_returned(lock))
// On a lock: it is taken after (before) the locks given, never the other way round.
#define TS_ACQUIRED_AFTER(...) TS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TS_ACQUIRED_BEFORE(...) TS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// On a function the analysis cannot follow (a lock type's own body); say why where it is used.
#define TS_NO_THREAD_SAFETY_ANALYSIS TS_THREAD_ANNOTATION(no_thread_safety_analysis)

// std::mutex as a capability.
class TS_CAPABILITY("mutex") TsMutex {
  public:
    TsMutex() = default;
    TsMutex(const TsMutex&) = delete;
    TsMutex& operator=(const TsMutex&) = delete;

    void lock() TS_ACQUIRE() { mutex_.lock(); }
    void unlock() TS_RELEASE() { mutex_.unlock(); }
    bool try_lock() TS_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    friend class TsUniqueLock;
    std::mutex mutex_;
};

// std::recursive_mutex as a capability: the owning thread may take it again.
class TS_CAPABILITY("mutex") TsRecursiveMutex {
  public:
    TsRecursiveMutex() = default;
    TsRecursiveMutex(const TsRecursiveMutex&) = delete;
    TsRecursiveMutex& operator=(const TsRecursiveMutex&) = delete;

    void lock() TS_ACQUIRE() { mutex_.lock(); }
    void unlock() TS_RELEASE() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
};

// A thread's role as a capability, for what only one thread touches ("worker thread only"): such
// a field says TS_GUARDED_BY(role), such a function TS_REQUIRES(role), and the thread's entry
// points (and lambdas that run on it) claim the role with Claim(). Nothing happens at run time;
// the analysis finds the field or function reached from a function of another thread.
class TS_CAPABILITY("thread role") TsThreadRole {
  public:
    void Claim() const TS_ASSERT_CAPABILITY(this) {}
};

// Holds a lock for its scope (std::lock_guard).
template <class Mutex>
class TS_SCOPED_CAPABILITY TsLockGuard {
  public:
    explicit TsLockGuard(Mutex& mutex) TS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~TsLockGuard() TS_RELEASE() { mutex_.unlock(); }
    TsLockGuard(const TsLockGuard&) = delete;
    TsLockGuard& operator=(const TsLockGuard&) = delete;

  private:
    Mutex& mutex_;
};

// Holds a TsMutex for its scope and lets a condition variable wait on it (std::unique_lock).
// While Wait runs the lock is let go and taken again before it returns, so for the analysis it
// stays held.
class TS_SCOPED_CAPABILITY TsUniqueLock {
  public:
    explicit TsUniqueLock(TsMutex& mutex) TS_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~TsUniqueLock() TS_RELEASE() {}
    TsUniqueLock(const TsUniqueLock&) = delete;
    TsUniqueLock& operator=(const TsUniqueLock&) = delete;

    // Lets go of the lock before the end of the scope, and takes it again.
    void unlock() TS_RELEASE() { lock_.unlock(); }
    void lock() TS_ACQUIRE() { lock_.lock(); }

    template <class Predicate>
    void Wait(std::condition_variable& cv, Predicate done) {
        cv.wait(lock_, done);
    }
    // False when the time ran out with done still false.
    template <class Duration, class Predicate>
    bool WaitFor(std::condition_variable& cv, Duration timeout, Predicate done) {
        return cv.wait_for(lock_, timeout, done);
    }
    template <class TimePoint, class Predicate>
    bool WaitUntil(std::condition_variable& cv, TimePoint deadline, Predicate done) {
        return cv.wait_until(lock_, deadline, done);
    }

  private:
    std::unique_lock<std::mutex> lock_;
};
