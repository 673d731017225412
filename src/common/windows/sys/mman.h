// Anonymous memory mappings for the Windows build (see PosixOnWindows.h): mmap reserves
// and commits, munmap of any part gives its pages back and frees the reservation once
// none of it is left.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_ANONYMOUS 0x20
#define MAP_FAILED ((void*)-1)

void* trastelvinor_mmap(void* address, size_t size, int protection, int flags, int fd,
                        int64_t offset);
int trastelvinor_munmap(void* address, size_t size);
#define mmap trastelvinor_mmap
#define munmap trastelvinor_munmap
static inline int madvise(void*, size_t, int) { return 0; }

#ifdef __cplusplus
}
#endif
