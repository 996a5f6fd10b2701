// The owner shapes: each resource is given back exactly once, on every way it can leave its owner.
#include <vector>

#include <gtest/gtest.h>

#include "host/unique_resource.h"

namespace {

std::vector<int> g_closed;
void CloseRecorded(int value) {
    g_closed.push_back(value);
}

// -1 is the "nothing held" of this kind, so 0 is a real value that must be closed.
struct MinusOneIsEmpty {
    static constexpr int value() noexcept { return -1; }
};
using Owned = host::UniqueResource<int, &CloseRecorded, MinusOneIsEmpty>;

// A resource of more than one value, like a page protection to restore.
struct Pair {
    int first;
    int second;
    bool operator==(const Pair&) const = default;
};
std::vector<Pair> g_closedPairs;
void ClosePair(Pair p) {
    g_closedPairs.push_back(p);
}
using OwnedPair = host::UniqueResource<Pair, &ClosePair>;

TEST(UniqueResource, ClosesEachValueOnceOnEveryWayOut) {
    g_closed.clear();
    {
        Owned empty;
        EXPECT_FALSE(empty.valid());
        Owned zero(0);
        EXPECT_TRUE(zero.valid());
        Owned a(1);
        a.reset(2); // closes 1
        Owned b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), 2);
        Owned c(3);
        c = std::move(b); // closes 3, takes 2
        const int released = Owned(4).release();
        EXPECT_EQ(released, 4);
        Owned d(5);
        *d.put() = 6; // closes 5
        Owned& same = c;
        c = std::move(same); // a move into itself keeps the value
        EXPECT_EQ(c.get(), 2);
    } // closes 6, 2, 0 in reverse order of construction
    EXPECT_EQ(g_closed, (std::vector<int>{1, 3, 5, 6, 2, 0})) << ::testing::PrintToString(g_closed);
}

TEST(UniqueResource, ComparesStructuredValuesWhole) {
    g_closedPairs.clear();
    {
        OwnedPair empty;
        OwnedPair partly({0, 7}); // not all zero: held
        EXPECT_FALSE(empty.valid());
        EXPECT_TRUE(partly.valid());
    }
    ASSERT_EQ(g_closedPairs.size(), 1u);
    EXPECT_EQ(g_closedPairs[0].second, 7);
}

struct CountedObject {
    int references = 1;
    unsigned long AddRef() { return ++references; }
    unsigned long Release() { return --references; }
};

TEST(ComPtr, BalancesEveryReference) {
    CountedObject object;
    {
        auto owner = host::ComPtr<CountedObject>::Attach(&object);
        auto shared = host::ComPtr<CountedObject>::Share(&object);
        EXPECT_EQ(object.references, 2);
        auto moved = std::move(shared);
        EXPECT_FALSE(shared);
        EXPECT_EQ(object.references, 2);
        moved = std::move(owner); // releases moved's own reference
        EXPECT_EQ(object.references, 1);
        *moved.put() = nullptr; // releases the last one
        EXPECT_EQ(object.references, 0);
        CountedObject* given = host::ComPtr<CountedObject>::Share(&object).detach();
        EXPECT_EQ(given, &object);
        EXPECT_EQ(object.references, 1);
    }
    EXPECT_EQ(object.references, 1) << "a detached reference belongs to the caller";
}

TEST(ScopeExit, RunsUnlessDismissed) {
    int runs = 0;
    {
        host::ScopeExit run([&] { ++runs; });
        host::ScopeExit dismissed([&] { runs += 10; });
        dismissed.dismiss();
    }
    EXPECT_EQ(runs, 1);
}

#if defined(_WIN32)
TEST(UniqueHandle, ClosesTheSystemHandle) {
    HANDLE raw = nullptr;
    {
        host::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event.valid()) << GetLastError();
        raw = event.get();
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(raw, &flags));
    }
    DWORD flags = 0;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetHandleInformation(raw, &flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    const host::UniqueFileHandle missing(CreateFileW(L"no such folder\\no such file", GENERIC_READ,
                                                     0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing.valid()) << "INVALID_HANDLE_VALUE holds nothing";
}
#endif

} // namespace
