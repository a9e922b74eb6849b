// The program: start-up, the loop, and a normal exit.

#include "process.hpp"
#include "serve.hpp"

int main() {
  engine::start_process();
  engine::run_engine();
  engine::exit_process(0);
}
