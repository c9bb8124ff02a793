// Allocation that ends the program when memory runs out.
#include "client/core/memory.h"

#include <cstdlib>
#include <cstring>

#include "client/core/error.h"

void* get_mem(std::size_t n)
{
    // A zero size is raised to 1, so a successful call never hands back null.
    void* p = std::malloc(n ? n : 1);
    if (!p) {
        show_error("malloc() failed");
        // Exit status 2 means memory ran out; callers never check for null.
        bail(2);
    }
    return p;
}

char* str_copy(const char* s)
{
    if (!s)
        return nullptr;
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(get_mem(n));
    std::memcpy(copy, s, n);
    return copy;
}

void* realloc_mem(void* p, std::size_t n)
{
    // A null block is treated as a fresh allocation, as with realloc.
    if (!p)
        return get_mem(n);
    void* q = std::realloc(p, n ? n : 1);
    if (!q) {
        show_error("realloc() failed");
        bail(2);
    }
    return q;
}
