#pragma once

namespace zantrel::relayserver {

// What became of a message at once, before its outcome: whether it is on its way to its
// receiver, on this relay node or another.
enum class Handoff : char {
    // Its outcome comes later.
    handed,
    // Neither here nor on any other node.
    nowhere,
    // Not here, and the other nodes cannot be reached now: it was not sent.
    unreachable,
};

} // namespace zantrel::relayserver
