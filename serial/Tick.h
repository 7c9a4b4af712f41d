// The millisecond tick counter: 32 bits, wrapping; only differences are used.
#pragma once

#include <cstdint>

uint32_t GetTickCount();
// Tests shift the counter so that it wraps soon.
void SetTickOffsetForTest(uint32_t offset);
