// Whether an address belongs to this host: loopback, or an address of one
// of its interfaces.
#pragma once

#include <cstdint>

// `addr` in network order. The interface addresses are read again, at
// most once a second, when an address is not among those read before.
bool is_own_address(std::uint32_t addr);
