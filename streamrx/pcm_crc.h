// Integrity check of chunk bodies: CRC-16/CCITT-FALSE.
#ifndef PCM_CRC_H
#define PCM_CRC_H

#include <cstdint>

extern const uint16_t crc_tbl_ccitt[256];

// CRC over length bytes; length is a signed 16-bit count, so bodies stay
// under 32768 bytes and a non-positive length covers nothing (0xFFFF).
uint16_t GetCrcValue(const unsigned char *data, int16_t length);

#endif
