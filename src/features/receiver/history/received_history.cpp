/*
 * Supplies the default history, which loads as an empty list without suspending and drops every
 * write, so its users need no special case for a missing store.
 */
#include "features/receiver/history/received_history.h"

namespace zantrel::receiver {

namespace {

class UnkeptHistory final : public ReceivedHistory
{
public:
    QCoro::Task<QList<ReceivedQrEntry>> load() override { co_return QList<ReceivedQrEntry>(); }
    void save(const ReceivedQrEntry &) override {}
    void clear() override {}
};

} // namespace

const state::Provider<std::shared_ptr<ReceivedHistory>> receivedHistoryProvider(
    "receivedHistory", [](state::Ref &) { return std::make_shared<UnkeptHistory>(); });

} // namespace zantrel::receiver
