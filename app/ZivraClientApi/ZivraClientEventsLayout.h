/* ZivraClientEventsLayout.h: the size of every event record and the offset of each of its
 * fields, as the interface fixes them. Included at the end of ZivraClientEvents.h, where each
 * line becomes a compile-time check. A program may include it again after defining
 * ZIVRA_CLIENT_RECORD(type, size) and ZIVRA_CLIENT_FIELD(type, field, offset) to walk the
 * list (the ABI dump does); there is no include guard on purpose.
 */
#include "ZivraClientAbiCheck.h"

#ifndef ZIVRA_CLIENT_RECORD
#define ZIVRA_CLIENT_LAYOUT_CHECKS
#define ZIVRA_CLIENT_RECORD(T, size) ZIVRA_CLIENT_CHECK_SIZE(T, size)
#define ZIVRA_CLIENT_FIELD(T, f, offset) ZIVRA_CLIENT_CHECK_OFFSET(T, f, offset)
#endif

ZIVRA_CLIENT_RECORD(ZivraClientSoundData, 16)
ZIVRA_CLIENT_FIELD(ZivraClientSoundData, data, 0)
ZIVRA_CLIENT_FIELD(ZivraClientSoundData, byteLength, 8)
ZIVRA_CLIENT_FIELD(ZivraClientSoundData, reserved, 12)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSignIn, 5944)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, managerAddress, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, managerPort, 192)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, userName, 200)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, password, 390)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, portalAddress, 647)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, portalVersion, 775)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, managerIdentity, 1031)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, locationTag, 1095)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, externalAddress, 1135)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, proxyKind, 1184)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, proxyAddresses, 1188)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, proxyPorts, 2212)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, reverseProxyAddresses, 2276)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, reverseProxyPorts, 3300)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, passphrase, 3364)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, accessToken, 4388)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, proxyCount, 5412)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, secured, 5416)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, guest, 5420)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, showDialPad, 5421)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, showStartMeeting, 5422)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, zero, 5423)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, browserLinkKind, 5428)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSignIn, browserCookie, 5432)

ZIVRA_CLIENT_RECORD(ZivraClientInEventPreview, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPreview, mode, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPreview, roomSystemFlag, 4)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSendFrame, 16)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSendFrame, width, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSendFrame, height, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSendFrame, format, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSendFrame, reserved, 12)

ZIVRA_CLIENT_RECORD(ZivraClientRect, 16)
ZIVRA_CLIENT_FIELD(ZivraClientRect, x, 0)
ZIVRA_CLIENT_FIELD(ZivraClientRect, y, 4)
ZIVRA_CLIENT_FIELD(ZivraClientRect, width, 8)
ZIVRA_CLIENT_FIELD(ZivraClientRect, height, 12)

ZIVRA_CLIENT_RECORD(ZivraClientInEventParticipantsLimit, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventParticipantsLimit, limit, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSetBackgroundColor, 3)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetBackgroundColor, red, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetBackgroundColor, green, 1)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetBackgroundColor, blue, 2)

ZIVRA_CLIENT_RECORD(ZivraClientInEventPlayDialTone, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPlayDialTone, tone, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPlayDialTone, durationMs, 4)

ZIVRA_CLIENT_RECORD(ZivraClientInEventStartPlayingContinuousDialTone, 1)
ZIVRA_CLIENT_FIELD(ZivraClientInEventStartPlayingContinuousDialTone, tone, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSetMonitors, 12)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetMonitors, monitorCount, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetMonitors, firstMonitor, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetMonitors, secondMonitor, 8)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSetSendBandwidth, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetSendBandwidth, level, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetSendBandwidth, kind, 4)

ZIVRA_CLIENT_RECORD(ZivraClientInEventRawFrame, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRawFrame, width, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRawFrame, height, 4)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSetNetworkInterface, 257)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetNetworkInterface, address, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventLogIn, 648)
ZIVRA_CLIENT_FIELD(ZivraClientInEventLogIn, portalAddress, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventLogIn, userName, 257)
ZIVRA_CLIENT_FIELD(ZivraClientInEventLogIn, password, 385)
ZIVRA_CLIENT_FIELD(ZivraClientInEventLogIn, reserved, 642)
ZIVRA_CLIENT_FIELD(ZivraClientInEventLogIn, clientKind, 644)

