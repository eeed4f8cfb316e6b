/*
 * Supplies the sender's notice durations with their default values.
 */
#include "sender_timings.h"

namespace zantrel {

const state::Provider<SenderTimings> senderTimingsProvider("senderTimings", [](state::Ref &) { return SenderTimings{}; });

} // namespace zantrel
