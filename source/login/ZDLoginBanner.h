// The login banner dialog: the portal's notice (ZDDisaBannerMessageWidget), the last sign-ins
// (ZDDISALastIPWidget, five rows painted at most) and the acknowledge button (ZDDisaButton).
// GUI thread only.
#pragma once

#include <QPushButton>
#include <QVector>

#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/widgets/ZDImageWidget.h"

class QDialog;
class QTextBrowser;

class ZDDisaBannerMessageWidget : public ZDImageWidget
{
    Q_OBJECT

public:
    explicit ZDDisaBannerMessageWidget(QWidget* parent = nullptr);
    // The notice as plain text, literal "<br>" and "<br />" written as line breaks.
    void SetBannerText(const QString& html);
    QTextBrowser* GetBrowser() const { return browser; }
    QSize sizeHint() const override { return QSize(537, 371); }

private:
    QTextBrowser* browser = nullptr;
};

class ZDDISALastIPWidget : public ZDImageWidget
{
    Q_OBJECT

public:
    explicit ZDDISALastIPWidget(QWidget* parent = nullptr);
    void AddEntry(const QString& result, const QString& ipAddress, const QString& time);
    const QVector<ZDLoginHistoryEntry>& GetEntries() const { return entries; }
    // Rows painted: the first five entries.
    int PaintedRows() const { return qMin(entries.size(), 5); }
    QSize sizeHint() const override { return QSize(537, 200); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title;
    QVector<ZDLoginHistoryEntry> entries;
};

class ZDDisaButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ZDDisaButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(120, 40); }
};

// The dialog for a successful sign-in with a banner; the button's clicked() goes to the receiver's
// slot (SLOT(...)). Without parent; the caller owns it.
QDialog* ZDBuildLoginBannerDialog(const ZDRequestResponseLogin& response, QObject* receiver, const char* slot);
