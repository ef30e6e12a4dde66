/*
 * Shows a popup list of rows above a toolbar button and turns a click on a row into a SendMessage
 * signal. Setup fills the list through SetupContent and fits the popup to it, and the delegate
 * paints the rows. A left press and release on one row lead through OnItemReleased and
 * selectionMade to OnSelectionMade. In multiple-share mode a row with a check box is toggled
 * there, and clickedButton updates anyChecked, which decides whether the start row may be chosen.
 * The start row has to be the last row, because only that one is recoloured.
 */
#include "source/callwindow/ZDToolBarButtonDropDownItemList.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/os/ZDScreenAppShareManagerBase.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace {

const QColor kChosen(173, 221, 80);
const QColor kNotReady(128, 128, 80, 128);
// Alpha 200 lets some background through: over white each channel becomes 127 * 200/255 + 255 *
// 55/255, about 155.
const QColor kLine(127, 127, 127, 200);

}  // namespace

ZDToolBarButtonDropDownItemListMenu::ZDToolBarButtonDropDownItemListMenu(QWidget* parent)
    : QListWidget(parent), owner(parent)
{
    // Setup multiplies this height by the row count, and the delegate's line positions also assume
    // rows 25 pixels high, so the three change together.
    setGridSize(QSize(25, 25));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setFrameStyle(QFrame::NoFrame);
    setFocus(Qt::OtherFocusReason);
    // setItemDelegate takes no ownership; the parent passed here is what deletes the delegate.
    setItemDelegate(new ZDToolBarButtonDropDownItemListMenuDelegate(this));
}

void ZDToolBarButtonDropDownItemListMenu::AddItem(const QString& text, const QIcon& icon)
{
    auto* item = new QListWidgetItem(text);
    if (!icon.isNull())
        item->setIcon(icon);
    addItem(item);
}

void ZDToolBarButtonDropDownItemListMenu::AddItemWithButton(QListWidgetItem* item, QAbstractButton* button, int,
                                                            bool showButton)
{
    // Enabled but not selectable, so Qt's own selection never marks the row; highlighting is done
    // with item backgrounds alone.
    item->setFlags(Qt::ItemIsEnabled);
    item->setSizeHint(QSize(25, 25));
    if (button) {
        button->setVisible(showButton);
        // The row that holds the box when it is clicked: the call window's own window, left out
        // of the list, shifts the manager's positions against the rows.
        connect(button, &QAbstractButton::clicked, this, [this, button] { clickedButton(RowOfButton(button)); });
    }
    // A widget for the row can be attached with setItemWidget only after this append, since Qt
    // needs the item's index in the list.
    addItem(item);
}

int ZDToolBarButtonDropDownItemListMenu::RowOfButton(QAbstractButton* button) const
{
    for (int row = 0; row < count(); ++row)
        if (RowCheckBox(row) == button)
            return row;
    return -1;
}

QCheckBox* ZDToolBarButtonDropDownItemListMenu::RowCheckBox(int row) const
{
    // item() gives null for a row out of range, so the -1 of RowOfButton ends as "no check box".
    // Rows made by AddItem have no widget and end the same way.
    QListWidgetItem* it = item(row);
    QWidget* widget = it ? itemWidget(it) : nullptr;
    auto* layout = widget ? qobject_cast<ZDHLayout*>(widget->layout()) : nullptr;
    return layout ? layout->CheckBox() : nullptr;
}

bool ZDToolBarButtonDropDownItemListMenu::ToggleRowCheckBox(int row)
{
    QCheckBox* box = RowCheckBox(row);
    if (!box)
        return false;
    box->setChecked(!box->isChecked());
    // setChecked does not emit clicked, so the handler has to be called by hand; a real click on
    // the box reaches it through the connection.
    clickedButton(row);
    return true;
}

void ZDToolBarButtonDropDownItemListMenu::CheckedValues(QVector<int>& values) const
{
    values.clear();
    for (int row = 0; row < count(); ++row) {
        QCheckBox* box = RowCheckBox(row);
        if (box && box->isChecked())
            values.append(int(item(row)->data(Qt::UserRole).toUInt()));
    }
}

void ZDToolBarButtonDropDownItemListMenu::MarkStartRowReady()
{
    QListWidgetItem* last = count() ? item(count() - 1) : nullptr;
    // A row without item data reads as 0 here, so an ordinary last row is never taken for the
    // start row.
    if (last && last->data(Qt::UserRole).toInt() == kStartRowData) {
        last->setBackground(kChosen);
        last->setToolTip(Tr("APP_STRINGS_ZUR_MULTIPLE_SHARES_TOOLTIP"));
    }
}

void ZDToolBarButtonDropDownItemListMenu::MarkStartRowNotReady()
{
    QListWidgetItem* last = count() ? item(count() - 1) : nullptr;
    if (last && last->data(Qt::UserRole).toInt() == kStartRowData)
        last->setBackground(kNotReady);
}

