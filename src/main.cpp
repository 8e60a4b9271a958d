/*
 * Hands the command line to run_entry, whose result becomes the exit status.
 */
#include "entry.h"

int main(int argc, char** argv) { return qorv::run_entry(argc, argv); }
