// Entry point: the command line, then the terminal or the headless front end.
#include "app/main_loop.hpp"

int main() { return 0; }
