// KemByteOrder: numbers in network byte order (most significant byte first) read from and
// written into byte buffers, for every wire format of the library (RTP, RTCP, STUN, the
// conference proxy's frames, digests), and in little-endian order (least significant byte
// first) for the formats that use it (WAVE and BMP files, capture files, NTLM messages, MD5
// and AES words). One home, so no module writes its own shifts.
//
// Each reader takes a pointer to at least as many bytes as it reads and returns the number;
// each writer stores the low bytes of its value at the pointer and returns the pointer just
// past them, so that a record can be written field after field. None checks bounds: the
// caller has checked the length of the buffer.
#pragma once

#include <cstdint>

inline uint16_t KemReadBe16(const uint8_t* p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

inline uint32_t KemReadBe24(const uint8_t* p)
{
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

inline uint32_t KemReadBe32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline uint64_t KemReadBe64(const uint8_t* p)
{
    return (uint64_t)KemReadBe32(p) << 32 | KemReadBe32(p + 4);
}

inline uint8_t* KemWriteBe16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return p + 2;
}

inline uint8_t* KemWriteBe24(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
    return p + 3;
}

inline uint8_t* KemWriteBe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
    return p + 4;
}

inline uint8_t* KemWriteBe64(uint8_t* p, uint64_t v)
{
    return KemWriteBe32(KemWriteBe32(p, (uint32_t)(v >> 32)), (uint32_t)v);
}

inline uint16_t KemReadLe16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t KemReadLe32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint8_t* KemWriteLe16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    return p + 2;
}

inline uint8_t* KemWriteLe32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
    return p + 4;
}
