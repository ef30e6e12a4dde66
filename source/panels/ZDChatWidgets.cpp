#include "source/panels/ZDChatWidgets.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <vector>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"

namespace {

std::function<QDateTime()>& Clock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// The character classes of the expression, as bits of one mask per UTF-16 unit. Both units of
// a surrogate pair carry the mask of their code point, so a run never splits a pair; a lone
// surrogate is in no class.
enum : quint8
{
    kAlpha = 1,      // [A-Za-z]
    kUser = 2,       // [-;:&=+$,\w]
    kHost = 4,       // [A-Za-z0-9.-]
    kPath = 8,       // [+~%/.\w-]
    kQuery = 16,     // [-+=&;%@.\w]
    kFragment = 32,  // [.!/\\\w]
};

constexpr quint8 kWordClasses = kUser | kPath | kQuery | kFragment;

struct AsciiClasses
{
    quint8 mask[128] = {};
    constexpr AsciiClasses()
    {
        for (int c = 0; c < 128; ++c) {
            const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            quint8 m = 0;
            if (alpha || digit || c == '_')
                m |= kWordClasses;
            if (alpha)
                m |= kAlpha;
            if (alpha || digit || c == '.' || c == '-')
                m |= kHost;
            mask[c] = m;
        }
        for (const char* set = "-;:&=+$,"; *set; ++set)
            mask[int(*set)] |= kUser;
        for (const char* set = "+~%/.-"; *set; ++set)
            mask[int(*set)] |= kPath;
        for (const char* set = "-+=&;%@."; *set; ++set)
            mask[int(*set)] |= kQuery;
        for (const char* set = ".!/\\"; *set; ++set)
            mask[int(*set)] |= kFragment;
    }
};

constexpr AsciiClasses kAscii;

// \w with Unicode properties (PCRE2 10.42): letters, numbers, underscore.
quint8 CodePointClasses(char32_t c)
{
    if (c < 128)
        return kAscii.mask[c];
    return QChar::isLetterOrNumber(c) ? kWordClasses : 0;
}

std::vector<quint8> Classes(const QString& text)
{
    const int n = text.size();
    std::vector<quint8> classes(n + 1, 0);  // a stop at the end that is in no class
    const QChar* units = text.constData();
    for (int i = 0; i < n; ++i) {
        const char16_t u = units[i].unicode();
        if (u < 128) {
            classes[i] = kAscii.mask[u];
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(units[i + 1].unicode())) {
            classes[i] = classes[i + 1] = CodePointClasses(QChar::surrogateToUcs4(u, units[i + 1].unicode()));
            ++i;
        } else if (!QChar::isSurrogate(u)) {
            classes[i] = CodePointClasses(u);
        }
    }
    return classes;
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
    const int n = text.size();
    const std::vector<quint8> classes = Classes(text);
    const QChar* units = text.constData();
    auto at = [&](int i) { return i < n ? units[i].unicode() : char16_t(0); };
    // For each position, where the runs of user and host characters starting there end.
    // And the ASCII letters from each position, counted up to 10 (a scheme has at most 9).
    std::vector<int> userEnd(n + 1, n), hostEnd(n + 1, n);
    std::vector<quint8> alphaRun(n + 1, 0);
    for (int k = n - 1; k >= 0; --k) {
        const quint8 c = classes[k];
        userEnd[k] = (c & kUser) ? userEnd[k + 1] : k;
        hostEnd[k] = (c & kHost) ? hostEnd[k + 1] : k;
        alphaRun[k] = (c & kAlpha) ? quint8(std::min(10, alphaRun[k + 1] + 1)) : 0;
    }

    // "user@host" from q, else (unless userOnly) "host" from q: the end of the host, or -1.
    auto userAndHost = [&](int q, bool userOnly) {
        const int e = userEnd[q];
        if (e > q && at(e) == '@' && hostEnd[e + 1] > e + 1)
            return hostEnd[e + 1];
        if (!userOnly && hostEnd[q] > q)
            return hostEnd[q];
        return -1;
    };

    for (int k = 0; k < n;) {
        int end = -1;
        const int scheme = alphaRun[k];
        if (scheme >= 3 && scheme <= 9 && at(k + scheme) == ':') {
            const int afterColon = k + scheme + 1;
            if (at(afterColon) == '/' && at(afterColon + 1) == '/')
                end = userAndHost(afterColon + 2, false);
            if (end < 0)
                end = userAndHost(afterColon, false);
        }
        if (end < 0 && at(k) == 'w' && at(k + 1) == 'w' && at(k + 2) == 'w' && at(k + 3) == '.' && hostEnd[k + 4] > k + 4)
            end = hostEnd[k + 4];
        if (end < 0)
            end = userAndHost(k, true);
        if (end < 0) {
            ++k;
            continue;
        }
        int m = end;
        if (at(m) == '/')
            for (++m; classes[m] & kPath; ++m) {
            }
        if (at(m) == '?')
            ++m;
        while (classes[m] & kQuery)
            ++m;
        if (at(m) == '#')
            ++m;
        while (classes[m] & kFragment)
            ++m;
        found.append(qMakePair(k, m - k));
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

namespace {

// The text fully escaped (<, >, &, " as entities) with the line breaks "<br>" and "<br />" kept
// as tags and line feeds made "<br>": the same as toHtmlEscaped followed by putting the escaped
// tags back, in one pass.
QString EscapeKeepingLineBreaks(const QString& text)
{
    const int n = text.size();
    QString out(n * 6, Qt::Uninitialized);  // "&quot;" is the longest replacement
    QChar* o = out.data();
    const QChar* in = text.constData();
    auto put = [&o](const char* s, int length) {
        for (int i = 0; i < length; ++i)
            *o++ = QLatin1Char(s[i]);
    };
    auto startsAt = [&](int i, const char* s, int length) {
        if (i + length > n)
            return false;
        for (int k = 0; k < length; ++k)
            if (in[i + k] != QLatin1Char(s[k]))
                return false;
        return true;
    };
    for (int i = 0; i < n; ++i) {
        switch (in[i].unicode()) {
        case '<':
            if (startsAt(i, "<br>", 4)) {
                put("<br>", 4);
                i += 3;
            } else if (startsAt(i, "<br />", 6)) {
                put("<br />", 6);
                i += 5;
            } else {
                put("&lt;", 4);
            }
            break;
        case '>':
            put("&gt;", 4);
            break;
        case '&':
            put("&amp;", 5);
            break;
        case '"':
            put("&quot;", 6);
            break;
        case '\n':
            put("<br>", 4);
            break;
        default:
            *o++ = in[i];
        }
    }
    out.truncate(int(o - out.constData()));
    return out;
}

}  // namespace

QString ZDChatTextToHtml(const QString& text)
{
    // Everything a peer sends shows as text. The apostrophe stays: no link can hold one (none of
    // the expression's classes has it), so a single-quoted target cannot be ended early.
    const QString escaped = EscapeKeepingLineBreaks(text);
    const QList<QPair<int, int>> links = ZDChatFindLinks(escaped);
    if (links.isEmpty())
        return escaped;

    QString html;
    html.reserve(escaped.size() * 3 + 64);
    int done = 0;
    for (const QPair<int, int>& link : links) {
        const QStringView target = QStringView(escaped).mid(link.first, link.second);
        // The address as typed (entities decoded).
        QString decoded = target.toString();
        if (decoded.contains(QLatin1Char('&')))
            decoded.replace(QLatin1String("&quot;"), QLatin1String("\""))
                .replace(QLatin1String("&lt;"), QLatin1String("<"))
                .replace(QLatin1String("&gt;"), QLatin1String(">"))
                .replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (!ZDChatLinkAllowed(QUrl(decoded)))
            continue;  // shown as text: a file:, smb: or custom-handler address is not offered as a link
        // No markup character inside the attribute either (they are no URL characters).
        decoded.replace(QLatin1Char('<'), QLatin1String("%3C"))
            .replace(QLatin1Char('>'), QLatin1String("%3E"))
            .replace(QLatin1Char('"'), QLatin1String("%22"));
        html += QStringView(escaped).mid(done, link.first - done);
        // The rich-text reader takes an attribute's characters as they are (no entities), so the
        // target goes in decoded; it holds no apostrophe, which would end it.
        html += QLatin1String("<a href='");
        html += decoded;
        html += QLatin1String("'>");
        html += target;
        html += QLatin1String("</a>");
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
