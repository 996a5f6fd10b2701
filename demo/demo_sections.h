// The parts of the stand-in game's show, one per plug-in feature.
#pragma once

#include <cstdint>
#include <vector>

struct IDirect3DDevice9;

namespace demo {

// A headline in the demo's output.
void Section(const char* title);

// The game's code and data that the plug-ins expect at their addresses.
void PlantGame();
// What the game does once it runs: its first magic effect tells Glimmerward the game is live.
void GameStarts();

void ShowThornquayPatch();
void LoadActor3D();
void CreateEffectTwice(IDirect3DDevice9* device);
[[noreturn]] void CrashInGameCode();

// One Direct3D 9 device on a hidden window; the same DDS file created before the plug-ins are
// loaded (the library alone) and after (through Ravelstone's hook).
class TextureDemo {
public:
    TextureDemo();
    void MeasureLibraryAlone();
    void CreateThroughRavelstone();
    IDirect3DDevice9* device() const { return device_; }

private:
    double CreateOnce(const char* label);
    IDirect3DDevice9* device_ = nullptr;
    std::vector<std::uint8_t> file_;
    double libraryMs_ = 0;
};

} // namespace demo
