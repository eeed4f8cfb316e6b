#pragma once

#include "core/state/container.h"
#include "features/receiver/history/received_history.h"

#include <QThread>

#include <memory>

namespace zantrel::receiver {

// The table kept in an SQLite file by a thread of its own: writes queue up and are never
// waited for, each batch lands in one transaction, and destruction finishes the queue first.
// The file is this copy's alone while it runs: a second copy using it keeps nothing.
class ReceivedHistoryFile final : public ReceivedHistory
{
public:
    explicit ReceivedHistoryFile(const QString &path);
    ~ReceivedHistoryFile() override;
    ReceivedHistoryFile(const ReceivedHistoryFile &) = delete;
    ReceivedHistoryFile &operator=(const ReceivedHistoryFile &) = delete;

    QCoro::Task<QList<ReceivedQrEntry>> load() override;
    void save(const ReceivedQrEntry &entry) override;
    void clear() override;

private:
    struct Work;

    std::shared_ptr<Work> m_work;
    std::unique_ptr<QThread> m_thread;
};

// received-codes.sqlite in the application's data folder.
[[nodiscard]] QString defaultReceivedHistoryPath();

// Keeps the table in the default file from now on; call before the receiver is first read.
void keepReceivedHistory(state::Container &container);

} // namespace zantrel::receiver
