// KemH264SvcDecoderPlugInCommon: what the SVC decoder plug-in has without a decoder object:
// its module start-up, which registers the log categories of the RTP payload library
// ("KemH264Payload") and of the SVC packet tracker ("KemH264SvcPacketTracker"), and the
// constant operations of its operations table. Also the constant capability answers of the
// decoder library.
#pragma once

#include <cstdint>

struct KemH264Decoder;

// The largest codec version the H.264 decoder accepts, also the plug-in's constant slot.
#define KEM_H264_SVC_DECODER_MAX_CODEC_VERSION 3u
// Packets of an SVC stream the receive path keeps in its window.
#define KEM_H264_SVC_DECODER_PACKET_WINDOW 1024u

// Counted start and stop: the core utilities, the operating-system layer, then the two
// categories. The start fails, leaving nothing started, when a category cannot be registered;
// the stop has nothing of its own to undo.
bool KemH264SvcDecoderPlugInInitialize();
void KemH264SvcDecoderPlugInUninitialize();

// The SVC packet tracker's category; -1 until registered by the start-up.
int KemH264SvcPacketTrackerGetLogCategory();

// Operations-table slot 4 and its twin entry: KEM_H264_SVC_DECODER_MAX_CODEC_VERSION.
uint32_t KemH264SvcDecoderPlugInGetConstant();
uint32_t KemH264SvcDecoderPlugInGetMaxCodecVersion();
// The codec version of the H.264 decoder a plug-in object embeds, through that decoder's own
// getter and setter (no lock of their own). The setter refuses a version above
// KEM_H264_SVC_DECODER_MAX_CODEC_VERSION with false and keeps the version it had.
uint32_t KemH264SvcDecoderPlugInGetCodecVersion(const KemH264Decoder* decoder);
bool KemH264SvcDecoderPlugInSetCodecVersion(KemH264Decoder* decoder, uint32_t version);
// Slot 5: does nothing.
void KemH264SvcDecoderPlugInReserved();
// Slot 6: the packet window of a decoder built for an encoding name: 0 for plain "H264" in any case
// (no SVC reordering), KEM_H264_SVC_DECODER_PACKET_WINDOW for any other name ("H264-SVC").
uint32_t KemH264SvcDecoderPlugInGetPacketWindow(const char* encodingName);

// The decoder library's eleven constant capability answers, by index 0 to 10: 66 (the
// Baseline profile_idc), 1, 1, 1, 0, 83 (the Scalable Baseline profile_idc), 1, 0, 0, 0, 50.
// 0 for any other index.
uint32_t KemH264DecoderCapability(uint32_t index);
