// Sign-in and portal messages: sign-in (1000) with its banners, the portal history, the portal's
// login type, portal pages, the portal prefix, the web proxy credentials and software updates.
#pragma once

#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <cstdint>

#include "source/messages/ZDRequestResponse.h"

// One earlier sign-in shown with the banner. The defaults stand only in an entry made by hand,
// since the banner's constructor overwrites the three texts with what the record holds, even when
// that is empty.
struct ZDLoginHistoryEntry
{
    QString result = QStringLiteral("false");
    QString ipAddress = QStringLiteral("0.0.0.0");
    QString time = QStringLiteral("---");
};

// The banner window's time of a history entry: "yyyy-MM-ddTHH:mm:ss.zzz" once the six characters
// of the zone suffix from position 23 are removed.
QDateTime ZDLoginHistoryTime(const QString& text);

class ZDRequestResponseLoginWelcomeBanner : public ZDRequestResponse
{
public:
    ZDRequestResponseLoginWelcomeBanner() : ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN_WELCOME_BANNER) {}
    // From the library's banner record; only the entries the record holds whole are read.
    ZDRequestResponseLoginWelcomeBanner(const void* record, uint32_t size);

    QString bannerText;
    QString bannerText2;
    QString bannerText3;
    // In the order of the record, at most five when read from one.
    QVector<QSharedPointer<ZDLoginHistoryEntry>> history;
};

// A sign-in request with its options and the banner that belongs to it. The constructor creates an
// empty banner, so GetWelcomeBanner gives a null pointer only if SetWelcomeBanner stored one.
class ZDRequestResponseLogin : public ZDRequestResponse
{
public:
    ZDRequestResponseLogin(const QString& userName, const QString& password, const QString& portal, bool fromLoginWindow,
                           bool autoLogin);
    ZDRequestResponseLogin(const ZDRequestResponseLogin& other);

    // The getters trim at each read and leave the public fields as entered, so code that reads a
    // field directly may see outer spaces.
    QString GetUserName() const { return userName.trimmed(); }
    QString GetPassword() const { return password.trimmed(); }
    QString GetPortal() const { return portal.trimmed(); }
    // Returns its own shared pointer, which keeps the banner alive for the caller even if another
    // thread replaces it meanwhile. The lock covers the pointer only, not the texts inside the
    // banner.
    QSharedPointer<ZDRequestResponseLoginWelcomeBanner> GetWelcomeBanner() const;
    void SetWelcomeBanner(const QSharedPointer<ZDRequestResponseLoginWelcomeBanner>& banner);

    QString userName;
    QString password;
    QString portal;
    // Has no default here; both constructors must set it, as they must autoLogin.
    bool fromLoginWindow;
    bool autoLogin;
    bool secure = false;
    QString tenant;
    QString loginIdentity;
    bool createdByBridge = false;
    bool ShowLoginOption = false;
    int loginKind = 3;
    bool acceptUnverifiedCertificate = false;
    QString PortalService;
    QString endpointId;
    bool external = false;
    bool silent = false;
    int externalStage = 0;
    bool bannerAcknowledged = false;
    bool loginBannerEnabled = false;
    bool welcomeBannerEnabled = false;
    bool cacLogin = false;
    bool certificateChosen = false;
    QString certificateName;
    int certificateIndex = 0;

private:
    QSharedPointer<ZDRequestResponseLoginWelcomeBanner> welcomeBanner;
    // Mutable so that the const getter can take it for reading.
    mutable QReadWriteLock bannerLock;
};

// Fill sets only portal and userName; text stays empty and timeStamp stays invalid in entries it
// makes.
struct ZDPortalHistoryEntry
{
    QString userName;
    QString text;
    QString portal;
    QDateTime timeStamp;
};

class ZDRequestResponsePortalHistory : public ZDRequestResponse
{
public:
    ZDRequestResponsePortalHistory() : ZDRequestResponse(ZD_REQUEST_TYPE_PORTAL_HISTORY) {}
    // From the library's portal-history record: each text "portal=…&un=…" with a portal gives
    // an entry.
    void Fill(const void* record, uint32_t size);
    void Print() const;

