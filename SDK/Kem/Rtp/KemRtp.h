// Start-up of the RTP module and of the media layer built on it.
//
// KemRtpInitialize registers the module's log categories ("KemRtp", "KemRtcp",
// "KemRtcpFeedback", "KemRtpNack"). KemMediaInitialize is the counted start-up of the media
// layer: the core utilities, the OS layer, the transports, the RTP module, the media log
// categories, then the XOR kernel of ULP FEC; KemMediaUninitialize undoes it in reverse when
// its count returns to 0.
#pragma once

bool KemRtpInitialize();
void KemRtpUninitialize();

bool KemMediaInitialize();
void KemMediaUninitialize();

// Category indexes (registering on first use).
int KemRtpLogCategory();
int KemRtcpLogCategory();
int KemRtcpFeedbackLogCategory();
int KemRtpNackLogCategory();
