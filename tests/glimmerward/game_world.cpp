/*
 * Builds an in-memory imitation of the host game for the plug-in tests. GameWorld's constructor
 * stores itself in a file-wide pointer, plants each host function at its address, and seeds the
 * globals and a few forms. Objects are zeroed blocks owned by the world, with pointers and values
 * written at fixed offsets. Each object's first word points to one of four static function tables,
 * whose unset slots report a test failure. Every planted function records its call through Record,
 * tagged with the watched actor's alpha, and answers from the world's public maps. Tests therefore
 * build actors, races and inventories first, then fire events through Dispatch and compare the
 * recorded calls.
 */
#include "tests/glimmerward/game_world.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "glimmerward/host_addresses.h"
#include "host/calling.h"
#include "host/host_addresses.h"
#include "testhost/game_range.h"

namespace glimmerward_test {

namespace {

// Set by the constructor and cleared by the destructor. Every planted function and Get reach the
// world through this pointer, so they work only while a GameWorld is alive.
GameWorld* g_world = nullptr;

// Function tables with the game's slot numbers; every other slot fails the test when called.
std::uintptr_t g_actorTable[256];
// NewForm points every form here at offset 0. Slot 44, the only one set, therefore answers for
// plain forms and races, but not for actors, whose pointer NewActor replaces.
std::uintptr_t g_formTable[64];
// NewRace points the keyword component at race+0x44 to this table. Only slot 4 is set.
std::uintptr_t g_keywordComponentTable[8];
// Each name component made by NewActor points here. Only slot 5 is set.
std::uintptr_t g_nameTable[8];

// Every slot the constructor does not assign holds this function. A call through such a slot adds
// a non-fatal failure, and the test goes on.
void UnexpectedSlot() {
    ADD_FAILURE() << "a function-table slot the plug-in has no business calling";
}

// Shortens a pointer to the 32-bit Address that HostCall stores, so recorded values compare equal
// with A(...) in the tests.
template <class T> std::uint32_t U(T* p) {
    return A(p);
}

// Keeps sinks in registration order, which is the order Dispatch later calls them in. Registering
// the same sink twice leaves two entries.
void HOST_THISCALL AddSinkImpl(void* dispatcher, void* sink) {
    g_world->Record("AddSink", U(dispatcher), {U(sink)});
    g_world->sinks(reinterpret_cast<std::uintptr_t>(dispatcher)).push_back(U(sink));
}

// Removes every entry equal to the sink, so a sink registered twice goes away with one call. An
// unknown sink changes nothing but is still recorded.
void HOST_THISCALL RemoveSinkImpl(void* dispatcher, void* sink) {
    g_world->Record("RemoveSink", U(dispatcher), {U(sink)});
    auto& sinks = g_world->sinks(reinterpret_cast<std::uintptr_t>(dispatcher));
    sinks.erase(std::remove(sinks.begin(), sinks.end(), U(sink)), sinks.end());
}

// This is a cdecl function, so self is recorded as 0. The answer comes from forms_, so an id
// dropped with RemoveForm gives null.
void* HOST_CDECL LookupFormImpl(std::uint32_t id) {
    g_world->Record("LookupForm", 0, {id});
    return g_world->LookupForm(id);
}

// All five arguments are recorded as passed, so tests can check the exact cast request. The answer
// never depends on the object itself. A cast to the name-component type looks in nameComponentOf,
// any other target looks in keywordCastOf, and an object missing from the chosen map gets null.
void* HOST_CDECL DynamicCastImpl(std::uint8_t* object, std::uint32_t zero, std::uint32_t from,
                                 std::uint32_t to, std::uint32_t zero2) {
    g_world->Record("DynamicCast", 0, {U(object), zero, from, to, zero2});
    auto& table = to == glimmerward::HostNameComponentType ? g_world->nameComponentOf
                                                           : g_world->keywordCastOf;
    auto found = table.find(object);
    return found == table.end() ? nullptr : found->second;
}

// The caller passes a pointer 0x48 bytes into the actor, and subtracting 0x48 recovers the actor
// key of inventoryOf. For example, an actor at 0x1000 arrives as 0x1048 and finds the record
// NewActor stored. After inventoryOf.erase(actor) the answer is null.
void* HOST_THISCALL InventoryChangesImpl(std::uint8_t* extraData) {
    g_world->Record("InventoryChanges", U(extraData), {});
    auto found = g_world->inventoryOf.find(extraData - 0x48);
    return found == g_world->inventoryOf.end() ? nullptr : found->second;
}

// The first argument must be non-null but is otherwise ignored. Count is recorded as an unsigned
// value, so a count of 1 appears as 1, followed by the five trailing arguments unchanged.
void HOST_THISCALL EquipImpl(void* unused, void* actor, void* item, void* extra, std::int32_t count,
                             std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                             std::uint32_t e) {
    EXPECT_NE(unused, nullptr);
    g_world->Record(
        "Equip", 0,
        {U(actor), U(item), U(extra), static_cast<std::uint32_t>(count), a, b, c, d, e});
}

// Takes one more trailing argument than Equip. The tests compare six zeros here, against five for
// Equip.
void HOST_THISCALL UnequipImpl(void* unused, void* actor, void* item, void* extra,
                               std::int32_t count, std::uint32_t a, std::uint32_t b,
                               std::uint32_t c, std::uint32_t d, std::uint32_t e, std::uint32_t f) {
    EXPECT_NE(unused, nullptr);
    g_world->Record(
        "Unequip", 0,
        {U(actor), U(item), U(extra), static_cast<std::uint32_t>(count), a, b, c, d, e, f});
}

// The handle pointer is expected to be non-null. When it is null, the failure is reported and a
// fixed marker is recorded in its place rather than dereferencing it.
void HOST_THISCALL RemoveItemImpl(void* actor, std::uint32_t* handle, void* item,
                                  std::int32_t count, std::uint32_t a, std::uint32_t b,
                                  std::uint32_t c, std::uint32_t d, std::uint32_t e) {
    EXPECT_NE(handle, nullptr);
    g_world->Record("RemoveItem", U(actor),
                    {handle == nullptr ? 0xDEADu : *handle, U(item),
                     static_cast<std::uint32_t>(count), a, b, c, d, e});
}

// The actor is recorded as an argument with self 0, because this function is cdecl.
void HOST_CDECL RefreshAfterRemovalImpl(void* actor) {
    g_world->Record("RefreshAfterRemoval", 0, {U(actor)});
}

// Self is the process record and the actor is the argument. The full repair test expects
// actor.process here.
void HOST_THISCALL UpdateEquipmentImpl(void* process, void* actor) {
    g_world->Record("UpdateEquipment", U(process), {U(actor)});
}

void HOST_THISCALL ApplyArmorImpl(void* actor, void* armor, void* extra) {
    g_world->Record("ApplyArmor", U(actor), {U(armor), U(extra)});
}

// The flag is recorded as passed. Tests treat this call's presence as the sign that a repair ran
// to its end.
void HOST_THISCALL RebuildImpl(void* actor, std::uint32_t flag) {
    g_world->Record("Rebuild", U(actor), {flag});
}

// Returns the block made in the constructor. Even after DeferDataHandler zeroes the global, the
// plug-in gets the same handler, holding the files SetModFiles added.
void* HOST_THISCALL CreateDataHandlerImpl(void* factory) {
    g_world->Record("CreateDataHandler", U(factory), {});
    return g_world->dataHandler;
}

// Answers slot 248 of the actor table. It is true only for forms added with SetHasForm. For an
// unknown actor, operator[] inserts an empty set, so the answer is false.
bool HOST_THISCALL HasFormImpl(std::uint8_t* actor, std::uint8_t* form) {
    g_world->Record("HasForm", U(actor), {U(form)});
    return g_world->actorForms[actor].count(form) != 0;
}

// Answers slot 4. The key is the component address race+0x44 that NewRace registered keywords
// under. An unregistered component gets an empty set and so false.
bool HOST_THISCALL HasKeywordImpl(std::uint8_t* component, std::uint8_t* keyword) {
    g_world->Record("HasKeyword", U(component), {U(keyword)});
    return g_world->raceKeywords[component].count(keyword) != 0;
}

// Answers slot 5. Returns whatever pointer NewActor or a test stored, including an empty string or
// null. operator[] yields null for an unknown component.
const char* HOST_THISCALL DisplayNameImpl(std::uint8_t* component) {
    g_world->Record("DisplayName", U(component), {});
    return g_world->nameText[component];
}

// Answers slot 44 of the form table and always returns null. The caller therefore never gets a
// keyword holder this way.
void* HOST_THISCALL KeywordHolderImpl(std::uint8_t* form) {
    g_world->Record("KeywordHolder", U(form), {});
    return nullptr;
}

// Fills all N slots with UnexpectedSlot. The constructor then overwrites only the slots the
// plug-in is expected to call.
template <std::size_t N> void FillTable(std::uintptr_t (&table)[N]) {
    std::fill(std::begin(table), std::end(table),
              reinterpret_cast<std::uintptr_t>(&UnexpectedSlot));
}

} // namespace

// Reads the float at 0x1B4 of the middle-process block. NewActor sets it to 0.5, so any other
// value shows the plug-in wrote it.
float TestActor::Alpha() const {
    return At<float>(middle, 0x1B4);
}

// Writes the whole byte at 0x7F: 0x04 for a teammate, 0 otherwise. Any other bits in that byte are
// cleared too.
void TestActor::SetTeammate(bool teammate) {
    At<std::uint8_t>(actor, 0x7F) = teammate ? 0x04 : 0x00;
}

// g_world is set before anything else, so planted functions reached during later setup already
// find the world.
GameWorld::GameWorld() {
    g_world = this;
    // The tables must be filled before individual slots are set, or the fill would erase the
    // handlers.
    FillTable(g_actorTable);
    FillTable(g_formTable);
    FillTable(g_keywordComponentTable);
    FillTable(g_nameTable);
    // The actor table gets slots 86 and 248, the form table slot 44, the keyword table slot 4 and
    // the name table slot 5. These are the only slots that answer without failing the test.
    g_actorTable[86] = reinterpret_cast<std::uintptr_t>(&RemoveItemImpl);
    g_actorTable[248] = reinterpret_cast<std::uintptr_t>(&HasFormImpl);
    g_formTable[44] = reinterpret_cast<std::uintptr_t>(&KeywordHolderImpl);
    g_keywordComponentTable[4] = reinterpret_cast<std::uintptr_t>(&HasKeywordImpl);
    g_nameTable[5] = reinterpret_cast<std::uintptr_t>(&DisplayNameImpl);

    // Each host entry point is redirected to the recording function of the same role. From here
    // on, calls the plug-in makes at these addresses land in this file.
    testhost::PlantFunction(host::HostAddEventSink, &AddSinkImpl);
    testhost::PlantFunction(host::HostRemoveEventSink, &RemoveSinkImpl);
    testhost::PlantFunction(glimmerward::HostLookupFormById, &LookupFormImpl);
    testhost::PlantFunction(glimmerward::HostDynamicCast, &DynamicCastImpl);
    testhost::PlantFunction(glimmerward::HostInventoryChangesOf, &InventoryChangesImpl);
    testhost::PlantFunction(glimmerward::HostEquipItem, &EquipImpl);
    testhost::PlantFunction(glimmerward::HostUnequipItem, &UnequipImpl);
    testhost::PlantFunction(glimmerward::HostRefreshAfterRemoval, &RefreshAfterRemovalImpl);
    testhost::PlantFunction(glimmerward::HostUpdateEquipment, &UpdateEquipmentImpl);
    testhost::PlantFunction(glimmerward::HostApplyEquippedArmor, &ApplyArmorImpl);
    testhost::PlantFunction(glimmerward::HostQueue3DRebuild, &RebuildImpl);
    testhost::PlantFunction(glimmerward::HostCreateDataHandler, &CreateDataHandlerImpl);

    // The block is 0x800 bytes so the mod-file list head at 0x694, with its 8 bytes, fits inside.
    dataHandler = NewBlock(0x800);
    testhost::Poke<std::uint32_t>(glimmerward::HostDataHandler, A(dataHandler));
    // With the player global at 0, no actor counts as the player until SetPlayer writes one.
    testhost::Poke<std::uint32_t>(host::HostPlayer, 0);

    // These forms exist before any test runs. NewRace needs the two keyword forms, because
    // forms_.at throws for a missing id.
    NewForm(kPlaceholderArmorId, 0x1A);
    NewForm(kPlaceholderAddonId, 0x66);
    NewForm(kPersonKeywordId, 0x04);
    NewForm(kExcludedKeywordId, 0x04);
    NewForm(kFollowerFormAId, 0x2B);
    NewForm(kFollowerFormBId, 0x2B);
}

// Only the pointer is cleared here. The blocks are freed with the members, so every pointer handed
// out becomes invalid with the world.
GameWorld::~GameWorld() {
    g_world = nullptr;
}

// Dereferences g_world without a check, so it is valid only while a world exists.
GameWorld& GameWorld::Get() {
    return *g_world;
}

// Each block is zero-filled and owned by blocks_ until the world is destroyed. The arrays do not
// move when the vector grows, so returned pointers stay valid.
std::uint8_t* GameWorld::NewBlock(std::size_t size) {
    blocks_.push_back(std::make_unique<std::uint8_t[]>(size));
    std::fill_n(blocks_.back().get(), size, std::uint8_t{0});
    return blocks_.back().get();
}

// Writes the table pointer at 0, the id at 0x0C and the type at 0x12. Registering an id a second
// time replaces the map entry. The earlier block stays allocated, but LookupForm no longer finds
// it.
std::uint8_t* GameWorld::NewForm(std::uint32_t formId, std::uint8_t formType) {
    std::uint8_t* form = NewBlock();
    At<std::uintptr_t*>(form, 0) = g_formTable;
    At<std::uint32_t>(form, 0x0C) = formId;
    At<std::uint8_t>(form, 0x12) = formType;
    forms_[formId] = form;
    return form;
}

// Registers the race's keyword set under race+0x44, the component pointer HasKeywordImpl receives.
// With both flags false the set stays empty, and every keyword check answers false.
std::uint8_t* GameWorld::NewRace(std::uint32_t formId, bool person, bool excluded) {
    std::uint8_t* race = NewForm(formId, 0x0E);
    At<std::uintptr_t*>(race, 0x44) = g_keywordComponentTable;
    auto& keywords = raceKeywords[race + 0x44];
    if (person) {
        keywords.insert(forms_.at(kPersonKeywordId));
    }
    if (excluded) {
        keywords.insert(forms_.at(kExcludedKeywordId));
    }
    return race;
}

// Links the records by pointer: the base form at actor+0x24, the race at base+0xC4, the process at
// actor+0x88, and the middle data at process+0x04. The inventory and name component are reachable
// only through maps keyed by the actor pointer. The name is kept as a pointer, not copied.
TestActor GameWorld::NewActor(std::uint32_t formId, std::uint8_t* race, const char* name) {
    TestActor t{};
    t.formId = formId;
    t.actor = NewForm(formId, 0x3E);
    // Replaces the form table NewForm wrote, so slots 86 and 248 reach the actor handlers.
    At<std::uintptr_t*>(t.actor, 0) = g_actorTable;
    t.baseForm = NewBlock();
    At<std::uint8_t>(t.baseForm, 0x12) = 0x2B;
    At<std::uint8_t*>(t.baseForm, 0xC4) = race;
    At<std::uint8_t*>(t.actor, 0x24) = t.baseForm;
    t.process = NewBlock();
    t.middle = NewBlock();
    At<std::uint8_t*>(t.actor, 0x88) = t.process;
    At<std::uint8_t*>(t.process, 0x04) = t.middle;
    // Starting at 0.5 lets a test tell an untouched actor from one faded to 0 or restored to 1.
    At<float>(t.middle, 0x1B4) = 0.5f;
    t.inventory = NewBlock();
    At<std::uint8_t*>(t.inventory, 0) = NewBlock(8); // an empty head node
    inventoryOf[t.actor] = t.inventory;
    t.nameComponent = NewBlock();
    At<std::uintptr_t*>(t.nameComponent, 0) = g_nameTable;
    nameComponentOf[t.actor] = t.nameComponent;
    nameText[t.nameComponent] = name;
    return t;
}

namespace {
// Appends item to the list whose head node is head.
void Append(GameWorld& world, std::uint8_t* head, std::uint8_t* item) {
    // A node whose item and next are both null counts as empty and takes the item itself. For
    // example, an empty head receives A. Adding B then creates node N1 holding B with head.next =
    // N1, and adding C creates N2 after N1.
    if (At<std::uint8_t*>(head, 0) == nullptr && At<std::uint8_t*>(head, 4) == nullptr) {
        At<std::uint8_t*>(head, 0) = item;
        return;
    }
    std::uint8_t* node = head;
    // Walks to the last node, so each append costs one pass over the list.
    while (At<std::uint8_t*>(node, 4) != nullptr) {
        node = At<std::uint8_t*>(node, 4);
    }
    std::uint8_t* next = world.NewBlock(8);
    At<std::uint8_t*>(next, 0) = item;
    At<std::uint8_t*>(node, 4) = next;
}
} // namespace

ArmorInstances GameWorld::AddItem(TestActor& actor, std::uint32_t formId, std::vector<bool> worn,
                                  std::uint8_t formType) {
    // An entry holds the item form at 0 and its list of extra-data lists at 4.
    ArmorInstances result{NewForm(formId, formType), {}};
    std::uint8_t* entry = NewBlock();
    At<std::uint8_t*>(entry, 0) = result.armor;
    // The extras head stays empty until the first extra is appended. If worn is empty, both halves
    // stay null, which differs from AddBareItem, where the pointer itself is null.
    std::uint8_t* extrasHead = NewBlock(8);
    At<std::uint8_t*>(entry, 4) = extrasHead;
    for (bool isWorn : worn) {
        std::uint8_t* extra = NewBlock(16);
        std::uint8_t* presence = NewBlock(32);
        // Bit 0x40 of byte 2 is the worn bit. Byte 0 is set so the presence record never looks
        // entirely empty.
        presence[2] = isWorn ? 0x40 : 0x00;
        presence[0] = 0xFF; // other extra data present
        At<std::uint8_t*>(extra, 4) = presence;
        Append(*this, extrasHead, extra);
        // Extras are pushed in append order, which is also list order, so extraLists[i] is the
        // i-th list.
        result.extraLists.push_back(extra);
    }
    // Entries join the inventory in call order, and this is the order the plug-in walks them in.
    Append(*this, At<std::uint8_t*>(actor.inventory, 0), entry);
    return result;
}

void GameWorld::AddBareItem(TestActor& actor, std::uint32_t formId) {
    std::uint8_t* entry = NewBlock();
    // The entry's pointer at offset 4 stays zero, so the item has no list of extra-data lists at
    // all.
    At<std::uint8_t*>(entry, 0) = NewForm(formId, 0x1A);
    Append(*this, At<std::uint8_t*>(actor.inventory, 0), entry);
}

void GameWorld::SetPlayer(std::uint8_t* actor) {
    // Writes the actor address truncated to 32 bits. SetPlayer(nullptr) writes 0, meaning no
    // player.
    testhost::Poke<std::uint32_t>(host::HostPlayer, A(actor));
}

void GameWorld::RemoveForm(std::uint32_t formId) {
    // Only drops the map entry. The block stays alive, but LookupForm returns null for the id.
    forms_.erase(formId);
}

void GameWorld::SetModFiles(const std::vector<std::string>& names) {
    // The head node sits at 0x694 inside the zeroed handler block, so the first file goes into it
    // directly.
    std::uint8_t* head = dataHandler + 0x694;
    for (const auto& name : names) {
        std::uint8_t* file = NewBlock();
        // The name is copied without a terminator at 0x20. The zeroed block supplies the
        // terminator for names shorter than 0x3E0 bytes.
        std::copy(name.begin(), name.end(), file + 0x20);
        Append(*this, head, file);
    }
}

void GameWorld::DeferDataHandler() {
    // Zeroes only the global. dataHandler keeps its block, so CreateDataHandlerImpl can still hand
    // it out.
    testhost::Poke<std::uint32_t>(glimmerward::HostDataHandler, 0);
}

void GameWorld::SetHasForm(std::uint8_t* actor, std::uint32_t formId) {
    // forms_.at throws for an id that is not registered. The set holds the form pointer that
    // HasFormImpl compares against.
    actorForms[actor].insert(forms_.at(formId));
}

std::uint8_t* GameWorld::LookupForm(std::uint32_t id) {
    auto found = forms_.find(id);
    return found == forms_.end() ? nullptr : found->second;
}

void GameWorld::Record(const char* what, std::uint32_t self, std::vector<std::uint32_t> args) {
    // Reads the watched middle block's 0x1B4 field, the same float Alpha reads. The value is -1
    // until Watch is called.
    calls_.push_back(
        {what, self, std::move(args), watched_ == nullptr ? -1.0f : At<float>(watched_, 0x1B4)});
}

std::vector<std::string> GameWorld::CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : calls_) {
        names.push_back(call.what);
    }
    return names;
}

