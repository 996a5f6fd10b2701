// The setting of every shader-cache scenario: the stand-in compiler and effect library next to
// the program, Ravelstone.dll loaded by the stand-in extender, and views of the cache folder,
// the log and the stand-ins' call records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "stand_in/stand_in.h"

namespace cachetest {

// Copies the stand-in DLLs (from the named variant's folder, "" for the full ones) into the
// program's folder, where the override makes Wine take them.
void PlaceStandIns(const std::string& variant = "");

// Writes Ravelstone.ini with "UseShaderCache" set as given.
void WriteSetting(const char* value);

// "<program folder>\data\skse\shader caches".
std::string CacheDirectory();
// The names of the files in the cache folder, sorted; empty when it does not exist.
std::vector<std::string> CacheFiles();
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool DirectoryExists(const std::string& path);

// The key file name of a source and macro list, and the stand-in compiler's bytes for them.
std::string KeyFileName(const std::string& source, const standin::Macro* macros);
std::vector<std::uint8_t> CompiledBytes(const std::string& source, const standin::Macro* macros);

// Ravelstone's log without the time stamps.
std::vector<std::string> LogLines();

// Loads Ravelstone.dll through the stand-in extender (its attach step runs); null on failure.
HMODULE LoadRavelstone();
// Plants the game functions that the load step hooks, then runs the query and the load, so
// that the detach step finds every hook it removes in place.
bool QueryAndLoad();

// One of the stand-in DLLs, as loaded in this process.
class StandIn {
public:
    explicit StandIn(const char* dll);
    bool loaded() const { return module_ != nullptr; }
    std::vector<standin::Call> Calls() const;
    void Reset() const;
    long LiveObjects() const;
    template <class F> F Export(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

private:
    HMODULE module_;
};

using CreateEffectFunction = HRESULT(WINAPI*)(void*, const void*, UINT, const standin::Macro*,
                                              void*, DWORD, void*, standin::Effect**, IUnknown**);
using CreateEffectFromFileFunction = HRESULT(WINAPI*)(void*, const char*, const standin::Macro*,
                                                      void*, DWORD, void*, standin::Effect**,
                                                      IUnknown**);

// Arguments that a test passes and then finds again in the calls the stand-ins saw.
inline void* const kDevice = reinterpret_cast<void*>(0x0DE71CE0);
inline void* const kInclude = reinterpret_cast<void*>(0x01C1D0E0);
inline void* const kPool = reinterpret_cast<void*>(0x00900100);
inline constexpr DWORD kCallerFlags = 0x00000800;

void ReleaseEffect(standin::Effect* effect);

} // namespace cachetest
