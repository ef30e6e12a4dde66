// The list framework offscreen: the context's model hand-over, hover tracking across rows, the
// pad flag and frozen rows, the growth after the hover delay and the overlay's fade, and the
// flat and gradient backgrounds as painted.
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QPointer>
#include <QtTest>

#include "source/lists/ZDControlsListView.h"

namespace {

class Model : public ZDModel
{
public:
    int GetCount() const override { return 0; }
    void Clear() override {}
};

// Records the hooks the base calls.
class Context : public ZDControlsListViewContext
{
public:
    using ZDControlsListViewContext::ZDControlsListViewContext;
    QStringList calls;
    QList<bool> shownWhilePopulating;
    void PopulateView(bool keepRows) override
    {
        calls << QStringLiteral("PopulateView(%1)").arg(keepRows);
        shownWhilePopulating << listView->isVisible();
    }
    void ClearView() override { calls << QStringLiteral("ClearView"); }
    void ModelAttached() override { calls << QStringLiteral("ModelAttached"); }
};

class Row : public ZDControlsListViewBackgroundRowWidget
{
public:
    using ZDControlsListViewBackgroundRowWidget::ZDControlsListViewBackgroundRowWidget;

protected:
    void UpdateHoverCursor(bool) override {}
};

void Enter(QWidget* row)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &event);
}

void Leave(QWidget* row)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(row, &event);
}

QRgb PixelOf(QWidget* row, QPoint at)
{
    QImage image(row->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    row->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.pixel(at);
}

}  // namespace

class ZDListsTest : public QObject
{
    Q_OBJECT

    // A shown view of `count` background rows, inserted as a list context does.
    struct Fixture
    {
        ZDControlsListView view;
        QList<Row*> rows;
        explicit Fixture(int count)
        {
            view.resize(300, 400);
            for (int i = 0; i < count; ++i) {
                auto* row = new Row(&view);
                auto* item = new QListWidgetItem;
                item->setSizeHint(QSize(20, row->CollapsedHeight()));
                view.addItem(item);
                row->SetListWidgetItem(item);
                view.AddRowWidget(item, row);
                rows << row;
            }
            view.show();
        }
    };

private slots:
    void cleanup() { ZDControlsListViewRowWidget::FeccPadOpen = false; }

    void ContextHandsOverModels()
    {
        ZDControlsListView view;
        auto* context = new Context(&view);
        QCOMPARE(context->parent(), &view);
        context->RefreshView(true);  // no model: nothing
        context->SetModel(nullptr);
        QVERIFY(context->calls.isEmpty());
        Model first, second;
        context->SetModel(&first);
        QCOMPARE(context->calls, QStringList({"ClearView", "ModelAttached", "PopulateView(0)"}));
        context->calls.clear();
        context->SetModel(&first);  // already attached: the view is not repopulated
        QVERIFY(context->calls.isEmpty());
        context->RefreshView(true);
        context->RefreshView(false);
        context->SetModel(&second);
        QCOMPARE(context->calls, QStringList({"PopulateView(1)", "PopulateView(0)", "ClearView", "ModelAttached",
                                              "PopulateView(0)"}));
        QCOMPARE(context->GetModel(), &second);
        QCOMPARE(context->GetListView(), &view);
    }

    // A full population runs while the view is hidden (an item widget added to a shown list
    // lays the whole list out again); its place in the layout and the focus are kept.
    void FullPopulationHidesTheView()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new ZDControlsListView(&window);
        auto* below = new QLabel(QStringLiteral("below"), &window);
        layout->addWidget(view);
        layout->addWidget(below);
        window.resize(200, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        view->setFocus();
        QCOMPARE(QApplication::focusWidget(), view);
        const QRect place = below->geometry();
        auto* context = new Context(view);
        Model first, second;
        context->SetModel(&first);
        context->RefreshView(true);
        context->RefreshView(false);
        QCOMPARE(context->shownWhilePopulating, QList<bool>({false, true, false}));
        QVERIFY(view->isVisible());
        QVERIFY(!view->sizePolicy().retainSizeWhenHidden());
        QCOMPARE(QApplication::focusWidget(), view);
        QCoreApplication::processEvents();
        QCOMPARE(below->geometry(), place);
        // Nested, and on a hidden view: shown again only by the outermost end, and only if it was shown.
        view->BeginRepopulation();
        view->BeginRepopulation();
        view->EndRepopulation();
        QVERIFY(!view->isVisible());
        view->EndRepopulation();
        QVERIFY(view->isVisible());
        view->hide();
        view->BeginRepopulation();
        view->EndRepopulation();
        QVERIFY(!view->isVisible());
        view->EndRepopulation();  // unmatched: nothing
        QVERIFY(!view->isVisible());
    }

