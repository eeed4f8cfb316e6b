/*
 * Registers three fonts from the program's resources with Qt; one that fails to load is logged and
 * the others are still tried.
 */
#include "bundled_fonts.h"

#include "core/logging.h"

#include <QFontDatabase>

namespace zantrel {

void loadBundledFonts()
{
    for (const char *file : {":/fonts/Roboto-Regular.ttf", ":/fonts/Roboto-Medium.ttf", ":/fonts/MaterialIcons-Regular.ttf"}) {
        if (QFontDatabase::addApplicationFont(QLatin1String(file)) < 0) {
            qCWarning(appLog) << "cannot load the font" << file;
        }
    }
}

} // namespace zantrel
