// KemClientStatisticsDialog: the "Client Statistics" window. Once a second it shows the
// local participant's media-session bandwidth (actual rates per media type and the available
// bandwidth, kbps) and one row per media stream: what the local sources send (TX) and what
// each remote participant's sources deliver (RX), split into video, audio and application
// lists. The participant and source getters live in the application media framework above
// this module, which hands them in as a table; the media session's rates are read directly.
// The window runs on a thread of its own; its owner shows, hides and destructs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "MediaDescription/KemMedia.h"
#include "Os/KemAllocator.h"
#include "Os/KemTime.h"
#include "Os/KemVector.h"

// A local source's send figures.
struct KemClientStatisticsSend
{
    uint32_t sampledFrameRate;
    uint32_t encodedFrameRate;
    uint32_t width;
    uint32_t height;
    uint32_t firCount;
    uint32_t nackCount;
    uint32_t intraFrames;
    KemTime roundTripTime;
    uint32_t bitRate; // bits per second
};

// A remote source's receive figures.
struct KemClientStatisticsReceive
{
    uint32_t firCount;
    uint32_t nackCount;
    uint32_t packetCount;
    uint32_t rtcpPacketCount;
    uint32_t receivedFrameRate;
    uint32_t decodedFrameRate;
    uint32_t displayedFrameRate;
    uint32_t bitRate; // bits per second
    uint32_t width;
    uint32_t height;
    uint32_t concealedCount;
    uint32_t fecCount;
    uint32_t fractionLost; // 32 fraction bits
};

// The owner's getters. Participants and sources are opaque; every one appended to a vector
// carries a reference that the matching clear drops. Media types: 0 video, 1 audio,
// 2 application. The statistics getters leave the record alone and return false when the
// source has no sender or receiver; the codec getters fill a constructed description and
// return false without a codec.
struct KemClientStatisticsServices
{
    KemClientMediaSession* (*localParticipantGetMediaSession)(void* localParticipant);
    void (*localParticipantGetLocalSources)(void* localParticipant, KemVector_KemVoidPtr* out);
    const char* (*localSourceGetName)(void* source);
    uint32_t (*localSourceGetMediaType)(void* source);
    bool (*localSourceGetStatistics)(void* source, KemClientStatisticsSend* out);
    bool (*localSourceGetEncoderMedia)(void* source, KemMedia* out);
    void (*localSourcesClear)(KemVector_KemVoidPtr* sources);
    void (*localParticipantGetRemoteParticipants)(void* localParticipant, KemVector_KemVoidPtr* out);
    const char* (*remoteParticipantGetName)(void* participant);
    void (*remoteParticipantGetRemoteSources)(void* participant, KemVector_KemVoidPtr* out);
    void (*remoteParticipantsClear)(KemVector_KemVoidPtr* participants);
    const char* (*remoteSourceGetName)(void* source);
    uint32_t (*remoteSourceGetMediaType)(void* source);
    bool (*remoteSourceGetReceiveStatistics)(void* source, KemClientStatisticsReceive* out);
    bool (*remoteSourceGetDecoderMedia)(void* source, KemMedia* out);
    void (*remoteSourcesClear)(KemVector_KemVoidPtr* sources);
};

// The six lists, in the order the rows are built.
enum KemClientStatisticsList
{
    KemClientStatisticsTxVideo = 0,
    KemClientStatisticsTxAudio,
    KemClientStatisticsTxApplication,
    KemClientStatisticsRxVideo,
    KemClientStatisticsRxAudio,
    KemClientStatisticsRxApplication,
    KemClientStatisticsListCount
};

// What the window shows: the ten bandwidth cells (send video, audio, application, total,
// available; receive the same) and the rows of each list, one text per column.
struct KemClientStatisticsView
{
    std::string sendRate[4];
    std::string sendAvailable;
    std::string receiveRate[4];
    std::string receiveAvailable;
    std::vector<std::vector<std::string>> rows[KemClientStatisticsListCount];
};

struct KemClientStatisticsWindow;

struct KemClientStatisticsDialog
{
    void* localParticipant; // not owned
    const KemClientStatisticsServices* services;
    KemClientStatisticsWindow* window;
    KemVector_KemVoidPtr localSources;
    KemVector_KemVoidPtr remoteParticipants;
    KemVector_KemVoidPtr remoteSources;
    KemAllocator* allocator;
};

// Null when the window record cannot be allocated; no window yet.
KemClientStatisticsDialog* KemClientStatisticsDialogConstruct(KemClientStatisticsDialog* dialog,
                                                              void* localParticipant,
                                                              const KemClientStatisticsServices* services,
                                                              KemAllocator* allocator);
// Closes the window (if any), waits for its thread and frees what the dialog holds.
void KemClientStatisticsDialogDestruct(KemClientStatisticsDialog* dialog);
// Opens the window unless one is open or opening (so two quick calls open one).
void KemClientStatisticsDialogShow(KemClientStatisticsDialog* dialog);
// Closes the window and waits for its thread; 0.
int KemClientStatisticsDialogHide(KemClientStatisticsDialog* dialog);
uint32_t KemClientStatisticsDialogGetWindowId(KemClientStatisticsDialog* dialog);
bool KemClientStatisticsDialogIsOpen(KemClientStatisticsDialog* dialog);
uint64_t KemClientStatisticsDialogGetWindowCount(KemClientStatisticsDialog* dialog);

// An empty view: "0" in the bandwidth cells, no rows.
void KemClientStatisticsViewClear(KemClientStatisticsView* view);
// One refresh: bandwidth, then the TX rows (surplus rows deleted), then the RX rows of the
// remote participants sorted by name in byte order. A source whose statistics query fails
// shows empty figure cells.
void KemClientStatisticsDialogRefresh(KemClientStatisticsDialog* dialog, KemClientStatisticsView* view);
// The column titles of a list.
const char* const* KemClientStatisticsColumns(int list, int* count, const int** widths);

// Where the controls go for a client area of width x height.
struct KemClientStatisticsRect
{
    int x, y, width, height;
};
struct KemClientStatisticsLayout
{
    KemClientStatisticsRect bandwidth;   // 226
    KemClientStatisticsRect rxBandwidth; // 228, inside 226
    KemClientStatisticsRect txBox;       // 229
    KemClientStatisticsRect rxBox;       // 230
    // inside each box: the lists (video, audio, application) and their labels
    KemClientStatisticsRect lists[3];
    KemClientStatisticsRect labels[3];
};
enum : int
{
    KemClientStatisticsMinWidth = 655,
    KemClientStatisticsMinHeight = 494,
};
void KemClientStatisticsLayoutFor(int width, int height, KemClientStatisticsLayout* layout);
