#pragma once

#include <functional>

namespace zantrel {

// Runs the call later on the application's event loop, after every event already queued.
// Fails with StateError when there is no application.
void postToEventLoop(std::function<void()> call);

} // namespace zantrel
