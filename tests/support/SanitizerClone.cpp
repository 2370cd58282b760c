// Linked into every test program of a ThreadSanitizer build.
//
// The sanitizer's clone() treats every clone as a fork and runs its fork
// handling in the child. QProcess starts its children as vfork does, with
// clone(CLONE_VM | CLONE_VFORK), so that child shares the parent's memory, and
// the handling done there stays with the parent: its thread ignores its own
// locks from then on (each later access under a lock is reported as a race),
// and its next new thread ends the process as one started after a fork. Such
// a child only runs until it execs, while its parent waits, so the sanitizer
// need not see it: those clones go to the C library's clone() directly.
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    va_list more;
    va_start(more, argument);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto system =
        reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
    static const auto sanitizer = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    const bool sharesMemory = (flags & CLONE_VM) && (flags & CLONE_VFORK);
    return (sharesMemory ? system : sanitizer)(function, stack, flags, argument, parentTid, tls,
                                               childTid);
}
