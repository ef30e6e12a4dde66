// Call statistics (1021) on the bridge thread. Every figure comes from a synchronous request of
// the library; the bridge keeps none of its own. An answer leaves as the same object through
// EmitResponse (no response-time stamp); a request that is not answered ends here, as
// the sender keeps no pointer to it unless it marked it kept.
#include <cstring>

#include "source/messages/ZDBridgeMediaRecords.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"

namespace {

// Zeroes the answer, sends the private request and logs "<name> return error" on failure.
template <class Bridge>
bool Ask(Bridge&& send, int32_t request, const char* name, void* data, uint32_t size)
{
    // Clearing first means an answer shorter than the buffer leaves zeros behind it rather than
    // stack contents, and a variable reused for several requests carries nothing over. It also
    // wipes any input, so Ask suits only requests whose buffer is purely an answer.
    if (data)
        std::memset(data, 0, size);
    // Zero is the library's success code; any other value counts as failure, and the callers then
    // leave the buffer unread.
    if (send(request, data, size) == 0)
        return true;
    ZD_LOG(ZD_LOG_ERROR, QStringLiteral("%1 return error").arg(QLatin1String(name)));
    return false;
}

// Needs a callable named send in the calling scope, which is why each user defines that lambda
// first. The # operator turns the constant's own name into the logged text.
#define ZD_ASK(request, data, size) Ask(send, request, #request, data, size)

// The end of a request nobody will see again.
void DropStatisticsRequest(ZDRequestResponseGetCallStatistics* request)
{
    // A kept request still belongs to its sender, so deleting it here would leave the sender with
    // a dangling pointer. For the others the pointer is dead afterwards, so callers must not touch
    // the request again.
    if (!request->IsKeptBySender())
        delete request;
}

}  // namespace

// Entry point for the statistics operations. Each branch takes over the request and ends it
// exactly once, either through EmitResponse or through DropStatisticsRequest, so nothing may use
// the request after the switch.
void ZDZivraClientPlugIn::HandleGetCallStatistics(ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    switch (request->operation) {
    case ZD_CALL_STATISTICS_GET: GetCallStatistics(request); break;
    case ZD_CALL_STATISTICS_GET_SERVER_ADDRESS: GetServerAddress(request); break;
    // Both limits share one handler, which looks at the operation again to pick the field and the
    // library request.
    case ZD_CALL_STATISTICS_SET_RECEIVE_MAXIMUM:
    case ZD_CALL_STATISTICS_SET_SEND_MAXIMUM: SetVideoLimit(request); break;
    case ZD_CALL_STATISTICS_START:
    case ZD_CALL_STATISTICS_STOP: StartOrStopStatistics(request); break;
    default: DropStatisticsRequest(request); break;  // not answered
    }
}

// Collects the full set of figures into one request. The bandwidth query decides whether there is
// an answer at all; the helpers after it are optional, and a figure they fail to get keeps the
// value the request came with.
void ZDZivraClientPlugIn::GetCallStatistics(ZDRequestResponseGetCallStatistics* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get statistics request received"));
    auto send = [this](int32_t r, void* d, uint32_t n) { return SendPrivateRequest(r, d, n); };
    // Four groups (video, audio, application, all media) of available send, available receive,
    // send rate and receive rate.
    int32_t bandwidth[4][4];
    if (!ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, bandwidth, sizeof bandwidth)) {
        DropStatisticsRequest(request);
        return;
    }
    // The first index is the group, the second the figure: bandwidth[0][2] is the video send rate,
    // bandwidth[3][1] the available receive bandwidth of all media. The available figures are
    // taken from the all-media group only.
    request->videoSendKbps = bandwidth[0][2];
    request->audioSendKbps = bandwidth[1][2];
    request->applicationSendKbps = bandwidth[2][2];
    request->availableSendKbps = bandwidth[3][0];
    request->totalSendKbps = bandwidth[3][2];
    request->videoReceiveKbps = bandwidth[0][3];
    request->audioReceiveKbps = bandwidth[1][3];
    request->applicationReceiveKbps = bandwidth[2][3];
    request->availableReceiveKbps = bandwidth[3][1];
    request->totalReceiveKbps = bandwidth[3][3];
    // These helpers run synchronously and write into the same object, so all of them must finish
    // before EmitResponse hands it on.
    GetTransmitMaxs(request);
    GetCallVideoStatistics(request);
    GetCallAudioStatistics(request);
    GetParticipantsStatistics(request);
    GetCallRateShaperStatistics(request);
    GetCpu(request);
    EmitResponse(request);
}

