// The chat history's append against the plain rich-text insert, offscreen:
//  - ours: ZDChatHistoryWidget::AddChatHistoryItem of one message (escaping, the web-address
//    matcher, the header and the body appended to the view's document);
//  - plain: QTextDocument::setHtml of the same text escaped, without links.
// Texts of 1, 4, 16 and 64 KB in four adversarial forms: one run of word characters, word
// characters and dots, word characters and "@" (each "@" a possible user part whose host never
// comes), and a run that ends in "@" followed by nothing. Printed per run: microseconds per KB of
// each side, the ratio ours/plain, and the text's conversion alone (escaping, matcher, links).
// Aim: linear, under 1 ms per KB and at most 3x the plain insert. Measured (8 cores at load 4-7):
// ours 21-37 us per KB from 16 KB up (2.2-2.9x), 28-34 us at 4 KB (2.9-3.6x, the form with one
// 4 KB link highest: its target and text are both in the document), 57-68 us at 1 KB (about 5x:
// the two appends' fixed cost, some 45 us, is most of it); the conversion 4-8 us per KB.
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
    double convert = 1e9;
    for (int i = 0; i < 5; ++i)
        convert = std::min(convert, KemBenchSeconds([&] { benchmark::DoNotOptimize(ZDChatTextToHtml(text)); }));
    state.counters["convert_us_per_kb"] = convert * 1e6 / kilobytes;
    state.counters["ours_us_per_kb"] = mine * 1e6 / kilobytes;
    state.counters["plain_us_per_kb"] = theirs * 1e6 / kilobytes;
}

// The text's conversion alone (escaping, the matcher, the links), per KB.
void BM_ConvertText(benchmark::State& state)
{
    const QString text = Adversarial(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZDChatTextToHtml(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(BM_ConvertText)->ArgsProduct({{0, 2}, {64}})->ArgNames({"form", "kb"})->Unit(benchmark::kMicrosecond);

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
