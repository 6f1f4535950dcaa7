#include "app/run.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  // Before anything can change it: what the program starts for the user gets this mask back.
  quorel::platform::record_start_umask();
  return quorel::app::run(argc, argv);
}
