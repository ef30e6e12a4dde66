// ZDWorkingIndicationAndCancelWindow: the small window that says something is under way (joining a
// conference): a logo, a rotating loader, a message and one Cancel button. Frameless and on top;
// the loader turns by 15 degrees every 50 ms for as long as the window exists. GUI thread only.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QPushButton;
class QTimer;
class ZDImageWidget;

class ZDWorkingIndicationAndCancelWindow : public ZDWindowWidget
{
    Q_OBJECT

public:
    explicit ZDWorkingIndicationAndCancelWindow(QWidget* parent = nullptr);
    void SetMessage(const QString& text);
    QString GetMessage() const;
    QPushButton* GetButton() const { return button; }
    ZDImageWidget* GetLoader() const { return loader; }
    int GetLoaderAngle() const { return loaderAngle; }

signals:
    // The user clicked Cancel.
    void ButtonClicked();

public slots:
    // One step of the loader: 15 degrees more, back to 0 at a full turn.
    void OnLoaderImageRotation();

private:
    QLabel* message;
    QPushButton* button;
    ZDImageWidget* loader;
    QTimer* loaderTimer;
    int loaderAngle = 0;
};
