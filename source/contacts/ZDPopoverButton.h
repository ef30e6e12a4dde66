// ZDPopoverButton: the large green action button of the favorite popover and of the call
// window's invite button. It paints a stretched background per state (active, pressed,
// inactive), carries a centred white label, sizes itself from the width of a plain version of its
// text (at least 340 x 40, the label 10 pixels in from the sides and 5 from top and bottom), can
// show a badge and can carry a contact that it hands out when clicked. ZDClickableLabel is the
// label that makes its text clickable; ZDGuestLoginButton is the same button under its own name
// for the guest room-link window. GUI thread only.
#pragma once

#include <QLabel>
#include <QRect>

#include "source/messages/ZDContact.h"
#include "source/widgets/ZDImage.h"

class ZDClickableLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void Clicked();

protected:
    // The press is taken (so it goes to no parent); the release clicks.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ZDPopoverButton : public ZDWidget
{
    Q_OBJECT

public:
    // At (x, y), showing text, sized from measureText.
    ZDPopoverButton(QWidget* parent, int x, int y, const QString& text, const QString& measureText);
    // At minimumRect's top-left, with its size as the least size.
    ZDPopoverButton(QWidget* parent, const QRect& minimumRect, const QString& text, const QString& measureText);
    // No text and no geometry: the caller places it.
    explicit ZDPopoverButton(QWidget* parent);
    ~ZDPopoverButton() override;

    // Width and height of text in the button's measuring font (pixel size 19).
    static QSize getTextExtent(const QString& text);
    // The font the label is drawn in (pixel size 17) and the one texts are measured in.
    static QFont LabelFont();
    static QFont MeasureFont();

    // Gives the button r (inclusive corners, grown to the least height, or the least size when
    // narrower) and the label r less the margins.
    virtual void SetupGeometryAndContent(QRect rect, int horizontalMargin, int verticalMargin);
    void SetText(const QString& text);
    QString GetText() const { return text; }
    void SetActive(bool active);
    bool IsActive() const { return active; }
    bool IsPressed() const { return pressed; }
    // The badge, drawn over the background in rect (the button's coordinates); null logs
    // "Null image" and keeps what there was. The button owns the image from here on.
    void SetCustomImage(ZDImage* image, const QRect& rect);
    ZDClickableLabel* Label() const { return label; }
    // The background image of the current state.
    QString BackgroundImage() const;

    // Handed out by clickedWithInternalContact; the popover assigns a room to it.
    ZDContact internalContact;

signals:
    void clicked();
    void clickedWithInternalContact(ZDContact* contact);

public slots:
    void OnLabelClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Construct();

    ZDImage* customImage = nullptr;
    QRect customImageRect;
    QString text;
    bool pressed = false;
    bool active = true;
    int minimumWidth = 340;
    int minimumHeight = 40;
    ZDClickableLabel* label = nullptr;
};

class ZDGuestLoginButton : public ZDPopoverButton
{
    Q_OBJECT

public:
    explicit ZDGuestLoginButton(QWidget* parent) : ZDPopoverButton(parent) {}
};
