#include "app/run_application.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(ZantrelPlugin)

int main(int argc, char *argv[])
{
    return zantrel::runApplication(argc, argv);
}
