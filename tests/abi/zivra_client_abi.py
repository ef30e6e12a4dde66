#!/usr/bin/env python3
"""The client library's binary interface, seen from outside.

The records below are written from the interface's own description of each record (offsets,
widths, the x86-64 widening of pointer fields), not from the library's headers. The script
compares them with what ZivraClientAbiDump prints (the compiler's sizeof and offsetof of the
headers' records, and the numbers of the headers' enumerations), then, when given the library,
drives libZivraClient.so through its C entry points: initialise, start (OUT 200 arrives), IN 200
gives OUT 1100 {200}, unknown numbers are logged and dropped, a private IN event shorter than
its record is refused, stop, uninitialise.

    zivra_client_abi.py --dump ZivraClientAbiDump [--library libZivraClient.so]
"""
import argparse
import ctypes as C
import json
import mmap
import os
import subprocess
import sys
import tempfile
import threading

u8, u32, i32, vp = C.c_uint8, C.c_uint32, C.c_int32, C.c_void_p


def text(n):
    return C.c_char * n


def pad(n):
    return C.c_uint8 * n


def record(name, fields):
    """A little-endian record with natural alignment: every number on a multiple of its size."""
    return type(name, (C.Structure,), {"_fields_": fields})


RECORDS = {}


def rec(name, size, fields):
    RECORDS[name] = (record(name, fields), size)


# ---------------------------------------------------------------------------------------------
# Records shared by events.
rec("ZivraClientSoundData", 16, [("data", vp), ("byteLength", u32), ("reserved", u32)])

# Public IN events.
rec("ZivraClientInEventSignIn", 5944, [
    ("managerAddress", text(192)), ("managerPort", text(8)), ("userName", text(190)), ("password", text(257)),
    ("portalAddress", text(128)), ("portalVersion", text(256)), ("managerIdentity", text(64)),
    ("locationTag", text(40)), ("externalAddress", text(49)), ("proxyKind", u32),
    ("proxyAddresses", text(128) * 8), ("proxyPorts", text(8) * 8), ("reverseProxyAddresses", text(128) * 8),
    ("reverseProxyPorts", text(8) * 8), ("passphrase", text(1024)), ("accessToken", text(1024)),
    ("proxyCount", u32), ("secured", u32), ("guest", u8), ("showDialPad", u8), ("showStartMeeting", u8),
    ("zero", pad(5)), ("browserLinkKind", u32), ("browserCookie", text(512))])
rec("ZivraClientInEventPreview", 8, [("mode", u32), ("roomSystemFlag", u8), ("reserved", pad(3))])
rec("ZivraClientInEventSendFrame", 16, [("width", u32), ("height", u32), ("format", u32), ("reserved", u32)])
rec("ZivraClientRect", 16, [("x", i32), ("y", i32), ("width", u32), ("height", u32)])
rec("ZivraClientInEventParticipantsLimit", 4, [("limit", u32)])
rec("ZivraClientInEventSetBackgroundColor", 3, [("red", u8), ("green", u8), ("blue", u8)])
rec("ZivraClientInEventPlayDialTone", 8, [("tone", u8), ("reserved", pad(3)), ("durationMs", u32)])
rec("ZivraClientInEventStartPlayingContinuousDialTone", 1, [("tone", u8)])
rec("ZivraClientInEventSetMonitors", 12, [("monitorCount", u32), ("firstMonitor", u32), ("secondMonitor", u32)])
rec("ZivraClientInEventSetSendBandwidth", 8, [("level", i32), ("kind", u32)])
rec("ZivraClientInEventRawFrame", 8, [("width", u32), ("height", u32)])
rec("ZivraClientInEventSetNetworkInterface", 257, [("address", text(257))])
rec("ZivraClientInEventLogIn", 648, [("portalAddress", text(257)), ("userName", text(128)),
                                     ("password", text(257)), ("reserved", pad(2)), ("clientKind", u32)])
rec("ZivraClientInEventRoomLink", 644, [
    ("portalAddress", text(257)), ("roomKey", text(128)), ("guestName", text(128)), ("roomPin", text(17)),
    ("reserved", pad(2)), ("requestParameter", u32), ("requestText", text(64)), ("cameraPrivacy", u8),
    ("microphoneMuted", u8), ("speakerMuted", u8), ("guestText", text(40)), ("reserved2", u8)])
rec("ZivraClientInEventClientVersionOnServer", 268, [("portalAddress", text(257)), ("reserved", pad(3)),
                                                     ("version", u32), ("flag", u8), ("reserved2", pad(3))])
rec("ZivraClientInEventSetFreezeImage", 1, [("freeze", u8)])
rec("ZivraClientInEventLectureClearRaiseHand", 1, [("selector", u8)])
rec("ZivraClientInEventControlConferenceRoomSettings", 32, [("requestId", u32), ("room", u32), ("setting", u32),
                                                            ("value", text(17)), ("reserved", pad(3))])
# Private IN events.
rec("ZivraClientPrivateInEventLayout", 20, [("preferredLayout", u32), ("participants", u32), ("third", u32),
                                            ("maxTiles", u32), ("unused", u32)])
rec("ZivraClientPrivateInEventChangeBandwidths", 4, [("level", u32)])
rec("ZivraClientPrivateInEventSetMonitors", 36, [
    ("reserved0", u32), ("monitorCount", u32), ("reserved1", u32 * 3), ("firstMonitor", u32),
    ("secondMonitor", u32), ("reserved2", u32), ("report", u8), ("reserved3", pad(3))])
rec("ZivraClientPrivateInEventSetBackground", 16, [("format", u32), ("width", i32), ("height", i32),
                                                   ("reserved", u32)])
# Public OUT events.
rec("ZivraClientOutEventUserMessage", 276, [("messageType", u32), ("detail", u32), ("reserved", pad(8)),
                                            ("partyName", text(257)), ("reserved2", pad(3))])
rec("ZivraClientOutEventEndProcessing", 4, [("inEvent", u32)])
rec("ZivraClientOutEventRoomSettingsResult", 12, [("result", u32), ("room", u32), ("flags", u32)])
rec("ZivraClientOutEventSignIn", 16, [("one", u32), ("guest", u8), ("showDialPad", u8), ("showStartMeeting", u8),
                                      ("reserved", u8), ("signInType", u32), ("secured", u32)])
rec("ZivraClientOutEventLogIn", 392, [("result", i32), ("address", text(257)), ("userName", text(128))])
rec("ZivraClientOutEventLinked", 4, [("result", u32)])
rec("ZivraClientOutEventSignedOut", 12, [("cause", u32), ("result", i32), ("flag", u8)])
rec("ZivraClientOutEventRoomLink", 268, [("result", i32), ("stage", i32), ("portalAddress", text(257))])
# Private OUT events.
rec("ZivraClientPrivateOutEventLoginStarted", 392, [("kind", u32), ("portalAddress", text(257)),
                                                    ("userName", text(128)), ("guest", u8), ("reserved", pad(2))])
rec("ZivraClientPrivateOutEventNoLoginCredential", 4, [("cause", u32)])
rec("ZivraClientPrivateOutEventMonitorsSet", 4, [("applied", u32)])

# Records of the topic events (sharing, conference, devices, portal, lecture mode).
rec("ZivraClientCameraControlRecord", 520, [("participantUri", text(257)), ("command", u32), ("commandId", text(128)),
                                            ("commandData", text(128))])
rec("ZivraClientVideoModeRecord", 268, [("action", u32), ("participantUri", text(257)), ("mode", u32)])
rec("ZivraClientVideoModeDoneRecord", 268, [("participantUri", text(257)), ("mode", u32), ("success", u8)])
rec("ZivraClientConferenceInfoRecord", 8, [("kind", u32), ("state", u32)])
rec("ZivraClientFeccStatusRecord", 264, [("reason", u32), ("participantUri", text(257))])
rec("ZivraClientChatRecord", 1410, [("senderUri", text(257)), ("senderName", text(128)), ("text", text(1025))])
rec("ZivraClientCommandRecord", 4481, [("senderUri", text(257)), ("senderName", text(128)), ("text", text(4096))])
rec("ZivraClientInEventShare", 152, [("kind", u32), ("window", u32), ("screenName", text(144))])
rec("ZivraClientInEventSetMinParticipantsLimit", 4, [("minimum", u32)])
rec("ZivraClientInEventPrivateChat", 1282, [("destinationUri", text(257)), ("text", text(1025))])
rec("ZivraClientInEventSetDisplayName", 385, [("participantUri", text(257)), ("displayName", text(128))])
rec("ZivraClientInEventResetDisplayName", 257, [("participantUri", text(257))])
rec("ZivraClientInEventPrecallTest", 4, [("action", u32)])
rec("ZivraClientInEventConferenceControlAllParticipants", 156, [
    ("requestId", u32), ("command", u32), ("moderatorPin", text(17)), ("conferenceId", text(129))])
rec("ZivraClientInEventConferenceControlParticipant", 284, [
    ("requestId", u32), ("command", u32), ("moderatorPin", text(17)), ("conferenceId", text(129)),
    ("participantId", text(129))])
rec("ZivraClientInEventPortalService", 400, [("service", i32), ("requestId", i32), ("parameters", pad(392))])
rec("ZivraClientInEventIsPortalAvailable", 264, [("requestId", u32), ("portalAddress", text(257))])
rec("ZivraClientPrivateInEventConfiguration", 26664, [("word", u32), ("configuration", pad(26660))])
rec("ZivraClientPrivateInEventJoinSvcs", 521, [("routerHost", text(257)), ("routerPort", text(6)),
                                               ("conferenceId", text(257)), ("tls", u8)])
rec("ZivraClientPrivateInEventZcsoap", 8, [("type", i32), ("requestId", i32)])
rec("ZivraClientPrivateInEventPortalDataCache", 4, [("command", u32)])
rec("ZivraClientOutEventSubscribing", 4, [("status", u32)])
rec("ZivraClientOutEventDevicesChanged", 4, [("kind", u32)])
rec("ZivraClientOutEventDeviceSelectionChanged", 264, [("kind", u32), ("replaced", u32), ("lostDevice", text(128)),
                                                       ("selectedDevice", text(128))])
rec("ZivraClientOutEventJoining", 388, [("steps", u32), ("name", text(382)), ("reserved", pad(2))])
rec("ZivraClientOutEventCount", 4, [("count", u32)])
rec("ZivraClientOutEventRemoteSource", 520, [("sourceType", u32), ("participantUri", text(257)),
                                             ("participantName", text(128)), ("sourceName", text(128)),
                                             ("reserved", pad(3))])
