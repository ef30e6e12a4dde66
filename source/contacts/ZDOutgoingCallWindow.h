// ZDOutgoingCallWindow: the small frameless on-top window of a direct call that rings. It shows
// "Calling <name>", loops the ring-back tone, fills a progress bar over 30 s and offers the cancel
// button after 3 s. It ends closed by its owner (answer, cancel, sign-out), as the declined
// notice, or as the no-response notice after the 30 s; a notice closes with its OK button. The
// declined notice stays what it is when the 30 s run out. GUI thread only.
#pragma once

#include <QPointer>

#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QSoundEffect;
class ZDImageWidget;
class ZDRequestResponse;
class ZDTimer;

class ZDOutgoingCallWindow : public ZDWindowWidget
{
    Q_OBJECT

public:
    explicit ZDOutgoingCallWindow(QWidget* parent = nullptr);
    ~ZDOutgoingCallWindow() override;

    // Shows the text and starts the ring-back tone.
    void SetCallingText(const QString& text);
    // Longer than n characters: the first n - 3 and "...".
    static QString ElideName(const QString& text, int n);
    void ShowCalleeDeclined();
    // The tone through the sound server; off, the window rings silently (tests without audio).
    static void SetSoundEnabled(bool on);

    // The callee's full name; the notices show it elided to 16.
    QString calleeName;

    enum State
    {
        Ringing,
        Declined,
        NoResponse
    };
    State GetState() const { return state; }
    bool IsTonePlaying() const { return tonePlaying; }
    QLabel* Text() const { return text; }
    QPushButton* Button() const { return button; }
    QProgressBar* Progress() const { return progress; }

signals:
    void AbortingCall();
    void SendRequest(ZDRequestResponse* request);

public slots:
    void OnAbortClicked();
    void OnTimeout();
    void OnOk();
    void OnSoundTimerTimeout() {}
    void OnTimerToEnableCancel();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowNotice(const QString& notice);
    void StopSound();

    QWidget* client = nullptr;
    QPushButton* button = nullptr;
    QLabel* text = nullptr;
    ZDImageWidget* logo = nullptr;
    QProgressBar* progress = nullptr;
    QPropertyAnimation* animation = nullptr;
    // The 30 s run on the timer source (virtual in tests); the animation only draws it.
    ZDTimer* progressTimer = nullptr;
    ZDTimer* cancelTimer = nullptr;
    QSoundEffect* sound = nullptr;
    bool tonePlaying = false;
    State state = Ringing;
};
