// ZDSearchBarControl: the search field of the favorites window and of the call window. It reports
// a search text only after the user pauses (800 ms by default), offers a clear button while there
// is text and a magnifier while there is none, and can sweep a thin strip below the text while a
// search runs. It knows nothing of contacts. GUI thread only.
#pragma once

#include <QLineEdit>
#include <QPointer>

class QPropertyAnimation;
class ZDImageButton;
class ZDTimer;

class ZDSearchBarControl : public QLineEdit
{
    Q_OBJECT

public:
    explicit ZDSearchBarControl(QWidget* parent = nullptr);
    ~ZDSearchBarControl() override;

    // true starts the sweep (a running one starts over), false stops it.
    void AnimateResults(bool on);
    // The pause after the last edit before TextChanged.
    void SetTimerInterval(int milliseconds);
    void SetPlaceholderText(const QString& text) { setPlaceholderText(text); }
    // Only chooses the tooltip ("Search Participants" instead of "Search Contacts").
    bool participantSearch = false;

    // For the window's tests and its own layout.
    ZDImageButton* ClearButton() const { return clearButton; }
    ZDImageButton* MagnifierButton() const { return magnifierButton; }
    QWidget* SearchingIndicator() const { return indicator; }
    QPropertyAnimation* IndicatorAnimation() const { return animation; }
    ZDTimer* DebounceTimer() const { return timer; }

signals:
    // The field became empty (or blank) by typing or by the clear button.
    void SearchCleared();
    // The user paused; the text as it stands, not trimmed.
    void TextChanged(QString text);
    void ReceivedFocus(ZDSearchBarControl* searchBar);
    void LostFocus(ZDSearchBarControl* searchBar);

public slots:
    void OnButtonClicked();
    void OnTextEdited();
    void OnTimeout();
    void OnAnimationEnded();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceButtons();
    void StopAnimation();

    ZDImageButton* clearButton = nullptr;
    ZDImageButton* magnifierButton = nullptr;
    ZDTimer* timer = nullptr;
    QWidget* indicator = nullptr;
    QPropertyAnimation* animation = nullptr;
};
