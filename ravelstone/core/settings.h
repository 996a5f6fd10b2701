// Ravelstone's settings as read: the start-up reads every key read at start into one Settings
// value and hands it to each installation step; the keys read at each crash are read there.
#pragma once

#include <array>

#include "ravelstone/core/settings_table.h"

namespace ravelstone {

// Reads the setting's key from "Ravelstone.ini" now, with its row's default.
[[nodiscard]] bool ReadSettingNow(Setting setting);

class Settings {
public:
    // Every row's default.
    Settings();
    // Reads every key read at start now.
    [[nodiscard]] static Settings ReadAtStart();

    // A key read at start: its value when the start-up read it. A key read at each crash is
    // read now, so that no caller can hold on to an old value of it.
    [[nodiscard]] bool operator[](Setting setting) const;

private:
    std::array<bool, kSettingCount> values_{};
};

} // namespace ravelstone
