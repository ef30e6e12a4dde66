// ZDStatusWindow: the list of status messages, newest first (devices lost or replaced, cameras or
// microphones that would not start, connection errors), each with its icon. It is the final
// consumer of every object handed to OnAppendMessage. Closing it empties the list. GUI thread.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class QListWidget;
class QPushButton;
class ZDRequestResponse;

class ZDStatusWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDStatusWindow(QWidget* parent, QObject* controller);
    QListWidget* GetList() const { return list; }
    // The text and icon path of a message, or an empty text when it adds no row.
    static QString FormatMessage(const ZDRequestResponse* response, QString* icon);

public slots:
    void OnAppendMessage(ZDRequestResponse* response);
    void OnClickedClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void HandleLanguageChanged() override;

private:
    void ApplyTexts();

    QListWidget* list;
    QPushButton* button;
};
