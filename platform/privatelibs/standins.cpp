// Stand-ins inside the plug-in for the few data objects of libc and libstdc++ that Debian's static
// archives reach directly (see cmake/PrivateLibraries.cmake): a shared object cannot bind such a
// reference to another library's object, so the archives' copies point here instead. Each one
// stands for the same thing as the original.
#include <cxxabi.h>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

#define MIRELOCK_STANDIN __attribute__((visibility("hidden")))

extern "C" {

// The same FILE objects as libc's own.
MIRELOCK_STANDIN std::FILE* mirelock_private_stdin = stdin;
MIRELOCK_STANDIN std::FILE* mirelock_private_stdout = stdout;
MIRELOCK_STANDIN std::FILE* mirelock_private_stderr = stderr;

// Writes through std::cerr's own buffer; <iostream> above constructs std::cerr first.
MIRELOCK_STANDIN std::ostream mirelock_private_cerr(std::cerr.rdbuf());

// std::logic_error's type as a thrown exception carries it: the same name and base, so that a
// handler for std::logic_error or std::exception catches it.
MIRELOCK_STANDIN __cxxabiv1::__si_class_type_info mirelock_private_logic_error_type(
    typeid(std::logic_error).name(),
    static_cast<const __cxxabiv1::__class_type_info*>(&typeid(std::exception)));
}
