/*
 * Fills the call window toolbar's drop-down lists: the video layouts, the shares that can be
 * viewed, and the windows and screens that can be shared. The layout list is filled once and then
 * only recoloured, while both share lists are rebuilt on each accepted SetupContent call, between
 * Acquire and Release of a semaphore that one user's processes have in common. The current choice
 * is read through pointers given to the constructors, so each rebuild marks the row that is
 * current at that moment.
 */
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <sys/sem.h>
#include <unistd.h>

#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/os/ZDScreenAppShareManagerBase.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDTranslation.h"

namespace {

const QColor kChosen(173, 221, 80);
// The fourth number is the alpha: 128 of 255 lets about half of the list's own background through.
const QColor kNotReady(128, 128, 80, 128);

}  // namespace

QString ZDShareListSemaphoreKey(unsigned int userId)
{
    // The user id keeps the semaphores of different users apart: for user 1000 the key ends in
    // "-1000".
    return QStringLiteral("ZivraDesktopSemaphoreForListOfAvailShares-%1").arg(userId);
}

QString ZDShareListSemaphoreKey()
{
    return ZDShareListSemaphoreKey(unsigned(getuid()));
}

int ZDShareListSemaphore::SystemVId(const QString& key)
{
    // Qt's key file: the temporary folder's "qipc_systemsem_", the key's letters and its SHA-1.
    QString name = QStringLiteral("qipc_systemsem_");
    // Digits and the hyphen are dropped, so the keys of users 1000 and 1001 give the same letters
    // here; the hash of the whole key, added below, tells the files apart.
    for (QChar c : key)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            name += c;
    name += QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    // ftok needs an existing file and gives -1 without one, so this finds an id only after
    // QSystemSemaphore has made its key file.
    const key_t unixKey = ftok(QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name).constData(), 'Q');
    // Flags of 0 open an existing set of one semaphore and create nothing; -1 stands for failure
    // at either step.
    return unixKey == -1 ? -1 : semget(unixKey, 1, 0);
}

ZDShareListSemaphore::ZDShareListSemaphore() : semaphore(ZDShareListSemaphoreKey(), 1, QSystemSemaphore::Open)
{
    // The member initialiser has already opened or created the semaphore, with a count of 1 if
    // new, so its key file can be looked up here.
    const int id = SystemVId(semaphore.key());
    struct semid_ds info = {};
    if (id < 0 || semctl(id, 0, IPC_STAT, &info) != 0) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("share semaphore: not found (%1)").arg(semaphore.errorString()));
        return;
    }
    const uid_t me = geteuid();
    // Both the present owner and the creator must be this user, and group and others must have no
    // permission bits: mode 0600 & 077 is 0 and passes, 0660 & 077 is 060 and does not.
    usable = info.sem_perm.uid == me && info.sem_perm.cuid == me && (info.sem_perm.mode & 077) == 0;
    if (!usable)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("share semaphore: owned by user %1 or open to others; not used")
                                 .arg(info.sem_perm.cuid));
}

void ZDShareListSemaphore::Acquire()
{
    // An unusable semaphore is not waited for: the caller gets no error and goes on to fill its
    // list without the lock.
    if (!usable)
        return;
    // Blocks while another holder has the semaphore; the result is remembered so that Release
    // gives back only what was really taken.
    held = semaphore.acquire();
    if (!held)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("share semaphore: %1").arg(semaphore.errorString()));
}

void ZDShareListSemaphore::Release()
{
    if (!held)
        return;
    // Cleared before the call, so a second Release does nothing even when this one fails.
    held = false;
    if (!semaphore.release())
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("share semaphore: %1").arg(semaphore.errorString()));
}

// ---------------------------------------------------------------------------------------------

ZDCallWindowToolbarLayoutDropDown::ZDCallWindowToolbarLayoutDropDown(QWidget* parent, int row)
    : ZDToolBarButtonDropDownItemList(parent), selectedRow(ZDAudioOnlyMode() ? 1 : row)
{
}

