#include "shell/run.hpp"

int main(int argc, char** argv) { yeru::shell::run(argc, argv); }
