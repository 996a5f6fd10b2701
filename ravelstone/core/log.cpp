#include "ravelstone/core/log.h"

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/unique_resource.h"

namespace ravelstone {

namespace {

constexpr char kLogPath[] = "data/skse/plugins/Ravelstone.log";
constexpr DWORD kLockSpinCount = 10000;
constexpr int kInitialThreshold = kLogInfo;

const char* const kLevelNames[] = {"Always Show", "ERROR", "WARNING", "INFO", "DEBUG"};

// Levels are an index into the names; an unknown level must not read outside the table.
const char* LevelName(int level) {
    if (level < 0 || level >= static_cast<int>(sizeof kLevelNames / sizeof kLevelNames[0])) {
        return "?";
    }
    return kLevelNames[level];
}

Log g_log;

void CloseLog() {
    g_log.closed = true;
    DeleteCriticalSection(&g_log.lock);
}

Log* CreateLog() {
    std::memset(&g_log, 0, sizeof g_log);
    InitializeCriticalSectionAndSpinCount(&g_log.lock, kLockSpinCount);
    g_log.threshold = kInitialThreshold;
    std::setlocale(LC_ALL, "");
    g_log.file = std::fopen(kLogPath, "w");
    if (g_log.file == nullptr) {
        g_log.file = stderr;
    }
    std::atexit(&CloseLog);
    return &g_log;
}

void LeaveLog(Log* log) noexcept {
    LeaveCriticalSection(&log->lock);
}

// Holds the log's lock until the owner goes.
host::UniqueResource<Log*, &LeaveLog> LockLog(Log* log) {
    EnterCriticalSection(&log->lock);
    return host::UniqueResource<Log*, &LeaveLog>(log);
}

// The formatted text and the line end, flushed at once so that a crash loses no line.
void WriteRestOfLine(Log* log, const char* format, va_list args) {
    std::vfprintf(log->file, format, args);
    std::fputs("\n", log->file);
    std::fflush(log->file);
}

} // namespace

Log* GetLog() {
    // A function-local static is initialised exactly once, even with concurrent first calls.
    static Log* const log = CreateLog();
    return log;
}

void LogMessage(Log* log, int level, const char* format, ...) {
    if (log->closed) {
        return;
    }
    const auto hold = LockLog(log);
    if (level > log->threshold) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (local == nullptr ||
        std::strftime(log->timeStamp, sizeof log->timeStamp, "%c", local) == 0) {
        log->timeStamp[0] = '\0';
    }
    std::fprintf(log->file, "[%s]%s: ", log->timeStamp, LevelName(level));
    va_list args;
    va_start(args, format);
    WriteRestOfLine(log, format, args);
    va_end(args);
}

void LogLine(Log* log, const char* format, ...) {
    if (log->closed) {
        return;
    }
    const auto hold = LockLog(log);
    va_list args;
    va_start(args, format);
    WriteRestOfLine(log, format, args);
    va_end(args);
}

} // namespace ravelstone
