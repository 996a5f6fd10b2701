// The walk: an operation run again and again with its 1st, 2nd, ... fallible call failing,
// until a run meets no failure. After every run the walk checks that the operation holds
// nothing it took (heap blocks, file handles, regions); the operation checks its own outcome
// and names its class. One line per operation sums the walk up.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace faults {

struct Operation {
    std::string name;
    // Before every run, outside it (may be empty): puts back what the last run changed.
    std::function<void()> prepare;
    // The call under test, made while the run is armed; checks the outcome (gtest
    // expectations) and gives back what a successful call handed out, inside an Uncounted
    // scope. Returns the outcome's class, e.g. "library result".
    std::function<std::string()> run;
};

struct WalkSummary {
    int calls = 0; // fallible calls walked (runs with a failure)
    struct Outcome {
        int runs = 0;                // runs with a failure that ended in this class
        std::set<std::string> calls; // the calls whose failure led there
    };
    std::map<std::string, Outcome> outcomes;
    std::string unfailedOutcome; // the run that met no failure
    int leakingRuns = 0;
    std::string Line(const std::string& name) const;
};

// Walks the operation; stops after maxRuns runs (a failure: the walk must end).
WalkSummary WalkOperation(const Operation& operation, int maxRuns = 3000);

// Walks every operation of a table, each with its summary line on standard output.
void WalkAll(const std::vector<Operation>& operations);

} // namespace faults