ZIVRA_CLIENT_RECORD(ZivraClientInEventRoomLink, 644)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, portalAddress, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, roomKey, 257)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, guestName, 385)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, roomPin, 513)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, reserved, 530)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, requestParameter, 532)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, requestText, 536)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, cameraPrivacy, 600)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, microphoneMuted, 601)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, speakerMuted, 602)
ZIVRA_CLIENT_FIELD(ZivraClientInEventRoomLink, guestText, 603)

ZIVRA_CLIENT_RECORD(ZivraClientInEventClientVersionOnServer, 268)
ZIVRA_CLIENT_FIELD(ZivraClientInEventClientVersionOnServer, portalAddress, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventClientVersionOnServer, version, 260)
ZIVRA_CLIENT_FIELD(ZivraClientInEventClientVersionOnServer, flag, 264)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSetFreezeImage, 1)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetFreezeImage, freeze, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventLectureClearRaiseHand, 1)
ZIVRA_CLIENT_FIELD(ZivraClientInEventLectureClearRaiseHand, selector, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventControlConferenceRoomSettings, 32)
ZIVRA_CLIENT_FIELD(ZivraClientInEventControlConferenceRoomSettings, requestId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventControlConferenceRoomSettings, room, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventControlConferenceRoomSettings, setting, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventControlConferenceRoomSettings, value, 12)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventLayout, 20)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventLayout, preferredLayout, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventLayout, participants, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventLayout, third, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventLayout, maxTiles, 12)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventLayout, unused, 16)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventChangeBandwidths, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventChangeBandwidths, level, 0)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventSetMonitors, 36)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetMonitors, monitorCount, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetMonitors, firstMonitor, 20)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetMonitors, secondMonitor, 24)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetMonitors, report, 32)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventSetBackground, 16)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetBackground, format, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetBackground, width, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetBackground, height, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventSetBackground, reserved, 12)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventUserMessage, 276)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventUserMessage, messageType, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventUserMessage, detail, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventUserMessage, reserved, 8)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventUserMessage, partyName, 16)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventUserMessage, reserved2, 273)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventEndProcessing, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventEndProcessing, inEvent, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventRoomSettingsResult, 12)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRoomSettingsResult, result, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRoomSettingsResult, room, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRoomSettingsResult, flags, 8)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventSignIn, 16)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignIn, one, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignIn, guest, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignIn, showDialPad, 5)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignIn, showStartMeeting, 6)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignIn, signInType, 8)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignIn, secured, 12)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventLogIn, 392)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventLogIn, result, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventLogIn, address, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventLogIn, userName, 261)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventLinked, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventLinked, result, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventSignedOut, 12)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignedOut, cause, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignedOut, result, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSignedOut, flag, 8)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventRoomLink, 268)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRoomLink, result, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRoomLink, stage, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRoomLink, portalAddress, 8)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventLoginStarted, 392)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLoginStarted, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLoginStarted, portalAddress, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLoginStarted, userName, 261)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLoginStarted, guest, 389)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventNoLoginCredential, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventNoLoginCredential, cause, 0)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventMonitorsSet, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventMonitorsSet, applied, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventShare, 152)
ZIVRA_CLIENT_FIELD(ZivraClientInEventShare, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventShare, window, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventShare, screenName, 8)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSetMinParticipantsLimit, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetMinParticipantsLimit, minimum, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventPrivateChat, 1282)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPrivateChat, destinationUri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPrivateChat, text, 257)

ZIVRA_CLIENT_RECORD(ZivraClientInEventSetDisplayName, 385)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetDisplayName, participantUri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventSetDisplayName, displayName, 257)

ZIVRA_CLIENT_RECORD(ZivraClientInEventResetDisplayName, 257)
ZIVRA_CLIENT_FIELD(ZivraClientInEventResetDisplayName, participantUri, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventPrecallTest, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPrecallTest, action, 0)

