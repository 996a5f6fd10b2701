// The stand-in game: owns the game's address range at the real addresses, loads the three
// plug-ins from Data\SKSE\Plugins the way the script extender does, and then does what the
// game would do to show each plug-in at work. It ends with a crash in the game's code, so the
// last thing it leaves is Ravelstone's crash report.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "demo/demo_sections.h"
#include "host/extender.h"

namespace {

void* __cdecl NoInterface(std::uint32_t) {
    return nullptr;
}
std::uint32_t __cdecl PluginHandle() {
    return 7;
}
std::uint32_t __cdecl ReleaseIndex() {
    return 44;
}

// The extender's interface record as the game's extender version 1.7.3 fills it.
host::InterfaceRecord ExtenderRecord() {
    host::InterfaceRecord record{};
    record.extenderVersion = 0x01070300;
    record.runtimeVersion = host::kRuntime1_9_32_0;
    record.QueryInterface = &NoInterface;
    record.GetPluginHandle = &PluginHandle;
    record.GetReleaseIndex = &ReleaseIndex;
    return record;
}

// Load, query, and load again only when the query said yes: what the extender does per DLL.
bool LoadThroughExtender(const char* name, const host::InterfaceRecord& record) {
    const std::string path = std::string("Data\\SKSE\\Plugins\\") + name;
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        std::printf("   %-16s not loaded (error %lu)\n", name, GetLastError());
        return false;
    }
    auto query = reinterpret_cast<host::QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "SKSEPlugin_Query")));
    auto load = reinterpret_cast<host::LoadFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "SKSEPlugin_Load")));
    if (query == nullptr || load == nullptr) {
        std::printf("   %-16s has no SKSEPlugin_Query/SKSEPlugin_Load\n", name);
        return false;
    }
    host::PluginInfo info{};
    const bool accepted = query(&record, &info);
    std::printf("   %-16s SKSEPlugin_Query -> %s (name \"%s\", version %u)", name,
                accepted ? "true" : "false", info.name != nullptr ? info.name : "",
                static_cast<unsigned>(info.version));
    if (!accepted) {
        std::printf("\n");
        return false;
    }
    std::printf(", SKSEPlugin_Load -> %s\n", load(&record) ? "true" : "false");
    return true;
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("== The stand-in game, runtime 1.9.32.0 ==\n");
    demo::PlantGame();

    demo::Section("Before the plug-ins: the library alone creates a texture");
    demo::TextureDemo textures;
    textures.MeasureLibraryAlone();

    demo::Section("The script extender loads the plug-ins from Data\\SKSE\\Plugins");
    const host::InterfaceRecord record = ExtenderRecord();
    for (const char* name : {"Glimmerward.dll", "Ravelstone.dll", "Thornquay.dll"}) {
        LoadThroughExtender(name, record);
    }
    demo::GameStarts();

    demo::Section("Thornquay: the game's conditional jump");
    demo::ShowThornquayPatch();

    demo::Section("Ravelstone: a DDS texture through its hook on a Direct3D 9 device");
    textures.CreateThroughRavelstone();

    demo::Section("Glimmerward: an actor's 3D is loaded");
    demo::LoadActor3D();

    demo::Section("Ravelstone: a shader effect created twice");
    demo::CreateEffectTwice(textures.device());

    demo::Section("A crash in the game's code");
    demo::CrashInGameCode();
    std::printf("   the game went on after the crash: that is wrong\n");
    return 1;
}
