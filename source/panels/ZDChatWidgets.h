// The two widgets every chat surface is made of (the private chat windows, the call window's group
// chat): ZDChatHistoryWidget, the read-only conversation, and ZDChatTextWidget, the box in which
// the next message is typed. Neither talks to the client library: the history shows what its owner
// hands it, the box emits what the user typed. GUI thread only.
//
// Qt 6 has QRegExp only in Qt5Compat: the web-address expression is a QRegularExpression with
// UseUnicodePropertiesOption (so \w keeps matching letters beyond ASCII), and the history finds
// its matches with ZDChatFindLinks, which gives the same matches in linear time.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextEdit>
#include <QUrl>
#include <functional>

// The web-address expression of the chat history, case-sensitive, Unicode \w.
const QRegularExpression& ZDChatLinkExpression();
// The matches of ZDChatLinkExpression in text, left to right as a global match finds them, as
// (start, length) in UTF-16 code units. Unlike the expression's backtracking (quadratic on long
// runs of word characters without an end), one pass over the text.
QList<QPair<int, int>> ZDChatFindLinks(const QString& text);
// Whether a link may be opened: its scheme is http, https, ftp or mailto (any case), or it has none.
bool ZDChatLinkAllowed(const QUrl& url);
// A chat text as the history shows it: fully escaped (so markup, entities and quotes show as
// typed), the line breaks "<br>" and "<br />" (and line feeds) put back as line breaks, and every
// address of an allowed scheme or of none made a link to itself.
QString ZDChatTextToHtml(const QString& text);

class ZDChatHistoryWidget : public QTextBrowser
{
    Q_OBJECT

public:
    explicit ZDChatHistoryWidget(QWidget* parent = nullptr);

    // Keeps nothing: the history renders no page template.
    void SetChatTemplate(const QString& resourcePath);
    // Empties the document and turns the browser's own link following off, so every click on a
    // link reaches OnLinkClicked. The remembered day and sender stay.
    void ResetHistory();
    // Appends one message: a header (sender and time) when the sender differs from the previous
    // one, then the text. An empty sender or text is refused with a warning.
    void AddChatHistoryItem(const QString& from, const QDateTime& time, const QString& text);
    // The same at the current local date and time.
    void AddChatHistoryItem(const QString& from, const QString& text);

    // The clock the history reads "now" from (tests); an empty function restores the system clock.
    static void SetClock(std::function<QDateTime()> clock);
    static QDateTime Now();

public slots:
    // Opens an allowed link with the desktop's handler (a scheme-less one completed by
    // QUrl::fromUserInput); any other scheme is refused with a warning naming it.
    void OnLinkClicked(const QUrl& url);

private:
    qint64 lastDay = 0;  // Julian day of the previous append, 0 before the first
    QString lastSender;
};

class ZDChatTextWidget : public QTextEdit
{
    Q_OBJECT

public:
    static constexpr int kMaxLength = 1024;

    explicit ZDChatTextWidget(QWidget* parent = nullptr);

    void SetPlaceHolderText(const QString& text);
    QString PlaceHolderText() const { return placeholder; }
    bool IsShowingPlaceholder() const { return showingPlaceholder; }

signals:
    // Return or Enter without Shift: the box's plain text at that moment (also when empty).
    void TextTyped(const QString& text);
    // After every change event of the box.
    void ReceivedFocus(QWidget* widget);

public slots:
    // Cuts the content back to kMaxLength characters.
    void OnTextChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void CutToLimit();
    void SetTextColour(const QColor& colour);

    QString placeholder;
    bool showingPlaceholder = false;
};