rec("ZivraClientOutEventIncomingCall", 383, [("callerName", text(382)), ("pointToPoint", u8)])
rec("ZivraClientOutEventPreview", 4, [("mode", u32)])
rec("ZivraClientOutEventMuted", 8, [("muted", u32), ("failed", u32)])
rec("ZivraClientOutEventShare", 257, [("ownerUri", text(257))])
rec("ZivraClientOutEventResize", 8, [("width", u32), ("height", u32)])
rec("ZivraClientOutEventParticipantsLimit", 12, [("bandwidthLimit", u32), ("startLimit", u32),
                                                 ("currentLimit", u32)])
rec("ZivraClientOutEventKey", 8, [("key", u32), ("detail", u32)])
rec("ZivraClientOutEventMouse", 32, [("words", u32 * 4), ("bytes", pad(4)), ("words2", u32 * 3)])
rec("ZivraClientOutEventRendererEvent", 16, [("values", u32 * 3), ("kind", u32)])
rec("ZivraClientOutEventFloatingWindow", 4, [("window", u32)])
rec("ZivraClientOutEventMediaControl", 12, [("command", u32), ("mediaType", u32), ("source", u32)])
rec("ZivraClientOutEventClientVersionOnServer", 296, [("result", i32), ("currentTag", text(32)),
                                                      ("installerUri", text(257))])
rec("ZivraClientOutEventCallState", 4, [("state", u32)])
rec("ZivraClientOutEventPortalPrefix", 24, [("result", u32), ("prefix", text(17))])
rec("ZivraClientOutEventCpuUsageImpact", 40, [
    ("level", u32), ("decodeFrameRate", u32 * 3), ("decodeResolution", u32 * 2), ("decodeSourcesRemoved", u32),
    ("encodeFrameRate", u32), ("further", u32 * 2)])
rec("ZivraClientOutEventLectureModeStage", 4, [("stage", u32)])
rec("ZivraClientOutEventLectureModePresenter", 257, [("presenter", text(257))])
rec("ZivraClientOutEventPrecallTestResult", 12, [("kind", u32), ("action", u32), ("result", u32)])
rec("ZivraClientOutEventControlResult", 12, [("requestId", u32), ("command", u32), ("result", u32)])
rec("ZivraClientOutEventPortalService", 37280, [
    ("service", i32), ("result", i32), ("httpStatus", i32), ("requestId", i32), ("serviceResult", i32),
    ("joinWord", i32), ("conferenceId", text(129)), ("answer", pad(37280 - 153))])
rec("ZivraClientOutEventIsPortalAvailable", 264, [("requestId", u32), ("portalAddress", text(257)),
                                                  ("available", u8)])
rec("ZivraClientPrivateOutEventGuestConferenceBeginPrompt", 386, [("flag", u8), ("portalAddress", text(257)),
                                                                  ("roomKey", text(128))])
rec("ZivraClientPrivateOutEventPortalCommunicationStatus", 2, [("status", u8), ("token", u8)])
rec("ZivraClientPrivateOutEventLoginStatus", 4, [("status", u32)])
rec("ZivraClientPrivateOutEventKioskDeviceStateChanged", 136, [("kind", u32), ("change", u32), ("name", text(128))])
rec("ZivraClientPrivateOutEventLowMasterVolume", 136, [("kind", u32), ("volumePercent", u32),
                                                       ("microphone", text(128))])

# ---------------------------------------------------------------------------------------------
# Requests.
rec("ZivraClientRequestPrivate", 24, [("request", i32), ("reserved", u32), ("record", vp), ("size", u32),
                                      ("index", u32)])
rec("ZivraClientRectangle", 16, [("left", i32), ("top", i32), ("right", i32), ("bottom", i32)])
rec("ZivraClientRequestGetString", 16, [("identifier", u32), ("reserved", u32), ("text", vp)])
Statistics = record("ZivraClientParticipantStatistics", [
    ("uri", text(257)), ("displayName", text(128)), ("reserved", pad(3)),
    ("videoResolution", RECORDS["ZivraClientRectangle"][0]), ("videoKbpsReceived", u32), ("audioKbpsReceived", u32),
    ("firsSent", u32), ("nacksSent", u32), ("videoFrameRateReceived", u32), ("videoFrameRateDecoded", u32),
    ("videoFrameRateDisplayed", u32)])
RECORDS["ZivraClientParticipantStatistics"] = (Statistics, 432)
Details = record("ZivraClientParticipantDetails", [
    ("uri", text(257)), ("displayName", text(128)), ("userIdPart1", text(129)), ("userIdPart2", text(129)),
    ("kind", u32), ("clearance", u32), ("videoBlocked", u8), ("shareBlocked", u8), ("audioBlocked", u8)])
RECORDS["ZivraClientParticipantDetails"] = (Details, 656)
rec("ZivraClientRequestParticipants", 7712, [("displayNames", text(64) * 24), ("uris", text(257) * 24),
                                             ("count", u32), ("rendererFlag", u8), ("rendererFlag2", u8),
                                             ("reserved", pad(2))])
rec("ZivraClientRequestParticipantInfo", 9052, [
    ("displayNames", text(64) * 24), ("uris", text(257) * 24), ("zero", (u32 * 24) * 4),
    ("videoFrameRateReceived", u32 * 24), ("videoFrameRateDecoded", u32 * 24), ("videoFrameRateDisplayed", u32 * 24),
    ("zero2", u32 * 24), ("videoSourceMarker", u32 * 24), ("audioSourceMarker", u32 * 24), ("videoWidth", u32 * 24),
    ("videoHeight", u32 * 24), ("videoReceiveCounter", u32 * 24), ("audioReceiveCounter", u32 * 24), ("count", u32)])
rec("ZivraClientRequestConnectivityInfo", 1204, [
    ("managerAddress", text(192)), ("managerPort", text(8)), ("managerSecured", u8), ("managerIdentity", text(64)),
    ("userId", text(190)), ("portalAddress", text(128)), ("portalVersion", text(256)), ("locationTag", text(40)),
    ("proxyAddress", text(128)), ("proxyPort", text(8)), ("temporarySignIn", u8), ("externalAddress", text(48)),
    ("proxyKind", u32), ("reverseProxyAddress", text(128)), ("reverseProxyPort", text(8))])
rec("ZivraClientRequestCurrentUser", 870, [
    ("userId", text(128)), ("displayName", text(128)), ("entityId", text(129)), ("extension", text(64)),
    ("emailAddress", text(128)), ("roomUrl", text(257)), ("flag", u8), ("flagText", text(17)), ("flag2", u8),
    ("flag2Text", text(17))])
rec("ZivraClientRequestPortalHistory", 1964, [("portals", text(392) * 5), ("count", u32)])
rec("ZivraClientRequestPreviewMode", 8, [("mode", u32), ("reserved", u32)])
rec("ZivraClientRequestSecureConnection", 392, [("secure", u32), ("accountWithoutCertificate", text(385)),
                                                ("reserved", pad(3))])
rec("ZivraClientRequestSessionDisplayInfo", 388, [("kind", u32), ("text", text(382)), ("reserved", pad(2))])
rec("ZivraClientRequestParticipantsLimit", 12, [("rendererLimit", u32), ("rendererLimit2", u32), ("tiles", u32)])
rec("ZivraClientRequestBandwidthInfo", 64, [
    ("availableSend", u32 * 4), ("sendVideo", u32), ("sendAudio", u32), ("sendApplication", u32), ("sendTotal", u32),
    ("availableReceive", u32 * 4), ("receiveVideo", u32), ("receiveAudio", u32), ("receiveApplication", u32),
    ("receiveTotal", u32)])
rec("ZivraClientRequestVideoFrameRateInfo", 12, [("values", u32 * 3)])
rec("ZivraClientRequestMediaInfo", 16, [("intraFrames", u32), ("firsReceived", u32), ("nacksReceived", u32),
                                        ("roundTripMs", u32)])
rec("ZivraClientRequestRateShaperInfo", 64, [("figures", u32 * 16)])
rec("ZivraClientRequestParticipantNameAt", 136, [("index", u32), ("found", u32), ("name", text(128))])
rec("ZivraClientRequestParticipantStatisticsAt", 440, [("index", u32), ("found", u8), ("reserved", pad(3)),
                                                       ("statistics", Statistics)])
rec("ZivraClientRequestParticipantNameList", 16392, [("startIndex", u32), ("count", u32), ("names", text(128) * 128)])
rec("ZivraClientRequestParticipantStatisticsList", 55304, [("startIndex", u32), ("count", u32),
                                                           ("statistics", Statistics * 128)])
rec("ZivraClientRequestParticipantDetailsAt", 660, [("index", u32), ("details", Details)])
rec("ZivraClientAudioActiveUser", 264, [("name", text(257)), ("reserved", pad(3)), ("value", u32)])
rec("ZivraClientRequestAudioActiveUsers", 792, [("users", RECORDS["ZivraClientAudioActiveUser"][0] * 3)])
rec("ZivraClientRequestAudioEnergyInfo", 8, [("speakerEnergy", i32), ("microphoneEnergy", i32)])
rec("ZivraClientRequestAlarms", 72, [("raised", pad(14)), ("reserved", pad(2)), ("values", u32 * 14)])
rec("ZivraClientPortalFeature", 8, [("feature", u32), ("enabled", u8), ("reserved", pad(3))])
rec("ZivraClientRequestPortalFeatures", 148, [("count", u32),
                                              ("features", RECORDS["ZivraClientPortalFeature"][0] * 18)])
rec("ZivraClientRequestLayout", 8, [("tiles", u32), ("preferredLayout", u8), ("reserved", pad(3))])
rec("ZivraClientRequestCommunicationStatus", 6, [
    ("managerUp", u8), ("managerThroughProxy", u8), ("managerThroughWebProxy", u8), ("inConference", u8),
    ("mediaThroughProxy", u8), ("mediaThroughWebProxy", u8)])
rec("ZivraClientRequestSetLabel", 40, [("identifier", u32), ("label", text(36))])
rec("ZivraClientRequestSnapResize", 36, [("width", u32), ("height", u32), ("parameters", u32 * 6), ("mode", u32)])
rec("ZivraClientPrivateRequestSnapWindowResize", 44, [
    ("reserved", u32 * 2), ("width", u32), ("height", u32), ("mode", u32), ("parameters3To6", u32 * 4),
    ("parameters1To2", u32 * 2)])
