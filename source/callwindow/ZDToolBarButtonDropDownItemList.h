// ZDToolBarButtonDropDownItemList: the toolbar drop-down that shows a list of rows and reports
// the row the user picks as a ZD_TB_MSG_LIST_SELECTION message; the base of the layout,
// share-toggle and share drop-downs. Its list, ZDToolBarButtonDropDownItemListMenu, chooses a
// row only on a left press and release over the same row, and in multiple-share mode keeps a
// check box per application row. The delegate understands three text markers: "---" at the end
// draws a line under the row, "===" at the end a line above it (neither marker is drawn), and a
// text that starts and ends with "-" is centred. GUI thread only.
#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>

#include "source/callwindow/ZDToolBarButtonDropDown.h"

class QCheckBox;

class ZDToolBarButtonDropDownItemListMenu : public QListWidget
{
    Q_OBJECT

public:
    explicit ZDToolBarButtonDropDownItemListMenu(QWidget* parent);

    // Item data of the start row of multiple-share mode.
    static constexpr int kStartRowData = -2;

    void AddItem(const QString& text, const QIcon& icon);
    // Flags and size hint of a row; a given button (a row's check box) is shown by showButton and
    // reported by clickedButton; then the row is appended.
    void AddItemWithButton(QListWidgetItem* item, QAbstractButton* button, int index, bool showButton);
    // Inverts the row's check box and runs clickedButton(row): true; false without one.
    bool ToggleRowCheckBox(int row);
    // The item data of every checked row, in row order.
    void CheckedValues(QVector<int>& values) const;
    void MarkStartRowReady();
    void MarkStartRowNotReady();
    // The check box of a row's widget, null without one.
    QCheckBox* RowCheckBox(int row) const;

    bool IconsShown() const { return iconsShown; }
    void SetIconsShown(bool shown) { iconsShown = shown; }
    bool AnyChecked() const { return anyChecked; }
    QListWidgetItem* ReleasedItem() const { return releasedItem; }

signals:
    void selectionMade(QListWidgetItem* item);

public slots:
    // A row's check box changed: index is the list row that holds it.
    void clickedButton(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void OnItemReleased(QListWidgetItem* item);

private:
    int RowOfButton(QAbstractButton* button) const;

    QListWidgetItem* releasedItem = nullptr;
    QListWidgetItem* pressedItem = nullptr;
    bool iconsShown = false;
    QWidget* owner;
    bool anyChecked = false;
};

class ZDToolBarButtonDropDownItemListMenuDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ZDToolBarButtonDropDownItemListMenuDelegate(QObject* parent);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int iconWidth = 16;
    int iconHeight = 16;
};

class ZDToolBarButtonDropDownItemList : public ZDToolBarButtonDropDown
{
    Q_OBJECT

public:
    explicit ZDToolBarButtonDropDownItemList(QWidget* parent);

    // Sizes the drop-down to its rows after SetupContent.
    void Setup(int source) override;
    // Fills the list; the base's one row says what it is.
    virtual void SetupContent(int source);
    // Runs on every selection; nothing in the base.
    virtual void OnItemSelected(QListWidgetItem* item);
    // Sends the checked share rows (only while a multi-share manager exists).
    void SendMessageFromList();

    ZDToolBarButtonDropDownItemListMenu* List() const { return list; }

public slots:
    void OnSelectionMade(QListWidgetItem* item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    ZDToolBarButtonDropDownItemListMenu* list;
};
