/*
 * Hands the command line to run_archiver, whose result becomes the exit status.
 */
#include "archive/driver.h"

int main(int argc, char** argv) { return kelzo::run_archiver(argc, argv); }
