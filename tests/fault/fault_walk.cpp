/*
 * Runs an Operation again and again with its first, second and later counted calls failing, and
 * after each run checks that nothing taken is still held. Each failing run's outcome class goes
 * into a WalkSummary. Each run is bracketed by Arm and Disarm inside a gtest scoped trace, so any
 * failure names the call number being failed. The walk ends at the first run whose failure number
 * was never reached, and that run's outcome is kept as the unfailed one. WalkAll prints the
 * summary Line of each operation.
 */
#include "tests/fault/fault_walk.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/fault/fault_plan.h"

namespace faults {
namespace {

// Expectations failed so far in this test case: a run that adds one gets its call named.
int PartsSoFar() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

} // namespace

std::string WalkSummary::Line(const std::string& name) const {
    // Example: "Open" with 3 calls, outcomes error {2 runs: CreateFileA, malloc} and ok {1 run:
    // ReadFile}, 0 leaks, unfailed ok gives "Open: 3 fallible calls; 2 -> error (CreateFileA,
    // malloc), 1 -> ok (ReadFile); 0 leaks; without a failure: ok". Outcomes and call names come
    // out sorted, as map and set order them.
    std::string line = name + ": " + std::to_string(calls) + " fallible calls;";
    const char* separator = " ";
    for (const auto& [outcome, seen] : outcomes) {
        line += separator + std::to_string(seen.runs) + " -> " + outcome + " (";
        const char* comma = "";
        for (const std::string& call : seen.calls) {
            line += comma + call;
            comma = ", ";
        }
        line += ")";
        separator = ", ";
    }
    line += "; " + std::to_string(leakingRuns) + " leaks; without a failure: " + unfailedOutcome;
    return line;
}

WalkSummary WalkOperation(const Operation& operation, int maxRuns) {
    WalkSummary summary;
    for (int failAt = 1; failAt <= maxRuns; ++failAt) {
        if (operation.prepare) {
            // Runs before Arm, so its calls are neither numbered nor tracked.
            operation.prepare();
        }
        std::string outcome;
        RunRecord record;
        {
            SCOPED_TRACE(operation.name + ", fallible call " + std::to_string(failAt) + " failing");
            const int partsBefore = PartsSoFar();
            Arm(failAt);
            outcome = operation.run();
            record = Disarm();
            EXPECT_FALSE(TrackingOverflowed()) << "more resources held than can be tracked";
            const std::size_t blocks = Held(Resource::HeapBlock);
            const std::size_t handles = Held(Resource::Handle);
            const std::size_t regions = Held(Resource::Region);
            // Read after Disarm, so whatever run gave back inside its Uncounted cleanup is already
            // gone from the tables.
            if (blocks + handles + regions != 0) {
                ++summary.leakingRuns;
                ADD_FAILURE() << "left behind "
                              << (record.injected ? "after " + record.failedCall + " failed"
                                                  : std::string("without a failure"))
                              << ": " << blocks << " heap blocks, " << handles << " handles, "
                              << regions << " regions";
                // Cleared only after a leak is reported, so the next run starts from empty tables
                // and each leak is reported once.
                ForgetHeld();
            }
            // The failing call's name is printed only when this run added a failure to the test.
            if (record.injected && PartsSoFar() != partsBefore) {
                std::printf("  (%s: call %d was %s)\n", operation.name.c_str(), failAt,
                            record.failedCall.c_str());
            }
        }
        // No injection means the operation made fewer than failAt fallible calls: with 3 calls,
        // runs 1 to 3 fail and run 4 ends the walk with calls equal to 3.
        if (!record.injected) {
            summary.unfailedOutcome = outcome;
            return summary;
        }
        ++summary.calls;
        WalkSummary::Outcome& seen = summary.outcomes[outcome];
        ++seen.runs;
        seen.calls.insert(record.failedCall);
    }
    // Reached only when every one of the maxRuns runs met its failure.
    ADD_FAILURE() << operation.name << ": still failing calls after " << maxRuns << " runs";
    return summary;
}

void WalkAll(const std::vector<Operation>& operations) {
    for (const Operation& operation : operations) {
        const WalkSummary summary = WalkOperation(operation);
        // Flushed so that each summary line appears before any output from the next operation's
        // walk.
        std::printf("%s\n", summary.Line(operation.name).c_str());
        std::fflush(stdout);
    }
}

} // namespace faults
