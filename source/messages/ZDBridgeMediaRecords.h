// ZDBridgeMediaRecords: the readers of the client library's in-call records that the bridge
// turns into answers: the received shares, the local windows and screens, one participant's
// statistics and the active talkers. Pure functions over bytes: every read stays inside the
// record's size and the field's width, also when a text's NUL is missing or a count runs past
// its array (an ERROR line says so and the count is cut). fuzz/BridgeRecords runs them.
#pragma once

#include <QPair>
#include <QString>
#include <QVector>
#include <cstdint>

struct ZDParticipantStatistics;

// Window-shares record (GET/SET_WINDOW_SHARES, 20,836 bytes): URIs and display names in slots
// 1 to 39, the count of received shares and the slot shown.
constexpr uint32_t kZDWindowSharesSize = 20836;
constexpr int kZDShareSlots = 40;
// The received shares: the record's count, cut to 39.
int ZDWindowShareCount(const void* record, uint32_t size);
// The slot shown: 0 (none) also when the record names a slot outside 0 to 39.
int ZDWindowShareCurrent(const void* record, uint32_t size);
// The URI (ASCII) and display name (UTF-8) of a slot; "" outside slots 0 to 39.
QString ZDWindowShareUri(const void* record, uint32_t size, int slot);
QString ZDWindowShareName(const void* record, uint32_t size, int slot);

// Windows-and-desktops record (GET_WINDOWS_AND_DESKTOPS, 75,228 bytes).
constexpr uint32_t kZDWindowsAndDesktopsSize = 75228;
struct ZDLocalWindow
{
    QString title;        // UTF-8
    QString application;  // UTF-8, possibly empty
    uint32_t handle = 0;  // X11 window id
};
struct ZDLocalScreen
{
    QString name;  // ASCII
    QString id;    // ASCII
    int left = 0, top = 0, width = 0, height = 0;                          // in pixels
    int logicalLeft = 0, logicalTop = 0, logicalWidth = 0, logicalHeight = 0;
    int resolution[2] = {};
};
// At most 128 windows and 16 screens; false (ERROR line, nothing read) for a short record.
bool ZDReadWindowsAndDesktops(const void* record, uint32_t size, QVector<ZDLocalWindow>* windows,
                              QVector<ZDLocalScreen>* screens);

// Participant-statistics record (GET_PARTICIPANT_STATISTICS_AT, 440 bytes): false (ERROR line)
// for a short record.
constexpr uint32_t kZDParticipantStatisticsSize = 440;
bool ZDReadParticipantStatistics(const void* record, uint32_t size, ZDParticipantStatistics* statistics);

// Active-talkers record (GET_AUDIO_ACTIVE_USERS, 792 bytes): the three (name, milliseconds)
// entries in order, those with time 0 included; none from a short record (ERROR line).
constexpr uint32_t kZDActiveUsersSize = 792;
QVector<QPair<QString, int>> ZDReadActiveUsers(const void* record, uint32_t size);
