/*
 * Listens to the receiver's output results and sends each one through the relay to the device its
 * code came from, logging a send that throws instead of passing the failure on.
 */
#include "features/receiver/outputs/output_reports.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/providers/connection_provider.h"
#include "core/wire/traffic_messages.h"


namespace zantrel::receiver {

OutputReports::OutputReports(state::Ref &ref)
    : m_container(ref.container())
{
    m_subscription = ref.watch(receiverOutputProvider)->outputResults().listen([this](const OutputResult &result) { report(result); });
}

void OutputReports::report(const OutputResult &result)
{
    // The counter moves on before the send is tried, so a report that fails still uses up its
    // number.
    const QString id = wire::newMessageId(QStringLiteral("result"), m_sent++);
    try {
        m_container.read(connectionProvider)->sendRelayMessage(id, wire::outputReportPayload(result.report), result.from);
    } catch (...) {
        qCInfo(receiverLog).noquote() << "the sender of" << result.report.codeId
                                      << "was not told its outcome:" << failureText(std::current_exception());
    }
}

const state::Provider<std::shared_ptr<OutputReports>> outputReportsProvider(
    "outputReports", [](state::Ref &ref) { return std::make_shared<OutputReports>(ref); });

} // namespace zantrel::receiver
