#pragma once

namespace zantrel {

// Registers the fonts built into the application (Roboto, Material Icons), so it looks the
// same on every machine.
void loadBundledFonts();

} // namespace zantrel
