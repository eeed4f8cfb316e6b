#pragma once

#include "core/wire/output_report.h"
#include "core/wire/relay_records.h"
#include "core/state/broadcast.h"
#include "core/state/container.h"
#include "core/state/notifier.h"
#include "features/receiver/outputs/output_chain.h"
#include "features/receiver/history/received_history.h"
#include "features/receiver/outputs/receiver_output_contract.h"
#include "features/receiver/receiver_output_records.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zantrel::receiver {

// A code whose output failed, as it arrived, and why.
struct OutputFailure {
    QString code;
    QString error;
};

// What became of a code, for its sender: once per row, when its output settled, or when it
// arrived where codes are only kept.
struct OutputResult {
    QString from;
    wire::OutputReport report;
};

// The receiver's state holder: restores the saved mode and port and the table, turns each relay
// message into a table row and hands its code to the chosen output, one output at a time in
// arrival order. Every row change goes to the table's store.
class ReceiverOutputNotifier : public state::Notifier<ReceiverOutputState>
{
public:
    explicit ReceiverOutputNotifier(state::Ref &ref);

    // Fails only when the preference store cannot be written; the state is replaced first.
    void selectMode(ReceiverOutputMode mode);
    void selectSerialPort(const std::optional<QString> &portName);
    // Fails only when the preference store cannot be written; the state is replaced first.
    void selectKeyAfterCode(KeyAfterCode key);
    // The text is kept as usableGroupSeparatorText makes it. Fails as selectKeyAfterCode does.
    void selectGroupSeparator(const GroupSeparator &separator);
    // Not remembered: a restart resumes output.
    void setOutputPaused(bool paused);
    // Never fails: a failure lands in lastError.
    QCoro::Task<> refreshSerialPorts();
    void clearEntries();
    void clearError();

    // Each code whose output fails (or is refused), once, when its row turns failed.
    [[nodiscard]] state::Stream<OutputFailure> outputFailures() const { return m_outputFailures.stream(); }
    [[nodiscard]] state::Stream<OutputResult> outputResults() const { return m_outputResults.stream(); }

private:
    struct Output {
        QString entryId;
        QString from;
        qint64 entryKey;
        QString code;
        ReceiverOutputMode mode;
        KeyAfterCode keyAfter;
        GroupSeparator groupSeparator;
        std::optional<QString> port;
    };

    QCoro::Task<> restoreSettings();
    // The table earlier runs left; what went wrong when it cannot be kept.
    QCoro::Task<std::optional<QString>> restoreEntries();
    void keep(const ReceivedQrEntry &entry);
    void receiveMessage(const wire::RelayMessage &message);
    void processMessagesReceivedWhileLoading();
    void processMessage(const wire::RelayMessage &message);
    static QCoro::Task<> sendToSelectedOutput(QPointer<ReceiverOutputNotifier> self,
                                              std::shared_ptr<ReceiverOutputService> service, Output output);
    void updateEntry(qint64 key, ReceivedQrStatus status, const std::optional<QString> &error);

    state::Container &m_container;
    std::shared_ptr<ReceiverOutputService> m_outputService;
    std::function<bool()> m_ownWindowFocused;
    std::shared_ptr<ReceivedHistory> m_history; // none once it failed
    qint64 m_nextKey = 1;
    state::Subscription m_subscription;
    OutputChain m_outputChain;
    std::vector<wire::RelayMessage> m_messagesReceivedWhileLoading;
    state::BroadcastChannel<OutputFailure> m_outputFailures;
    state::BroadcastChannel<OutputResult> m_outputResults;
    bool m_isDisposed = false;
};

extern const state::Provider<std::shared_ptr<ReceiverOutputNotifier>> receiverOutputProvider;
extern const state::Provider<std::shared_ptr<ReceiverOutputService>> receiverOutputServiceProvider;
extern const state::Provider<state::Stream<wire::RelayMessage>> receiverRelayMessagesProvider;

} // namespace zantrel::receiver