rec("ZivraClientPrivateRequestLayout", 8, [("preferredLayout", u32), ("tiles", u32)])
rec("ZivraClientPrivateRequestEncoderLayers", 8, [("camera", u32), ("share", u32)])
rec("ZivraClientPrivateRequestSetGuestTag", 21, [("flag", u8), ("tag", text(20))])
rec("ZivraClientPrivateRequestSignedInfo", 2, [("showDialPad", u8), ("showStartMeeting", u8)])
rec("ZivraClientPrivateRequestEntityInfo", 257, [("entityId", text(129)), ("displayName", text(128))])
rec("ZivraClientPrivateRequestGetPlugins", 16, [("buffer", vp), ("size", u32), ("reserved", u32)])
rec("ZivraClientPrivateRequestLectureModeStatus", 3, [("state", u8), ("state2", u8), ("presenterKnown", u8)])
rec("ZivraClientPrivateRequestResourceMonitoring", 2, [("cpu", u8), ("receiveBandwidth", u8)])
rec("ZivraClientPrivateRequestAecAgcInformation", 16, [
    ("method", u32), ("echoCancellation", u8), ("gainControl", u8), ("platformCapability", pad(2)),
    ("platformState", pad(2)), ("inConference", u8), ("microphoneActive", u8), ("voiceProcessing", u8),
    ("automaticGain", u8), ("echoSuppressorOn", u8), ("audioProcessingState", u8)])
rec("ZivraClientPrivateRequestAuthenticationCertificate", 516, [("certificate", text(512)), ("number", u32)])
rec("ZivraClientPrivateRequestVirtualCameraBuffer", 8, [("width", u32), ("height", u32)])

# Records of the topic requests.
rec("ZivraClientFeccListRecord", 9272, [("uri", text(257) * 24), ("displayName", text(128) * 24), ("privacy", pad(24)),
                                       ("count", u32), ("pinnedIndex", u32)])
rec("ZivraClientRequestConfiguration", 26660, [
    ("microphoneNames", text(128) * 30), ("microphoneIds", text(128) * 30), ("microphoneVoiceProcessing", pad(30)),
    ("unused1", pad(2)), ("microphoneCount", i32), ("selectedMicrophone", i32),
    ("speakerNames", text(128) * 30), ("speakerIds", text(128) * 30), ("speakerCount", i32), ("selectedSpeaker", i32),
    ("cameraNames", text(128) * 30), ("cameraLabels", text(128) * 30), ("cameraCount", i32), ("selectedCamera", i32),
    ("feccEndpoint", u32), ("feccController", u32), ("proxies", text(137) * 8), ("proxyCount", i32),
    ("proxyInUse", i32), ("userId", text(64)), ("password", text(64)), ("managerAddress", text(257)),
    ("managerPort", text(6)), ("unused2", pad(263)), ("webProxyAddress", text(257)), ("webProxyPort", text(6)),
    ("webProxyUserName", text(64)), ("webProxyPassword", text(64)), ("systemWebProxyAddress", text(257)),
    ("systemWebProxyPort", text(6)), ("portalAddress", text(64)), ("ringtoneDevice", text(64)),
    ("accountWithoutCertificate", text(385)), ("webProxyPacScript", text(257)), ("systemPacScript", text(257)),
    ("unused3", u8), ("mediaLowPort", u32), ("mediaHighPort", u32), ("proxySettings", u32),
    ("videoPreference", u32), ("logging", u32), ("autoAnswer", u32), ("proxySettingsBit0", u32), ("logWindow", u32),
    ("entryTone", u32), ("zero", u32), ("echoCancellation", u32), ("fullScreenVideo", u32),
    ("fullScreenToolbar", u32), ("automaticGainControl", u32), ("autoStart", u32), ("autoLogIn", u32),
    ("showParticipantNames", u32), ("muteMicrophoneOnJoin", u32), ("hideCameraOnJoin", u32),
    ("muteSpeakerOnJoin", u32), ("eulaAgreed", u32), ("rendering", u32), ("backgrounding", u32),
    ("personalRoomForScheduling", u32), ("fullDisplaySharing", u32), ("selfViewLoopbackPolicy", u32),
    ("lowBackgroundTimeout", u32), ("letterBoxScaling", u32), ("unused4", u32)])
rec("ZivraClientRequestWindowShares", 20836, [
    ("operation", u32), ("uris", text(257) * 40), ("displayNames", text(257) * 40), ("count", u32), ("watched", u32),
    ("eventUri", text(257)), ("toSelect", u32)])
rec("ZivraClientPrivateRequestWindowShares", 41392, [
    ("uris", text(257) * 40), ("displayNames", text(257) * 40), ("unused", pad(20560)), ("count", u32),
    ("watched", u32), ("eventUri", text(257)), ("reserved", pad(3)), ("toSelect", u32)])
rec("ZivraClientScreenArea", 16, [("left", i32), ("top", i32), ("width", i32), ("height", i32)])
rec("ZivraClientScreenFacts", 12, [("value1", u32), ("value2", u32), ("flag", u8), ("reserved", pad(3))])
rec("ZivraClientRequestGetWindowsAndDesktops", 75228, [
    ("windowCount", u32), ("notFilled", text(257) * 128), ("windowTitles", text(257) * 128),
    ("windowHandles", u32 * 128), ("notFilled2", pad(2048)), ("screenCount", u32), ("screenNames", text(257) * 16),
    ("screenDeviceNames", text(128) * 16), ("screenAreas", RECORDS["ZivraClientScreenArea"][0] * 16),
    ("workAreas", RECORDS["ZivraClientScreenArea"][0] * 16),
    ("screenFacts", RECORDS["ZivraClientScreenFacts"][0] * 16), ("windowSharingOff", u32)])
rec("ZivraClientRequestWindowWhiteList", 16452, [("count", u32), ("entries", text(257) * 64)])
rec("ZivraClientRequestWebProxyCredentials", 129, [("store", u8), ("userName", text(64)), ("password", text(64))])
rec("ZivraClientRequestEchoRecommendation", 12, [("speakerIndex", u32), ("microphoneIndex", u32),
                                                 ("notRecommended", u8), ("reserved", pad(3))])
rec("ZivraClientRequestCheckRecommended", 12, [("kind", u32), ("index", u32), ("recommended", u8),
                                               ("reserved", pad(3))])
rec("ZivraClientPrivateRequestSelfAccountData", 1168, [("present", u8), ("reserved", pad(3)), ("entity", pad(1164))])
rec("ZivraClientDeviceWithState", 129, [("name", text(128)), ("enabled", u8)])
rec("ZivraClientDevicesWithState", 3884, [("kind", u32), ("count", u32), ("selected", i32),
                                          ("devices", RECORDS["ZivraClientDeviceWithState"][0] * 30),
                                          ("reserved", pad(2))])
rec("ZivraClientPrivateRequestIsApprovedDomain", 258, [("domain", text(257)), ("approved", u8)])

