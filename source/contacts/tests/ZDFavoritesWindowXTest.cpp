// The favorites window on a real X server: one Xvfb (1280 x 800) and openbox, started once for the
// suite; xdotool types and clicks.
// The popover's place is read back from the X server (xwininfo), not from Qt. The window's
// requests go to a bridge double; a call's outcome is injected where the controller routes it.
// Screenshots of each step go to the artefacts folder. Skipped with a message where a tool is
// missing.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritePopover.h"
#include "source/contacts/ZDFavoritesListViewContext.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/contacts/ZDOutgoingCallWindow.h"
#include "source/contacts/ZDPopoverButton.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/contacts/testing/ZDFavoritesTestController.h"
#include "source/lists/ZDControlsListView.h"
#include "source/shell/testing/ZDTestXTools.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/widgets/ZDImageWidget.h"
#include "tests/peers/KemTestPath.h"

namespace
{

// A missing one ends main with a message and exit code 0 before a display is started. The
// PulseAudio tools are not listed here: without them SoundServer::Start gives false and one test
// skips itself.
const char* const kTools[] = {"Xvfb", "openbox", "xdotool", "xwininfo", "xwd", "convert", "xprop"};

// The input goes through the X server, so Qt gets it as it would from a real keyboard and mouse.
// Keys therefore land in whatever window has the X focus at that moment, and callers wait for the
// focus before they type.
bool Xdotool(const QStringList& arguments)
{
    return ZDTestRunOk(QStringLiteral("xdotool"), arguments);
}

// Moving and clicking go in a single xdotool run. Qt's global coordinates can be passed on as X
// pixels because main switches Qt's scaling off; with scaling the click would land elsewhere.
bool ClickAt(QPoint global)
{
    return Xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", "1"});
}

// The window's outer place as the X server has it: absolute upper-left corner and size.
QRect XGeometry(WId id)
{
    // A label that is not found, as when xwininfo prints nothing for an unknown window, gives
    // -100000. The rectangle then has a negative width and lies far outside the screen, so the
    // placement checks fail instead of comparing leftovers.
    const QString out = QString::fromLatin1(ZDTestRun(QStringLiteral("xwininfo"), {"-id", QString::number(id)}));
    auto value = [&](const char* label)
    {
        // The sign is part of the pattern because a window pushed past the left or top edge has a
        // negative corner.
        const QRegularExpressionMatch m = QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -100000;
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
}

// The area is in X pixels, as XGeometry gives it; the name comes without its extension.
void Screenshot(const QRect& area, const QString& name)
{
    ZDTestScreenshot(area, QString::fromUtf8(ZD_ARTEFACTS) + QStringLiteral("/") + name + ".png");
}

// A private sound server whose default sink is a 16 kHz mono null sink "ring"; its monitor is
// recorded with parec. Reached through PULSE_SERVER only, so a user's server is never touched.
struct SoundServer
{
    // Holds the server's socket, scripts and recordings. Declared before the process object, so
    // the folder is removed after the server has gone.
    QTemporaryDir dir;
    KemPeerProcess server;

    // Gives false if a tool is missing, a script cannot be written or the server never answers.
    // The PULSE_ variables are set for the whole process, so the recorder and the player started
    // later in this process reach the same server; main therefore calls this before QApplication
    // exists.
    bool Start()
    {
        for (const char* tool : {"pulseaudio", "pactl", "parec"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return false;
        QFile script(dir.filePath("server.pa"));
        QFile client(dir.filePath("client.conf"));
        if (!script.open(QIODevice::WriteOnly) || !client.open(QIODevice::WriteOnly))
            return false;
        // The server loads these lines and nothing else, since it is started with -n. The sink's
        // 16000 Hz mono is what makes 16 samples a millisecond in RingBackTone.
        script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                                    "load-module module-null-sink sink_name=ring rate=16000 channels=1\n"
                                    "set-default-sink ring\n")
                         .arg(dir.path())
                         .toUtf8());
        script.close();
        // Without this a pactl that runs before the server is up could start a server of its own.
        client.write("autospawn = no\n");
        client.close();
        qputenv("PULSE_SERVER", ("unix:" + dir.path() + "/native").toUtf8());
        qputenv("PULSE_CLIENTCONFIG", dir.filePath("client.conf").toUtf8());
        qputenv("PULSE_RUNTIME_PATH", dir.path().toUtf8());
        qputenv("PULSE_STATE_PATH", dir.path().toUtf8());
        const std::string file = dir.filePath("server.pa").toStdString();
        // The idle time of -1 keeps the server running while no client is connected, which is the
        // case between two pactl polls and until the recorder starts.
        server.Start("pulseaudio", {"-n", "-F", file, "--daemonize=no", "--exit-idle-time=-1"}, ZDTestXOptions());
        // Polls until pactl gets an answer. The pauses alone add up to 600 times 50 ms, that is 30
        // s, before the server is given up.
        for (int i = 0; i < 600; ++i) {
            QProcess info;
            info.start(QStringLiteral("pactl"), {"info"});
            if (info.waitForFinished(10000) && info.exitCode() == 0)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    // Runs before the members are destroyed, so the server ends while its folder still exists.
    ~SoundServer() { server.Terminate(); }
};
// Null means no private server, and RingBackTone skips. Otherwise it points to main's local object
// and is valid for the length of qExec.
SoundServer* g_sound = nullptr;

// The 16-bit samples recorded so far.
QVector<qint16> Samples(const QString& path)
{
    // Reads the whole file anew on each call, while parec is still appending to it. A file that
    // does not exist yet counts as no samples.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // The division drops an odd last byte, since a read can catch the recorder in the middle of a
    // sample: 7 bytes give 3 samples. The bytes are copied as they stand, so the recording's
    // little-endian format has to be the machine's own.
    QVector<qint16> out(bytes.size() / 2);
    if (!out.isEmpty())
        memcpy(out.data(), bytes.constData(), size_t(out.size()) * 2);
    return out;
}

// Largest magnitude of samples [from, to).
int Peak(const QVector<qint16>& s, int from, int to)
{
    // The range is cut to the samples there are, so from may be negative: from -600 to 1000 reads
    // samples 0 to 999. An empty range gives 0, so a caller that wants proof of silence must check
    // the length as well.
    int peak = 0;
    for (int i = qMax(0, from); i < qMin(int(s.size()), to); ++i)
        peak = qMax(peak, qAbs(int(s[i])));
    // The samples were widened to int before qAbs, because 32768, the magnitude of the lowest
    // 16-bit value, does not fit in qint16.
    return peak;
}

// An online, available member who is already a favorite, so the popover's call buttons are active
// for it.
ZDContact Member(const QString& id, const QString& name)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = ZDContact::KindMember;
    c.MemberStatus = ZDContact::MemberOnline;
    c.MemberMode = ZDContact::MemberAvailable;
    c.isInMyContacts = true;
    c.orderingScheme = 1;
    // Called last, after the kind and the status fields have their values.
    c.UpdateStatusTextAndIcon();
    return c;
}

} // namespace

// One window serves the whole suite, and QtTest runs the slots in the order they are declared, so
// the tests build on each other. The list starts with 300 favorites, is searched and restored,
// loses its first row in JoinAndStarFromThePopover and is replaced by two contacts in
// LockTheOwnRoom. A test that is moved or added has to leave the list as the next one expects it.
class ZDFavoritesWindowXTest : public QObject
{
    Q_OBJECT

    ZDImageResourceManager cache;
    // The window keeps working with this controller, so it is declared first and destroyed after
    // the window.
    ZDFavoritesTestController controller{QStringLiteral("ann@example.com"), QStringLiteral("https://portal.example:8443/")};
    std::unique_ptr<ZDFavoritesWindow> window;
    // Owns what the window sends, in the order of sending. Nothing answers by itself: a test
    // builds the answer and hands it to OnResponse. The list is not cleared between tests, so
    // later tests take the last entry or compare with an earlier count.
    std::vector<std::unique_ptr<ZDRequestResponse>> requests;
    // The usable area of the screen at the origin; the window is put at its right edge and the
    // popover has to stay inside it.
    QRect head1;

    // The requests of one type in the order they were sent. The cast is unchecked, so T must be
    // the class that goes with the type number. The pointers still belong to requests and end with
    // cleanupTestCase.
    template <class T>
    std::vector<T*> Sent(int type) const
    {
        std::vector<T*> out;
        for (const auto& r : requests)
            if (r->GetType() == type)
                out.push_back(static_cast<T*>(r.get()));
        return out;
    }

    // Null when the item carries no favorites row widget.
    ZDFavoritesRowWidget* RowAt(int index) const
    {
        return qobject_cast<ZDFavoritesRowWidget*>(window->ListView()->itemWidget(window->ListView()->item(index)));
    }

    // Asks the X server, not Qt, so a position that Qt merely believes in does not pass.
    QRect Frame(QWidget* w) const { return XGeometry(w->winId()); }

    // Opens the first row's popover by a click on the row.
    ZDFavoritePopover* OpenPopover()
    {
        // Gives null when the row is hidden, the click fails or no popover is exposed in time;
        // callers check this with QVERIFY.
        ZDFavoritesRowWidget* row = RowAt(0);
        // The list is laid out again after a search: the row's place settles first.
        QTest::qWait(300);
        if (!row || !row->isVisible() || !ClickAt(row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2))))
            return nullptr;
        QElapsedTimer waited;
        waited.start();
        // The click arrives as an X event, so the loop has to let Qt process events while it
        // waits. A popover that exists but is still hidden after 15 s goes on to the exposure
        // check below, which decides.
        while (!(window->Popover() && window->Popover()->isVisible()) && waited.elapsed() < 15000)
            QTest::qWait(20);
        ZDFavoritePopover* popover = window->Popover();
        if (!popover)
            return nullptr;
        if (!QTest::qWaitForWindowExposed(popover))
            return nullptr;
        return popover;
    }

private slots:
    void initTestCase()
    {
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (QScreen* s : screens)
            qInfo("head %s at %d,%d %dx%d", qPrintable(s->name()), s->geometry().x(), s->geometry().y(), s->geometry().width(),
                  s->geometry().height());
        // Taken before the window exists, since its place is worked out from this area.
        head1 = QGuiApplication::screenAt(QPoint(0, 0))->availableGeometry();
        // Keeps the calls of the other tests silent; RingBackTone switches the sound on for
        // itself.
        ZDOutgoingCallWindow::SetSoundEnabled(false);
        window = std::make_unique<ZDFavoritesWindow>(nullptr, &controller);
        // Takes over the ownership of each request at the moment it is sent.
        connect(window.get(), &ZDFavoritesWindow::SendRequest, this, [this](ZDRequestResponse* r) { requests.emplace_back(r); });
        // The numbers are padded to three digits, f000 to f299, so that order by text and order by
        // number are the same.
        ZDRequestResponseBuddyList list(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        for (int i = 0; i < 300; ++i)
            list.AddContact(Member(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Favorite %1").arg(i, 3, 10, QLatin1Char('0'))));
        window->ProcessInitialFavorites(&list);
        window->PrepareForShow(nullptr);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The row's right edge a few pixels from head 1's right edge (after the first show, which
        // places the window itself).
        const QPoint target(head1.right() - window->frameGeometry().width() - 4, head1.top() + 40);
        // QRect::right() is the last pixel inside: on a head 1280 px wide it is 1279, and a frame
        // 300 px wide would go to x = 975. The popover then has no room on the right and must open
        // to the left.
        window->move(target);
        // A move is a request to the window manager, so the new place is awaited and not assumed.
        QTRY_COMPARE_WITH_TIMEOUT(window->frameGeometry().topLeft(), target, 15000);
    }

    // The window goes first, then the objects it marked for deleteLater are really deleted, as no
    // event loop follows that would do it. The requests are freed last, when nothing of the window
    // is left to use them.
    void cleanupTestCase()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        requests.clear();
    }

    void ShowsMyContacts()
    {
        // The English text comes from the translator that main installs; without it the caption
        // would not read like this.
        QCOMPARE(window->CaptionLabel()->text(), QStringLiteral("MY CONTACTS: 300"));
        // The title shows the portal as host and port: the scheme and the closing slash of the
        // controller's address are gone.
        QVERIFY(window->windowTitle().endsWith(QStringLiteral("  - ann@example.com - portal.example:8443")));
        QCOMPARE(window->ListView()->count(), 300);
        QTest::qWait(200);
        Screenshot(Frame(window.get()), QStringLiteral("favorites-300"));
    }

    // Three letters typed by xdotool: one search with the text, sent after the pause.
    void TypingSendsOneSearch()
    {
        ZDSearchBarControl* bar = window->SearchBar();
        QVERIFY(ClickAt(bar->mapToGlobal(QPoint(bar->width() / 3, bar->height() / 2))));
        // Keys sent before the field has the focus would go to another widget or be lost.
        QTRY_VERIFY_WITH_TIMEOUT(bar->hasFocus(), 15000);
        QElapsedTimer typed;
        QVERIFY(Xdotool({"type", "--delay", "40", "fav"}));
        // xdotool returns when it has sent the last key, so the clock starts at about that moment.
        typed.start();
        QTRY_VERIFY_WITH_TIMEOUT(!Sent<ZDRequestResponseContactSearch>(ZD_REQUEST_TYPE_SEARCH_CONTACT).empty(), 15000);
        // The delay is logged and not compared, since a loaded machine stretches it.
        qInfo("search sent %lld ms after the last key (1300 expected)", typed.elapsed());
        // Longer than the 1300 ms pause, so a second search started by one of the earlier letters
        // would have arrived before the count is checked.
        QTest::qWait(1500);
        auto searches = Sent<ZDRequestResponseContactSearch>(ZD_REQUEST_TYPE_SEARCH_CONTACT);
        QCOMPARE(int(searches.size()), 1);
        QCOMPARE(searches[0]->searchText, QStringLiteral("fav"));
        auto* answer = new ZDRequestResponseContactSearch;
        // The answer carries the request's ID, which ties it to this search.
        answer->SetId(searches[0]->GetId());
        answer->searchText = QStringLiteral("fav");
        // The names contain markup and 280 further letters. The test checks their number; how they
        // are drawn is left to the screenshot.
        for (int i = 0; i < 5; ++i)
            answer->AddContact(Member(QStringLiteral("s%1").arg(i), QStringLiteral("<i>Found</i> %1 ").arg(i) + QString(280, QLatin1Char('x'))));
        answer->maxResults = answer->totalAtPortal = 5;
        window->OnResponse(answer);
        QCOMPARE(window->ListView()->count(), 5);
        QTest::qWait(200);
        Screenshot(Frame(window.get()), QStringLiteral("search-results"));
        // Cleared: the favorites again.
        QVERIFY(Xdotool({"key", "ctrl+a", "BackSpace"}));
        QTRY_VERIFY_WITH_TIMEOUT(!window->IsShowingSearchResults(), 15000);
        QCOMPARE(window->ListView()->count(), 300);
    }

    // The popover of a row at head 1's right edge opens to the row's left, inside head 1's area
    // and at least 20 px below its top; Esc and a click elsewhere close it.
    void PopoverPlacementFromTheXServer()
    {
        // The QPointer turns null when the popover is deleted, and that is how this test sees it
        // closed: a popover that is merely hidden would not pass.
        QPointer<ZDFavoritePopover> popover = OpenPopover();
        QVERIFY(popover);
        QTest::qWait(300);
        const QRect x = Frame(popover);
        // Despite its name this is the frame of the whole window; the row's own offset is added
        // where it is needed below.
        const QRect row = Frame(window.get());
        qInfo("popover at %d,%d %dx%d; window at %d,%d; head 1 %d,%d %dx%d", x.x(), x.y(), x.width(), x.height(), row.x(), row.y(),
              head1.x(), head1.y(), head1.width(), head1.height());
        const QPoint rowAt = RowAt(0)->mapToGlobal(QPoint(0, 0));
        qInfo("Qt: window %d,%d %dx%d, row at %d,%d width %d, popover %d,%d, anchors %d / %d", window->x(), window->y(),
              window->width(), window->height(), rowAt.x(), rowAt.y(), RowAt(0)->width(), popover->x(), popover->y(),
              popover->LeftMost().x(), popover->RightMost().x());
        QVERIFY(x.width() > 0);
        // Holds for the popover's whole rectangle, so no edge may leave the screen.
        QVERIFY(head1.contains(x));
        QVERIFY(x.top() >= head1.top() + 20);
        // The popover may reach less than 20 px into the row. With the window at x = 975 and the
        // row 10 px inside it, the popover's right edge has to stay below 1005.
        QVERIFY(x.right() < row.left() + RowAt(0)->mapTo(window.get(), QPoint(0, 0)).x() + 20);
        // Opened to the left of the row, the popover has its arrow on the right, towards the row.
        QVERIFY(!popover->IsArrowOnLeft());
        Screenshot(x.united(row), QStringLiteral("popover-left-of-row"));
        // A member's "Share screen upon connection" caption is drawn whole where its row has room
        // (it was cut to 200 px, "Share screen upon con…"): its ink reaches as far right as the
        // whole text, measured in the popover's caption font.
        if (const ZDContact* shownContact = popover->GetContact(); shownContact && shownContact->IsMember()) {
            const QString caption = QCoreApplication::translate("QTZD", "APP_STRINGS_ZUR_SHARE_SCREEN_UPON_CONNECTION");
            QFont font(QStringLiteral("Avenir LT Com"));
            font.setStyleStrategy(QFont::PreferAntialias);
            font.setPixelSize(16);
            font.setWeight(QFont::Light);
            const int whole = QFontMetrics(font).horizontalAdvance(caption);
            // The scan starts 40 px inside the content's left edge, taken as the start of the
            // caption, and covers the rows from 54 to 28 px above the content's height.
            const QRect c = popover->ContentRect();
            const int ch = c.bottom() - c.top();
            const int left = c.left() + 40;
            const QImage shown = popover->grab().toImage();
            int rightmost = -1;
            for (int y = ch - 54; y <= ch - 28; ++y)
                for (int x = left; x <= c.right(); ++x)
                    if (qAlpha(shown.pixel(x, y)) > 200 && qGray(shown.pixel(x, y)) < 170)
                        rightmost = qMax(rightmost, x);
            qInfo("share caption: whole %d px, ink to %d (from %d)", whole, rightmost, left);
            // A caption wider than its row may be cut, so it is compared only where it fits. With
            // left = 50 and a text of 240 px, ink has to reach x = 286; a text cut to 200 px would
            // end near 250. The 4 px allow for the last letter's side bearing and its smoothed
            // edge.
            if (whole < c.right() - left)
                QVERIFY2(rightmost >= left + whole - 4, qPrintable(QStringLiteral("%1 < %2").arg(rightmost).arg(left + whole - 4)));
        }
        QVERIFY(Xdotool({"key", "Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 15000);
        popover = OpenPopover();
        QVERIFY(popover);
        // A click into the search field elsewhere in the window.
        QVERIFY(ClickAt(window->SearchBar()->mapToGlobal(QPoint(20, window->SearchBar()->height() / 2))));
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 15000);
    }

    // "Connect directly" on a member: one direct call with the member's ID, the ring-back window
    // found by its name on the X server; a declined outcome (injected where the controller routes
    // answers) shows the notice.
    void CallFromThePopover()
    {
        // Opens on the first row again, so the call must carry that row's ID.
        QPointer<ZDFavoritePopover> popover = OpenPopover();
        QVERIFY(popover);
        QTest::qWait(200);
        ZDPopoverButton* direct = popover->SecondButton();
        QVERIFY(direct && direct->IsActive());
        QVERIFY(ClickAt(direct->mapToGlobal(QPoint(direct->width() / 2, direct->height() / 2))));
        QTRY_VERIFY_WITH_TIMEOUT(!Sent<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE).empty(), 15000);
        auto calls = Sent<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        // Action 1 is the direct call; joining a room, in the next test, is action 3.
        QCOMPARE(calls[0]->action, 1);
        // value(0) gives an empty contact when the list is empty, so the comparison fails instead
        // of reading past the end.
        QCOMPARE(calls[0]->contacts.value(0).entityID, RowAt(0)->GetContact()->entityID);
        QPointer<ZDOutgoingCallWindow> ring = window->OutgoingCallWindow();
        QVERIFY(ring);
        QVERIFY(QTest::qWaitForWindowExposed(ring));
        // xdotool prints one window ID in decimal on each line. The ring-back window's own ID has
        // to be among them, as other windows could have the same name.
        const QString found = QString::fromLatin1(ZDTestRun(QStringLiteral("xdotool"), {"search", "--name", "^Form$"}));
        QVERIFY(found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).contains(QString::number(ring->winId())));
        QTRY_VERIFY_WITH_TIMEOUT(ring->Button()->isVisible(), 15000);
        Screenshot(Frame(ring), QStringLiteral("ring-back"));
        auto* answer = new ZDRequestResponseCallJoinInvite;
        answer->SetId(calls[0]->GetId());
        answer->action = 1;
        // Outcome 1 is the refusal and leaves the window open with its notice. Outcome 3, used in
        // RingBackTone, closes it.
        answer->outcome = 1;
        window->OnResponse(answer);
        QCOMPARE(ring->GetState(), ZDOutgoingCallWindow::Declined);
        QVERIFY(ring->Text()->text().endsWith(QStringLiteral("has declined the call")));
        QTest::qWait(200);
        Screenshot(Frame(ring), QStringLiteral("declined"));
        QVERIFY(ClickAt(ring->Button()->mapToGlobal(QPoint(10, 10))));
        // The window may be deleted or hidden by its button; both count as closed.
        QTRY_VERIFY_WITH_TIMEOUT(!ring || !ring->isVisible(), 15000);
    }

    // The popover's room button joins the member's room; its star removes the favorite.
    void JoinAndStarFromThePopover()
    {
        QPointer<ZDFavoritePopover> popover = OpenPopover();
        QVERIFY(popover);
        // Copied, because the popover and its contact are gone by the time the ID is compared.
        const QString id = popover->GetContact()->entityID;
        ZDPopoverButton* join = popover->MainButton();
        QVERIFY(join && join->IsActive());
        // CallFromThePopover has already left a request of this type in the list, so the test
        // waits for the number to grow and not for a first entry.
        const size_t before = Sent<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE).size();
        QVERIFY(ClickAt(join->mapToGlobal(QPoint(join->width() / 2, join->height() / 2))));
        QTRY_VERIFY_WITH_TIMEOUT(Sent<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE).size() > before, 15000);
        auto* request = Sent<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE).back();
        QCOMPARE(request->action, 3);
        QCOMPARE(request->contacts.value(0).entityID, id);
        // Joining closes the popover without any further click.
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 15000);