void ZDToolBarButtonDropDownItemListMenu::clickedButton(int index)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("share checkbox clicked "));
    // Recomputed from the boxes on each change, before the host is looked up, so OnItemReleased
    // sees the current state even without a host. The loop stops at the first checked box.
    anyChecked = false;
    for (int row = 0; row < count() && !anyChecked; ++row) {
        QCheckBox* box = RowCheckBox(row);
        anyChecked = box && box->isChecked();
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("isAnyChecked boolean value is=%1 ").arg(anyChecked));
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    if (!host)
        return;
    const QSharedPointer<ZDScreenAppShareManagerBase> manager = host->GetMultiShareManager();
    auto* dropDown = qobject_cast<ZDToolBarButtonDropDownItemList*>(owner);
    if (anyChecked) {
        if (!manager)
            MarkStartRowReady();
    } else {
        // Does nothing if the last row is not the start row. With a manager present, clearing the
        // last check box also closes the popup.
        MarkStartRowNotReady();
        if (manager && dropDown)
            dropDown->hide();
    }
    if (RowCheckBox(index) && dropDown)
        dropDown->SendMessageFromList();
}

void ZDToolBarButtonDropDownItemListMenu::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractItemView::mousePressEvent(event);
        return;
    }
    event->accept();
    // The left press is not passed to the base class, so Qt starts no selection or drag. Over
    // empty space this stores null.
    pressedItem = itemAt(event->position().toPoint());
}

void ZDToolBarButtonDropDownItemListMenu::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        QListWidgetItem* under = itemAt(event->position().toPoint());
        // A press and release both over empty space compare equal as null; OnItemReleased returns
        // early on that.
        if (under == pressedItem) {
            releasedItem = under;
            OnItemReleased(under);
        }
    }
    QListView::mouseReleaseEvent(event);
}

void ZDToolBarButtonDropDownItemListMenu::OnItemReleased(QListWidgetItem* it)
{
    if (!it)
        return;
    // Clears every highlight, including the start row's colour, which is why the refused start row
    // is painted grey again below.
    for (int row = 0; row < count(); ++row)
        item(row)->setBackground(QBrush());
    if (anyChecked || it->data(Qt::UserRole).toInt() != kStartRowData)
        emit selectionMade(it);
    else
        it->setBackground(kNotReady);
}

// ---------------------------------------------------------------------------------------------

ZDToolBarButtonDropDownItemListMenuDelegate::ZDToolBarButtonDropDownItemListMenuDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QSize ZDToolBarButtonDropDownItemListMenuDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(100, 25);
}

void ZDToolBarButtonDropDownItemListMenuDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                        const QModelIndex& index) const
{
    painter->save();
    QString text = index.data(Qt::DisplayRole).toString();
    const QRect r = option.rect;
    const QVariant backgroundData = index.data(Qt::BackgroundRole);
    const QColor background = backgroundData.canConvert<QBrush>() ? backgroundData.value<QBrush>().color() : QColor();
    // A row with its own background keeps it under the mouse; the hover fill and light text apply
    // only to rows without one.
    const bool backgroundSet = backgroundData.isValid() && backgroundData.value<QBrush>().style() != Qt::NoBrush;
    QColor textColour(101, 104, 83);
    if ((option.state & QStyle::State_MouseOver) && !backgroundSet) {
        painter->fillRect(r, QColor(127, 127, 127, 200));
        textColour = QColor(250, 250, 250);
    } else if (backgroundSet) {
        painter->fillRect(r, background);
    }
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    // Centres a 16-pixel icon: for a row at y 50 and 25 high, 50 + 12.5 - 8 = 54.5, cut to 54.
    if (!icon.isNull())
        painter->drawPixmap(r.x() + 7, int(r.top() + r.height() * 0.5 - 8),
                            icon.pixmap(QSize(iconWidth, iconHeight), QIcon::Normal, QIcon::Off));
    // Markers are cut before the centring test, so "Stop===" is drawn as "Stop" with a line above
    // it.
    const bool lineBelow = text.endsWith(QLatin1String("---"));
    const bool lineAbove = text.endsWith(QLatin1String("==="));
    if (lineBelow || lineAbove)
        text.chop(3);
    painter->setPen(textColour);
    const int textWidth = painter->fontMetrics().horizontalAdvance(text);
    // The dashes of a centred text are drawn: "-1-" appears as typed. The length check keeps a
    // lone "-", which both starts and ends with a dash, on the left.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('-')) && text.endsWith(QLatin1Char('-'))) {
        painter->drawText(QRect(QPoint(r.x() + (r.width() - textWidth) / 2, r.top() + 5),
                                QPoint(r.x() + (r.width() - textWidth) / 2 + textWidth - 1, r.bottom())),
                          Qt::TextSingleLine, text);
    } else {
        auto* list = qobject_cast<const ZDToolBarButtonDropDownItemListMenu*>(option.widget);
        // The indent follows the list's flag, not the row's icon, so rows without an icon line up
        // with the others. A list that shows icons has to set the flag itself.
        const int left = r.x() + ((list && list->IconsShown()) ? 35 : 5);
        painter->drawText(QRect(QPoint(left, r.top() + 5), QPoint(left + r.width() - 5 - 1, r.bottom())),
                          Qt::TextSingleLine, text);
    }
    painter->setPen(kLine);
    if (lineBelow)
        painter->drawLine(QPoint(r.x(), r.top() + 24), QPoint(r.right(), r.top() + 24));
    if (lineAbove)
        painter->drawLine(QPoint(r.x(), r.top()), QPoint(r.right(), r.top()));
    painter->restore();
}

