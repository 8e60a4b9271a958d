# The install tests install the program that users run.
add_dependencies(test_install quorvane)