# ---------------------------------------------------------------------------------------------
# Numbers, as the interface lists them (name without the ZIVRA_CLIENT_ prefix).
NUMBERS_TEXT = """
100 IN_EVENT_SIGN_IN
200 IN_EVENT_CANCEL
201 IN_EVENT_LEAVE
300 IN_EVENT_ANSWER
301 IN_EVENT_DECLINE
400 IN_EVENT_PREVIEW
500 IN_EVENT_MUTE_AUDIO_IN
501 IN_EVENT_MUTE_AUDIO_OUT
502 IN_EVENT_MUTE_VIDEO
503 IN_EVENT_MUTE_DEFAULT_RENDERING
510 IN_EVENT_SHOW_SELFVIEW_WHILE_JOINING
600 IN_EVENT_SHARE
601 IN_EVENT_UNSHARE
602 IN_EVENT_SEND_FRAME
700 IN_EVENT_SETUP_CAMERA
800 IN_EVENT_RESIZE
900 IN_EVENT_PARTICIPANTS_LIMIT
901 IN_EVENT_LAYOUT
902 IN_EVENT_SET_BACKGROUND_COLOR
903 IN_EVENT_SET_MIN_PARTICIPANTS_LIMIT
1000 IN_EVENT_PLAY_SOUND
1001 IN_EVENT_PLAY_RINGTONE
1002 IN_EVENT_PLAY_CALLING_TONE
1100 IN_EVENT_SET_ECHO_DETECT
1101 IN_EVENT_SET_ECHO_CANCEL
1200 IN_EVENT_SET_AUDIO_AGC
1300 IN_EVENT_PLAY_DIAL_TONE
1301 IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE
1302 IN_EVENT_STOP_PLAYING_CONTINUOUS_DIAL_TONE
1400 IN_EVENT_CONTROL_CAMERA
1401 IN_EVENT_SET_PARTICIPANT_VIDEO_MODE
1500 IN_EVENT_START_FRAMEWORK
1501 IN_EVENT_SET_MONITORS
1502 IN_EVENT_SET_SEND_BANDWIDTH
1503 IN_EVENT_RAW_FRAME
1504 IN_EVENT_SET_NETWORK_INTERFACE
1600 IN_EVENT_LOGIN
1601 IN_EVENT_LOGIN_CANCEL
1603 IN_EVENT_SIGNOFF
1604 IN_EVENT_ROOM_LINK
1605 IN_EVENT_CLIENT_VERSION_ON_SERVER
1606 IN_EVENT_ROOM_LINK_EX
1700 IN_EVENT_SET_OFFLINE
1701 IN_EVENT_SET_FREEZE_IMAGE
1702 IN_EVENT_SET_ORIENTATION
1704 IN_EVENT_TELEPHONE_CALL
1705 IN_EVENT_SET_FONT_FILE
1800 IN_EVENT_ENABLE_STATUS_BAR
1801 IN_EVENT_ENABLE_BUTTON_BAR
1802 IN_EVENT_TOGGLE_VIDEO_DOCK
1803 IN_EVENT_TOGGLE_APPLICATION_DOCK
1901 IN_EVENT_RENDERER_SHOW_ICON
2000 IN_EVENT_GROUP_CHAT
2001 IN_EVENT_PRIVATE_CHAT
3000 IN_EVENT_SET_DISPLAY_NAME
3100 IN_EVENT_RESET_DISPLAY_NAME
3200 IN_EVENT_LECTURE_CLEAR_RAISE_HAND
3210 IN_EVENT_START_WATCH_VIDEO_SOURCE
3211 IN_EVENT_STOP_WATCH_VIDEO_SOURCE
3212 IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE
3213 IN_EVENT_START_WATCH_SELF_VIEW
3214 IN_EVENT_STOP_WATCH_SELF_VIEW
3215 IN_EVENT_SET_RENDERER_VISIBLE
3216 IN_EVENT_RESTART_WATCH_VIDEO_SOURCE
3220 IN_EVENT_START_ACQUIRE_AUDIO
3221 IN_EVENT_STOP_ACQUIRE_AUDIO
3225 IN_EVENT_START_VIDEO_SEND
3226 IN_EVENT_STOP_VIDEO_SEND
3227 IN_EVENT_SEND_VIDEO_FRAME
3230 IN_EVENT_START_AUDIO_SEND
3231 IN_EVENT_STOP_AUDIO_SEND
3232 IN_EVENT_SEND_AUDIO_FRAME
3240 IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS
3245 IN_EVENT_PRECALL_TEST_CAMERA
3246 IN_EVENT_PRECALL_TEST_MICROPHONE
3247 IN_EVENT_START_PRECALL_TEST_SPEAKER
3248 IN_EVENT_STOP_PRECALL_TEST_SPEAKER
3260 IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS
3270 IN_EVENT_CONFERENCE_CONTROL_PARTICIPANT
4000 IN_EVENT_PORTAL_SERVICE
4010 IN_EVENT_DISABLE_SHARE_EVENTS
4011 IN_EVENT_ENABLE_SHARE_EVENTS
4020 IN_EVENT_SELECT_SPEAKER
5000 IN_EVENT_GROUP_COMMAND
5010 IN_EVENT_PRIVATE_COMMAND
5020 IN_EVENT_IS_PORTAL_AVAILABLE
200100 PRIVATE_IN_EVENT_LAYOUT
200200 PRIVATE_IN_EVENT_START_MY_MEETING
200300 PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS
200400 PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS
200500 PRIVATE_IN_EVENT_SET_MONITORS
200600 PRIVATE_IN_EVENT_SET_BACKGROUND
200700 PRIVATE_IN_EVENT_GET_CONFIGURATION
200701 PRIVATE_IN_EVENT_SET_CONFIGURATION
200800 PRIVATE_IN_EVENT_JOIN_SVCS
201000 PRIVATE_IN_EVENT_ZCSOAP
201100 PRIVATE_IN_EVENT_PORTAL_DATA_CACHE
201111 PRIVATE_IN_EVENT_STOP_EMCP
201112 PRIVATE_IN_EVENT_RESTART_EMCP_USER
201113 PRIVATE_IN_EVENT_RESTART_EMCP
201114 PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT
201300 PRIVATE_IN_EVENT_LOW_MEMORY
201502 PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER
201600 PRIVATE_IN_EVENT_GET_WINDOWS_EXT
250000 PRIVATE_IN_EVENT_PREVIEW
250001 PRIVATE_IN_EVENT_VGA2USB
100 OUT_EVENT_USER_MESSAGE
200 OUT_EVENT_LOGIC_STARTED
300 OUT_EVENT_SIGN_IN
400 OUT_EVENT_SUBSCRIBING
500 OUT_EVENT_APP_EXIT
600 OUT_EVENT_DEVICE_SELECT
601 OUT_EVENT_DEVICES_CHANGED
602 OUT_EVENT_DEVICE_SELECTION_CHANGED
603 OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED
800 OUT_EVENT_CALLING
801 OUT_EVENT_CALL_PROGRESS
802 OUT_EVENT_END_CALLING
900 OUT_EVENT_JOINING
901 OUT_EVENT_JOIN_PROGRESS
1000 OUT_EVENT_JOINING_RETRY
1001 OUT_EVENT_JOIN_RETRY_PROGRESS
1100 OUT_EVENT_END_PROCESSING
1105 OUT_EVENT_SOUND_PLAYED
1200 OUT_EVENT_CONFERENCE_ACTIVE
1201 OUT_EVENT_CONFERENCE_ENDED
1202 OUT_EVENT_PARTICIPANTS_CHANGED
1203 OUT_EVENT_CONFERENCE_CLEARED
1204 OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY
1210 OUT_EVENT_REMOTE_SOURCE_ADDED
1211 OUT_EVENT_REMOTE_SOURCE_REMOVED
1300 OUT_EVENT_INCOMING_CALL
1301 OUT_EVENT_END_INCOMING_CALL
1400 OUT_EVENT_PREVIEW
1500 OUT_EVENT_MUTED_AUDIO_IN
1501 OUT_EVENT_MUTED_AUDIO_OUT
1502 OUT_EVENT_MUTED_VIDEO
1503 OUT_EVENT_MUTED_SERVER_AUDIO_IN
1504 OUT_EVENT_MUTED_SERVER_VIDEO
1600 OUT_EVENT_ADD_SHARE
1601 OUT_EVENT_REMOVE_SHARE
1700 OUT_EVENT_RESIZE
1800 OUT_EVENT_PARTICIPANTS_LIMIT
2000 OUT_EVENT_KEYDOWN
2001 OUT_EVENT_KEYUP
2002 OUT_EVENT_MOUSE_DOWN
2003 OUT_EVENT_MOUSE_UP
2004 OUT_EVENT_VIDEO_WIDGET_MOUSE
2006 OUT_EVENT_RENDERER_EVENT
2007 OUT_EVENT_FLOATING_WINDOW
2100 OUT_EVENT_FECC_LIST_UPDATED
2101 OUT_EVENT_CONTROL_CAMERA
2102 OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE
2103 OUT_EVENT_CONFERENCE_INFO_UPDATE
2104 OUT_EVENT_FECC_STATUS_UPDATE
2200 OUT_EVENT_MEDIA_CONTROL
2300 OUT_EVENT_LOGIN
2302 OUT_EVENT_LINKED
2303 OUT_EVENT_SIGNED_IN
2304 OUT_EVENT_SIGNED_OUT
2305 OUT_EVENT_ROOM_LINK
2306 OUT_EVENT_CLIENT_VERSION_ON_SERVER
2307 OUT_EVENT_SIGN_IN_COMPLETE
2500 OUT_EVENT_CALL_STATE
2600 OUT_EVENT_GROUP_CHAT
2601 OUT_EVENT_PRIVATE_CHAT
2610 OUT_EVENT_CHAT_SEND_FAILED
2700 OUT_EVENT_ALARM_RAISED
2701 OUT_EVENT_ALARMS_CLEARED
2702 OUT_EVENT_ALARM_CLEARED
2710 OUT_EVENT_PORTAL_PREFIX
2715 OUT_EVENT_PORTAL_FEATURES_RESET
2720 OUT_EVENT_CPU_USAGE_IMPACT
2800 OUT_EVENT_LECTURE_MODE_STAGE
2802 OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED
2803 OUT_EVENT_LECTURE_HAND_CLEARED
2820 OUT_EVENT_ROOM_SETTINGS_RESULT
2830 OUT_EVENT_PRECALL_TEST_RESULT
2850 OUT_EVENT_RENDERER_STATUS
2851 OUT_EVENT_SHARED_SCREEN_REMOVED
2855 OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT
2856 OUT_EVENT_CONTROL_PARTICIPANT_RESULT
2860 OUT_EVENT_NETWORK_ADDRESSES_CHANGED
3000 OUT_EVENT_PORTAL_SERVICE
4000 OUT_EVENT_GROUP_COMMAND
4001 OUT_EVENT_PRIVATE_COMMAND
4010 OUT_EVENT_COMMAND_SEND_FAILED
4020 OUT_EVENT_IS_PORTAL_AVAILABLE
4030 OUT_EVENT_FIRST_MEDIA_RECEIVED
200200 PRIVATE_OUT_EVENT_ADD_SHARE
200201 PRIVATE_OUT_EVENT_REMOVE_SHARE
200300 PRIVATE_OUT_EVENT_ALARM_RAISED
200301 PRIVATE_OUT_EVENT_ALARMS_CLEARED
200302 PRIVATE_OUT_EVENT_ALARM_CLEARED
200400 PRIVATE_OUT_EVENT_SERVER_PARTICIPANTS_LIMIT
200600 PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED
200800 PRIVATE_OUT_EVENT_CONFIGURATION
200900 PRIVATE_OUT_EVENT_ZCSOAP
201000 PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE
201100 PRIVATE_OUT_EVENT_SOUND_PLAYED
201300 PRIVATE_OUT_EVENT_GUEST_SESSION_ENDED
201400 PRIVATE_OUT_EVENT_MANAGER_RESTART_FAILED
201700 PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT
202000 PRIVATE_OUT_EVENT_LOGIN_STATUS
202001 PRIVATE_OUT_EVENT_LOGIN_STARTED
202002 PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL
202100 PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED
202110 PRIVATE_OUT_EVENT_LOW_MASTER_VOLUME
250003 PRIVATE_OUT_EVENT_MONITORS_SET
250006 PRIVATE_OUT_EVENT_FRAMEWORK_STARTED
201900 OUT_EVENT_PORTAL_COMMUNICATION_STATUS
100100 REQUEST_GET_CONFIGURATION
100101 REQUEST_SET_CONFIGURATION
100200 REQUEST_GET_EID
100202 REQUEST_GET_PID
100204 REQUEST_GET_CONNECTIVITY_INFO
100300 REQUEST_GET_VOLUME_AUDIO_IN
100301 REQUEST_SET_VOLUME_AUDIO_IN
100302 REQUEST_GET_VOLUME_AUDIO_OUT
100303 REQUEST_SET_VOLUME_AUDIO_OUT
100400 REQUEST_GET_SEND_MAX_KBPS
100401 REQUEST_SET_SEND_MAX_KBPS
100402 REQUEST_GET_RECV_MAX_KBPS
100403 REQUEST_SET_RECV_MAX_KBPS
100500 REQUEST_GET_WINDOW_SHARES
100501 REQUEST_SET_WINDOW_SHARES
100502 REQUEST_ENABLE_APP_SHARE
100600 REQUEST_SET_LABEL
100605 REQUEST_SET_PARTICIPANT_BORDER
100700 REQUEST_GET_PORTAL_HISTORY
100701 REQUEST_SET_PORTAL_HISTORY
100800 REQUEST_SNAP_RESIZE
100801 REQUEST_SETUP_CAMERA
100900 REQUEST_GET_PREVIEW_MODE
101000 REQUEST_GET_MUTE_AUDIO_IN
101001 REQUEST_GET_MUTE_AUDIO_OUT
101002 REQUEST_GET_MUTED_VIDEO
101003 REQUEST_GET_MUTED_SERVER_AUDIO_IN
101004 REQUEST_GET_MUTED_SERVER_VIDEO
101100 REQUEST_GET_LANGUAGE
101200 REQUEST_GET_SECURE_CONNECTION
101300 REQUEST_GET_ECHO_RECOMMENDATION
101301 REQUEST_CHECK_RECOMMENDED
101400 REQUEST_GET_WEB_PROXY_SETTING_VALID
101401 REQUEST_IS_WEBPROXY_SKIPPED
101402 REQUEST_SET_WEBPROXY_USERNAME_PASSWORD
101500 REQUEST_GET_CURRENT_USER
101501 REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO
101502 REQUEST_GET_PARTICIPANTS_LIMIT
101503 REQUEST_GET_PARTICIPANTS
101504 REQUEST_GET_INVITING_USER
101505 REQUEST_GET_CURRENT_SESSION_ZIVRA_ROUTER
101506 REQUEST_GET_FECC_LIST
101507 REQUEST_GET_CONFERENCE_INFO
101508 REQUEST_GET_CALL_STATE
101509 REQUEST_GET_VISIBLE_STREAMS
101600 REQUEST_STATISTICS_ENABLE
101601 REQUEST_STATISTICS_DISABLE
101602 REQUEST_GET_BANDWIDTH_INFO
101603 REQUEST_GET_VIDEO_ENCODE_RESOLUTION
101604 REQUEST_GET_VIDEO_FRAME_RATE_INFO
101605 REQUEST_GET_MEDIA_INFO
101606 REQUEST_GET_RATE_SHAPER_INFO
101607 REQUEST_GET_CURRENT_CPU_UTIL
101608 REQUEST_GET_PARTICIPANT_INFO
101609 REQUEST_GET_NUM_PARTICIPANTS
101610 REQUEST_GET_PARTICIPANT_NAME_AT
101611 REQUEST_GET_PARTICIPANT_STATISTICS_AT
101612 REQUEST_GET_PARTICIPANT_NAME_LIST
101613 REQUEST_GET_PARTICIPANT_STATISTICS_LIST
101614 REQUEST_GET_PARTICIPANT_DETAILS_AT
101615 REQUEST_GET_AUDIO_ACTIVE_USERS
101616 REQUEST_GET_AUDIO_ENERGY_INFO
101700 REQUEST_GET_STRING
101800 REQUEST_GET_ENDPOINT_STATUS
101900 REQUEST_SET_LAYOUT_RECT
101901 REQUEST_SET_GUI_WINDOW
102000 REQUEST_SET_LOG_LEVELS_AND_CATEGORIES
102100 REQUEST_GET_DOCK_COUNTS
102200 REQUEST_GET_WINDOWS_AND_DESKTOPS
102210 REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST
102211 REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST
102300 REQUEST_SET_BACKGROUND
102400 REQUEST_SET_RENDERING_MODE
102500 REQUEST_GET_ALARMS
102510 REQUEST_GET_PORTAL_FEATURES
102515 REQUEST_GET_LAYOUT
102520 REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT
102521 REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT
102525 REQUEST_GET_COMMUNICATION_STATUS
102526 REQUEST_SHOW_STATISTICS
102600 REQUEST_SET_PORTAL_ADDRESS
102610 REQUEST_SET_BANDWIDTH_ADJUSTMENT_PERIOD
102620 REQUEST_GET_CPU_USAGE
199999 REQUEST_PRIVATE
300100 PRIVATE_REQUEST_SET_GUI_WINDOW
300101 PRIVATE_REQUEST_SET_LAYOUT_RECT
300102 PRIVATE_REQUEST_SNAP_WINDOW_RESIZE
300200 PRIVATE_REQUEST_GET_BW_STATUS
300201 PRIVATE_REQUEST_GET_BANDWIDTH_INFO
300202 PRIVATE_REQUEST_GET_VIDEO_CAPTURE_RESOLUTION
300203 PRIVATE_REQUEST_GET_VIDEO_CAPTURE_FRAME_RATE
300204 PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION
300205 PRIVATE_REQUEST_GET_VIDEO_ENCODE_FRAME_RATE
300206 PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO
300207 PRIVATE_REQUEST_GET_NUM_IFRAMES
300208 PRIVATE_REQUEST_GET_NUM_FIRS
300209 PRIVATE_REQUEST_GET_NUM_NACKS
300210 PRIVATE_REQUEST_GET_MEDIA_RTT
300211 PRIVATE_REQUEST_GET_RATE_SHAPER_INFO
300212 PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL
300300 PRIVATE_REQUEST_GET_CURRENT_USER
300400 PRIVATE_REQUEST_GET_LAYOUT
300500 PRIVATE_REQUEST_GET_SEND_MAX_KBPS
300501 PRIVATE_REQUEST_SET_SEND_MAX_KBPS
300502 PRIVATE_REQUEST_GET_RECV_MAX_KBPS
300503 PRIVATE_REQUEST_SET_RECV_MAX_KBPS
300700 PRIVATE_REQUEST_STATISTICS_ENABLE
300701 PRIVATE_REQUEST_STATISTICS_DISABLE
300702 PRIVATE_REQUEST_GET_TOTAL_VIDEO_RESOLUTION
300703 PRIVATE_REQUEST_GET_NUM_PARTICIPANTS
300704 PRIVATE_REQUEST_GET_PARTICIPANT_URI_AT
300705 PRIVATE_REQUEST_GET_PARTICIPANT_NAME_AT
300706 PRIVATE_REQUEST_GET_PARTICIPANT_NUM_FIRS_AT
300707 PRIVATE_REQUEST_GET_PARTICIPANT_NUM_NACKS_AT
300708 PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_FRAME_RATE_AT
300709 PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT
300710 PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT
300711 PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_RESOLUTION_AT
300712 PRIVATE_REQUEST_GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT
300713 PRIVATE_REQUEST_GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT
300714 PRIVATE_REQUEST_GET_PARTICIPANT_STATISTIC_AT
300715 PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS
300716 PRIVATE_REQUEST_GET_AUDIO_STATS
300717 PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT
300718 PRIVATE_REQUEST_SET_GUEST_TAG
300800 PRIVATE_REQUEST_GET_INVITING_USER
300900 PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES
301000 PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS
301100 PRIVATE_REQUEST_GET_MEDIA_SERVER_IP
301200 PRIVATE_REQUEST_GET_ON_CALL_FLAG
301300 PRIVATE_REQUEST_GET_USING_PROXY
301400 PRIVATE_REQUEST_GET_CURRENT_LANGUAGE
301401 PRIVATE_REQUEST_SET_CURRENT_LANGUAGE
301600 PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS
301700 PRIVATE_REQUEST_GET_WEB_PROXY_STATE
301800 PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW
301900 PRIVATE_REQUEST_GET_SIGNED_INFO
302000 PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO
302100 PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE
302101 PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG
302102 PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY
302105 PRIVATE_REQUEST_GET_ENTITY_INFO
302150 PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA
302200 PRIVATE_REQUEST_GET_RC_ENABLED
302204 PRIVATE_REQUEST_GET_PLUGINS
302205 PRIVATE_REQUEST_GET_ZIVRA_CLIENT_VERSION
302300 PRIVATE_REQUEST_SET_PID
302400 PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK
302401 PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK
302450 PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS
302455 PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING
302510 PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION
302520 PRIVATE_REQUEST_GET_DEVICES
302521 PRIVATE_REQUEST_SET_DEVICES
302524 PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN
302525 PRIVATE_REQUEST_SET_LOGIN_TYPE
302526 PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE
307001 PRIVATE_REQUEST_IS_APPROVED_DOMAIN
307002 PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN
307003 PRIVATE_REQUEST_SET_VIRTUAL_CAMERA_BUFFER
350000 PRIVATE_REQUEST_SET_REMOTE_SHARE_ENABLED
350001 PRIVATE_REQUEST_GET_CAMERA_STATUS
350002 PRIVATE_REQUEST_SEND_KEYPRESS
0 CALL_STATE_IDLE
1 CALL_STATE_RINGING
2 CALL_STATE_CALLING
3 CALL_STATE_JOINING
4 CALL_STATE_IN_CONFERENCE
5 CALL_STATE_DISCONNECTING
0 LECTURE_MODE_LISTEN
1 LECTURE_MODE_PRESENT
2 LECTURE_MODE_ALLOWED_TO_SPEAK
53 PRIVATE_SOAP_GENERATE_AUTHTOKEN
57 PRIVATE_SOAP_GUEST_LINK
58 PRIVATE_SOAP_JOIN_WITH_ROOMKEY
59 PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY
1000 PRIVATE_SOAP_RESULT_SUCCESS
0 ENDPOINT_STATUS_INACTIVE
0 SERVICE_TYPE_DIRECT_CALL
1 SERVICE_SEARCH
2 SERVICE_INVITE_TO_CONFERENCE
3 SERVICE_DROP_PARTICIPANT
4 SERVICE_JOIN_CONFERENCE
5 SERVICE_GET_CONFERENCE_ID
101 USER_MESSAGE_TYPE_BAD_STUN_SERVER
102 USER_MESSAGE_TYPE_NO_NW_INTERFACES
103 USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION
104 USER_MESSAGE_TYPE_HELPER_PORT_HELD
0 REQUEST_RESULT_SUCCESS
1 REQUEST_RESULT_NOT_AVAILABLE
2 REQUEST_RESULT_BAD_SIZE
4 REQUEST_RESULT_UNSUPPORTED
8 REQUEST_RESULT_READ_FAILED
16 REQUEST_RESULT_EXTRA_ERROR
8388608 REQUEST_RESULT_VOLUME_FIXED_BY_AGC
67108864 REQUEST_RESULT_ADJUSTMENT_PERIOD_UNSUPPORTED
"""
NUMBERS = {"ZIVRA_CLIENT_" + name: int(value)
           for value, name in (line.split() for line in NUMBERS_TEXT.strip().splitlines())}


