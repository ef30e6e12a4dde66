// ZDToolBarButton: the button of every toolbar of the call window. An image button with a list
// of states (each its own pair of images; a click reports the button and the current state, and
// may advance a cycling button to its next enabled state), an optional red count badge, an
// optional drop-down that opens above it (through a small arrow zone on the button when the
// arrow is shown), an optional text over the image and a tooltip placed above the cursor.
// ZDToolBarButtonMessage is the one record drop-downs send through their button. GUI thread only;
// every signal is a direct call.
#pragma once

#include <QLabel>
#include <QListWidgetItem>
#include <QMetaType>
#include <QSharedPointer>
#include <QVector>
#include <vector>

#include "source/widgets/ZDImageWidget.h"

class ZDToolBarButtonDropDown;

enum ZDToolBarButtonMessageType
{
    ZD_TB_MSG_CONFIGURE = 0,
    ZD_TB_MSG_SPEAKER_LEVEL = 1,
    ZD_TB_MSG_SPEAKER_MUTE = 2,
    ZD_TB_MSG_MIC_LEVEL = 3,
    ZD_TB_MSG_MIC_MUTE = 4,
    ZD_TB_MSG_QUERY_MIC_LEVEL = 5,
    ZD_TB_MSG_QUERY_MIC_ENERGY = 6,
    ZD_TB_MSG_QUERY_SPEAKER_LEVEL = 7,
    ZD_TB_MSG_QUERY_SPEAKER_ENERGY = 8,
    ZD_TB_MSG_LIST_SELECTION = 9
};

// The button identifiers drop-down messages are routed by.
enum
{
    ZD_TB_CALL_WINDOW_BTN_LAYOUT = 2,
    ZD_TB_CALL_WINDOW_BTN_SHARE = 4,
    ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE = 5,
    ZD_TB_CALL_WINDOW_BTN_VOLUME = 7,
    ZD_TB_CALL_WINDOW_BTN_MIC_GAIN = 8
};

// A sender fills only the fields its type uses.
struct ZDToolBarButtonMessage
{
    unsigned int buttonId = 0;  // written by the button that owns the sending drop-down
    int type = 0;
    int value = 0;              // a level (0 to 65535) or a list row
    QVector<int> indexes;       // the item data of the checked rows of a share list
    QListWidgetItem* item = nullptr;
    bool flag = false;
};
Q_DECLARE_METATYPE(ZDToolBarButtonMessage)

struct ZDToolBarButtonState
{
    ZDImage* normal = nullptr;
    ZDImage* pressed = nullptr;
    unsigned int id = 0;
    bool enabled = true;
};

struct ZDToolBarButtonFlash
{
    bool flashing = false;
    int phase = 0;
    int interval = 500;
    QString normalPath, pressedPath;
    QSharedPointer<QImage> normal, pressed;
};

class ZDToolBarButton : public ZDImageButton
{
    Q_OBJECT

public:
    ZDToolBarButton(unsigned int buttonId, unsigned int stateId, const QString& normalImage,
                    const QString& pressedImage);
    ~ZDToolBarButton() override;

    // The arrow zone of a button with a shown drop-down arrow, in button coordinates.
    static QRect ArrowZone() { return QRect(QPoint(18, 8), QPoint(37, 19)); }

    void AddState(unsigned int stateId, const QString& normalImage, const QString& pressedImage);
    // False (nothing changes) when no state has the identifier.
    bool SetState(unsigned int stateId);
    // Every state with the identifier; the current state stays.
    void EnableState(bool enable, unsigned int stateId);
    void SetCycleStates(bool cycle) { cycleStates = cycle; }
    void SetControlEnabled(bool enabled) { controlEnabled = enabled; }
    // Attaches (not owns) a drop-down and hides it; a null one is refused and logged.
    void AddDropDown(ZDToolBarButtonDropDown* dropDown, bool showArrow);
    void ShowDropDown(int source);
    void HideDropDown();
    // Hides an opened drop-down (true); else opens it (true) unless hideOnly or none (false).
    bool ToggleDropDown(bool hideOnly);
    void SetBadgeVisible(bool visible);
    void SetBadgeCount(int count);
    int BadgeCount() const { return badgeCount; }
    bool BadgeVisible() const { return badgeVisible; }
    void SetBadgePosition(int x, int y);
    void SetText(const QString& text);

    unsigned int ButtonId() const { return buttonId; }
    unsigned int StateId() const { return stateId; }
    bool IsPressed() const { return pressed; }
    bool IsHoveredButton() const { return hovered; }
    bool DropDownShown() const { return dropDownShown; }
    ZDToolBarButtonDropDown* DropDown() const { return dropDown; }
    QString Text() const { return text; }
    // The badge text ("9+" above nine) and where it is drawn.
    static QString BadgeText(int count) { return count <= 9 ? QString::number(count) : QStringLiteral("9+"); }
    QRect BadgeTextRect() const;

signals:
    void ButtonClicked(unsigned int buttonId, unsigned int stateId);
    void SendDropDownMessage(ZDToolBarButtonMessage message);
    void MouseIn(ZDToolBarButton* originator);
    void MouseOut(ZDToolBarButton* originator);
    void DropDownActive(ZDToolBarButtonDropDown* dropDown);
    void DropDownInActive(ZDToolBarButtonDropDown* dropDown);

public slots:
    void OnDropDownMessage(ZDToolBarButtonMessage message);
    void OnFlash();

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // The lecture status button makes one; others have none.
    void CreateTextLabel();
    bool controlEnabled = true;

private:
    bool InArrowZone(const QPoint& p) const;
    void AdvanceState();

    ZDToolBarButtonDropDown* dropDown = nullptr;
    bool cycleStates = false;
    std::vector<ZDToolBarButtonState*> states;
    unsigned int buttonId;
    unsigned int stateId;
    unsigned int stateIndex = 0;
    bool hovered = false;
    bool pressed = false;
    QSharedPointer<ZDToolBarButtonFlash> flash;
    bool badgeVisible = false;
    int badgeCount = 0;
    int badgeX = 5, badgeY = 5;
    bool dropDownShown = false;
    bool arrowShown = false;
    QLabel* textLabel = nullptr;
    QString text;
};
