// Fuzz target of the bridge's record readers: the first byte picks the reader, the rest is the
// record, in a buffer that ends where the input does. Entity records, portal answer heads and
// their size table, feature lists, login and welcome banners, portal history and query texts,
// pages of the portal data cache and the entries of a portal search or room listing; the
// received shares, the local windows and screens, a participant's statistics, the active talkers.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "source/messages/ZDBridgeInCallRecords.h"
#include "source/messages/ZDBridgeMediaRecords.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/messages/ZDContact.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"

// The in-call readers (first byte 0xF0 and above): participant details, the portal's attendee
// pages, alarms and chat lines, each read within the record.
static void FuzzInCallRecords(int pick, const uint8_t* record, uint32_t n)
{
    switch (pick % 4) {
    case 0: {
        ZDParticipantEntry entry;
        if (ZDReadParticipantDetails(record, n, &entry) && (entry.uri.size() > 257 || entry.displayName.size() > 128))
            abort();
        break;
    }
    case 1: {
        const QVector<ZDParticipantEntry> entries = ZDReadAttendeesAnswer(record, n);
        if (uint32_t(entries.size()) > kZDAttendeeAnswerMax ||
            (!entries.isEmpty() && kZDAttendeeAnswerHead + uint32_t(entries.size()) * kZDAttendeeEntrySize > n))
            abort();
        break;
    }
    case 2:
        if (ZDReadAlarms(record, n).size() > 7)
            abort();
        break;
    default: {
        ZDChatLine line;
        if (ZDReadChatLine(record, n, &line) && line.text.size() > 1025)
            abort();
        break;
    }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 17))
        return 0;
    const uint8_t* record = data + 1;
    const uint32_t n = uint32_t(size - 1);
    if (data[0] >= 0xF0) {
        FuzzInCallRecords(data[0] & 0x0F, record, n);
        return 0;
    }
    switch (data[0] % 12) {
    case 0: {
        ZDContact contact;
        if (ZDFillContactFromEntity(&contact, record, n) && contact.displayName.size() > 128)
            abort();
        // Whatever the codes, the derived status names one of the list icons.
        if (!contact.listIcon.startsWith(QStringLiteral(":/images/FavoritesWindow-4-2014/list_")))
            abort();
        contact.orderingScheme = int(n % 3);
        contact.GetSortKey(n % 2 == 0);
        contact.SetDefaultRoomIfItIs();
        break;
    }
    case 1: {
        ZDSoapHead head;
        if (ZDReadSoapHead(record, n, &head) && n < ZDSoapAnswerSize(head.type))
            break;
        for (int index = 0; index < 10; ++index)
            ZDPortalFeatureEnabled(index, record, n, index % 2 == 0);
        ZDRecordText(record, n, 20, 257, true);
        ZDRecordWord(record, n, 280);
        break;
    }
    case 2: {
        ZDRequestResponseLoginWelcomeBanner banner(record, n);
        if (banner.history.size() > 5 || banner.bannerText.size() > 2048)
            abort();
        break;
    }
    case 3: {
        ZDRequestResponsePortalHistory history;
        history.Fill(record, n);
        if (history.entries.size() > 5)
            abort();
        break;
    }
    case 6: {
        // A page adds at most its 50 entities, each read within the record.
        ZDRequestResponseBuddyList list(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        const int count = ZDAddOwnContactsPage(&list, record, n, QStringLiteral("e-1"), n % 2 == 0);
        if (count < 0 || count > 50 || list.GetContactCount() > count)
            abort();
        break;
    }
    case 7: {
        // An entry found lies wholly within the record.
        const uint8_t* entry = ZDFindEntityEntry(record, n, QStringLiteral("R-1"), QString());
        if (entry && (entry < record + 32 || entry + kZDEntityRecordSize > record + n))
            abort();
        break;
    }
    case 8: {
        // Received shares: at most 39, their texts within their slots.
        const int count = ZDWindowShareCount(record, n);
        const int shown = ZDWindowShareCurrent(record, n);
        if (count < 0 || count > 39 || shown < 0 || shown > 39)
            abort();
        for (int slot = -1; slot <= 40; ++slot)
            if (ZDWindowShareUri(record, n, slot).size() > 257 || ZDWindowShareName(record, n, slot).size() > 257)
                abort();
        break;
    }
    case 9: {
        QVector<ZDLocalWindow> windows;
        QVector<ZDLocalScreen> screens;
        ZDReadWindowsAndDesktops(record, n, &windows, &screens);
        if (windows.size() > 128 || screens.size() > 16)
            abort();
        break;
    }
    case 10: {
        ZDParticipantStatistics statistics;
        if (ZDReadParticipantStatistics(record, n, &statistics) && statistics.uri.size() > 257)
            abort();
        break;
    }
    case 11:
        if (ZDReadActiveUsers(record, n).size() > 3)
            abort();
        break;
    case 4:
        ZDParseQueryPairs(QString::fromUtf8(reinterpret_cast<const char*>(record), int(n)));
        break;
    default:
        ZDIsWebLink(QString::fromUtf8(reinterpret_cast<const char*>(record), int(n)));
        ZDAddressForLog(QString::fromUtf8(reinterpret_cast<const char*>(record), int(n)));
        ZDFlexForgotPasswordLink(QString::fromUtf8(reinterpret_cast<const char*>(record), int(n)));
        break;
    }
    return 0;
}
