#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace zantrel::test {

// A server the test starts ends with the test, even one that dies on a fatal failure: no
// stray nats-server, haproxy or relay is left behind between runs.
inline void endWithTest(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace zantrel::test
