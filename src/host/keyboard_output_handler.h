#pragma once

namespace zantrel::platform {
class MethodChannelHost;
}

namespace zantrel::host {

// Serves the keyboard output channel: "typeText" types the "text" argument into the focused
// window and replies with null once it is typed, or with an error; "keyboardAccess" tells how
// typing reaches windows in this session.
void registerKeyboardOutputHandler(platform::MethodChannelHost &host);

} // namespace zantrel::host
