// Failing the Nth fallible call of an operation, in tests only. Every seam (a redirected import,
// the counted operator new, a fake COM object) asks Fail() before it does its work: while a run
// is armed the calls are numbered from 1, and the one numbered failAt answers as the platform
// does when it runs out. The seams also record what the operation still holds: heap blocks,
// file handles and reserved regions taken while armed and not yet given back.
#pragma once

#include <cstddef>
#include <string>

namespace faults {

// Starts a run: the failAt-th fallible call fails (1-based); 0 lets every call through.
void Arm(int failAt);

struct RunRecord {
    int calls;              // fallible calls seen while armed
    bool injected;          // the failAt-th call came
    std::string failedCall; // its name
};
// Ends the run. What was taken while armed is still tracked until given back.
RunRecord Disarm();

// Asked by a seam before a fallible call: true when this call is the one to fail. Counts
// nothing outside a run or inside an Uncounted scope.
bool Fail(const char* call);

// The test's own work in the middle of a run (a fake's bookkeeping, releasing a result): its
// calls are neither numbered nor tracked. Per thread, nestable.
class Uncounted {
public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;
};

// True while a run is armed and the calling thread is not in an Uncounted scope.
bool Counting();

enum class Resource { HeapBlock, Handle, Region, kCount };
// A seam took a resource (tracked while Counting()) or gave one back (always looked up).
void Took(Resource kind, const void* id);
// Tracks id whether counting or not: a tracked resource that changed its name.
void Keep(Resource kind, const void* id);
// True when id was tracked, and forgets it.
bool GaveBack(Resource kind, const void* id);
// How many tracked resources of that kind are still held.
std::size_t Held(Resource kind);
// True when a resource could not be tracked (a table was full): Held then says too little.
bool TrackingOverflowed();
// Forgets every tracked resource (after a run whose leaks were reported), or those of one kind.
void ForgetHeld();
void ForgetHeld(Resource kind);

} // namespace faults
