// The texture subsystem's steps in Ravelstone's start-up and detach.
#pragma once

#include "ravelstone/core/settings.h"

namespace ravelstone {

// Chooses the 24-bit pixel converter once, from the processor's SSSE3 bit, before any texture
// can be created.
void SelectRgb24Converter(bool hasSsse3);

// Chooses the block decoders of DecodeDxtBlockRow once, from the processor's SSSE3 bit, before
// any texture can be created.
void SelectDxtRowDecoders(bool hasSsse3);

// When "FasterLoading" is set, looks up the extension
// library's two texture-from-memory functions and queues their hooks in the caller's open
// transaction, logging each one found.
void InstallTextureHooks(const Settings& settings);

// Makes the process-wide imaging factory the converting builders scale mip levels with
// (replacing any held before). Its result is not reported: without a factory the converting
// builders fail and the library loads those files.
void CreateImagingFactory();

// Queues the removal of each texture hook that was installed (its lookup found the function).
void DetachTextureHooks();

} // namespace ravelstone
