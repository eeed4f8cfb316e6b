/*
 * Checks the report that tells the source of a code what became of it at the receiver. Reports
 * built by outputReportPayload must come back whole through outputReportFromPayload, while
 * hand-made payloads with a bad id, outcome or shape must give none. The reason is treated as
 * foreign text: kept for failures alone, stripped of control characters and cut to a limit.
 */
#include "core/wire/output_report.h"

#include <QTest>

using namespace zantrel::wire;

Q_DECLARE_METATYPE(std::optional<OutputReport>)

namespace {

// As the source gets it: the receiver's payload after a trip through JSON text.
std::optional<Json> sent(const OutputReport &report)
{
    return Json::parse(outputReportPayload(report).dump());
}

// Builds the wrapper by hand, so rows can hold fields that an OutputReport has no way to express,
// such as a numeric id.
std::optional<Json> result(Json fields)
{
    return Json{{"output_result", std::move(fields)}};
}

} // namespace

class OutputReportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whatever a peer puts in the payload: only a well-formed report counts, and its reason
    // is plain, short text.
    void theSourceReadsWhatTheReceiverTold_data()
    {
        QTest::addColumn<std::optional<Json>>("payload");
        QTest::addColumn<std::optional<OutputReport>>("report");
        const OutputReport typed{QStringLiteral("scan-1"), OutputOutcome::typed, {}};
        const OutputReport failed{QStringLiteral("scan-2"), OutputOutcome::failed, QStringLiteral("Порт занят")};
        const OutputReport kept{QStringLiteral("scan-3"), OutputOutcome::kept, {}};
        const std::optional<OutputReport> none;
        QTest::newRow("typed") << sent(typed) << std::optional(typed);
        QTest::newRow("written") << sent({QStringLiteral("x"), OutputOutcome::written, {}})
                                 << std::optional(OutputReport{QStringLiteral("x"), OutputOutcome::written, {}});
        QTest::newRow("failed with its reason") << sent(failed) << std::optional(failed);
        QTest::newRow("kept") << sent(kept) << std::optional(kept);
        // The reason is dropped because the outcome is not failed; the expected report has an
        // empty one.
        QTest::newRow("a reason only where it failed")
            << result({{"id", "scan-1"}, {"outcome", "typed"}, {"reason", "lies"}}) << std::optional(typed);
        // The escape character and the U+202E direction override go, which leaves the 11
        // characters <b>x</b>[2J. The rest of the limit is filled with y, so the cut comes after
        // the removal.
        QTest::newRow("control characters and markup stay text, cut to its limit")
            << result({{"id", "a"}, {"outcome", "failed"}, {"reason", "<b>x</b>\x1b[2J\u202e" + std::string(1000, 'y')}})
            << std::optional(OutputReport{QStringLiteral("a"), OutputOutcome::failed,
                                          QStringLiteral("<b>x</b>[2J") + QString(maxReportReasonLength - 11, QLatin1Char('y'))});
        QTest::newRow("a code") << std::optional(Json{{"qr_code", "1"}}) << none;
        QTest::newRow("none") << std::optional<Json>() << none;
        QTest::newRow("not an object") << result(Json::array({"scan-1", "typed"})) << none;
        QTest::newRow("unknown outcome") << result({{"id", "scan-1"}, {"outcome", "eaten"}}) << none;
        QTest::newRow("no id") << result({{"outcome", "typed"}}) << none;
        QTest::newRow("id not text") << result({{"id", 7}, {"outcome", "typed"}}) << none;
        // 129 characters is over the limit; the whole report is refused, as a shortened id would
        // no longer match its code.
        QTest::newRow("id too long") << result({{"id", std::string(129, 'i')}, {"outcome", "typed"}}) << none;
        QTest::newRow("blank id") << result({{"id", "  "}, {"outcome", "typed"}}) << none;
    }

    void theSourceReadsWhatTheReceiverTold()
    {
        QFETCH(std::optional<Json>, payload);
        QFETCH(std::optional<OutputReport>, report);
        const auto read = outputReportFromPayload(payload);
        // Must come first: a mismatch ends the test here, before an empty optional would be read
        // through read->.
        QCOMPARE(read.has_value(), report.has_value());
        if (report) {
            QCOMPARE(read->codeId, report->codeId);
            QCOMPARE(read->outcome, report->outcome);
            QCOMPARE(read->reason, report->reason);
        }
    }
};

QTEST_GUILESS_MAIN(OutputReportTest)
#include "output_report_test.moc"
