// A stand-in host program whose cases pass, skip, fail and die, run by the scenario runner's
// test.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(Fixture, Passes) {}

TEST(Fixture, Skips) {
    GTEST_SKIP() << "this case reports itself skipped";
}

TEST(Fixture, Fails) {
    FAIL() << "this case fails on purpose";
}

// A process that dies in the middle of its case with exit code 0, as one whose stack overflow
// faults again in its handling can under Wine.
TEST(Fixture, DiesWithExitCodeZero) {
    TerminateProcess(GetCurrentProcess(), 0);
}

} // namespace
