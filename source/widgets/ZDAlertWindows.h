// Two small top-level windows the controller opens on its own. GUI thread only.
// ZDKioskDeviceWarningWindow: an always-on-top alert (logo, message, one button) that the user
// cannot close: its button asks for the devices page (GoToDevices) or, once SetDismissButton gave
// it a text, dismisses it (Dismiss) instead. Centred on the primary screen when shown.
// ZDProgressWindow: a progress bar (0..99) with Cancel; the title set before a show replaces the
// window's title unless it is empty; Cancel marks it cancelled until the next show.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QProgressBar;
class QPushButton;
class ZDImageWidget;

class ZDKioskDeviceWarningWindow : public ZDWindowWidget
{
    Q_OBJECT

public:
    explicit ZDKioskDeviceWarningWindow(QWidget* parent = nullptr);
    void SetMessage(const QString& text);
    QString GetMessage() const;
    void SetDismissButton(const QString& text);
    QPushButton* GetButton() const { return button; }

signals:
    void GoToDevices();
    void Dismiss();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* button;
    QLabel* message;
};

class ZDProgressWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDProgressWindow(QWidget* parent, QObject* controller);
    QString title;  // the window title of the next show (kept when empty)
    bool IsCancelled() const { return cancelled; }
    QProgressBar* GetProgressBar() const { return bar; }
    QPushButton* GetButton() const { return button; }

signals:
    void CancelPressed();
    void ProgressUpdate(int progress);

public slots:
    void OnProgressUpdate(int progress);
    void OnHide(int reason);
    void OnCancelPressed();

protected:
    void showEvent(QShowEvent* event) override;
    void HandleLanguageChanged() override;

private:
    void ApplyTexts();

    QPushButton* button;
    QProgressBar* bar;
    bool cancelled = false;
};
