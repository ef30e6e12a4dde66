/*
 * Provides line edits with a delayed hint label and a validator that strips non-digits. Gaining
 * the focus or enabling the hint starts a single-shot timer, whose tick shows the label only if
 * the field is then still focused, empty and enabled. Timers are never cancelled, so that check at
 * the tick is what keeps stale ones harmless. HideHint and the tick keep the label and hintShown
 * in step.
 */
#include "source/widgets/ZDInputWidgets.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

// Returned by reference so that one assignment changes the wait for all fields. Timers already
// running keep their old delay.
int& ZDFancyPlaceHolderLineEdit::HintDelayMs()
{
    static int delay = 1500;
    return delay;
}

ZDFancyPlaceHolderLineEdit::ZDFancyPlaceHolderLineEdit(QWidget* parent) : QLineEdit(parent)
{
    QFont font(QStringLiteral("Avenir LT Com"), 14, 25, false);
    font.setStyleStrategy(QFont::PreferAntialias);
    hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("placeHolderHint"));
    hint->setFont(font);
    hint->hide();
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("QLabel {color : #535353; background: #fafac2; border: 1px solid #474847; border-radius: 4px;}"));
    // Must follow the creation of the label, which it fills and lays out.
    SetPlaceHolderText(QStringLiteral("(...)"));
    connect(this, &QLineEdit::textEdited, this, &ZDFancyPlaceHolderLineEdit::OnTextEdited);
    hintEnabled = true;
    // Covers a field that has the focus by the time the delay ends; the tick does nothing
    // otherwise.
    QTimer::singleShot(HintDelayMs(), this, &ZDFancyPlaceHolderLineEdit::OnFocusInTimerTick);
}

void ZDFancyPlaceHolderLineEdit::SetPlaceHolderText(const QString& text)
{
    setPlaceholderText(text);
    hint->setText(text);
    LayOutHint();
}

void ZDFancyPlaceHolderLineEdit::SetPlaceHolderHintEnabled(bool on)
{
    hintEnabled = on;
    if (on && !hintShown)
        QTimer::singleShot(HintDelayMs(), this, &ZDFancyPlaceHolderLineEdit::OnFocusInTimerTick);
    else if (!on && hintShown)
        HideHint();
}

void ZDFancyPlaceHolderLineEdit::OnFocusInTimerTick()
{
    if (hasFocus() && text().isEmpty() && hintEnabled) {
        hint->show();
        hintShown = true;
    }
}

void ZDFancyPlaceHolderLineEdit::OnFocusOutTimerTick() { HideHint(); }

// textEdited is emitted for edits by the user and not for setText, so text set by the program does
// not hide the hint here.
void ZDFancyPlaceHolderLineEdit::OnTextEdited(QString value)
{
    if (!value.isEmpty()) {
        if (hintShown)
            HideHint();
    } else if (!hintShown) {
        // Called directly, so the hint returns without the delay but under the same conditions.
        OnFocusInTimerTick();
    }
}

void ZDFancyPlaceHolderLineEdit::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    // The field's size may have changed since the text was set, and the hint is placed from it.
    LayOutHint();
}

void ZDFancyPlaceHolderLineEdit::focusInEvent(QFocusEvent* event)
{
    if (hintEnabled) {
        LayOutHint();
        QTimer::singleShot(HintDelayMs(), this, &ZDFancyPlaceHolderLineEdit::OnFocusInTimerTick);
    } else if (hintShown) {
        HideHint();
    }
    QLineEdit::focusInEvent(event);
}

void ZDFancyPlaceHolderLineEdit::focusOutEvent(QFocusEvent* event)
{
    if (hintShown)
        HideHint();
    QTimer::singleShot(100, this, &ZDFancyPlaceHolderLineEdit::OnFocusOutTimerTick);
    QLineEdit::focusOutEvent(event);
}

// Sizes the label to its text plus 8 pixels each way, puts it 10 pixels from the right edge and
// centres it vertically. In a 200x30 field, a text of 40x16 gives a 48x24 label at x = 200 - 48 -
// 10 = 142 and y = 3.
void ZDFancyPlaceHolderLineEdit::LayOutHint()
{
    const QSize text = QFontMetrics(hint->font()).size(Qt::TextSingleLine, placeholderText());
    hint->resize(text.width() + 8, text.height() + 8);
    const int x = width() - hint->width() - 10;
    const int y = int((height() - hint->height()) / 2.0);
    hint->move(x, y);
}

void ZDFancyPlaceHolderLineEdit::HideHint()
{
    hint->hide();
    hintShown = false;
}

ZDFancyGuestPlaceHolderLineEdit::ZDFancyGuestPlaceHolderLineEdit(QWidget* parent) : ZDFancyPlaceHolderLineEdit(parent) {}

void ZDFancyGuestPlaceHolderLineEdit::focusInEvent(QFocusEvent* event)
{
    // The rule names QLineEdit, so the hint, a QLabel, keeps its own look.
    setStyleSheet(QStringLiteral(
        "QLineEdit {color : #000000;border-image: url(:/images/GuestLogin/login_guest_input_active.png) 5 5 5 5 stretch stretch;}"));
    ZDFancyPlaceHolderLineEdit::focusInEvent(event);
}

void ZDFancyGuestPlaceHolderLineEdit::focusOutEvent(QFocusEvent* event)
{
    setStyleSheet(QStringLiteral(
        "QLineEdit {color : #000000;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 5 5 stretch stretch;}"));
    ZDFancyPlaceHolderLineEdit::focusOutEvent(event);
}

ZDIntValidator::ZDIntValidator(QObject* parent) : QValidator(parent) {}

QValidator::State ZDIntValidator::validate(QString& input, int& pos) const
{
    if (input.isEmpty())
        return Acceptable;
    // Counts raw characters before any are dropped: "12-34-56-78" has 11 and is refused, although
    // only 8 are digits.
    if (input.size() > 10)
        return Invalid;
    QString digits;
    for (const QChar c : input)
        if (c.isDigit())
            digits.append(c);
    // "12-34" becomes "1234"; a cursor at 5 is then moved to 4. An input without digits becomes
    // empty and is still acceptable.
    input = digits;
    // The cursor stays, but never beyond the shortened text.
    if (pos > input.size())
        pos = int(input.size());
    return Acceptable;
}
