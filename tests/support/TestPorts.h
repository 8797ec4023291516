#pragma once

#include <cstdint>

// A loopback port nobody listens on right now, chosen by the system.
uint16_t FreePort();
