// Every key of "Ravelstone.ini", one row each, in the order of the shipped file. A new setting
// is one row here, one name in Setting, and its use; the shipped file and the README's table are
// checked against these rows.
#pragma once

#include <cstddef>

namespace ravelstone {

// Indexes kSettingRows.
enum class Setting : int {
    UseShaderCache,
    FasterLoading,
    RecordFormHeapAllocateFailed,
    FormHeapAllocateFromLargerSpace,
    FixInfiniteLoad,
    ReplaceDefaultHavokHeap,
    DoNotReleaseHavokResource,
    Fix3rdPersonCameraScale,
    MiniDumpWithFullMemory,
    AutoSaveGame,
    ReportToWindows,
};

enum class SettingRead {
    AtStart,     // by the start-up, into the value it hands to each installation step
    AtEachCrash, // by the crash report, so that a change takes effect at the next crash
};

struct SettingRow {
    Setting setting;
    const char* section;
    const char* key;
    bool defaultValue;
    SettingRead read;
    const char* switches; // what it switches, as the README says it
};

inline constexpr SettingRow kSettingRows[] = {
    {Setting::UseShaderCache, "Optimize", "UseShaderCache", false, SettingRead::AtStart,
     "Keeps compiled shader effects in `Data\\SKSE\\Shader Caches` and reuses them at the next "
     "start."},
    {Setting::FasterLoading, "Optimize", "FasterLoading", true, SettingRead::AtStart,
     "Ravelstone's own DDS texture creation (falls back to the game's library on any failure)."},
    {Setting::RecordFormHeapAllocateFailed, "Memory", "RecordFormHeapAllocateFailed", false,
     SettingRead::AtStart, "Logs every failed form-heap allocation with its size and alignment."},
    {Setting::FormHeapAllocateFromLargerSpace, "Memory", "FormHeapAllocateFromLargerSpace", false,
     SettingRead::AtStart,
     "Gives the form heap a larger block (0x102000 bytes) than the game asks for."},
    {Setting::FixInfiniteLoad, "Memory", "FixInfiniteLoad", true, SettingRead::AtStart,
     "The four loading-lock fixes."},
    {Setting::ReplaceDefaultHavokHeap, "Memory", "ReplaceDefaultHavokHeap", true,
     SettingRead::AtStart, "Physics-engine block allocations from the C runtime's aligned heap."},
    {Setting::DoNotReleaseHavokResource, "Memory", "doNotReleaseHavokResource", false,
     SettingRead::AtStart, "Never releases physics resources when the game asks to."},
    {Setting::Fix3rdPersonCameraScale, "Camera", "fix3rdPersonCameraScale", true,
     SettingRead::AtStart, "Scales the third-person camera with the player's scale."},
    {Setting::MiniDumpWithFullMemory, "Exception", "MiniDumpWithFullMemory", false,
     SettingRead::AtEachCrash, "Writes the whole process memory into the minidump (a large file)."},
    {Setting::AutoSaveGame, "Exception", "AutoSaveGame", true, SettingRead::AtEachCrash,
     "Asks the game to save (\"Ravelstone Autosave\") after a crash."},
    {Setting::ReportToWindows, "Exception", "ReportToWindows", false, SettingRead::AtEachCrash,
     "After the report, hands the crash on to Windows (its error report or a debugger)."},
};

inline constexpr std::size_t kSettingCount = sizeof kSettingRows / sizeof kSettingRows[0];

constexpr bool RowsFollowSettingOrder() {
    for (std::size_t i = 0; i < kSettingCount; ++i) {
        if (static_cast<std::size_t>(kSettingRows[i].setting) != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsFollowSettingOrder(), "kSettingRows[i] is the row of Setting i");

constexpr const SettingRow& RowOf(Setting setting) {
    return kSettingRows[static_cast<std::size_t>(setting)];
}

} // namespace ravelstone