    // Holds no entry without a portal after Fill, which also keeps the order of the record.
    QVector<QSharedPointer<ZDPortalHistoryEntry>> entries;
};

namespace ZDEnumDefs {
// SetLoginType checks against the literal range 1 to 4, so a new value here needs a change there
// as well.
enum PortalType_
{
    LoginTypePortal = 1,
    LoginType2 = 2,
    LoginType3 = 3,
    LoginTypeCac = 4
};
}

class ZDRequestResponsePortalType : public ZDRequestResponse
{
public:
    ZDRequestResponsePortalType();
    explicit ZDRequestResponsePortalType(const QString& portal);
    ~ZDRequestResponsePortalType() override;
    // Stores the type unchecked, unlike SetLoginType. Each call writes the "CONSTRUCTED" log line
    // again.
    void Init(int type, const QString& portal);
    // A reported login type outside 1-4 becomes 1.
    void SetLoginType(int reported) { loginType = reported >= 1 && reported <= 4 ? reported : 1; }

    QString portal;
    int loginType = ZDEnumDefs::LoginTypePortal;
};

class ZDRequestResponsePortalInfo : public ZDRequestResponse
{
public:
    ZDRequestResponsePortalInfo() : ZDRequestResponse(ZD_REQUEST_TYPE_PORTAL_INFO) {}
    QString portalPrefix;
};

class ZDRequestResponseGetChangePasswordHtmlUrl : public ZDRequestResponse
{
public:
    explicit ZDRequestResponseGetChangePasswordHtmlUrl(int forLogin = 0)
        : ZDRequestResponse(ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL), forLoginWindow(forLogin)
    {
    }
    // Starts a request of its own: the texts and the window choice are copied, while id and status
    // come fresh from the base constructor.
    ZDRequestResponseGetChangePasswordHtmlUrl(const ZDRequestResponseGetChangePasswordHtmlUrl& o)
        : ZDRequestResponse(ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL), forLoginWindow(o.forLoginWindow),
          portalUrl(o.portalUrl), passwordLink(o.passwordLink)
    {
    }
    // Without a default of its own; each constructor has to set it.
    int forLoginWindow;
    QString portalUrl;
    QString passwordLink;
};

class ZDRequestResponsePortalPassword : public ZDRequestResponse
{
public:
    ZDRequestResponsePortalPassword() : ZDRequestResponse(ZD_REQUEST_TYPE_PORTAL_PASSWORD) {}
    int value = 0;
    QString password;
};

class ZDRequestResponsePortalURLNav : public ZDRequestResponse
{
public:
    // With no argument the target is 0, the meeting control page.
    explicit ZDRequestResponsePortalURLNav(int t = 0) : ZDRequestResponse(ZD_REQUEST_TYPE_PORTAL_URL_NAV), target(t) {}
    int target;  // 0 meeting control, 1 account management
    QString text1, text2, text3;
};

class ZDRequestResponseWebProxy : public ZDRequestResponse
{
public:
    // Without an argument this reads the settings; storing credentials takes an explicit 1.
    explicit ZDRequestResponseWebProxy(int op = 0) : ZDRequestResponse(ZD_REQUEST_TYPE_WEB_PROXY), operation(op) {}
    int operation;  // 1 set the credentials, else read the settings
    QString userName;
    QString password;
    bool rememberMe = false;
};

class ZDRequestResponseSoftwareUpdate : public ZDRequestResponse
{
public:
    // Defaults to 0, the version query, so a download or a cancel has to be asked for by number.
    explicit ZDRequestResponseSoftwareUpdate(int op = 0) : ZDRequestResponse(ZD_REQUEST_TYPE_SOFTWARE_UPDATE), operation(op) {}
    int operation;  // 0 version, 1 version as guest, 2 download, 3 cancel
    // The class neither uses nor frees this pointer; whoever sets it keeps ownership and must know
    // its real type.
    void* requester = nullptr;
    QString version;
    QString downloadUrl;
    QString localFile;
    QString text4;
    int downloadState = 0;
    double progress = 0.0;
    int soapError = 0;
    int soapStatus = 0;
};
