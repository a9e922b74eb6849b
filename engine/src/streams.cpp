#include "streams.hpp"

#include <cstdlib>

namespace engine {

// Placeholder until the process frame lands.
void start_process() {}
void exit_process(int status) { std::exit(status); }

}  // namespace engine
