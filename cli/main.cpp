/*
 * Passes the arguments to run_archiver and ends the process with its status.
 */
#include "cli/driver.h"
#include "platform/stop.h"

int main(int argc, char** argv) { kelzo::exit_program(kelzo::run_archiver(argc, argv)); }
