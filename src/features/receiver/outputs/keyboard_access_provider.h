#pragma once

#include "core/state/container.h"
#include "core/state/notifier.h"
#include "features/receiver/outputs/receiver_output_contract.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <memory>

namespace zantrel::receiver {

class ReceiverOutputNotifier;

// How typing reaches windows in this session, as the mode screen shows it.
struct KeyboardAccessState
{
    platform::KeyboardAccess access;
    bool isLoading = true;

    // The desktop refused or never answered: the user may ask it again.
    [[nodiscard]] bool canAskAgain() const;
};

// Asks the desktop for its permission once keyboard mode is chosen or restored, and again only
// when the user asks; follows the desktop's dialog until it is answered.
class KeyboardAccessNotifier : public state::Notifier<KeyboardAccessState>
{
public:
    explicit KeyboardAccessNotifier(state::Ref &ref);

    // Asks the desktop again; a failure lands in the problem text.
    void askAgain();

private:
    QCoro::Task<> refresh(bool open);
    void followMode();

    std::shared_ptr<ReceiverOutputService> m_outputService;
    std::shared_ptr<ReceiverOutputNotifier> m_receiver;
    bool m_keyboardMode = false;
    quint64 m_questions = 0;
    bool m_isDisposed = false;
    QTimer m_dialogWatch;
};

extern const state::Provider<std::shared_ptr<KeyboardAccessNotifier>> keyboardAccessProvider;

} // namespace zantrel::receiver
