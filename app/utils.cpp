/*
 * Holds the device server's base URL; benches reassign it to point at their fake device.
 */
#include "app/utils.h"

namespace utils {
QString API_URL = QStringLiteral("http://127.0.0.1:8080");
} // namespace utils