// Reads both limits independently: if one query fails, the other is still stored. SetVideoLimit
// uses the same two fields as its input.
void ZDZivraClientPlugIn::GetTransmitMaxs(ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get send receive limits statistics request received"));
    auto send = [this](int32_t r, void* d, uint32_t n) { return SendPrivateRequest(r, d, n); };
    int32_t value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, &value, sizeof value))
        request->sendMaximumKbps = value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, &value, sizeof value))
        request->receiveMaximumKbps = value;
}

// Sends seven independent queries and copies each result only on success, so one failure costs
// only its own figure.
void ZDZivraClientPlugIn::GetCallVideoStatistics(ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get video statistics request received"));
    auto send = [this](int32_t r, void* d, uint32_t n) { return SendPrivateRequest(r, d, n); };
    int32_t rect[4];  // left, top, right, bottom
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, rect, sizeof rect)) {
        // Width and height are plain differences of the edges: left 10, top 20, right 650, bottom
        // 380 gives 640 by 360.
        request->encodeWidth = rect[2] - rect[0];
        request->encodeHeight = rect[3] - rect[1];
    }
    int32_t rates[3];
    // The length comes from the local array, three 32-bit values or 12 bytes, so the request's
    // array must hold at least that much. The encoder layers below follow the same rule with 8
    // bytes.
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, rates, sizeof rates))
        std::memcpy(request->frameRates, rates, sizeof rates);
    int32_t value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, &value, sizeof value))
        request->intraFrames = value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, &value, sizeof value))
        request->firs = value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, &value, sizeof value))
        request->nacks = value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, &value, sizeof value))
        request->mediaRoundTripMs = value;
    int32_t layers[2];
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, layers, sizeof layers))
        std::memcpy(request->encoderLayers, layers, sizeof layers);
}

void ZDZivraClientPlugIn::GetCallAudioStatistics(ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get audio statistics request received"));
    auto send = [this](int32_t r, void* d, uint32_t n) { return SendPrivateRequest(r, d, n); };
    int32_t value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, &value, sizeof value))
        request->audioStatistic = value;
}

// One query supplies every queue figure, so a failure leaves all of them untouched.
void ZDZivraClientPlugIn::GetCallRateShaperStatistics(ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get rate shaper statistics request received"));
    auto send = [this](int32_t r, void* d, uint32_t n) { return SendPrivateRequest(r, d, n); };
    // Four arrays (delay, packets, frames, drops) indexed by queue: 0 video normal, 1 video
    // retransmit, 2 application normal, 3 application retransmit.
    int32_t shaper[4][4];
    if (!ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO, shaper, sizeof shaper))
        return;
    // Each queue is a column across the four arrays: the application normal queue, index 2, takes
    // words 2, 6, 10 and 14 of the buffer. The braces fill by position, so delay, packets, frames,
    // drops must stay in that order. For the retransmit queues only delay and packets are passed
    // on.
    request->videoNormalQueue = {shaper[0][0], shaper[1][0], shaper[2][0], shaper[3][0]};
    request->applicationNormalQueue = {shaper[0][2], shaper[1][2], shaper[2][2], shaper[3][2]};
    request->videoRetransmitDelay = shaper[0][1];
    request->videoRetransmitPackets = shaper[1][1];
    request->applicationRetransmitDelay = shaper[0][3];
    request->applicationRetransmitPackets = shaper[1][3];
}

void ZDZivraClientPlugIn::GetCpu(ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get CPU statistics request received"));
    auto send = [this](int32_t r, void* d, uint32_t n) { return SendPrivateRequest(r, d, n); };
    int32_t value;
    if (ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, &value, sizeof value))
        request->cpuUtilisation = value;
}

