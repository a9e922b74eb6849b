#include "protocol.hpp"

namespace engine {

// Placeholder until the loop lands.
void run_engine() {}

}  // namespace engine
