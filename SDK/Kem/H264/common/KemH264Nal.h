// KemH264Nal: reading an H.264 NAL unit in its first two steps: the one-byte NAL unit header
// (after an Annex B start code when asked), then the raw byte sequence payload with the
// emulation-prevention bytes removed into a second buffer, which the syntax parsers read with
// KemH264BitReader. Also the three-byte nal_unit_header_svc_extension() of Annex G carried by
// prefix NAL units (type 14) and coded slices in scalable extension (type 20).
//
// Every operation returns a codec status (KemH264Status.h).
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"

struct KemH264NalHeader
{
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    // From the SVC extension.
    uint8_t idr_flag;
    uint8_t priority_id;
    uint8_t no_inter_layer_pred_flag;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t temporal_id;
    uint8_t use_ref_base_pic_flag;
    uint8_t discardable_flag;
    uint8_t output_flag;
};

// Reads the NAL unit header byte at the (byte-aligned) reader. With annexB, zero bytes are
// skipped while three zeros follow each other and the start code 00 00 01 is consumed first.
// 20 "Incomplete NAL unit" when too few bytes are left for the start code and the header byte;
// 21 "Invalid NAL byte" for an unaligned reader, a missing start code or a set
// forbidden_zero_bit.
uint32_t KemH264ParseNalHeader(KemH264Bitstream* bs, uint8_t* nalRefIdc, uint8_t* nalUnitType, bool annexB);

// Copies the payload from the reader (on the byte after the header) into rbsp up to the next
// start code or the end of the data, dropping each 03 of 00 00 03 and the trailing zero bytes;
// the reader is left on the start code. nextStartCode tells that a start code with at least a
// header and one byte after it follows. 21 for 00 00 02, 20 when nothing is left, 34
// "Bitstream too large" when the payload does not fit rbsp's capacity.
uint32_t KemH264ExtractRbsp(KemH264Bitstream* bs, KemH264Bitstream* rbsp, bool* nextStartCode);

// ParseNalHeader, then ExtractRbsp; when nothing follows the header byte the RBSP is empty and
// no start code follows.
uint32_t KemH264ReadNalUnit(KemH264Bitstream* bs, KemH264Bitstream* rbsp, uint8_t* nalRefIdc, uint8_t* nalUnitType,
                            bool* nextStartCode, bool annexB);

// Reads nal_unit_header_svc_extension() from the RBSP into header's fields idr_flag to
// output_flag (svc_extension_flag and the reserved bits are skipped). 33 "Invalid bitstream"
// when fewer than 3 bytes are left.
uint32_t KemH264ParseNalHeaderSvcExtension(KemH264Bitstream* bs, KemH264NalHeader* header);