        popover = OpenPopover();
        QVERIFY(popover);
        auto* star = popover->findChild<ZDImageButton*>(QStringLiteral("removeContactBtn"));
        QVERIFY(star && star->isVisible());
        QVERIFY(ClickAt(star->mapToGlobal(QPoint(star->width() / 2, star->height() / 2))));
        QTRY_VERIFY_WITH_TIMEOUT(!Sent<ZDRequestResponseAddRemoveFromFavorites>(ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES).empty(), 15000);
        auto* remove = Sent<ZDRequestResponseAddRemoveFromFavorites>(ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES).back();
        QCOMPARE(remove->mode, 2);
        QCOMPARE(remove->entityId, id);
        // The row disappears and the caption counts down as soon as the star is clicked, before
        // the portal has answered. The emptied list item stays until the answer, which is why the
        // item count is checked only after OnResponse.
        QTRY_VERIFY_WITH_TIMEOUT(!window->GetListContext()->GetRow(id), 15000);
        QCOMPARE(window->CaptionLabel()->text(), QStringLiteral("MY CONTACTS: 299"));
        // The portal's answer repopulates the list: the emptied item goes.
        auto* answer = new ZDRequestResponseAddRemoveFromFavorites;
        answer->SetId(remove->GetId());
        answer->mode = 2;
        answer->entityId = id;
        window->OnResponse(answer);
        QCOMPARE(window->ListView()->count(), 299);
        QTest::qWait(200);
        Screenshot(Frame(window.get()), QStringLiteral("favorite-removed"));
    }

    // The own room's lock button: the room-lock request, the spinner for 2 s, then enabled again.
    void LockTheOwnRoom()
    {
        // The first callable returns the ID that the room below has as its owner; this match makes
        // it the user's own room and gives the popover its lock button.
        ZDContact::SetSignedInUser({[] { return QStringLiteral("me"); }, [] { return QStringLiteral("ann"); }});
        ZDContact mine;
        mine.entityID = QStringLiteral("myroom");
        mine.displayName = QStringLiteral("Ann's room");
        mine.kind = ZDContact::KindRoom;
        mine.ownerID = QStringLiteral("me");
        mine.RoomStatus = ZDContact::RoomEmpty;
        mine.isInMyContacts = true;
        mine.orderingScheme = 1;
        mine.UpdateStatusTextAndIcon();
        ZDRequestResponseBuddyList list(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        list.AddContact(mine);
        list.AddContact(Member(QStringLiteral("f1"), QStringLiteral("Favorite 1")));
        // Replaces the 299 favorites left by the test before. The room has to come out as the
        // first row, because OpenPopover clicks that one.
        window->ProcessInitialFavorites(&list);
        QPointer<ZDFavoritePopover> popover = OpenPopover();
        QVERIFY(popover);
        QCOMPARE(popover->GetKind(), int(ZDFavoritePopover::KindMyRoom));
        ZDImageButton* lock = popover->LockButton();
        QVERIFY(lock && lock->isEnabled());
        QVERIFY(ClickAt(lock->mapToGlobal(QPoint(lock->width() / 2, lock->height() / 2))));
        QTRY_VERIFY_WITH_TIMEOUT(!Sent<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK).empty(), 15000);
        auto* request = Sent<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK).back();
        QCOMPARE(request->operation, 1);
        QVERIFY(request->locked);
        QCOMPARE(request->roomId, QStringLiteral("myroom"));
        // The button is disabled together with sending the request, so a second click cannot send
        // another one.
        QVERIFY(!lock->isEnabled());
        QElapsedTimer spinning;
        spinning.start();
        QTest::qWait(300);
        Screenshot(Frame(popover), QStringLiteral("own-room-locking"));
        // No answer is given to the request in this test: the button comes back by time alone.
        QTRY_VERIFY_WITH_TIMEOUT(lock->isEnabled(), 15000);
        qInfo("the lock button was busy for %lld ms (2000 expected)", spinning.elapsed());
        // The spinner has to end upright; a rotation left over would show the lock icon tilted.
        QCOMPARE(lock->DrawnRotation(), 0);
        QVERIFY(Xdotool({"key", "Escape"}));
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 15000);
        // The signed-in user is shared by all contacts of the process, so it is taken back before
        // the next test.
        ZDContact::SetSignedInUser({});
    }

    // The ring-back tone on the test's null sink while the window rings; silence within 200 ms
    // after the window closes (the call answered).
    void RingBackTone()
    {
        if (!g_sound)
            QSKIP("no private PulseAudio server (pulseaudio, pactl, parec): the ring-back tone is not recorded");
        const QString raw = g_sound->dir.filePath("ring.raw");
        QProcess recorder;
        // The raw samples go straight to the file without a header, so a sample's index is half
        // its byte offset and the file's length serves as a clock.
        recorder.setStandardOutputFile(raw);
        // The short latency keeps the file about 20 ms behind the sound. With a larger buffer the
        // file's length at the close would lie well before the real moment.
        recorder.start(QStringLiteral("parec"), {"--raw", "--latency-msec=20", "--process-time-msec=20", "--rate=16000",
                                                 "--channels=1", "--format=s16le", "--device=ring.monitor"});
        QVERIFY(recorder.waitForStarted());
        QTest::qWait(300);
        ZDOutgoingCallWindow::SetSoundEnabled(true);
        ZDContact callee = Member(QStringLiteral("tone"), QStringLiteral("Tone"));
        // Samples up to here were recorded before the call, so the search for the tone starts
        // after them.
        const int before = int(Samples(raw).size());
        window->OnCallDirect(&callee, false, false, false, false);
        QPointer<ZDOutgoingCallWindow> ring = window->OutgoingCallWindow();
        QVERIFY(ring && ring->IsTonePlaying());
        // The tone: 425 Hz for 1 s, then 3 s of silence, looping.
        QElapsedTimer waited;
        waited.start();
        int started = -1;
        // Takes the first sample above 2000, of at most 32768, as the start of the tone.
        while (started < 0 && waited.elapsed() < 15000) {
            QTest::qWait(20);
            const QVector<qint16> s = Samples(raw);
            for (int i = before; i < s.size() && started < 0; ++i)
                if (qAbs(int(s[i])) > 2000)
                    started = i;
        }
        QVERIFY2(started >= 0, "no tone recorded");
        QTest::qWait(250);
        // The number of samples recorded so far stands for the moment of the close.
        const int closedAt = int(Samples(raw).size());
        // Ringing just before the close, unless a loaded machine let the tone's second pass.
        const bool ringing = Peak(Samples(raw), closedAt - 1600, closedAt) > 2000;
        auto calls = Sent<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        auto* answer = new ZDRequestResponseCallJoinInvite;
        // The last call in the list is the one just placed; earlier tests left theirs before it.
        answer->SetId(calls.back()->GetId());
        answer->action = 1;
        answer->outcome = 3;
        window->OnResponse(answer);
        QVERIFY(!ring || !ring->isVisible());
        // Half a second recorded past the close: a starved recorder writes it late.
        QTRY_VERIFY_WITH_TIMEOUT(Samples(raw).size() > closedAt + 8000, 15000);
        const QVector<qint16> s = Samples(raw);
        recorder.terminate();
        recorder.waitForFinished();
        ZDOutgoingCallWindow::SetSoundEnabled(false);
        // 200 ms after the close (16 samples a millisecond) up to where the tone would still play.
        qInfo("tone from sample %d, closed at %d, peak after +200 ms %d", started, closedAt, Peak(s, closedAt + 3200, closedAt + 8000));
        QVERIFY(s.size() > closedAt + 8000);
        // The sink gives digital silence when nothing plays, so the peak is exactly 0. The length
        // is checked first, as an empty range would give 0 too.
        QCOMPARE(Peak(s, closedAt + 3200, closedAt + 8000), 0);
        // Silence proves the stop only while the tone would otherwise still sound. With the tone
        // from sample 5000 it would last to 21000: a close at 9500 is measured from 12700, inside
        // the tone. A close at 18000 is measured from 21200, where the pause of the loop is silent
        // anyway.
        if (!ringing || closedAt + 3200 >= started + 16000)
            qInfo("the close came after the tone's first second: its stop is not shown by this run");
    }
};

