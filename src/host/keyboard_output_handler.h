#pragma once

namespace zantrel::platform {
class MethodChannelHost;
}

namespace zantrel::host {

// Serves "typeText" on the keyboard output channel: types the "text" argument into the
// focused window and replies with null once it is typed, or with an error.
void registerKeyboardOutputHandler(platform::MethodChannelHost &host);

} // namespace zantrel::host
