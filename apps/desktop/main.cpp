/*
 * Turns on Qt's high-DPI scaling unless the environment already decides it, then starts the
 * desktop application.
 */
#include <string>
#include <vector>

#include <QtGlobal>

#include "apps/desktop/application.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    return clipwell::desktop::main(std::vector<std::string>(argv, argv + argc));
}
