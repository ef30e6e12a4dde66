/*
 * Shows a list whose rows are widgets, keeping only the rows in view (and the one with the focus)
 * shown, so that long lists stay cheap. A context fills the view from its model and brackets a
 * full refill with BeginRepopulation() and EndRepopulation(), between which a visible view stays
 * hidden. Rows report a hover through a signal, and the view answers by switching the hover off in
 * its other rows. Background rows turn hover into an overlay's alpha and, after a delay, into a
 * taller size hint on their list item, which makes the list lay out again and place its rows anew.
 */
#include "source/lists/ZDControlsListView.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QMutexLocker>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

namespace {

constexpr int kExpansionDelayMs = 250;
constexpr int kFadeMs = 20;

}  // namespace

// --- ZDControlsListView ------------------------------------------------------------------------

ZDControlsListView::ZDControlsListView(QWidget* parent) : QListWidget(parent) {}

void ZDControlsListView::AddRowWidget(QListWidgetItem* item, ZDControlsListViewRowWidget* row)
{
    connect(row, &ZDControlsListViewRowWidget::Hovering, this, &ZDControlsListView::OnHovering);
    // The view takes ownership here, and setItemWidget() itself shows the row, so the hide below
    // has to come after it.
    setItemWidget(item, row);
    // While the view is hidden the row waits hidden (cheap then) for the layout that places the
    // rows in view: showing the view would otherwise show every row at once.
    if (!isVisible())
        row->hide();
}

// Stands in for the base class's pass, which would show the widget of each item that is not
// hidden, in view or not.
void ZDControlsListView::updateEditorGeometries()
{
    PlaceRowsInViewport();
}

void ZDControlsListView::showEvent(QShowEvent* event)
{
    QListWidget::showEvent(event);
    // Rows that waited hidden are placed before anything paints.
    executeDelayedItemsLayout();
    PlaceRowsInViewport();
}

// Scrolling brings in rows that an earlier pass left hidden, so they have to be shown and placed
// at each step.
void ZDControlsListView::scrollContentsBy(int dx, int dy)
{
    QListWidget::scrollContentsBy(dx, dy);
    PlaceRowsInViewport();
}

void ZDControlsListView::PlaceRowsInViewport()
{
    const QRect area = viewport()->rect();
    QWidget* focused = QApplication::focusWidget();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QWidgetList leaving;
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* entry = item(i);
        QWidget* row = itemWidget(entry);
        if (!row)
            continue;
        const QModelIndex index = indexFromItem(entry);
        // Viewport coordinates: with 30-pixel rows, one at y = -40 ends at -11, misses an area
        // starting at 0 and gets hidden. If it holds the focus it stays shown, since hiding it
        // would take the focus away from the user.
        option.rect = visualRect(index);
        // As the item view places its index widgets: a hidden item's row hides.
        const bool inView = option.rect.isValid() &&
                            (option.rect.intersects(area) || (focused && (focused == row || row->isAncestorOf(focused))));
        if (!inView) {
            // isHidden() tells whether the row itself was hidden, not whether a parent is, so the
            // test also holds while the view is not on screen.
            if (!row->isHidden())
                leaving << row;
            continue;
        }
        row->show();
        if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index))
            delegate->updateEditorGeometry(row, option, index);
    }
    // Hidden after the walk: a hide may move the focus, which may change the rows.
    for (QWidget* row : std::as_const(leaving))
        row->hide();
}

// Null for an index out of range, for an item without a widget and for a widget of another type;
// callers have to test the result.
ZDControlsListViewRowWidget* ZDControlsListView::RowAt(int index) const
{
    QListWidgetItem* entry = item(index);
    return entry ? qobject_cast<ZDControlsListViewRowWidget*>(itemWidget(entry)) : nullptr;
}

// The rows are frozen first because after clear() RowAt() no longer finds them, while an expansion
// timer of theirs may still fire.
void ZDControlsListView::ClearRows()
{
    for (int i = 0; i < count(); ++i)
        if (ZDControlsListViewRowWidget* row = RowAt(i))
            row->SetFrozen(true);
    clear();
}

