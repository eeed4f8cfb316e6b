#pragma once

#include "core/state/container.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace zantrel {

class ConnectionNotifier;

// The pauses of a desk nobody watches, between one run of connection attempts and the next.
struct UnattendedPauses {
    std::chrono::milliseconds first{std::chrono::seconds(15)};
    std::chrono::milliseconds longest{std::chrono::minutes(4)};
};

// Keeps a desk that started with the session trying once a run of attempts came to nothing
// (the relay or the network was not up yet): again after a pause that doubles from the first
// to the longest, and at once when the machine's network comes back. Nobody has to walk to the
// desk and press «Повторить». Built only for such a start; reading it starts it.
class UnattendedReconnect : public QObject
{
public:
    explicit UnattendedReconnect(state::Ref &ref);

private:
    void follow();
    void retry();

    std::shared_ptr<ConnectionNotifier> m_connection;
    UnattendedPauses m_pauses;
    std::chrono::milliseconds m_nextPause;
    QTimer m_timer;
};

extern const state::Provider<UnattendedPauses> unattendedPausesProvider;
extern const state::Provider<std::shared_ptr<UnattendedReconnect>> unattendedReconnectProvider;

} // namespace zantrel
