#pragma once

#include "core/state/provider.h"
#include "features/receiver/receiver_output_records.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace zantrel::receiver {

// Where the received codes table is kept from one run to the next. Writes are queued, never
// waited for, and land in the order they were made; only the newest maxEntries rows are kept.
class ReceivedHistory
{
public:
    virtual ~ReceivedHistory() = default;

    // The rows earlier runs left, newest first, exactly as they were last written. Fails when
    // the store cannot be used at all; nothing written afterwards is kept then.
    virtual QCoro::Task<QList<ReceivedQrEntry>> load() = 0;
    // Adds the row, or replaces the one with its key.
    virtual void save(const ReceivedQrEntry &entry) = 0;
    // Removes every row, leaving none of their text behind in the store.
    virtual void clear() = 0;
};

// Keeps nothing: the table starts empty on every run. The entry point puts a file in its place.
extern const state::Provider<std::shared_ptr<ReceivedHistory>> receivedHistoryProvider;

} // namespace zantrel::receiver
