#include "ZDScreenAppShareManager.h"

#include <QSocketNotifier>
#include <cstring>
#include <vector>

#include "platform/x11/PlatformX11.h"
#include "platform/x11/PlatformX11Share.h"
#include "source/shell/ZDLog.h"

namespace {

constexpr int kMostMonitors = 16;
constexpr int kMostWindows = 1024;
constexpr int kSmallestSide = 9;  // this many pixels or fewer: not worth sharing
constexpr uint32_t kIconSide = 16;

QString Title(PlatformX11Connection* connection, uint32_t window)
{
    char title[2048];
    return PlatformX11GetWindowTitle(connection, window, title, sizeof title) ? QString::fromUtf8(title) : QString();
}

QImage Icon(PlatformX11Connection* connection, uint32_t window, uint32_t side = kIconSide)
{
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    if (!connection || !PlatformX11GetWindowIcon(connection, window, side, &pixels, &width, &height))
        return QImage();
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(image.scanLine(int(y)), pixels.data() + size_t(y) * width, size_t(width) * 4);
    return image;
}

std::function<bool(const QString&)>& PreselectedCheck()
{
    static std::function<bool(const QString&)> check;
    return check;
}

}  // namespace

void ZDScreenAppShareManager::PopulateScreens()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral(".....Old List of Desktops......."));
    PlatformX11Monitor monitors[kMostMonitors];
    const int count = PlatformX11GetMonitors(PlatformX11ThreadConnection(), monitors, kMostMonitors);
    for (int i = 0; i < count; ++i) {
        const PlatformX11Rect& r = monitors[i].rect;
        AddScreen({QStringLiteral("Display %1").arg(i + 1), r.right - r.left, r.bottom - r.top, r.left, r.top, i + 1});
    }
}

void ZDScreenAppShareManager::RefreshShareList()
{
    ClearShareList();
    PopulateScreens();
    PlatformX11Connection* connection = PlatformX11ThreadConnection();
    std::vector<uint32_t> windows(kMostWindows);
    const int count = PlatformX11GetClientStacking(connection, windows.data(), kMostWindows, nullptr);
    for (int i = 0; i < count; ++i) {
        PlatformX11WindowInfo info;
        if (!PlatformX11GetWindowInfo(connection, windows[size_t(i)], &info) || !info.viewable)
            continue;
        if (info.types & (PlatformX11TypeDesktop | PlatformX11TypeDock))
            continue;
        if (info.rect.right - info.rect.left <= kSmallestSide || info.rect.bottom - info.rect.top <= kSmallestSide)
            continue;
        const QString title = Title(connection, windows[size_t(i)]);
        if (title.isEmpty())
            continue;
        AddApplication({windows[size_t(i)], title, Icon(connection, windows[size_t(i)])});
    }
}

ZDScreenAppShareManagerBase* ZDNewScreenAppShareManager()
{
    return new ZDScreenAppShareManager;
}

void ZDScreenAppShareManager::FillIcon(const WindowEntry& entry, ZDSharedApp& app)
{
    // No entry is this large, so the reader takes the largest.
    app.icon = Icon(PlatformX11ThreadConnection(), uint32_t(entry.second), UINT32_MAX);
}

void ZDScreenAppShareManager::LoadApplicationIcon(ZDShareApplicationEntry& entry)
{
    entry.icon = Icon(PlatformX11ThreadConnection(), entry.window);
}

// ---------------------------------------------------------------------------------------------

class ZDWindowChangeWatcher::ZDWindowChangeWatcherPrivate
{
public:
    ~ZDWindowChangeWatcherPrivate() { Stop(); }

    void Stop()
    {
        QMutexLocker locker(&mutex);
        // A listener may stop the watcher from within a report: the notifier is then still
        // delivering its signal and goes when that returns.
        if (notifier && dispatching) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        } else {
            delete notifier;
        }
        notifier = nullptr;
        if (connection)
            PlatformX11Close(connection);
        connection = nullptr;
        listener = nullptr;
    }

    void Check()
    {
        QMutexLocker locker(&mutex);
        if (!listener || !connection)
            return;
        const uint32_t active = PlatformX11GetActiveWindow(connection);
        auto record = QSharedPointer<ZDTopScreenWindow>::create();
        record->title = active ? Title(connection, active).left(512) : QString();
        record->windowHandle = int(active);
        const QString name = ZDWindowChangeWatcher::ApplicationName(record->title);
        record->isPreselected = ZDWindowChangeWatcher::IsPreselected(name);
        listener->OnWindowChanged(record);
    }

    QRecursiveMutex mutex;
    PlatformX11Connection* connection = nullptr;
    QSocketNotifier* notifier = nullptr;
    bool dispatching = false;
    ZDWindowChangeListener* listener = nullptr;
};

ZDWindowChangeWatcher::ZDWindowChangeWatcher() : d(QSharedPointer<ZDWindowChangeWatcherPrivate>::create()) {}

bool ZDWindowChangeWatcher::Start(ZDWindowChangeListener* listener)
{
    d->Stop();
    QMutexLocker locker(&d->mutex);
    PlatformX11Connection* connection = PlatformX11Open(nullptr);
    if (!connection || !PlatformX11WatchActiveWindow(connection)) {
        if (connection)
            PlatformX11Close(connection);
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The window watcher cannot reach the X server"));
        return false;
    }
    d->connection = connection;
    d->listener = listener;
    d->notifier = new QSocketNotifier(qintptr(PlatformX11GetFd(connection)), QSocketNotifier::Read);
    ZDWindowChangeWatcherPrivate* p = d.data();
    QObject::connect(d->notifier, &QSocketNotifier::activated, d->notifier, [p] {
        QMutexLocker inner(&p->mutex);
        if (p->connection && PlatformX11TakeActiveWindowChanges(p->connection)) {
            p->dispatching = true;
            p->Check();
            p->dispatching = false;
        }
    });
    return true;
}

void ZDWindowChangeWatcher::Stop()
{
    d->Stop();
}

void ZDWindowChangeWatcher::CheckNow()
{
    d->Check();
}

void ZDWindowChangeWatcher::SetPreselectedCheck(std::function<bool(const QString&)> check)
{
    PreselectedCheck() = std::move(check);
}

bool ZDWindowChangeWatcher::IsPreselected(const QString& name)
{
    return PreselectedCheck() ? PreselectedCheck()(name) : false;
}

ZDCallWindowChangeListener::ZDCallWindowChangeListener(QObject* window, QObject* parent)
    : ZDWindowChangeListener(parent), callWindow(window)
{
    qRegisterMetaType<QSharedPointer<ZDTopScreenWindow>>();
}

void ZDCallWindowChangeListener::OnWindowChanged(QSharedPointer<ZDTopScreenWindow>& window)
{
    if (!callWindow)
        return;
    if (!QMetaObject::invokeMethod(callWindow, "OnWindowChanged", Qt::DirectConnection,
                                   Q_ARG(QSharedPointer<ZDTopScreenWindow>, window)))
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The call window takes no window change"));
}

QString ZDWindowChangeWatcher::ApplicationName(const QString& title)
{
    return title.split(QLatin1Char('-')).last().trimmed();
}
