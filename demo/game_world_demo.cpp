// Glimmerward's part of the show: the stand-in game world (forms, races, actors, inventories and
// the equip, refresh and rebuild functions at the game's addresses) loads one actor's 3D and
// tells its object-loaded sinks, as the game does; every call Glimmerward makes is recorded.
#include <cstdio>
#include <string>

#include "demo/demo_sections.h"
#include "host/host_addresses.h"
#include "tests/glimmerward/game_world.h"

namespace demo {

namespace {

glimmerward_test::GameWorld* g_world = nullptr;

} // namespace

void PlantGameWorld() {
    g_world = new glimmerward_test::GameWorld;
}

void GameStarts() {
    int effect = 0;
    g_world->Dispatch(host::HostMagicEffectApplyDispatcher, &effect);
}

void LoadActor3D() {
    auto& world = *g_world;
    std::uint8_t* person = world.NewRace(0x00013746, true, false);
    glimmerward_test::TestActor lydia = world.NewActor(0x000A2C94, person, "Lydia");
    world.AddItem(lydia, 0x00013952, {true});  // worn
    world.AddItem(lydia, 0x00013953, {true});  // worn
    world.AddItem(lydia, 0x0001395A, {false}); // carried
    lydia.SetTeammate(true);
    world.Watch(lydia);
    world.calls().clear();
    std::printf("   Lydia (%08X), a follower wearing two pieces and carrying a third\n",
                lydia.formId);
    world.DispatchObjectLoaded(lydia.formId, true);
    std::printf("   Glimmerward's calls into the game:\n");
    for (const auto& call : world.calls()) {
        std::string args;
        for (auto a : call.args) {
            char text[16];
            std::snprintf(text, sizeof text, "%s%X", args.empty() ? "" : ", ", a);
            args += text;
        }
        std::printf("     %-20s (%s)\n", call.what.c_str(), args.c_str());
    }
}

} // namespace demo
