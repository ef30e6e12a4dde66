/*
 * Reads the library's sign-in records into message objects and carries the login request with its
 * banner. The record readers take a raw pointer with its size and check that size before they
 * trust a count found inside. The banner of a login can be replaced while others read it, so it
 * passes through GetWelcomeBanner and SetWelcomeBanner under a lock.
 */
#include "source/messages/ZDRequestResponseSignIn.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

#include "ZivraClientRequests.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/shell/ZDLog.h"

// Works on a copy because remove changes the string in place. The zone is dropped, not applied:
// "2026-12-16T10:20:30.456+01:00" gives 10:20:30.456. Text of another form, such as the default
// "---", gives an invalid time.
QDateTime ZDLoginHistoryTime(const QString& text)
{
    return QDateTime::fromString(QString(text).remove(23, 6), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

ZDRequestResponseLoginWelcomeBanner::ZDRequestResponseLoginWelcomeBanner(const void* record, uint32_t size)
    : ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN_WELCOME_BANNER)
{
    if (!record)
        return;
    bannerText = ZDRecordText(record, size, 16, 2048, true);
    bannerText2 = ZDRecordText(record, size, 2064, 2048, true);
    bannerText3 = ZDRecordText(record, size, 4112, 64, false);
    // The count is the four bytes that start 8 before the entries, so a record ending before them
    // has no history to read.
    if (size < kZDLoginHistoryAt - 4)
        return;
    // The count comes from the portal's answer; the record has room for five entries only, and
    // whatever lies after them is not part of the banner.
    const uint32_t claimed = uint32_t(ZDRecordWord(record, size, kZDLoginHistoryAt - 8));
    // Taking the minimum on both sides keeps the unsigned subtraction from wrapping when the
    // record ends before the entries. With entries from 4184 and 192 bytes each, a size of 4476
    // leaves 292 bytes, which is one whole entry.
    const uint32_t whole = (std::min(size, kZDBannerAnswerSize) - std::min(size, kZDLoginHistoryAt)) / kZDLoginHistoryEntrySize;
    const uint32_t count = std::min({claimed, whole, kZDLoginHistoryMax});
    if (claimed > count)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Login banner claims %1 history entries, %2 read").arg(claimed).arg(count));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = kZDLoginHistoryAt + i * kZDLoginHistoryEntrySize;
        auto entry = QSharedPointer<ZDLoginHistoryEntry>::create();
        entry->result = ZDRecordText(record, size, at, 64, false);
        entry->ipAddress = ZDRecordText(record, size, at + 64, 64, false);
        entry->time = ZDRecordText(record, size, at + 128, 64, false);
        history.append(entry);
    }
}

ZDRequestResponseLogin::ZDRequestResponseLogin(const QString& user, const QString& pass, const QString& portalValue,
                                               bool fromWindow, bool automatic)
    : ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN), userName(user), password(pass), portal(portalValue),
      fromLoginWindow(fromWindow), autoLogin(automatic),
      welcomeBanner(QSharedPointer<ZDRequestResponseLoginWelcomeBanner>::create())
{
}

// Reads the three texts through the getters, so the copy stores them trimmed. The banner object is
// shared, not duplicated, while bannerLock is a new lock for the copy.
ZDRequestResponseLogin::ZDRequestResponseLogin(const ZDRequestResponseLogin& o)
    : ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN), userName(o.GetUserName()), password(o.GetPassword()),
      portal(o.GetPortal()), fromLoginWindow(o.fromLoginWindow), autoLogin(o.autoLogin), secure(o.secure),
      tenant(o.tenant), loginIdentity(o.loginIdentity), createdByBridge(o.createdByBridge),
      ShowLoginOption(o.ShowLoginOption), loginKind(o.loginKind), acceptUnverifiedCertificate(o.acceptUnverifiedCertificate),
      PortalService(o.PortalService), endpointId(o.endpointId), external(o.external), silent(o.silent),
      externalStage(o.externalStage), bannerAcknowledged(o.bannerAcknowledged), loginBannerEnabled(o.loginBannerEnabled),
      welcomeBannerEnabled(o.welcomeBannerEnabled), cacLogin(o.cacLogin), certificateChosen(o.certificateChosen),
      certificateName(o.certificateName), certificateIndex(o.certificateIndex), welcomeBanner(o.GetWelcomeBanner())
{
    // The base constructor has given the copy a new id; this puts back the source's, so both stand
    // for the same request.
    SetId(o.GetId());
    SetStatus(o.GetStatus());
    SetReason(o.GetReason());
}

