// Options every program of ours built with AddressSanitizer that loads the plug-in file starts
// with (mirelock-host and the test binaries); ASAN_OPTIONS still override.
//
// intercept_tls_get_addr=0: the plug-in file has thread_local variables, so a thread that uses them
// after dlopen gets a thread-local block that the loader mallocs. When that block happens to start
// 16 bytes into a page, the sanitizer runtime takes the allocator's own chunk header in front of it
// for the C library's thread-local block header, and the leak check at exit then scans a made-up
// address range and dies ("Tracer caught signal 11"). Without the interception the leak check
// still scans those blocks, as memory the loader allocated, so no leak goes unseen.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}

// The leak check's suppressions are in the file beside this one; LSAN_OPTIONS still override.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "suppressions=" MIRELOCK_LSAN_SUPPRESSIONS;
}
