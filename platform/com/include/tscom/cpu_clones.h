// TS_CPU_CLONES: a hot loop built for the baseline and for AVX2, the one to use chosen once at
// load time through an IFUNC resolver. Only where the compiler and the C library can do that
// (x86-64 ELF), and not under ThreadSanitizer: the resolver runs while the dynamic linker
// relocates the library, before the sanitizer's runtime is ready, and its instrumented entry
// crashes the program there.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TS_CPU_CLONES_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TS_CPU_CLONES_TSAN 1
#endif

#if defined(__x86_64__) && defined(__ELF__) && (defined(__clang__) || defined(__GNUC__)) && \
    !defined(TS_CPU_CLONES_TSAN)
#define TS_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TS_CPU_CLONES
#endif
