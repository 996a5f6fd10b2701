// Glimmerward's one key, as a row like Ravelstone's settings table: the shipped
// "Glimmerward.ini" and the README's table are checked against it.
#pragma once

#include <cstdint>

struct GlimmerwardSettingRow {
    const char* section;
    const char* key;
    std::int32_t defaultValue;
    const char* read;   // when the plug-in reads it
    const char* values; // what each value does, as the README says it
};

inline constexpr GlimmerwardSettingRow kOnlyFollowersSetting = {
    "GeneralSettings", "OnlyFollowers", 1, "once, when the first actor is re-dressed",
    "0: every actor; 1: only followers (teammates); 2: followers and actors the game ties to its "
    "forms 0005C84D or 0009A7B2."};
