#include "common/auto_notice.h"

#include <cstring>

static void copy_padded(unsigned char* field, const char* text, std::size_t width)
{
    std::size_t n = text ? strnlen(text, width) : 0;
    std::memcpy(field, text ? text : "", n);
    std::memset(field + n, 0, width + 1 - n);   // a NUL always ends the field
}

void fill_auto_notice(unsigned char* pkt, const char* name, const char* host)
{
    pkt[0] = AUTO_NOTICE_TYPE;
    pkt[1] = 0;
    copy_padded(pkt + 2, name, 11);
    copy_padded(pkt + 14, host, 63);
}
