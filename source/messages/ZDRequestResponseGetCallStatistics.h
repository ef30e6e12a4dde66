// The call-statistics message (1021): the statistics window asks for the running conference's
// media figures (operation 0), the media server's address (1), new receive and send maxima (2,
// 3) and statistics collection on or off (4, 5). Ownership as for every request: whoever holds
// the object owns it. The window hands each request over and keeps no pointer to it; the bridge
// either sends the same object back (the window frees the answer) or frees it itself when it does
// not answer (operations 2 and 3, a figure or an address the library refused, an unknown
// operation). A sender that marks an object kept (a test, a bench) frees it itself.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "source/messages/ZDRequestResponse.h"

// One participant's received media, as the library reports it.
struct ZDParticipantStatistics
{
    int index = 0;
    QString uri;
    QString displayName;
    int videoWidth = 0, videoHeight = 0;
    int videoReceiveKbps = 0, audioReceiveKbps = 0;
    int firs = 0, nacks = 0;
    int frameRateReceived = 0, frameRateDecoded = 0, frameRateRendered = 0;
};

// A queue of the rate shaper: its delay, packets, frames and drops.
struct ZDRateShaperQueue
{
    int delay = 0, packets = 0, frames = 0, drops = 0;
};

enum
{
    ZD_CALL_STATISTICS_GET = 0,
    ZD_CALL_STATISTICS_GET_SERVER_ADDRESS = 1,
    ZD_CALL_STATISTICS_SET_RECEIVE_MAXIMUM = 2,
    ZD_CALL_STATISTICS_SET_SEND_MAXIMUM = 3,
    ZD_CALL_STATISTICS_START = 4,
    ZD_CALL_STATISTICS_STOP = 5
};

class ZDRequestResponseGetCallStatistics : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseGetCallStatistics(int operationValue = ZD_CALL_STATISTICS_GET)
        : ZDRequestResponse(ZD_REQUEST_TYPE_GET_CALL_STATISTICS), operation(operationValue)
    {
    }
    void AddParticipant(const QSharedPointer<ZDParticipantStatistics>& participant) { participants.append(participant); }

    QVector<QSharedPointer<ZDParticipantStatistics>> participants;
    int operation;
    // Kilobits per second; "available" is the estimated bandwidth.
    int videoSendKbps = 0, audioSendKbps = 0, applicationSendKbps = 0, availableSendKbps = 0, totalSendKbps = 0;
    int videoReceiveKbps = 0, audioReceiveKbps = 0, applicationReceiveKbps = 0, availableReceiveKbps = 0,
        totalReceiveKbps = 0;
    // Read by a statistics request; the new value of operations 3 and 2 (-1: no limit).
    int sendMaximumKbps = 0, receiveMaximumKbps = 0;
    int encodeWidth = 0, encodeHeight = 0;
    int frameRates[3] = {};
    int intraFrames = 0, firs = 0, nacks = 0, mediaRoundTripMs = 0;
    ZDRateShaperQueue videoNormalQueue, applicationNormalQueue;
    int videoRetransmitDelay = 0, videoRetransmitPackets = 0;
    int applicationRetransmitDelay = 0, applicationRetransmitPackets = 0;
    int cpuUtilisation = 0;
    int encoderLayers[2] = {};
    int audioStatistic = 0;  // shown as the echo coupling
    QString server;
};