    // Entering B without a leave for A leaves only B lit; the pad flag, a frozen row and a row
    // that does not expand ignore the pointer as the table says.
    void HoverTracking_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("aHovering");
        QTest::addColumn<bool>("bHovering");
        QTest::addColumn<int>("bAlpha");
        QTest::newRow("plain") << "plain" << false << true << 255;
        QTest::newRow("pad open") << "pad" << false << false << 0;
        QTest::newRow("frozen") << "frozen" << true << false << 0;
        QTest::newRow("not expandable") << "fixed" << false << true << 0;
    }
    void HoverTracking()
    {
        QFETCH(QString, mode);
        QFETCH(bool, aHovering);
        QFETCH(bool, bHovering);
        QFETCH(int, bAlpha);
        Fixture f(2);
        Row* a = f.rows[0];
        Row* b = f.rows[1];
        if (mode != "pad")
            Enter(a);
        if (mode == "pad")
            ZDControlsListViewRowWidget::FeccPadOpen = true;
        if (mode == "frozen")
            b->SetFrozen(true);
        if (mode == "fixed")
            b->SetExpandable(false);
        QSignalSpy hovering(b, &ZDControlsListViewRowWidget::Hovering);
        Enter(b);
        QCOMPARE(a->IsHovering(), aHovering);
        QCOMPARE(b->IsHovering(), bHovering);
        QCOMPARE(b->Alpha(), bAlpha);
        QCOMPARE(hovering.count(), bHovering ? 1 : 0);
        QCOMPARE(b->IsExpansionPending(), bAlpha == 255);
        if (mode == "pad") {
            // Nothing leaves either while the pad is open.
            ZDControlsListViewRowWidget::FeccPadOpen = false;
            Enter(b);
            ZDControlsListViewRowWidget::FeccPadOpen = true;
            Leave(b);
            QVERIFY(b->IsHovering());
            QCOMPARE(b->ListWidgetItem()->sizeHint().height(), 30);
        }
    }

    void RowGrowsAfterTheDelayAndShrinksAtOnce()
    {
        Fixture f(2);
        Row* row = f.rows[0];
        QListWidgetItem* item = row->ListWidgetItem();
        Enter(row);
        QCOMPARE(row->Alpha(), 255);
        QCOMPARE(item->sizeHint().height(), 30);
        QTRY_COMPARE(item->sizeHint().height(), 60);
        QVERIFY(row->IsExpanded());
        QVERIFY(!row->IsExpansionPending());
        QTRY_COMPARE(f.view.visualItemRect(item).height(), 60);
        Leave(row);
        QCOMPARE(item->sizeHint().height(), 30);
        QTRY_COMPARE(row->Alpha(), 0);  // a 20 ms fade

        // Left before the delay: never grows, the overlay goes at once.
        Row* quick = f.rows[1];
        Enter(quick);
        Leave(quick);
        QVERIFY(!quick->IsExpansionPending());  // nothing left that could grow it
        QTRY_COMPARE(quick->Alpha(), 0);
        QCOMPARE(quick->ListWidgetItem()->sizeHint().height(), 30);
        QVERIFY(!quick->IsExpanded());
    }

    void ClearedRowsAreFrozen()
    {
        Fixture f(3);
        QList<QPointer<Row>> rows;
        for (Row* row : f.rows)
            rows << row;
        QListWidgetItem* other = new QListWidgetItem(QStringLiteral("no row"));
        f.view.addItem(other);  // an item without row widget is skipped
        Enter(rows[0]);  // its expansion timer is pending when the view is cleared
        QVERIFY(rows[0]->IsExpansionPending());
        f.view.ClearRows();
        QCOMPARE(f.view.count(), 0);
        // The items are gone, the rows wait for their deferred deletion: a timer that fires
        // now must not reach the deleted item (AddressSanitizer).
        QVERIFY(rows[0]);
        rows[0]->OnRowExpansionTimer();
        QVERIFY(!rows[0]->IsExpansionPending());
        for (const QPointer<Row>& row : rows)
            if (row) {
                QVERIFY(row->IsFrozen());
                const bool before = row->IsHovering();
                Enter(row);
                QCOMPARE(row->IsHovering(), before);
                Leave(row);
                QCOMPARE(row->IsHovering(), before);
            }
    }

    // Only rows that meet the viewport are shown, each over its item; scrolling, a hidden item,
    // a resize and a full population on a shown view keep that true; a row holding the focus
    // stays shown when it scrolls away.
    void RowsShownOnlyInView()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new ZDControlsListView(&window);
        layout->addWidget(view);
        window.resize(200, 10 * 30 + 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto fill = [&](int n) {
            view->BeginRepopulation();
            view->ClearRows();
            for (int i = 0; i < n; ++i) {
                auto* item = new QListWidgetItem(QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')));
                item->setSizeHint(QSize(20, 30));
                view->addItem(item);
                auto* row = new Row(view);
                row->SetListWidgetItem(item);
                view->AddRowWidget(item, row);
            }
            view->EndRepopulation();
        };
        // Every row shown exactly when its item meets the viewport, and then over the item.
        const auto check = [&](const char* where) {
            int shown = 0;
            for (int i = 0; i < view->count(); ++i) {
                QWidget* row = view->RowAt(i);
                const QRect rect = view->visualRect(view->indexFromItem(view->item(i)));
                const bool inView = rect.isValid() && rect.intersects(view->viewport()->rect());
                QVERIFY2(row->isVisible() == inView, qPrintable(QStringLiteral("%1: row %2").arg(where).arg(i)));
                if (inView) {
                    QVERIFY2(row->geometry().intersects(rect) && row->y() == rect.y(),
                             qPrintable(QStringLiteral("%1: row %2 at %3").arg(where).arg(i).arg(row->y())));
                    ++shown;
                }
            }
            QVERIFY2(shown > 0 && shown <= view->viewport()->height() / 30 + 2, qPrintable(QStringLiteral("%1: %2 shown").arg(where).arg(shown)));
        };
        fill(100);
        QCoreApplication::processEvents();
        check("filled");
        view->scrollToBottom();
        QCoreApplication::processEvents();
        check("at the bottom");
        QVERIFY(view->RowAt(99)->isVisible() && !view->RowAt(0)->isVisible());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() / 2);
        QCoreApplication::processEvents();
        check("half way");
        view->scrollToTop();
        view->item(1)->setHidden(true);
        QCoreApplication::processEvents();
        check("an item hidden");
        QVERIFY(!view->RowAt(1)->isVisible());
        view->item(1)->setHidden(false);
        window.resize(200, 20 * 30 + 20);
        QCoreApplication::processEvents();
        check("taller");
        // Rows added one by one to the shown view, then sorted the other way.
        for (int i = 100; i < 120; ++i) {
            auto* item = new QListWidgetItem(QStringLiteral("%1").arg(i));
            item->setSizeHint(QSize(20, 30));
            view->addItem(item);
            auto* row = new Row(view);
            row->SetListWidgetItem(item);
            view->AddRowWidget(item, row);
        }
        view->sortItems(Qt::DescendingOrder);
        QCoreApplication::processEvents();
        check("added and sorted");
        // The focus in a row keeps it shown while it scrolls away.
        QWidget* focused = view->RowAt(0);
        auto* field = new QLineEdit(focused);
        field->show();
        field->setFocus();
        QCoreApplication::processEvents();
        view->scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY(focused->isVisible());
        QCOMPARE(QApplication::focusWidget(), field);
        // A full population of a shown view shows the new rows in view.
        fill(50);
        QCoreApplication::processEvents();
        check("repopulated");
    }

    void Backgrounds()
    {
        Row row;
        row.resize(120, 30);
        // Flat: 240 under 210 at alpha 128.
        row.SetPaintMode(ZDControlsListViewBackgroundRowWidget::ZD_PAINT_FLAT);
        row.SetAlpha(0);
        QCOMPARE(PixelOf(&row, {60, 15}), qRgb(240, 240, 240));
        row.SetAlpha(255);
        QCOMPARE(PixelOf(&row, {60, 15}), qRgb(210, 210, 210));
        row.SetAlpha(128);
        const QRgb mixed = PixelOf(&row, {60, 15});
        QVERIFY2(std::abs(qRed(mixed) - 225) <= 1 && qRed(mixed) == qBlue(mixed), qPrintable(QString::number(mixed, 16)));
        // Gradient: the base stops from the top-left corner to the bottom-right one.
        row.SetPaintMode(ZDControlsListViewBackgroundRowWidget::ZD_PAINT_GRADIENT);
        row.SetAlpha(0);
        QVERIFY(std::abs(qRed(PixelOf(&row, {0, 0})) - 230) <= 1);
        QVERIFY(std::abs(qRed(PixelOf(&row, {119, 29})) - 240) <= 1);
        row.SetAlpha(255);
        QVERIFY(std::abs(qRed(PixelOf(&row, {0, 0})) - 200) <= 1);
        // Another mode paints nothing.
        row.SetPaintMode(7);
        QCOMPARE(PixelOf(&row, {60, 15}), qRgb(0, 0, 0));
        QCOMPARE(row.sizeHint(), QSize(120, 30));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ZDImageResourceManager cache;
    ZDListsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ZDListsTest.moc"
