// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/login/ZDSelectCertificate.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/os/ZDCertificateManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"

namespace {

// Creates a plain child widget that its Qt parent owns, so nothing here has to delete it. The
// object name makes it reachable through findChild and style sheet selectors.
QWidget* Child(QWidget* parent, const char* name)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// No margins of its own: the form's fixed geometry places every widget, and the style's default
// margins of the nested layouts pushed the Log in button below the window's fixed 500 pixels.
QVBoxLayout* VBox(QWidget* on, const char* name, int spacing)
{
    // Constructing the layout with the widget installs it as that widget's layout, so callers
    // never call setLayout. It also means VBox can be used just once per widget.
    auto* layout = new QVBoxLayout(on);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

// Takes over the request and builds the whole window before any certificate is read. The order at
// the end matters: the list is filled first, then the selection handler is connected, and only
// then is a row made current, so the handler runs for the preselection and enables the button.
ZDSelectCertificate::ZDSelectCertificate(QWidget* parent, QObject* controller, ZDRequestResponseLogin* request)
    : ZDControlledWindowWidget(parent, controller), loginRequest(request)
{
    setObjectName(QStringLiteral("ZDSelectCertificate"));
    setFixedSize(600, 500);
    QWidget* clientArea = Child(this, "ClientArea");
    clientArea->setGeometry(0, 0, 600, 500);
    auto* layout10 = VBox(clientArea, "verticalLayout_10", 0);
    QWidget* content = Child(clientArea, "Content_3");
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout10->addWidget(content);
    auto* layout11 = VBox(content, "verticalLayout_11", 0);
    QWidget* client = Child(content, "StatusWindowClient");
    client->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout11->addWidget(client);
    auto* layout12 = VBox(client, "verticalLayout_12", 0);
    // Overrides the zero margins set by VBox: 5 pixels at the left, top and right, none at the
    // bottom.
    layout12->setContentsMargins(5, 5, 5, 0);
    QWidget* bottom = Child(client, "BottomWidget_LogString");
    layout12->addWidget(bottom);
    auto* layout13 = VBox(bottom, "verticalLayout_13", 3);
    layout13->setContentsMargins(0, 0, 0, 0);
    QWidget* widget = Child(bottom, "StatusWindowWidget");
    QFont font = widget->font();
    font.setPointSize(11);
    font.setWeight(QFont::Normal);
    widget->setFont(font);
    layout13->addWidget(widget);
    // From here on the widgets are children of the inner widget without a layout, so each needs
    // its own geometry, in that widget's coordinates. A longer text does not move its neighbours.
    auto* label = new QLabel(Tr("APP_STRINGS_ZUR_SELECT_CERTIFICATE_TO_LOGIN"), widget);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(20, 10, 321, 16);
    listCertificates = new QListWidget(widget);
    listCertificates->setObjectName(QStringLiteral("listCertificates"));
    listCertificates->setGeometry(21, 31, 549, 200);
    QFont listFont = listCertificates->font();
    listFont.setPointSize(10);
    listFont.setBold(true);
    listCertificates->setFont(listFont);
    listCertificates->setFrameShape(QFrame::Box);
    listCertificates->setFrameShadow(QFrame::Sunken);
    listCertificates->setWordWrap(true);
    auto* serialTitle = new QLabel(Tr("APP_STRINGS_ZUR_SERIAL_NUMBER"), widget);
    serialTitle->setObjectName(QStringLiteral("label_3"));
    serialTitle->setGeometry(20, 280, 141, 16);
    serialLabel = new QLabel(widget);
    serialLabel->setObjectName(QStringLiteral("label_CertificateSerial"));
    serialLabel->setGeometry(21, 300, 549, 130);
    serialLabel->setWordWrap(true);
    // The serial text comes from the certificate list. With QLabel's default automatic format,
    // text that looks like markup would be rendered as rich text instead of shown as it is.
    serialLabel->setTextFormat(Qt::PlainText);
    continueButton = new QPushButton(Tr("APP_STRINGS_TIM_LOGIN"), widget);
    continueButton->setObjectName(QStringLiteral("CertificateContinueButton"));
    continueButton->setGeometry(459, 450, 111, 30);
    // Stays disabled until handleSelectionChanged sees a selected row, so with an empty list the
    // window can only be closed.
    continueButton->setEnabled(false);
    continueButton->setCursor(Qt::PointingHandCursor);
    continueButton->setAccessibleName(QStringLiteral("cancelBtn"));
    setWindowTitle(Tr("APP_STRINGS_ZUR_SELECT_CERTIFICATE"));
    connect(continueButton, &QPushButton::clicked, this, &ZDSelectCertificate::OnContinue);

    const QString last = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("LastCertificate")).toString();
    QSharedPointer<QStringList> certificates;
    // Without a manager the pointer stays null, and the loop below then runs over an empty list.
    if (QSharedPointer<ZDInterfaceCertificateManager> manager = ZDCreateCertificateManager())
        certificates = manager->GetAuthenticationCertificates();
    // Row 0 is the fallback when the stored name is empty or no longer listed. If several
    // certificates share the stored name, the last of them wins, because the loop does not stop at
    // a match.
    int selected = 0;
    int row = 0;
    for (const QString& entry : certificates ? *certificates : QStringList()) {
        // An entry is the name and the serial separated by a line feed: "Ann\n01AB" gives the row
        // "Ann" and the serial "01AB". For an entry without a line feed, value(1) yields an empty
        // string, so certificateSerials still gets one element per row and both lists share the
        // same index.
        const QStringList parts = entry.split(QLatin1Char('\n'));
        const QString name = parts.value(0);
        listCertificates->addItem(name);
        certificateSerials.append(parts.value(1));
        if (name == last)
            selected = row;
        ++row;
    }
    connect(listCertificates->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selection, const QItemSelection&) { handleSelectionChanged(selection); });
    // On an empty list this selects nothing, and the button stays disabled.
    listCertificates->setCurrentRow(selected);
}

