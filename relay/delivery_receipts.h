#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel::relayserver {

// The messages one connection has queued for its device, each waiting for the stream to be
// written past it so its sender can hear: kept in the order queued, each given back once it
// is taken, so a receiver that always has more on its way holds only what still waits.
class DeliveryReceipts
{
public:
    struct Due
    {
        std::string_view senderUid;
        std::string_view quotedId;
        // Where another relay node waits for the answer; empty when the sender is on this one.
        std::string_view replyTo;
    };

    // `position`: where the stream ends once the message is written.
    void add(std::uint64_t position, std::string_view senderUid, std::string_view quotedId, std::string_view replyTo);
    // The oldest receipt the stream is written past at `writtenUpTo`, taken out; its text stays
    // valid until the next call of either. None when the oldest still waits, or none is left.
    [[nodiscard]] std::optional<Due> takeDue(std::uint64_t writtenUpTo);

    [[nodiscard]] std::size_t waiting() const noexcept { return m_receipts.size() - m_taken; }
    // What the receipts hold in memory, spare room included.
    [[nodiscard]] std::size_t heldBytes() const noexcept;

private:
    // The sender's UID, the quoted id and where its answer goes lie one after the other in
    // m_text.
    struct Receipt
    {
        std::uint64_t position;
        std::uint32_t at;
        std::uint32_t uidSize;
        std::uint32_t idSize;
        std::uint32_t replySize;
    };

    void forgetTaken();

    std::vector<Receipt> m_receipts;
    std::size_t m_taken = 0;
    std::string m_text;
};

} // namespace zantrel::relayserver
