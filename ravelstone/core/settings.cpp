/*
 * Fills a Settings value from the settings table: every row's default first, then a fresh INI read
 * for each key read at start, while keys read at each crash are read again on every lookup.
 */
#include "ravelstone/core/settings.h"

#include "ravelstone/core/ini.h"

namespace ravelstone {

bool ReadSettingNow(Setting setting) {
    const SettingRow& row = RowOf(setting);
    return ReadIniFlag(row.section, row.key, row.defaultValue);
}

Settings::Settings() {
    for (const SettingRow& row : kSettingRows) {
        values_[static_cast<std::size_t>(row.setting)] = row.defaultValue;
    }
}

Settings Settings::ReadAtStart() {
    Settings settings;
    for (const SettingRow& row : kSettingRows) {
        if (row.read == SettingRead::AtStart) {
            settings.values_[static_cast<std::size_t>(row.setting)] = ReadSettingNow(row.setting);
        }
    }
    return settings;
}

bool Settings::operator[](Setting setting) const {
    // A key read at each crash never uses values_, so its stored default is never returned.
    if (RowOf(setting).read == SettingRead::AtEachCrash) {
        return ReadSettingNow(setting);
    }
    return values_[static_cast<std::size_t>(setting)];
}

} // namespace ravelstone
