// The list framework the participants list and the contacts lists share: a QListWidget whose
// items each carry a row widget (ZDControlsListView), the glue between a ZDModel and such a view
// (ZDControlsListViewContext), the row base with its hover tracking (ZDControlsListViewRowWidget)
// and the row base that paints a flat or gradient background with a hover overlay and grows the
// row after a hover delay (ZDControlsListViewBackgroundRowWidget). GUI thread only.
#pragma once

#include <QColor>
#include <QGradientStops>
#include <QListWidget>
#include <QMutex>
#include <QPointer>

#include "source/lists/ZDModel.h"
#include "source/widgets/ZDImage.h"

class QPropertyAnimation;
class QTimer;
class ZDControlsListViewRowWidget;

class ZDControlsListView : public QListWidget
{
    Q_OBJECT

public:
    explicit ZDControlsListView(QWidget* parent = nullptr);

    // Connects the row's Hovering to OnHovering and installs the row on the item, which must
    // already be in the view.
    void AddRowWidget(QListWidgetItem* item, ZDControlsListViewRowWidget* row);
    // Freezes every row (so nothing reacts to the pointer while they go), then clears the view.
    void ClearRows();
    // The row widget an item carries, or null.
    ZDControlsListViewRowWidget* RowAt(int index) const;
    // Around the making of many rows: an item widget added to a shown list lays the whole list
    // out again (quadratic in the rows), so a shown view is hidden meanwhile, keeping its place
    // in its layout, and shown again by the matching EndRepopulation. Calls nest.
    void BeginRepopulation();
    void EndRepopulation();

public slots:
    // Every other row of the view stops hovering: a row whose leave event was lost does not stay lit.
    void OnHovering(ZDControlsListViewRowWidget* rowWidget);

protected:
    // Only the rows that meet the viewport (and one holding the focus) are shown and placed; the
    // others stay hidden. Each shown child widget costs every geometry change of its siblings a
    // walk over the shown ones, so a list of thousands of shown rows lays out in quadratic time;
    // rows outside the viewport are clipped away anyway. Both run after every layout and scroll.
    void updateEditorGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;

private:
    void PlaceRowsInViewport();

    int repopulating = 0;
    bool hiddenForRepopulation = false;
    bool retainedSize = false;
    QPointer<QWidget> focusBeforeRepopulation;  // the focus, when it was in the view
};

class ZDControlsListViewContext : public QObject
{
    Q_OBJECT

public:
    // A child of the view: the view's destruction ends the context.
    explicit ZDControlsListViewContext(ZDControlsListView* listView);

    // Nothing for a null model or the one already attached; otherwise ClearView, store,
    // ModelAttached, PopulateView(false). A full population runs between the view's
    // BeginRepopulation and EndRepopulation.
    void SetModel(ZDModel* model);
    // PopulateView(keepRows) when a model is attached.
    void RefreshView(bool keepRows);
    ZDModel* GetModel() const { return model; }
    ZDControlsListView* GetListView() const { return listView; }

    // Fills the view from the model; keepRows brings existing rows up to date instead of
    // starting from an empty view.
    virtual void PopulateView(bool keepRows) = 0;
    // Forgets the context's own row bookkeeping (before another model is attached).
    virtual void ClearView() = 0;
    // Runs after a new model is stored, before the view is repopulated.
    virtual void ModelAttached() = 0;

protected:
    ZDControlsListView* listView;
    ZDModel* model = nullptr;
};

class ZDControlsListViewRowWidget : public ZDWidget
{
    Q_OBJECT

public:
    // True while a participant row's camera-control pad is open: no row of the program reacts to
    // the pointer then. The row that opened the pad lowers it when the pad closes or the row goes.
    static inline bool FeccPadOpen = false;

    explicit ZDControlsListViewRowWidget(QWidget* parent = nullptr);

    // Stores the state; true emits Hovering with the row; then OnHoverChanged. Neither frozen nor
    // the pad flag is looked at.
    void SetHovering(bool hovering);
    bool IsHovering() const { return hovering; }
    void SetFrozen(bool on) { frozen = on; }
    bool IsFrozen() const { return frozen; }
    void SetListWidgetItem(QListWidgetItem* item) { listItem = item; }
    QListWidgetItem* ListWidgetItem() const { return listItem; }
    void SetExpandable(bool on) { expandable = on; }
    bool IsExpandable() const { return expandable; }
    void SetCollapsedHeight(int height) { collapsedHeight = height; }
    int CollapsedHeight() const { return collapsedHeight; }
    void SetExpandedHeight(int height) { expandedHeight = height; }
    int ExpandedHeight() const { return expandedHeight; }
    // The favorites and invitees rows paint these two; nothing here changes them.
    void SetIsSelected(bool on) { selected = on; }
    bool IsSelected() const { return selected; }
    void SetActive(bool on) { active = on; }
    bool IsActive() const { return active; }

    QSize sizeHint() const override;

signals:
    void Hovering(ZDControlsListViewRowWidget* rowWidget);

protected:
    virtual void OnHoverChanged(bool hovering);
    virtual void OnResize(int width, int height);
    virtual void OnAlphaChanged();
    virtual void UpdateHoverCursor(bool on) = 0;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    bool hovering = false;
    bool frozen = false;
    int expandedHeight = 60;
    int collapsedHeight = 30;
    bool expandable = true;
    QListWidgetItem* listItem = nullptr;
    bool selected = false;
    bool active = true;
};

class ZDControlsListViewBackgroundRowWidget : public ZDControlsListViewRowWidget
{
    Q_OBJECT
    Q_PROPERTY(int alpha READ Alpha WRITE SetAlpha)

public:
    enum PaintMode
    {
        ZD_PAINT_GRADIENT = 1,
        ZD_PAINT_FLAT = 2
    };

    explicit ZDControlsListViewBackgroundRowWidget(QWidget* parent = nullptr);
    ~ZDControlsListViewBackgroundRowWidget() override;

    int Alpha() const { return alpha; }
    void SetAlpha(int value);
    void SetPaintMode(int mode) { paintMode = mode; }
    int PaintModeValue() const { return paintMode; }
    void SetFlatColor(const QColor& colour) { flatColor = colour; }
    void SetFlatHoverColor(const QColor& colour) { flatHoverColor = colour; }
    void SetBaseStops(const QGradientStops& stops) { baseStops = stops; }
    void SetHoverStops(const QGradientStops& stops) { hoverStops = stops; }
    // Whether an expansion timer is pending, and whether the last one fired in this hover.
    bool IsExpansionPending() const { return expansionTimer != nullptr; }
    bool IsExpanded() const { return expanded; }

    QSize sizeHint() const override;

public slots:
    void OnRowExpansionTimer();

protected:
    void OnHoverChanged(bool hovering) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void StartAlphaAnimation(int from, int to, int milliseconds);

    QGradientStops baseStops;
    QGradientStops hoverStops;
    int paintMode = ZD_PAINT_GRADIENT;
    QColor flatColor{240, 240, 240, 255};
    QColor flatHoverColor{210, 210, 210, 255};
    QPointer<QPropertyAnimation> animation;  // deletes itself when it stops
    int alpha = 0;
    QTimer* expansionTimer = nullptr;
    bool expanded = false;
    QMutex lock;  // around the expansion timer: the timer slot and the destructor
};