// Calls may nest, and only the outermost pair hides and shows: Begin, Begin, End, End counts 1, 2,
// 1, 0. A view that was not visible at the outermost call is just counted and is not shown at the
// end.
void ZDControlsListView::BeginRepopulation()
{
    if (repopulating++ > 0 || !isVisible())
        return;
    QSizePolicy policy = sizePolicy();
    retainedSize = policy.retainSizeWhenHidden();
    // Has to be set before hide(), or the surrounding layout would give the view's space to its
    // neighbours during the refill.
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    QWidget* focused = QApplication::focusWidget();
    // Hiding takes the focus from the view and its children, so it is noted first; a focus
    // elsewhere is left alone.
    focusBeforeRepopulation = focused && (focused == this || isAncestorOf(focused)) ? focused : nullptr;
    hide();
    hiddenForRepopulation = true;
}

void ZDControlsListView::EndRepopulation()
{
    if (repopulating == 0 || --repopulating > 0 || !hiddenForRepopulation)
        return;
    hiddenForRepopulation = false;
    show();
    if (focusBeforeRepopulation) {
        focusBeforeRepopulation->setFocus();
        focusBeforeRepopulation = nullptr;
    }
    // Restored only after show(), so that the space is held for as long as the view is hidden.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(retainedSize);
    setSizePolicy(policy);
}

// This cannot loop: SetHovering(false) does not emit Hovering, only SetHovering(true) does.
void ZDControlsListView::OnHovering(ZDControlsListViewRowWidget* rowWidget)
{
    for (int i = 0; i < count(); ++i) {
        ZDControlsListViewRowWidget* row = RowAt(i);
        if (row && row != rowWidget)
            row->SetHovering(false);
    }
}

// --- ZDControlsListViewContext -----------------------------------------------------------------

ZDControlsListViewContext::ZDControlsListViewContext(ZDControlsListView* view) : QObject(view), listView(view) {}

// A null model or the current one changes nothing. ClearView() runs while model is still the old
// one, ModelAttached() once it is the new one and before any row is filled in.
void ZDControlsListViewContext::SetModel(ZDModel* newModel)
{
    if (!newModel || newModel == model)
        return;
    ClearView();
    model = newModel;
    ModelAttached();
    listView->BeginRepopulation();
    PopulateView(false);
    listView->EndRepopulation();
}

// With keepRows the view stays on screen and keeps its focus; otherwise it is hidden for the
// refill.
void ZDControlsListViewContext::RefreshView(bool keepRows)
{
    if (!model)
        return;
    if (keepRows) {
        PopulateView(true);
        return;
    }
    listView->BeginRepopulation();
    PopulateView(false);
    listView->EndRepopulation();
}

// --- ZDControlsListViewRowWidget ---------------------------------------------------------------

ZDControlsListViewRowWidget::ZDControlsListViewRowWidget(QWidget* parent) : ZDWidget(parent) {}

QSize ZDControlsListViewRowWidget::sizeHint() const
{
    return QSize(100, 30);
}

void ZDControlsListViewRowWidget::SetHovering(bool on)
{
    hovering = on;
    if (on)
        emit Hovering(this);
    OnHoverChanged(on);
}

void ZDControlsListViewRowWidget::OnHoverChanged(bool)
{
    repaint();
}

void ZDControlsListViewRowWidget::OnResize(int, int) {}

void ZDControlsListViewRowWidget::OnAlphaChanged()
{
    repaint();
}

void ZDControlsListViewRowWidget::enterEvent(QEnterEvent*)
{
    // Enter and leave are both ignored in these states, so the row keeps the hover state it had.
    if (frozen || FeccPadOpen)
        return;
    hovering = true;
    emit Hovering(this);
    OnHoverChanged(true);
}

void ZDControlsListViewRowWidget::leaveEvent(QEvent*)
{
    if (frozen || FeccPadOpen)
        return;
    hovering = false;
    OnHoverChanged(false);
}

void ZDControlsListViewRowWidget::resizeEvent(QResizeEvent*)
{
    OnResize(width(), height());
}

// --- ZDControlsListViewBackgroundRowWidget -----------------------------------------------------

ZDControlsListViewBackgroundRowWidget::ZDControlsListViewBackgroundRowWidget(QWidget* parent)
    : ZDControlsListViewRowWidget(parent)
{
    baseStops = {{0.0, QColor(230, 230, 230)}, {1.0, QColor(240, 240, 240)}};
    hoverStops = {{0.0, QColor(200, 200, 200)}, {1.0, QColor(210, 210, 210)}};
    alpha = 0;
    OnAlphaChanged();
}

