#include "source/panels/ZDChatWidgets.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <vector>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"

namespace {

std::function<QDateTime()>& Clock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// One code point of the text with the UTF-16 offset it starts at. A lone surrogate stands for
// itself (it is no letter).
struct CodePoints
{
    std::vector<char32_t> points;
    std::vector<int> offsets;  // one more than points: the text's length at the end

    explicit CodePoints(const QString& text)
    {
        const int n = text.size();
        points.reserve(n + 1);
        offsets.reserve(n + 1);
        for (int i = 0; i < n;) {
            offsets.push_back(i);
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                points.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
                i += 2;
            } else {
                points.push_back(c.unicode());
                ++i;
            }
        }
        offsets.push_back(n);
        points.push_back(0);  // a stop that is in no class
    }
};

// \w with Unicode properties (PCRE2 10.42): letters, numbers, underscore.
bool Word(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return QChar::isLetterOrNumber(c);
}

bool In(char32_t c, const char* set)
{
    for (; *set; ++set)
        if (c == char32_t(*set))
            return true;
    return false;
}

bool Alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool User(char32_t c) { return c && (Word(c) || In(c, "-;:&=+$,")); }
bool Host(char32_t c) { return Alpha(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool Path(char32_t c) { return c && (Word(c) || In(c, "+~%/.-")); }
bool Query(char32_t c) { return c && (Word(c) || In(c, "-+=&;%@.")); }
bool Fragment(char32_t c) { return c && (Word(c) || In(c, ".!/\\")); }

// For each position, the first position at or after it whose code point is outside the class.
template <typename Class>
std::vector<int> RunEnds(const std::vector<char32_t>& points, Class inClass)
{
    const int n = int(points.size()) - 1;
    std::vector<int> ends(n + 1, n);
    for (int k = n - 1; k >= 0; --k)
        ends[k] = inClass(points[k]) ? ends[k + 1] : k;
    return ends;
}

}  // namespace

const QRegularExpression& ZDChatLinkExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("((([A-Za-z]{3,9}:(?:\\/\\/)?)(?:[\\-;:&=\\+\\$,\\w]+@)?[A-Za-z0-9\\.\\-]+|(?:www\\.|[\\-;:&=\\+\\$,\\w]+@)"
                       "[A-Za-z0-9\\.\\-]+)((?:\\/[\\+~%\\/\\.\\w\\-]*)?\\?" "?(?:[\\-\\+=&;%@\\.\\w]*)#?(?:[\\.\\!\\/\\\\\\w]*))?)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

// The expression read as a matcher. At each position, leftmost first:
//   scheme branch: 3-9 ASCII letters and ":" (a longer letter run cannot end in ":"), "//" when
//     present; then "user@" when the user-class run there ends in "@" followed by a host
//     character, else the host right there (without "//" nothing can follow a "/");
//   else "www." and a host, or a user-class run ending in "@" followed by a host;
//   then, greedily (nothing follows that could fail): "/" and path characters, "?", query
//   characters, "#", fragment characters.
// "@" is in no run that ends in it, so a user part can only end where its run ends: the run ends
// precomputed once make every test at a position constant time, and the tail a match consumes is
// read once.
QList<QPair<int, int>> ZDChatFindLinks(const QString& text)
{
    QList<QPair<int, int>> found;
    const CodePoints cps(text);
    const std::vector<char32_t>& p = cps.points;
    const int n = int(p.size()) - 1;
    const std::vector<int> userEnd = RunEnds(p, User);
    const std::vector<int> hostEnd = RunEnds(p, Host);
    const std::vector<int> alphaEnd = RunEnds(p, Alpha);

    // "user@host" from q, else "host" from q: the end of the host, or -1.
    auto userAndHost = [&](int q, bool userOnly) {
        const int e = userEnd[q];
        if (e > q && p[e] == '@' && hostEnd[e + 1] > e + 1)
            return hostEnd[e + 1];
        if (!userOnly && hostEnd[q] > q)
            return hostEnd[q];
        return -1;
    };

    for (int k = 0; k < n;) {
        int end = -1;
        const int letters = alphaEnd[k] - k;
        if (letters >= 3 && letters <= 9 && p[k + letters] == ':') {
            const int afterColon = k + letters + 1;
            if (p[afterColon] == '/' && p[afterColon + 1] == '/')
                end = userAndHost(afterColon + 2, false);
            if (end < 0)
                end = userAndHost(afterColon, false);
        }
        if (end < 0 && p[k] == 'w' && p[k + 1] == 'w' && p[k + 2] == 'w' && p[k + 3] == '.' && hostEnd[k + 4] > k + 4)
            end = hostEnd[k + 4];
        if (end < 0)
            end = userAndHost(k, true);
        if (end < 0) {
            ++k;
            continue;
        }
        int m = end;
        if (p[m] == '/')
            for (++m; Path(p[m]); ++m) {
            }
        if (p[m] == '?')
            ++m;
        while (Query(p[m]))
            ++m;
        if (p[m] == '#')
            ++m;
        while (Fragment(p[m]))
            ++m;
        found.append(qMakePair(cps.offsets[k], cps.offsets[m] - cps.offsets[k]));
        k = m;
    }
    return found;
}

bool ZDChatLinkAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("ftp") || scheme == QLatin1String("mailto");
}

QString ZDChatTextToHtml(const QString& text)
{
    // Everything a peer sends shows as text. The apostrophe stays: no link can hold one (none of
    // the expression's classes has it), so a single-quoted target cannot be ended early.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1String("&lt;br&gt;"), QLatin1String("<br>"));
    escaped.replace(QLatin1String("&lt;br /&gt;"), QLatin1String("<br />"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));

    QString html;
    html.reserve(escaped.size() + 64);
    int done = 0;
    for (const QPair<int, int>& link : ZDChatFindLinks(escaped)) {
        const QString target = escaped.mid(link.first, link.second);
        // The address as typed (entities decoded).
        QString decoded = target;
        decoded.replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (!ZDChatLinkAllowed(QUrl(decoded)))
            continue;  // shown as text: a file:, smb: or custom-handler address is not offered as a link
        html += QStringView(escaped).mid(done, link.first - done);
        // The rich-text reader takes an attribute's characters as they are (no entities), so the
        // target goes in decoded; it holds no apostrophe, which would end it.
        html += QLatin1String("<a href='") + decoded + QLatin1String("'>") + target + QLatin1String("</a>");
        done = link.first + link.second;
    }
    html += QStringView(escaped).mid(done);
    return html;
}

ZDChatHistoryWidget::ZDChatHistoryWidget(QWidget* parent) : QTextBrowser(parent)
{
    connect(this, &QTextBrowser::anchorClicked, this, &ZDChatHistoryWidget::OnLinkClicked);
}

void ZDChatHistoryWidget::SetClock(std::function<QDateTime()> clock)
{
    Clock() = std::move(clock);
}

QDateTime ZDChatHistoryWidget::Now()
{
    return Clock() ? Clock()() : QDateTime::currentDateTime();
}

void ZDChatHistoryWidget::SetChatTemplate(const QString&) {}

void ZDChatHistoryWidget::ResetHistory()
{
    clear();
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

void ZDChatHistoryWidget::AddChatHistoryItem(const QString& from, const QString& text)
{
    AddChatHistoryItem(from, Now(), text);
}

void ZDChatHistoryWidget::AddChatHistoryItem(const QString& from, const QDateTime& time, const QString& text)
{
    if (from.isEmpty())
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("from field is empty. Can't add item to chat history"));
    if (text.isEmpty())
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("text field is empty. Can't add item to chat history"));
    if (from.isEmpty() || text.isEmpty())
        return;

    const QString body = ZDChatTextToHtml(text);
    const qint64 today = Now().date().toJulianDay();
    const QString timeText = today == lastDay ? time.toString(QStringLiteral("hh:mm AP"))
                                              : QLocale::system().toString(time, QLocale::ShortFormat);
    lastDay = today;
    if (from != lastSender)
        append(QStringLiteral("<p style=\"font-size:75%; color:#cccccc;\"> <span style=\"font-size: 100%; color:blue\">%2:</span> (%1)")
                   .arg(timeText.toHtmlEscaped(), from.toHtmlEscaped()));
    append(QStringLiteral("<p style=\"font-size:75%; color:#444444;\">") + body);
    lastSender = from;
}

