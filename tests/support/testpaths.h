#pragma once

#include <QString>

// Where this build keeps the programs the tests run and the files they read. Asked at run
// time rather than compiled into every test as a definition: a definition holding the
// checkout's path made each test's compile differ between clones, so no clone could reuse
// another's compiler cache.
namespace testpaths {

QString sourceDir();
QString binaryDir();
// The real program's entry function with the test start-up hook (tests/e2e/driver).
QString driver();
// The bundled device simulator.
QString deviceSim();

} // namespace testpaths
