// Helpers shared by the RTCP form implementations: bounded big-endian reads over the input,
// writes into room reserved at the end of an output string, and the template that turns a
// form's few functions into its eight-slot operation table.
#pragma once

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Rtp/KemRtcpPacket.h"

namespace kem_rtcp
{

// Reads inside [pos, end) of the input; every read fails instead of passing end.
struct Reader
{
    const uint8_t* data;
    uint32_t pos;
    uint32_t end;

    Reader(const KemRtcpInput* input, uint32_t start, uint32_t stop)
        : data(input->data), pos(start), end(stop <= input->length ? stop : input->length)
    {
    }
    uint32_t Left() const { return pos < end ? end - pos : 0; }
    bool U8(uint8_t* v)
    {
        if (Left() < 1)
            return false;
        *v = data[pos++];
        return true;
    }
    bool U16(uint16_t* v)
    {
        if (Left() < 2)
            return false;
        *v = KemReadBe16(data + pos);
        pos += 2;
        return true;
    }
    bool U32(uint32_t* v)
    {
        if (Left() < 4)
            return false;
        *v = KemReadBe32(data + pos);
        pos += 4;
        return true;
    }
    bool Skip(uint32_t n)
    {
        if (Left() < n)
            return false;
        pos += n;
        return true;
    }
    const char* Here() const { return reinterpret_cast<const char*>(data + pos); }
};

inline uint8_t* W8(uint8_t* p, uint32_t v)
{
    *p = (uint8_t)v;
    return p + 1;
}
inline uint8_t* WBytes(uint8_t* p, const KemString* s)
{
    const uint32_t n = KemStringGetLength(s);
    if (n)
        memcpy(p, KemStringGetCStr(s), n);
    return p + n;
}
inline uint8_t* WZeros(uint8_t* p, uint32_t n)
{
    memset(p, 0, n);
    return p + n;
}
// The common header: version 2, padding flag, 5-bit count, packet type, length in words - 1.
inline uint8_t* WHeader(uint8_t* p, bool padding, uint32_t count, uint32_t type, uint32_t lengthBytes)
{
    p[0] = (uint8_t)(0x80 | (padding ? 0x20 : 0) | (count & 0x1F));
    p[1] = (uint8_t)type;
    return KemWriteBe16(p + 2, lengthBytes / 4 - 1);
}

inline bool IsKnownRtcpType(uint32_t t) { return t >= 200 && t <= 206; }

inline uint32_t PaddingLength(uint32_t n) { return n % 4 ? 4 - n % 4 : 0; }

// Room for n more bytes at the end of output (grown by doubling); null when memory runs out.
uint8_t* Room(KemString* output, uint32_t n);
// Makes the n bytes written into the room part of the text.
inline void Commit(KemString* output, uint32_t n) { KemStringGrowLength(output, n); }

// Sets a byte string's contents, reusing its buffer when it has the room.
inline bool SetBytes(KemString* s, const char* bytes, uint32_t n)
{
    if (n == 0)
    {
        KemStringClear(s);
        return true;
    }
    return KemStringAssignCStrLen(s, bytes, n) != nullptr;
}

// A copy of a plain vector's contents into a live vector, reusing its storage.
template <class V, class T>
bool CopyPlainVector(V* dst, const V* src)
{
    const uint32_t n = (uint32_t)(src->end - src->begin);
    if ((uint32_t)(dst->capacityEnd - dst->begin) < n)
    {
        KemVectorT<T> fresh;
        fresh.allocator = dst->allocator;
        fresh.begin = fresh.end = fresh.capacityEnd = nullptr;
        fresh.begin = kem_container::AllocateElements<T>(dst->allocator, n);
        if (!fresh.begin)
            return false;
        fresh.end = fresh.capacityEnd = fresh.begin + n;
        memcpy((void*)fresh.begin, (const void*)src->begin, n * sizeof(T));
        kem_container::FreeElements(dst->allocator, dst->begin, (uint64_t)(dst->capacityEnd - dst->begin));
        *dst = fresh;
        return true;
    }
    if (n)
        memmove((void*)dst->begin, (const void*)src->begin, n * sizeof(T));
    dst->end = dst->begin + n;
    return true;
}

// The eight slots from a form's functions:
//   kCode; Init(record, allocator) builds an empty record (cannot fail, allocates nothing);
//   Destroy(record); Copy(record, source) -> bool copies into a live record, reusing storage;
//   Allocator(record); Length(record) (0: unwritable); Write(record, output, padding) -> bool;
//   Read(record, reader-input, start, end, packet type, count) -> bool.
template <class F>
struct Slots
{
    static KemRtcpSubpacket* ConstructCopy(KemRtcpSubpacket* r, const KemRtcpSubpacket* s, KemAllocator* a)
    {
        F::Init(r, a);
        if (!F::Copy(r, s))
        {
            // Left empty and holding nothing, so that a holder may still destroy it.
            F::Destroy(r);
            F::Init(r, a);
            return nullptr;
        }
        return r;
    }
    static void Destruct(KemRtcpSubpacket* r) { F::Destroy(r); }
    static KemRtcpSubpacket* Assign(KemRtcpSubpacket* r, const KemRtcpSubpacket* s)
    {
        return r == s || F::Copy(r, s) ? r : nullptr;
    }
    static KemAllocator* GetAllocator(const KemRtcpSubpacket* r) { return F::Allocator(r); }
    static bool WritePacket(const KemRtcpSubpacket* r, KemString* out, bool padding)
    {
        return F::Write(r, out, padding);
    }
    static uint32_t GetPacketLength(const KemRtcpSubpacket* r) { return F::Length(r); }
    static bool ConstructFromBuffer(KemRtcpSubpacket* r, const KemRtcpInput* in, uint32_t start, uint32_t end,
                                    uint32_t type, uint32_t count, KemAllocator* a)
    {
        F::Init(r, a);
        return F::Read(r, in, start, end, type, count);
    }
    static bool AssignFromBuffer(KemRtcpSubpacket* r, const KemRtcpInput* in, uint32_t start, uint32_t end,
                                 uint32_t type, uint32_t count)
    {
        return F::Read(r, in, start, end, type, count);
    }
    static constexpr KemRtcpSubpacketOps kOps = {F::kCode,       &ConstructCopy,       &Destruct,
                                                 &Assign,        &GetAllocator,        &WritePacket,
                                                 &GetPacketLength, &ConstructFromBuffer, &AssignFromBuffer};
};

// Writes a form whose wire bytes are produced by fill(p) into length bytes of room.
template <class Fill>
inline bool WriteWith(KemString* out, uint32_t length, Fill fill)
{
    if (length == 0)
        return false;
    uint8_t* p = Room(out, length);
    if (!p)
        return false;
    fill(p);
    Commit(out, length);
    return true;
}

// Tables of the forms, defined by the form files.
extern const KemRtcpSubpacketOps kSrOps, kRrOps, kSdesOps, kByeOps, kAppOps, kUnknownOps;
extern const KemRtcpSubpacketOps kRtpfbOps, kPsfbOps;

int RtcpCategory();
int FeedbackCategory();

} // namespace kem_rtcp

#define KEM_RTCP_LOG_ERROR(category, function, ...)                                                                  \
    KemLog(KemLogLevelError, (category), "KemRtcpPacket", __LINE__, (function), __VA_ARGS__)
