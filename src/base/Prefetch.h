#pragma once
// Asking for memory ahead of its use.

#include <cstddef>

// The unit the caches hold memory in.
inline constexpr std::size_t kCacheLine = 64;

// Brings the cache line holding `p` towards the core; changes nothing and
// never faults. GCC takes __builtin_prefetch for an instruction without
// effect and drops a loop that does nothing else (the walks over a
// query's cells ahead of the query), so on x86-64 the instruction is
// written out where the compiler must keep it.
inline void FetchLine(const void* p) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// The same for a line about to be written.
inline void FetchLineToWrite(const void* p) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}
