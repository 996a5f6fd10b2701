// The third-person camera's routine made aware of scene-graph scale: two values it obtains from
// calls are multiplied by the parent's world scale, and after each run the player's second
// skeleton takes the scales of the same-named nodes of the player's loaded 3D.
#pragma once

#include <cstdint>

#include "host/calling.h"
#include "ravelstone/engine/engine.h"
#include "ravelstone/engine/host_addresses.h"
#include "ravelstone/engine/scene_graph.h"

namespace ravelstone {

// Player record fields used by the scale copy.
inline constexpr std::size_t kPlayerLoaded3DOffset = 0x44; // record of the loaded 3D
inline constexpr std::size_t kLoaded3DRootOffset = 0x20;   // its root node: the body root
inline constexpr std::size_t kPlayerSecondSkeletonOffset = 0x58C;

// Depth first, each node before its children: a node whose name passes the game's check takes
// the local scale of the body root's same-named descendant, when that one is a node. Only
// children that are nodes are visited.
void CopyNodeScales(SceneNode* node, SceneObject* bodyRoot);

std::uint32_t HOST_THISCALL CameraScaleHook(void* self, std::uint32_t argument);

} // namespace ravelstone

// Raw code reached by the jumps, running inside the routine's frame. ScaledFloatCave leaves
// EAX = HostScaledFloatReturn and ECX = the parent (or null); ScaledVectorCave leaves EAX
// pointing to the vector and ECX = HostScaledVectorReturn. Every other register is as the
// callee left it.
extern "C" void ScaledFloatCave();
extern "C" void ScaledVectorCave();
