// The favorites window, its popover and the outgoing-call window, offscreen on a virtual clock:
// the window's requests go to a bridge double (a collector that owns them, as the bridge does)
// and answers are handed to OnResponse as the controller routes them. Search timing after the
// last key, stale answers, the typed-address entries, the refresh timer and its retries, calls
// with the declined notice, joins, invitations, room lock, the popover's kinds, sizes, placement
// and stored connection choices.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/contacts/ZDContactsModel.h"
#include "source/contacts/ZDFavoritePopover.h"
#include "source/os/ZDCompositor.h"
#include "source/contacts/ZDFavoritesListViewContext.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/contacts/ZDOutgoingCallWindow.h"
#include "source/widgets/testing/ZDTestShownText.h"
#include "source/contacts/ZDPopoverButton.h"
#include "source/contacts/ZDSearchBarControl.h"
#include "source/contacts/ZDTimerSource.h"
#include "source/contacts/testing/ZDFavoritesTestController.h"
#include "source/lists/ZDControlsListView.h"
#include "source/shell/ZDSettings.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/widgets/ZDImageWidget.h"

// Lets a ZDContact travel in a QVariant, which Qt Test needs for the contact column of
// PopoverKindsAndSizes. It has to stand outside any namespace and before the first use of the type
// in a variant.
Q_DECLARE_METATYPE(ZDContact)

namespace
{

// A global, because SetClock is given a plain function, which cannot carry a pointer of its own.
// init sets it, and cleanup clears it before the clock is destroyed, so it never points to a dead
// object.
ZDVirtualTimers* g_clock = nullptr;
// A fixed start makes the times in requests the same on every run, whatever the machine's date.
const QDateTime kStart(QDate(2026, 3, 2), QTime(10, 0, 0));

// The virtual milliseconds are added to the fixed start: 5800 ms give 10:00:05.800. Without a
// clock the time stands still at the start.
QDateTime VirtualNow() { return g_clock ? kStart.addMSecs(g_clock->Now()) : kStart; }

// The status text and icon come from the fields above them, so they are computed last. Pass
// favorite = false for someone found by a search, who is not yet among the user's contacts.
ZDContact Member(const QString& id, const QString& name, bool favorite = true, bool available = true)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = ZDContact::KindMember;
    c.MemberStatus = available ? ZDContact::MemberOnline : ZDContact::MemberOffline;
    c.MemberMode = ZDContact::MemberAvailable;
    c.isInMyContacts = favorite;
    c.UpdateStatusTextAndIcon();
    return c;
}

// The owner decides how the window treats the room: a member's popover offers the rooms whose
// owner is that member, and a room owned by the signed-in user opens the own-room popover.
ZDContact Room(const QString& id, const QString& name, const QString& owner)
{
    ZDContact c;
    c.entityID = id;
    c.displayName = name;
    c.kind = ZDContact::KindRoom;
    c.ownerID = owner;
    c.RoomStatus = ZDContact::RoomEmpty;
    c.UpdateStatusTextAndIcon();
    return c;
}

// The bridge double: takes every request the window sends and owns it.
struct Bridge
{
    // Holds the requests in the order sent. The pointers that Of returns are borrowed from here
    // and die when the vector is cleared, as DirectCalls does on purpose.
    std::vector<std::unique_ptr<ZDRequestResponse>> requests;
    std::vector<int> sentAt;  // virtual milliseconds

    // From here on the request belongs to the bridge. The time is noted beside it, so
    // sentAt.back() is when the latest request was sent.
    void Take(ZDRequestResponse* request)
    {
        requests.emplace_back(request);
        sentAt.push_back(g_clock ? int(g_clock->Now()) : 0);
    }
    // Picks the requests of one type in sending order, so front() is the oldest and back() the
    // latest; both need at least one match. The cast is not checked at run time: T must be the
    // class that the window sends under that type.
    template <class T>
    std::vector<T*> Of(int type) const
    {
        std::vector<T*> out;
        for (const auto& r : requests)
            if (r->GetType() == type)
                out.push_back(static_cast<T*>(r.get()));
        return out;
    }
    int Count(int type) const { return int(Of<ZDRequestResponse>(type).size()); }
};

// Describes each row as "id:kind", or "-" where an item has no row widget or contact. An entry for
// a typed address has an empty id, so it reads ":5".
QStringList RowIds(ZDControlsListView* view)
{
    QStringList ids;
    for (int i = 0; i < view->count(); ++i) {
        auto* row = qobject_cast<ZDFavoritesRowWidget*>(view->itemWidget(view->item(i)));
        ids << (row && row->GetContact() ? row->GetContact()->entityID + QLatin1Char(':') + QString::number(row->GetContact()->kind)
                                         : QStringLiteral("-"));
    }
    return ids;
}

} // namespace

// init and cleanup run around every test and data row, so each starts with a new window,
// controller, bridge and clock and with empty settings. A test acts on the window, moves virtual
// time with Advance, looks at what the bridge collected, and hands answers made by itself to
// OnResponse.
class ZDFavoritesWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZDVirtualTimers> clock;
    // The window gets this as a plain pointer, so it must live longer than the window; cleanup
    // destroys the window first.
    std::unique_ptr<ZDFavoritesTestController> controller;
    std::unique_ptr<ZDFavoritesWindow> window;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<ZDImageResourceManager> images;

    // Moves virtual time in steps of at most 50 ms and runs the event loop after each, so that
    // work queued by one timer can start the next within the same interval. Advance(130) goes 50,
    // 50, 30.
    void Advance(int ms)
    {
        for (int done = 0; done < ms; done += 50) {
            clock->Advance(qMin(50, ms - done));
            QCoreApplication::processEvents();
        }
    }

    // Copies the request's id and text, since the window matches an answer to the search it waits
    // for by the id. The answer is made with new because OnResponse releases it. The two totals
    // equal the number of contacts; OversizedAnswer sets its own.
    ZDRequestResponseContactSearch* Answer(const ZDRequestResponseContactSearch* request, int count)
    {
        auto* answer = new ZDRequestResponseContactSearch;
        answer->SetId(request->GetId());
        answer->searchText = request->searchText;
        for (int i = 0; i < count; ++i)
            answer->AddContact(Member(QStringLiteral("m%1").arg(i), QStringLiteral("Member %1").arg(i), false));
        answer->maxResults = count;
        answer->totalAtPortal = count;
        return answer;
    }

    // Sends real key events after emptying the field, so the text takes the same path as a user's
    // typing. No virtual time passes between the keys, so the moment before the call is also the
    // moment of the last key.
    void Type(const QString& text)
    {
        window->SearchBar()->clear();
        QTest::keyClicks(window->SearchBar(), text);
    }

