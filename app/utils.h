#pragma once

#include <QString>

namespace utils {
// Base URL of the device server; services append a path that starts with "/".
extern QString API_URL;
} // namespace utils
