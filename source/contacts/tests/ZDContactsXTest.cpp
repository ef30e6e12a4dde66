// The contacts widgets on a real X server: Xvfb (1024 x 768) with openbox, started by the test,
// keys typed and the pointer clicked by xdotool (XTEST), so the widgets get a user's X events.
// Pixels are read back with xwd and ImageMagick; screenshots of a mixed list and of popover
// buttons go to the artefacts folder. Skipped with a message where a tool is missing.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "source/shell/testing/ZDTestXTools.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritesListViewContext.h"
#include "source/contacts/ZDFavoritesRowWidget.h"
#include "source/contacts/ZDInviteesContext.h"
#include "source/contacts/ZDPopoverButton.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/KemTestPath.h"

namespace
{

// main looks these up on the PATH before anything is started, and the first one missing ends the
// run with exit status 0, so a machine without the tools counts as passed. ClickAt and the typing
// need xdotool; PixelAt needs xwd and convert.
const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xwd", "convert", "xprop"};

// True means the command ran well, not that a widget has seen the input. The X events reach the
// widgets later, through Qt's event loop, so the checks that follow a click or a typed text poll
// with the QTRY_ macros.
bool Xdotool(const QStringList& arguments)
{
    return ZDTestRunOk(QStringLiteral("xdotool"), arguments);
}

// The whole click is one xdotool command chain, run in the order given. For (100, 50) with ctrl it
// is "mousemove 100 50 keydown ctrl mousedown 1 mouseup 1 keyup ctrl". The point is in screen
// pixels, so callers map widget points with mapToGlobal first.
bool ClickAt(QPoint global, bool ctrl = false)
{
    QStringList arguments{"mousemove", QString::number(global.x()), QString::number(global.y())};
    if (ctrl)
        arguments << "keydown"
                  << "ctrl";
    arguments << "mousedown"
              << "1"
              << "mouseup"
              << "1";
    // Ctrl has to be released in the same chain: the X server would otherwise keep it down, and
    // the next plain click would arrive as a Ctrl+click.
    if (ctrl)
        arguments << "keyup"
                  << "ctrl";
    return Xdotool(arguments);
}

// Reads what the screen shows at that point, whichever window is on top there, as six upper-case
// hex digits: grey 251 gives "FBFBFB". The depth of 8 bits matters to the pattern, which takes the
// first six digits; with 16 bits a channel, 969CA6 would be read as "96969C".
QString PixelAt(QPoint global)
{
    const QString script = QStringLiteral("xwd -root -silent | convert xwd:- -crop 1x1+%1+%2 -depth 8 txt:-")
                               .arg(global.x())
                               .arg(global.y());
    const QString out = QString::fromLatin1(ZDTestRun(QStringLiteral("sh"), {"-c", script}));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("#([0-9A-Fa-f]{6})")).match(out);
    // Without a colour in the output the raw text is returned, so a failed comparison prints what
    // the tools said instead of an empty string.
    return m.hasMatch() ? m.captured(1).toUpper() : out;
}

// The picture is cut from the screen at the widget's place, not rendered by the widget, so the
// window must be shown and uncovered, and already repainted in the state wanted.
void Screenshot(QWidget* widget, const QString& name)
{
    ZDTestScreenshot(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()), QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name + ".png");
}

// Waits first for the window to be exposed, then for it to become active. Keys typed by xdotool go
// to the window with the focus, so typing before activation would be lost to the field under test.
bool ShowAt(QWidget* window, QPoint at)
{
    window->move(at);
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

// The status text and icon are computed last, from the fields set above. A caller that afterwards
// changes a field they depend on, as UnavailableAndBack does with isLocked, must call
// UpdateStatusTextAndIcon again.
ZDContact Entry(const QString& id, const QString& name, int kind, int memberStatus, int roomStatus = 0)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = kind;
    c.MemberStatus = memberStatus;
    c.MemberMode = ZDContact::MemberAvailable;
    c.RoomStatus = roomStatus;
    c.isInMyContacts = true;
    c.orderingScheme = 1;
    c.UpdateStatusTextAndIcon();
    return c;
}

