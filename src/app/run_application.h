#pragma once

#include "core/state/container.h"

#include <functional>

namespace zantrel {

// The application from start to end: one copy per profile, the interface, the event loop.
// prepare changes the container before anything reads it (a test build points the connection
// at a relay of its own); the shipped entry point passes nothing.
int runApplication(int argc, char *argv[], const std::function<void(state::Container &)> &prepare = {});

} // namespace zantrel