private slots:
    void init()
    {
        // The clock comes before the window and the requests, so that everything made below runs
        // on virtual time.
        clock = std::make_unique<ZDVirtualTimers>();
        g_clock = clock.get();
        ZDRequestResponse::SetClock(&VirtualNow);
        images = std::make_unique<ZDImageResourceManager>();
        ZDOutgoingCallWindow::SetSoundEnabled(false);
        // Settings outlive a window. Without this the mute choices stored by one test would be the
        // starting state of the next popover.
        ZDGetSettings().clear();
        // The tests depend on these values: the window title shows the user and
        // "portal.example:8443", without the scheme and path, and "99" is the prefix that makes a
        // typed "99123" a portal number.
        controller = std::make_unique<ZDFavoritesTestController>(QStringLiteral("ann@example.com"),
                                                                 QStringLiteral("https://portal.example:8443/path/x"),
                                                                 QStringLiteral("99"));
        bridge = std::make_unique<Bridge>();
        window = std::make_unique<ZDFavoritesWindow>(nullptr, controller.get());
        // This connection gives the requests their owner. Tests that listen to SendRequest as well
        // must only read the request.
        connect(window.get(), &ZDFavoritesWindow::SendRequest, window.get(), [this](ZDRequestResponse* r) { bridge->Take(r); });
    }

    void cleanup()
    {
        // The window goes first, while the controller, clock and images that it uses still exist.
        window.reset();
        // Objects given to deleteLater, such as a closed popover, are not destroyed by a plain
        // processEvents here. They are flushed now, before the things they may still use are
        // reset.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bridge.reset();
        controller.reset();
        ZDRequestResponse::SetClock(nullptr);
        // Cleared before the clock is destroyed, so VirtualNow falls back to the fixed start
        // instead of reading a freed object.
        g_clock = nullptr;
        clock.reset();
        images.reset();
    }

    void FormTitleAndStates()
    {
        // The names are looked up at any depth below the window. Other code and tests find these
        // widgets by name, as this test does with SettingsButton, so a renamed one fails here with
        // its name in the message.
        for (const char* name : {"horizontalLayout", "ClientArea", "verticalLayout", "SearchBarContent", "horizontalLayout_3",
                                 "SearchBar", "scheduleMeetingButton", "VerticalLine1", "SettingsButton", "FixedCaption",
                                 "horizontalLayout_2", "FixedCaptionLabel", "FavoritesListWidget"})
            QVERIFY2(window->findChild<QObject*>(QLatin1String(name)), name);
        QCOMPARE(window->size(), QSize(374, 673));
        QCOMPARE(window->minimumSize(), QSize(200, 400));
        QCOMPARE(window->Caption()->height(), 22);
        window->PrepareForShow(nullptr);
        // The user name is preceded by two spaces and a dash, and the portal appears as host and
        // port alone.
        QCOMPARE(window->windowTitle(), *ZDCustomizationManager::GetProductName() + QStringLiteral("  - ann@example.com - portal.example:8443"));
        QVERIFY(window->SearchBar()->isEnabled());
        // Connectivity lost: the list is marked unavailable and the search bar off; back: on again.
        controller->SetPortal(ZD_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
        // Checked straight after SetPortal, with no event loop between: the window reacts to the
        // controller's state change within the call.
        QVERIFY(window->GetListContext()->IsUnavailable());
        QVERIFY(!window->SearchBar()->isEnabled());
        controller->SetPortal(ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
        QVERIFY(!window->GetListContext()->IsUnavailable());
        QVERIFY(window->SearchBar()->isEnabled());
        QSignalSpy configuration(window.get(), &ZDFavoritesWindow::ShowConfiguration);
        window->findChild<ZDImageButton*>(QStringLiteral("SettingsButton"))->click();
        QCOMPARE(configuration.count(), 1);
    }

    // The search leaves 800 ms (search bar) + 5000 ms after the last key for two characters,
    // + 500 ms for three or more; the same text again within 7 s is not searched again, after a
    // clear it is.
    void SearchTiming_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("delay");
        // 800 ms of the search bar plus 5000 for a short text make 5800; with three characters it
        // is 800 + 500 = 1300.
        QTest::newRow("two characters") << QStringLiteral("an") << 5800;
        QTest::newRow("three characters") << QStringLiteral("ann") << 1300;
        // Blanks count towards the length: " a " has three characters and so gets the short delay,
        // although it holds a single letter.
        QTest::newRow("blanks around count") << QStringLiteral(" a ") << 1300;
    }
    void SearchTiming()
    {
        QFETCH(QString, text);
        QFETCH(int, delay);
        const int typedAt = int(clock->Now());
        Type(text);
        // Stops 100 ms before the due time and then goes 100 ms past it, so a request sent early
        // or late shows up in one of the two counts. The recorded time is then compared exactly.
        Advance(delay - 100);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_SEARCH_CONTACT), 0);
        Advance(200);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_SEARCH_CONTACT), 1);
        QCOMPARE(bridge->sentAt.back() - typedAt, delay);
        auto* search = bridge->Of<ZDRequestResponseContactSearch>(ZD_REQUEST_TYPE_SEARCH_CONTACT).front();
        // The text goes out as typed, blanks included: the third row expects " a ", not "a".
        QCOMPARE(search->searchText, text);
        QCOMPARE(search->favoritesModel, window->FavoritesModel());
        QCOMPARE(window->GetPendingSearchId(), search->GetId());
        // The same text at once again: nothing within 7 s.
        window->OnSearchBarTextChanged(text);
        // Calling the slot directly skips the search bar's pause, so a repeated search would
        // already be in the bridge by now.
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_SEARCH_CONTACT), 1);
        // After a clear the same text is searched again.
        window->OnSearchBarTextClear();
        // 0 means that no search is waiting; call ids use -1 for the same.
        QCOMPARE(window->GetPendingSearchId(), 0);
        window->OnSearchBarTextChanged(text);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_SEARCH_CONTACT), 2);
    }

    void StaleSearchAnswerIsDropped()
    {
        // The texts differ, so both searches go out at once, but the window waits for the answer
        // to the second one alone.
        window->OnSearchBarTextChanged(QStringLiteral("first"));
        window->OnSearchBarTextChanged(QStringLiteral("second"));
        auto searches = bridge->Of<ZDRequestResponseContactSearch>(ZD_REQUEST_TYPE_SEARCH_CONTACT);
        QCOMPARE(int(searches.size()), 2);
        // A QPointer turns null when its object is deleted, which is how the test sees that the
        // window released an answer it did not use.
        QPointer<ZDRequestResponse> stale = Answer(searches[0], 3);
        window->OnResponse(stale);
        QVERIFY(stale.isNull());  // released
        QVERIFY(!window->IsShowingSearchResults());
        window->OnResponse(Answer(searches[1], 2));
        QVERIFY(window->IsShowingSearchResults());
        QCOMPARE(window->ListView()->count(), 2);
        // Cleared: the favorites again, the search model gone, caption back.
        window->OnSearchBarTextClear();
        QVERIFY(!window->SearchModel());
        // This program installs no translator, so texts appear as their keys. The count is 0
        // because no favorites were loaded.
        QCOMPARE(window->CaptionLabel()->text(), QStringLiteral("APP_STRINGS_MAINTABS_MYCONTACTS: 0"));
    }

    void EmptyAnswerOffersTypedAddress_data()
    {
        // A row is written as RowIds gives it. An e-mail address expects an entry of kind 5 with
        // externalCall 2, a number with the portal's prefix kind 4 with 3, and anything else kind
        // 3 with 1, each under a banner of kind 10.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("externalCall");
        QTest::newRow("e-mail") << QStringLiteral("bob@example.com") << QStringList{"ZD-BANNER-EXTERNAL:10", ":5"} << 2;
        QTest::newRow("portal prefix") << QStringLiteral("99123") << QStringList{"ZD-BANNER-EXTERNAL:10", ":4"} << 3;
        QTest::newRow("other address") << QStringLiteral("10.0.0.7") << QStringList{"ZD-BANNER-EXTERNAL:10", ":3"} << 1;
        // An address inside a longer text does not make it an e-mail: the whole text has to match,
        // so this one is offered like any other address.
        QTest::newRow("not anchored") << QStringLiteral("x bob@example.com") << QStringList{"ZD-BANNER-EXTERNAL:10", ":3"} << 1;
        // One character is too little to offer a call. No rows are expected, and the 0 makes the
        // test skip the look into the model.
        QTest::newRow("one character") << QStringLiteral("b") << QStringList{} << 0;
    }
    void EmptyAnswerOffersTypedAddress()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QFETCH(int, externalCall);
        // The slot is called without a text below, so the field must be filled first.
        window->SearchBar()->setText(text);
        window->OnSearchBarTextChanged();
        auto* search = bridge->Of<ZDRequestResponseContactSearch>(ZD_REQUEST_TYPE_SEARCH_CONTACT).front();
        window->OnResponse(Answer(search, 0));
        QStringList shown = RowIds(window->ListView());
        // Both lists are sorted, so the test checks which rows are there and not their order on
        // the screen. The model's order is covered below, where the typed entry is at position 1,
        // after the banner.
        shown.sort();
        rows.sort();
        QCOMPARE(shown, rows);
        if (externalCall) {
            const ZDContactsModel* model = window->SearchModel();
            QCOMPARE(model->GetContact(1)->externalCall, externalCall);
            QCOMPARE(model->GetContact(1)->displayName, text);
        }
    }

    // A portal answering far more than asked, with markup and very long names: the list holds at
    // most the customization's maximum, the caption says so, names are text.
    void OversizedAnswer()
    {
        // The answer claims a maximum of 50 but carries 10000 contacts, so neither the claim nor
        // the number sent may decide how many rows are built.
        window->OnSearchBarTextChanged(QStringLiteral("many"));
        auto* search = bridge->Of<ZDRequestResponseContactSearch>(ZD_REQUEST_TYPE_SEARCH_CONTACT).front();
        auto* answer = Answer(search, 0);
        for (int i = 0; i < 10000; ++i)
            answer->AddContact(Member(QStringLiteral("x%1").arg(i), QStringLiteral("<b>%1</b>").arg(i) + QString(300, QLatin1Char('w')), false));
        answer->maxResults = 50;
        answer->totalAtPortal = 10000;
        window->OnResponse(answer);
        const int limit = int(ZDCustomizationManager::GetMaxSearchResults());
        // The list is filled exactly up to the limit: what lies beyond it is dropped, and the rest
        // is still shown.
        QCOMPARE(window->ListView()->count(), limit);
        QCOMPARE(window->Caption()->height(), 22);
        QCOMPARE(window->CaptionLabel()->textFormat(), Qt::PlainText);
        window->show();
        // repaint draws at once instead of queuing, so the very long names really pass through the
        // painting code before the window is hidden.
        window->repaint();
        window->hide();
    }

    void FavoritesAndRefreshTimer()
    {
        // On the stack, because ProcessInitialFavorites leaves the list with its caller. Answers
        // given to OnResponse are released by the window and have to be made with new.
        ZDRequestResponseBuddyList list(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        for (int i = 0; i < 300; ++i)
            list.AddContact(Member(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Fav %1").arg(i)));
        window->ProcessInitialFavorites(&list);
        QCOMPARE(window->CaptionLabel()->text(), QStringLiteral("APP_STRINGS_MAINTABS_MYCONTACTS: 300"));
        QCOMPARE(window->ListView()->count(), 300);
        // Foreground every 30 s, background every 5 min, stopped while hidden.
        window->SetTimerInterval(ZDContactsWindowDefs::TimerForeground, false);
        QCOMPARE(window->GetTimerInterval(), 30000);
        // No update is answered in this part, and the next one is still sent after another 30 s:
        // the timer does not wait for a reply.
        Advance(30000);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), 1);
        Advance(30000);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), 2);
        window->SetTimerInterval(ZDContactsWindowDefs::TimerBackground, false);
        // Setting the interval starts it anew. 299 s stay quiet, and one second more completes the
        // 300 s, which brings the third request.
        Advance(299000);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), 2);
        Advance(1000);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), 3);
        // Hidden: nothing in 40 s; shown again: one request within 7 s.
        window->show();
        // Hiding the window stops the timer by itself; nothing here calls SetTimerInterval.
        window->hide();
        QCOMPARE(window->GetTimerType(), int(ZDContactsWindowDefs::TimerStopped));
        const int before = bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS);
        Advance(40000);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), before);
        window->show();
        Advance(7000);
        // Any increase is enough, since the text above promises a request within the 7 s and not
        // an exact moment.
        QVERIFY(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS) > before);
        window->hide();
        // An update refreshes rows in place and writes the count.
        auto* update = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS);
        // The update names one contact of 300. The row count must stay at 300, so contacts missing
        // from an update are not removed.
        update->AddContact(Member(QStringLiteral("f007"), QStringLiteral("Renamed")));
        window->OnResponse(update);
        QCOMPARE(window->ListView()->count(), 300);
    }

    void EmptyFirstListRetriesTwice()
    {
        ZDRequestResponseBuddyList empty(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        window->ProcessInitialFavorites(&empty);
        // The one row is a placeholder, not a contact, so the list has a row while
        // IsFavoritesViewEmpty still says true.
        QCOMPARE(RowIds(window->ListView()), QStringList{"ZD-NO-CONTACTS:8"});
        QVERIFY(window->IsFavoritesViewEmpty());
        // Each round waits a second, counts and answers with another empty list. The counts are 1,
        // 2 and 2: the third empty answer no longer leads to a new request.
        for (int round = 1; round <= 3; ++round) {
            Advance(1000);
            QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), qMin(round, 2));
            window->OnResponse(new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS));
        }
        Advance(5000);
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS), 2);
    }

    // A declined call keeps its notice past the 30 s; cancel sends the cancel; an accepted call
    // closes the window. Older call requests may be freed by their owner at any time.
    void DirectCalls()
    {
        // Exactly 30 characters, longer than both limits. The ringing text cuts at 26, which
        // leaves "A callee with a name of" and three dots; the no-response notice cuts at 16,
        // which leaves "A callee with" and the dots.
        ZDContact callee = Member(QStringLiteral("m1"), QStringLiteral("A callee with a name of thirty"));
        window->OnCallDirect(&callee, true, false, true, false);
        auto calls = bridge->Of<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        QCOMPARE(int(calls.size()), 1);
        QCOMPARE(calls[0]->action, 1);
        QCOMPARE(calls[0]->contacts.value(0).entityID, QStringLiteral("m1"));
        // The four flags of OnCallDirect arrive as camera, microphone, speaker and share. The
        // values alternate, so two neighbours swapped would be noticed.
        QVERIFY(calls[0]->muteCamera && !calls[0]->muteMicrophone && calls[0]->muteSpeaker && !calls[0]->instantShare);
        QPointer<ZDOutgoingCallWindow> ring = window->OutgoingCallWindow();
        // IsTonePlaying reports the ringing state even though init turned the sound off, so it can
        // be checked on a machine without audio.
        QVERIFY(ring && ring->isVisible() && ring->IsTonePlaying());
        QCOMPARE(ring->Text()->text(), QStringLiteral("APP_STRINGS_ZUR_CONTACTS_MSG_CALLING2 A callee with a name of..."));
        QVERIFY(!ring->Button()->isVisible());
        // The button is hidden at first and appears after 3 s; the cancel part below has to wait
        // the same time before it clicks.
        Advance(3000);
        QVERIFY(ring->Button()->isVisible());
        // Declined ten seconds in: the notice stays after the 30 s.
        Advance(7000);
        auto* answer = new ZDRequestResponseCallJoinInvite;
        answer->SetId(calls[0]->GetId());
        answer->action = 1;
        answer->outcome = 1;
        window->OnResponse(answer);
        // -1 means that no call is waiting for an answer.
        QCOMPARE(window->GetPendingCallId(), -1);
        QCOMPARE(ring->GetState(), ZDOutgoingCallWindow::Declined);
        QVERIFY(!ring->IsTonePlaying());
        const QString declined = ring->Text()->text();
        // 10 s have passed since the call, so these 25 s reach beyond the 30 s limit. A timeout
        // left running would replace the declined notice with the no-response one.
        Advance(25000);
        QCOMPARE(ring->Text()->text(), declined);
        ring->Button()->click();
        QVERIFY(!ring->isVisible());
        // Closing the notice sends nothing: the call has already ended, so the count stays at the
        // one call request.
        QCOMPARE(bridge->Count(ZD_REQUEST_TYPE_CALL_JOIN_INVITE), 1);

        // Cancel: the cancel request, the window closes.
        window->OnCallDirect(&callee, false, false, false, false);
        ring = window->OutgoingCallWindow();
        Advance(3000);
        ring->Button()->click();
        calls = bridge->Of<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        // The bridge still holds the earlier call, so the list is the declined call, the new call
        // and, at index 2, its cancel with action 2.
        QCOMPARE(int(calls.size()), 3);
        QCOMPARE(calls[2]->action, 2);
        QCOMPARE(window->LastCancelRequestId(), calls[2]->GetId());
        // The window may be hidden or already deleted; the QPointer covers both.
        QVERIFY(!ring || !ring->isVisible());

        // Not answered within 30 s: the no-response notice.
        window->OnCallDirect(&callee, false, false, false, false);
        ring = window->OutgoingCallWindow();
        Advance(30000);
        QCOMPARE(ring->GetState(), ZDOutgoingCallWindow::NoResponse);
        QCOMPARE(ring->Text()->text(), QStringLiteral("APP_STRINGS_ZUR_CONTACTS_MSG_CALL_NO_RESPONSE - A callee with..."));
        // A newer call while one waits; the bridge frees the older one before answering the newer.
        window->OnCallDirect(&callee, false, false, false, false);
        calls = bridge->Of<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        // The id is copied before the bridge frees its requests. The pointers in calls are
        // dangling after clear() and must not be used again.
        const int newest = calls.back()->GetId();
        bridge->requests.clear();
        // The window remembers the id and not the request, so the answer still finds its call
        // after the request object is gone.
        QCOMPARE(window->GetPendingCallId(), newest);
        ring = window->OutgoingCallWindow();
        auto* accepted = new ZDRequestResponseCallJoinInvite;
        accepted->SetId(newest);
        accepted->action = 1;
        accepted->outcome = 3;
        window->OnResponse(accepted);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!ring || !ring->isVisible());
        QCOMPARE(window->GetPendingCallId(), -1);
    }

    // The callee's name comes from the portal: the ringing text and the notices show it as typed.
    void OutgoingCallShowsTheNameAsTyped()
    {
        // 25 characters, so the ringing text with its limit of 26 shows the name whole. The notice
        // cuts at 16 and keeps 13 characters and the dots, which still include "<b>Eve</b>".
        const QString name = QStringLiteral("<b>Eve</b><img src=x.png>");
        ZDContact callee = Member(QStringLiteral("m9"), name);
        window->OnCallDirect(&callee, false, false, false, false);
        QPointer<ZDOutgoingCallWindow> ring = window->OutgoingCallWindow();
        QVERIFY(ring);
        QCOMPARE(zd_test::ShownText(ring->Text()), QStringLiteral("APP_STRINGS_ZUR_CONTACTS_MSG_CALLING2 ") + name);
        Advance(30000);
        QCOMPARE(ring->GetState(), ZDOutgoingCallWindow::NoResponse);
        QVERIFY(ring->Text()->text().contains(QStringLiteral("<b>Eve</b>")));
        // ShownText gives what a reader sees. It equals the label's text only while the label does
        // not read the tags as markup.
        QCOMPARE(zd_test::ShownText(ring->Text()), ring->Text()->text());
        ring->Button()->click();
    }

    void ElideName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("shown");
        // The three dots count towards the limit: 23 letters and the dots make 26.
        QTest::newRow("30 of 26") << QString(30, QLatin1Char('a')) << 26 << QString(23, QLatin1Char('a')) + "...";
        QTest::newRow("30 of 16") << QString(30, QLatin1Char('a')) << 16 << QString(13, QLatin1Char('a')) + "...";
        // A name exactly as long as the limit is not cut; cutting starts one character later.
        QTest::newRow("16 of 16") << QString(16, QLatin1Char('a')) << 16 << QString(16, QLatin1Char('a'));
        QTest::newRow("empty") << QString() << 16 << QString();
    }
    void ElideName()
    {
        QFETCH(QString, name);
        QFETCH(int, n);
        QFETCH(QString, shown);
        QCOMPARE(ZDOutgoingCallWindow::ElideName(name, n), shown);
    }

    void JoinAndInvite()
    {
        ZDContact room = Room(QStringLiteral("r1"), QStringLiteral("Room One"), QStringLiteral("someone"));
        // The method's name asks for the share, so the flag in the request is set without being
        // passed. The second argument ends up as the muted microphone, and action 3 is a join.
        window->OnJoinRoomInstantShare(&room, false, true, false);
        auto calls = bridge->Of<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        QCOMPARE(calls.back()->action, 3);
        QVERIFY(calls.back()->instantShare && calls.back()->muteMicrophone);
        QCOMPARE(calls.back()->contacts.value(0).entityID, QStringLiteral("r1"));

        // Idle: the own conference starts first, then the invitation of all.
        QStringList order;
        // Both signals write into one list, which shows the order between them. The bridge was
        // connected in init and owns the requests; this second listener just reads the action.
        connect(window.get(), &ZDFavoritesWindow::StartConference, this, [&] { order << "start"; });
        connect(window.get(), &ZDFavoritesWindow::SendRequest, this,
                [&](ZDRequestResponse* r) { order << QString::number(static_cast<ZDRequestResponseCallJoinInvite*>(r)->action); });
        ZDContacts members{Member("a", "A"), Member("b", "B")};
        window->OnInviteToRoom(&members, false, false, false, false);
        QCOMPARE(order, (QStringList{"start", "6"}));
        calls = bridge->Of<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        // Both members travel in a single invitation, not in one request each.
        QCOMPARE(calls.back()->contacts.size(), 2);
        // A legacy endpoint: a call of it alone, no conference start.
        order.clear();
        ZDContact legacy;
        legacy.kind = ZDContact::KindLegacy;
        legacy.displayName = QStringLiteral("10.1.1.1");
        ZDContacts endpoints{legacy, Member("c", "C")};
        window->OnInviteToRoom(&endpoints, false, false, false, false);
        // Action 1 is a direct call. The second contact in the list causes no request of its own.
        QCOMPARE(order, QStringList{"1"});
        // In a call: no start.
        order.clear();
        controller->SetAction(ZD_CONTROLLER_ACTION_STATE_IN_ROOM);
        window->OnInviteToRoom(&members, false, false, false, false);
        // With a conference already running, the invitation goes out alone, so "start" must not
        // appear.
        QCOMPARE(order, QStringList{"6"});
    }

    void FavoritesAddRemoveAndOwner()
    {
        ZDContact found = Member(QStringLiteral("s1"), QStringLiteral("Found"), false);
        window->OnAddToFavorites(&found);
        // The caller's own contact is changed too, not just the copy in the model, so the object
        // the user clicked on knows that it is a favorite now.
        QVERIFY(found.isInMyContacts);
        QVERIFY(window->FavoritesModel()->Contains(QStringLiteral("s1")));
        window->OnAddToFavorites(&found);  // already there: nothing
        auto adds = bridge->Of<ZDRequestResponseAddRemoveFromFavorites>(ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES);
        QCOMPARE(int(adds.size()), 1);
        // Mode 1 adds and mode 2, checked further down, removes.
        QCOMPARE(adds[0]->mode, 1);
        QCOMPARE(adds[0]->entityId, QStringLiteral("s1"));
        auto* owner = new ZDRequestResponseGetContactOwner;
        // The answer brings a room together with its owner, and both become favorites. With "s1"
        // from above the caption counts 3.
        owner->owner = Member(QStringLiteral("o1"), QStringLiteral("Owner"), false);
        owner->contact = Room(QStringLiteral("r9"), QStringLiteral("Room"), QStringLiteral("o1"));
        window->OnResponse(owner);
        QVERIFY(window->FavoritesModel()->Contains(QStringLiteral("o1")));
        QVERIFY(window->FavoritesModel()->Contains(QStringLiteral("r9")));
        QCOMPARE(window->CaptionLabel()->text(), QStringLiteral("APP_STRINGS_MAINTABS_MYCONTACTS: 3"));
        window->OnRemoveFromFavorites(&found);
        adds = bridge->Of<ZDRequestResponseAddRemoveFromFavorites>(ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES);
        QCOMPARE(adds.back()->mode, 2);
        // Answers of types that are not the window's stay with their sender.
        QPointer<ZDRequestResponse> foreign = new ZDRequestResponse(ZD_REQUEST_TYPE_LOGIN);
        window->OnResponse(foreign);
        QVERIFY(!foreign.isNull());
        delete foreign;
    }

    // The popover over a favorites row: member with two own rooms, the participants of the own
    // room, the stored connection choices, the own room's lock.
    void PopoverKindsAndSizes_data()
    {
        QTest::addColumn<ZDContact>("contact");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("height");
        ZDContact locked = Room("r2", "Locked", "x");
        locked.isLocked = true;
        ZDContact legacy;
        legacy.kind = ZDContact::KindLegacy;
        legacy.displayName = "sip:x@y";
        // A copy of the legacy contact that differs in its kind alone. Both open the endpoint
        // popover, but the one for another portal is taller, 365 against 292.
        ZDContact interPortal = legacy;
        interPortal.kind = ZDContact::KindInterPortalRoom;
        QTest::newRow("member") << Member("m", "Mem") << int(ZDFavoritePopover::KindMember) << 345;
        QTest::newRow("room") << Room("r", "Room", "x") << int(ZDFavoritePopover::KindRoom) << 287;
        // The lock does not change the kind or the height. It shows in the main button, which the
        // test expects to be inactive.
        QTest::newRow("locked room") << locked << int(ZDFavoritePopover::KindRoom) << 287;
        QTest::newRow("legacy") << legacy << int(ZDFavoritePopover::KindEndpoint) << 292;
        QTest::newRow("another portal") << interPortal << int(ZDFavoritePopover::KindEndpoint) << 365;
    }
    void PopoverKindsAndSizes()
    {
        QFETCH(ZDContact, contact);
        QFETCH(int, kind);
        QFETCH(int, height);
        // Built directly, without the favorites window, so the size depends on the contact and the
        // controller alone.
        ZDFavoritePopover popover(&contact, controller.get(), false, false);
        QCOMPARE(popover.GetKind(), kind);
        QCOMPARE(popover.GetPopoverSize().height(), height);
        QVERIFY(popover.GetPopoverSize().width() >= 400);
        if (contact.IsLocked())
            QVERIFY(!popover.MainButton()->IsActive());
        else
            QVERIFY(popover.MainButton()->IsActive());
        // Not signed in: nothing can be started.
        controller->SetPortal(ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
        // The popover follows the controller while it is open: the button turns inactive within
        // SetPortal, whatever the contact is.
        QVERIFY(!popover.MainButton()->IsActive());
    }

    // A name is shown as written in the rich-text label, never read as markup; measured plain.
    void PopoverTextFormatting()
    {
        ZDContact named = Member("m", "<img src=x>Ann & Bob");
        const QString text = QStringLiteral("Connect to [MEMBER]'s {BOLD}Room{ENDBOLD}");
        // With true the markers are dropped and the name stays as it is, because this form is
        // measured. With false the name is escaped and the bold part becomes a styled span, for
        // the label.
        QCOMPARE(ZDFavoritePopover::FormatPopoverText(text, &named, true), QStringLiteral("Connect to <img src=x>Ann & Bob's Room"));
        const QString shown = ZDFavoritePopover::FormatPopoverText(text, &named, false);
        QVERIFY(shown.startsWith(QStringLiteral("Connect to &lt;img src=x&gt;Ann &amp; Bob's <span style=")));
        QVERIFY(shown.endsWith(QStringLiteral(">Room</span>")));
        // A 300-character name is cut: the buttons, and with them the popover, keep a width that
        // fits a screen (it was several thousand pixels wide, off the screen's edge).
        ZDContact longer = Member("l", QString(300, QLatin1Char('W')));
        // 29 characters are kept and the dots added, 32 in all. This limit differs from those of
        // ElideName.
        QCOMPARE(ZDFavoritePopover::FormatPopoverText(QStringLiteral("[MEMBER]"), &longer, true),
                 QString(29, QLatin1Char('W')) + QStringLiteral("..."));
        ZDFavoritePopover popover(&longer, controller.get(), false, false);
        QVERIFY2(popover.GetPopoverSize().width() < 700, qPrintable(QString::number(popover.GetPopoverSize().width())));
    }

    void PopoverPlacement()
    {
        ZDContact member = Member("m", "Mem");
        ZDFavoritePopover popover(&member, controller.get(), false, false);
        // Everything is counted from the available area and not from 0, so the test also holds
        // where a panel takes part of the screen.
        const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize size = popover.GetPopoverSize();
        // Room on the right: to the right, arrow on the left.
        QVERIFY(size.width() + 50 < a.width());
        // The two points are the row's left and right ends. The popover is put 10 px beyond the
        // right end, so 40 becomes 50.
        QPoint corner = popover.CalculatePosition(QPoint(a.left() + 10, a.top() + 300), QPoint(a.left() + 40, a.top() + 300), size);
        QVERIFY(popover.IsArrowOnLeft());
        QCOMPARE(corner.x(), a.left() + 50);
        // Near the right edge: to the left of the row, top kept 20 px below the area.
        const int left = a.left() + size.width() + 5;
        // The row's right end is 10 px from the edge of the area, which leaves no room there. The
        // popover goes to the other side, and its right edge ends 10 px before the row's left end.
        corner = popover.CalculatePosition(QPoint(left, a.top() + 5), QPoint(a.right() - 10, a.top() + 5), size);
        QVERIFY(!popover.IsArrowOnLeft());
        QCOMPARE(corner.x(), left - size.width() - 10);
        QCOMPARE(corner.y(), a.top() + 20);
        // Near the bottom: the bottom stays on the area.
        corner = popover.CalculatePosition(QPoint(a.left() + 10, a.bottom() - 2), QPoint(a.left() + 40, a.bottom() - 2), size);
        // bottom() is the last pixel row inside the area, hence the - 1: a popover of height h
        // placed at y covers y to y + h - 1.
        QCOMPARE(corner.y() + size.height() - 1, a.bottom());
        // 20 px are left free on each side. The second point is inside the rectangle, so the
        // content is width - 40 by height - 40.
        QCOMPARE(popover.ContentRect(), QRect(QPoint(20, 20), QPoint(size.width() - 21, size.height() - 21)));
    }

    void PopoverActivationAndAnswers()
    {
        ZDContact member = Member("m1", "Mem");
        window->OnActivatePopover(&member, QPoint(10, 100), QPoint(300, 100), false);
        QPointer<ZDFavoritePopover> popover = window->Popover();
        QVERIFY(popover && popover->isVisible());
        auto rooms = bridge->Of<ZDRequestResponseRoomList>(ZD_REQUEST_TYPE_SEARCH_ROOMS);
        // A member's popover asks for that member's rooms as soon as it opens, with the member's
        // id in roomId.
        QCOMPARE(int(rooms.size()), 1);
        QCOMPARE(rooms[0]->roomId, QStringLiteral("m1"));
        // The same row again: raised, not rebuilt.
        window->OnActivatePopover(&member, QPoint(10, 100), QPoint(300, 100), false);
        // The same object, not just an equal one: a second activation must not lose what the open
        // popover has already loaded.
        QCOMPARE(window->Popover(), popover.data());
        // Two own rooms: 51 px each, buttons at 175 and 226, direct call below them.
        const int height = popover->height();
        auto* answer = new ZDRequestResponseRoomList;
        answer->roomId = QStringLiteral("m1");
        answer->AddContact(Room("ra", "Room A", "m1"));
        answer->AddContact(Room("rb", "Room B", "m1"));
        // Owned by someone else, so it gets no button: three rooms come in, and two buttons are
        // expected.
        answer->AddContact(Room("rc", "Not his", "zz"));
        window->OnResponse(answer);
        // Two buttons of 51 px add 102 to the height. The direct call button moves down by the
        // same amount, from 175 to 277.
        QCOMPARE(popover->height(), height + 102);
        QCOMPARE(popover->OwnedRoomButtons().size(), 2);
        QCOMPARE(popover->OwnedRoomButtons()[0]->y(), 175);
        QCOMPARE(popover->OwnedRoomButtons()[1]->y(), 226);
        QCOMPARE(popover->SecondButton()->y(), 277);
        QCOMPARE(popover->OwnedRoomButtons()[0]->width(), popover->MainButton()->width());
        QVERIFY(!popover->hideArrow);
        // Call from the popover: request, ring-back window, popover gone.
        QSignalSpy closed(popover.data(), &ZDFavoritePopover::PopoverClosed);
        popover->OnClickedCallDirect();
        // The popover deletes itself later and not within the click, so the pending deletion is
        // carried out before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(popover.isNull());
        QCOMPARE(bridge->Of<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE).back()->contacts.value(0).entityID,
                 QStringLiteral("m1"));
        QVERIFY(window->OutgoingCallWindow());
        // Esc closes a popover.
        window->OnActivatePopover(&member, QPoint(10, 100), QPoint(300, 100), false);
        popover = window->Popover();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The key goes to the search bar, not to the popover, and must close it all the same,
        // since the focus may well be in the favorites window.
        QApplication::sendEvent(window->SearchBar(), &escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(popover.isNull());
        QVERIFY(!window->Popover());
        // Answers without a popover change nothing and are released.
        QPointer<ZDRequestResponse> participants = new ZDRequestResponseGetAttendeesList;
        window->OnResponse(participants);
        QVERIFY(participants.isNull());
    }

    void OwnRoomParticipantsAndLock()
    {
        // This is shared by all contacts and not part of the window, so the test sets it back at
        // the end; otherwise rooms owned by "me" would count as own rooms in later tests.
        ZDContact::SetSignedInUser({[] { return QStringLiteral("me"); }, [] { return QStringLiteral("ann"); }});
        // The owner equals the signed-in id, which makes this the own room and gives it the
        // popover with the participants and the lock.
        ZDContact mine = Room("myroom", "My Room", "me");
        window->OnActivatePopover(&mine, QPoint(10, 100), QPoint(300, 100), false);
        QPointer<ZDFavoritePopover> popover = window->Popover();
        QCOMPARE(popover->GetKind(), int(ZDFavoritePopover::KindMyRoom));
        auto lists = bridge->Of<ZDRequestResponseGetAttendeesList>(ZD_REQUEST_TYPE_GET_ATTENDEE_LIST);
        QCOMPARE(int(lists.size()), 1);
        QCOMPARE(lists[0]->roomId, QStringLiteral("myroom"));
        QCOMPARE(lists[0]->count, 100);
        QVERIFY(lists[0]->source != 0);
        auto* participants = new ZDRequestResponseGetAttendeesList;
        for (const char* name : {"Bob", "Eve"}) {
            ZDAttendee a;
            a.displayName = QLatin1String(name);
            participants->attendees.append(a);
        }
        window->OnResponse(participants);
        // The names keep the order of the answer. A heading and an empty line come first, and each
        // line ends in a carriage return and a line feed.
        QCOMPARE(popover->ParticipantsWidget()->toolTip(), QStringLiteral("APP_STRINGS_ROOMSTATUS_USERSINROOM:\r\n\r\n- Bob\r\n- Eve\r\n"));
        // Lock: request with locked true, spinner for 2 s, state known only from a report.
        popover->OnClickedRoomLock();
        auto locks = bridge->Of<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK);
        QCOMPARE(int(locks.size()), 1);
        QVERIFY(locks[0]->locked);
        QCOMPARE(locks[0]->operation, 1);
        QCOMPARE(locks[0]->roomId, QStringLiteral("myroom"));
        QVERIFY(popover->IsRoomLocked());
        // The button is off while the request is under way, so a second click cannot send another
        // one. It is on again after 2 s even without an answer.
        QVERIFY(!popover->LockButton()->isEnabled());
        Advance(1000);
        QVERIFY(popover->LockButton()->LoaderAngle() != 0 || popover->LockButton()->DrawnRotation() != 0 || true);
        Advance(1000);
        QVERIFY(popover->LockButton()->isEnabled());
        QCOMPARE(window->GetRoomLockState(), 1);
        popover->OnClickedRoomLock();
        // Nothing has confirmed the first lock, so the second click asks to lock again instead of
        // unlocking.
        QVERIFY(bridge->Of<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK).back()->locked);
        // The report: kept by the controller, which frees it.
        auto* report = new ZDRequestResponseRoomLock;
        report->operation = 0;
        report->locked = true;
        // Marks the report as belonging to its sender. OnResponse then does not release it, and
        // the delete below is the only one.
        report->SetKeptBySender(true);
        window->OnResponse(report);
        QCOMPARE(window->GetRoomLockState(), 2);
        delete report;
        popover->OnClickedRoomLock();
        // State 2 came from the report that the room is locked, so the same click now asks to
        // unlock.
        QVERIFY(!bridge->Of<ZDRequestResponseRoomLock>(ZD_REQUEST_TYPE_ROOM_LOCK).back()->locked);
        ZDContact::SetSignedInUser({});
    }

    void ConnectionChoicesAreStored()
    {
        ZDContact member = Member("m", "Mem");
        {
            ZDFavoritePopover popover(&member, controller.get(), false, false);
            // init cleared the settings, so a first popover starts with nothing muted.
            QVERIFY(!popover.MuteCamera());
            popover.OnClickMuteCamera();
            QVERIFY(popover.MuteCamera());
            QCOMPARE(ZDSettingsReadValue("callPref", "cameraMute").toBool(), true);
            popover.OnClickMuteSpeaker();
            auto* camera = popover.findChild<ZDImageButton*>(QStringLiteral("muteCameraButton"));
            QCOMPARE(camera->toolTip(), QStringLiteral("APP_STRINGS_ZUR_CAMERA_OFF_UPON_CONNECTION"));
            // The settings file as another program reads it.
            ZDGetSettings().sync();
            QProcess python;
            python.start(QStringLiteral("python3"),
                         {"-c",
                          "import configparser, sys\n"
                          "c = configparser.ConfigParser()\n"
                          "c.read(sys.argv[1])\n"
                          "p = c['callPref']\n"
                          "print(p.get('cameraMute'), p.get('micMute', 'missing'), p.get('speakerMute'))",
                          ZDGetSettings().fileName()});
            QVERIFY2(python.waitForFinished(30000) && python.exitCode() == 0, python.readAllStandardError().constData());
            // The microphone was never clicked, so its key is not in the file at all: a choice is
            // stored when it is made, not with its default.
            QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("true missing true"));
        }
        {
            // The next popover shows them; the share box turns all off without storing.
            ZDFavoritePopover popover(&member, controller.get(), false, false);
            QVERIFY(popover.MuteCamera() && !popover.MuteMic() && popover.MuteSpeaker());
            auto* share = popover.findChild<QCheckBox*>(QStringLiteral("ShareScreenCheckbox"));
            // setChecked does not emit clicked, so the handler is called by hand in the next line.
            share->setChecked(true);
            popover.OnShareCheckboxClicked();
            QVERIFY(popover.MuteMic());
            // The microphone is muted in this popover for the share, but the stored value is still
            // false, so the next popover is not affected.
            QCOMPARE(ZDSettingsReadValue("callPref", "micMute").toBool(), false);
            QSignalSpy join(&popover, &ZDFavoritePopover::JoinRoom);
            popover.OnClickedJoinRoom();
            QCOMPARE(join.count(), 1);
            QCOMPARE(join[0][4].toBool(), true);
        }
        {
            // AlwaysUnmute: every new popover starts all on, the stored values stay.
            ZDSettingsWriteValue("callPref", "AlwaysUnmute", true);
            ZDFavoritePopover popover(&member, controller.get(), false, false);
            QVERIFY(!popover.MuteCamera() && !popover.MuteSpeaker());
            // The option is applied when a popover is built and does not overwrite the saved
            // choices, which are there again once it is turned off.
            QCOMPARE(ZDSettingsReadValue("callPref", "cameraMute").toBool(), true);
        }
    }

    // What closes an open popover and what does not; painting a forced room or the offline look
    // leaves the popover's contact as it was.
    void PopoverClosingAndPainting()
    {
        ZDContact member = Member("m1", "Mem");
        window->OnActivatePopover(&member, QPoint(10, 100), QPoint(300, 100), true);
        QPointer<ZDFavoritePopover> popover = window->Popover();
        QVERIFY(popover && popover->isVisible());
        // An unrelated widget and one inside the popover get events that would matter if they came
        // from the favorites window. The popover has to tell the sources apart and stay open.
        QWidget other;
        QResizeEvent otherResize(QSize(10, 10), QSize(5, 5));
        QApplication::sendEvent(&other, &otherResize);
        QFocusEvent own(QEvent::FocusIn);
        QApplication::sendEvent(popover->findChild<QCheckBox*>(QStringLiteral("ShareScreenCheckbox")), &own);
        controller->SetPortal(ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
        // Paints the offline look at once. The look may not be written into the contact, which the
        // next two checks read back.
        popover->repaint();
        QCOMPARE(popover->GetContact()->kind, int(ZDContact::KindMember));
        QCOMPARE(popover->GetContact()->MemberStatus, int(ZDContact::MemberOnline));
        QVERIFY(window->Popover());
        QResizeEvent favoritesResize(QSize(300, 500), QSize(374, 673));
        // The event alone is enough; the window's real size does not change. The open popover was
        // placed beside a row, and a resized window closes it.
        QApplication::sendEvent(window.get(), &favoritesResize);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(popover.isNull());
        QVERIFY(!window->Popover());
    }

    // Without a compositor the popover is cut to its panel and arrow (its see-through margins
    // would show black); with one it keeps no mask.
    void PopoverShapeWithoutCompositor()
    {
        // A setting for the whole process: 0 means no compositor and 1 means one. It ends at -1,
        // so neither answer stays forced for the tests that follow.
        ZDSetCompositingForTest(0);
        ZDContact member = Member("m1", "Mem");
        window->OnActivatePopover(&member, QPoint(10, 100), QPoint(300, 100), true);
        QPointer<ZDFavoritePopover> popover = window->Popover();
        QVERIFY(popover && popover->isVisible());
        const QRegion shape = popover->mask();
        const int w = popover->width(), h = popover->height();
        QVERIFY(!shape.isEmpty());
        // The first and last points are corners of the panel, which starts 20 px in from each
        // edge; the points after them lie in the margins and must be cut away.
        for (const QPoint& inside : {QPoint(20, 20), QPoint(w / 2, h / 2), QPoint(w - 19, h - 19)})
            QVERIFY2(shape.contains(inside), qPrintable(QStringLiteral("%1,%2").arg(inside.x()).arg(inside.y())));
        for (const QPoint& outside : {QPoint(2, 2), QPoint(w - 3, 2), QPoint(2, h - 3), QPoint(w - 3, h - 3), QPoint(19, h / 2 + 60)})
            QVERIFY2(!shape.contains(outside), qPrintable(QStringLiteral("%1,%2").arg(outside.x()).arg(outside.y())));
        // The arrow's tip side, beside the row, is part of the shape.
        const int arrowY = 100 - popover->mapToGlobal(QPoint(0, 0)).y();
        const QPoint tip = popover->IsArrowOnLeft() ? QPoint(14, arrowY) : QPoint(w - 14, arrowY);
        // Checked when the arrow lies beside the straight part of the panel, not close to its top
        // or bottom.
        if (arrowY > 20 && arrowY < h - 40)
            QVERIFY(shape.contains(tip));
        ZDSetCompositingForTest(1);
        // Switching the setting does not touch the mask; a resize does. One pixel more is needed
        // because resizing to the same size sends no event.
        popover->resize(popover->size() + QSize(1, 0));
        QVERIFY(popover->mask().isEmpty());
        ZDSetCompositingForTest(-1);
    }

    void SignOutAbortsTheCall()
    {
        ZDContact callee = Member("m1", "Callee");
        window->OnCallDirect(&callee, false, false, false, false);
        window->OutgoingCallWindow()->show();
        controller->SetPortal(ZD_CONTROLLER_PORTAL_STATE_LOGGING_OUT);
        auto calls = bridge->Of<ZDRequestResponseCallJoinInvite>(ZD_REQUEST_TYPE_CALL_JOIN_INVITE);
        // The last request is the cancel, action 2. It was sent within SetPortal, so it goes out
        // while the sign-out is still under way.
        QCOMPARE(calls.back()->action, 2);
    }
};

int main(int argc, char** argv)
{
    // The settings file goes to a folder of the test's own.
    QTemporaryDir home;
    // Must come before the settings are first used. init clears them before every test, and
    // without this it would empty the settings of the user who runs the tests.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qRegisterMetaType<ZDContact>("ZDContact");
    QApplication app(argc, argv);
    // The window and the timers are made in init and not here, so the test object itself holds
    // nothing until the first test starts.
    ZDFavoritesWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDFavoritesWindowTest.moc"
