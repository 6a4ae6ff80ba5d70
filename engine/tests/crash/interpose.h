/* The switch of the crash test's stand-ins for the C library calls that
 * change files (interpose.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The exit code of a process ended by an armed stand-in. */
enum { kCrashExitCode = 86 };

/* Lets `steps` calls that change files through, then ends the process at the
 * next one; a negative number disarms. */
void crash_arm(long steps);

#ifdef __cplusplus
}
#endif