ZDControlsListViewBackgroundRowWidget::~ZDControlsListViewBackgroundRowWidget()
{
    QMutexLocker locker(&lock);
    delete expansionTimer;
    expansionTimer = nullptr;
    // A running fade holds a pointer to this widget; it must not outlive it.
    if (animation)
        delete animation.data();
}

QSize ZDControlsListViewBackgroundRowWidget::sizeHint() const
{
    return QSize(120, 30);
}

void ZDControlsListViewBackgroundRowWidget::SetAlpha(int value)
{
    alpha = value;
    OnAlphaChanged();
}

void ZDControlsListViewBackgroundRowWidget::StartAlphaAnimation(int from, int to, int milliseconds)
{
    auto* fade = new QPropertyAnimation(this, "alpha");
    fade->setStartValue(from);
    fade->setEndValue(to);
    fade->setDuration(milliseconds);
    animation = fade;
    // The fade deletes itself when it ends or is stopped, so stop() is all that callers need to do
    // before starting another.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Hovering shows the full overlay at once and arms the 250 ms timer; leaving collapses the row and
// removes the overlay.
void ZDControlsListViewBackgroundRowWidget::OnHoverChanged(bool on)
{
    if (frozen || !expandable)
        return;
    if (on) {
        delete expansionTimer;
        // Without a parent the timer belongs to this row alone, which is why each path that drops
        // it deletes it by hand.
        expansionTimer = new QTimer;
        expansionTimer->setSingleShot(true);
        expansionTimer->setInterval(kExpansionDelayMs);
        connect(expansionTimer, &QTimer::timeout, this, &ZDControlsListViewBackgroundRowWidget::OnRowExpansionTimer);
        // A fade-out still running would overwrite the full overlay.
        if (animation)
            animation->stop();
        alpha = 255;
        OnAlphaChanged();
        repaint();
        expansionTimer->start();
        // Stays false until the timer fires. Leaving after 100 ms therefore uses a duration of 0,
        // which jumps straight to alpha 0, while leaving after 400 ms fades for 20 ms.
        expanded = false;
    } else {
        delete expansionTimer;
        expansionTimer = nullptr;
        if (listItem)
            listItem->setSizeHint(QSize(20, collapsedHeight));
        // Every other row of the view hears this at each hover: one that is dark already and
        // not fading has nothing to fade.
        if (alpha == 0 && !animation)
            return;
        if (animation)
            animation->stop();
        StartAlphaAnimation(255, 0, expanded ? kFadeMs : 0);
    }
}

void ZDControlsListViewBackgroundRowWidget::OnRowExpansionTimer()
{
    QMutexLocker locker(&lock);
    // A cleared view has deleted its items already while its rows wait for their deferred
    // deletion: a frozen row's item must not be touched.
    if (frozen) {
        if (expansionTimer)
            expansionTimer->deleteLater();
        expansionTimer = nullptr;
        return;
    }
    // The new height and the fade-in from 0 start together, so the overlay reappears on the row as
    // it grows.
    if (listItem)
        listItem->setSizeHint(QSize(20, expandedHeight));
    // Deleted later: this slot runs inside the timer's own signal.
    if (expansionTimer)
        expansionTimer->deleteLater();
    expansionTimer = nullptr;
    expanded = true;
    if (animation)
        animation->stop();
    StartAlphaAnimation(0, 255, kFadeMs);
}

void ZDControlsListViewBackgroundRowWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.save();
    // The gradients span the whole row, not just the exposed part, so that a partial repaint
    // yields the same colours. Alpha 0 leaves the base alone, 51 mixes in a fifth of the overlay
    // and 255 covers the base.
    if (paintMode == ZD_PAINT_GRADIENT) {
        const QRect area = rect();
        QLinearGradient base(area.topLeft(), area.bottomRight());
        base.setStops(baseStops);
        painter.setOpacity(1.0);
        painter.fillRect(area, base);
        QLinearGradient overlay(area.topLeft(), area.bottomRight());
        overlay.setStops(hoverStops);
        painter.setOpacity(alpha / 255.0);
        painter.fillRect(area, overlay);
    } else if (paintMode == ZD_PAINT_FLAT) {
        const QRect area = event->rect();
        painter.fillRect(area, QBrush(flatColor, Qt::SolidPattern));
        // Here the alpha goes into the colour itself instead of the painter's opacity, with the
        // same blending.
        flatHoverColor.setAlpha(alpha);
        painter.fillRect(area, QBrush(flatHoverColor, Qt::SolidPattern));
    }
    painter.restore();
}
