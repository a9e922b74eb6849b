#include "protocol.hpp"
#include "streams.hpp"

int main() {
  engine::start_process();
  engine::run_engine();
  engine::exit_process(0);
}
