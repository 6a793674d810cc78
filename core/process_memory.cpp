/*
 * On glibc, serves blocks under 16 MiB from the heap, not mmap; elsewhere does nothing.
 */
#include "qv/process_memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qv {

void keepLargeBufferMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace qv
