/*
 * Fills the section list from one fixed table and paints its rows. Build creates one item per
 * table entry, and each item takes its caption and icon from that entry. The delegate later reads
 * both back from the list by row number and draws the whole tile itself, without calling the base
 * class's paint.
 */
#include "source/settings/ZDConfigurationWindowSectionList.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDTranslation.h"

namespace {

struct SectionTile
{
    const char* text;
    const char* english;  // while a catalogue lacks the key
    const char* icon;  // null: the customization's 32 x 32 logo
};

// The position is the section number, so the order must match the Section enum of
// ZDConfigurationWindow: index 4 is Options there and here.
constexpr SectionTile kSections[] = {
    {"APP_STRINGS_CASWT_STATUS", "Status ", ":/images/config_section_status.png"},
    {"APP_STRINGS_CASWT_NETWORK", "Network", ":/images/config_section_network.png"},
    {"APP_STRINGS_CASWT_DEVICES", "Devices", ":/images/config_section_devices.png"},
    {"APP_STRINGS_CASWT_VIDEO", "Video", ":/images/config_section_video.png"},
    {"APP_STRINGS_CASWT_OPTIONS", "Options", ":/images/config_section_options.png"},
    {"APP_STRINGS_CASWT_ABOUT", "About", nullptr},
};

}  // namespace

ZDConfigurationWindowSectionListItem::ZDConfigurationWindowSectionListItem(int section, QListWidget* list, int type)
    : QListWidgetItem(list, type)
{
    // Guards the table lookup only: the base constructor has already put the item in the list, so
    // an out-of-range number still leaves a blank row.
    if (section >= 0 && section < int(std::size(kSections))) {
        setText(Tr(kSections[section].text, kSections[section].english));
        if (kSections[section].icon) {
            setIcon(QIcon(QLatin1String(kSections[section].icon)));
        } else {
            // The path may be null or empty; the item then has no icon and the delegate paints
            // only its caption.
            QSharedPointer<QString> logo = ZDCustomizationManager::GetImagePath(3);
            if (logo && !logo->isEmpty())
                setIcon(QIcon(*logo));
        }
    }
    setSizeHint(QSize(list ? list->width() : 0, 55));
    setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
}

void ZDConfigurationWindowSectionListItem::Build(QListWidget* list)
{
    // Deletes the old items, so pointers to them dangle and the current row is lost. Each new item
    // appends itself through its constructor, and the list owns it.
    list->clear();
    for (int section = 0; section < int(std::size(kSections)); ++section)
        new ZDConfigurationWindowSectionListItem(section, list);
}

ZDConfigurationWindowSectionListItemDelegate::ZDConfigurationWindowSectionListItemDelegate(QListWidget* listWidget)
    : QStyledItemDelegate(listWidget), list(listWidget)
{
}

void ZDConfigurationWindowSectionListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                                         const QModelIndex& index) const
{
    QListWidgetItem* item = list ? list->item(index.row()) : nullptr;
    if (!item)
        return;
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    if (selected) {
        // On a row 65 high the band is clear for about the top 13 pixels and strongest about 54
        // down, behind the caption.
        QLinearGradient band(r.topLeft(), r.bottomLeft());
        band.setColorAt(0.0, QColor(127, 127, 127, 0));
        band.setColorAt(0.2, QColor(127, 127, 127, 0));
        band.setColorAt(0.7, QColor(127, 127, 127, 70));
        band.setColorAt(0.85, QColor(127, 127, 127, 150));
        band.setColorAt(1.0, QColor(127, 127, 127, 70));
        painter->fillRect(r, band);
    }
    const QString caption = painter->fontMetrics().elidedText(item->text(), Qt::ElideRight, r.width() - 14);
    const QRect captionRect(r.left(), r.top() + 48, r.width(), 19);
    painter->drawText(captionRect, Qt::AlignHCenter | Qt::TextSingleLine, caption);
    // The white copy must come second: it lies 2 pixels right and up, leaving the first copy
    // visible as a shadow.
    if (selected) {
        painter->setPen(Qt::white);
        painter->drawText(captionRect.translated(2, -2), Qt::AlignHCenter | Qt::TextSingleLine, caption);
    }
    item->icon().paint(painter, QRect(r.width() / 2 - 16, r.top() + 15, 32, 32), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    painter->setPen(QPen(QBrush(Qt::gray, Qt::SolidPattern), 1, Qt::DotLine, Qt::SquareCap, Qt::RoundJoin));
    painter->drawLine(r.left(), r.bottom(), r.right() - r.left(), r.bottom());
    painter->restore();
}

QSize ZDConfigurationWindowSectionListItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(100, 65);
}

ZDLineEdit::ZDLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setAttribute(Qt::WA_MacShowFocusRect, false);
}