void ZDCallWindowToolbarLayoutDropDown::AppendRow(QListWidgetItem* item, int row)
{
    // The row passed in must equal the item's position in the list, because OnItemSelected later
    // stores list->row(item) in the same field.
    if (row == selectedRow)
        item->setBackground(kChosen);
    list->AddItemWithButton(item, nullptr, row, false);
}

void ZDCallWindowToolbarLayoutDropDown::AddLayoutRow(int count, int row)
{
    auto* item = new QListWidgetItem(QStringLiteral("-%1-").arg(count));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    AppendRow(item, row);
}

void ZDCallWindowToolbarLayoutDropDown::SetupContent(int)
{
    // Later calls keep the rows and their colours, including the choice OnItemSelected has marked.
    if (list->count() > 0)
        return;
    auto* automatic = new QListWidgetItem(QIcon(), Tr("APP_STRINGS_CASWNT_AUTO"));
    // Read before AppendRow, which may already paint this first row as chosen; OnItemSelected
    // needs the unpainted colour to reset rows.
    defaultColour = automatic->background().color();
    AppendRow(automatic, 0);
    AppendRow(new QListWidgetItem(QIcon(), Tr("APP_STRINGS_ZUR_CALL_MENU_NO_VIDEO_FEED") + QStringLiteral("---")), 1);
    // Rows 0 and 1 are taken by the two entries above, so a count of 1 lands in row 2 and a count
    // of 8 in row 9.
    for (int count = 1; count <= 8; ++count)
        AddLayoutRow(count, count + 1);
    // From here the row is no longer always the count plus one: 12 goes to row 11 and 16 to row
    // 12. When these rows are absent, a selectedRow of 10 to 12 marks nothing.
    if (ZDCustomizationManager::Is16TilesEnabledForPortal()) {
        AddLayoutRow(9, 10);
        AddLayoutRow(12, 11);
        AddLayoutRow(16, 12);
    }
}

void ZDCallWindowToolbarLayoutDropDown::OnItemSelected(QListWidgetItem* item)
{
    for (int row = 0; row < list->count(); ++row)
        list->item(row)->setBackground(defaultColour);
    item->setBackground(kChosen);
    selectedRow = list->row(item);
}

// ---------------------------------------------------------------------------------------------

ZDCallWindowToolbarToggleShareDropDown::ZDCallWindowToolbarToggleShareDropDown(QWidget* parent, Shares* map,
                                                                               const QString* viewed)
    : ZDToolBarButtonDropDownItemList(parent), shares(map), viewedShare(viewed)
{
}

void ZDCallWindowToolbarToggleShareDropDown::SetupContent(int)
{
    list->clear();
    ZDShareListSemaphore semaphore;
    semaphore.Acquire();
    const QString viewed = viewedShare ? *viewedShare : QString();
    if (shares && !shares->isEmpty()) {
        for (auto it = shares->cbegin(); it != shares->cend(); ++it) {
            auto* item = new QListWidgetItem(QIcon(QStringLiteral(":/images/contact_sharing.png")), it.key());
            // The count before the addition serves as the new row's number, starting at 0 after
            // the clear.
            list->AddItemWithButton(item, nullptr, list->count(), false);
            if (it.key() == viewed)
                item->setBackground(kChosen);
        }
        list->SetIconsShown(true);
        auto* stop = new QListWidgetItem(Tr("APP_STRINGS_ZUR_CALL_MENU_SEE_NO_SHARES") + QStringLiteral("==="));
        list->AddItemWithButton(stop, nullptr, list->count(), false);
        // This marker in place of a share's key means that the user has chosen to view none of the
        // available shares.
        if (viewed == QLatin1String("NO-VIEWED-SHARE"))
            stop->setBackground(kChosen);
    } else {
        list->AddItemWithButton(new QListWidgetItem(QIcon(), Tr("APP_STRINGS_ZUR_CALL_MENU_NO_SHARES_AVAILABLE")),
                                nullptr, 0, false);
        list->SetIconsShown(false);
    }
    semaphore.Release();
}

