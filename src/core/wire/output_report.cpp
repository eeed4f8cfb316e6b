/*
 * Converts an output report to and from the JSON payload that carries it between devices. Both
 * directions share one table of outcome names. Writing assumes a sound report; reading assumes
 * nothing of the peer and gives no report as soon as a needed field is missing, mistyped or
 * unknown.
 */
#include "core/wire/output_report.h"

#include "core/wire/protocol.h"
#include "core/wire/traffic_messages.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zantrel::wire {

namespace {

// An outcome missing here would be sent without its field, and the reader would then refuse the
// whole report.
constexpr std::array<std::pair<OutputOutcome, const char *>, 4> outcomeNames{{
    {OutputOutcome::typed, protocol::outcome::typed},
    {OutputOutcome::written, protocol::outcome::written},
    {OutputOutcome::failed, protocol::outcome::failed},
    {OutputOutcome::kept, protocol::outcome::kept},
}};

QString readableReason(const std::string &text)
{
    QString reason = QString::fromStdString(text);
    // Stripped before the cut, so invisible characters do not use up the limit; trimming comes
    // last because the cut can leave a space at the end.
    reason.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    return trimmed(reason.left(maxReportReasonLength));
}

} // namespace

Json outputReportPayload(const OutputReport &report)
{
    Json result = Json::object();
    result[protocol::idField] = report.codeId.toStdString();
    for (const auto &[outcome, name] : outcomeNames) {
        if (outcome == report.outcome) {
            result[protocol::outcomeField] = name;
        }
    }
    // A reason left in a report of any other outcome is not sent.
    if (report.outcome == OutputOutcome::failed) {
        result[protocol::reasonField] = report.reason.left(maxReportReasonLength).toStdString();
    }
    return Json{{protocol::outputResultField, result}};
}

std::optional<OutputReport> outputReportFromPayload(const std::optional<Json> &payload)
{
    if (!payload || !payload->is_object()) {
        return std::nullopt;
    }
    const auto result = payload->find(protocol::outputResultField);
    if (result == payload->end() || !result->is_object()) {
        return std::nullopt;
    }
    const auto id = result->find(protocol::idField);
    const auto outcome = result->find(protocol::outcomeField);
    if (id == result->end() || !id->is_string() || outcome == result->end() || !outcome->is_string()) {
        return std::nullopt;
    }
    OutputReport report{.codeId = trimmed(QString::fromStdString(id->get<std::string>()))};
    if (!isUsableMessageId(report.codeId)) {
        return std::nullopt;
    }
    const auto known = std::find_if(outcomeNames.begin(), outcomeNames.end(),
                                    [&](const auto &entry) { return outcome->get<std::string>() == entry.second; });
    if (known == outcomeNames.end()) {
        return std::nullopt;
    }
    report.outcome = known->first;
    const auto reason = result->find(protocol::reasonField);
    // A failed report without a readable reason still counts, with the reason left empty; a reason
    // beside another outcome is ignored.
    if (report.outcome == OutputOutcome::failed && reason != result->end() && reason->is_string()) {
        report.reason = readableReason(reason->get<std::string>());
    }
    return report;
}

} // namespace zantrel::wire
