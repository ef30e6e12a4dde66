// The configuration window against a controller double: the page requests on show and the
// baseline, the validation table, the set request compared field by field with the mapping (and
// the kiosk, toolbar and password values that must survive an Apply of another page), the page
// fills, start on login and the language, the hidden key sequences (the audio-debug request
// reaching the scripted client library), the section list and frame, and who frees each answer.
// Every log record of the run is searched for the test's password. Each page is kept as a PNG in
// the artefacts folder.
#include <QDate>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGlyphRun>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/settings/ZDConfigurationWindow.h"
#include "source/settings/ZDConfigurationWindowSectionList.h"
#include "source/settings/ZDSettingsWindows.h"
#include "source/shell/testing/ZDTestHome.h"
#include "source/widgets/ZDMessageBox.h"
#include "source/widgets/testing/ZDTestMessageBoxes.h"
#include "source/shell/ZDRunAtStartupManager.h"
#include "source/shell/ZDSettings.h"
#include "tests/peers/clientfake/ZivraClientFake.h"
#include "tests/peers/KemTestPath.h"

// Drives real settings windows without a controller: init() builds a fresh configuration window
// before each test, the requests it emits are collected in sent and events, and the tests play the
// controller by passing answers to OnResponse. This double supplies the three states as
// meta-object properties and the two state signals. Assigning a field emits nothing, because the
// properties have no NOTIFY signal, so a test that wants a running window to react must also emit
// the signal itself. One double serves the whole run, so init() puts the action and portal states
// back.
class ControllerDouble : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int actionState MEMBER actionState)
    Q_PROPERTY(int portalState MEMBER portalState)
    Q_PROPERTY(int language MEMBER language)

public:
    int actionState = ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN;
    int portalState = ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN;
    // No test assigns this field, so init() does not restore it. The language a test varies is the
    // stored general/language setting.
    int language = ZD_LANGUAGE_EN;

signals:
    void SigPortalStateChanged(ZDControllerPortalState state);
    void ActionStateChanged(ZDControllerActionState state);
};

namespace {

using Carrier = ZDRequestResponseGetOrUpdateConfiguration;

// The two inner spaces make a dropped or collapsed space visible, both in the set request and in
// the log search in cleanup().
const char* const kPassword = "pa ss word";

ZDDeviceEntry Device(const char* name, bool recommended = false)
{
    ZDDeviceEntry entry;
    entry.name = QLatin1String(name);
    entry.recommended = recommended;
    return entry;
}

// The stored configuration the pages are filled from.
Carrier* Page(int operation)
{
    // The same values go into the carrier whatever the operation; the operation tells the window
    // which page the answer is for. The carrier is on the heap because OnResponse takes it over
    // and frees it, unless SetKeptBySender(true) was called first.
    auto* r = new Carrier;
    r->operation = operation;
    r->serverAddress = QStringLiteral("portal.example:443");
    r->mediaLowPort = 50000;
    r->mediaHighPort = 50100;
    r->validateServerCertificate = true;
    r->useProxySettingsFromOS = false;
    r->useProxyServer = true;
    r->proxyServerAddress = QStringLiteral("127.0.0.1");
    r->proxyServerPort = 3128;
    r->webProxyUserName = QStringLiteral("proxyuser");
    r->webProxyPassword = QLatin1String(kPassword);
    r->SetMicrophones({Device("Mic A"), Device("Mic B")});
    r->SetSpeakers({Device("Speaker A"), Device("Speaker B")});
    r->SetCameras({Device("Camera A")});
    // Rows count from 0, so this is Mic B. A non-zero row lets the set request show that the index
    // was carried through and did not fall back to 0.
    r->selectedMicrophone = 1;
    r->selectedSpeaker = 0;
    r->selectedCamera = 0;
    r->echoCancellation = true;
    r->autoGainControl = true;
    r->deviceSelectionMethod = 2;
    r->bestQuality = true;
    r->autoAnswer = true;
    r->toolbarInFullScreen = true;
    r->SetRingtoneDevices({Device("Bell"), Device("Chime")});
    // Spelled in lower case although the list says Chime: the match ignores case, and Apply sends
    // the list's spelling back.
    r->ringtoneDevice = QStringLiteral("chime");
    return r;
}

// Searches the whole widget tree, so controls on pages that are not in front are found too. A
// widget of another class counts as missing, since findChild filters by T. A miss ends the run
// through qFatal, because QVERIFY cannot be used in a function that returns a value.
template <typename T>
T* Find(QWidget* window, const char* name)
{
    T* widget = window->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Keeps what stands before the first tab of each log record, so a test can compare a message
// without the fields that follow it. The length is passed explicitly, so the bytes need no
// terminator.
QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords())
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromUtf8(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size())).section(QLatin1Char('\t'), 0, 0);
    return texts;
}

}  // namespace

class ZDConfigurationWindowTest : public QObject
{
    Q_OBJECT

    ZDTestHome home;
    ControllerDouble controller;
    // Declared after home and controller, so it is destroyed before them even when cleanup() has
    // not reset it.
    std::unique_ptr<ZDConfigurationWindow> window;
    QList<ZDRequestResponse*> sent;  // owned here
    // A request of another class, such as the echo recommendation, goes into sent but leaves no
    // entry here.
    QStringList events;              // "request <op>", "language <n>", "logging <n>"

    // Filters by dynamic type and keeps the order of sending. The pointers still belong to sent
    // and dangle once it is cleared.
    QList<Carrier*> SentConfiguration()
    {
        QList<Carrier*> list;
        for (ZDRequestResponse* r : sent)
            if (auto* c = dynamic_cast<Carrier*>(r))
                list << c;
        return list;
    }

    // Shows the window and answers its five page requests with the stored configuration.
    void ShowAndFill()
    {
        // The requests are emitted while show() runs, so they can be counted on the next line. A
        // failed QCOMPARE here leaves this helper, not the calling test.
        window->show();
        QCOMPARE(SentConfiguration().size(), 5);
        for (int op = 1; op <= 4; ++op)
            window->OnResponse(Page(op));
        // The status answer comes last because the change tracking does not wait for it: pages 1
        // to 4 make the baseline.
        window->OnResponse(Page(0));
        // After this the lists hold just what the test itself causes, so the set request of a
        // following Apply is SentConfiguration()[0]. qDeleteAll frees the objects but leaves the
        // pointers in the list, hence the clear() after it.
        qDeleteAll(sent);
        sent.clear();
        events.clear();
    }

