// Typing typical 40-character scanner codes (Cyrillic with digits; digits only) into a real text
// field under X11, as the receiver does for every code. items_per_second is characters per second,
// from the start of the call until the field holds the whole code; "wrong" counts codes that
// arrived changed. Run it on an X display (scripts/test-session), never in parallel with the
// typing test.
#include "host/text_typer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>

#include <benchmark/benchmark.h>

#include <atomic>
#include <exception>
#include <thread>

namespace {

QPlainTextEdit *field = nullptr;

void typeCodeIntoATextField(benchmark::State &state, const QString &code)
{
    int wrong = 0;
    for (auto _ : state) {
        field->clear();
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
        // The field fills while the call runs; a code is typed when both are done.
        const QDeadlineTimer deadline(10000);
        while (!(returned && field->toPlainText() == code) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        typing.join();
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        if (failure) {
            state.SkipWithError("typing failed");
            break;
        }
        if (field->toPlainText() != code) {
            qWarning("code %d typed as %s", int(state.iterations()), qUtf8Printable(field->toPlainText()));
            ++wrong;
        }
    }
    state.SetItemsProcessed(state.iterations() * code.size());
    state.counters["wrong"] = wrong;
}
BENCHMARK_CAPTURE(typeCodeIntoATextField, cyrillicAndDigits, QStringLiteral("ТТН 0104607038 партия 21 Жук-5 Ёж 77 КВ8"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK_CAPTURE(typeCodeIntoATextField, digits, QStringLiteral("0104607038123456 21 7031 998877665544332"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.resize(600, 200);
    edit.show();
    edit.activateWindow();
    if (!QTest::qWaitForWindowActive(&edit)) {
        qFatal("the text field did not get the keyboard focus: is there an X display?");
    }
    edit.setFocus();
    field = &edit;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
