#pragma once
namespace morvel::cli {
// The whole program: start-up, role dispatch, exit code.
int run_main(int argc, char** argv);
}
