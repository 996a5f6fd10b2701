// An object as Microsoft's compiler lays out one with run-time type information (32-bit), for
// the crash report to name by its class: the object's first word points to its function table,
// the word before that table to the complete object locator, which points to the type
// descriptor with the decorated name. The table must lie in a module's image, as the
// compiler's do: keep a PlantedClass in static storage.
#pragma once

#include <cstdint>
#include <cstring>

namespace crashtest {

struct PlantedClass {
    struct {
        std::uint32_t table; // the type_info class's own table; never read
        std::uint32_t spare;
        char name[64]; // ".?AVGameActor@@"
    } type;
    struct {
        std::uint32_t signature; // 0 in 32-bit images
        std::uint32_t offset, constructorOffset;
        std::uint32_t typeDescriptor, classHierarchy;
    } locator;
    std::uint32_t locatorWord; // just before the table
    std::uint32_t table[2];    // two slots, never called
};
static_assert(offsetof(PlantedClass, table) == offsetof(PlantedClass, locatorWord) + 4);

inline std::uint32_t AddressOf(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Fills info for decoratedName; locatorAt and signature can make the information wrong.
inline void PlantClass(PlantedClass& info, const char* decoratedName, std::uint32_t signature = 0,
                       std::uint32_t locatorAt = 0) {
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.type.name, decoratedName, sizeof info.type.name - 1);
    info.locator.signature = signature;
    info.locator.typeDescriptor = AddressOf(&info.type);
    info.locatorWord = locatorAt != 0 ? locatorAt : AddressOf(&info.locator);
    info.table[0] = info.table[1] = 0xCCCCCCCC;
}

// An object of that class: its first word is the table.
struct PlantedObject {
    std::uint32_t table;
    std::uint32_t fields[3];
};

inline PlantedObject ObjectOf(const PlantedClass& info) {
    return {AddressOf(info.table), {1, 2, 3}};
}

} // namespace crashtest