QSharedPointer<ZDRequestResponseLoginWelcomeBanner> ZDRequestResponseLogin::GetWelcomeBanner() const
{
    QReadLocker guard(&bannerLock);
    return welcomeBanner;
}

void ZDRequestResponseLogin::SetWelcomeBanner(const QSharedPointer<ZDRequestResponseLoginWelcomeBanner>& banner)
{
    QWriteLocker guard(&bannerLock);
    welcomeBanner = banner;
}

void ZDRequestResponsePortalHistory::Fill(const void* record, uint32_t size)
{
    // Clearing first makes a repeated call replace the list, and a null or short record leaves it
    // empty.
    entries.clear();
    if (record && size >= sizeof(ZivraClientRequestPortalHistory)) {
        ZivraClientRequestPortalHistory history;
        // Copied into a local struct, so the record needs no particular alignment.
        std::memcpy(&history, record, sizeof history);
        const uint32_t count = std::min<uint32_t>(history.count, ZIVRA_CLIENT_PORTAL_HISTORY_MAX);
        for (uint32_t i = 0; i < count; ++i) {
            const char* text = history.portals[i];
            // The library writes "portal=…&un=…" unencoded, so a portal address may bring its
            // own "&" and "=": the pairs are read the way any query reader reads them.
            const auto pairs = ZDParseQueryPairs(QString::fromUtf8(text, int(strnlen(text, sizeof history.portals[i]))));
            // A text with a portal but no second pair, such as "portal=p2", gives no entry.
            if (pairs.size() < 2)
                continue;
            auto entry = QSharedPointer<ZDPortalHistoryEntry>::create();
            // The order of the pairs does not matter, and a later pair of the same name replaces
            // the earlier one.
            for (const auto& pair : pairs) {
                if (pair.first == QLatin1String("portal"))
                    entry->portal = pair.second;
                else if (pair.first == QLatin1String("un"))
                    entry->userName = pair.second;
            }
            if (!entry->portal.isEmpty())
                entries.append(entry);
        }
    }
    Print();
}

void ZDRequestResponsePortalHistory::Print() const
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" ******number of server = %1").arg(entries.size()));
    for (const auto& entry : entries)
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" ........portal=(%1) user=(%2)").arg(entry->portal, entry->userName));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" ***************"));
}

ZDRequestResponsePortalType::ZDRequestResponsePortalType() : ZDRequestResponse(ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
{
    Init(ZDEnumDefs::LoginTypePortal, QString());
}

ZDRequestResponsePortalType::ZDRequestResponsePortalType(const QString& portalValue)
    : ZDRequestResponse(ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE)
{
    Init(ZDEnumDefs::LoginTypePortal, portalValue);
}

ZDRequestResponsePortalType::~ZDRequestResponsePortalType()
{
    // Logs the same address and id as Init, so the two lines of one object can be matched.
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" ........DESTRUCTED! (%1), request Id=(%2)").arg(quintptr(this), 0, 16).arg(GetId()));
}

void ZDRequestResponsePortalType::Init(int type, const QString& portalValue)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" ........CONSTRUCTED! (%1), request Id=(%2)").arg(quintptr(this), 0, 16).arg(GetId()));
    loginType = type;
    portal = portalValue;
}
