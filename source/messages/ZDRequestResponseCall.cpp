#include "source/messages/ZDRequestResponseCall.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

#include "source/shell/ZDLog.h"

ZDRequestResponseCallJoinInvite::ZDRequestResponseCallJoinInvite() : ZDRequestResponse(ZD_REQUEST_TYPE_CALL_JOIN_INVITE)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ZDRequestResponseCallJoinInvite constructor for %1")
                             .arg(quintptr(this), 0, 16));
}

const ZDContact* ZDRequestResponseCallJoinInvite::GetContact(int index) const
{
    return index >= 0 && index < contacts.size() ? &contacts[index] : nullptr;
}

const ZDContact* ZDRequestResponseBuddyList::GetContact(int index) const
{
    return index >= 0 && index < contacts.size() ? &contacts[index] : nullptr;
}

ZDRequestResponseContactSearch::ZDRequestResponseContactSearch(const ZDRequestResponseContactSearch& other)
    : ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_SEARCH_CONTACT), firstBatch(other.firstBatch),
      lastBatch(other.lastBatch), maxResults(other.maxResults), totalAtPortal(other.totalAtPortal),
      resultCount(other.resultCount), skipFavoriteCheck(other.skipFavoriteCheck), searchText(other.searchText),
      favoritesModel(other.favoritesModel)
{
    // Its answers go where the request came from.
    callWindow = other.callWindow;
    SetId(other.GetId());
}

void ZDRequestResponseConferenceStartStatus::SetMuteState(int kind, bool value)
{
    switch (kind) {
    case 3: speakerMuted = value; break;
    case 4: micMuted = value; break;
    case 5: videoMuted = value; break;
    case 6: serverAudioMuted = value; break;
    case 7: serverVideoMuted = value; break;
    default: break;
    }
}

ZDRequestResponseInviteContent::ZDRequestResponseInviteContent(const ZDRequestResponseInviteContent& other)
    : ZDRequestResponse(ZD_REQUEST_TYPE_INVITE_CONTENT), roomId(other.roomId), body(other.body), mode(other.mode),
      settingCleared(other.settingCleared), caller(other.caller), text(other.text)
{
}

QByteArray ZDMailInviteLink(const QString& subject, const QString& body)
{
    // RFC 6068: the values are UTF-8, percent-encoded; "&", "=", "?", "#", "%" and "+" inside a
    // value must never read as delimiters, so everything but the unreserved set is encoded. Line
    // breaks of the body go as CRLF (%0D%0A); a subject is one header line, so its breaks become
    // blanks (no header of the portal's text reaches the mail program).
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    QString oneLine = subject;
    oneLine.replace(lineBreak, QStringLiteral(" "));
    QString crlf = body;
    crlf.replace(lineBreak, QStringLiteral("\r\n"));
    return QByteArrayLiteral("mailto:?subject=") + QUrl::toPercentEncoding(oneLine) + QByteArrayLiteral("&body=") +
           QUrl::toPercentEncoding(crlf);
}

bool OpenMailInvite(const QString& subject, const QString& body)
{
    const QUrl url = QUrl::fromEncoded(ZDMailInviteLink(subject, body), QUrl::StrictMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}