// The centre of a row's status icon, on the screen.
QPoint IconCentre(ZDFavoritesRowWidget* row)
{
    return row->mapToGlobal(QPoint(24, 14));
}

} // namespace

// Qt Test runs initTestCase first and then the other slots in the order they are declared, all on
// the one desktop that main started. Each test builds its own windows and models on the stack,
// with a model declared before the window whose list shows it, so the model outlives the view.
class ZDContactsXTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;

private slots:
    // Proves that the application is on the test's own X server and unscaled. A failure here keeps
    // the other tests from running, which would otherwise click and read pixels at wrong places.
    void initTestCase() { QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768)); }

    // Keys typed into the field: one report of the whole text after the pause; blanks only clear;
    // the clear button clears once.
    void SearchBarTyping()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new ZDSearchBarControl(&window);
        bar->setFixedSize(300, 32);
        layout->addWidget(bar);
        // The window must be active before setFocus, or the field would not get the keyboard focus
        // that the next check waits for.
        QVERIFY(ShowAt(&window, QPoint(60, 60)));
        bar->setFocus();
        QTRY_VERIFY(bar->hasFocus());
        QSignalSpy changed(bar, &ZDSearchBarControl::TextChanged);
        QSignalSpy cleared(bar, &ZDSearchBarControl::SearchCleared);
        QElapsedTimer sinceLastKey;
        // textEdited comes from user input and not from setText, so the watch restarts with each
        // typed letter. Its value goes to the log line below; no check depends on it.
        connect(bar, &QLineEdit::textEdited, bar, [&] { sinceLastKey.start(); });
        // Three letters 150 ms apart: each restarts the 800 ms pause.
        QVERIFY(Xdotool({"type", "--delay", "150", "abc"}));
        // The 5 s limit covers about half a second of typing, the 800 ms pause and a slow machine.
        // A report sent too early, after "a" alone, would also make the count 1; the comparison
        // with "abc" below is what rules that out.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
        qInfo("TextChanged %lld ms after the last key", sinceLastKey.elapsed());
        QCOMPARE(changed.first().first().toString(), QStringLiteral("abc"));
        QCOMPARE(bar->DebounceTimer()->Interval(), 800);
        QVERIFY(bar->ClearButton()->isVisible());

        // The clear button, clicked as a user would.
        QVERIFY(ClickAt(bar->ClearButton()->mapToGlobal(bar->ClearButton()->rect().center())));
        QTRY_COMPARE(cleared.count(), 1);
        QVERIFY(bar->text().isEmpty() && bar->MagnifierButton()->isVisible());

        // Waiting for both blanks to stand in the field makes the counts below final. The three
        // clears are one from the button click and one for each blank typed.
        QVERIFY(Xdotool({"type", "--delay", "50", "  "}));
        QTRY_COMPARE(bar->text(), QStringLiteral("  "));
        QCOMPARE(cleared.count(), 3);
        QVERIFY(!bar->DebounceTimer()->IsActive()); // nothing pending: no report can follow
        QCOMPARE(changed.count(), 1);
        // The field holds two blanks here, yet the clear button stays hidden: its visibility does
        // not simply follow whether the text is empty.
        QVERIFY(!bar->ClearButton()->isVisible());
    }

    // A favorites list of 20 members: clicks select one row, Ctrl+clicks add rows to the
    // selection (the popover asked for each time); an unavailable invitee is not selected by a
    // click.
    void RowClicks()
    {
        ZDContactsModel model(nullptr, ZD_CONTACTS_MODEL_FAVORITES);
        for (int i = 0; i < 20; ++i)
            model.AddContact(Entry(QStringLiteral("m-%1").arg(i, 2, 10, QLatin1Char('0')),
                                   QStringLiteral("Member %1").arg(i, 2, 10, QLatin1Char('0')), ZDContact::KindMember,
                                   ZDContact::MemberOnline));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ZDControlsListView(&window);
        // 31 px for each of the 20 contacts plus 4 make 624 px, so the list needs no scrolling
        // and, placed at y = 40, ends above the screen's lower edge at 768. A row out of view
        // could not be hit by a click at its mapped centre.
        view->setFixedSize(320, 20 * 31 + 4);
        layout->addWidget(view);
        auto* context = new ZDFavoritesListViewContext(view, false);
        context->SetModel(&model);
        // A popover is asked for on every click, while FavoriteRowSelected comes for plain clicks
        // alone. Over the four clicks below popovers goes 1, 2, 3, 4 and selections 1, 1, 1, 2.
        int popovers = 0;
        int selections = 0;
        connect(context, &ZDFavoritesListViewContext::ActivatePopover, context, [&] { ++popovers; });
        for (int i = 0; i < 20; ++i)
            connect(context->GetRow(model.GetContact(i)->entityID), &ZDFavoritesRowWidget::FavoriteRowSelected, context,
                    [&] { ++selections; });
        QVERIFY(ShowAt(&window, QPoint(40, 40)));
        // Finds the row by its identifier, padded to two digits as when it was added (7 gives
        // "m-07"), and maps its centre anew at each call, so it holds wherever the window manager
        // put the window. It must be called after ShowAt.
        auto centre = [&](int i)
        {
            ZDFavoritesRowWidget* row = context->GetRow(QStringLiteral("m-%1").arg(i, 2, 10, QLatin1Char('0')));
            return row->mapToGlobal(row->rect().center());
        };
        QVERIFY(ClickAt(centre(3)));
        // The popover count is the signal that the click has arrived. The selection is compared at
        // once afterwards, so it must be complete by the time the popover is asked for.
        QTRY_COMPARE(popovers, 1);
        QCOMPARE(selections, 1);
        QCOMPARE(context->SelectedRows().size(), 1);
        QVERIFY(ClickAt(centre(7), true));
        QTRY_COMPARE(popovers, 2);
        QCOMPARE(selections, 1);
        QVERIFY(ClickAt(centre(15), true));
        QTRY_COMPARE(popovers, 3);
        QCOMPARE(context->SelectedRows().size(), 3);
        // A plain click replaces the selection: rows 3, 7 and 15 were selected, and row 19 alone
        // remains.
        QVERIFY(ClickAt(centre(19)));
        QTRY_COMPARE(popovers, 4);
        QCOMPARE(selections, 2);
        QCOMPARE(context->SelectedRows().size(), 1);
        QVERIFY(context->GetRow(QStringLiteral("m-19"))->IsSelected());
        // Selected and hovered, drawn grey 221; a plain row 251.
        QTRY_COMPARE(PixelAt(centre(19) + QPoint(120, 0)), QStringLiteral("DDDDDD"));
        // Row 10 was never clicked and the pointer rests on row 19. Sampling 120 px right of the
        // centre keeps clear of the short names. Both colours are polled because a repaint reaches
        // the screen some time after the selection changes.
        QTRY_COMPARE(PixelAt(centre(10) + QPoint(120, 0)), QStringLiteral("FBFBFB"));

        ZDContactsModel invitees(nullptr, ZD_CONTACTS_MODEL_INVITEES);
        invitees.AddContact(Entry("i-1", "Ida", ZDContact::KindMember, ZDContact::MemberOnline));
        invitees.AddContact(Entry("i-2", "Ivo", ZDContact::KindMember, ZDContact::MemberOffline));
        QWidget pane;
        auto* paneLayout = new QVBoxLayout(&pane);
        auto* inviteView = new ZDControlsListView(&pane);
        inviteView->setFixedSize(320, 100);
        paneLayout->addWidget(inviteView);
        auto* inviteContext = new ZDInviteesContext(inviteView);
        inviteContext->SetModel(&invitees);
        // Placed at x = 500, right of the first window, which is still open and must not cover the
        // rows clicked here.
        QVERIFY(ShowAt(&pane, QPoint(500, 40)));
        // Attached after SetModel, so whatever filling the list reports is not counted.
        QSignalSpy selection(inviteContext, &ZDInviteesContext::SelectionChanged);
        ZDFavoritesRowWidget* offline = inviteContext->GetRow(QStringLiteral("i-2"));
        // The unavailable row is clicked first and not waited for. X delivers the clicks in order,
        // so once the click on the available row has been counted the other has been handled too,
        // and a total of 1 proves that it selected nothing.
        QVERIFY(ClickAt(offline->mapToGlobal(offline->rect().center())));
        ZDFavoritesRowWidget* online = inviteContext->GetRow(QStringLiteral("i-1"));
        QVERIFY(ClickAt(online->mapToGlobal(online->rect().center())));
        // A loaded machine may take long to deliver the click (a hang guard, not a time check).
        QTRY_COMPARE_WITH_TIMEOUT(selection.count(), 1, 30000);
        QCOMPARE(inviteContext->GetSelectedContacts().size(), 1);
        QCOMPARE(inviteContext->GetSelectedContacts().first().entityID, QStringLiteral("i-1"));
    }

    // A mixed list marked unavailable and available again: the members' icons go grey and come
    // back; the model's statuses never change. The screenshot shows the mixed list.
    void UnavailableAndBack()
    {
        // The contacts are added in the order in which the checks at the end read them: position 0
        // is the own room and position 3 is "m-1".
        ZDContactsModel model(nullptr, ZD_CONTACTS_MODEL_FAVORITES);
        ZDContact own = Entry("me-1", "My Room", ZDContact::KindRoom, 0, ZDContact::RoomEmpty);
        own.myRoom = true;
        model.AddContact(own);
        model.AddContact(Entry("r-1", "Board Room", ZDContact::KindRoom, 0, ZDContact::RoomOccupied));
        ZDContact locked = Entry("r-2", "Locked Room", ZDContact::KindRoom, 0, ZDContact::RoomEmpty);
        locked.isLocked = true;
        // Entry computed the text and icon before isLocked was set, so they are computed again
        // here.
        locked.UpdateStatusTextAndIcon();
        model.AddContact(locked);
        // Two members share a display name and differ in their addresses. The row then adds the
        // part before the @, which is why "Sam Lee [sam]" is expected for this one.
        ZDContact twinA = Entry("m-1", "Sam Lee", ZDContact::KindMember, ZDContact::MemberOnline);
        twinA.emailAddress = QStringLiteral("sam@north.example");
        ZDContact twinB = Entry("m-2", "Sam Lee", ZDContact::KindMember, ZDContact::MemberBusy);
        twinB.emailAddress = QStringLiteral("slee@north.example");
        model.AddContact(twinA);
        model.AddContact(twinB);
        model.AddContact(Entry("m-3", "Olga Offline", ZDContact::KindMember, ZDContact::MemberOffline));
        ZDContact busyCopy = Entry("m-4", "Conference Copy", ZDContact::KindPopoverCopy, ZDContact::MemberBusy);
        model.AddContact(busyCopy);
        model.AddContact(Entry("e-1", "Lobby Codec", ZDContact::KindLegacy, 0));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ZDControlsListView(&window);
        view->setFixedSize(340, 8 * 31 + 4);
        layout->addWidget(view);
        auto* context = new ZDFavoritesListViewContext(view, false);
        context->SetModel(&model);
        QVERIFY(ShowAt(&window, QPoint(40, 300)));
        ZDFavoritesRowWidget* member = context->GetRow(QStringLiteral("m-1"));
        QVERIFY(member->DrawnText().startsWith(QStringLiteral("Sam Lee [sam]")));
        // Taken as the reference before the list is marked unavailable. Its value is not checked,
        // only that the icon leaves it and later returns to it.
        const QString green = PixelAt(IconCentre(member));
        Screenshot(&window, QStringLiteral("favorites-mixed"));
        context->SetUnavailable(true);
        // The repaint comes after SetUnavailable has returned, so the pixel is polled, and the
        // screenshot below waits until the grey is on the screen.
        QTRY_VERIFY(PixelAt(IconCentre(member)) != green);
        QTRY_COMPARE(PixelAt(IconCentre(member)), QStringLiteral("969CA6")); // the offline grey
        Screenshot(&window, QStringLiteral("favorites-unavailable"));
        context->SetUnavailable(false);
        QTRY_COMPARE(PixelAt(IconCentre(member)), green);
        // The model is read after the round trip: a list that wrote the unavailable look into its
        // contacts would show here as a changed status or icon path.
        QCOMPARE(model.GetContact(3)->MemberStatus, int(ZDContact::MemberOnline));
        QCOMPARE(model.GetContact(0)->RoomStatus, int(ZDContact::RoomEmpty));
        QCOMPARE(model.GetContact(3)->listIcon,
                 QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_available.png"));
    }

    // Buttons sized from the metrics of the font actually used; their look as a screenshot.
    void PopoverButtons()
    {
        QWidget window;
        window.setFixedSize(600, 200);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(244, 244, 244));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto* call = new ZDPopoverButton(&window, 10, 10, QStringLiteral("Call"), QStringLiteral("Call"));
        const QString wide = QStringLiteral("Join the weekly engineering planning room");
        auto* join = new ZDPopoverButton(&window, 10, 60, wide, wide);
        auto* off = new ZDPopoverButton(&window, 10, 130, QStringLiteral("Conference"), QStringLiteral("Conference"));
        off->SetActive(false);
        QVERIFY(ShowAt(&window, QPoint(300, 200)));
        // The family asked for is not installed here: the metrics are those of the font resolved.
        const QFontMetrics used(ZDPopoverButton::MeasureFont());
        qInfo("measured in %s", qPrintable(QFontInfo(ZDPopoverButton::MeasureFont()).family()));
        QCOMPARE(call->size(), QSize(340, 40));
        QCOMPARE(call->Label()->geometry(), QRect(10, 5, 320, 30));
        // The 20 px are the label's margins, 10 on each side; the height adds 5 above and 5 below.
        // A text 400 px wide needs a button of 420, while "Call" falls under the minimum and stays
        // at 340 x 40.
        const int width = used.horizontalAdvance(wide) + 20;
        QCOMPARE(join->width(), std::max(340, width));
        QCOMPARE(join->height(), std::max(40, used.height() + 10));
        QCOMPARE(join->Label()->geometry().left(), 10);
        // QRect::right() is the last pixel inside the rectangle. With a left edge of 10 and a
        // width of w - 20 it is 10 + (w - 20) - 1 = w - 11, so 329 for a button 340 wide.
        QCOMPARE(join->Label()->geometry().right(), join->width() - 11);
        QCOMPARE(off->cursor().shape(), Qt::ArrowCursor);
        Screenshot(&window, QStringLiteral("popover-buttons"));
    }
};

namespace
{


} // namespace

// The order matters: tools first, then the X server, then the environment, and QApplication last,
// because it connects to the display and reads the environment while it is constructed.
int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the contacts widgets under X "
                        "are not tested\n",
                        tool);
            return 0;
        }
    // Declared before the application, so it is destroyed after it and the server is still there
    // while Qt closes its connection.
    ZDTestXvfbDesktop desktop;
    if (!desktop.Start("1024x768x24", 10))
        return 1;
    // Unscaled, a widget's global coordinates are the root window's pixels, which is what xdotool
    // clicks on and PixelAt reads.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    QApplication app(argc, argv);
    QTranslator english;
    if (english.load(QString::fromUtf8(ZD_ENGLISH_QM)))
        QCoreApplication::installTranslator(&english);
    // Constructed after QApplication. qExec returns 0 when no test failed, and that becomes the
    // exit status.
    ZDContactsXTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDContactsXTest.moc"
