// Built into the programs of a sanitizer build only. GCC 12's
// AddressSanitizer runtime misreads the dynamic thread-local storage of this
// glibc (2.36): the desktop parts are loaded with dlopen, so the storage of
// their libraries is dynamic, and the leak check at exit read a bogus range
// from it and crashed. Its following of __tls_get_addr is turned off here;
// leaks are still looked for, and options given at run time still apply.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
