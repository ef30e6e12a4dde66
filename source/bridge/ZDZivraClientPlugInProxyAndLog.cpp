// The bridge's web-proxy credentials (type 1028: read from the library's configuration, or set
// for the library's portal and web requests) and log control (type 1024: the library's log filter,
// or its statistics window). Bridge thread.
#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <memory>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"

namespace {

// At most 63 characters of the text (its Latin-1 bytes) in a 64-byte field, zero-terminated.
void PutAscii(char (&field)[64], const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    const size_t n = std::min(size_t(bytes.size()), sizeof field - 1);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.constData(), n);
}

QString TextOf(const char* field, size_t width)
{
    return QString::fromUtf8(field, int(strnlen(field, width)));
}

template <class T>
void Wipe(T& record)
{
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        bytes[i] = 0;
}

}  // namespace

void ZDZivraClientPlugIn::HandleWebProxy(ZDRequestResponse* request)
{
    auto* proxy = dynamic_cast<ZDRequestResponseWebProxy*>(request);
    if (!proxy) {
        NotServed(request);
        return;
    }
    if (proxy->operation == 1) {
        ZivraClientRequestWebProxyCredentials credentials;
        std::memset(&credentials, 0, sizeof credentials);
        credentials.store = proxy->rememberMe ? 1 : 0;
        PutAscii(credentials.userName, proxy->userName);
        PutAscii(credentials.password, proxy->password);
        const bool ok = ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, &credentials, sizeof credentials) == 0;
        Wipe(credentials);
        if (ok) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Web proxy credentials set"));
            proxy->SetStatus(1);
        } else {
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error setting web proxy credentials"));
            proxy->SetFailed(1);
        }
    } else {
        std::unique_ptr<ZivraClientRequestConfiguration> record(new ZivraClientRequestConfiguration);
        std::memset(record.get(), 0, sizeof *record);
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, record.get(), sizeof *record) == 0) {
            proxy->userName = TextOf(record->webProxyUserName, sizeof record->webProxyUserName);
            proxy->password = TextOf(record->webProxyPassword, sizeof record->webProxyPassword);
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Web proxy credentials read"));
            proxy->SetStatus(1);
        } else {
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't obtain configuration"));
            proxy->SetStatus(2);
        }
        Wipe(*record);
    }
    SendResponse(proxy);
}

void ZDZivraClientPlugIn::HandleLogControl(ZDRequestResponseLogControl* request)
{
    if (!request)
        return;
    if (request->operation == 0) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Set log filter received"));
        QByteArray text = request->filter.toUtf8();
        text.append('\0');
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, text.data(), uint32_t(text.size())) != 0)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES returns error"));
    } else if (request->operation == 1) {
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SHOW_STATISTICS, nullptr, 0) != 0)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error showing the statistics window"));
    }
    delete request;
}
