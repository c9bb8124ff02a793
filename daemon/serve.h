// One turn of voctod's receive loop.
#pragma once

// Receives one datagram on `sock`; a request of exactly 84 bytes (a longer
// datagram is cut to 84) is processed and answered to the address it came
// from. Returns 0 when answered (or the answer failed and was logged), 1
// when its answer comes later (an ANNOUNCE waits for its caller's name),
// -1 when the datagram was dropped or none was there.
int serve_request(int sock);
