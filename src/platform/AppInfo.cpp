/*
 * Gives the version fixed at compile time by the BRIVEL_VERSION macro.
 */
#include "AppInfo.h"

QString AppInfo::version()
{
    return QStringLiteral(BRIVEL_VERSION);
}
