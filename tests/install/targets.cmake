# The install tests check that this test build, whose program trusts the test CA, refuses to
# install once that program is built; what they do install is the installable build
# (tests/CMakeLists.txt).
add_dependencies(test_install quorvane)
