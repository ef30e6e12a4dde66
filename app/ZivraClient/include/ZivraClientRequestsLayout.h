/* ZivraClientRequestsLayout.h: the size of every request record and the offset of each of
 * its fields, as the interface fixes them. Included at the end of ZivraClientRequests.h, where
 * each line becomes a compile-time check; a program may include it again with its own
 * ZIVRA_CLIENT_RECORD and ZIVRA_CLIENT_FIELD to walk the list (no include guard on purpose).
 */
#include "ZivraClientAbiCheck.h"

#ifndef ZIVRA_CLIENT_RECORD
#define ZIVRA_CLIENT_LAYOUT_CHECKS
/* The guard looks at ZIVRA_CLIENT_RECORD alone, so a program that brings its own pair must define
   both macros before the include; with only the record macro set, nothing here would supply
   ZIVRA_CLIENT_FIELD. ZIVRA_CLIENT_LAYOUT_CHECKS remembers that the pair was made here, and the
   end of the list undefines the pair only in that case. An includer's own macros therefore outlive
   the list, which is what lets the dump program include two layout lists in a row under one pair
   of definitions and undefine them itself. */
#define ZIVRA_CLIENT_RECORD(T, size) ZIVRA_CLIENT_CHECK_SIZE(T, size)
/* The entries below carry no semicolon, so whatever a macro expands to must be complete by itself;
   the dump's versions end in their own. Each field line repeats its record type because the
   preprocessor keeps no notion of a current record, and a check such as offsetof needs both names.
   The offset counts bytes from the start of T, also where the field is itself a record or an
   array. */
#define ZIVRA_CLIENT_FIELD(T, f, offset) ZIVRA_CLIENT_CHECK_OFFSET(T, f, offset)
#endif

/* A record line must come before its field lines: the dump opens an object at the record and adds
   the following fields to whichever is open. Just what is listed gets checked, so a new field
   needs its own line. Numbers also depend on each other. ZivraClientParticipantStatistics takes
   432 bytes, and the record that holds one behind an 8-byte head takes 8 + 432 = 440, the one with
   room for 128 takes 8 + 128 * 432 = 55304. Growing the inner record means new numbers for the
   outer ones too. */
ZIVRA_CLIENT_RECORD(ZivraClientRequestPrivate, 24)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPrivate, request, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPrivate, reserved, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPrivate, record, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPrivate, size, 16)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPrivate, index, 20)

ZIVRA_CLIENT_RECORD(ZivraClientRectangle, 16)
ZIVRA_CLIENT_FIELD(ZivraClientRectangle, left, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRectangle, top, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRectangle, right, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRectangle, bottom, 12)

ZIVRA_CLIENT_RECORD(ZivraClientRequestGetString, 16)
ZIVRA_CLIENT_FIELD(ZivraClientRequestGetString, identifier, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestGetString, reserved, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestGetString, text, 8)

ZIVRA_CLIENT_RECORD(ZivraClientParticipantStatistics, 432)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, uri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, displayName, 257)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, reserved, 385)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, videoResolution, 388)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, videoKbpsReceived, 404)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, audioKbpsReceived, 408)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, firsSent, 412)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, nacksSent, 416)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, videoFrameRateReceived, 420)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, videoFrameRateDecoded, 424)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantStatistics, videoFrameRateDisplayed, 428)

ZIVRA_CLIENT_RECORD(ZivraClientParticipantDetails, 656)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, uri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, displayName, 257)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, userIdPart1, 385)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, userIdPart2, 514)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, kind, 644)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, clearance, 648)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, videoBlocked, 652)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, shareBlocked, 653)
ZIVRA_CLIENT_FIELD(ZivraClientParticipantDetails, audioBlocked, 654)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipants, 7712)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipants, displayNames, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipants, uris, 1536)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipants, count, 7704)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipants, rendererFlag, 7708)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipants, rendererFlag2, 7709)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipantInfo, 9052)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, displayNames, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, uris, 1536)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, zero, 7704)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, videoFrameRateReceived, 8088)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, videoFrameRateDecoded, 8184)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, videoFrameRateDisplayed, 8280)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, zero2, 8376)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, videoSourceMarker, 8472)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, audioSourceMarker, 8568)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, videoWidth, 8664)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, videoHeight, 8760)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, videoReceiveCounter, 8856)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, audioReceiveCounter, 8952)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantInfo, count, 9048)