// ---------------------------------------------------------------------------------------------

ZDCallWindowToolbarShareDropDown::ZDCallWindowToolbarShareDropDown(QWidget* parent, const QString* current,
                                                                   QWidget* window, bool screenMode)
    : ZDToolBarButtonDropDownItemList(parent), currentShare(current), callWindow(window), screenShareMode(screenMode)
{
}

void ZDCallWindowToolbarShareDropDown::SetupContent(int source)
{
    // Any other source returns before the clear, leaving the existing rows, the update state and
    // the semaphore untouched.
    if (source != 1) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("UNKNOWN SOURCE"));
        return;
    }
    list->clear();
    // Painting is held back until all rows are in place; both widgets are switched on again at the
    // end.
    setUpdatesEnabled(false);
    list->setUpdatesEnabled(false);
    ZDShareListSemaphore semaphore;
    semaphore.Acquire();
    // Lives only for this call, so the app and screen pointers taken from it below must not be
    // stored in the rows; these keep ids instead.
    QScopedPointer<ZDScreenAppShareManagerBase> owned(ZDNewScreenAppShareManager());
    ZDScreenAppShareManagerBase& manager = *owned;
    if (shareList)
        manager.SetSource(shareList);
    list->SetIconsShown(true);
    const bool multiShare = ZDCustomizationManager::IsMultiShareOn();
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    // The host gets its own copy, which outlives the local manager and matches the indices and ids
    // of the rows built below.
    if (host)
        host->SetShareListManager(QSharedPointer<ZDScreenAppShareManagerBase>(manager.Copy()));
    list->setMinimumWidth(500);
    const QString current = currentShare ? *currentShare : QString();
    bool anySelected = false;
    if (!screenShareMode) {
        const QSharedPointer<ZDScreenAppShareManagerBase> multi = host ? host->GetMultiShareManager() : nullptr;
        // internalWinId gives 0 when no native window exists yet, whereas winId would create one
        // as a side effect.
        const WId own = callWindow ? callWindow->window()->internalWinId() : 0;
        for (int i = 0; i < manager.AppCount(); ++i) {
            ZDSharedApp* app = manager.GetApp(unsigned(i));
            // The call window itself is not offered for sharing.
            if (callWindow && app->window == own)
                continue;
            QImage iconImage = app->icon.isNull() ? QImage(QStringLiteral(":/images/share_no_icon.png")) : app->icon;
            auto* item = new QListWidgetItem;
            // The window id identifies the row; currentShare holds the same number as decimal
            // text, hence the comparison with QString::number.
            item->setData(Qt::UserRole, quint64(app->window));
            if (current == QString::number(app->window))
                item->setBackground(kChosen);
            auto* row = new QWidget;
            auto* layout = new ZDHLayout(row);
            QCheckBox* box = nullptr;
            if (multiShare) {
                box = new QCheckBox(row);
                box->setMaximumSize(16, 16);
                if (multi) {
                    // A negative index means the window is not in the running multi-application
                    // share, and its box then stays unticked.
                    const int found = multi->FindApp(qint64(app->window), false);
                    ZDSharedApp* kept = found >= 0 ? multi->GetApp(unsigned(found)) : nullptr;
                    box->setChecked(kept && kept->preselected);
                }
                // One ticked box is enough to bring up the stop row and suppress the start row
                // further down.
                anySelected = anySelected || box->isChecked();
                layout->addWidget(box, 0, Qt::AlignTop);
                layout->SetCheckBox(box);
            }
            auto* iconButton = new QPushButton(row);
            iconButton->setStyleSheet(QStringLiteral("border: none;background-color: transparent;"));
            iconButton->setIcon(QIcon(QPixmap::fromImage(iconImage)));
            iconButton->setIconSize(QSize(16, 16));
            iconButton->setMaximumSize(12, 12);
            layout->addWidget(iconButton, 0, Qt::AlignTop);
            // A window's title is whatever its program (or a web page) chose: never markup.
            auto* title = new QLabel(row);
            title->setTextFormat(Qt::PlainText);
            title->setText(app->title);
            QFont font(QStringLiteral("Avenir LT Com"));
            font.setPixelSize(10);
            font.setWeight(QFont::Thin);
            font.setStyleStrategy(QFont::PreferAntialias);
            title->setFont(font);
            layout->addWidget(title, 0, Qt::AlignTop);
            layout->setSizeConstraint(QLayout::SetFixedSize);
            if (!multi)
                item->setToolTip(Tr("APP_STRINGS_ZUR_MULTIPLE_SHARES_TOOLTIP"));
            // The number passed is the manager's index, not the list position: if app 1 is the
            // call window and is skipped, app 2 is passed as 2 but sits in row 1. The box is null
            // when multi-share is off.
            list->AddItemWithButton(item, box, i, multiShare);
            // Comes after the addition because Qt can attach a widget only to an item that is
            // already in the list; the list then owns the widget.
            list->setItemWidget(item, row);
        }
    }
    for (int i = 0; i < manager.ScreenCount(); ++i) {
        const ZDSharedScreen* screen = manager.GetScreen(unsigned(i));
        QString text = QStringLiteral("%1 (%2x%3)").arg(screen->name).arg(screen->resolutionWidth).arg(screen->resolutionHeight);
        if (i == 0 && !screenShareMode)
            text += QStringLiteral("===");
        auto* item = new QListWidgetItem(QIcon(QStringLiteral(":/images/share_screen.png")), text);
        item->setData(Qt::UserRole, screen->id);
        if (current == QString::number(screen->id))
            item->setBackground(kChosen);
        list->AddItemWithButton(item, nullptr, list->count(), false);
    }
    // At most one of the stop, exit and start rows appears. With a share running or a box ticked
    // it is stop; otherwise screen-share mode gets exit, and the normal mode gets start if
    // multi-share is on, or no extra row.
    if (!current.isEmpty() || anySelected) {
        auto* stop = new QListWidgetItem(QIcon(QStringLiteral(":/images/share_stop.png")),
                                         Tr("APP_STRINGS_MWBT_STOP_SHARING") + QStringLiteral("==="));
        stop->setData(Qt::UserRole, 0);
        list->AddItemWithButton(stop, nullptr, list->count(), false);
    } else if (screenShareMode) {
        auto* exit = new QListWidgetItem(QIcon(QStringLiteral(":/images/share_exit.png")),
                                         Tr("APP_STRINGS_ZUR_EXIT_SHARE_SCREEN_MODE") + QStringLiteral("==="));
        // Exit carries the same 0 as the stop row, so the row data alone does not tell the two
        // apart.
        exit->setData(Qt::UserRole, 0);
        list->AddItemWithButton(exit, nullptr, list->count(), false);
    }
    if (multiShare && !anySelected && !screenShareMode && current.isEmpty()) {
        auto* start = new QListWidgetItem(QIcon(QStringLiteral(":/images/share_start.png")),
                                          Tr("APP_STRINGS_ZUR_CALL_TB_TIP_SHARE") + QStringLiteral("==="));
        start->setData(Qt::UserRole, ZDToolBarButtonDropDownItemListMenu::kStartRowData);
        start->setTextAlignment(Qt::AlignHCenter);
        // This row is added only while no box is ticked, so it starts out in the not-ready colour.
        start->setBackground(kNotReady);
        start->setToolTip(Tr("APP_STRINGS_ZUR_MULTIPLE_SHARES_TOOLTIP"));
        list->AddItemWithButton(start, nullptr, list->count(), false);
    }
    semaphore.Release();
    list->setUpdatesEnabled(true);
    setUpdatesEnabled(true);
}
