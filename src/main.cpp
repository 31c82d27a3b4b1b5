// The executable: claims the single instance or hands this start to the running program,
// then loads the program itself (see shell/launch/launcher.hpp).

#include "shell/launch/launcher.hpp"

int main(int argc, char** argv) { yeru::shell::launch(argc, argv, YERU_HOST_MODULE); }
