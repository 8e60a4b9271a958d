#pragma once

namespace qorv {

// The program's entry: reads the command line and runs the mode it selects.
int run_entry(int argc, char** argv);

}  // namespace qorv
