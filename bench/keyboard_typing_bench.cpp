// Typing 40-character scanner codes of each kind of character into real receivers while both
// cores are busy, as the receiver does for every code: under X11 an xterm reading raw bytes, a
// GTK text view and a Qt text field, on the us layout; inside a headless compositor of
// tests/support/wayland-lab/ (sway: the virtual keyboard) its native receiver
// (`sway-headless.sh [--receiver foot] -- keyboard_typing_bench --benchmark_filter=_wayland`). items_per_second is characters per second, from the
// start of the call until the receiver holds the whole code; "altered" counts characters that
// arrived changed, missing or extra; "maxLagMs" how far the receiver lagged behind the last key,
// which the hold of a key binding must exceed by far. Run it on an X display (scripts/test-session), never in
// parallel with the typing tests.
#include "host/text_typer.h"
#include "support/cpu_load.h"
#include "support/gtk_text_field.h"
#include "support/qt_text_field.h"
#include "support/xterm_reader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace {

using zantrel::test::TypingReceiver;

std::unique_ptr<zantrel::test::XtermReader> xterm;
std::unique_ptr<zantrel::test::GtkTextField> gtkField;
std::unique_ptr<zantrel::test::QtTextField> qtField;

// The native Wayland receiver the compositor's script started, by the file it writes what it
// got to: the GTK text view (its whole text on every change), or foot in raw mode (`--receiver
// foot`: its bytes, Return as CR). The GTK view is a Python program that also logs every key,
// so under the load its rows show its own cost more than the typing's; foot's show the typing.
class LabReceiver final : public TypingReceiver
{
public:
    explicit LabReceiver(const QString &folder)
        : m_foot(QFile::exists(QDir(folder).filePath(QStringLiteral("foot-wayland.txt"))))
        , m_file(QDir(folder).filePath(m_foot ? QStringLiteral("foot-wayland.txt") : QStringLiteral("gtk-wayland.txt")))
    {
    }
    [[nodiscard]] QString name() const override { return m_foot ? QStringLiteral("foot") : QStringLiteral("wayland GTK view"); }
    [[nodiscard]] bool focus() override { return true; } // the script gave it the focus
    void clear() override { m_start = contents().size(); }
    [[nodiscard]] QString received() override { return contents().mid(m_start); }
    [[nodiscard]] QString lineBreak() const override { return m_foot ? QStringLiteral("\r") : QStringLiteral("\n"); }

private:
    [[nodiscard]] QString contents() const
    {
        QFile file(m_file);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool m_foot;
    QString m_file;
    qsizetype m_start = 0;
};
std::unique_ptr<LabReceiver> waylandView;

void typeCode(benchmark::State &state, TypingReceiver *const *receiverSlot, const QString &code)
{
    if (*receiverSlot == nullptr) {
        state.SkipWithError("this receiver runs only in the other kind of session");
        return;
    }
    TypingReceiver &receiver = **receiverSlot;
    if (!receiver.focus()) {
        state.SkipWithError("the receiver did not get the keyboard focus");
        return;
    }
    QString expected = code;
    expected.replace(u'\n', receiver.lineBreak());
    qsizetype altered = 0;
    double maxLag = 0; // ms from the call's return until the receiver holds the code
    for (auto _ : state) {
        receiver.clear();
        QElapsedTimer elapsed;
        elapsed.start();
        std::exception_ptr failure;
        std::atomic_bool returned = false;
        std::thread typing([&failure, &returned, &code] {
            try {
                zantrel::host::typeText(code);
            } catch (...) {
                failure = std::current_exception();
            }
            returned = true;
        });
        // The receiver fills while the call runs; a code is typed when both are done.
        while (!returned) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        typing.join();
        const qint64 returnedAt = elapsed.nsecsElapsed();
        const QString received = zantrel::test::waitForText(receiver, expected);
        maxLag = std::max(maxLag, double(elapsed.nsecsElapsed() - returnedAt) / 1e6);
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        if (failure) {
            state.SkipWithError("typing failed");
            break;
        }
        if (received != expected) {
            qWarning("%s: typed %s as %s", qUtf8Printable(receiver.name()), qUtf8Printable(expected), qUtf8Printable(received));
            altered += zantrel::test::alteredCharacters(expected, received);
        }
    }
    state.SetItemsProcessed(state.iterations() * code.size());
    state.counters["altered"] = double(altered);
    state.counters["maxLagMs"] = maxLag;
}

TypingReceiver *xtermSlot = nullptr;
TypingReceiver *gtkSlot = nullptr;
TypingReceiver *qtSlot = nullptr;
TypingReceiver *waylandSlot = nullptr;

#define KIND(name, text)                                                                                               \
    BENCHMARK_CAPTURE(typeCode, name##_xterm, &xtermSlot, QStringLiteral(text))                                         \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(20);                                                                                              \
    BENCHMARK_CAPTURE(typeCode, name##_gtk, &gtkSlot, QStringLiteral(text))                                             \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(20);                                                                                              \
    BENCHMARK_CAPTURE(typeCode, name##_qt, &qtSlot, QStringLiteral(text))                                               \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(20);                                                                                              \
    BENCHMARK_CAPTURE(typeCode, name##_wayland, &waylandSlot, QStringLiteral(text))                                     \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(20)

KIND(digits, "0104607038123456 21 7031 998877665544332");
KIND(latin, "ABCdef ghiJKL mnoPQR stuVWX yzA bcDEF ghi");
KIND(shiftedPunctuation, "!\"#$%&*+:<>?@^_{|}~()!\"#$%&*+:<>?@^_{|}~");
KIND(cyrillic, "ТТН партия Жук Ёж КВ строка съешь же ещё");
KIND(latin1, "ÄÖÜß äöüé èàçñ ÉÈ ÂÊ øå ÅØ æÆ ¿¡ ±§ ÿÐþ");
KIND(offLayout, "€ ₽ № — “” ✓ ‰ ∞ ≤ ≥ ← → ↑ ↓ • … ™ ° ∑ Ω");
KIND(mixed, "ТТН 0104607038 партия 21 Жук-5 Ёж 77 КВ8");
KIND(linesAndTabs, "01\t046070\nЖук\t(21)\n%+Я/z\t0\n1234\tab\ncd");

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (const QString lab = qEnvironmentVariable("WLAB_OUT"); !lab.isEmpty()) {
        waylandView = std::make_unique<LabReceiver>(lab);
        waylandSlot = waylandView.get();
    } else {
        if (QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}) != 0) {
            qFatal("setxkbmap failed: is there an X display?");
        }
        xterm = std::make_unique<zantrel::test::XtermReader>();
        if (!xterm->start()) {
            qFatal("the xterm reader did not start");
        }
        gtkField = std::make_unique<zantrel::test::GtkTextField>();
        if (!gtkField->start()) {
            qFatal("the GTK field did not start");
        }
        qtField = std::make_unique<zantrel::test::QtTextField>();
        gtkSlot = gtkField.get();
        xtermSlot = xterm.get();
        qtSlot = qtField.get();
    }

    const zantrel::test::CpuLoad load;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