# ---------------------------------------------------------------------------------------------
# The requests, written from the interface's tables: number, name, size rule, record size
# (x86-64), result on an idle client (started, signed out, no call). Rules: "exact" (= size),
# "at_least" (size or more; also the rows whose record is fixed but whose size the interface
# left unchecked), "any" (anything, also no record), "text" (a text of any width; a null record
# with a size is refused), "none" (private: no record). Rows answering 1 here wait for their
# topic (audio settings, mutes, devices, sign-in and portal, joining, sharing, layout, export,
# statistics and alarms); their idle result changes when the topic lands.
def S(name):
    return RECORDS[name][1]


REQUEST_TABLE = [
    (100100, "GET_CONFIGURATION", "exact", S("ZivraClientRequestConfiguration"), 0),
    (100101, "SET_CONFIGURATION", "exact", S("ZivraClientRequestConfiguration"), 0),
    (100200, "GET_EID", "exact", 129, 0),
    (100202, "GET_PID", "exact", 129, 0),
    (100204, "GET_CONNECTIVITY_INFO", "exact", S("ZivraClientRequestConnectivityInfo"), 0),
    (100300, "GET_VOLUME_AUDIO_IN", "exact", 4, 0),
    (100301, "SET_VOLUME_AUDIO_IN", "exact", 4, 0),
    (100302, "GET_VOLUME_AUDIO_OUT", "exact", 4, 1),
    (100303, "SET_VOLUME_AUDIO_OUT", "exact", 4, 1),
    (100400, "GET_SEND_MAX_KBPS", "exact", 4, 1),
    (100401, "SET_SEND_MAX_KBPS", "exact", 4, 1),
    (100402, "GET_RECV_MAX_KBPS", "exact", 4, 1),
    (100403, "SET_RECV_MAX_KBPS", "exact", 4, 1),
    (100500, "GET_WINDOW_SHARES", "exact", S("ZivraClientRequestWindowShares"), 1),
    (100501, "SET_WINDOW_SHARES", "exact", S("ZivraClientRequestWindowShares"), 1),
    (100502, "ENABLE_APP_SHARE", "at_least", 1, 0),
    (100600, "SET_LABEL", "exact", S("ZivraClientRequestSetLabel"), 0),
    (100605, "SET_PARTICIPANT_BORDER", "any", 0, 4),
    (100700, "GET_PORTAL_HISTORY", "exact", S("ZivraClientRequestPortalHistory"), 0),
    (100701, "SET_PORTAL_HISTORY", "exact", S("ZivraClientRequestPortalHistory"), 0),
    (100800, "SNAP_RESIZE", "at_least", S("ZivraClientRequestSnapResize"), 1),
    (100801, "SETUP_CAMERA", "any", 0, 1),
    (100900, "GET_PREVIEW_MODE", "exact", 8, 0),
    (101000, "GET_MUTE_AUDIO_IN", "exact", 1, 0),
    (101001, "GET_MUTE_AUDIO_OUT", "exact", 1, 0),
    (101002, "GET_MUTED_VIDEO", "exact", 1, 0),
    (101003, "GET_MUTED_SERVER_AUDIO_IN", "exact", 1, 0),
    (101004, "GET_MUTED_SERVER_VIDEO", "exact", 1, 0),
    (101100, "GET_LANGUAGE", "exact", 4, 0),
    (101200, "GET_SECURE_CONNECTION", "exact", 392, 0),
    (101300, "GET_ECHO_RECOMMENDATION", "exact", 12, 0),
    (101301, "CHECK_RECOMMENDED", "exact", 12, 0),
    (101400, "GET_WEB_PROXY_SETTING_VALID", "exact", 1, 0),
    (101401, "IS_WEBPROXY_SKIPPED", "any", 0, 0),
    (101402, "SET_WEBPROXY_USERNAME_PASSWORD", "at_least", 129, 0),
    (101500, "GET_CURRENT_USER", "exact", 870, 0),
    (101501, "GET_CURRENT_SESSION_DISPLAY_INFO", "exact", 388, 1),
    (101502, "GET_PARTICIPANTS_LIMIT", "exact", 12, 0),
    (101503, "GET_PARTICIPANTS", "exact", 7712, 1),
    (101504, "GET_INVITING_USER", "at_least", 64, 1),
    (101505, "GET_CURRENT_SESSION_ZIVRA_ROUTER", "exact", 128, 1),
    (101506, "GET_FECC_LIST", "exact", S("ZivraClientFeccListRecord"), 1),
    (101507, "GET_CONFERENCE_INFO", "exact", 2, 0),
    (101508, "GET_CALL_STATE", "exact", 4, 0),
    (101509, "GET_VISIBLE_STREAMS", "exact", 7712, 1),
    (101600, "STATISTICS_ENABLE", "any", 0, 0),
    (101601, "STATISTICS_DISABLE", "any", 0, 0),
    (101602, "GET_BANDWIDTH_INFO", "exact", 64, 1),
    (101603, "GET_VIDEO_ENCODE_RESOLUTION", "exact", 16, 1),
    (101604, "GET_VIDEO_FRAME_RATE_INFO", "exact", 12, 1),
    (101605, "GET_MEDIA_INFO", "exact", 16, 1),
    (101606, "GET_RATE_SHAPER_INFO", "exact", 64, 1),
    (101607, "GET_CURRENT_CPU_UTIL", "exact", 4, 0),
    (101608, "GET_PARTICIPANT_INFO", "at_least", 9052, 1),
    (101609, "GET_NUM_PARTICIPANTS", "exact", 4, 0),
    (101610, "GET_PARTICIPANT_NAME_AT", "exact", 136, 0),
    (101611, "GET_PARTICIPANT_STATISTICS_AT", "at_least", 440, 1),
    (101612, "GET_PARTICIPANT_NAME_LIST", "exact", 16392, 1),
    (101613, "GET_PARTICIPANT_STATISTICS_LIST", "exact", 55304, 1),
    (101614, "GET_PARTICIPANT_DETAILS_AT", "at_least", 660, 0),
    (101615, "GET_AUDIO_ACTIVE_USERS", "at_least", 792, 0),
    (101616, "GET_AUDIO_ENERGY_INFO", "at_least", 8, 0),
    (101700, "GET_STRING", "exact", S("ZivraClientRequestGetString"), 0),
    (101800, "GET_ENDPOINT_STATUS", "exact", 4, 0),
    (101900, "SET_LAYOUT_RECT", "exact", 16, 0),
    (101901, "SET_GUI_WINDOW", "at_least", 4, 0),
    (102000, "SET_LOG_LEVELS_AND_CATEGORIES", "text", 0, 0),
    (102100, "GET_DOCK_COUNTS", "at_least", 16, 1),
    (102200, "GET_WINDOWS_AND_DESKTOPS", "at_least", S("ZivraClientRequestGetWindowsAndDesktops"), (0, 8)),
    (102210, "GET_SHARABLE_WINDOW_WHITE_LIST", "exact", 16452, 0),
    (102211, "SET_SHARABLE_WINDOW_WHITE_LIST", "exact", 16452, 0),
    (102300, "SET_BACKGROUND", "any", 0, 0),
    (102400, "SET_RENDERING_MODE", "exact", 4, 0),
    (102401, "", "any", 0, 0),
    (102500, "GET_ALARMS", "at_least", 72, 0),
    (102510, "GET_PORTAL_FEATURES", "at_least", 148, 0),
    (102515, "GET_LAYOUT", "at_least", 8, 0),
    (102520, "GET_WATCH_VIDEO_FRAME_FORMAT", "at_least", 4, 0),
    (102521, "SET_WATCH_VIDEO_FRAME_FORMAT", "at_least", 4, 0),
    (102525, "GET_COMMUNICATION_STATUS", "exact", 6, 0),
    (102526, "SHOW_STATISTICS", "any", 0, 0),
    (102600, "SET_PORTAL_ADDRESS", "text", 0, 0),
    (102610, "SET_BANDWIDTH_ADJUSTMENT_PERIOD", "any", 0, 0x4000000),
    (102620, "GET_CPU_USAGE", "at_least", 4, 0),
    (199999, "PRIVATE", "at_least", S("ZivraClientRequestPrivate"), 0),
]

