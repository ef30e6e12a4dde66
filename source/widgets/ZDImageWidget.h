// ZDImageWidget paints one image stretched to the widget, optionally rotated about the image's
// centre; ZDImageButton is a push button drawn from up to six images (normal, tap, disabled,
// pressed overlay and a hot area's two), with an animatable opacity, a caption and a rotating
// loader mode; ZDSpecialEffectParentWidget a bare overlay. GUI thread only.
#pragma once

#include <QAbstractButton>

#include "source/widgets/ZDImage.h"

class ZDImageWidget : public ZDWidget
{
    Q_OBJECT

public:
    explicit ZDImageWidget(QWidget* parent = nullptr);
    void SetImage(const QString& path);
    void SetRotation(int degrees);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZDImage image;
    int rotation = 0;
};

class ZDImageButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE SetOpacity)

public:
    explicit ZDImageButton(QWidget* parent = nullptr);
    ~ZDImageButton() override;

    // The button owns the images it makes from paths; a disabled image only for a non-empty path.
    void SetImages(const QString& normal, const QString& tap, const QString& disabled = QString());
    // Handles that stay the caller's.
    void SetImagesShared(ZDImage* normal, ZDImage* tap, ZDImage* disabled);
    void SetPressedImage(const QString& path);
    void SetHotAreaImages(const QString& normal, const QString& active, const QRect& hotArea);
    void SetTextColor(const QString& colourName);
    void SetOpacity(double value);
    double opacity() const { return opacityValue; }
    int LoaderAngle() const { return loaderAngle; }
    int DrawnRotation() const { return drawnRotation; }
    bool IsInHotArea() const { return inHotArea; }
    bool IsHovered() const { return hover; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void OnLoaderImageRotation();
    void OnResetImageRotation();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateHover();
    void Own(ZDImage*& slot, ZDImage* image);

    ZDImage* normalImage = nullptr;
    ZDImage* disabledImage = nullptr;
    ZDImage* tapImage = nullptr;
    ZDImage* pressedImage = nullptr;
    ZDImage* hotNormalImage = nullptr;
    ZDImage* hotActiveImage = nullptr;
    QRect hotArea;
    double opacityValue = 1.0;
    QList<ZDImage*> owned;
    bool hover = false;
    bool inHotArea = false;
    QString textColor = QStringLiteral("#ffffff");
    int loaderAngle = 0;
    int drawnRotation = 0;
};

class ZDSpecialEffectParentWidget : public QWidget
{
    Q_OBJECT

public:
    ZDSpecialEffectParentWidget(QWidget* parent, QWidget* second);

private:
    QWidget* second;
    bool active = false;
};
