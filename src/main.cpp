/*
 * Entry point: passes the arguments to the command-line runner and returns its result.
 */
#include "cli/run.hpp"

int main(int argc, char** argv) { return morvel::cli::run_main(argc, argv); }
