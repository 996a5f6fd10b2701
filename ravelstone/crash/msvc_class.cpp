// 32-bit layout: the object's first word is its function table; the word before the table
// points to the complete object locator {signature 0, offset, constructor displacement offset,
// type descriptor, class hierarchy}; the type descriptor is {its own function table, a spare
// word, the decorated name ".?AV<name>@@" or ".?AU<name>@@"}. Random data is not named: the
// function table must lie in a module's image (the compiler puts it in read-only data), the
// locator and the descriptor must read, and the name must have the decorated shape.
#include "ravelstone/crash/msvc_class.h"

#include <cstring>

#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/fault_guard.h"
#include "ravelstone/crash/memory_peek.h"
#include "ravelstone/crash/printable_text.h"

namespace ravelstone {
namespace {

struct CompleteObjectLocator {
    std::uint32_t signature;
    std::uint32_t offset;
    std::uint32_t constructorOffset;
    std::uint32_t typeDescriptor;
    std::uint32_t classHierarchy;
};
// 64-bit images write 1 and image-relative offsets.
constexpr std::uint32_t kLocatorSignature = 0;
constexpr std::uintptr_t kDecoratedNameOffset = 8; // in a type descriptor
constexpr std::size_t kMaxDecoratedName = 255;
constexpr unsigned short kUndecorateTypeOnly = 0x2800;

bool DecoratedShape(const char* name, std::size_t length) {
    return length > 6 &&
           (std::strncmp(name, ".?AV", 4) == 0 || std::strncmp(name, ".?AU", 4) == 0) &&
           std::strcmp(name + length - 2, "@@") == 0;
}

// The undecorator's working memory, handed out from a fixed block: the heap may be what
// crashed. Emptied before each name; what it frees is given back with the whole block.
alignas(8) char g_undecorateArena[32768];
std::size_t g_undecorateUsed = 0;

void* ArenaAllocate(std::size_t size) {
    const std::size_t rounded = (size + 7) & ~std::size_t{7};
    if (rounded < size || rounded > sizeof g_undecorateArena - g_undecorateUsed) {
        return nullptr;
    }
    void* block = g_undecorateArena + g_undecorateUsed;
    g_undecorateUsed += rounded;
    return block;
}

void ArenaFree(void*) {}

struct Undecoration {
    const char* decorated; // without its leading dot
    char* out;
    std::size_t size;
    bool done;
};

void Undecorate(void* argument) {
    auto& job = *static_cast<Undecoration*>(argument);
    const auto undecorate = BindCrashApis().undecorate;
    g_undecorateUsed = 0;
    job.done = undecorate != nullptr &&
               undecorate(job.out, job.decorated, static_cast<int>(job.size), &ArenaAllocate,
                          &ArenaFree, kUndecorateTypeOnly) != nullptr &&
               job.out[0] != '\0';
}

} // namespace

bool ClassOfObject(std::uintptr_t address, const ModuleTable& modules, char* out,
                   std::size_t size) {
    out[0] = '\0';
    std::uint32_t table = 0, locatorAddress = 0;
    CompleteObjectLocator locator;
    if (!Peek(address, table) || ModuleHolding(modules, table) == nullptr ||
        !Peek(table - sizeof locatorAddress, locatorAddress) || !Peek(locatorAddress, locator) ||
        locator.signature != kLocatorSignature) {
        return false;
    }
    char decorated[kMaxDecoratedName + 2]; // the whole name and its NUL fit
    const long length = ReadPrintableText(locator.typeDescriptor + kDecoratedNameOffset,
                                          kMaxDecoratedName, decorated, sizeof decorated);
    if (length < 0 || !DecoratedShape(decorated, static_cast<std::size_t>(length))) {
        return false;
    }
    // The undecorator reads names it does not expect; a fault in it costs only the name.
    Undecoration job{decorated + 1, out, size, false};
    DWORD faultCode = 0;
    if (!CallGuarded(&Undecorate, &job, faultCode) || !job.done) {
        std::strncpy(out, decorated, size);
    }
    out[size - 1] = '\0';
    return true;
}

} // namespace ravelstone
