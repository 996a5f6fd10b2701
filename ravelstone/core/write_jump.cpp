#include "ravelstone/core/write_jump.h"

#include "host/host_code.h"
#include "host/relative_jump.h"
#include "ravelstone/core/log.h"

namespace ravelstone {
namespace {

// Both rounds protect 4 bytes: the opcode round the same bytes as the displacement round but one.
constexpr std::size_t kRoundBytes = 4;

bool WriteRound(std::uintptr_t at, const std::uint8_t* bytes, std::size_t count, DWORD& error) {
    SetLastError(ERROR_SUCCESS);
    if (host::WriteHostCode(at, bytes, count, kRoundBytes)) {
        return true;
    }
    error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_ACCESS_DENIED;
    return false;
}

} // namespace

DWORD WriteJump(std::uintptr_t site, const void* handler) {
    const auto jump = host::EncodeRelativeJump(static_cast<std::uint32_t>(site),
                                               reinterpret_cast<std::uintptr_t>(handler));
    const std::uint8_t ownOpcode = *reinterpret_cast<const volatile std::uint8_t*>(site);
    DWORD error = ERROR_SUCCESS;
    if (!WriteRound(site, &jump[0], 1, error)) {
        return error;
    }
    if (!WriteRound(site + 1, &jump[1], kRoundBytes, error)) {
        // The opcode round's pages took a change a moment ago; should they refuse now, the
        // error already reported stands for the jump either way.
        DWORD ignored = ERROR_SUCCESS;
        static_cast<void>(WriteRound(site, &ownOpcode, 1, ignored));
        return error;
    }
    return ERROR_SUCCESS;
}

bool InstallJump(std::uintptr_t site, const void* handler) {
    const DWORD error = WriteJump(site, handler);
    if (error != ERROR_SUCCESS) {
        LogMessage(GetLog(), kLogError,
                   "Jump not installed: WriteJump on %08X failed with error %u",
                   static_cast<unsigned>(site), static_cast<unsigned>(error));
        return false;
    }
    return true;
}

} // namespace ravelstone