PRIVATE_TABLE = [
    (300100, "SET_GUI_WINDOW", "at_least", 4, 0),
    (300101, "SET_LAYOUT_RECT", "at_least", 16, 0),
    (300102, "SNAP_WINDOW_RESIZE", "at_least", 44, 0),
    (300200, "GET_BW_STATUS", "at_least", 4, 0),
    (300201, "GET_BANDWIDTH_INFO", "at_least", 64, 0),
    (300202, "GET_VIDEO_CAPTURE_RESOLUTION", "at_least", 16, 0),
    (300203, "GET_VIDEO_CAPTURE_FRAME_RATE", "at_least", 4, 0),
    (300204, "GET_VIDEO_ENCODE_RESOLUTION", "at_least", 16, 0),
    (300205, "GET_VIDEO_ENCODE_FRAME_RATE", "at_least", 4, 0),
    (300206, "GET_VIDEO_FRAME_RATE_INFO", "at_least", 12, 0),
    (300207, "GET_NUM_IFRAMES", "at_least", 4, 0),
    (300208, "GET_NUM_FIRS", "at_least", 4, 0),
    (300209, "GET_NUM_NACKS", "at_least", 4, 0),
    (300210, "GET_MEDIA_RTT", "at_least", 4, 0),
    (300211, "GET_RATE_SHAPER_INFO", "at_least", 64, 0),
    (300212, "GET_CURRENT_CPU_UTIL", "at_least", 4, 0),
    (300300, "GET_CURRENT_USER", "text", 0, 0),
    (300400, "GET_LAYOUT", "at_least", 8, 0),
    (300500, "GET_SEND_MAX_KBPS", "at_least", 4, 0),
    (300501, "SET_SEND_MAX_KBPS", "at_least", 4, 0),
    (300502, "GET_RECV_MAX_KBPS", "at_least", 4, 0),
    (300503, "SET_RECV_MAX_KBPS", "at_least", 4, 0),
    (300700, "STATISTICS_ENABLE", "none", 0, 0),
    (300701, "STATISTICS_DISABLE", "none", 0, 0),
    (300702, "GET_TOTAL_VIDEO_RESOLUTION", "at_least", 4, 0),
    (300703, "GET_NUM_PARTICIPANTS", "at_least", 4, 0),
    (300704, "GET_PARTICIPANT_URI_AT", "text", 0, 0),
    (300705, "GET_PARTICIPANT_NAME_AT", "text", 0, 0),
    (300706, "GET_PARTICIPANT_NUM_FIRS_AT", "at_least", 4, 0),
    (300707, "GET_PARTICIPANT_NUM_NACKS_AT", "at_least", 4, 0),
    (300708, "GET_PARTICIPANT_VIDEO_FRAME_RATE_AT", "at_least", 4, 0),
    (300709, "GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT", "at_least", 4, 0),
    (300710, "GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT", "at_least", 4, 0),
    (300711, "GET_PARTICIPANT_VIDEO_RESOLUTION_AT", "at_least", 16, 0),
    (300712, "GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT", "at_least", 4, 0),
    (300713, "GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT", "at_least", 4, 0),
    (300714, "GET_PARTICIPANT_STATISTIC_AT", "at_least", 432, 0),
    (300715, "GET_VIDEO_ENCODER_LAYERS", "at_least", 8, 0),
    (300716, "GET_AUDIO_STATS", "at_least", 4, 0),
    (300717, "GET_PARTICIPANT_DETAILS_AT", "at_least", 656, 0),
    (300718, "SET_GUEST_TAG", "at_least", 21, 0),
    (300800, "GET_INVITING_USER", "text", 0, 0),
    (300900, "GET_OR_SET_WINDOW_SHARES", "at_least", S("ZivraClientPrivateRequestWindowShares"), 1),
    (301000, "GET_NUM_DOCKED_WINDOWS", "at_least", 4, 0),
    (301100, "GET_MEDIA_SERVER_IP", "text", 0, 0),
    (301200, "GET_ON_CALL_FLAG", "at_least", 1, 0),
    (301300, "GET_USING_PROXY", "at_least", 1, 0),
    (301400, "GET_CURRENT_LANGUAGE", "at_least", 4, 0),
    (301401, "SET_CURRENT_LANGUAGE", "none", 0, 0),
    (301600, "GET_PORTAL_SERVER_ADDRESS", "at_least", 128, 0),
    (301700, "GET_WEB_PROXY_STATE", "at_least", 4, 0),
    (301800, "SHOW_AUDIO_DEBUG_WINDOW", "none", 0, 0),
    (301900, "GET_SIGNED_INFO", "at_least", 2, 0),
    (302000, "GET_AUDIO_ENERGY_INFO", "at_least", 8, 0),
    (302100, "GET_PORTAL_DATA_CACHE", "at_least", 58436, 0),
    (302101, "SET_PORTAL_DATA_CACHE_DEBUG", "none", 0, 0),
    (302102, "GET_PORTAL_DATA_CACHE_SUMMARY", "at_least", 160, 0),
    (302105, "GET_ENTITY_INFO", "at_least", 257, 0),
    (302150, "GET_SELF_ACCOUNT_DATA", "exact", 1168, 0),
    (302200, "GET_RC_ENABLED", "at_least", 1, 0),
    (302204, "GET_PLUGINS", "at_least", S("ZivraClientPrivateRequestGetPlugins"), 0),
    (302205, "GET_ZIVRA_CLIENT_VERSION", "at_least", 32, 0),
    (302300, "SET_PID", "exact", 129, 0),
    (302400, "SET_ENABLE_CLIENT_LINK", "at_least", 1, 0),
    (302401, "SET_ENABLE_HELPER_PORT_ROOM_LINK", "at_least", 1, 0),
    (302450, "GET_LECTURE_MODE_STATUS", "at_least", 3, 0),
    (302455, "CONTROL_RESOURCE_MONITORING", "at_least", 2, 0),
    (302510, "GET_AEC_AGC_INFORMATION", "at_least", 16, 0),
    (302520, "GET_DEVICES", "at_least", S("ZivraClientDevicesWithState"), 0x400000),
    (302521, "SET_DEVICES", "at_least", S("ZivraClientDevicesWithState"), 0x400000),
    (302524, "SET_CALL_WINDOW_AUTO_CLEAN", "at_least", 1, 0),
    (302525, "SET_LOGIN_TYPE", "at_least", 4, 0),
    (302526, "SET_AUTHENTICATION_CERTIFICATE", "at_least", 516, 0),
    (307001, "IS_APPROVED_DOMAIN", "at_least", S("ZivraClientPrivateRequestIsApprovedDomain"), 0),
    (307002, "SAVE_APPROVED_DOMAIN", "text", 0, 0),
    (307003, "SET_VIRTUAL_CAMERA_BUFFER", "at_least", 8, 0),
    (350000, "SET_REMOTE_SHARE_ENABLED", "any", 0, 0),
    (350001, "GET_CAMERA_STATUS", "any", 0, 0),
    (350002, "SEND_KEYPRESS", "any", 0, 0),
]