ZIVRA_CLIENT_RECORD(ZivraClientRequestConnectivityInfo, 1204)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, managerAddress, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, managerPort, 192)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, managerSecured, 200)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, managerIdentity, 201)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, userId, 265)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, portalAddress, 455)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, portalVersion, 583)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, locationTag, 839)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, proxyAddress, 879)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, proxyPort, 1007)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, temporarySignIn, 1015)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, externalAddress, 1016)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, proxyKind, 1064)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, reverseProxyAddress, 1068)
ZIVRA_CLIENT_FIELD(ZivraClientRequestConnectivityInfo, reverseProxyPort, 1196)

ZIVRA_CLIENT_RECORD(ZivraClientRequestCurrentUser, 870)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, userId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, displayName, 128)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, entityId, 256)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, extension, 385)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, emailAddress, 449)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, roomUrl, 577)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, flag, 834)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, flagText, 835)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, flag2, 852)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCurrentUser, flag2Text, 853)

ZIVRA_CLIENT_RECORD(ZivraClientRequestPortalHistory, 1964)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPortalHistory, portals, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPortalHistory, count, 1960)

ZIVRA_CLIENT_RECORD(ZivraClientRequestPreviewMode, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPreviewMode, mode, 0)

ZIVRA_CLIENT_RECORD(ZivraClientRequestSecureConnection, 392)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSecureConnection, secure, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSecureConnection, accountWithoutCertificate, 4)

ZIVRA_CLIENT_RECORD(ZivraClientRequestSessionDisplayInfo, 388)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSessionDisplayInfo, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSessionDisplayInfo, text, 4)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipantsLimit, 12)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantsLimit, rendererLimit, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantsLimit, rendererLimit2, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantsLimit, tiles, 8)

ZIVRA_CLIENT_RECORD(ZivraClientRequestBandwidthInfo, 64)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, availableSend, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, sendVideo, 16)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, sendAudio, 20)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, sendApplication, 24)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, sendTotal, 28)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, availableReceive, 32)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, receiveVideo, 48)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, receiveAudio, 52)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, receiveApplication, 56)
ZIVRA_CLIENT_FIELD(ZivraClientRequestBandwidthInfo, receiveTotal, 60)

ZIVRA_CLIENT_RECORD(ZivraClientRequestVideoFrameRateInfo, 12)
ZIVRA_CLIENT_FIELD(ZivraClientRequestVideoFrameRateInfo, values, 0)

ZIVRA_CLIENT_RECORD(ZivraClientRequestMediaInfo, 16)
ZIVRA_CLIENT_FIELD(ZivraClientRequestMediaInfo, intraFrames, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestMediaInfo, firsReceived, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestMediaInfo, nacksReceived, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRequestMediaInfo, roundTripMs, 12)

ZIVRA_CLIENT_RECORD(ZivraClientRequestRateShaperInfo, 64)
ZIVRA_CLIENT_FIELD(ZivraClientRequestRateShaperInfo, figures, 0)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipantNameAt, 136)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantNameAt, index, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantNameAt, found, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantNameAt, name, 8)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipantStatisticsAt, 440)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantStatisticsAt, index, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantStatisticsAt, found, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantStatisticsAt, statistics, 8)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipantNameList, 16392)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantNameList, startIndex, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantNameList, count, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantNameList, names, 8)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipantStatisticsList, 55304)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantStatisticsList, startIndex, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantStatisticsList, count, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantStatisticsList, statistics, 8)

ZIVRA_CLIENT_RECORD(ZivraClientRequestParticipantDetailsAt, 660)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantDetailsAt, index, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestParticipantDetailsAt, details, 4)

