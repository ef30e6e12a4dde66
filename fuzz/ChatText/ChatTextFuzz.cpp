// Fuzz target of the chat history's text conversion, the text a remote participant sends: any
// bytes as UTF-8. The one-pass address matcher must find exactly what the web-address expression
// finds (compared on inputs up to 512 characters, where the expression's backtracking stays
// quick), its matches in order, inside the text and apart; the converted HTML holds no tag but
// line breaks and links, and every link's target has an allowed scheme or none.
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "source/panels/ZDChatWidgets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QPair<int, int>> links = ZDChatFindLinks(text);
    int previous = 0;
    for (const auto& link : links) {
        if (link.first < previous || link.second <= 0 || link.first + link.second > text.size())
            abort();
        previous = link.first + link.second;
    }
    if (text.size() <= 512) {
        QRegularExpressionMatchIterator it = ZDChatLinkExpression().globalMatch(text);
        int i = 0;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (i >= links.size() || links[i].first != m.capturedStart(0) || links[i].second != m.capturedLength(0))
                abort();
            ++i;
        }
        if (i != links.size())
            abort();
    }

    // Only "<br>", "<br />", "<a href='...'>" and "</a>" are markup; every target is allowed.
    const QString html = ZDChatTextToHtml(text);
    for (int at = html.indexOf(QLatin1Char('<')); at >= 0; at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView rest = QStringView(html).mid(at);
        if (rest.startsWith(QLatin1String("<br>")) || rest.startsWith(QLatin1String("<br />")) ||
            rest.startsWith(QLatin1String("</a>")))
            continue;
        if (!rest.startsWith(QLatin1String("<a href='")))
            abort();
        const int end = int(rest.indexOf(QLatin1Char('\''), 9));
        const QString target = end < 0 ? QString() : rest.mid(9, end - 9).toString();
        if (end < 0 || target.contains(QLatin1Char('<')) || target.contains(QLatin1Char('"')) || !ZDChatLinkAllowed(QUrl(target)))
            abort();
    }
    return 0;
}
