#include "app/run.hpp"

int main(int argc, char** argv) { return quorel::app::run(argc, argv); }