// The order matters: the environment, the display and the sound server have to be ready before
// QApplication connects. The objects are destroyed in reverse, so the application goes before the
// sound server and the desktop.
int main(int argc, char** argv)
{
    for (const char* tool : kTools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("SKIP: %s is not installed (scripts/install-deps installs it): the favorites window under X "
                        "is not tested\n",
                        tool);
            // Exit code 0, so a machine without the tools does not report a failed test.
            return 0;
        }
    QTemporaryDir home;
    // Settings are read from and written to a folder that is removed at the end, not the user's
    // own.
    setenv("XDG_CONFIG_HOME", home.path().toUtf8().constData(), 1);
    ZDTestXvfbDesktop desktop;
    // The tools are present at this point, so a desktop that does not start is a failure and not a
    // skip.
    if (!desktop.Start("1280x800x24", 120))
        return 1;
    // One Qt pixel is one X pixel from here on; the comparisons with xwininfo and the clicks
    // depend on it.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    SoundServer sound;
    if (sound.Start())
        g_sound = &sound;
    else
        std::printf("no private PulseAudio server: the ring-back tone is not recorded\n");
    QApplication app(argc, argv);
    QTranslator english;
    if (english.load(QString::fromUtf8(ZD_ENGLISH_QM)))
        QCoreApplication::installTranslator(&english);
    ZDFavoritesWindowXTest test;
    const int result = QTest::qExec(&test, argc, argv);
    // The server is a local of this function, so the pointer is cleared before it is destroyed.
    g_sound = nullptr;
    return result;
}

#include "ZDFavoritesWindowXTest.moc"