// ---------------------------------------------------------------------------------------------

ZDToolBarButtonDropDownItemList::ZDToolBarButtonDropDownItemList(QWidget* parent)
    : ZDToolBarButtonDropDown(parent), list(new ZDToolBarButtonDropDownItemListMenu(this))
{
    list->setObjectName(QStringLiteral("DropDownListWidget"));
    connect(list, &ZDToolBarButtonDropDownItemListMenu::selectionMade, this,
            &ZDToolBarButtonDropDownItemList::OnSelectionMade);
}

void ZDToolBarButtonDropDownItemList::Setup(int source)
{
    list->move(5, 5);
    SetupContent(source);
    list->show();
    list->adjustSize();
    const QFontMetrics metrics(list->font());
    int widest = 0;
    bool anyIcon = false;
    for (int row = 0; row < list->count(); ++row) {
        // Measures the text with its markers, so a row ending in "---" counts slightly wider than
        // it is drawn. Rows with empty text add nothing.
        widest = qMax(widest, metrics.boundingRect(list->item(row)->text()).width());
        anyIcon = anyIcon || !list->item(row)->icon().isNull();
    }
    // With icons the extra is 12 + 28 = 40 pixels: the 35-pixel text indent and 5 to spare.
    list->resize(widest + 12 + (anyIcon ? 28 : 0), list->gridSize().height() * list->count());
    // Leaves 5 pixels on each side but no room for the pointer. Five rows give a list of 125 and a
    // popup of 135; the button's 20-pixel band makes that 155, from which resizeEvent gets 125
    // again.
    resize(list->contentsRect().width() + 10, list->contentsRect().height() + 10);
}

void ZDToolBarButtonDropDownItemList::SetupContent(int)
{
    // Setup runs before every opening, so without this the rows would pile up.
    list->clear();
    list->AddItem(QStringLiteral("Base Class Implementation"), QIcon());
}

void ZDToolBarButtonDropDownItemList::OnItemSelected(QListWidgetItem*) {}

void ZDToolBarButtonDropDownItemList::OnSelectionMade(QListWidgetItem* item)
{
    ZDToolBarButtonMessage message;
    message.type = ZD_TB_MSG_LIST_SELECTION;
    message.value = list->row(item);
    message.item = item;
    // With multiple sharing off, the popup hides first and OnItemSelected runs after the message;
    // in the other mode OnItemSelected runs before anything is sent.
    if (!ZDCustomizationManager::IsMultiShareOn()) {
        hide();
        emit SendMessage(message);
        OnItemSelected(item);
        return;
    }
    const int v = item->data(Qt::UserRole).toInt();
    OnItemSelected(item);
    const bool hadBox = list->ToggleRowCheckBox(list->row(item));
    SendMessageFromList();
    // A row with a check box stops here, so several applications can be ticked in one opening.
    if (hadBox)
        return;
    hide();
    // The start row's message carries both its row number and the data of the ticked rows, for
    // example value 4 with two window identifiers.
    if (v == ZDToolBarButtonDropDownItemListMenu::kStartRowData) {
        list->CheckedValues(message.indexes);
        message.flag = false;
    }
    emit SendMessage(message);
}

void ZDToolBarButtonDropDownItemList::SendMessageFromList()
{
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    if (!host) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("application is null!!!"));
        return;
    }
    if (!host->GetMultiShareManager()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("last active share manager is null!!!"));
        return;
    }
    // The item stays unset, unlike in a message for a picked row. An empty index list is sent too
    // and means that nothing is ticked any more.
    ZDToolBarButtonMessage message;
    message.type = ZD_TB_MSG_LIST_SELECTION;
    message.value = 0;
    list->CheckedValues(message.indexes);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("number of checked indexes in shared list is now=%1 ").arg(message.indexes.size()));
    emit SendMessage(message);
}

void ZDToolBarButtonDropDownItemList::resizeEvent(QResizeEvent* event)
{
    ZDToolBarButtonDropDown::resizeEvent(event);
    list->move(5, 5);
    // The 30 pixels are the 5-pixel margins above and below plus the 20-pixel pointer band.
    list->resize(width() - 10, height() - 30);
    // When the rows do not fit, the last ones are in view, where the start row stands.
    list->scrollToBottom();
}

void ZDToolBarButtonDropDownItemList::paintEvent(QPaintEvent* event)
{
    ZDToolBarButtonDropDown::paintEvent(event);
    QPainter painter(this);
    painter.save();
    painter.setOpacity(1.0);
    painter.setRenderHints(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The corner is inclusive, so the white area is height() - 20 high and ends right above the
    // pointer band painted by the base class.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(width() - 1, height() - 21)));
    painter.restore();
}
