/*
 * Hands the program's arguments to shell_main and returns its exit code.
 */
#include "korvenna/shell/shell_main.hpp"

int main(int argc, char** argv) {
  return korvenna::shell::shell_main(argc, argv);
}
