/*
 * Measures the editor's and the preview's work: reading a styled draft back out of a
 * QTextDocument, filling a new document from attributed text, computing the footer's counts, and
 * decoding a JPEG at full size. The benchmarks that use Qt documents, painting or images first
 * call application(), which creates one offscreen QGuiApplication and keeps it for the whole
 * process; the counts benchmark works on a plain string and does not need it. Every benchmark
 * builds its input before the timed loop. The text benchmarks run at 10 KiB, 200 KiB and 2 MiB.
 */
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <cstdlib>

#include "app/editor/image_decoding.h"
#include "app/editor/rich_text_bridge.h"
#include "core/clip/editable_text.h"
#include "platform/qt_image_codec.h"

namespace quorvel {
namespace {

// argc and argv are static because QGuiApplication keeps references to them for as long as it
// lives. The lambda runs once, and setenv with overwrite 0 keeps any platform already set in the
// environment.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// About `bytes` of mixed Japanese and Latin prose, a styled run every few words, a paragraph every line.
AttributedText styledText(std::size_t bytes) {
    Attributes plain;
    plain.font = Font::system(14);
    plain.foregroundColor = Color::text();
    // bold starts as a copy of plain, so it differs only in the bold flag.
    Attributes bold = plain;
    bold.font->bold = true;
    AttributedText text;
    // The size check happens once per round, so the text can run past `bytes` by at most one
    // round. At i = 0 "重要 " is plain, at i = 1 "meeting notes " is bold, and i = 3, 7, … end the
    // line.
    for (std::size_t i = 0; text.text.size() < bytes; ++i) {
        text.append("明日の会議は 10:00 から ", plain);
        text.append(i % 3 ? "meeting notes " : "重要 ", i % 2 ? bold : plain);
        if (i % 4 == 3) text.append("\n", plain);
    }
    return text;
}

// The editor's work after a pause in typing: the draft read back from the document.
void BM_EditorDraftRead(benchmark::State& state) {
    application();
    QTextDocument document;
    QTextCursor cursor(&document);
    // The document is filled once; each iteration reads the same content back.
    RichTextBridge::insert(cursor, styledText(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(RichTextBridge::read(document));
    // Counts the requested size, not the slightly longer text that was actually built.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EditorDraftRead)->Arg(10 << 10)->Arg(200 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// Opening: the clip's text into the document.
void BM_EditorFill(benchmark::State& state) {
    application();
    const AttributedText text = styledText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh, empty document each iteration, so its construction and destruction are timed
        // together with the insert.
        QTextDocument document;
        QTextCursor cursor(&document);
        RichTextBridge::insert(cursor, text);
        benchmark::DoNotOptimize(document.characterCount());
    }
}
BENCHMARK(BM_EditorFill)->Arg(10 << 10)->Arg(200 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// The footer's counts, run on the pool.
void BM_EditorCounts(benchmark::State& state) {
    // Only the plain string is kept; the styles are not used.
    const std::string text = styledText(static_cast<std::size_t>(state.range(0))).text;
    for (auto _ : state) benchmark::DoNotOptimize(EditableText::counts(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EditorCounts)->Arg(10 << 10)->Arg(200 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// The preview's full-size decode of a photo-sized JPEG, on the pool in the application.
void BM_PreviewDecode(benchmark::State& state) {
    application();
    // Height is three quarters of the width: 1600 gives 1600×1200, 4000 gives 4000×3000.
    QImage image(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 3 / 4, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    // Painting is ended before the image is encoded to JPEG in memory.
    painter.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    const Bytes jpeg(data.begin(), data.end());
    const QtImageCodec codec;
    for (auto _ : state) {
        auto decoded = ImageDecoding::decode(codec, jpeg);
        if (!decoded) state.SkipWithError("no image");
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_PreviewDecode)->Arg(1600)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
