/*
 * Re-dresses a person actor whenever the game reports its 3D loaded. RepairActorOnLoad turns away
 * unload events, non-actors, the player, two excluded races, races without the person keyword and
 * actors the OnlyFollowers setting filters out. It also turns away actors wearing no armor and
 * actors whose name is empty. For the rest it fades the actor to zero alpha and runs Redress:
 * equip and drop the wide-slot placeholder, then re-equip every worn armor instance. The
 * placeholder forms are shared through two globals, which PreparePlaceholders fills and the
 * handler reads, retrying on each event while they are missing.
 */
#include "glimmerward/actor_repair.h"

#include <utility>
#include <vector>

#include "glimmerward/game_objects.h"
#include "glimmerward/host_addresses.h"
#include "glimmerward/keyword_components.h"
#include "glimmerward/settings.h"
#include "glimmerward/settings_table.h"
#include "host/host_addresses.h"

namespace glimmerward {

namespace {

// An armor whose slot mask covers nearly every body slot, and its addon.
constexpr std::uint32_t kPlaceholderArmorId = 0x000B8837;
constexpr std::uint32_t kPlaceholderAddonId = 0x000B8836;
// Written into both the armor and its addon by PreparePlaceholders, so the two cover the same
// slots.
constexpr std::uint32_t kPlaceholderSlotMask = 0x7FCFFFFF;

// Races never re-dressed: one of Dawnguard's, and one of the base game's.
constexpr char kDawnguardFile[] = "Dawnguard.esm";
// A local id within that file; the full id takes the file's load position as its top byte at run
// time, see IsExcludedRace.
constexpr std::uint32_t kDawnguardExcludedRaceLocalId = 0x00283A;
constexpr std::uint32_t kExcludedRaceId = 0x000CDD84;
// Means "not found" and also bounds the search in ModIndex, so no real position is ever returned
// as this value.
constexpr std::uint8_t kNoModIndex = 0xFF;
// A person's race carries the first keyword and not the second.
constexpr std::uint32_t kPersonRaceKeyword = 0x00013794;
constexpr std::uint32_t kExcludedRaceKeyword = 0x00013795;
// "OnlyFollowers" 2 also takes actors for which the per-actor test holds for one of these.
constexpr std::uint32_t kFollowerFormA = 0x0005C84D;
constexpr std::uint32_t kFollowerFormB = 0x0009A7B2;

// Both are set together and only when both forms exist, so a non-null armor means the addon is set
// too.
TESForm* g_placeholderArmor = nullptr;
TESForm* g_placeholderAddon = nullptr;

using WornArmor = std::vector<std::pair<TESForm*, ExtraDataList*>>;

TESForm* LookupForm(std::uint32_t formId) {
    return host::CallCdecl<TESForm*>(HostLookupFormById, formId);
}

void* DynamicCast(void* object, std::uintptr_t from, std::uintptr_t to) {
    return host::CallCdecl<void*>(HostDynamicCast, object, 0u, from, to, 0u);
}

// The race is read from the actor's base form; an actor without a base form has no race here.
TESForm* RaceOf(Actor* actor) {
    auto* base = FieldAt<void*>(actor, offsets::kActorBaseForm);
    return base == nullptr ? nullptr : FieldAt<TESForm*>(base, offsets::kBaseFormRace);
}

// Only ASCII letters are folded. The loop stops at the first terminator, so true needs both
// strings to end together: "dawnguard.ESM" against "Dawnguard.esm" gives true, "Dawnguard.es"
// gives false.
bool EqualIgnoringCase(const char* a, const char* b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// On first use the handler is made through the factory and stored back into the game's global, so
// later calls and the game share the same object.
void* DataHandler() {
    auto& handler = FieldAt<void*>(reinterpret_cast<void*>(HostDataHandler), 0);
    if (handler == nullptr) {
        handler = host::CallThiscall<void*>(HostCreateDataHandler,
                                            reinterpret_cast<void*>(HostDataHandlerFactory));
    }
    return handler;
}

// The position of the mod file in the data handler's list; kNoModIndex when it is absent (or
// beyond the positions an 8-bit index can name).
std::uint8_t ModIndex(void* dataHandler, const char* fileName) {
    if (dataHandler == nullptr) {
        return kNoModIndex;
    }
    // The walk starts at the list head held inside the handler, so the first file is position 0.
    auto* node = &FieldAt<ListNode<void>>(dataHandler, offsets::kDataHandlerModFiles);
    if (node->Empty()) {
        return kNoModIndex;
    }
    // index stops at 254, which keeps 0xFF free to mean absence.
    for (std::uint32_t index = 0; node != nullptr && index < kNoModIndex;
         node = node->next, ++index) {
        if (node->item != nullptr &&
            EqualIgnoringCase(&FieldAt<const char>(node->item, offsets::kModFileName), fileName)) {
            return static_cast<std::uint8_t>(index);
        }
    }
    return kNoModIndex;
}

bool IsExcludedRace(Actor* actor) {
    TESForm* race = RaceOf(actor);
    if (race == nullptr) {
        return false;
    }
    const std::uint8_t dawnguard = ModIndex(DataHandler(), kDawnguardFile);
    if (dawnguard != kNoModIndex &&
        FormId(race) == ((std::uint32_t{dawnguard} << 24) | kDawnguardExcludedRaceLocalId)) {
        return true;
    }
    return FormId(race) == kExcludedRaceId;
}

bool HasKeyword(TESForm* form, TESForm* keyword) {
    KeywordComponent* component = nullptr;
    // A form type with a known component offset reads it in place; offset zero means none is
    // known, and the runtime's dynamic cast is tried instead.
    if (const std::size_t offset = KeywordComponentOffset(FormType(form)); offset != 0) {
        component = &FieldAt<KeywordComponent>(form, offset);
    } else {
        component = static_cast<KeywordComponent*>(
            DynamicCast(form, HostFormTypeForKeywords, HostKeywordComponentType));
    }
    if (component != nullptr) {
        return component->functions->hasKeyword(component, keyword);
    }
    // With no keyword component, the form's own keyword holder answers; a null holder means the
    // keyword is absent.
    KeywordHolder* holder = form->functions->keywordHolder(form);
    return holder != nullptr && holder->functions->hasKeyword(holder, keyword);
}

bool IsPersonRace(Actor* actor) {
    TESForm* race = RaceOf(actor);
    if (race == nullptr) {
        return false;
    }
    // Both keyword forms are looked up again on every call, not cached.
    TESForm* person = LookupForm(kPersonRaceKeyword);
    TESForm* excluded = LookupForm(kExcludedRaceKeyword);
    return HasKeyword(race, person) && !HasKeyword(race, excluded);
}

bool HasFollowerForm(Actor* actor, std::uint32_t formId) {
    TESForm* form = LookupForm(formId);
    return form != nullptr && actor->functions->hasForm(actor, form);
}

bool IsTeammate(Actor* actor) {
    return (FieldAt<std::uint8_t>(actor, offsets::kActorFlags) & kActorTeammate) != 0;
}

// The "OnlyFollowers" filter: true when the actor is to be left alone.
bool FilteredOut(Actor* actor) {
    const GlimmerwardSettings* settings = GlimmerwardSettings::Instance();
    // When the settings object could not be allocated, no actor is filtered out.
    if (settings == nullptr) {
        return false;
    }
    // Any value other than 1 or 2, 0 included, lets every actor through.
    if (settings->GetInt(kOnlyFollowersSetting.key) == 1 && !IsTeammate(actor)) {
        return true;
    }
    return settings->GetInt(kOnlyFollowersSetting.key) == 2 && !IsTeammate(actor) &&
           !HasFollowerForm(actor, kFollowerFormA) && !HasFollowerForm(actor, kFollowerFormB);
}

bool IsWorn(const ExtraDataList* extra) {
    const auto* presence = FieldAt<const std::uint8_t*>(extra, offsets::kExtraDataPresence);
    // A null presence array means the list carries no extra data, so the instance is not worn.
    return presence != nullptr && (presence[kPresenceWornByte] & kPresenceWornMask) != 0;
}

// Every worn instance of an armor, in inventory order: two worn instances count twice.
bool CollectWornArmor(Actor* actor, WornArmor& worn) {
    // The inventory changes are found through the extra data embedded in the actor, whose address
    // is passed as the call's object.
    void* changes = host::CallThiscall<void*>(
        HostInventoryChangesOf, &FieldAt<std::uint8_t>(actor, offsets::kActorExtraData));
    if (changes == nullptr) {
        return false;
    }
    const auto* node = FieldAt<ListNode<void>*>(changes, offsets::kInventoryChangesEntries);
    // No changes or an empty list means nothing worn; false makes the handler leave the actor
    // alone.
    if (node == nullptr || node->Empty()) {
        return false;
    }
    for (; node != nullptr; node = node->next) {
        void* entry = node->item;
        if (entry == nullptr) {
            continue;
        }
        auto* form = FieldAt<TESForm*>(entry, offsets::kInventoryEntryForm);
        const auto* extras =
            FieldAt<ListNode<ExtraDataList>*>(entry, offsets::kInventoryEntryExtraLists);
        // Only armor entries with at least one extra-data list are looked at; each list stands for
        // one instance of the item.
        if (extras == nullptr || form == nullptr || FormType(form) != kFormTypeArmor ||
            extras->Empty()) {
            continue;
        }
        for (; extras != nullptr; extras = extras->next) {
            if (extras->item != nullptr && IsWorn(extras->item)) {
                worn.emplace_back(form, extras->item);
            }
        }
    }
    return !worn.empty();
}

// A name component whose text is empty or missing: the actor is not one to re-dress.
bool HasEmptyName(Actor* actor) {
    auto* name =
        static_cast<NameComponent*>(DynamicCast(actor, HostFormTypeForName, HostNameComponentType));
    if (name == nullptr) {
        return false;
    }
    const char* text = name->functions->displayName(name);
    // An actor without a name component is not excluded; only one whose component yields no text
    // is.
    return text == nullptr || *text == '\0';
}

void* ProcessOf(Actor* actor) {
    return FieldAt<void*>(actor, offsets::kActorProcess);
}

bool SetAlpha(Actor* actor, float value) {
    void* process = actor == nullptr ? nullptr : ProcessOf(actor);
    if (process == nullptr) {
        return false;
    }
    // Without middle-process data there is nowhere to keep the alpha.
    void* middle = FieldAt<void*>(process, offsets::kProcessMiddleData);
    if (middle == nullptr) {
        return false;
    }
    // Clamped to 0..1: -0.5 becomes 0, 1.7 becomes 1.
    value = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    FieldAt<float>(middle, offsets::kMiddleProcessAlpha) = value;
    return true;
}

void Equip(Actor* actor, TESForm* item, ExtraDataList* extra) {
    // A scratch object stands in for the call's this; its value is never read here.
    std::uint32_t unusedObject = 0;
    host::CallThiscall<void>(HostEquipItem, &unusedObject, actor, item, extra, std::int32_t{1}, 0u,
                             0u, 0u, 0u, 0u);
}

void Unequip(Actor* actor, TESForm* item) {
    std::uint32_t unusedObject = 0;
    host::CallThiscall<void>(HostUnequipItem, &unusedObject, actor, item,
                             static_cast<ExtraDataList*>(nullptr), std::int32_t{1}, 0u, 0u, 0u, 0u,
                             0u, 0u);
}

void Redress(Actor* actor, TESForm* placeholder, const WornArmor& worn) {
    // Equipping the placeholder first makes its wide slot mask push every worn armor off;
    // unequipping it and removing one copy leaves the slots empty and the inventory without it.
    Equip(actor, placeholder, nullptr);
    Unequip(actor, placeholder);
    std::uint32_t handle = 0;
    actor->functions->removeItem(actor, &handle, placeholder, 1, 0, 0, 0, 0, 0);
    host::CallCdecl<void>(HostRefreshAfterRemoval, actor);
    // Inventory and equipment are refreshed before anything is re-equipped, so the re-equips start
    // from the emptied slots.
    host::CallThiscall<void>(HostUpdateEquipment, ProcessOf(actor), actor);
    for (const auto& [armor, extra] : worn) {
        Equip(actor, armor, extra);
        // Each instance goes back with its own extra-data list, so two worn instances of one armor
        // are equipped twice.
        host::CallThiscall<void>(HostApplyEquippedArmor, actor, armor, extra);
    }
    // Undoes the zero alpha set by RepairActorOnLoad before Redress was called.
    SetAlpha(actor, 1.0f);
    host::CallThiscall<void>(HostQueue3DRebuild, actor, 1u);
}

} // namespace

void* PreparePlaceholders() {
    TESForm* armor = LookupForm(kPlaceholderArmorId);
    TESForm* addon = LookupForm(kPlaceholderAddonId);
    // Half a placeholder would re-dress with the wrong slots: keep neither.
    if (armor == nullptr || addon == nullptr) {
        return nullptr;
    }
    // The masks are widened before the globals are set, so a placeholder seen through the globals
    // already has them.
    FieldAt<std::uint32_t>(armor, offsets::kArmorSlotMask) = kPlaceholderSlotMask;
    FieldAt<std::uint32_t>(addon, offsets::kArmorAddonSlotMask) = kPlaceholderSlotMask;
    g_placeholderArmor = armor;
    g_placeholderAddon = addon;
    return g_placeholderArmor;
}

EventResult RepairActorOnLoad(TESObjectLoadedEvent* event) {
    // Unload events (loaded zero) and null events change nothing.
    if (event == nullptr || event->loaded == 0) {
        return EventResult::Continue;
    }
    TESForm* form = LookupForm(event->formId);
    if (form == nullptr || FormType(form) != kFormTypeActor) {
        return EventResult::Continue;
    }
    auto* actor = reinterpret_cast<Actor*>(form);
    // The player is recognised by comparing with the pointer in the game's player global.
    if (actor == FieldAt<Actor*>(reinterpret_cast<void*>(host::HostPlayer), 0)) {
        return EventResult::Continue;
    }
    if (IsExcludedRace(actor) || !IsPersonRace(actor) || FilteredOut(actor)) {
        return EventResult::Continue;
    }
    // While either form is missing, every event tries again and leaves its actor alone.
    if (g_placeholderArmor == nullptr && PreparePlaceholders() == nullptr) {
        return EventResult::Continue;
    }
    WornArmor worn;
    if (!CollectWornArmor(actor, worn) || HasEmptyName(actor)) {
        return EventResult::Continue;
    }
    // From here on the sequence runs to its end: an actor is never left half re-dressed.
    if (!SetAlpha(actor, 0.0f)) {
        return EventResult::Continue;
    }
    Redress(actor, g_placeholderArmor, worn);
    // Every path answers Continue, so the dispatcher always goes on to its other sinks.
    return EventResult::Continue;
}

} // namespace glimmerward
