// Allocation that treats exhaustion as fatal (status 2); callers never test
// for null. Blocks are released with free().
#pragma once

#include <cstddef>

void* get_mem(std::size_t n);
char* str_copy(const char* s);   // null for null
void* realloc_mem(void* p, std::size_t n);
