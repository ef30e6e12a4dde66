/*
 * Decodes the fixed-layout in-call records by byte offset, through ZDRecordText and ZDRecordWord.
 * Most readers first ask Whole whether the record has its full size and then pass a count found
 * inside it through Bounded before looping. The two slot readers rely on the bounds of
 * ZDRecordText alone, so a short record gives them cut or empty text without an ERROR line. No
 * state is kept between calls, so the readers can run in any order.
 */
#include "source/messages/ZDBridgeMediaRecords.h"

#include <algorithm>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/shell/ZDLog.h"

namespace {

constexpr uint32_t kSlot = 257;
// The arrays lie back to back: 40 URI slots from 4, then 40 name slots from 4 + 40 * 257 = 10284,
// which end at 20564, where the count begins.
constexpr uint32_t kShareUris = 4, kShareNames = 4 + kZDShareSlots * kSlot, kShareCount = 20564, kShareCurrent = 20568;

bool Whole(const void* record, uint32_t size, uint32_t wanted, const char* what)
{
    // A longer record passes; a null one fails whatever size is claimed for it.
    if (record && size >= wanted)
        return true;
    ZD_LOG(ZD_LOG_ERROR, QStringLiteral("%1 record of %2 bytes is shorter than %3").arg(QLatin1String(what)).arg(size).arg(wanted));
    return false;
}

// A count of the record, cut to its array.
int Bounded(int32_t count, int most, const char* what)
{
    if (count >= 0 && count <= most)
        return count;
    ZD_LOG(ZD_LOG_ERROR, QStringLiteral("%1 count %2 outside 0 to %3").arg(QLatin1String(what)).arg(count).arg(most));
    // Either result is a usable loop limit: with most 128, a count of -1 becomes 0 and 200 becomes
    // 128.
    return count < 0 ? 0 : most;
}

}  // namespace

int ZDWindowShareCount(const void* record, uint32_t size)
{
    if (!Whole(record, size, kZDWindowSharesSize, "Window shares"))
        return 0;
    // The limit is 39, not 40, because slot 0 means that no share is shown.
    return Bounded(ZDRecordWord(record, size, kShareCount), kZDShareSlots - 1, "Window shares");
}

int ZDWindowShareCurrent(const void* record, uint32_t size)
{
    if (!Whole(record, size, kZDWindowSharesSize, "Window shares"))
        return 0;
    const int32_t current = ZDRecordWord(record, size, kShareCurrent);
    if (current >= 0 && current < kZDShareSlots)
        return current;
    // A bad slot becomes 0 rather than the nearest valid one: cutting 45 to 39 would select some
    // other share.
    ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Shown share slot %1 outside 0 to 39").arg(current));
    return 0;
}

QString ZDWindowShareUri(const void* record, uint32_t size, int slot)
{
    // This must precede the cast below, where a negative slot would wrap to a huge unsigned
    // offset.
    if (slot < 0 || slot >= kZDShareSlots)
        return QString();
    return ZDRecordText(record, size, kShareUris + uint32_t(slot) * kSlot, kSlot, false);
}

QString ZDWindowShareName(const void* record, uint32_t size, int slot)
{
    if (slot < 0 || slot >= kZDShareSlots)
        return QString();
    return ZDRecordText(record, size, kShareNames + uint32_t(slot) * kSlot, kSlot, true);
}

// Appends to the lists without clearing them. Either pointer may be null: its loop is then
// skipped, while its count is still checked.
bool ZDReadWindowsAndDesktops(const void* record, uint32_t size, QVector<ZDLocalWindow>* windows,
                              QVector<ZDLocalScreen>* screens)
{
    if (!Whole(record, size, kZDWindowsAndDesktopsSize, "Windows and desktops"))
        return false;
    const int windowCount = Bounded(ZDRecordWord(record, size, 0), 128, "Windows");
    for (int i = 0; i < windowCount && windows; ++i) {
        ZDLocalWindow w;
        // Parallel arrays, not one struct per window: 128 applications from 4, 128 titles from
        // 32900 and the handles from 65796, all with the same index.
        w.application = ZDRecordText(record, size, 4 + uint32_t(i) * kSlot, kSlot, true);
        w.title = ZDRecordText(record, size, 32900 + uint32_t(i) * kSlot, kSlot, true);
        w.handle = uint32_t(ZDRecordWord(record, size, 65796 + uint32_t(i) * 4));
        windows->append(w);
    }
    const int screenCount = Bounded(ZDRecordWord(record, size, 68356), 16, "Screens");
    for (int i = 0; i < screenCount && screens; ++i) {
        const uint32_t n = uint32_t(i);
        ZDLocalScreen s;
        s.name = ZDRecordText(record, size, 68360 + n * kSlot, kSlot, false);
        s.id = ZDRecordText(record, size, 72472 + n * 128, 128, false);
        s.left = ZDRecordWord(record, size, 74520 + n * 16);
        s.top = ZDRecordWord(record, size, 74520 + n * 16 + 4);
        s.width = ZDRecordWord(record, size, 74520 + n * 16 + 8);
        s.height = ZDRecordWord(record, size, 74520 + n * 16 + 12);
        s.logicalLeft = ZDRecordWord(record, size, 74776 + n * 16);
        s.logicalTop = ZDRecordWord(record, size, 74776 + n * 16 + 4);
        s.logicalWidth = ZDRecordWord(record, size, 74776 + n * 16 + 8);
        s.logicalHeight = ZDRecordWord(record, size, 74776 + n * 16 + 12);
        // Entries are 12 bytes apart, but only their first two words are read.
        s.resolution[0] = ZDRecordWord(record, size, 75032 + n * 12);
        s.resolution[1] = ZDRecordWord(record, size, 75032 + n * 12 + 4);
        screens->append(s);
    }
    return true;
}

bool ZDReadParticipantStatistics(const void* record, uint32_t size, ZDParticipantStatistics* s)
{
    // A null target returns false before Whole runs, so it logs nothing.
    if (!s || !Whole(record, size, kZDParticipantStatisticsSize, "Participant statistics"))
        return false;
    s->index = ZDRecordWord(record, size, 0);
    s->uri = ZDRecordText(record, size, 8, 257, false);
    s->displayName = ZDRecordText(record, size, 265, 128, true);
    // The order here is the order of the words in the record: the first is at 404 and the ninth at
    // 436, which ends exactly at byte 440. Moving an entry assigns the wrong value.
    int* const values[] = {&s->videoWidth, &s->videoHeight, &s->videoReceiveKbps, &s->audioReceiveKbps, &s->firs,
                           &s->nacks, &s->frameRateReceived, &s->frameRateDecoded, &s->frameRateRendered};
    for (uint32_t i = 0; i < 9; ++i)
        *values[i] = ZDRecordWord(record, size, 404 + 4 * i);
    return true;
}

QVector<QPair<QString, int>> ZDReadActiveUsers(const void* record, uint32_t size)
{
    QVector<QPair<QString, int>> users;
    if (!Whole(record, size, kZDActiveUsersSize, "Active users"))
        return users;
    // Each entry takes 264 bytes: a 257-byte name, three bytes skipped, then the word at 260. The
    // third word ends at 2 * 264 + 264 = 792, the record's size.
    for (uint32_t i = 0; i < 3; ++i)
        users.append({ZDRecordText(record, size, i * 264, 257, true), ZDRecordWord(record, size, i * 264 + 260)});
    return users;
}