ZIVRA_CLIENT_RECORD(ZivraClientInEventConferenceControlAllParticipants, 156)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlAllParticipants, requestId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlAllParticipants, command, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlAllParticipants, moderatorPin, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlAllParticipants, conferenceId, 25)

ZIVRA_CLIENT_RECORD(ZivraClientInEventConferenceControlParticipant, 284)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlParticipant, requestId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlParticipant, command, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlParticipant, moderatorPin, 8)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlParticipant, conferenceId, 25)
ZIVRA_CLIENT_FIELD(ZivraClientInEventConferenceControlParticipant, participantId, 154)

ZIVRA_CLIENT_RECORD(ZivraClientInEventPortalService, 400)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPortalService, service, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPortalService, requestId, 4)
ZIVRA_CLIENT_FIELD(ZivraClientInEventPortalService, parameters, 8)

ZIVRA_CLIENT_RECORD(ZivraClientInEventIsPortalAvailable, 264)
ZIVRA_CLIENT_FIELD(ZivraClientInEventIsPortalAvailable, requestId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientInEventIsPortalAvailable, portalAddress, 4)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventConfiguration, 26664)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventConfiguration, word, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventConfiguration, configuration, 4)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventJoinSvcs, 521)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventJoinSvcs, routerHost, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventJoinSvcs, routerPort, 257)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventJoinSvcs, conferenceId, 263)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventJoinSvcs, tls, 520)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventZcsoap, 8)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventZcsoap, type, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventZcsoap, requestId, 4)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateInEventPortalDataCache, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateInEventPortalDataCache, command, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventSubscribing, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventSubscribing, status, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventDevicesChanged, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventDevicesChanged, kind, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventDeviceSelectionChanged, 264)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventDeviceSelectionChanged, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventDeviceSelectionChanged, replaced, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventDeviceSelectionChanged, lostDevice, 8)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventDeviceSelectionChanged, selectedDevice, 136)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventJoining, 388)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventJoining, steps, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventJoining, name, 4)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventCount, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCount, count, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventRemoteSource, 520)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRemoteSource, sourceType, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRemoteSource, participantUri, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRemoteSource, participantName, 261)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRemoteSource, sourceName, 389)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventIncomingCall, 383)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventIncomingCall, callerName, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventIncomingCall, pointToPoint, 382)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventPreview, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPreview, mode, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventMuted, 8)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMuted, muted, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMuted, failed, 4)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventShare, 257)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventShare, ownerUri, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventResize, 8)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventResize, width, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventResize, height, 4)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventParticipantsLimit, 12)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventParticipantsLimit, bandwidthLimit, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventParticipantsLimit, startLimit, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventParticipantsLimit, currentLimit, 8)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventKey, 8)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventKey, key, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventKey, detail, 4)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventMouse, 32)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMouse, words, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMouse, bytes, 16)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMouse, words2, 20)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventRendererEvent, 16)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRendererEvent, values, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventRendererEvent, kind, 12)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventFloatingWindow, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventFloatingWindow, window, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventMediaControl, 12)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMediaControl, command, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMediaControl, mediaType, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventMediaControl, source, 8)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventClientVersionOnServer, 296)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventClientVersionOnServer, result, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventClientVersionOnServer, currentTag, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventClientVersionOnServer, installerUri, 36)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventCallState, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCallState, state, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventPortalPrefix, 24)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalPrefix, result, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalPrefix, prefix, 4)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventCpuUsageImpact, 40)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCpuUsageImpact, level, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCpuUsageImpact, decodeFrameRate, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCpuUsageImpact, decodeResolution, 16)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCpuUsageImpact, decodeSourcesRemoved, 24)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCpuUsageImpact, encodeFrameRate, 28)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventCpuUsageImpact, further, 32)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventLectureModeStage, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventLectureModeStage, stage, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventLectureModePresenter, 257)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventLectureModePresenter, presenter, 0)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventPrecallTestResult, 12)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPrecallTestResult, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPrecallTestResult, action, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPrecallTestResult, result, 8)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventControlResult, 12)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventControlResult, requestId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventControlResult, command, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventControlResult, result, 8)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventPortalService, 37280)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, service, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, result, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, httpStatus, 8)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, requestId, 12)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, serviceResult, 16)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, joinWord, 20)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, conferenceId, 24)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventPortalService, answer, 153)