ZDSelectCertificate::~ZDSelectCertificate()
{
    // Frees a request that was never sent. After OnContinue the pointer is null and the delete
    // does nothing.
    delete loginRequest;
}

void ZDSelectCertificate::handleSelectionChanged(const QItemSelection& selection)
{
    // The signal passes only the newly selected items, so an empty selection here means that a row
    // was deselected without another taking its place.
    if (selection.indexes().isEmpty()) {
        continueButton->setEnabled(false);
        serialLabel->clear();
        return;
    }
    continueButton->setEnabled(true);
    const int row = listCertificates->currentRow();
    // The range check covers a current row of -1, which QListWidget reports when there is no
    // current item; the label is then emptied.
    serialLabel->setText(row >= 0 && row < certificateSerials.size() ? certificateSerials[row] : QString());
}

void ZDSelectCertificate::OnContinue()
{
    QListWidgetItem* item = listCertificates->currentItem();
    // A null request means it was already sent, so a repeated call cannot send it twice. On each
    // of these early returns the window stays open and nothing is stored.
    if (!item || item->text().isEmpty() || !loginRequest)
        return;
    // Stored by name, not by row, since the order of the list may differ the next time the
    // constructor looks for it.
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("LastCertificate"), item->text());
    loginRequest->certificateChosen = true;
    loginRequest->certificateName = item->text();
    // Rows were appended in the manager's order without sorting, so this is also the zero-based
    // index into the list it returned.
    loginRequest->certificateIndex = listCertificates->currentRow();
    ZDRequestResponseLogin* request = loginRequest;
    // Ownership is given up before the signal goes out: a receiver may delete the request at once,
    // and the destructor must not delete it again.
    loginRequest = nullptr;
    emit SendRequest(request);
    close();
}
