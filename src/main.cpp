// The process entry: picks the application or the elevated-terminal bridge.

#include "app/entry.hpp"

int main(int argc, char** argv) { return velkanter::app::run_entry(argc, argv); }
