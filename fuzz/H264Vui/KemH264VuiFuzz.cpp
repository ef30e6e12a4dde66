// Fuzz target of the VUI, HRD and SVC VUI extension readers. The first byte picks the
// structure (0 VUI, 1 HRD, 2 SVC VUI extension, by its value mod 3); the rest is RBSP data
// starting at the structure's first bit. A read never goes past the data and reports at most
// the bits there are; what a read accepts is written back and reads again to the same record
// in the same number of bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Vui.h"
#include "Os/KemAllocator.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        abort();
}

struct Reader
{
    Reader(const uint8_t* data, size_t size) : bytes(data, data + size)
    {
        KemH264BitstreamInit(&bs, bytes.empty() ? nullptr : bytes.data(), (uint32_t)bytes.size());
    }
    std::vector<uint8_t> bytes;
    KemH264Bitstream bs;
};

// Writes a record, then reads the written bytes (in a block of their size) into a second
// record with the same reader.
template <typename T, typename W, typename R> void RoundTrip(const T* record, uint32_t bits, W write, R read, T* again)
{
    std::vector<uint8_t> out(bits / 8 + 8);
    KemH264Bitstream ws;
    KemH264BitstreamReset(KemH264BitstreamInit(&ws, out.data(), (uint32_t)out.size()));
    Check(write(record, &ws) == bits && !KemH264BitstreamWriteOverflowed(&ws));
    Reader back(out.data(), ws.size);
    Check(read(again, &back.bs) == bits);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    Reader in(data + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0:
    {
        KemH264VuiParameters vui, again;
        KemH264VuiParametersConstruct(&vui);
        KemH264VuiParametersConstruct(&again);
        uint32_t bits = KemH264VuiParametersRead(&vui, &in.bs);
        Check(bits <= (size - 1) * 8 && (bits == 0 || !KemH264BitReaderOverrun(&in.bs)));
        if (bits)
        {
            RoundTrip(&vui, bits, KemH264VuiParametersWrite, KemH264VuiParametersRead, &again);
            Check(memcmp(&vui, &again, sizeof(vui)) == 0);
        }
        break;
    }
    case 1:
    {
        KemH264HrdParameters hrd, again;
        KemH264HrdParametersConstruct(&hrd);
        KemH264HrdParametersConstruct(&again);
        uint32_t bits = KemH264HrdParametersRead(&hrd, &in.bs);
        Check(bits <= (size - 1) * 8 && (bits == 0 || !KemH264BitReaderOverrun(&in.bs)));
        if (bits)
        {
            RoundTrip(&hrd, bits, KemH264HrdParametersWrite, KemH264HrdParametersRead, &again);
            Check(memcmp(&hrd, &again, sizeof(hrd)) == 0);
        }
        break;
    }
    default:
    {
        KemAllocator allocator;
        KemDefaultAllocatorConstruct(&allocator);
        KemH264SvcVuiExtension list, again;
        KemH264SvcVuiExtensionConstruct(&list, 2, &allocator); // grows when the data asks for more
        KemH264SvcVuiExtensionConstruct(&again, 0, &allocator);
        uint32_t bits = KemH264SvcVuiExtensionRead(&list, &in.bs);
        Check(bits <= (size - 1) * 8 && (bits == 0 || !KemH264BitReaderOverrun(&in.bs)));
        if (bits)
        {
            Check(list.vui_ext_num_entries_minus1 < 24 && list.vui_ext_num_entries_minus1 < list.capacity);
            RoundTrip(&list, bits, KemH264SvcVuiExtensionWrite, KemH264SvcVuiExtensionRead, &again);
            Check(again.vui_ext_num_entries_minus1 == list.vui_ext_num_entries_minus1 &&
                  memcmp(again.entries, list.entries,
                         (list.vui_ext_num_entries_minus1 + 1u) * sizeof(KemH264SvcVuiEntry)) == 0);
        }
        KemH264SvcVuiExtensionDestruct(&again);
        KemH264SvcVuiExtensionDestruct(&list);
        break;
    }
    }
    return 0;
}
