// Real threads for the lock tests, with bounded waits: a deadlock ends the scenario with a
// message and a failing exit code instead of hanging the test run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <windows.h>

#include "host/unique_resource.h"

namespace memtest {

using host::UniqueHandle;

// Ends the process at once with a failing code: nothing may wait on a lock that will never
// be free.
[[noreturn]] inline void FailHung(const char* what, DWORD ms) {
    std::fprintf(stderr, "DEADLOCK: %s did not finish within %lu ms\n", what,
                 static_cast<unsigned long>(ms));
    std::fflush(stderr);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) {
    }
}

// A manual-reset event.
class Event {
public:
    Event() : h_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    void Set() { SetEvent(h_.get()); }
    HANDLE get() const { return h_.get(); }
    // Waits at most ms; a timeout ends the scenario (see FailHung).
    void WaitOrFail(const char* what, DWORD ms = 20000) const {
        if (WaitForSingleObject(h_.get(), ms) != WAIT_OBJECT_0) {
            FailHung(what, ms);
        }
    }

private:
    UniqueHandle h_;
};

// Threads started at once, each running its own function.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { JoinOrFail("threads at the end of the test"); }

    // Returns the thread's id.
    DWORD Start(std::function<void()> body) {
        auto owned = std::make_unique<std::function<void()>>(std::move(body));
        DWORD id = 0;
        HANDLE h = CreateThread(nullptr, 0, &Run, owned.get(), 0, &id);
        if (h == nullptr) {
            std::fprintf(stderr, "CreateThread failed: %lu\n", GetLastError());
            FailHung("CreateThread", 0);
        }
        bodies_.push_back(std::move(owned));
        threads_.emplace_back(h);
        return id;
    }

    HANDLE handle(std::size_t i) const { return threads_[i].get(); }

    // True when thread i is still running after ms.
    bool StillRunningAfter(std::size_t i, DWORD ms) const {
        return WaitForSingleObject(threads_[i].get(), ms) == WAIT_TIMEOUT;
    }

    // Waits for every thread; a timeout ends the scenario (see FailHung).
    void JoinOrFail(const char* what, DWORD ms = 20000) {
        std::vector<HANDLE> handles;
        for (const auto& t : threads_) {
            handles.push_back(t.get());
        }
        for (std::size_t at = 0; at < handles.size(); at += MAXIMUM_WAIT_OBJECTS) {
            const DWORD n = static_cast<DWORD>(
                std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, handles.size() - at));
            if (WaitForMultipleObjects(n, handles.data() + at, TRUE, ms) == WAIT_TIMEOUT) {
                FailHung(what, ms);
            }
        }
        threads_.clear();
        bodies_.clear();
    }

private:
    static DWORD WINAPI Run(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return 0;
    }
    std::vector<std::unique_ptr<std::function<void()>>> bodies_;
    std::vector<UniqueHandle> threads_;
};

// Ends the scenario if the test as a whole outlives its bound, whatever thread is stuck (the
// test's own thread included, waiting inside a hooked game function).
class Watchdog {
public:
    explicit Watchdog(const char* what, DWORD ms = 30000) : what_(what), ms_(ms) {
        thread_ = UniqueHandle(CreateThread(nullptr, 0, &Watch, this, 0, nullptr));
    }
    ~Watchdog() {
        done_.Set();
        WaitForSingleObject(thread_.get(), INFINITE);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    static DWORD WINAPI Watch(void* self) {
        auto* w = static_cast<Watchdog*>(self);
        if (WaitForSingleObject(w->done_.get(), w->ms_) != WAIT_OBJECT_0) {
            FailHung(w->what_, w->ms_);
        }
        return 0;
    }
    const char* what_;
    DWORD ms_;
    Event done_;
    UniqueHandle thread_;
};

} // namespace memtest