ZIVRA_CLIENT_RECORD(ZivraClientAudioActiveUser, 264)
ZIVRA_CLIENT_FIELD(ZivraClientAudioActiveUser, name, 0)
ZIVRA_CLIENT_FIELD(ZivraClientAudioActiveUser, value, 260)
ZIVRA_CLIENT_RECORD(ZivraClientRequestAudioActiveUsers, 792)
ZIVRA_CLIENT_FIELD(ZivraClientRequestAudioActiveUsers, users, 0)

ZIVRA_CLIENT_RECORD(ZivraClientRequestAudioEnergyInfo, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRequestAudioEnergyInfo, speakerEnergy, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestAudioEnergyInfo, microphoneEnergy, 4)

ZIVRA_CLIENT_RECORD(ZivraClientRequestAlarms, 72)
ZIVRA_CLIENT_FIELD(ZivraClientRequestAlarms, raised, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestAlarms, values, 16)

ZIVRA_CLIENT_RECORD(ZivraClientPortalFeature, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPortalFeature, feature, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPortalFeature, enabled, 4)
ZIVRA_CLIENT_RECORD(ZivraClientRequestPortalFeatures, 148)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPortalFeatures, count, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestPortalFeatures, features, 4)

ZIVRA_CLIENT_RECORD(ZivraClientRequestLayout, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRequestLayout, tiles, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestLayout, preferredLayout, 4)

ZIVRA_CLIENT_RECORD(ZivraClientRequestCommunicationStatus, 6)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCommunicationStatus, managerUp, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCommunicationStatus, managerThroughProxy, 1)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCommunicationStatus, managerThroughWebProxy, 2)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCommunicationStatus, inConference, 3)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCommunicationStatus, mediaThroughProxy, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestCommunicationStatus, mediaThroughWebProxy, 5)

ZIVRA_CLIENT_RECORD(ZivraClientRequestSetLabel, 40)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSetLabel, identifier, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSetLabel, label, 4)

ZIVRA_CLIENT_RECORD(ZivraClientRequestSnapResize, 36)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSnapResize, width, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSnapResize, height, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSnapResize, parameters, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRequestSnapResize, mode, 32)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestSnapWindowResize, 44)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSnapWindowResize, width, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSnapWindowResize, height, 12)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSnapWindowResize, mode, 16)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSnapWindowResize, parameters3To6, 20)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSnapWindowResize, parameters1To2, 36)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestLayout, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestLayout, preferredLayout, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestLayout, tiles, 4)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestEncoderLayers, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestEncoderLayers, camera, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestEncoderLayers, share, 4)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestSetGuestTag, 21)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSetGuestTag, flag, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSetGuestTag, tag, 1)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestSignedInfo, 2)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSignedInfo, showDialPad, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestSignedInfo, showStartMeeting, 1)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestEntityInfo, 257)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestEntityInfo, entityId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestEntityInfo, displayName, 129)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestGetPlugins, 16)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestGetPlugins, buffer, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestGetPlugins, size, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestGetPlugins, reserved, 12)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestLectureModeStatus, 3)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestLectureModeStatus, state, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestLectureModeStatus, state2, 1)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestLectureModeStatus, presenterKnown, 2)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestResourceMonitoring, 2)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestResourceMonitoring, cpu, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestResourceMonitoring, receiveBandwidth, 1)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestAecAgcInformation, 16)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, method, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, echoCancellation, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, gainControl, 5)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, platformCapability, 6)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, platformState, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, inConference, 10)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, microphoneActive, 11)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, voiceProcessing, 12)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, automaticGain, 13)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, echoSuppressorOn, 14)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAecAgcInformation, audioProcessingState, 15)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestAuthenticationCertificate, 516)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAuthenticationCertificate, certificate, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestAuthenticationCertificate, number, 512)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateRequestVirtualCameraBuffer, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestVirtualCameraBuffer, width, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateRequestVirtualCameraBuffer, height, 4)

#ifdef ZIVRA_CLIENT_LAYOUT_CHECKS
#undef ZIVRA_CLIENT_LAYOUT_CHECKS
#undef ZIVRA_CLIENT_RECORD
#undef ZIVRA_CLIENT_FIELD
#endif