void ZDChatHistoryWidget::OnLinkClicked(const QUrl& url)
{
    if (!ZDChatLinkAllowed(url)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Chat link not opened: the scheme \"%1\" is not allowed").arg(url.scheme()));
        return;
    }
    const QUrl target = url.scheme().isEmpty() ? QUrl::fromUserInput(url.toString()) : url;
    if (!ZDChatLinkAllowed(target)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Chat link not opened: the scheme \"%1\" is not allowed").arg(target.scheme()));
        return;
    }
    QDesktopServices::openUrl(target);
}

ZDChatTextWidget::ZDChatTextWidget(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    SetTextColour(Qt::gray);
    placeholder = ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CALL_CHAT_SAY_SOMETHING");
    showingPlaceholder = true;
    setPlainText(placeholder);
    connect(this, &QTextEdit::textChanged, this, &ZDChatTextWidget::OnTextChanged);
}

void ZDChatTextWidget::SetTextColour(const QColor& colour)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, colour);
    setPalette(palette);
    setTextColor(colour);
}

void ZDChatTextWidget::SetPlaceHolderText(const QString& text)
{
    placeholder = text;
    if (showingPlaceholder)
        setPlainText(placeholder);
}

void ZDChatTextWidget::CutToLimit()
{
    if (toPlainText().size() <= kMaxLength)
        return;
    setPlainText(toPlainText().left(kMaxLength));
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

void ZDChatTextWidget::OnTextChanged()
{
    CutToLimit();
}

void ZDChatTextWidget::keyPressEvent(QKeyEvent* event)
{
    CutToLimit();
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
        const QString text = toPlainText();
        emit TextTyped(text);
        setPlainText(QString());
        return;
    }
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        QTextEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    if (toPlainText().size() >= kMaxLength) {
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ZDChatTextWidget::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    if (toPlainText() == placeholder) {
        SetTextColour(Qt::black);
        showingPlaceholder = false;
        setPlainText(QString());
    }
}

void ZDChatTextWidget::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    if (toPlainText().isEmpty()) {
        SetTextColour(Qt::gray);
        showingPlaceholder = true;
        setPlainText(placeholder);
    }
}

void ZDChatTextWidget::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    emit ReceivedFocus(this);
}

void ZDChatTextWidget::insertFromMimeData(const QMimeData* source)
{
    if (!source)
        return;
    const int incoming = source->hasText() ? source->text().size() : 0;
    const int selected = textCursor().selectedText().size();
    if (toPlainText().size() + incoming - selected > kMaxLength)
        return;
    QTextEdit::insertFromMimeData(source);
}
