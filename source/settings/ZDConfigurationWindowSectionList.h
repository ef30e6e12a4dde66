// The configuration window's section list: six tiles (Status, Network, Devices, Video, Options,
// About), each an icon above a centred caption; the delegate paints a soft gray band behind the
// selected tile and a dotted separator under every tile. ZDLineEdit is the line edit of the
// configuration pages. GUI thread only.
#pragma once

#include <QLineEdit>
#include <QListWidgetItem>
#include <QStyledItemDelegate>

class QListWidget;

class ZDConfigurationWindowSectionListItem : public QListWidgetItem
{
public:
    // Section 0-5 chooses text and icon; any other number leaves both empty.
    ZDConfigurationWindowSectionListItem(int section, QListWidget* list, int type = QListWidgetItem::UserType);
    // Clears the list and appends the six sections in order.
    static void Build(QListWidget* list);
};

class ZDConfigurationWindowSectionListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The list it paints for (not owned).
    explicit ZDConfigurationWindowSectionListItemDelegate(QListWidget* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // 100 x 65 for every row.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QListWidget* list;
};

class ZDLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ZDLineEdit(QWidget* parent = nullptr);
};