ZIVRA_CLIENT_RECORD(ZivraClientOutEventIsPortalAvailable, 264)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventIsPortalAvailable, requestId, 0)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventIsPortalAvailable, portalAddress, 4)
ZIVRA_CLIENT_FIELD(ZivraClientOutEventIsPortalAvailable, available, 261)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventGuestConferenceBeginPrompt, 386)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventGuestConferenceBeginPrompt, flag, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventGuestConferenceBeginPrompt, portalAddress, 1)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventGuestConferenceBeginPrompt, roomKey, 258)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventPortalCommunicationStatus, 2)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventPortalCommunicationStatus, status, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventPortalCommunicationStatus, token, 1)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventLoginStatus, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLoginStatus, status, 0)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventKioskDeviceStateChanged, 136)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventKioskDeviceStateChanged, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventKioskDeviceStateChanged, change, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventKioskDeviceStateChanged, name, 8)

ZIVRA_CLIENT_RECORD(ZivraClientPrivateOutEventLowMasterVolume, 136)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLowMasterVolume, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLowMasterVolume, volumePercent, 4)
ZIVRA_CLIENT_FIELD(ZivraClientPrivateOutEventLowMasterVolume, microphone, 8)
ZIVRA_CLIENT_RECORD(ZivraClientCameraControlRecord, 520)
ZIVRA_CLIENT_FIELD(ZivraClientCameraControlRecord, participantUri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientCameraControlRecord, command, 260)
ZIVRA_CLIENT_FIELD(ZivraClientCameraControlRecord, commandId, 264)
ZIVRA_CLIENT_FIELD(ZivraClientCameraControlRecord, commandData, 392)

ZIVRA_CLIENT_RECORD(ZivraClientVideoModeRecord, 268)
ZIVRA_CLIENT_FIELD(ZivraClientVideoModeRecord, action, 0)
ZIVRA_CLIENT_FIELD(ZivraClientVideoModeRecord, participantUri, 4)
ZIVRA_CLIENT_FIELD(ZivraClientVideoModeRecord, mode, 264)

ZIVRA_CLIENT_RECORD(ZivraClientVideoModeDoneRecord, 268)
ZIVRA_CLIENT_FIELD(ZivraClientVideoModeDoneRecord, participantUri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientVideoModeDoneRecord, mode, 260)
ZIVRA_CLIENT_FIELD(ZivraClientVideoModeDoneRecord, success, 264)

ZIVRA_CLIENT_RECORD(ZivraClientConferenceInfoRecord, 8)
ZIVRA_CLIENT_FIELD(ZivraClientConferenceInfoRecord, kind, 0)
ZIVRA_CLIENT_FIELD(ZivraClientConferenceInfoRecord, state, 4)

ZIVRA_CLIENT_RECORD(ZivraClientFeccStatusRecord, 264)
ZIVRA_CLIENT_FIELD(ZivraClientFeccStatusRecord, reason, 0)
ZIVRA_CLIENT_FIELD(ZivraClientFeccStatusRecord, participantUri, 4)

ZIVRA_CLIENT_RECORD(ZivraClientChatRecord, 1410)
ZIVRA_CLIENT_FIELD(ZivraClientChatRecord, senderUri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientChatRecord, senderName, 257)
ZIVRA_CLIENT_FIELD(ZivraClientChatRecord, text, 385)

ZIVRA_CLIENT_RECORD(ZivraClientCommandRecord, 4481)
ZIVRA_CLIENT_FIELD(ZivraClientCommandRecord, senderUri, 0)
ZIVRA_CLIENT_FIELD(ZivraClientCommandRecord, senderName, 257)
ZIVRA_CLIENT_FIELD(ZivraClientCommandRecord, text, 385)
#ifdef ZIVRA_CLIENT_LAYOUT_CHECKS
#undef ZIVRA_CLIENT_LAYOUT_CHECKS
#undef ZIVRA_CLIENT_RECORD
#undef ZIVRA_CLIENT_FIELD
#endif
