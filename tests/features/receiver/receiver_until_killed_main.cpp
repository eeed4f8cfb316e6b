// A receiver that keeps its table in the file named by its argument and never finishes an
// output but its first: the test kills it with SIGKILL while the others wait, and looks at
// what the next run makes of them.
#include "received_history_fixture.h"

#include <QTimer>

using namespace zantrel;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        return 2;
    }
    test::ReceiverRun run(QString::fromLocal8Bit(argv[1]));
    run.service->holdOutputs = true;
    bool sent = false;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (!sent && run.isReady()) {
            sent = true;
            run.send(QStringLiteral("typed"), QStringLiteral("первый; \"набран\""));
            run.send(QStringLiteral("typing"), QStringLiteral("второй\r\nнабирается"));
            run.send(QStringLiteral("queued"), QStringLiteral("третий ждёт"));
        }
        if (run.service->heldOutputs.size() == 1 && !run.service->heldOutputs[0].isCompleted()) {
            run.service->heldOutputs[0].complete(true);
        }
    });
    step.start(10);
    return QCoreApplication::exec();
}
