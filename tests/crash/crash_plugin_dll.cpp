// A plug-in DLL for the crash tests whose one export faults at its first instruction, so that
// the faulting frame lies exactly at an exported name.
extern "C" __declspec(dllexport) __attribute__((naked)) void FaultAtEntry() {
    asm("movl %eax, 0x20\n\t" // writes to an address nothing maps
        "ret");
}
