#include "tests/support/testpaths.h"

// The build gives this one file the paths (tests/CMakeLists.txt).
namespace testpaths {

QString sourceDir()
{
    return QStringLiteral(TARN_SOURCE_DIR);
}

QString binaryDir()
{
    return QStringLiteral(TARN_BINARY_DIR);
}

QString driver()
{
    return QStringLiteral(TARN_DRIVER);
}

QString deviceSim()
{
    return QStringLiteral(TARN_DEVICESIM);
}

} // namespace testpaths
