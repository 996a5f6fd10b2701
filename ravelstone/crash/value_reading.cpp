/*
 * Describes a 32-bit value from the crashed thread in one line. It first says where the value
 * points (a module and offset, or the stack relative to ESP), then what lies there (a class name
 * from ClassOfObject, or else printable text).
 */
#include "ravelstone/crash/value_reading.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ravelstone/crash/msvc_class.h"
#include "ravelstone/crash/printable_text.h"

namespace ravelstone {
namespace {

// Shorter runs of printable bytes are as likely to be numbers.
constexpr long kMinText = 4;
// Longer text is cut to this many characters and followed by "...".
constexpr std::size_t kShownText = 80;
// A path or a message ends well before this; longer runs are not taken for text.
constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kMaxFileName = 260;
constexpr std::size_t kMaxClassName = 256;

// Adds after whatever out already holds, so successive calls build one line. vsnprintf cuts at the
// end of out and keeps it NUL-terminated.
__attribute__((format(printf, 2, 3))) void Append(char (&out)[kReadingSize], const char* format,
                                                  ...) {
    const std::size_t used = std::strlen(out);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(out + used, kReadingSize - used, format, arguments);
    va_end(arguments);
}

} // namespace

void ReadValue(std::uint32_t value, const ModuleTable& modules, const StackSpan& stack,
               char (&out)[kReadingSize]) {
    out[0] = '\0';
    if (const ModuleSpan* module = ModuleHolding(modules, value)) {
        char name[kMaxFileName];
        ModuleFileName(module->base, name, sizeof name);
        Append(out, "%s+0x%x", name, static_cast<unsigned>(value - module->base));
    } else if (value >= stack.low && value < stack.high) {
        // With ESP 0x0012FF00, the value 0x0012FF80 reads "stack+0x80" and 0x0012FE80 reads
        // "stack-0x80".
        if (value >= stack.esp) {
            Append(out, "stack+0x%x", static_cast<unsigned>(value - stack.esp));
        } else {
            Append(out, "stack-0x%x", static_cast<unsigned>(stack.esp - value));
        }
    }
    // What lies there comes after where it lies.
    const char* separator = out[0] != '\0' ? " " : "";
    char found[kMaxClassName];
    // A recognised object ends the reading, and text is tried only when no class is found.
    if (ClassOfObject(value, modules, found, sizeof found)) {
        Append(out, "%s%s", separator, found);
        return;
    }
    char text[kShownText + 1];
    const long length = ReadPrintableText(value, kMaxText, text, sizeof text);
    // Runs shorter than kMinText are left out. A 100-character run shows its first 80 characters
    // and "...". A non-printable byte, an unreadable byte, or no NUL within kMaxText gives -1, and
    // nothing is shown.
    if (length >= kMinText) {
        Append(out, "%s\"%s\"%s", separator, text,
               static_cast<std::size_t>(length) > kShownText ? "..." : "");
    }
}

} // namespace ravelstone
