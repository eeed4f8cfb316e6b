#pragma once

#include "core/wire/json.h"

#include <QString>

#include <optional>

// What a receiver's output made of a code, told back to the code's sender.
namespace zantrel::wire {

enum class OutputOutcome { typed, written, failed, kept };

struct OutputReport {
    // The id of the message that carried the code.
    QString codeId;
    OutputOutcome outcome = OutputOutcome::kept;
    // Why it failed; empty otherwise.
    QString reason;

    bool operator==(const OutputReport &) const = default;
};

// A peer's reason is shown to the person scanning: no more than this many characters of it.
inline constexpr qsizetype maxReportReasonLength = 400;

[[nodiscard]] Json outputReportPayload(const OutputReport &report);

// The report a payload carries, when it is one and well formed; otherwise none. The reason is
// cut to its limit and stripped of control characters.
[[nodiscard]] std::optional<OutputReport> outputReportFromPayload(const std::optional<Json> &payload);

} // namespace zantrel::wire