def check_request_tables(dump):
    """The library's request tables against the ones above: numbers, names, sizes and rules."""
    problems = []
    for key, mine, prefix in (("requests", REQUEST_TABLE, "ZIVRA_CLIENT_REQUEST_"),
                              ("private_requests", PRIVATE_TABLE, "ZIVRA_CLIENT_PRIVATE_REQUEST_")):
        theirs = {row[0]: row for row in dump.get(key, [])}
        if [row[0] for row in dump.get(key, [])] != sorted(theirs):
            problems.append(f"{key}: the library's table is not sorted by number")
        for number, name, rule, size, _ in mine:
            row = theirs.pop(number, None)
            if row is None:
                problems.append(f"{key} {number}: missing")
                continue
            expected = (prefix + name) if name else ""
            if (row[1], row[2], row[3]) != (expected, size, rule):
                problems.append(f"{key} {number}: {row[1:4]}, expected {(expected, size, rule)}")
        for number in theirs:
            problems.append(f"{key} {number}: not an interface request")
    return problems


# ---------------------------------------------------------------------------------------------
def check_layout(dump):
    """Every record and number the headers export against the description above; returns the
    list of differences."""
    problems = []
    exported = dump["records"]
    for name, (cls, size) in sorted(RECORDS.items()):
        if C.sizeof(cls) != size:
            problems.append(f"{name}: the description itself is {C.sizeof(cls)} bytes, not {size}")
        if name not in exported:
            problems.append(f"{name}: not exported")
            continue
        if exported[name]["size"] != size:
            problems.append(f"{name}: {exported[name]['size']} bytes, expected {size}")
        mine = {field: (getattr(cls, field).offset, getattr(cls, field).size) for field, _ in cls._fields_}
        for field, (offset, width) in exported[name]["fields"].items():
            if field not in mine:
                problems.append(f"{name}.{field}: not in the description")
            elif mine[field] != (offset, width):
                problems.append(f"{name}.{field}: at {offset} width {width}, expected at {mine[field][0]} "
                                f"width {mine[field][1]}")
        for field in mine:
            if field not in exported[name]["fields"] and not field.startswith(("reserved", "zero", "unused")):
                problems.append(f"{name}.{field}: its offset is not exported")
    for name in sorted(set(exported) - set(RECORDS)):
        problems.append(f"{name}: exported but not described")
    numbers = dump["numbers"]
    for name, value in sorted(NUMBERS.items()):
        if name not in numbers:
            problems.append(f"{name} ({value}): missing")
        elif numbers[name] != value:
            problems.append(f"{name}: {numbers[name]}, expected {value}")
    for name in sorted(set(numbers) - set(NUMBERS)):
        problems.append(f"{name} = {numbers[name]}: not an interface number")
    return problems


# ---------------------------------------------------------------------------------------------
# The entry points, as the interface declares them.
OutCallback = C.CFUNCTYPE(None, u32, vp, C.c_uint, vp)


# The log settings and the start record: texts are pointers, 8 bytes on x86-64.
LogSettings = record("ZivraClientLogSettings", [
    ("levelsAndCategories", C.c_char_p), ("logSize", u32), ("dataDirectory", C.c_char_p), ("filePrefix", C.c_char_p),
    ("reserved", C.c_char_p)])
RECORDS["ZivraClientLogSettings"] = (LogSettings, 40)
StartParams = record("ZivraClientStartParams", [
    ("appDataSubPath", C.c_char_p), ("registryKey", C.c_char_p), ("productName", C.c_char_p),
    ("buildTag", C.c_char_p), ("productFolder", C.c_char_p), ("companyFolder", C.c_char_p),
    ("certificateDirectory", C.c_char_p), ("baseCertificateDirectory", C.c_char_p), ("helperPort", u32),
    ("argv", C.POINTER(C.c_char_p))])
RECORDS["ZivraClientStartParams"] = (StartParams, 80)


def bind(library):
    lib = C.CDLL(library)
    lib.ZivraClientInitialize.argtypes = [OutCallback, vp, C.POINTER(LogSettings)]
    lib.ZivraClientInitialize.restype = C.c_bool
    lib.ZivraClientStart.argtypes = [OutCallback, vp, C.POINTER(LogSettings), u32,
                                     C.POINTER(RECORDS["ZivraClientRect"][0]), C.c_char_p, C.POINTER(StartParams),
                                     C.c_bool]
    lib.ZivraClientStart.restype = C.c_bool
    lib.ZivraClientSendEvent.argtypes = [u32, vp, u32]
    lib.ZivraClientSendEvent.restype = C.c_bool
    lib.ZivraClientSendRequest.argtypes = [i32, vp, u32]
    lib.ZivraClientSendRequest.restype = u32
    lib.ZivraClientIsStarted.argtypes = []
    lib.ZivraClientIsStarted.restype = C.c_bool
    lib.ZivraClientStop.argtypes = []
    lib.ZivraClientStop.restype = C.c_bool
    lib.ZivraClientUninitialize.argtypes = []
    lib.ZivraClientUninitialize.restype = None
    return lib


class OutEvents:
    """Copies every OUT event that arrives (on whichever library thread) and lets the test wait
    for one."""

    def __init__(self):
        self.events = []
        self.changed = threading.Condition()
        self.callback = OutCallback(self.on_event)

    def on_event(self, event, param, size, data):
        payload = C.string_at(param, size) if param and size else b""
        with self.changed:
            self.events.append((event, payload))
            self.changed.notify_all()

    def wait_for(self, wanted, timeout=60):
        with self.changed:
            found = self.changed.wait_for(lambda: [e for e in self.events if wanted(e)], timeout)
            if not found:
                raise AssertionError(f"no such OUT event within {timeout} s; got {[e[0] for e in self.events]}")
            return found[0]


# ---------------------------------------------------------------------------------------------
# Records that end where an inaccessible page begins: a request that writes one byte past the
# size its caller declared faults at once, with or without a sanitizer.
_libc = C.CDLL(None, use_errno=True)
_libc.mmap.restype = vp
_libc.mmap.argtypes = [vp, C.c_size_t, C.c_int, C.c_int, C.c_int, C.c_long]
_libc.mprotect.argtypes = [vp, C.c_size_t, C.c_int]
_libc.munmap.argtypes = [vp, C.c_size_t]
PAGE = mmap.PAGESIZE


