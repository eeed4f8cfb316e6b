#include "bundled_fonts.h"

#include <QFontDatabase>
#include <QLoggingCategory>

namespace zantrel {

namespace {
Q_LOGGING_CATEGORY(fontsLog, "zantrel.fonts")
}

void loadBundledFonts()
{
    for (const char *file : {":/fonts/Roboto-Regular.ttf", ":/fonts/Roboto-Medium.ttf", ":/fonts/MaterialIcons-Regular.ttf"}) {
        if (QFontDatabase::addApplicationFont(QLatin1String(file)) < 0) {
            qCWarning(fontsLog) << "cannot load" << file;
        }
    }
}

} // namespace zantrel
