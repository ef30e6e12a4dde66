// The input widgets of the login, guest-join and room-details windows. GUI thread only.
// ZDFancyPlaceHolderLineEdit: a line edit that, besides its placeholder, shows a small yellow hint
// with the placeholder text inside its right end once it has had the focus for a while and is
// still empty; typing hides it, erasing with the keyboard brings it back at once, leaving the
// field hides it. ZDFancyGuestPlaceHolderLineEdit: the same with the guest windows' frame that
// changes on focus. ZDIntValidator: keeps the digits of an input of at most 10 characters.
#pragma once

#include <QLineEdit>
#include <QValidator>

class QLabel;

class ZDFancyPlaceHolderLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ZDFancyPlaceHolderLineEdit(QWidget* parent = nullptr);
    void SetPlaceHolderText(const QString& text);
    void SetPlaceHolderHintEnabled(bool on);
    bool IsHintShown() const { return hintShown; }
    QLabel* GetHintLabel() const { return hint; }
    // The wait from gaining the focus to the hint (1500 ms); tests shorten it.
    static int& HintDelayMs();

public slots:
    void OnFocusInTimerTick();
    void OnFocusOutTimerTick();
    void OnTextEdited(QString text);

protected:
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void LayOutHint();
    void HideHint();

    QLabel* hint;
    bool hintShown = false;
    bool hintEnabled = true;
};

class ZDFancyGuestPlaceHolderLineEdit : public ZDFancyPlaceHolderLineEdit
{
    Q_OBJECT

public:
    explicit ZDFancyGuestPlaceHolderLineEdit(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class ZDIntValidator : public QValidator
{
    Q_OBJECT

public:
    explicit ZDIntValidator(QObject* parent = nullptr);
    // Empty: acceptable. More than 10 characters: invalid, left as it is. Otherwise the input
    // becomes its digits, in order, and is acceptable; the cursor stays where it was.
    State validate(QString& input, int& pos) const override;
};
