// Private to the diagnostics (vrell/debug.cpp, vrell/os.cpp): the native
// stack trace counts frames, so the functions on the failure road and in the
// tracer keep frames of their own. With these, the trace's first addresses
// are always PrintDebugStack, HandleFailure and the failing function.
#pragma once

// Never inlined and never analysed across calls, so the function keeps its
// frame and its callers see it as a real call. clang (the fuzz build, the
// analyser) has no noipa; noinline is what it needs there.
#if defined(__clang__)
#define VRELL_KEEP_FRAME __attribute__((noinline))
#else
#define VRELL_KEEP_FRAME __attribute__((noinline, noipa))
#endif

// An empty barrier after the last call of a function stops the compiler from
// turning that call into a jump, which would drop the caller's frame.
#define VRELL_NO_TAIL_CALL() __asm__ __volatile__("" ::: "memory")