    QPushButton* Button(const char* name) { return Find<QPushButton>(window.get(), name); }

    // Clicks 6 pixels from the left edge at half height. A check box or radio button that is
    // stretched by its layout reacts on its indicator and caption but not on the empty space
    // beside them, which is where the default centre click could land.
    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2)); }

    // A picture with the same name is overwritten, so each call in this class uses a name of its
    // own.
    void Screenshot(const QString& name)
    {
        const QString folder = QString::fromUtf8(ZD_ARTEFACTS);
        QDir().mkpath(folder);
        window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private slots:
    void initTestCase()
    {
        // Set before the first window is built, so that code which follows XDG_CONFIG_HOME, such
        // as for autostart entries, writes below the test home and not in the user's own
        // configuration.
        qputenv("XDG_CONFIG_HOME", (home.Path() + QStringLiteral("/.config")).toLocal8Bit());
        QVERIFY(home.Enter());
    }

    void init()
    {
        // Starts the test with no old records, so that the log checks and the password search in
        // cleanup() concern this test.
        ZivraClientFakeReset();
        // PageFills stores a language. Its own removal is skipped if one of its checks fails, so
        // the value is removed here as well, before the window is built.
        ZDSettingsRemoveValue(QStringLiteral("general"), QStringLiteral("language"));
        controller.portalState = ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN;
        controller.actionState = ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN;
        window = std::make_unique<ZDConfigurationWindow>(nullptr, &controller);
        // Runs directly inside the window's emit, which is why tests can look at sent right after
        // a click. From here on the request belongs to sent and is freed in cleanup() or by the
        // test.
        connect(window.get(), &ZDConfigurationWindow::SendRequest, this, [this](ZDRequestResponse* r) {
            sent << r;
            if (auto* c = dynamic_cast<Carrier*>(r))
                events << QStringLiteral("request %1").arg(c->operation);
        });
        connect(window.get(), &ZDConfigurationWindow::LanguageChanged, this,
                [this](ZDLanguage l) { events << QStringLiteral("language %1").arg(int(l)); });
        connect(window.get(), &ZDConfigurationWindow::SigLogging, this,
                [this](ZDLoggingOperation o) { events << QStringLiteral("logging %1").arg(int(o)); });
    }

    void cleanup()
    {
        // The window goes first: its destructor cannot meet a freed request, and whatever it logs
        // is still part of the search below. With everything freed by then, a failed check can
        // return early without leaking.
        window.reset();
        qDeleteAll(sent);
        sent.clear();
        events.clear();
        QList<QByteArray> forms;
        const QByteArray secret(kPassword);
        // Searches for the password as it is, in hex, in base64, with its first space removed and
        // with both removed. The last form is also an ordinary word, so a log text that contains
        // "password" in lower case fails the test even if it gives nothing away.
        forms << secret << secret.toHex() << secret.toBase64() << QByteArray("pass word") << QByteArray("password");
        for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords()) {
            if (record.kind != ZIVRA_FAKE_LOG)
                continue;
            const QByteArray text(reinterpret_cast<const char*>(record.bytes.data()), int(record.bytes.size()));
            for (const QByteArray& form : forms)
                QVERIFY2(!text.contains(form), text.constData());
        }
    }

    // The frame, the section list and the page stack.
    void FrameSectionsAndPages()
    {
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(window->size(), QSize(920, 570));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QListWidget* list = window->GetSectionList();
        QCOMPARE(list->objectName(), QStringLiteral("SectionsList"));
        QStringList captions;
        for (int i = 0; i < list->count(); ++i)
            captions << list->item(i)->text();
        QCOMPARE(captions, (QStringList{QStringLiteral("Status "), QStringLiteral("Network"), QStringLiteral("Devices"), QStringLiteral("Video"),
                                        QStringLiteral("Options"), QStringLiteral("About")}));
        QStackedWidget* pages = window->GetPageStack();
        QStringList names;
        for (int i = 0; i < pages->count(); ++i)
            names << pages->widget(i)->objectName();
        // There are seven pages for six list rows. DevicesMac stands last, so rows 0 to 5 are also
        // the page indexes; a page inserted before the end without a row of its own would shift
        // the ones after it.
        QCOMPARE(names, (QStringList{QStringLiteral("Status"), QStringLiteral("Network"), QStringLiteral("Devices"), QStringLiteral("Video"),
                                     QStringLiteral("Options"), QStringLiteral("About"), QStringLiteral("DevicesMac")}));
        QCOMPARE(pages->currentIndex(), 0);
        list->setCurrentRow(3);
        QCOMPARE(pages->currentIndex(), 3);
        window->SetSection(ZDConfigurationWindow::SectionDevices);
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("Devices"));
        // The never-shown page's controls exist.
        for (const char* name : {"KioskModeCheckbox_2", "CameraDeviceList_2", "AutoAdjustMicLevelCheckbox_2", "ManageOSDEvices",
                                 "EchoCancellationCheckbox_2", "OverrideOutputDevicesList", "OverrideInputDevicesList"})
            QVERIFY2(window->findChild<QWidget*>(QLatin1String(name)), name);
        QCOMPARE(ZDConfigurationWindow::LanguageCodes().size(), 19);

        // The delegate: 100 x 65 tiles; the band only behind the selected tile; nothing for a row
        // without an item.
        ZDConfigurationWindowSectionListItemDelegate delegate(list);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 140, 65);
        QCOMPARE(delegate.sizeHint(option, list->model()->index(0, 0)), QSize(100, 65));
        // Paints one tile on a transparent image, so the alpha of a pixel tells whether the
        // delegate drew there. The index comes from a separate ten-row model because the section
        // list has six rows, and its own model would give no valid index for row 9.
        auto paint = [&](int row, bool selected) {
            QImage image(140, 66, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            QStyleOptionViewItem o = option;
            o.state = selected ? QStyle::State_Selected : QStyle::State_None;
            QStandardItemModel model(10, 1);
            delegate.paint(&painter, o, model.index(row, 0));
            return image;
        };
        QImage empty(140, 66, QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        // Asked for as selected, so this also shows that the band is not painted for a row without
        // an item.
        QCOMPARE(paint(9, true), empty);
        // Pixel (2, 55) lies near the lower left corner, away from icon and caption. It is fully
        // transparent in an unselected tile, so the alpha above 100 in the selected one comes from
        // the band.
        QCOMPARE(qAlpha(paint(0, false).pixel(2, 55)), 0);
        QVERIFY(qAlpha(paint(0, true).pixel(2, 55)) > 100);
        QVERIFY(qAlpha(paint(0, false).pixel(0, 64)) > 0);  // the dotted separator
        // The five sections' own icons are 32 x 32 images of the program, each painted in the tile.
        for (int row = 0; row < 5; ++row) {
            const QIcon icon = list->item(row)->icon();
            QVERIFY2(!icon.isNull(), qPrintable(captions[row]));
            QCOMPARE(icon.availableSizes().value(0), QSize(32, 32));
            const QImage tile = paint(row, false);
            int opaque = 0;
            // The box is 32 x 32 pixels: columns 54 to 85, which is centred in the 140 wide tile
            // since (140 - 32) / 2 = 54, and rows 15 to 46. More than 50 of its 1024 pixels must
            // be painted, which an icon that failed to load would not reach.
            for (int y = 15; y < 47; ++y)
                for (int x = 54; x < 86; ++x)
                    opaque += qAlpha(tile.pixel(x, y)) > 0;
            QVERIFY2(opaque > 50, qPrintable(captions[row]));
        }
    }

    // Show: five requests in order; Apply, Save and Undo wait for the four page answers and an
    // edit; changing a box back disables them again; a keystroke in the password field always
    // marks the window changed.
    void ShowRequestsPagesAndTracksChanges()
    {
        window->show();
        QCOMPARE(events, (QStringList{QStringLiteral("request 0"), QStringLiteral("request 1"), QStringLiteral("request 2"),
                                      QStringLiteral("request 3"), QStringLiteral("request 4")}));
        QCheckBox* autoAnswer = Find<QCheckBox>(window.get(), "AutoAnswerCallsCheckbox");
        // No status answer is sent here, and the buttons stay off after each page: filling a page
        // must not count as an edit, neither before the baseline is complete nor when the fourth
        // answer completes it.
        for (int op = 1; op <= 4; ++op) {
            window->OnResponse(Page(op));
            QVERIFY(!Button("UndoButton")->isEnabled());
            QVERIFY(!Button("ConfigApplyButton")->isEnabled());
        }
        QVERIFY(autoAnswer->isChecked());
        // Brings the box's page to the front, since a mouse click needs a visible widget.
        window->SetSection(ZDConfigurationWindow::SectionOptions);
        Click(autoAnswer);
        QVERIFY(!autoAnswer->isChecked());
        QVERIFY(Button("UndoButton")->isEnabled() && Button("ConfigApplyButton")->isEnabled() && Button("ConfigSaveButton")->isEnabled());
        // The second click restores the stored value. The buttons go off again because the state
        // is compared with the baseline and not remembered as "touched".
        Click(autoAnswer);
        QVERIFY(!Button("UndoButton")->isEnabled() && !Button("ConfigApplyButton")->isEnabled());

        QLineEdit* password = Find<QLineEdit>(window.get(), "WebProxyPasswordEdit");
        window->SetSection(ZDConfigurationWindow::SectionNetwork);
        const QString shown = password->text();
        // The field shows the password followed by padding, so its length does not tell the length
        // of the password.
        QVERIFY(shown.startsWith(QLatin1String(kPassword)) && shown.size() > int(strlen(kPassword)));
        password->setFocus();
        password->setCursorPosition(password->text().size());
        // After X and Backspace the text is what it was, yet the window counts as changed, unlike
        // the check box above. The password takes part in the comparison through a token and not
        // through its text.
        QTest::keyClick(password, Qt::Key_X);
        QTest::keyClick(password, Qt::Key_Backspace);
        QVERIFY(Button("UndoButton")->isEnabled());
        // The key holds the token, never the password.
        QVERIFY(!window->GetConfigurationHashKey().contains(QStringLiteral("pa ss")));
    }

    // The validation: proxy fields and media ports; a port above 65535 cannot be typed.
    void Validation_data()
    {
        // QtTest runs Validation() once for each row below, with init() and cleanup() around each,
        // so the rows cannot influence one another.
        QTest::addColumn<bool>("proxyServer");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("script");
        QTest::addColumn<QString>("wpad");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("valid");
        const QString a = QStringLiteral("127.0.0.1"), p = QStringLiteral("3128"), w = QStringLiteral("http://wpad/proxy.pac");
        QTest::newRow("stored values") << true << a << p << false << QString() << "50000" << "50100" << true;
        // With the proxy server on, address and port are both required. With it off, the same
        // empty fields are accepted, as the row "no proxy, empty fields" shows; the script address
        // follows the script box in the same way.
        QTest::newRow("proxy without address") << true << QString() << p << false << QString() << "50000" << "50100" << false;
        QTest::newRow("proxy without port") << true << a << QString() << false << QString() << "50000" << "50100" << false;
        QTest::newRow("no proxy, empty fields") << false << QString() << QString() << false << QString() << "50000" << "50100" << true;
        QTest::newRow("script without address") << false << QString() << QString() << true << QString() << "50000" << "50100" << false;
        QTest::newRow("script with address") << false << QString() << QString() << true << w << "50000" << "50100" << true;
        // The port rows separate two conditions. The start must be 0 or above 1024: 1024-2000
        // fails although it is wide, and 1-7 fails although 0-6 passes. The end must lie at least
        // 6 above the start: 1025-1031 passes with 6, 1025-1030 fails with 5.
        QTest::newRow("first port 1024") << false << QString() << QString() << false << QString() << "1024" << "2000" << false;
        QTest::newRow("1025-1031") << false << QString() << QString() << false << QString() << "1025" << "1031" << true;
        QTest::newRow("1025-1030") << false << QString() << QString() << false << QString() << "1025" << "1030" << false;
        QTest::newRow("0-6") << false << QString() << QString() << false << QString() << "0" << "6" << true;
        QTest::newRow("1-7") << false << QString() << QString() << false << QString() << "1" << "7" << false;
    }

    void Validation()
    {
        QFETCH(bool, proxyServer);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(bool, script);
        QFETCH(QString, wpad);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, valid);
        // The pages are filled first, because a fill that came later would overwrite the values
        // set below.
        ShowAndFill();
        Find<QCheckBox>(window.get(), "UseProxyServerBox")->setChecked(proxyServer);
        Find<QLineEdit>(window.get(), "ProxyServerAddressEdit")->setText(address);
        Find<QLineEdit>(window.get(), "ProxyServerPortEdit")->setText(port);
        Find<QCheckBox>(window.get(), "UseAutoConfigScriptBox")->setChecked(script);
        Find<QLineEdit>(window.get(), "WPADURLEdit")->setText(wpad);
        Find<QLineEdit>(window.get(), "MediaPortFromEdit")->setText(from);
        Find<QLineEdit>(window.get(), "MediaPortToEdit")->setText(to);
        QCOMPARE(window->AreSettingsValid(), valid);
        // The fields were set by code, and QLineEdit::setText does not emit textEdited, so the
        // comparison is started by hand before the buttons are looked at.
        window->OnDataChanged();
        // A row that equals the stored values, such as the first, makes no change, and then the
        // buttons are off however valid the values are. Given a change, Undo is available even for
        // invalid values, while Apply and Save also need them to be valid.
        if (window->IsChanged()) {
            QVERIFY(Button("UndoButton")->isEnabled());
            QCOMPARE(Button("ConfigApplyButton")->isEnabled(), valid);
            QCOMPARE(Button("ConfigSaveButton")->isEnabled(), valid);
        }
        QLineEdit* fromEdit = Find<QLineEdit>(window.get(), "MediaPortFromEdit");
        fromEdit->selectAll();
        QTest::keyClick(fromEdit, Qt::Key_Backspace);
        fromEdit->setCursorPosition(0);
        // The keys arrive one by one: 7, 70, 700 and 7000 are accepted, the last 0 would make
        // 70000, which is above 65535, and is refused. So 7000 stays.
        QTest::keyClicks(fromEdit, QStringLiteral("70000"));
        QCOMPARE(fromEdit->text(), QStringLiteral("7000"));
    }

    // Apply: the set request field by field; kiosk mode, the toolbar option and the password
    // (focused, not edited) survive an Apply of another page; then the options page is asked for.
    void ApplySendsTheMappedSetRequest()
    {
        ShowAndFill();
        window->SetSection(ZDConfigurationWindow::SectionVideo);
        // The single resolutions are disabled until Advanced is chosen, so this click has to come
        // before the one on 720p30.
        Click(Find<QRadioButton>(window.get(), "Advanced"));
        Click(Find<QRadioButton>(window.get(), "Advanced720P30"));
        window->SetSection(ZDConfigurationWindow::SectionOptions);
        Click(Find<QCheckBox>(window.get(), "FullScreenCheckbox"));
        QLineEdit* password = Find<QLineEdit>(window.get(), "WebProxyPasswordEdit");
        // Emitted by hand, since the field is on a page that is not in front. The handler has to
        // leave the password alone: neither the padding nor a shortened text may reach the set
        // request checked below.
        emit password->editingFinished();  // focus lost without an edit
        Screenshot(QStringLiteral("options"));
        QVERIFY(Button("ConfigApplyButton")->isEnabled());
        Click(Button("ConfigApplyButton"));
        // Operation 9 is the set request and 4 reads the options page again. The language was not
        // touched, so no language entry comes before them.
        QCOMPARE(events, (QStringList{QStringLiteral("request 9"), QStringLiteral("request 4")}));
        // No answer has been given yet, so sending the set request is already enough to make the
        // current values the new baseline.
        QVERIFY(!Button("UndoButton")->isEnabled());
        const Carrier& r = *SentConfiguration()[0];
        struct Field
        {
            const char* name;
            QVariant actual;
            QVariant expected;
        };
        // The expected values are those of Page(), except where the clicks above changed them:
        // bestQuality becomes false and advanced720p30 true, and fullScreenVideo becomes true. The
        // server address was filled in but is not sent back, and the ring device returns in the
        // list's spelling. The names are labels for the failure message; QVariant lets numbers,
        // flags and texts share one table.
        const Field fields[] = {
            {"NetworkMediaPortRangeFrom", r.mediaLowPort, 50000},
            {"NetworkMediaPortRangeTo", r.mediaHighPort, 50100},
            {"NetworkValidateServerCertificate", r.validateServerCertificate, true},
            {"NetworkAlwaysUseZivraProxy", r.alwaysUseZivraProxy, false},
            {"NetworkUseSettingsFromOS", r.useProxySettingsFromOS, false},
            {"NetworkWebProxyUsername", r.webProxyUserName, QStringLiteral("proxyuser")},
            {"NetworkWebProxyPassword", r.webProxyPassword, QLatin1String(kPassword)},
            {"NetworkProxyserverAddress", r.proxyServerAddress, QStringLiteral("127.0.0.1")},
            {"NetworkProxyServerPort", r.proxyServerPort, 3128},
            {"NetworkAutomaticConfigurationScript", r.autoConfigScriptUrl, QString()},
            {"NetworkAutomaticallyDetectSettings", r.autoDetectProxy, false},
            {"NetworkUseAutomaticConfigurationScript", r.useAutoConfigScript, false},
            {"NetworkUseProxyServer", r.useProxyServer, true},
            {"NetworkHomeServerAndPort (not set)", r.serverAddress, QString()},
            {"DevicesSelectedMicrophone", r.selectedMicrophone, 1},
            {"DevicesSelectedSpeaker", r.selectedSpeaker, 0},
            {"DevicesSelectedCamera", r.selectedCamera, 0},
            {"DevicesEchoCancellation", r.echoCancellation, true},
            {"DevicesAutoAdjustMicrophoneLevel", r.autoGainControl, true},
            {"DeviceSelectionMode", r.deviceSelectionMethod, 2},
            {"VideoBestQuality", r.bestQuality, false},
            {"VideoBestFrameRate", r.bestFrameRate, false},
            {"VideoBestResolution", r.bestResolution, false},
            {"VideoLimitedBandwidth", r.limitedBandwidth, false},
            {"Video360p30", r.advanced360p30, false},
            {"Video450p30", r.advanced450p30, false},
            {"Video720p15", r.advanced720p15, false},
            {"Video720p30", r.advanced720p30, true},
            {"Video1080p30", r.advanced1080p30, false},
            {"OptionsAutoAnswerEnabled", r.autoAnswer, true},
            {"OptionsPlayToneForParticipants", r.entryTone, false},
            {"OptionsShowParticipantName", r.showParticipantName, false},
            {"OptionsStartConferenceFullScreen", r.fullScreenVideo, true},
            {"OptionsAlwaysDisplayToolbar", r.toolbarInFullScreen, true},
            {"OptionsRingingDeviceName", r.ringtoneDevice, QStringLiteral("Chime")},
        };
        for (const Field& f : fields)
            QVERIFY2(f.actual == f.expected, qPrintable(QStringLiteral("%1: %2, expected %3").arg(QLatin1String(f.name), f.actual.toString(),
                                                                                                    f.expected.toString())));
    }

    // The password field as the user edits it: a deletion at the end takes a character of the
    // password (not of the padding), a retyped password is sent as typed, spaces and all; the
    // field is padded again when editing ends.
    void WebProxyPasswordEdits_data()
    {
        QTest::addColumn<QString>("keys");  // "<" is a backspace at the end, "*" selects all first
        QTest::addColumn<QString>("expected");
        QTest::newRow("one deletion at the end") << QStringLiteral("<") << QStringLiteral("pa ss wor");
        QTest::newRow("typed after the end") << QStringLiteral("!") << QStringLiteral("pa ss word!");
        QTest::newRow("retyped with spaces") << QStringLiteral("*new pass ") << QStringLiteral("new pass ");
    }

    void WebProxyPasswordEdits()
    {
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        ShowAndFill();
        window->SetSection(ZDConfigurationWindow::SectionNetwork);
        QLineEdit* password = Find<QLineEdit>(window.get(), "WebProxyPasswordEdit");
        // The end of the text is the end of the padding, not of the password. A Backspace here
        // must still give "pa ss wor", so the field has to translate an edit in the padding into
        // one at the end of the password.
        password->setCursorPosition(password->text().size());
        // One key at a time, so that the field handles each edit as it would while the user types.
        // After "*" everything is selected, so the "n" of "new pass " replaces password and
        // padding together.
        for (QChar c : keys) {
            if (c == QLatin1Char('<'))
                QTest::keyClick(password, Qt::Key_Backspace);
            else if (c == QLatin1Char('*'))
                password->selectAll();
            else
                QTest::keyClicks(password, QString(c));
        }
        emit password->editingFinished();
        // The text is longer than the password again, so the padding was put back when editing
        // ended.
        QVERIFY(password->text().size() > expected.size());
        QVERIFY(Button("ConfigApplyButton")->isEnabled());
        Click(Button("ConfigApplyButton"));
        QCOMPARE(SentConfiguration()[0]->webProxyPassword, expected);
    }

    // The fills: status in a call, a microphone index outside its list, the language setting,
    // the ring device named twice, a video answer without resolutions.
    void PageFills()
    {
        controller.actionState = ZD_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL;
        // Replaces the window from init(), so that the new one starts with the in-call state set
        // above. The connections went with the old window; SendRequest is connected again so that
        // the requests are still freed, but nothing is written to events here.
        window = std::make_unique<ZDConfigurationWindow>(nullptr, &controller);
        connect(window.get(), &ZDConfigurationWindow::SendRequest, this, [this](ZDRequestResponse* r) { sent << r; });
        // Stored before the options page is filled, which is when the language row is chosen:
        // ZH_TW is row 11, checked below.
        ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("ZH_TW"));
        window->show();
        Carrier* status = Page(0);
        status->conferenceDisplayKind = 2;
        status->conferenceDisplayText = QStringLiteral("Alice");
        status->currentRouter = QStringLiteral("router-1");
        status->totalVideoResolution = 1.5f;
        status->secureConnection = 3;
        window->OnResponse(status);
        const QString info = Find<QLabel>(window.get(), "CurrentConferenceInfoLabel")->text();
        // The label's markup is compared as text, so a change to a tag or a space in the label has
        // to be made here too.
        QVERIFY2(info.startsWith(QStringLiteral("In Conference: <strong>Call to <strong> Alice </strong></Strong>")), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("<strong>router-1</strong>")) && info.contains(QStringLiteral("<strong>1.5</strong>")), qPrintable(info));
        QCOMPARE(Find<QLabel>(window.get(), "UsingSecureConnectionLabel")->text(), QStringLiteral("< Using Secure Connection >"));
        // A sign-in that took the certificate override shows it (state 2).
        const struct
        {
            int state;
            const char* text;
        } secure[] = {{1, "Using secure connection"}, {2, "Using secure connection. No server validation."}, {0, ""}};
        // State 0 comes last, after a state that shows a text, to prove that the label is emptied
        // and does not keep the old words.
        for (const auto& c : secure) {
            Carrier* again = Page(0);
            again->secureConnection = c.state;
            again->totalVideoResolution = 1.5f;
            window->OnResponse(again);
            QCOMPARE(Find<QLabel>(window.get(), "UsingSecureConnectionLabel")->text(), QLatin1String(c.text));
        }
        Screenshot(QStringLiteral("status"));

        Carrier* devices = Page(2);
        // Row -1 selects no microphone. The window shows this by giving the list another object
        // name, RecordDeviceListBad, by which it is looked up below.
        devices->selectedMicrophone = -1;
        devices->deviceSelectionMethod = 0;
        window->OnResponse(devices);
        QVERIFY(window->findChild<QListWidget*>(QStringLiteral("RecordDeviceListBad")));
        QVERIFY(!Find<QCheckBox>(window.get(), "KioskModeCheckbox")->isEnabled());
        window->SetSection(ZDConfigurationWindow::SectionDevices);
        Screenshot(QStringLiteral("devices"));

        Carrier* options = Page(4);
        // Two names match the stored "chime" when case is ignored, and the last one wins. Entry 0
        // of the drop-down is the system default, so device i stands at i + 1: Chime is at 1, Bell
        // at 2, CHIME at 3, and 3 is the expected index.
        options->SetRingtoneDevices({Device("Chime"), Device("Bell"), Device("CHIME")});
        window->OnResponse(options);
        QCOMPARE(Find<QListWidget>(window.get(), "CurrentLanguageList")->currentRow(), 11);
        QCOMPARE(Find<QComboBox>(window.get(), "RingingDeviceDropDown")->currentIndex(), 3);
        QCOMPARE(Find<QComboBox>(window.get(), "RingingDeviceDropDown")->itemText(0), QStringLiteral("Default System Device"));

        // Page(3) carries best quality and no single resolution. 360p30 is then preselected as the
        // value to start from, while Advanced stays off and 720p30 stays disabled.
        window->OnResponse(Page(3));
        QVERIFY(!Find<QRadioButton>(window.get(), "Advanced")->isChecked());
        QVERIFY(Find<QRadioButton>(window.get(), "Advanced360P30")->isChecked());
        QVERIFY(!Find<QRadioButton>(window.get(), "Advanced720P30")->isEnabled());
        window->SetSection(ZDConfigurationWindow::SectionVideo);
        Screenshot(QStringLiteral("video"));
        window->OnResponse(Page(1));
        window->SetSection(ZDConfigurationWindow::SectionNetwork);
        Screenshot(QStringLiteral("network"));
        window->SetSection(ZDConfigurationWindow::SectionAbout);
        QCOMPARE(Find<QLabel>(window.get(), "BuildNumberLabel")->text(), QStringLiteral("3.6.16 (0002)"));
        // The day the program was built: a real date, not after today and not a fixed one.
        const QString built = Find<QLabel>(window.get(), "DateBuilt")->text();
        QVERIFY2(built.startsWith(QStringLiteral("built on ")), qPrintable(built));
        // "built on " is 9 characters long, so mid(9) is the bare date. Text that does not fit the
        // format gives an invalid QDate, which fails the isValid() check.
        const QDate day = QDate::fromString(built.mid(9), QStringLiteral("MM/dd/yyyy"));
        QVERIFY2(day.isValid() && day <= QDate::currentDate() && day.year() >= 2026, qPrintable(built));
        Screenshot(QStringLiteral("about"));
        ZDSettingsRemoveValue(QStringLiteral("general"), QStringLiteral("language"));
    }

    // Start on login writes a valid autostart entry and removes it; another language row emits
    // Every offered language name is drawable with the list's font and the fonts Qt falls back
    // to: shaped as the list shapes it, no character ends on glyph 0 (the empty box). A machine
    // without CJK or Thai fonts fails here by name.
    void LanguageNamesHaveGlyphs()
    {
        window->show();
        const QListWidget* list = Find<QListWidget>(window.get(), "CurrentLanguageList");
        QCOMPARE(list->count(), ZDConfigurationWindow::LanguageCodes().size());
        QStringList missing;
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem* item = list->item(row);
            const QString name = item->text();
            QVERIFY(!name.trimmed().isEmpty());
            // The item's font settings take precedence, and what the item leaves open comes from
            // the list's font, so the name is shaped with the font that draws it.
            QTextLayout layout(name, item->font().resolve(list->font()));
            // QTextLayout yields glyph runs only for text that has been laid out in a line, so
            // these three calls must come before glyphRuns().
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            int glyphs = 0;
            bool boxed = false;
            for (const QGlyphRun& run : layout.glyphRuns()) {
                for (quint32 index : run.glyphIndexes()) {
                    ++glyphs;
                    boxed = boxed || index == 0;
                }
            }
            // A name that produced no glyphs at all counts as missing too. The names are collected
            // and checked after the loop, so one run reports each affected language.
            if (boxed || glyphs == 0)
                missing << QStringLiteral("%1 (%2)").arg(name, item->data(Qt::UserRole).toString());
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("drawn as boxes: ") + missing.join(QStringLiteral(", "))));
        window->SetSection(ZDConfigurationWindow::SectionOptions);
        Screenshot(QStringLiteral("options-languages"));
    }

    // LanguageChanged before the set request; the meeting-room type is stored.
    void StartOnLoginAndLanguage()
    {
        ShowAndFill();
        window->SetSection(ZDConfigurationWindow::SectionOptions);
        Click(Find<QCheckBox>(window.get(), "AutoStartCheckbox"));
        // Row 3 is French, as the event compared below shows.
        Find<QListWidget>(window.get(), "CurrentLanguageList")->setCurrentRow(3);
        Click(Button("ConfigApplyButton"));
        // The language change is announced before the set request goes out. Only the first two
        // events are compared; what follows them does not matter here.
        QCOMPARE(events.mid(0, 2), (QStringList{QStringLiteral("language %1").arg(int(ZD_LANGUAGE_FR)), QStringLiteral("request 9")}));
        QVERIFY(QFile::exists(ZDRunAtStartupManager::EntryPath()));
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {ZDRunAtStartupManager::EntryPath()});
        // waitForFinished() also returns false when the program could not be started, so a machine
        // without the tool gets a warning and not a failure.
        if (validate.waitForFinished(30000))
            QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
        else
            qWarning("desktop-file-validate is missing (scripts/install-deps installs desktop-file-utils): entry not validated");
        QVERIFY(ZDSettingsHasValue(QString(), QStringLiteral("MeetingRoomType")));

        events.clear();
        // Choosing the language that is already in use must not be announced, so the events below
        // start with the set request.
        Find<QListWidget>(window.get(), "CurrentLanguageList")->setCurrentRow(0);  // the current language
        Click(Find<QCheckBox>(window.get(), "AutoStartCheckbox"));
        // Save sends the same two requests as Apply and then hides the window. The click before it
        // unticked the box, so the autostart entry must be gone.
        Click(Button("ConfigSaveButton"));
        QCOMPARE(events, (QStringList{QStringLiteral("request 9"), QStringLiteral("request 4")}));
        QVERIFY(!QFile::exists(ZDRunAtStartupManager::EntryPath()));
        QVERIFY(!window->isVisible());
    }

    // Ctrl then D, L, U, M or A within the interval; a late D, or another key between, does nothing.
    void HotKeys()
    {
        // Long enough that a slow machine does not let a sequence expire between its two keys. The
        // delays are shared by reference and not restored by init(), so a test that needs a
        // certain value sets it itself.
        ZDGetConfigurationWindowDelays().hotKeyMs = 3000;
        window->show();
        // show() has just sent the five page requests, which would otherwise stand before the
        // logging entries.
        events.clear();
        // Sends key releases without presses, directly to the window: the release is what the
        // window acts on. Ctrl arms the sequence and the next key completes it.
        auto sequence = [&](Qt::Key key) {
            QTest::keyRelease(window.get(), Qt::Key_Control);
            QTest::keyRelease(window.get(), key);
        };
        sequence(Qt::Key_D);
        sequence(Qt::Key_L);
        sequence(Qt::Key_U);
        sequence(Qt::Key_M);
        QCOMPARE(events, (QStringList{QStringLiteral("logging 0"), QStringLiteral("logging 1"), QStringLiteral("logging 2"),
                                      QStringLiteral("logging 3")}));
        ZivraClientLogSettings log{};
        // The audio-debug request goes to the client library and not out through a signal, so the
        // library has to be running while A is handled. It is stopped before the records are read.
        QVERIFY(ZivraClientStart([](ZivraClientOutEvent, ZivraVoidPtr, ZivraUint, ZivraVoidPtr) {}, nullptr, &log, 0, nullptr, nullptr, nullptr, false));
        sequence(Qt::Key_A);
        QVERIFY(ZivraClientStop());
        std::vector<uint8_t> record;
        for (const ZivraClientFakeRecord& r : ZivraClientFakeRecords())
            if (r.kind == ZIVRA_FAKE_PRIVATE && r.number == ZIVRA_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW)
                record = r.bytes;
        // The request is four 32-bit integers, 16 bytes: its number, then three zeros. The size is
        // compared first, so that memcmp does not read past a shorter record.
        const int32_t expected[4] = {ZIVRA_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, 0, 0, 0};
        QCOMPARE(record.size(), sizeof expected);
        QVERIFY(memcmp(record.data(), expected, sizeof expected) == 0);

        // A scaled interval: the second key after it does nothing.
        events.clear();
        ZDGetConfigurationWindowDelays().hotKeyMs = 40;
        QTest::keyRelease(window.get(), Qt::Key_Control);
        // Waits for the window to log the expiry instead of sleeping for a fixed time, so that D
        // is certain to come after it. The long interval is then set back, so the X case below
        // cannot pass merely because the time ran out.
        QTRY_VERIFY(LoggedTexts().contains(QStringLiteral("Expired Log filter active")));
        ZDGetConfigurationWindowDelays().hotKeyMs = 3000;
        QTest::keyRelease(window.get(), Qt::Key_D);
        // X uses up the Ctrl before it, so the D that follows within the interval is ignored.
        sequence(Qt::Key_X);
        QTest::keyRelease(window.get(), Qt::Key_D);
        QVERIFY(events.isEmpty());
    }

    // A click on a microphone asks for the echo recommendation with the current rows; Undo asks
    // for the five pages again; in a call without the HD value the status is asked for again.
    void DeviceClickUndoAndStatusRefresh()
    {
        ShowAndFill();
        window->SetSection(ZDConfigurationWindow::SectionDevices);
        QListWidget* microphones = Find<QListWidget>(window.get(), "RecordDeviceListKiosk");  // the stored kiosk mode
        const QRect first = microphones->visualItemRect(microphones->item(0));
        // Item views receive mouse events through their viewport, and visualItemRect() gives
        // viewport coordinates, so the click goes there.
        QTest::mouseClick(microphones->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(sent.size(), 1);
        auto* echo = dynamic_cast<ZDRequestResponseEchoCancellation*>(sent[0]);
        QVERIFY(echo);
        // Row 0 is the microphone just clicked, not the stored row 1, so the request describes the
        // current choice. The speaker is still the stored row 0.
        QCOMPARE(echo->microphoneIndex, 0);
        QCOMPARE(echo->speakerIndex, 0);
        QVERIFY(Button("UndoButton")->isEnabled() == false);  // the answer marks it changed, not the click
        auto* answer = new ZDRequestResponseEchoCancellation;
        // The stored setting is on, so an answer of off really changes the box and marks the
        // window as changed.
        answer->clientSetting = false;
        window->OnResponse(answer);
        QVERIFY(!Find<QCheckBox>(window.get(), "EchoCancellationCheckbox")->isChecked());
        QVERIFY(Button("UndoButton")->isEnabled());

        events.clear();
        Click(Button("UndoButton"));
        QCOMPARE(events, (QStringList{QStringLiteral("request 0"), QStringLiteral("request 1"), QStringLiteral("request 2"),
                                      QStringLiteral("request 3"), QStringLiteral("request 4")}));
        // None of the five requests has been answered yet: Undo goes off as soon as the pages are
        // asked for again.
        QVERIFY(!Button("UndoButton")->isEnabled());

        events.clear();
        ZDGetConfigurationWindowDelays().hdRefreshMs = 10;
        // The field is set before the signal is emitted, so a handler that reads the property sees
        // the same state as the signal's argument.
        controller.actionState = ZD_CONTROLLER_ACTION_STATE_IN_ROOM;
        emit controller.ActionStateChanged(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
        QCOMPARE(events, QStringList{QStringLiteral("request 0")});
        window->OnResponse(Page(0));  // in a call, HD value 0
        // The second request comes from a timer, shortened to 10 ms above, so the test has to let
        // the event loop run. The delay is set back afterwards because later tests share it.
        QTRY_COMPARE(events.size(), 2);
        QCOMPARE(events[1], QStringLiteral("request 0"));
        ZDGetConfigurationWindowDelays().hdRefreshMs = 5000;
    }

    // A microphone other than the recommended one: Apply asks; No applies nothing; Yes shows the
    // notice and applies.
    void RecommendedDeviceQuestion()
    {
        // The pages are answered by hand, without ShowAndFill(), because the devices page differs:
        // Mic A is recommended while Mic B, row 1, is selected. That mismatch leads to the
        // question.
        Carrier* devices = Page(2);
        devices->SetMicrophones({Device("Mic A", true), Device("Mic B")});
        window->show();
        window->OnResponse(Page(1));
        window->OnResponse(devices);
        window->OnResponse(Page(3));
        window->OnResponse(Page(4));
        events.clear();
        window->SetSection(ZDConfigurationWindow::SectionOptions);
        Click(Find<QCheckBox>(window.get(), "FullScreenCheckbox"));
        QStringList shown;
        // Has to be armed before the click on Apply: the click returns only after the box has been
        // answered, as the checks directly after it show.
        auto answer = [&](bool yes) {
            zd_test::WhenMessageBoxUp(this, [&shown, yes](ZDMessageBox* box) {
                shown << box->GetText();
                if (yes)
                    box->OnClickYes();
                else
                    box->OnClickNo();
            });
        };
        answer(false);
        Click(Button("ConfigApplyButton"));
        QVERIFY(events.isEmpty());
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("Mic A is a recommended audio device.")) && shown[0].endsWith(QStringLiteral("change your selection?")),
                 qPrintable(shown[0]));
        // Two handlers are armed before one click. The first answers the question with Yes, which
        // makes shown hold two texts, both the question. The condition of the second waits for
        // that count and for a different text, so it cannot take the question box by mistake. It
        // tests the count first, so shown[1] exists when it is read.
        answer(true);
        // The notice that follows the question.
        zd_test::WhenMessageBoxUp(
            this,
            [&shown](ZDMessageBox* box) {
                shown << box->GetText();
                box->OnClickOk();
            },
            [&shown](ZDMessageBox* box) { return shown.size() == 2 && box->GetText() != shown[1]; });
        // No new edit is needed: after No, nothing was sent and the change is still pending, so
        // Apply is still available.
        Click(Button("ConfigApplyButton"));
        QCOMPARE(shown.size(), 3);
        QVERIFY(shown[2].endsWith(QStringLiteral("different microphone or speaker.")));
        QCOMPARE(events, (QStringList{QStringLiteral("request 9"), QStringLiteral("request 4")}));
    }

    // The preferences window: an empty frame of two areas; closing only hides it.
    void PreferencesFrame()
    {
        ZDPreferencesWindow preferences(nullptr, &controller);
        QCOMPARE(preferences.objectName(), QStringLiteral("ZDPreferencesWindow"));
        QCOMPARE(preferences.size(), QSize(632, 414));
        QWidget* top = Find<QWidget>(&preferences, "widget");
        QCOMPARE(top->minimumHeight(), 60);
        QCOMPARE(top->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(Find<QWidget>(&preferences, "widget_2")->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QVERIFY(preferences.findChildren<QAbstractButton*>().isEmpty());
        preferences.show();
        // The window lives on the stack, so closing must not delete it; it would then be freed a
        // second time at the end of the test.
        preferences.close();
        QVERIFY(!preferences.isVisible());
    }

    // Answers: the window frees what it is handed, except an answer its sender keeps (the
    // options answer the controller also gives the call window); a null answer is only logged.
    void AnswersFreedOnce()
    {
        window->OnResponse(nullptr);
        QVERIFY(LoggedTexts().contains(QStringLiteral("NULL response received")));
        auto* kept = Page(4);
        // Must be set before the answer is handed over. OnResponse then leaves the object alone,
        // and the delete below is its single free.
        kept->SetKeptBySender(true);
        window->OnResponse(kept);
        delete kept;  // the sender's one free
        window->OnResponse(Page(9));
        auto* echo = new ZDRequestResponseEchoCancellation;
        echo->clientSetting = true;
        window->OnResponse(echo);
        QVERIFY(Find<QCheckBox>(window.get(), "EchoCancellationCheckbox")->isChecked());
        // An answer of a type the window does not evaluate is handed over as well, so the path
        // that finds no matching page has to free it too.
        window->OnResponse(new ZDRequestResponse(ZD_REQUEST_TYPE_DEVICE_SETUP));
    }

    // A page read that failed (status 2, no values) leaves the page as it is and still counts
    // towards the baseline, so Apply cannot store empty fields.
    void FailedReadKeepsThePage()
    {
        ShowAndFill();
        // Asks for the pages again, so the window waits for four new answers while its fields
        // still show the old values. The requests are dropped so that the later set request is at
        // index 0.
        window->OnUndoClicked();
        qDeleteAll(sent);
        sent.clear();
        for (int op = 1; op <= 4; ++op) {
            auto* failed = new Carrier;
            failed->operation = op;
            failed->SetStatus(2);
            window->OnResponse(failed);
        }
        QCOMPARE(Find<QLineEdit>(window.get(), "MediaPortFromEdit")->text(), QStringLiteral("50000"));
        QCOMPARE(Find<QLineEdit>(window.get(), "ProxyServerAddressEdit")->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Find<QListWidget>(window.get(), "CurrentLanguageList")->currentRow(), 0);
        // The four failed answers completed the baseline from the values still shown, so nothing
        // differs from it.
        QVERIFY(!Button("UndoButton")->isEnabled());
        window->SetSection(ZDConfigurationWindow::SectionOptions);
        // One real edit makes Apply available, which would not happen if the window were still
        // waiting for a page. The request must carry the old password and port although the failed
        // answers had none.
        Click(Find<QCheckBox>(window.get(), "FullScreenCheckbox"));
        Click(Button("ConfigApplyButton"));
        QCOMPARE(SentConfiguration()[0]->webProxyPassword, QLatin1String(kPassword));
        QCOMPARE(SentConfiguration()[0]->mediaLowPort, 50000);
    }
};

// Supplies main() with a QApplication and runs the private slots of the class. The include after
// it is needed because both Q_OBJECT classes are defined in this .cpp, so their generated
// meta-object code has to be compiled where the definitions are visible.
QTEST_MAIN(ZDConfigurationWindowTest)
#include "ZDConfigurationWindowTest.moc"