void GameWorld::Dispatch(std::uintptr_t dispatcher, void* event) {
    // The list is copied so that a sink adding or removing sinks during delivery cannot disturb
    // this loop. operator[] creates an empty list for an unknown dispatcher.
    const std::vector<std::uint32_t> sinks = sinks_[dispatcher];
    for (std::uint32_t sink : sinks) {
        // Each sink is a 32-bit object address whose first word points to its function table.
        auto* table = *reinterpret_cast<std::uintptr_t**>(sink);
        // Slot 1 of Microsoft's layout: ReceiveEvent(event, dispatcher).
        const auto result = host::CallThiscall<std::uint32_t>(
            table[1], reinterpret_cast<void*>(sink), event, reinterpret_cast<void*>(dispatcher));
        EXPECT_EQ(result, 0u) << "every sink answers: go on";
    }
}

void GameWorld::DispatchObjectLoaded(std::uint32_t formId, bool loaded) {
    // The flag is one byte; the bytes after it are not part of it.
    struct {
        std::uint32_t formId;
        std::uint8_t loaded;
        std::uint8_t padding[3];
    } event{formId, static_cast<std::uint8_t>(loaded ? 1 : 0), {0xCC, 0xCC, 0xCC}};
    Dispatch(host::HostObjectLoadedDispatcher, &event);
}

} // namespace glimmerward_test
