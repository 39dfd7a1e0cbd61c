// Loaded before a test program (LD_PRELOAD), stands in for transparent huge
// pages set to "always" on a machine set otherwise: every private anonymous
// mapping of 2 MiB or more is asked for in 2 MiB pages, as such a kernel
// gives them unasked, unless the program opts out (MADV_NOHUGEPAGE) after.
#include <cstddef>

#include <dlfcn.h>
#include <sys/mman.h>

extern "C" {

void* mmap(void* address, std::size_t length, int protection, int flags, int file, off_t offset)
{
    static void* (*next)(void*, std::size_t, int, int, int, off_t);
    if (!next)
        next = reinterpret_cast<void* (*)(void*, std::size_t, int, int, int, off_t)>(dlsym(RTLD_NEXT, "mmap"));
    void* memory = next(address, length, protection, flags, file, offset);
    if (memory != MAP_FAILED && (flags & MAP_ANONYMOUS) && (flags & MAP_PRIVATE) && length >= (std::size_t(2) << 20))
        madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int file, off_t offset)
{
    return mmap(address, length, protection, flags, file, offset);
}

}  // extern "C"
