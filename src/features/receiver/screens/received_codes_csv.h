#pragma once

#include "features/receiver/receiver_output_records.h"

#include <QByteArray>
#include <QList>

namespace zantrel {

// The table as spreadsheet programs in a Russian locale open it: UTF-8 with a byte order mark,
// ';' between cells, CR LF after each row, cells quoted as RFC 4180 says, times in ISO 8601
// with the local offset. A header row first, then the rows in the table's order. A cell that
// a spreadsheet would take for a formula (=, +, -, @, tab or CR first) starts with an apostrophe,
// so that a code from a sender never runs as one. Control characters in a code show as their
// pictures («␝» for GS), as the table shows them.
[[nodiscard]] QByteArray receivedCodesCsv(const QList<receiver::ReceivedQrEntry> &entries);

} // namespace zantrel