class Guarded:
    def __init__(self, size, fill=0):
        pages = (size + PAGE - 1) // PAGE + 1
        self.length = pages * PAGE
        self.base = _libc.mmap(None, self.length, mmap.PROT_READ | mmap.PROT_WRITE,
                               mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
        if self.base in (None, C.c_void_p(-1).value):
            raise OSError(C.get_errno(), "mmap")
        if _libc.mprotect(self.base + self.length - PAGE, PAGE, 0) != 0:  # PROT_NONE
            raise OSError(C.get_errno(), "mprotect")
        self.size = size
        self.address = self.base + self.length - PAGE - size
        C.memset(self.address, fill, size)

    def bytes(self):
        return C.string_at(self.address, self.size)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _libc.munmap(self.base, self.length)


def walk_requests(lib, expect, log_filter):
    """Every request of both tables on an idle client: with its size it answers its idle
    result; with a size one short (and one long for the exact ones), 0 or a null record it
    answers 2 and leaves the caller's bytes alone."""
    Envelope = RECORDS["ZivraClientRequestPrivate"][0]

    def public(number, address, size):
        return lib.ZivraClientSendRequest(number, address, size)

    def private(number, address, size):
        envelope = Envelope(request=number, record=address, size=size)
        return lib.ZivraClientSendRequest(199999, C.byref(envelope), C.sizeof(envelope))

    texts_read = {102000: log_filter + b"\0", 102600: b"\0", 307002: b"\0"}
    for table, call, label in ((REQUEST_TABLE, public, "request"), (PRIVATE_TABLE, private, "private")):
        for number, name, rule, size, idle in table:
            if number == 199999:
                continue
            problems = []
            if rule in ("any", "none"):
                result = call(number, None, 0)
            else:
                data = texts_read.get(number, b"")
                declared = size if rule != "text" else (len(data) if data else 64)
                with Guarded(declared) as record:
                    C.memmove(record.address, data, len(data))
                    if number == 100101:  # a set sends back what a get read
                        lib.ZivraClientSendRequest(100100, record.address, declared)
                    result = call(number, record.address, declared)
            # GET_WINDOWS_AND_DESKTOPS answers 8 where no display can be read.
            if result not in (idle if isinstance(idle, tuple) else (idle,)):
                problems.append(f"answers {result:#x}, expected {idle}")
            bad = {"exact": {size - 1, size + 1, 0}, "at_least": {size - 1, 0}}.get(rule, set())
            for declared in sorted(bad):
                with Guarded(declared, 0xA5) as record:
                    result = call(number, record.address, declared)
                    changed = record.bytes() != b"\xa5" * declared
                    if result != 2 or changed:
                        problems.append(f"size {declared}: {result:#x}, bytes changed: {changed}")
            if rule in ("exact", "at_least", "text"):
                result = call(number, None, size or 64)
                if result != 2:
                    problems.append(f"null record: {result:#x}")
            expect(not problems, f"{label} {number} {name or '(no name)'}" + (": " + "; ".join(problems)
                                                                           if problems else ""))


def drive(library, work):
    failures = []

    def expect(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    lib = bind(library)
    out = OutEvents()
    log_dir = os.path.join(work, "log") + os.sep
    os.makedirs(log_dir)
    settings = LogSettings(b"fatal error warning info@App info@AppEvents", 1000000, log_dir.encode(),
                           b"ZivraAbi_", None)
    expect(lib.ZivraClientInitialize(OutCallback(), None, C.byref(settings)), "initialise")
    expect(not lib.ZivraClientInitialize(OutCallback(), None, C.byref(settings)), "a second initialise is refused")
    before = []
    for number, _, _, size, _ in REQUEST_TABLE:
        with Guarded(max(size, 64)) as record:
            if lib.ZivraClientSendRequest(number, record.address, max(size, 64)) != 1:
                before.append(number)
    expect(not before, f"before start every request answers 1 {before or ''}")

    argv = (C.c_char_p * 2)(b"zivra_client_abi", None)
    params = StartParams(helperPort=0, argv=argv)
    rect = RECORDS["ZivraClientRect"][0](0, 0, 800, 400)
    started = lib.ZivraClientStart(out.callback, None, C.byref(settings), 0, C.byref(rect), None, C.byref(params),
                                   False)
    expect(started, "start")
    if not started:
        lib.ZivraClientUninitialize()
        return failures
    expect(out.wait_for(lambda e: e[0] == 200) is not None, "OUT 200 LOGIC_STARTED arrives")
    expect(lib.ZivraClientIsStarted(), "the client reports itself started")

    # CANCEL is answered by END_PROCESSING with its own number.
    expect(lib.ZivraClientSendEvent(200, None, 0), "IN 200 CANCEL is taken")
    event, payload = out.wait_for(lambda e: e[0] == 1100)
    expect(payload == (200).to_bytes(4, "little"), "OUT 1100 carries {200}")

    # Unknown numbers are queued like any other and dropped by the event thread with a log line
    # (checked below, once the log is closed); a CANCEL sent after them is still answered, so
    # the event thread handled them and goes on.
    for unknown in (77777, 250777):
        expect(lib.ZivraClientSendEvent(unknown, None, 0), f"unknown number {unknown} is taken")
    lib.ZivraClientSendEvent(150000, None, 0)  # outside both ranges: refused or dropped, logged either way
    count = len([e for e in out.events if e[0] == 1100])
    expect(lib.ZivraClientSendEvent(200, None, 0), "a CANCEL after the unknown numbers is taken")
    out.wait_for(lambda e: e[0] == 1100 and len([x for x in out.events if x[0] == 1100]) > count)
    expect(not [e for e in out.events if e[0] == 100 and e[1][:4] == (86).to_bytes(4, "little")],
           "no event was lost to a full queue")

    # A record shorter than its event's record is refused before it is copied.
    monitors = RECORDS["ZivraClientPrivateInEventSetMonitors"][0](monitorCount=1)
    expect(not lib.ZivraClientSendEvent(200500, C.byref(monitors), 35), "private SET_MONITORS of 35 bytes is refused")
    background = RECORDS["ZivraClientPrivateInEventSetBackground"][0](0x47423432, 2, 2, 0)  # "24BG" 2x2, no pixels
    expect(not lib.ZivraClientSendEvent(200600, C.byref(background), C.sizeof(background)),
           "private SET_BACKGROUND without its pixels is refused")
    sound = RECORDS["ZivraClientSoundData"][0]()
    expect(not lib.ZivraClientSendEvent(1001, C.byref(sound), 8), "PLAY_RINGTONE with an 8-byte record is refused")
    expect(not lib.ZivraClientSendEvent(201, None, 4), "a size without a record is refused")
    envelope = RECORDS["ZivraClientRequestPrivate"][0](request=300200)
    expect(lib.ZivraClientSendRequest(199999, C.byref(envelope), 16) == 2,
           "a private request envelope of 16 bytes is refused with 2")

    walk_requests(lib, expect, settings.levelsAndCategories)
    expect(lib.ZivraClientSendRequest(100199, None, 0) == 4, "an unknown public request answers 4")
    word = C.c_uint32(0xFFFFFFFF)
    envelope = RECORDS["ZivraClientRequestPrivate"][0](request=300199, record=C.addressof(word), size=4)
    expect(lib.ZivraClientSendRequest(199999, C.byref(envelope), C.sizeof(envelope)) == 4,
           "an unknown private request answers 4")
    envelope.request = 300200
    expect(lib.ZivraClientSendRequest(199999, C.byref(envelope), C.sizeof(envelope)) == 0 and word.value == 1,
           "GET_BW_STATUS writes 1")
    expect(lib.ZivraClientSendRequest(101508, C.byref(word), 4) == 0 and word.value == 0, "the idle call state is 0")
    energy = RECORDS["ZivraClientRequestAudioEnergyInfo"][0]()
    expect(lib.ZivraClientSendRequest(101616, C.byref(energy), 8) == 0 and
           (energy.speakerEnergy, energy.microphoneEnergy) == (-100, -100), "audio energy without media is -100")
    pid = C.create_string_buffer(b"pid-1234", 129)
    envelope = RECORDS["ZivraClientRequestPrivate"][0](request=302300, record=C.addressof(pid), size=129)
    lib.ZivraClientSendRequest(199999, C.byref(envelope), C.sizeof(envelope))
    back = C.create_string_buffer(129)
    expect(lib.ZivraClientSendRequest(100202, back, 129) == 0 and back.value == b"pid-1234",
           "SET_PID is read back by GET_PID")
    version = C.create_string_buffer(32)
    envelope = RECORDS["ZivraClientRequestPrivate"][0](request=302205, record=C.addressof(version), size=32)
    lib.ZivraClientSendRequest(199999, C.byref(envelope), C.sizeof(envelope))
    expect(version.value == b"$Name: TAG_ZC_3_5_13_0001 $", "the client version text")
    string = RECORDS["ZivraClientRequestGetString"][0](identifier=100000)
    expect(lib.ZivraClientSendRequest(101700, C.byref(string), C.sizeof(string)) == 0 and string.text and
           C.string_at(string.text) == b"", "GET_STRING beyond the table gives the empty text")

    expect(lib.ZivraClientStop(), "stop")
    expect(not lib.ZivraClientIsStarted(), "the client is stopped")
    expect(not lib.ZivraClientSendEvent(200, None, 0), "an event after stop is refused")
    expect(lib.ZivraClientSendRequest(101508, C.byref(C.c_uint32()), 4) == 1, "a request after stop answers 1")
    lib.ZivraClientUninitialize()

    logs = ""
    for name in os.listdir(log_dir):
        with open(os.path.join(log_dir, name), errors="replace") as f:
            logs += f.read()
    expect("Received unknown public in event!" in logs, "the unknown public number is logged")
    expect("Received unknown private in event!" in logs, "the unknown private number is logged")
    expect("Received unknown event from GUI!" in logs, "a number outside both ranges is logged")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dump", required=True, help="the ZivraClientAbiDump program")
    parser.add_argument("--library", help="libZivraClient.so; without it only the layout is compared")
    args = parser.parse_args()

    dump = json.loads(subprocess.run([args.dump], check=True, capture_output=True, text=True).stdout)
    problems = check_layout(dump) + check_request_tables(dump)
    for problem in problems:
        print("FAIL layout: " + problem)
    print(f"layout: {len(RECORDS)} records and {len(NUMBERS)} numbers compared, {len(problems)} differences")

    failures = []
    if args.library:
        with tempfile.TemporaryDirectory(prefix="zivra-abi-") as work:
            # The library keeps its configuration and session files under the home folder.
            os.environ["HOME"] = work
            os.environ["XDG_CONFIG_HOME"] = os.path.join(work, ".config")
            os.environ["XDG_DATA_HOME"] = os.path.join(work, ".local", "share")
            failures = drive(args.library, work)
    else:
        print("SKIPPED driving half: this build has no libZivraClient.so (target ZivraClient); only the layout "
              "was compared")
    return 1 if problems or failures else 0


if __name__ == "__main__":
    sys.exit(main())
