// The hidden developer dialog. It opens with an access-code field and Enter only; the code is
// the setting "general"/"DevSettingsAccessCode" (a default when nothing is stored), compared in
// constant time. Unlocked, it shows the SAML sign-in address, stored tuning values, the share and
// banner switches, log confidentiality, a Crash button that tests the crash report and a
// join-by-room-link test. OK stores the values (settings, customization manager, the client
// library's log obfuscation) and hides; Cancel hides. The controller makes it once. GUI thread.
#pragma once

#include <QPointer>

#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;

class ZDDevSettings : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    // controller: receives the test join through its slot OnRequest(ZDRequestResponse*).
    ZDDevSettings(QWidget* parent, QObject* controller);
    ~ZDDevSettings() override;

    // The code used when the setting holds none.
    static const char* DefaultAccessCode();
    // Equal texts, in a time that depends on their lengths only.
    static bool SameSecret(const QByteArray& a, const QByteArray& b);
    // A room link ("<portal>/join/<key>" or "portal;key[;guest]") split into portal, key and guest
    // name (hasGuest: a third part was given); false for one of fewer than two parts, or one
    // refused: control characters, or a part longer than kMaxRoomLinkPart.
    static bool SplitRoomLink(const QString& link, QString* portal, QString* key, QString* guest, bool* hasGuest);
    static constexpr int kMaxRoomLinkPart = 1024;

public slots:
    void OnChangeMode();
    void OnApply();
    // Raises an access fault, which the process's crash handler reports; the process ends.
    void OnCrash();
    void OnJoinRoomLink();

private:
    struct Form;
    Form* ui;
    QPointer<QObject> requestTarget;
};
