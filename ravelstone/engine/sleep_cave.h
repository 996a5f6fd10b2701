// Every game thread that reaches one wait site sleeps 25 ms before it goes on.
#pragma once

#include "ravelstone/engine/engine.h"
#include "ravelstone/engine/host_addresses.h"

// Raw code reached by the jump: Sleep(25), ECX = [HostWaitSiteGlobal], EAX = HostWaitSiteReturn,
// jump through EAX. EBX, ESI, EDI, EBP and ESP arrive unchanged; EDX and the flags are what
// Sleep left.
extern "C" void WaitSiteSleepCave();
