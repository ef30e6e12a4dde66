// The chat history's append against the plain rich-text insert, offscreen:
//  - ours: ZDChatHistoryWidget::AddChatHistoryItem of one message (escaping, the web-address
//    matcher, the header and the body appended to the view's document);
//  - plain: QTextDocument::setHtml of the same text escaped, without links.
// Texts of 1, 4, 16 and 64 KB in four adversarial forms: one run of word characters, word
// characters and dots, word characters and "@" (each "@" a possible user part whose host never
// comes), and a run that ends in "@" followed by nothing. Printed per run: microseconds per KB of
// each side and the ratio ours/plain. Aim: linear, under 1 ms per KB and at most 3x the plain
// insert.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>
#include <cstdlib>

#include "bench/common/KemBenchTiming.h"
#include "source/panels/ZDChatWidgets.h"

namespace
{

QString Adversarial(int form, int kilobytes)
{
    const int n = kilobytes * 1024;
    QString text;
    text.reserve(n);
    static const char* const units[] = {"a", "ab.", "abc@", "a"};
    while (text.size() < n)
        text += QLatin1String(units[form]);
    text.truncate(n);
    if (form == 3)
        text[n - 1] = QLatin1Char('@');
    return text;
}

void BM_AddChatHistoryItem(benchmark::State& state)
{
    const int form = int(state.range(0));
    const int kilobytes = int(state.range(1));
    const QString text = Adversarial(form, kilobytes);
    const QString escaped = text.toHtmlEscaped();
    const QDateTime when = QDateTime::currentDateTime();
    double mine = 1e9, theirs = 1e9;
    for (auto _ : state)
    {
        const KemBenchRatio ratio = KemBenchInterleavedRatio(
            5,
            [&] {
                QTextDocument document;
                const double s = KemBenchSeconds([&] { document.setHtml(escaped); });
                theirs = std::min(theirs, s);
                return s;
            },
            [&] {
                ZDChatHistoryWidget history;
                history.ResetHistory();
                const double s = KemBenchSeconds([&] { history.AddChatHistoryItem(QStringLiteral("Eve"), when, text); });
                mine = std::min(mine, s);
                return s;
            });
        KemBenchReportRatio(state, "ours_over_plain", ratio);
    }
    state.counters["ours_us_per_kb"] = mine * 1e6 / kilobytes;
    state.counters["plain_us_per_kb"] = theirs * 1e6 / kilobytes;
}

BENCHMARK(BM_AddChatHistoryItem)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 4, 16, 64}})
    ->ArgNames({"form", "kb"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
