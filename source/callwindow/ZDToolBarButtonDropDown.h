// ZDToolBarButtonDropDown: the frameless popup that opens above a toolbar button and points down
// at it with a white triangle drawn in a 20-pixel band at its bottom; it talks to its button with
// ZDToolBarButtonMessage. ZDToolBarButtonDropDownSliderAndConfig is the level drop-down (58 x 201):
// a vertical level slider over its background, a live energy meter and a cog that asks for the
// configuration; while it is visible a 300 ms timer polls the call window through messages.
// ZDToolBarButtonDropDownVolume (speaker) and ZDToolBarButtonDropDownMic (microphone) say what a
// user's slider move and each tick send. A level set by the owner never echoes back as a level
// message. GUI thread only.
#pragma once

#include <QPixmap>
#include <QSlider>

#include "source/callwindow/ZDToolBarButton.h"
#include "source/contacts/ZDTimerSource.h"

class ZDToolBarButtonDropDown : public ZDWidget
{
    Q_OBJECT

public:
    explicit ZDToolBarButtonDropDown(QWidget* parent);

    // Runs before every opening (ZDToolBarButton::ShowDropDown); nothing in the base.
    virtual void Setup(int source);

    int ArrowOffset() const { return arrowOffset; }
    void SetArrowOffset(int offset) { arrowOffset = offset; }
    bool KeepOnScreen() const { return keepOnScreen; }
    void SetKeepOnScreen(bool keep) { keepOnScreen = keep; }

signals:
    void SendMessage(ZDToolBarButtonMessage message);
    void DropDownActive(ZDToolBarButtonDropDown* dropDown);
    void DropDownInActive(ZDToolBarButtonDropDown* dropDown);

protected:
    // Every kind's show, whatever its own showEvent does: the shape without a compositor.
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The pointer in the bottom band.
    void PaintPointer(QPainter& painter);

private:
    int arrowOffset = 0;
    bool keepOnScreen = true;
};

class ZDToolBarButtonDropDownSliderAndConfig : public ZDToolBarButtonDropDown
{
    Q_OBJECT

public:
    explicit ZDToolBarButtonDropDownSliderAndConfig(QWidget* parent);
    ~ZDToolBarButtonDropDownSliderAndConfig() override;

    // Shows or hides the slider (hidden while the microphone level is set automatically).
    void SetKnobVisible(bool visible);
    // A level from the call window: moves the slider without a level message.
    void SetLevel(int level);
    // 0 (loudest) to 100 (silence).
    void SetEnergy(int energy);

    int Level() const { return level; }
    int Energy() const { return energy; }
    QSlider* Slider() const { return slider; }
    ZDImageButton* ConfigButton() const { return configButton; }
    bool Polling() const { return updateTimer->IsActive(); }
    // The meter's rectangle as drawn for the current energy.
    QRectF EnergyRect() const;

public slots:
    void OnConfigBtnClicked();
    void OnSliderValueChange(int value);
    virtual void OnUpdateTimerTick() = 0;
    void setVisible(bool visible) override;

protected:
    // What a user's move of the slider sends.
    virtual void OnLevelChanged(int level) = 0;
    void Send(int type, int value = 0);
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap* background;
    QPixmap* energyStrip;
    QSlider* slider;
    ZDImageButton* configButton;
    ZDTimer* updateTimer;
    int energy = 100;
    int level = 0;
};

class ZDToolBarButtonDropDownVolume : public ZDToolBarButtonDropDownSliderAndConfig
{
    Q_OBJECT

public:
    explicit ZDToolBarButtonDropDownVolume(QWidget* parent);
    // The tick counter all speaker drop-downs share (100 at program start).
    static int& SharedTicks();

public slots:
    void OnUpdateTimerTick() override;

protected:
    void OnLevelChanged(int level) override;
    void showEvent(QShowEvent* event) override;
};

class ZDToolBarButtonDropDownMic : public ZDToolBarButtonDropDownSliderAndConfig
{
    Q_OBJECT

public:
    explicit ZDToolBarButtonDropDownMic(QWidget* parent);

public slots:
    void OnUpdateTimerTick() override;

protected:
    void OnLevelChanged(int level) override;
    void showEvent(QShowEvent* event) override;
};
