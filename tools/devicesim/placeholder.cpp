// Keeps the simulator library non-empty until its model lands.
namespace devicesim {
int placeholder() { return 0; }
} // namespace devicesim
