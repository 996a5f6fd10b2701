// A stand-in host program whose cases pass, skip and fail, run by the scenario runner's test.
#include <gtest/gtest.h>

namespace {

TEST(Fixture, Passes) {}

TEST(Fixture, Skips) {
    GTEST_SKIP() << "this case reports itself skipped";
}

TEST(Fixture, Fails) {
    FAIL() << "this case fails on purpose";
}

} // namespace
