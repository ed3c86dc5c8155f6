/*
 * Sets Qt's high-DPI switch, unless already set, before desktop_app::main creates the
 * QApplication.
 */
#include <string>
#include <vector>

#include <QtGlobal>

#include "desktop_app/application.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    return desktop_app::main(std::vector<std::string>(argv, argv + argc));
}
