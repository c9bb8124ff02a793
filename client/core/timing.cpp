// The client's timing record.
#include "client/core/timing.h"

client_timing timing;

void reset_timing()
{
    timing = client_timing{};
}
