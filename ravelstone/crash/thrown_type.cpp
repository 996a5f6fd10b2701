// The type of an object thrown by the game's C++ runtime, read from Microsoft's throw
// information (32-bit layout) that comes with exception code 0xE06D7363.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ravelstone/core/log.h"
#include "ravelstone/crash/crash_apis.h"
#include "ravelstone/crash/crash_report.h"
#include "ravelstone/crash/own_memory.h"

namespace ravelstone {
namespace {

// Parameter word 2 of the record: the throw information.
constexpr unsigned kThrowInfoParameter = 2;
constexpr std::uintptr_t kCatchableTypeArrayOffset = 0x0C; // in the throw information
constexpr std::uintptr_t kFirstCatchableTypeOffset = 0x04; // in the array, after its count
constexpr std::uintptr_t kTypeDescriptorOffset = 0x04;     // in a catchable type
constexpr std::uintptr_t kDecoratedNameOffset = 0x08;      // in a type descriptor
// Undecorate a type name alone, from 32-bit decoration.
constexpr unsigned short kUndecorateTypeOnly = 0x2800;
constexpr std::size_t kMaxNameLength = 4096;

bool ReadPointer(std::uintptr_t at, std::uintptr_t& out) {
    std::uint32_t value = 0;
    if (!ReadOwn(at, value)) {
        return false;
    }
    out = value;
    return true;
}

// The decorated name of the first catchable type: the thrown object's own type.
bool ReadDecoratedName(const EXCEPTION_RECORD& record, std::string& name) {
    if (record.NumberParameters <= kThrowInfoParameter) {
        return false;
    }
    const std::uintptr_t throwInfo = record.ExceptionInformation[kThrowInfoParameter];
    std::uintptr_t types = 0, type = 0, descriptor = 0;
    return ReadPointer(throwInfo + kCatchableTypeArrayOffset, types) &&
           ReadPointer(types + kFirstCatchableTypeOffset, type) &&
           ReadPointer(type + kTypeDescriptorOffset, descriptor) &&
           ReadOwnText(descriptor + kDecoratedNameOffset, kMaxNameLength, name) && !name.empty();
}

// "class foo" for ".?AVfoo@@"; the decorated text itself when the undecorator cannot read it.
std::string ReadableName(const std::string& decorated) {
    const auto undecorate = BindCrashApis().undecorate;
    if (undecorate == nullptr || decorated[0] != '.') {
        return decorated;
    }
    char* readable = undecorate(nullptr, decorated.c_str() + 1, 0, &std::malloc, &std::free,
                                kUndecorateTypeOnly);
    if (readable == nullptr) {
        return decorated;
    }
    std::string text = readable[0] != '\0' ? readable : decorated;
    std::free(readable);
    return text;
}

} // namespace

void LogThrownTypeName(const EXCEPTION_RECORD& record) {
    std::string decorated;
    if (!ReadDecoratedName(record, decorated)) {
        return;
    }
    LogMessage(GetLog(), kLogError, "C++ Exception %s", ReadableName(decorated).c_str());
}

} // namespace ravelstone
