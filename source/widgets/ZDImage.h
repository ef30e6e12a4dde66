// Images of the program's resources, each decoded once per run. ZDImageResourceManager is the
// cache (one, owned by the application object); ZDImage is a light handle on a cached image;
// ZDWidget the plain base of the program's own widgets. GUI thread only.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QWidget>

class QPainter;

// The decoded image of one path; owned by the cache, never freed while the program runs.
struct ZDImageResource
{
    QImage image;
};

class ZDImageResourceManager : public QObject
{
    Q_OBJECT

public:
    // The first manager made becomes the one every ZDImage uses, until it goes.
    ZDImageResourceManager();
    ~ZDImageResourceManager() override;
    static ZDImageResourceManager* Current();

    // Inserts (or replaces) the entry of a non-empty path; logs the count.
    void AddImageResource(const QString& path, ZDImageResource* resource);
    bool HasImageResource(const QString& path) const;
    ZDImageResource* GetImageResource(const QString& path) const;

private:
    QHash<QString, ZDImageResource*> resources;
};

class ZDImage : public QObject
{
public:
    ZDImage() = default;
    explicit ZDImage(const QString& path);

    // An empty path keeps what the handle had; a cached path reads no file; a failed load is
    // logged ("Unable to load image: <path>"), draws nothing and is tried again next time.
    void load(const QString& path);
    QSize size() const;
    bool isNull() const;
    // The whole image scaled into target at the opacity; nothing without an image.
    void DrawImage(QPainter* painter, const QRect& target, double opacity) const;
    // The same; a null painter logs "NULL painter".
    void draw(QPainter* painter, const QRect& target, double opacity) const;

private:
    ZDImageResource* resource = nullptr;
    ZDImageResource failed;  // the null image of the last failed load, not cached
};

class ZDWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ZDWidget(QWidget* parent = nullptr);
    // The window draws no drop shadow (the toolbar drop-downs ask for it).
    static void RemoveDropShadow(QWidget* widget);
    // A translucent frameless window when nothing composites (an X server then shows its
    // transparent pixels black): cut to the pixels it paints, from a rendering of it now.
    // With a compositor any such mask is dropped. Run once the window has its size and content.
    static void ShapeToOpaquePixels(QWidget* window);
};
