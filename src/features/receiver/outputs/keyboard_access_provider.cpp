/*
 * Keeps the state of keyboard access up to date by asking the output service, through refresh,
 * from three places: a switch into keyboard mode, the user's request, and a timer that runs while
 * the desktop's dialog is open. Only the first two pass open as true; the timer merely looks. Each
 * question gets a number, and an outdated answer is dropped.
 */
#include "features/receiver/outputs/keyboard_access_provider.h"

#include "core/errors.h"
#include "core/logging.h"
#include "features/receiver/receiver_output_provider.h"

#include <QPointer>

namespace zantrel::receiver {

namespace {

using namespace std::chrono_literals;

// While the desktop's dialog is up, how often to look whether it was answered.
constexpr auto dialogWatchInterval = 1s;

} // namespace

bool KeyboardAccessState::canAskAgain() const
{
    using State = platform::KeyboardAccess::State;
    return access.state == State::Refused || access.state == State::NoAnswer || access.state == State::Closed;
}

KeyboardAccessNotifier::KeyboardAccessNotifier(state::Ref &ref)
    : Notifier(KeyboardAccessState{})
    , m_outputService(ref.watch(receiverOutputServiceProvider))
    , m_receiver(ref.watch(receiverOutputProvider))
{
    m_dialogWatch.setInterval(dialogWatchInterval);
    m_dialogWatch.setSingleShot(true);
    QObject::connect(&m_dialogWatch, &QTimer::timeout, this, [this] { refresh(false); });
    QObject::connect(m_receiver.get(), &state::NotifierBase::stateChanged, this, &KeyboardAccessNotifier::followMode);
    ref.onDispose([this] {
        m_isDisposed = true;
        m_dialogWatch.stop();
    });
    followMode();
    // Without keyboard mode the state is still filled in, but by a look that does not ask for
    // permission.
    if (!m_keyboardMode) {
        refresh(false);
    }
}

void KeyboardAccessNotifier::followMode()
{
    const auto &receiver = m_receiver->state();
    // Loading settings count as not being in keyboard mode, so a restored keyboard mode shows up
    // as a switch once loading ends.
    const bool keyboardMode = !receiver.isLoadingSettings() && receiver.mode() == ReceiverOutputMode::keyboard;
    // The receiver's state changes for many reasons; only the step from another mode into keyboard
    // mode asks.
    if (keyboardMode && !m_keyboardMode) {
        refresh(true);
    }
    m_keyboardMode = keyboardMode;
}

void KeyboardAccessNotifier::askAgain()
{
    refresh(true);
}

QCoro::Task<> KeyboardAccessNotifier::refresh(bool open)
{
    // The notifier may be gone when the answer comes, so members are read after the await only
    // once self is checked, and the service is held by a local copy.
    const QPointer<KeyboardAccessNotifier> self(this);
    // Answers may cross: only the latest question's answer counts.
    const quint64 question = ++m_questions;
    const std::shared_ptr<ReceiverOutputService> service = m_outputService;
    platform::KeyboardAccess access;
    try {
        access = co_await service->keyboardAccess(open);
    } catch (...) {
        access.state = platform::KeyboardAccess::State::Unavailable;
        access.problem = QStringLiteral("Не удалось узнать, как вводить коды: %1").arg(failureText(std::current_exception()));
        qCWarning(receiverLog).noquote() << access.problem;
    }
    if (!self || m_isDisposed || question != m_questions) {
        co_return;
    }
    if (access.state == platform::KeyboardAccess::State::Asking) {
        // The timer fires once and is restarted only by another Asking answer, so the looks stop
        // when the dialog is answered.
        m_dialogWatch.start();
    }
    setState({.access = access, .isLoading = false});
}

const state::Provider<std::shared_ptr<KeyboardAccessNotifier>> keyboardAccessProvider(
    "keyboardAccess", [](state::Ref &ref) { return std::make_shared<KeyboardAccessNotifier>(ref); });

} // namespace zantrel::receiver
