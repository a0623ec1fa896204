// Stand-ins for libc's stdin, stdout and stderr inside the plug-in, for the private copies of
// libraries whose archives reach those variables directly (see cmake/PrivateLibraries.cmake).
// They point at the same FILE objects as libc's own.
#include <cstdio>

extern "C" {
__attribute__((visibility("hidden"))) std::FILE* mirelock_private_stdin = stdin;
__attribute__((visibility("hidden"))) std::FILE* mirelock_private_stdout = stdout;
__attribute__((visibility("hidden"))) std::FILE* mirelock_private_stderr = stderr;
}