void ZDZivraClientPlugIn::GetParticipantsStatistics(ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get number of particpants request received"));
    // The participant requests go through the library's public call, not SendPrivateRequest, so
    // this lambda needs no bridge object.
    auto send = [](int32_t r, void* d, uint32_t n) { return ZivraClientSendRequest(uint32_t(r), d, n); };
    int32_t count;
    if (!ZD_ASK(ZIVRA_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) || count < 1)
        return;
    // Indexes run from 0 to count - 1. A participant whose query fails is skipped: with a count of
    // 3 and a failure at 1, entries 0 and 2 remain, so a position in the list need not equal the
    // index.
    for (int32_t i = 0; i < count; ++i)
        GetParticipantStatistics(unsigned(i), request);
}

// Fetches one participant and adds an entry only if both the query and the decoding succeed.
void ZDZivraClientPlugIn::GetParticipantStatistics(unsigned int index, ZDRequestResponseGetCallStatistics* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get participant statistics request received"));
    ZivraClientRequestParticipantStatisticsAt record;
    // Stops the build if the structure's size drifts from the size constant for this record.
    static_assert(sizeof record == kZDParticipantStatisticsSize, "participant-statistics record");
    std::memset(&record, 0, sizeof record);
    // The record carries the index in and the statistics out. Ask would zero the index before
    // sending, so the clearing, sending and logging are done by hand here.
    record.index = index;
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &record, sizeof record) != 0) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT return error"));
        return;
    }
    // The shared pointer frees the entry by itself when the record cannot be read.
    auto entry = QSharedPointer<ZDParticipantStatistics>::create();
    if (ZDReadParticipantStatistics(&record, sizeof record, entry.data())) {
        // The entry carries the index asked for, whatever the library left in the record.
        entry->index = int(index);
        request->AddParticipant(entry);
    }
}

void ZDZivraClientPlugIn::GetServerAddress(ZDRequestResponseGetCallStatistics* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Get server address received"));
    auto send = [this](int32_t r, void* d, uint32_t n) { return SendPrivateRequest(r, d, n); };
    char address[257];
    if (!ZD_ASK(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, address, sizeof address)) {
        DropStatisticsRequest(request);
        return;
    }
    // The length is bounded by the buffer, so an answer that fills it without a terminator is not
    // read past its end. A shorter one ends at the zeros Ask put there.
    request->server = QString::fromLatin1(address, int(strnlen(address, sizeof address)));
    EmitResponse(request);
}

// Passes one limit from the request to the library. A failure is only logged; the sender is not
// told of it.
void ZDZivraClientPlugIn::SetVideoLimit(ZDRequestResponseGetCallStatistics* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: SetVideo limit"));
    int32_t value;
    uint32_t result;
    if (request->operation == ZD_CALL_STATISTICS_SET_RECEIVE_MAXIMUM) {
        value = request->receiveMaximumKbps;
        // Sent directly because Ask would clear the value first and so send a limit of 0.
        result = SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, &value, sizeof value);
        if (result != 0)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS return error"));
    } else if (request->operation == ZD_CALL_STATISTICS_SET_SEND_MAXIMUM) {
        value = request->sendMaximumKbps;
        result = SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, &value, sizeof value);
        if (result != 0)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS return error"));
    } else {
        // The dispatcher passes only the two limit operations, so this is reached only by a direct
        // call with another one.
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("invalid operation"));
    }
    // Never answered: the request ends here.
    DropStatisticsRequest(request);
}

// Unlike the limits, this is answered on failure too, with the outcome recorded in the request
// before it is emitted.
void ZDZivraClientPlugIn::StartOrStopStatistics(ZDRequestResponseGetCallStatistics* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("StartOrStopStatistics %1").arg(request->operation));
    // Anything but START selects disable; this relies on the dispatcher letting only START and
    // STOP through.
    const int32_t which = request->operation == ZD_CALL_STATISTICS_START ? ZIVRA_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE
                                                                         : ZIVRA_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE;
    if (SendPrivateRequest(which, nullptr, 0) != 0) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("StartOrStopStatistics return error"));
        request->SetFailed(2);
    } else {
        request->SetStatus(1);
    }
    EmitResponse(request);
}
