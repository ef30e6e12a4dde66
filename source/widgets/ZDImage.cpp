/*
 * Loads images by path, shares the decoded result between handles and paints them. A handle asks
 * the current manager first, decodes the file on a miss, and then registers the result both in the
 * manager's table and in a process-wide list that owns it. The table holds bare pointers, so
 * entries and handles rely on that list never shrinking while windows exist. The widget helpers at
 * the end deal with window shadows and with masks where no compositor runs.
 */
#include "source/widgets/ZDImage.h"

#include <QBitmap>
#include <QPainter>
#include <memory>
#include <vector>

#include "source/os/ZDCompositor.h"
#include "source/shell/ZDLog.h"

namespace {

// Not owned: the constructor and destructor of the manager set and clear it. A second manager made
// while the first lives is not used by the handles.
ZDImageResourceManager* g_current = nullptr;

// Decoded images live for the whole process (handles may outlive any manager); they are freed
// with the process's other statics, after every window has gone.
std::vector<std::unique_ptr<ZDImageResource>>& Kept()
{
    static std::vector<std::unique_ptr<ZDImageResource>> kept;
    return kept;
}

}  // namespace

ZDImageResourceManager::ZDImageResourceManager()
{
    if (!g_current)
        g_current = this;
}

ZDImageResourceManager::~ZDImageResourceManager()
{
    // The entries stay: handles may still point at them.
    if (g_current == this)
        g_current = nullptr;
}

ZDImageResourceManager* ZDImageResourceManager::Current()
{
    return g_current;
}

void ZDImageResourceManager::AddImageResource(const QString& path, ZDImageResource* resource)
{
    if (path.isEmpty() || !resource)
        return;
    // Replacing an entry frees nothing; handles that took the old resource keep drawing it.
    resources.insert(path, resource);
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Adding image: %1 to resources. Images in resource manager: %2").arg(path).arg(resources.size()));
}

bool ZDImageResourceManager::HasImageResource(const QString& path) const
{
    return resources.contains(path);
}

ZDImageResource* ZDImageResourceManager::GetImageResource(const QString& path) const
{
    return resources.value(path, nullptr);
}

ZDImage::ZDImage(const QString& path)
{
    load(path);
}

void ZDImage::load(const QString& path)
{
    if (path.isEmpty())
        return;
    ZDImageResourceManager* cache = ZDImageResourceManager::Current();
    if (cache) {
        // Handles of one path share one resource, so a hit costs a hash lookup and no decoding.
        if (ZDImageResource* cached = cache->GetImageResource(path)) {
            resource = cached;
            return;
        }
    }
    auto* loaded = new ZDImageResource;
    if (!loaded->image.load(path)) {
        delete loaded;
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Unable to load image: %1").arg(path));
        failed.image = QImage();
        // This points into the handle itself, which is sound because a QObject cannot be copied.
        // The failure is not put in the cache, so a later load reads the file again.
        resource = &failed;
        return;
    }
    if (cache) {
        Kept().emplace_back(loaded);
        cache->AddImageResource(path, loaded);
        resource = loaded;
    } else {
        // Without the application's cache the handle keeps the one image it loaded.
        failed.image = loaded->image;
        // QImage shares its pixels by reference count, so the copy in the handle survives this
        // delete.
        delete loaded;
        resource = &failed;
    }
}

QSize ZDImage::size() const
{
    return resource ? resource->image.size() : QSize(0, 0);
}

bool ZDImage::isNull() const
{
    return !resource || resource->image.isNull();
}

void ZDImage::DrawImage(QPainter* painter, const QRect& target, double opacity) const
{
    if (isNull())
        return;
    // Save and restore keep the opacity from leaking into what the caller paints next. setOpacity
    // replaces the painter's value and does not multiply it.
    painter->save();
    painter->setOpacity(opacity);
    painter->drawImage(target, resource->image);
    painter->restore();
}

void ZDImage::draw(QPainter* painter, const QRect& target, double opacity) const
{
    if (!painter) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL painter"));
        return;
    }
    DrawImage(painter, target, opacity);
}

ZDWidget::ZDWidget(QWidget* parent) : QWidget(parent) {}

void ZDWidget::RemoveDropShadow(QWidget* widget)
{
    if (widget)
        widget->setWindowFlag(Qt::NoDropShadowWindowHint, true);
}

void ZDWidget::ShapeToOpaquePixels(QWidget* window)
{
    if (!window || window->size().isEmpty())
        return;
    if (ZDCompositingActive()) {
        // An empty mask means none is set, so an unshaped window is left alone.
        if (!window->mask().isEmpty())
            window->clearMask();
        return;
    }
    window->clearMask();  // the rendering below must see the whole window
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves unpainted areas transparent, and these are
    // what the mask cuts away.
    window->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Pixels at least half opaque make the shape (anti-aliased outlines keep their inner half).
    const QRegion shape(QBitmap::fromImage(image.createAlphaMask(Qt::MonoOnly | Qt::ThresholdAlphaDither)));
    // A window that has painted nothing yet stays whole, without a mask.
    if (!shape.isEmpty())
        window->setMask(shape);
}
