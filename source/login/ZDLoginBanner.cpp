/*
 * Builds the dialog shown after a sign-in that carries a banner, and paints its two image-backed
 * panels. ZDBuildLoginBannerDialog reads the two flags of the response, adds the notice and the
 * sign-in history accordingly, and fills both from the same banner data. The acknowledge button
 * comes last whatever the flags say, and its click goes to the slot the caller named. The notice
 * panel turns its input into plain text by a round trip through a text browser; the history panel
 * collects entries and draws them itself in paintEvent.
 */
#include "source/login/ZDLoginBanner.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDTranslation.h"

namespace {

// The size is in pixels because the panels and their text boxes are fixed in pixels: 14 px fits
// the 26 px rows at any screen resolution, while a point size would grow with it.
QFont BannerFont(int pixels)
{
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(pixels);
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

ZDDisaBannerMessageWidget::ZDDisaBannerMessageWidget(QWidget* parent) : ZDImageWidget(parent)
{
    setObjectName(QStringLiteral("ZDDisaBannerMessageWidget"));
    SetImage(QStringLiteral(":images/DISA/login_banner_bg.png"));
    setFixedSize(537, 371);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Inserting the text as HTML and reading it back drops the formatting and decodes entities. A line
// break that was written with entities comes out as literal text, which the two replacements then
// turn into a newline.
void ZDDisaBannerMessageWidget::SetBannerText(const QString& html)
{
    // The browser is made by the first call, so GetBrowser() is null until then. Its 5 px border
    // on each side fills the panel: 5 + 527 + 5 = 537 and 5 + 361 + 5 = 371.
    if (!browser) {
        browser = new QTextBrowser(this);
        browser->setObjectName(QStringLiteral("bannerText"));
        browser->setGeometry(5, 5, 527, 361);
        browser->setFont(BannerFont(14));
        browser->setStyleSheet(QStringLiteral("QTextBrowser { color : #4a4a4a; }"));
    }
    browser->hide();
    browser->clear();
    browser->textCursor().insertHtml(html);
    QString text = browser->toPlainText();
    text.replace(QStringLiteral("<br />"), QStringLiteral("\n"));
    text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    browser->setPlainText(text);
    browser->show();
}

ZDDISALastIPWidget::ZDDISALastIPWidget(QWidget* parent)
    : ZDImageWidget(parent), title(Tr("APP_STRINGS_ZUR_BANNER_LOGIN_HISTORY"))
{
    setObjectName(QStringLiteral("ZDDISALastIPWidget"));
    SetImage(QStringLiteral(":images/DISA/welcome_banner_table.png"));
    setFixedSize(537, 200);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZDDISALastIPWidget::AddEntry(const QString& result, const QString& ipAddress, const QString& time)
{
    entries.append(ZDLoginHistoryEntry{result, ipAddress, time});
    update();
}

void ZDDISALastIPWidget::paintEvent(QPaintEvent* event)
{
    // The base class paints first; the text would otherwise lie under the background image.
    ZDImageWidget::paintEvent(event);
    QPainter painter(this);
    painter.setFont(BannerFont(14));
    painter.setPen(QColor(QStringLiteral("#4a4a4a")));
    const int single = Qt::TextSingleLine;
    painter.drawText(QRect(2, 2, 170, 26), Qt::AlignLeft | Qt::AlignVCenter | single, title);
    painter.drawText(QRect(2, 32, 170, 26), Qt::AlignCenter | single, Tr("APP_STRINGS_ZUR_BANNER_RESULTS"));
    painter.drawText(QRect(172, 32, 170, 26), Qt::AlignCenter | single, Tr("APP_STRINGS_ZUR_BANNER_IP_ADDRESS"));
    painter.drawText(QRect(364, 32, 170, 26), Qt::AlignCenter | single, Tr("APP_STRINGS_ZUR_BANNER_TIME"));
    painter.setFont(BannerFont(12));
    for (int row = 0; row < PaintedRows(); ++row) {
        // Rows are 28 px apart and 26 px high: row 0 starts at 60 and row 4 at 172, ending at 198
        // of 200 px. A sixth would start at 200, outside the panel.
        const int y = 60 + 28 * row;
        const ZDLoginHistoryEntry& entry = entries[row];
        painter.drawText(QRect(5, y, 170, 26), Qt::AlignLeft | Qt::AlignVCenter | single, entry.result);
        painter.drawText(QRect(186, y, 170, 26), Qt::AlignLeft | Qt::AlignVCenter | single, entry.ipAddress);
        painter.drawText(QRect(364, y, 170, 26), Qt::AlignLeft | Qt::AlignVCenter | single, entry.time);
    }
}

ZDDisaButton::ZDDisaButton(QWidget* parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("AbortOKActionButton"));
}

QDialog* ZDBuildLoginBannerDialog(const ZDRequestResponseLogin& response, QObject* receiver, const char* slot)
{
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("ZDLoginBannerDialog"));
    dialog->setWindowFlags((dialog->windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(15, 15, 15, 15);
    // May be null. The flags alone decide which panels appear; without banner data the notice is
    // empty and the history has no rows.
    const QSharedPointer<ZDRequestResponseLoginWelcomeBanner> banner = response.GetWelcomeBanner();
    if (response.loginBannerEnabled) {
        auto* message = new ZDDisaBannerMessageWidget;
        message->SetBannerText(banner ? banner->bannerText : QString());
        layout->addWidget(message);
    }
    if (response.welcomeBannerEnabled) {
        auto* history = new ZDDISALastIPWidget;
        if (banner) {
            for (const auto& entry : banner->history) {
                if (!entry)
                    continue;
                const QDateTime time = ZDLoginHistoryTime(entry->time);
                // A time that does not read shows empty.
                history->AddEntry(entry->result, entry->ipAddress,
                                  time.isValid() ? time.toString(QStringLiteral("MM/dd/yyyy hh:mm:ss AP")) : QString());
            }
        }
        layout->addWidget(history);
    }
    auto* button = new ZDDisaButton;
    button->setText(Tr("APP_STRINGS_CASWNT_BANNER_ACKNOWLEDGE"));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addSpacing(10);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    QObject::connect(button, SIGNAL(clicked()), receiver, slot);
    // The panels and the button were made without a parent; setting the layout makes them children
    // of the dialog, which then deletes them.
    dialog->setLayout(layout);
    dialog->setWindowTitle(*ZDCustomizationManager::GetProductName());
    return dialog;
}
