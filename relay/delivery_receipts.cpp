#include "delivery_receipts.h"

namespace zantrel::relayserver {

void DeliveryReceipts::add(std::uint64_t position, std::string_view senderUid, std::string_view quotedId, std::string_view replyTo)
{
    m_receipts.push_back({position, static_cast<std::uint32_t>(m_text.size()), static_cast<std::uint32_t>(senderUid.size()),
                          static_cast<std::uint32_t>(quotedId.size()), static_cast<std::uint32_t>(replyTo.size())});
    m_text.append(senderUid);
    m_text.append(quotedId);
    m_text.append(replyTo);
}

std::optional<DeliveryReceipts::Due> DeliveryReceipts::takeDue(std::uint64_t writtenUpTo)
{
    forgetTaken();
    if (m_taken == m_receipts.size() || m_receipts[m_taken].position > writtenUpTo) {
        return std::nullopt;
    }
    const Receipt receipt = m_receipts[m_taken++];
    const std::string_view text = m_text;
    const std::size_t idAt = receipt.at + receipt.uidSize;
    return Due{text.substr(receipt.at, receipt.uidSize), text.substr(idAt, receipt.idSize), text.substr(idAt + receipt.idSize, receipt.replySize)};
}

// Once the receipts taken are at least half of those kept, they go: each receipt is moved
// at most once on average, and what is kept never grows past twice what waits.
void DeliveryReceipts::forgetTaken()
{
    if (m_taken == 0 || m_taken * 2 < m_receipts.size()) {
        return;
    }
    const std::size_t textTaken = m_taken == m_receipts.size() ? m_text.size() : m_receipts[m_taken].at;
    m_receipts.erase(m_receipts.begin(), m_receipts.begin() + static_cast<std::ptrdiff_t>(m_taken));
    for (auto &receipt : m_receipts) {
        receipt.at -= static_cast<std::uint32_t>(textTaken);
    }
    m_text.erase(0, textTaken);
    m_taken = 0;
}

std::size_t DeliveryReceipts::heldBytes() const noexcept
{
    return m_receipts.capacity() * sizeof(Receipt) + m_text.capacity();
}

} // namespace zantrel::relayserver
