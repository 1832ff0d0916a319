# Sourced by test.sh and ci-stages.sh: the test command's build tree, which the suite beside
# other plugins and the hosts' stage reuse. configure_test_build configures it with every part,
# or stops saying what is missing.
test_build=${HALVORY_TEST_BUILD_DIR:-build-test}

configure_test_build() {
    cmake -S . -B "$test_build" -DCMAKE_BUILD_TYPE=Release -DHALVORY_WERROR=ON \
          -DHALVORY_REQUIRE_ALL=ON
}
